// TransSpeedMgr: the speed tests of one voice session. The pong names a speed-policy address; the
// sender triggers a test run (an end-of-stream batch, configuration key 7); the manager asks the
// policy server, tests the access points it lists over a link of its own and reports the results.
// Event thread only.
#pragma once
#include <cstdint>

#include "trans/voice_msgs.h"

namespace ostrin {
namespace trans {

class NimvoiceSession;

class TransSpeedMgr {
 public:
  explicit TransSpeedMgr(NimvoiceSession* session) : m_session(session) {}
  virtual ~TransSpeedMgr() = default;

  void trigger();
  void setPolicyAddr(const PSockAddr& addr) { m_policy = addr; }
  const PSockAddr& policyAddr() const { return m_policy; }
  void onTick(uint32_t now);
  void onSpeedPolicyRsp(const PSpeedPolicyRsp& msg);
  void onSpeedTestPkt(const PSpeedTestPkt& msg);
  void onSpeedResultRsp(const PSpeedResultSetRsp& msg);
  uint32_t triggers() const { return m_triggers; }

 private:
  [[maybe_unused]] NimvoiceSession* m_session;
  PSockAddr m_policy;
  uint32_t m_triggers = 0;
};

}  // namespace trans
}  // namespace ostrin
