/*
 * Cleans blocks of 16-bit samples with one core that is kept from block to block. Both processing
 * calls check their arguments, record the format and block length, let MakeCore keep or rebuild
 * the core, and then run it in place on the caller's buffer. A new format or mode is only stored
 * when it is set and reaches the core with the next block.
 */
#include "audiodsp/vqe.h"

#include <cstring>
#include <new>

#include "audiodsp/ns_core.h"

namespace audiodsp {
namespace {

bool NsRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

}  // namespace

CVqe::CVqe() {
  std::memset(&m_stat, 0, sizeof(m_stat));
  // Copies six characters and no terminator, so the zeroing has to come first.
  std::memcpy(m_stat.name, "DSP_NS", 6);
  m_stat.value = 20.0f;
}

CVqe::~CVqe() {
  NsCore::Destroy(m_pCore);
  delete[] m_pMono;
}

void CVqe::SetFormat(int rate, int channels) {
  if (rate == m_nSampleRate && channels == m_nChannels) return;
  m_nSampleRate = rate;
  m_nChannels = channels;
  m_bFormatChanged = true;
}

int CVqe::SetMode(int selector, int value) {
  if (selector != 0) return -2;
  m_nMode = value;
  return value == 0 || value == 1 ? 0 : -2;
}

// Reads m_nBlockSamples and the format, so both must be set before the call. Stereo blocks of 320
// samples need a frame of 160; if 640 follow, the frame becomes 320 and a new core starts without
// the old one's state.
bool CVqe::MakeCore() {
  // The core's frame length is fixed when it is made: a block of another length under the same
  // format makes a new core too.
  const int frame = m_nChannels == 2 ? m_nBlockSamples / 2 : m_nBlockSamples;
  if (m_pCore && m_pCore->FrameLength() != frame) m_bFormatChanged = true;
  if (!m_bFormatChanged) return m_bInitialised;
  NsCore::Destroy(m_pCore);
  m_pCore = NsCore::Create(frame, m_nSampleRate);
  bool ok = m_pCore != nullptr;
  delete[] m_pMono;
  m_pMono = nullptr;
  if (ok && m_nChannels == 2) {
    m_pMono = new (std::nothrow) int16_t[frame]();
    ok = m_pMono != nullptr;
  }
  m_bInitialised = ok;
  // A failed build leaves the flag up, so the next block tries again instead of running without a
  // core or mono buffer.
  m_bFormatChanged = !ok;
  return ok;
}

void CVqe::RunCore(int16_t* buf, int samples) {
  m_pCore->mode = m_nMode;
  int result;
  if (m_nChannels == 1) {
    result = m_pCore->Run(buf);
  } else {
    const int frames = samples / 2;
    // The sum is formed in int and cannot overflow; the division truncates toward zero, so 3 and
    // -6 give -1.
    for (int i = 0; i < frames; ++i) m_pMono[i] = static_cast<int16_t>((buf[2 * i] + buf[2 * i + 1]) / 2);
    result = m_pCore->Run(m_pMono);
    for (int i = 0; i < frames; ++i) buf[2 * i] = buf[2 * i + 1] = m_pMono[i];
  }
  m_bResult = result == 1;
}

int CVqe::ProcessInPlace(int16_t* buf, int rate, int channels, int samples) {
  if (!m_bEnabled) return 0;
  if (!buf) return -1;
  if (channels != 1 && channels != 2) return -2;
  if (samples < 1 || samples / channels > kMaxFrames) return -2;
  // The rate test comes first, which keeps the divisor from being zero.
  if (!NsRate(rate) || samples % (rate / 100) != 0) return -2;
  SetFormat(rate, channels);
  m_nBlockSamples = samples;
  if (!MakeCore()) return -2;
  RunCore(buf, samples);
  ++m_stat.frames;
  return 0;
}

int CVqe::Process(const int16_t* in, int rate, int channels, int samples, int16_t* out, int* outSamples) {
  if (!m_bEnabled) return 0;
  if (!in || !out || !outSamples) return -1;
  if (channels != 1 && channels != 2) return -2;
  if (samples < 1 || samples > *outSamples || samples / channels > kMaxFrames) return -2;
  if ((!NsRate(rate) && rate != 44100) || samples % 2 != 0) return -2;
  SetFormat(rate, channels);
  m_nBlockSamples = samples;
  *outSamples = samples;
  if (!MakeCore()) return -2;
  // Copied only once a core exists, so a failed build leaves out untouched; memmove allows in and
  // out to overlap.
  std::memmove(out, in, sizeof(int16_t) * samples);
  RunCore(out, samples);
  *outSamples = samples;
  return 0;
}

int CVqe::GetStat(void* stat) {
  // The caller's memory must hold the whole record.
  if (!m_bInitialised || !stat) return -1;
  std::memcpy(stat, &m_stat, sizeof(m_stat));
  return 0;
}

void CVqe::ResetStat() {
  if (m_bInitialised) m_stat.frames = 0;
}

}  // namespace audiodsp
