// The received-sequence record of one room's voice: every received voice sequence number is
// added; Collect gives the figures of a loss report.
//
// STAND-IN: the QoS reporting subsystem owns this record and its loss distributions; the
// placeholder in loss_statistics_standin.cpp keeps only the count and the sequence range. The QoS
// subsystem replaces that file.
#pragma once
#include <cstdint>
#include <string>

namespace zorvan {

struct LossFigures {
  uint32_t receivedCount = 0;
  uint32_t maxSequence = 0;
  uint32_t minSequence = 0;
  std::string lossDistribution;  // runs of lost packets, empty in the placeholder
};

class LossStatistics {
 public:
  void Add(uint32_t sequence);
  void Reset();
  void Collect(LossFigures* out) const;

 private:
  uint32_t m_count = 0;
  uint32_t m_min = 0;
  uint32_t m_max = 0;
};

}  // namespace zorvan
