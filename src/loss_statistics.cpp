// The received-sequence window and its gap counts.
#include "src/loss_statistics.h"

#include <cstring>

namespace zorvan {

void LossStatistics::Add(uint32_t seq) {
  if (m_received == 0) {
    m_first = m_highest = seq;
    m_bitmap[0] |= 1u;
    m_received = 1;
    return;
  }
  // A number at or below the first (a repeat of it, an older one or a wrapped stream) and one
  // past the window are ignored. The last number of the window, kWindowSpan above the first,
  // would make a span Collect cannot report: it is refused here, so that the window's other
  // numbers still are.
  if (seq <= m_first || seq - m_first >= kWindowSpan) return;
  const uint32_t bit = seq - m_first;
  if (seq > m_highest) m_highest = seq;
  m_bitmap[bit / 32] |= 1u << (bit % 32);
  ++m_received;
}

void LossStatistics::Collect(LossResult* result) {
  if (result != nullptr && m_received != 0 && m_highest >= m_first && m_highest - m_first + 1 <= kWindowSpan) {
    result->highest = m_highest;
    result->first = m_first;
    result->received = m_received;
    const uint32_t span = m_highest - m_first + 1;
    bool inGap = false;
    uint32_t gapStart = 0;
    for (uint32_t i = 0; i < span; ++i) {
      const bool set = (m_bitmap[i / 32] >> (i % 32)) & 1u;
      if (!set && !inGap) {
        inGap = true;
        gapStart = i;
      } else if (set && inGap) {
        inGap = false;
        const uint32_t length = i - gapStart;
        if (length == 1)
          ++result->gaps1;
        else if (length == 2)
          ++result->gaps2;
        else if (length == 3)
          ++result->gaps3;
        else
          ++result->gaps4;
      }
    }
  }
  Reset();
}

void LossStatistics::Reset() {
  m_highest = m_first = m_received = 0;
  std::memset(m_bitmap, 0, sizeof m_bitmap);
}

}  // namespace zorvan
