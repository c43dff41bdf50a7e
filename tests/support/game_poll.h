// The game's side of the C interface's buffer poll, for the end-to-end tests: each message as
// NimbrelVoice_Poll writes it (what, arg1, arg2, then the text and the data, each after its
// 32-bit little-endian length), collected the way a game's frame loop does (every 20 ms).
// Header-only: the test program links the library that NimbrelVoice_Poll comes from.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

// The next message of the buffer poll, false when none waits.
inline bool PollOne(PolledMessage* out) {
  static unsigned char buffer[64 * 1024];
  if (NimbrelVoice_Poll(buffer, sizeof(buffer)) != NV_OK) return false;
  out->what = static_cast<int32_t>(PollWord(buffer));
  out->arg1 = static_cast<int32_t>(PollWord(buffer + 4));
  out->arg2 = static_cast<int32_t>(PollWord(buffer + 8));
  const uint32_t t = PollWord(buffer + 12);
  out->text.assign(reinterpret_cast<const char*>(buffer + 16), t);
  out->data.assign(reinterpret_cast<const char*>(buffer + 20 + t), PollWord(buffer + 16 + t));
  return true;
}

// Polls every 20 ms until a message of that code arrives (false after ms); the messages of other
// codes are dropped. A code of -1 runs the loop for ms.
inline bool PollFor(int what, PolledMessage* out, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    PolledMessage m;
    while (PollOne(&m)) {
      if (m.what == what) {
        *out = m;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Polls every 20 ms for ms (with stopAtFirst, only until one came): the first argument of every
// message of that code; the messages of other codes are dropped.
inline std::vector<int> PollArgs(int what, int ms, bool stopAtFirst = false) {
  std::vector<int> seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    PolledMessage m;
    while (PollOne(&m)) {
      if (m.what == what) seen.push_back(m.arg1);
    }
    if (stopAtFirst && !seen.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return seen;
}

// Runs the game's frame loop for a while.
inline void PollAway(int ms) {
  PolledMessage ignored;
  PollFor(-1, &ignored, ms);
}

}  // namespace nvtest
