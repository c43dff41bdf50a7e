// STAND-IN for the block echo canceller (see the header).
#include "aec/voice_processor_standin.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> g_instance{false};
std::atomic<int> g_mode{3};

}  // namespace

extern "C" {

// The exchange returns the previous flag, so only the call that turns it from false to true resets
// the mode to 3. A repeated create keeps a mode set in between.
int VoiceProcessorCreate(int, int, int) {
  if (!g_instance.exchange(true)) g_mode.store(3);
  return 1;
}

void VoiceProcessorSetMode(int mode) {
  if (g_instance.load()) g_mode.store(mode);
}

int VoiceProcessorProcess(const int16_t* nearEnd, const int16_t* farEnd, int n, int capacity, int16_t* out) {
  if (!g_instance.load() || !nearEnd || !farEnd || !out || n < 1 || capacity < n) return -1;
  // memmove tolerates partly overlapping buffers; an in-place call needs no copy at all.
  if (out != nearEnd) std::memmove(out, nearEnd, static_cast<size_t>(n) * sizeof(int16_t));
  return n;
}

int VoiceProcessorDoReR(const int16_t* in, const void*, int16_t* out, int n, const float* gains) {
  if (!g_instance.load() || !in || !out || !gains || n < 1) return -1;
  if (out != in) std::memmove(out, in, static_cast<size_t>(n) * sizeof(int16_t));
  return 0;
}

int VoiceProcessorGetEchoStat(void) { return 0; }

// The && binds tighter than the conditional, so without an instance the result is 0 whatever mode
// is stored.
int VoiceProcessorIsReREnabled(void) { return g_instance.load() && g_mode.load() != 2 ? 1 : 0; }

void VoiceProcessorDestroy(void) { g_instance.store(false); }

}  // extern "C"
