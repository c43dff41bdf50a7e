// The path probe: arrival stamps of the server's probe packets, their spreads, the report, and
// the server's probe capacity for the sender.
#include "trans/nimvoice_probe.h"

#include <algorithm>
#include <cinttypes>

#include "trans/nimvoice_link.h"
#include "trans/nimvoice_session.h"
#include "trans/sdk_info.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
#define PROBE_FN(op) "ostrin::trans::NimvoiceProbe::" op
LogLimiter g_fullLog;
LogLimiter g_marshalLog;
}  // namespace

// Copies rid and mid once, when the probe is made, so reports keep those values for its whole
// life; without a session or its info both stay 0.
NimvoiceProbe::NimvoiceProbe(NimvoiceSession* session) : m_session(session) {
  if (m_session && m_session->sdkInfo()) {
    m_rid = m_session->sdkInfo()->rid();
    m_mid = m_session->sdkInfo()->mid();
  }
  // recordArrival refuses packets beyond kMaxArrivals and clear() keeps the storage, so inserts
  // never reallocate.
  m_arrivals.reserve(kMaxArrivals);
}

// Two clocks go in: microseconds for the spreads, milliseconds for the timeOut that onTick checks.
void NimvoiceProbe::onProbePData(const PData& msg) { recordArrival(msg.probeSeq, msg.seq, nowMicros(), nowMs()); }

void NimvoiceProbe::onProbeMData(const MData& msg) { recordArrival(msg.trailing, msg.seq, nowMicros(), nowMs()); }

void NimvoiceProbe::recordArrival(uint16_t group, uint16_t seq, uint64_t timeUs, uint32_t now) {
  // An empty list marks the start of a collection; its first arrival fixes the tick from which
  // timeOut runs.
  if (m_arrivals.empty()) {
    m_firstTick = now;
    m_collecting = true;
    m_groups = 0;
  }
  // Plain numeric order rather than a wrap-around test: lower_bound needs a strict weak ordering
  // over all the entries.
  auto less = [](const Arrival& a, const Arrival& b) { return a.group != b.group ? a.group < b.group : a.seq < b.seq; };
  const Arrival a{group, seq, timeUs};
  auto it = std::lower_bound(m_arrivals.begin(), m_arrivals.end(), a, less);
  // Tested before the limits, so a repeated packet still updates its time when the collection is
  // full.
  if (it != m_arrivals.end() && it->group == group && it->seq == seq) {
    it->timeUs = timeUs;  // a later time for the same packet replaces the earlier
    return;
  }
  // Entries of a group are adjacent, so the two neighbours of the insert position decide. With
  // (1,5) and (3,2) stored, (3,1) finds group 3 after it and is not new, while (2,9) sits between
  // groups 1 and 3 and is. The begin() test must precede std::prev.
  const bool newGroup = (it == m_arrivals.end() || it->group != group) &&
                        (it == m_arrivals.begin() || std::prev(it)->group != group);
  // Once kMaxGroups is reached, packets of groups already present are still taken, until
  // kMaxArrivals.
  if (m_arrivals.size() >= kMaxArrivals || (newGroup && m_groups >= kMaxGroups)) {
    if (g_fullLog.allow()) {
      transLogf(4, "%s %s probe collection full group:%u seq:%u", "[probeInfo]", PROBE_FN("recordArrival"), group, seq);
    }
    return;
  }
  m_arrivals.insert(it, a);
  if (newGroup) ++m_groups;
}

void NimvoiceProbe::onProbeCapacity(const PProbeCapacity& msg) {
  m_upProbe = msg.upProbe != 0;
  m_capacityTick = nowMs();
  m_pktSize = msg.pktSize;
  m_period = msg.period;
  m_groupId = msg.groupId;
  m_timeOut = msg.timeOut;
  m_groupIdGap = msg.groupIdGap;
  if (SdkInfo::flag(11)) {
    transLogf(2, "%s %s recv probe capacity upProbe:%u groupId:%u period:%u pktSize:%u timeOut:%u groupIdGap:%u",
              "[probeInfo]", PROBE_FN("onProbeCapacity"), m_upProbe ? 1 : 0, m_groupId, m_period, m_pktSize, m_timeOut,
              m_groupIdGap);
  }
}

// timeOut is read on each tick, so a capacity message that comes during a collection moves its
// deadline.
void NimvoiceProbe::onTick(uint32_t now) {
  if (m_collecting && seqNewer32(now, m_firstTick + m_timeOut)) onCalculateTimeDiff();
}

void NimvoiceProbe::onCalculateTimeDiff() {
  m_rsp.version = 2;
  m_rsp.rid = m_rid;
  m_rsp.mid = m_mid;
  m_rsp.streamId = 0;
  m_rsp.spreads.clear();
  const bool log = SdkInfo::flag(11);
  for (size_t i = 0; i < m_arrivals.size();) {
    const uint16_t group = m_arrivals[i].group;
    size_t end = i;
    uint32_t sum = 0;
    for (; end < m_arrivals.size() && m_arrivals[end].group == group; ++end) {
      // A packet that arrived before its predecessor in sequence adds nothing; the unsigned
      // difference would otherwise wrap to a huge step.
      if (end > i && seqNewer64(m_arrivals[end].timeUs, m_arrivals[end - 1].timeUs)) {
        sum += static_cast<uint32_t>(m_arrivals[end].timeUs - m_arrivals[end - 1].timeUs);
      }
    }
    const uint32_t n = static_cast<uint32_t>(end - i);
    // Arrivals at 0, 100, 250 and 300 us give a sum of 300 over 4 / 2, so 150. A single packet
    // must be caught first, since 1 / 2 is a division by 0.
    const uint32_t spread = n < 2 ? 0 : sum / (n / 2);
    m_rsp.spreads[group] = spread;
    if (log) transLogf(2, "%s %s groupId:%u diff:%u", "[probeInfo]", PROBE_FN("onCalculateTimeDiff"), group, spread);
    i = end;
  }
  if (!packMessage(kUriProbeRsp, m_rsp, m_frame)) {
    if (g_marshalLog.allow()) {
      transLogf(4, "%s %s proto marshal fail rid:%" PRIu64 " uid:%d streamId:%u", "[probeInfo]",
                PROBE_FN("onCalculateTimeDiff"), m_rid, m_mid, m_rsp.streamId);
    }
    // The arrivals and m_collecting are left as they are, which makes the next tick build the
    // report again.
    return;
  }
  // From here the collection is over whether or not there is a link to send on; the next probe
  // packet opens a new one.
  m_collecting = false;
  m_arrivals.clear();
  m_groups = 0;
  if (m_session && m_session->link()) m_session->link()->send(m_frame.data(), m_frame.size());
}

}  // namespace trans
}  // namespace ostrin
