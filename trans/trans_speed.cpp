// Speed tests: the policy request, the test trains to the access points, the result set.
#include "trans/trans_speed.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "trans/nimvoice_handler.h"
#include "trans/nimvoice_link.h"
#include "trans/nimvoice_session.h"
#include "trans/sdk_info.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
// Adjacent string literals are joined at compile time, so op has to be a literal, not a variable.
#define SPEED_FN(op) "ostrin::trans::TransSpeedMgr::" op
#define SPEED_HANDLER_FN(op) "ostrin::trans::TransSpeedHandler::" op
// The limiters are shared by all managers in the process, and two of them by two methods:
// g_policyLog serves the policy answer and the result-set answer, g_echoLog the echo checks of
// both handler and manager.
LogLimiter g_addrLog;
LogLimiter g_policyLog;
LogLimiter g_echoLog;
LogLimiter g_marshalLog;

bool SameAddr(const PSockAddr& a, const PSockAddr& b) {
  return a.useIpv6 == b.useIpv6 && a.port == b.port && a.ipv4 == b.ipv4 && a.ipv6 == b.ipv6;
}

// The open id as text (the identity holds it with its trailing zeros).
std::string OpenIdText(const SdkInfo& info) {
  const std::string all = info.openId();
  // strnlen stops at the first zero or at the size, so an id without a trailing zero is taken
  // whole.
  return all.substr(0, strnlen(all.data(), all.size()));
}

// The bytes a result takes in the result list without any list entry: its string's length field
// and its fields, the three lists' counts included.
uint32_t FixedBytes(const PSpeedResult& r) {
  PSpeedResult fields;
  fields.head = r.head;
  fields.speedCnt = r.speedCnt;
  fields.speedPktSize = r.speedPktSize;
  fields.addr = r.addr;
  fields.sent = r.sent;
  fields.serverValue = r.serverValue;
  std::string bytes;
  marshalBody(fields, bytes);
  return static_cast<uint32_t>(2 + bytes.size());
}

// The largest share c with sum(min(length, c)) <= budget over the lengths (the longest length
// when everything fits).
size_t EvenShare(std::vector<size_t> lengths, size_t budget) {
  // Ascending order settles the short lists first, and what they leave unused goes to the longer
  // ones. Lengths 2, 5, 9 with budget 12: 2 * 3 fits, leaving 10 for two; 5 * 2 fits, leaving 5
  // for one; 9 does not, so the share is 5 and 2 + 5 + 5 = 12.
  std::sort(lengths.begin(), lengths.end());
  size_t left = lengths.size();
  for (size_t length : lengths) {
    if (length * left > budget) return budget / left;
    budget -= length;
    --left;
  }
  return lengths.empty() ? 0 : lengths.back();
}
}  // namespace

// Cuts in two passes: first whole results are dropped from the end until the fixed parts fit, then
// the lists of the kept results are trimmed to one common share. It changes results in place and
// returns what was left out.
SpeedResultCut fitSpeedResults(std::vector<PSpeedResult>& results, uint32_t room) {
  SpeedResultCut cut;
  size_t kept = 0;
  for (; kept < results.size(); ++kept) {
    const uint32_t fixed = FixedBytes(results[kept]);
    // Testing before subtracting keeps the unsigned room from wrapping. With room 100 and 40 fixed
    // bytes each, two results are kept and 20 bytes remain for list entries.
    if (fixed > room) break;
    room -= fixed;
  }
  // The entries of dropped results are counted too, so the totals cover both passes. This has to
  // happen before the resize discards them.
  for (size_t i = kept; i < results.size(); ++i) {
    cut.rtts += static_cast<uint32_t>(results[i].rtts.size());
    cut.serverSeqs += static_cast<uint32_t>(results[i].serverSeqs.size());
    cut.marks += static_cast<uint32_t>(results[i].marks.size());
  }
  cut.results = static_cast<uint32_t>(results.size() - kept);
  results.resize(kept);
  std::vector<size_t> lengths;
  for (const PSpeedResult& r : results) {
    for (const std::vector<uint16_t>* list : {&r.rtts, &r.serverSeqs, &r.marks}) lengths.push_back(list->size());
  }
  // An entry is a uint16_t of two bytes, so 20 bytes of room are 10 entries, shared over all lists
  // of all kept results.
  const size_t share = EvenShare(lengths, room / 2);
  for (PSpeedResult& r : results) {
    uint32_t* counts[] = {&cut.rtts, &cut.serverSeqs, &cut.marks};
    std::vector<uint16_t>* lists[] = {&r.rtts, &r.serverSeqs, &r.marks};
    for (int k = 0; k < 3; ++k) {
      // When everything fits, the share is the longest length, so no list is cut. Otherwise the
      // front of a longer list is kept.
      if (lists[k]->size() <= share) continue;
      *counts[k] += static_cast<uint32_t>(lists[k]->size() - share);
      lists[k]->resize(share);
    }
  }
  return cut;
}

// --- TransSpeedHandler ---

void TransSpeedHandler::start(const PSpeedAccessInfo& point, uint32_t now) {
  // Counters and collected echoes are not reset here: collect() clears them, and resultStep calls
  // it just before each start.
  m_active = true;
  m_point = point;
  if (m_mgr->link()) m_mgr->link()->connect(point.addr);
  // The first packet goes one gap after the start, not at once, which leaves the link that time to
  // connect.
  m_nextSend = now + point.speedGap;
  m_end = now + point.speedTimeOut;
}

void TransSpeedHandler::speedTestReq(uint32_t now) {
  // Sends at most one packet a call, and only while the point is active, its time has not run out
  // and the gap has passed. The sequence compares are used because the millisecond clock wraps.
  if (!m_active || seqNewer32(now, m_end) || !seqNotOlder32(now, m_nextSend)) return;
  // Counted from now rather than from the missed due, so a late tick causes no burst: with gap 50,
  // a packet due at 1050 but sent at 1060 puts the next at 1110.
  m_nextSend = now + m_point.speedGap;
  if (m_sent >= m_point.speedCnt) return;
  m_pkt.head = 0;
  m_pkt.access = m_point.addr;
  m_pkt.speedId = m_mgr->speedId();
  m_pkt.rid = m_mgr->rid();
  m_pkt.mid = m_mgr->mid();
  // The number is used up even when packing fails below, while m_sent counts only packed packets.
  // m_seq is therefore the next unused number, which the echo check relies on.
  m_pkt.seq = static_cast<uint16_t>(m_seq++);
  m_pkt.mark = 0;
  m_pkt.sendTick = now;
  m_pkt.v9 = 0;
  m_pkt.serverValue = 0;
  m_pkt.serverSeqs.clear();
  m_pkt.payload.clear();
  // The payload is cut so that the packet stays one datagram.
  m_frame.clear();
  // A trial marshal with an empty payload measures the other fields; the packet is packed again
  // once the payload is set.
  Pack probe(m_frame, 0);
  m_pkt.marshal(probe);
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge room
  // if the fields alone filled the datagram.
  const uint32_t room = kMaxDatagram - kFrameHeaderSize > m_frame.size() ? kMaxDatagram - kFrameHeaderSize - m_frame.size() : 0;
  // The filler gives the packet its asked size: with 1300 bytes of room, a speedPktSize of 1400
  // yields 1300 and one of 200 yields 200.
  m_pkt.payload.assign(m_point.speedPktSize < room ? m_point.speedPktSize : room, 'a');
  if (!packMessage(kUriSpeedTestPkt, m_pkt, m_frame)) {
    if (g_marshalLog.allow()) {
      transLogf(4, "%s %s speedId:%" PRIu64 " seq:%u data size:%u", "[transSpeed]", SPEED_HANDLER_FN("speedTestReq"),
                m_pkt.speedId, m_pkt.seq, static_cast<unsigned>(m_pkt.payload.size()));
    }
    return;
  }
  ++m_sent;
  m_lastSent = m_seq;
  if (m_mgr->link()) m_mgr->link()->send(m_frame.data(), m_frame.size());
}

void TransSpeedHandler::onSpeedTestRsp(const PSpeedTestPkt& echo, uint32_t now) {
  // An echo counts only for the point under test, with 1 to 100 server numbers and a seq already
  // handed out: after three packets m_seq is 3, so 0 to 2 pass.
  if (!m_active || !SameAddr(echo.access, m_point.addr) || echo.serverSeqs.empty() || echo.serverSeqs.size() > 100 ||
      echo.seq >= m_seq) {
    if (g_echoLog.allow()) {
      transLogf(4, "%s %s addr error ip:%u port:%u seq size:%u ", "[transSpeed]", SPEED_HANDLER_FN("onSpeedTestRsp"),
                echo.access.ipv4, echo.access.port, static_cast<unsigned>(echo.serverSeqs.size()));
    }
    return;
  }
  // A second echo with a recorded seq is dropped before anything changes, so it can't replace the
  // first round-trip time.
  if (m_rtts.count(echo.seq)) {
    if (g_echoLog.allow()) {
      transLogf(4, "%s %s error rsp seq exists roomid:%" PRIu64 " mid:%u seq:%u", "[transSpeed]",
                SPEED_HANDLER_FN("onSpeedTestRsp"), echo.rid, echo.mid, echo.seq);
    }
    return;
  }
  if (seqNewer32(now, echo.sendTick)) m_rtts[echo.seq] = static_cast<uint16_t>(now - echo.sendTick);
  m_serverValue = echo.serverValue;
  m_marks.insert(echo.mark);
  m_serverSeqs.insert(echo.serverSeqs.begin(), echo.serverSeqs.end());
}

// Fills the result, then clears the handler for the next start(). The return value tells whether a
// point was under test; without one the result holds nothing worth keeping, as on the very first
// step.
bool TransSpeedHandler::collect(PSpeedResult& result) {
  result.head = 0;
  result.speedCnt = m_point.speedCnt;
  result.speedPktSize = m_point.speedPktSize;
  result.addr = m_point.addr;
  result.sent = static_cast<uint16_t>(m_seq);
  result.serverValue = static_cast<uint16_t>(m_serverValue);
  result.rtts.clear();
  for (const auto& e : m_rtts) result.rtts.push_back(e.second);
  result.serverSeqs.assign(m_serverSeqs.begin(), m_serverSeqs.end());
  result.marks.assign(m_marks.begin(), m_marks.end());
  const bool was = m_active;
  m_active = false;
  m_sent = m_lastSent = m_seq = 0;
  m_serverSeqs.clear();
  m_marks.clear();
  m_rtts.clear();
  return was;
}

// --- TransSpeedMgr ---

TransSpeedMgr::TransSpeedMgr(NimvoiceSession* session) : m_session(session), m_handler(this) {
  // m_link stays null without a session or its impl, or when memory runs out; the methods that use
  // it test for that themselves or through ready().
  if (m_session && m_session->impl()) m_link.reset(new (std::nothrow) TransLink(m_session->impl(), m_session->handler()));
}

TransSpeedMgr::~TransSpeedMgr() = default;

// The request builders use these pointers unchecked after this one test, so a new dependency of
// theirs belongs here too.
bool TransSpeedMgr::ready() const {
  return m_link && m_session && m_session->impl() && m_session->sdkInfo() && m_session->link() &&
         m_session->calculator() && m_session->handler();
}

// Gate for the policy address and for every access point: IPv4 with a nonzero address and port,
// and either the session's current voice server or one of the room's servers.
bool TransSpeedMgr::allowed(const PSockAddr& addr) const {
  if (addr.useIpv6 || addr.ipv4 == 0 || addr.port == 0 || !m_session) return false;
  if (addr.ipv4 == m_session->ip() && addr.port == m_session->port()) return true;
  SdkInfo* info = m_session->sdkInfo();
  if (!info) return false;
  for (const TransAddr& s : info->servers()) {
    if (s.ip == addr.ipv4 && s.port == addr.port) return true;
  }
  return false;
}

void TransSpeedMgr::updatePolicyAddr(const PSockAddr& addr) {
  // Kept apart from allowed() so that the log can tell a malformed address from one that is not
  // the room's. A well-formed IPv6 address passes here but is still refused by allowed().
  const bool usable = ((addr.useIpv6 && !addr.ipv6.empty()) || (!addr.useIpv6 && addr.ipv4 != 0)) && addr.port != 0;
  if (!usable || !allowed(addr)) {
    if (g_addrLog.allow()) {
      transLogf(4, "%s %s recv error addr useIpv6:%d ipv6:%s ipv4:%u port:%u%s", "[transSpeed]",
                SPEED_FN("updatePolicyAddr"), addr.useIpv6 ? 1 : 0, addr.ipv6.c_str(), addr.ipv4, addr.port,
                usable ? " (not a server of the room)" : "");
    }
    return;
  }
  if (!SameAddr(addr, m_policy)) m_policy = addr;
}

void TransSpeedMgr::trigger() {
  ++m_triggers;
  // Only state 0 starts a test, and no step here sets the state back to 0, so once a request is
  // out further triggers are just counted.
  if (m_state != 0 || m_policy.port == 0 || !m_link) return;
  if (!m_link->isReady()) {
    m_link->connect(m_policy);
    // The state is still 0 here, so a later trigger tries the connection again.
    if (!m_link->isReady()) return;
  }
  speedPolicyReq();
  // Set whether or not the request went out; retryStep sends one more while the state is 1.
  m_state = 1;
}

void TransSpeedMgr::speedPolicyReq() {
  if (!ready()) return;
  SdkInfo* info = m_session->sdkInfo();
  RTOCalculator* rto = m_session->calculator();
  // Room and member id are stored here because the test packets and the result set use them later,
  // keeping one test under the ids it was requested with.
  m_rid = info->rid();
  m_mid = info->mid();
  PSpeedPolicyReq req;
  req.openId = OpenIdText(*info);
  req.businessId = info->businessId();
  req.callType = info->callType();
  req.netType = info->netType();
  req.pingLoss = static_cast<uint16_t>(rto->loss(nowMs()));
  req.sent = static_cast<uint16_t>(m_session->link()->sent());
  req.accepted = static_cast<uint16_t>(m_session->handler()->accepted());
  req.srtt = static_cast<uint16_t>(rto->srtt());
  std::string frame;
  if (!packMessage(kUriSpeedPolicyReq, req, frame)) {
    transLogf(4, "%s %s marshal fail openid:%s businessId:%u callType:%u rtt:%u", "[transSpeed]", SPEED_FN("speedPolicyReq"),
              req.openId.c_str(), req.businessId, req.callType, req.srtt);
    return;
  }
  m_link->send(frame.data(), static_cast<uint32_t>(frame.size()));
}

void TransSpeedMgr::onSpeedPolicyRsp(const PSpeedPolicyRsp& msg) {
  if (msg.needTest == 0) return;
  // An answer is taken only while one is awaited: state 1 after the first request, 2 after the
  // repeat. A duplicate answer finds state 3 or higher and is dropped.
  if (m_state != 1 && m_state != 2) {
    if (g_policyLog.allow()) {
      transLogf(4, "%s %s speed policy not asked for state:%u speedId:%" PRIu64, "[transSpeed]",
                SPEED_FN("onSpeedPolicyRsp"), m_state, msg.speedId);
    }
    return;
  }
  if (msg.speedInterval == 0 || msg.speedInterval > kMaxInterval || msg.accessPoints.empty() ||
      msg.accessPoints.size() > kMaxPoints) {
    if (g_policyLog.allow()) {
      transLogf(4, "%s %s error speed policy drop it speedInterval:%u speed access size:%u ", "[transSpeed]",
                SPEED_FN("onSpeedPolicyRsp"), msg.speedInterval, static_cast<unsigned>(msg.accessPoints.size()));
    }
    return;
  }
  // Set before the points are read, so one bad point abandons the whole policy: the return leaves
  // m_needTest unset, resultStep stays idle, and state 3 refuses a further answer.
  m_state = 3;
  for (const std::string& bytes : msg.accessPoints) {
    PSpeedAccessInfo point;
    Unpack u(bytes.data(), bytes.size());
    point.unmarshal(u);
    if (u.error()) {
      transLogf(4, "%s %s SpeedAccessInfo unmarshal fail needTest:%u speedId:%" PRIu64 " speedWait:%u", "[transSpeed]",
                SPEED_FN("onSpeedPolicyRsp"), m_needTest ? 1 : 0, m_speedId, m_interval);
      return;
    }
    if (!point.inRange() || !allowed(point.addr)) {
      transLogf(4, "%s %s speedAccessInfo speedCnt:%u speedGap:%u speedPktSize:%u speedTimeOut:%u ipv4:%u port:%u",
                "[transSpeed]", SPEED_FN("onSpeedPolicyRsp"), point.speedCnt, point.speedGap, point.speedPktSize,
                point.speedTimeOut, point.addr.ipv4, point.addr.port);
      return;
    }
    m_points.push_back(point);
  }
  m_speedId = msg.speedId;
  m_interval = static_cast<uint16_t>(msg.speedInterval);
  if (!m_points.empty()) m_needTest = true;
  // Due immediately, so the next tick starts the first point.
  m_nextStep = nowMs();
}

// Each interval finishes one point and starts the next. With points A and B and interval 5000 from
// time T: A starts at T, is collected at T + 5000 when B starts, and B is collected at T + 10000,
// when the results are sent. An interval shorter than a point's timeout therefore ends that point
// early.
void TransSpeedMgr::resultStep(uint32_t now) {
  if (!m_needTest || !seqNotOlder32(now, m_nextStep)) return;
  m_nextStep = now + m_interval;
  PSpeedResult result;
  if (m_handler.collect(result)) m_results.push_back(result);
  // The one link serves all points in turn, so it is closed before start() connects it to the
  // next.
  if (m_link) m_link->close();
  if (!m_points.empty()) {
    m_state = 4;
    // A copy, because the erase on the next line would leave a reference to the front element
    // pointing at a different point or none.
    const PSpeedAccessInfo point = m_points.front();
    m_points.erase(m_points.begin());
    m_handler.start(point, now);
  } else if (m_state == 4) {
    m_state = 5;
    // The link last pointed at an access point; the results go to the policy address.
    if (m_link) m_link->connect(m_policy);
    speedResultSetReq();
  }
}

void TransSpeedMgr::speedResultSetReq() {
  if (!ready()) return;
  SdkInfo* info = m_session->sdkInfo();
  PSpeedResultSetReq req;
  req.speedId = m_speedId;
  req.rid = m_rid;
  req.openId = OpenIdText(*info);
  req.netType = static_cast<uint8_t>(info->netType());
  req.callType = static_cast<uint8_t>(info->callType());
  req.valueA = info->extParam1();
  req.valueB = info->extParam2();
  req.devicesType = info->devicesType();
  // The request goes in one datagram: the results are cut to the room its other fields leave.
  std::string frame;
  // This first pack has no results yet; its size tells how many bytes remain for them.
  if (!packMessage(kUriSpeedResultSetReq, req, frame)) {
    transLogf(4, "%s %s result set req fail", "[transSpeed]", SPEED_FN("speedResultSetReq"));
    return;
  }
  // Taken before the fit, which shrinks m_results, so the log can give both counts.
  const size_t total = m_results.size();
  const SpeedResultCut cut = fitSpeedResults(m_results, frame.size() < kMaxDatagram ? kMaxDatagram - frame.size() : 0);
  if (cut.any()) {
    transLogf(4,
              "%s %s result set cut to one datagram speedId:%" PRIu64
              " results:%u of %u, left out rtts:%u serverSeqs:%u marks:%u",
              "[transSpeed]", SPEED_FN("speedResultSetReq"), m_speedId, static_cast<unsigned>(m_results.size()),
              static_cast<unsigned>(total), cut.rtts, cut.serverSeqs, cut.marks);
  }
  for (const PSpeedResult& r : m_results) {
    req.results.emplace_back();
    if (!marshalBody(r, req.results.back())) {
      transLogf(4, "%s %s result marshal fail roomId:%" PRIu64 " openId:%s", "[transSpeed]", SPEED_FN("speedResultSetReq"),
                m_rid, req.openId.c_str());
      return;
    }
  }
  m_results.clear();
  if (!packMessage(kUriSpeedResultSetReq, req, frame) || frame.size() > kMaxDatagram) {
    transLogf(4, "%s %s result set req fail", "[transSpeed]", SPEED_FN("speedResultSetReq"));
    return;
  }
  m_link->send(frame.data(), static_cast<uint32_t>(frame.size()));
}

void TransSpeedMgr::retryStep(uint32_t now) {
  // The first call only starts the clock. Periods run from that tick and not from the request, so
  // a request sent late in a period is repeated sooner than kRetryMs.
  if (!m_retryStarted) {
    m_retryStarted = true;
    m_retryTick = now;
    return;
  }
  if (!seqNotOlder32(now, m_retryTick + kRetryMs)) return;
  m_retryTick = now;
  if (m_state == 1) {
    speedPolicyReq();
    // State 2 still accepts the answer but matches no branch here, so the policy is asked for at
    // most twice.
    m_state = 2;
  } else if (m_state == 5) {
    speedResultSetReq();
    m_state = 6;
  }
}

// Drives the test through m_state: 0 idle, 1 and 2 policy awaited, 3 policy taken, 4 points under
// test, 5 and 6 confirmation awaited, 7 confirmed. The result step comes first so that the packet
// step works on the point just started.
void TransSpeedMgr::onTick(uint32_t now) {
  resultStep(now);
  m_handler.speedTestReq(now);
  retryStep(now);
}

void TransSpeedMgr::onSpeedResultSetRsp(const PSpeedResultSetRsp& msg) {
  if (msg.speedId == m_speedId && (m_state == 5 || m_state == 6)) {
    // Clearing the flag stops resultStep and makes onSpeedTestPktRsp drop late echoes.
    m_needTest = false;
    if (m_link) m_link->close();
    m_state = 7;
    return;
  }
  if (g_policyLog.allow()) {
    transLogf(4, "%s %s rsp speedId:%" PRIu64 " localSpeedId:%" PRIu64, "[transSpeed]", SPEED_FN("onSpeedResultSetRsp"),
              msg.speedId, m_speedId);
  }
}

void TransSpeedMgr::onSpeedTestPktRsp(const PSpeedTestPkt& msg) {
  if (m_needTest && msg.speedId == m_speedId) {
    // A late echo of an earlier point carries the same speedId and gets this far; the handler
    // drops it by its access address.
    m_handler.onSpeedTestRsp(msg, nowMs());
    return;
  }
  if (g_echoLog.allow()) {
    transLogf(4, "%s %s needTest:%u speedId error speedId:%" PRIu64 " rsp speedId:%" PRIu64, "[transSpeed]",
              SPEED_FN("onSpeedTestPktRsp"), m_needTest ? 1 : 0, m_speedId, msg.speedId);
  }
}

}  // namespace trans
}  // namespace ostrin
