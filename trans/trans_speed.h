// The speed tests of one voice session. The pong names a speed-policy address; the sender
// triggers a run (key 7; with key 5 only for a batch ending the stream); the manager asks the
// policy server (PSpeedPolicyReq), receives the access points and test parameters
// (PSpeedPolicyRsp), lets its handler send a train of PSpeedTestPkt to each point in turn and
// match the echoes, and reports one PSpeedResult per point (PSpeedResultSetReq), which the policy
// server confirms (PSpeedResultSetRsp). Everything goes over the manager's own TransLink, whose
// arrivals go to the session's dispatch.
//
// States of TransSpeedMgr: 0 idle, 1 policy asked, 2 asked again, 3 policy accepted, 4 testing a
// point, 5 result set sent, 6 sent again, 7 done. A session runs at most one test (trigger acts
// in state 0 only); each request is retried once, 10000 ms after the retry step last ran.
//
// Where a test may send: only to the room's own servers, the session's voice server and the
// servers the transport was created with (TransParams::servers). A policy address or access
// point elsewhere is refused (logged), as are a policy response that was not asked for (states 1
// and 2 only), one whose interval is 0 or above 40000 ms or whose list is empty or longer than 5,
// and points outside speedCnt <= 100, speedGap <= 5000 ms, speedTimeOut <= 60000 ms, speedPktSize
// <= 1440 (the first bad point ends the list and no test runs). So a run sends at most 5 x 100
// test packets, each point's for at most its speedTimeOut, and a test packet never passes one
// datagram (its payload is cut to fit).
//
// The result set goes in one datagram too: when the results do not fit (a point's echoes may
// name up to 100 server sequences each), their lists are cut to what fits (fitSpeedResults),
// and the cut is logged.
//
// Event thread only; no lock.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "trans/voice_msgs.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

class NimvoiceSession;
class TransLink;
class TransSpeedMgr;

class TransSpeedHandler {
 public:
  explicit TransSpeedHandler(TransSpeedMgr* mgr) : m_mgr(mgr) {}
  virtual ~TransSpeedHandler() = default;

  void start(const PSpeedAccessInfo& point, uint32_t now);
  void speedTestReq(uint32_t now);  // the send step, every tick
  void onSpeedTestRsp(const PSpeedTestPkt& echo, uint32_t now);
  // Fills the point's result and clears the handler; false when no point was under test.
  bool collect(PSpeedResult& result);

  bool active() const { return m_active; }
  uint32_t sent() const { return m_sent; }
  const std::map<uint16_t, uint16_t>& roundTrips() const { return m_rtts; }

 private:
  TransSpeedMgr* m_mgr;
  bool m_active = false;
  uint32_t m_sent = 0;
  uint32_t m_lastSent = 0;
  uint32_t m_serverValue = 0;
  uint32_t m_seq = 0;
  uint32_t m_nextSend = 0;
  uint32_t m_end = 0;
  std::set<uint16_t> m_serverSeqs;
  std::set<uint16_t> m_marks;
  PSpeedAccessInfo m_point;
  std::map<uint16_t, uint16_t> m_rtts;
  PSpeedTestPkt m_pkt;
  BlockBuffer m_frame;
};

// What fitSpeedResults cut: whole results, and entries of the three lists.
struct SpeedResultCut {
  uint32_t results = 0, rtts = 0, serverSeqs = 0, marks = 0;
  bool any() const { return results + rtts + serverSeqs + marks != 0; }
};

// Cuts results so that their list in a PSpeedResultSetReq (each result a string of its marshalled
// bytes) takes at most `room` bytes. The results keep their test order and every field; whole
// results go only from the end, when even their fields without list entries do not fit. The
// entries left room for are shared evenly among all lists of all results (a list shorter than
// its share keeps every entry and leaves the rest to the others); a cut list keeps its first
// entries (the lowest sequences).
SpeedResultCut fitSpeedResults(std::vector<PSpeedResult>& results, uint32_t room);

class TransSpeedMgr {
 public:
  static constexpr uint32_t kRetryMs = 10000;
  static constexpr uint32_t kMaxInterval = 40000;
  static constexpr size_t kMaxPoints = 5;
  explicit TransSpeedMgr(NimvoiceSession* session);
  virtual ~TransSpeedMgr();

  void updatePolicyAddr(const PSockAddr& addr);
  void trigger();
  void onTick(uint32_t now);
  void onSpeedPolicyRsp(const PSpeedPolicyRsp& msg);
  void onSpeedTestPktRsp(const PSpeedTestPkt& msg);
  void onSpeedResultSetRsp(const PSpeedResultSetRsp& msg);
  void speedPolicyReq();
  void speedResultSetReq();

  // True for an IPv4 address the room's servers answer on (see the header).
  bool allowed(const PSockAddr& addr) const;
  uint32_t state() const { return m_state; }
  bool needTest() const { return m_needTest; }
  uint64_t speedId() const { return m_speedId; }
  uint64_t rid() const { return m_rid; }
  uint16_t mid() const { return m_mid; }
  const PSockAddr& policyAddr() const { return m_policy; }
  size_t pendingPoints() const { return m_points.size(); }
  TransLink* link() const { return m_link.get(); }
  TransSpeedHandler& handler() { return m_handler; }
  uint32_t triggers() const { return m_triggers; }

 private:
  void resultStep(uint32_t now);
  void retryStep(uint32_t now);
  bool ready() const;

  bool m_needTest = false;
  uint64_t m_speedId = 0;
  uint64_t m_rid = 0;
  uint16_t m_mid = 0;
  uint16_t m_interval = 0;
  uint32_t m_nextStep = 0;
  uint32_t m_retryTick = 0;
  bool m_retryStarted = false;
  PSockAddr m_policy;
  std::unique_ptr<TransLink> m_link;
  NimvoiceSession* m_session;
  uint32_t m_state = 0;
  TransSpeedHandler m_handler;
  std::vector<PSpeedResult> m_results;
  std::vector<PSpeedAccessInfo> m_points;
  uint32_t m_triggers = 0;
};

}  // namespace trans
}  // namespace ostrin
