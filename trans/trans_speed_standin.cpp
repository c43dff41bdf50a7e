// Stand-in for the speed-test manager, replaced by the transport's speed tests: it keeps the
// policy address and counts the sender's triggers; no test runs and nothing is sent.
#include "trans/trans_speed.h"

namespace ostrin {
namespace trans {

void TransSpeedMgr::trigger() { ++m_triggers; }
void TransSpeedMgr::onTick(uint32_t) {}
void TransSpeedMgr::onSpeedPolicyRsp(const PSpeedPolicyRsp&) {}
void TransSpeedMgr::onSpeedTestPkt(const PSpeedTestPkt&) {}
void TransSpeedMgr::onSpeedResultRsp(const PSpeedResultSetRsp&) {}

}  // namespace trans
}  // namespace ostrin
