// PLACEHOLDER for the QoS reporting subsystem's received-sequence record: only the count and the
// sequence range are kept. The QoS subsystem replaces this file.
#include "src/loss_statistics.h"

namespace zorvan {

void LossStatistics::Add(uint32_t sequence) {
  if (m_count == 0 || sequence < m_min) m_min = sequence;
  if (m_count == 0 || sequence > m_max) m_max = sequence;
  ++m_count;
}

void LossStatistics::Reset() { *this = LossStatistics(); }

void LossStatistics::Collect(LossFigures* out) const {
  if (out == nullptr) return;
  *out = LossFigures();
  out->receivedCount = m_count;
  out->minSequence = m_min;
  out->maxSequence = m_max;
}

}  // namespace zorvan
