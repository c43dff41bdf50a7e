// NimvoiceProbe: the path probe of one voice session. Downstream it stamps the arrival of the
// server's probe packets (data messages with kind bit 2) and reports their spreads; upstream it
// keeps what the server's PProbeCapacity asks of the client's own probe packets, which the sender
// reads (upProbe, pktSize, period, groupId, groupIdGap). Event thread only.
#pragma once
#include <cstdint>

#include "trans/voice_msgs.h"

namespace ostrin {
namespace trans {

class NimvoiceSession;

class NimvoiceProbe {
 public:
  explicit NimvoiceProbe(NimvoiceSession* session) : m_session(session) {}
  virtual ~NimvoiceProbe() = default;

  void onProbePData(const PData& msg);
  void onProbeMData(const MData& msg);
  void onProbeCapacity(const PProbeCapacity& msg);
  void onTick(uint32_t now);

  bool upProbe() const { return m_upProbe; }
  uint32_t pktSize() const { return m_pktSize; }
  uint32_t period() const { return m_period; }
  uint32_t groupId() const { return m_groupId; }
  uint32_t groupIdGap() const { return m_groupIdGap; }
  uint32_t timeOut() const { return m_timeOut; }

 private:
  [[maybe_unused]] NimvoiceSession* m_session;
  bool m_upProbe = false;
  uint32_t m_pktSize = 0;
  uint32_t m_period = 0;
  uint32_t m_groupId = 0;
  uint32_t m_groupIdGap = 0;
  uint32_t m_timeOut = 0;
};

}  // namespace trans
}  // namespace ostrin
