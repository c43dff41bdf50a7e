// The received sequence numbers of one packet stream during a reporting window: which numbers
// arrived between the first and the highest, and how many gaps of 1, 2, 3 and 4-or-more missing
// numbers lay between them. A room keeps one for the voice it receives (its counts go into the
// transport QoS request); the full-link QoS collector keeps one per traced stream.
//
//   LossStatistics loss;
//   loss.Add(seq);               // for every received packet
//   LossResult r;
//   loss.Collect(&r);            // reports the window into r and empties it
//
// The window starts at the first number taken in and covers kWindowSpan further numbers. Numbers
// are compared as unsigned 32-bit values without wrap-around: a number at or below the first, or
// more than kWindowSpan above it, is ignored until the next Collect or Reset starts a new window.
// A plain object without locks; each owner uses it from one thread.
#pragma once
#include <cstdint>

namespace zorvan {

// Collect adds to the gap counts, so one result is used for one collection.
struct LossResult {
  uint32_t highest = 0;
  uint32_t first = 0;
  uint32_t received = 0;  // numbers taken in, repeats included
  uint32_t gaps1 = 0;     // gaps of exactly 1 missing number
  uint32_t gaps2 = 0;
  uint32_t gaps3 = 0;
  uint32_t gaps4 = 0;  // gaps of 4 or more
};

class LossStatistics {
 public:
  static constexpr uint32_t kWindowSpan = 48000;
  static constexpr int kWords = 1501;  // 48032 bits

  void Add(uint32_t seq);
  // Nothing is reported (the result stays as it was) for an empty window; the window is emptied
  // in every case.
  void Collect(LossResult* result);
  void Reset();

  uint32_t Received() const { return m_received; }

 private:
  uint32_t m_highest = 0;
  uint32_t m_first = 0;
  uint32_t m_received = 0;
  uint32_t m_bitmap[kWords] = {};
};

}  // namespace zorvan
