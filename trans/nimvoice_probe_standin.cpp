// Stand-in for the path probe, replaced by the transport's path probing: it keeps the values of
// the server's PProbeCapacity for the sender's probe packets; arrivals are not stamped and no
// probe report is sent.
#include "trans/nimvoice_probe.h"

namespace ostrin {
namespace trans {

void NimvoiceProbe::onProbePData(const PData&) {}
void NimvoiceProbe::onProbeMData(const MData&) {}

void NimvoiceProbe::onProbeCapacity(const PProbeCapacity& msg) {
  m_upProbe = msg.upProbe != 0;
  m_pktSize = msg.pktSize;
  m_period = msg.period;
  m_groupId = msg.groupId;
  m_timeOut = msg.timeOut;
  m_groupIdGap = msg.groupIdGap;
}

void NimvoiceProbe::onTick(uint32_t) {}

}  // namespace trans
}  // namespace ostrin
