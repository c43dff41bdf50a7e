// The game's side of the C interface's buffer poll, for the end-to-end tests: each message as
// NimbrelVoice_Poll writes it (what, arg1, arg2, then the text and the data, each after its
// 32-bit little-endian length), collected the way a game's frame loop does (every 20 ms).
// Header-only: the test program links the library that NimbrelVoice_Poll comes from.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "NimbrelVoice.h"

namespace nvtest {

struct PolledMessage {
  int what = 0, arg1 = 0, arg2 = 0;
  std::string text, data;
};

inline uint32_t PollWord(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Polls every 20 ms until a message of that code arrives (false after ms); the messages of other
// codes are dropped. A code of -1 runs the loop for ms.
inline bool PollFor(int what, PolledMessage* out, int ms) {
  static unsigned char buffer[64 * 1024];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (NimbrelVoice_Poll(buffer, sizeof(buffer)) == NV_OK) {
      PolledMessage m;
      m.what = static_cast<int32_t>(PollWord(buffer));
      m.arg1 = static_cast<int32_t>(PollWord(buffer + 4));
      m.arg2 = static_cast<int32_t>(PollWord(buffer + 8));
      const uint32_t t = PollWord(buffer + 12);
      m.text.assign(reinterpret_cast<const char*>(buffer + 16), t);
      m.data.assign(reinterpret_cast<const char*>(buffer + 20 + t), PollWord(buffer + 16 + t));
      if (m.what == what) {
        *out = m;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs the game's frame loop for a while.
inline void PollAway(int ms) {
  PolledMessage ignored;
  PollFor(-1, &ignored, ms);
}

}  // namespace nvtest
