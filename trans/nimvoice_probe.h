// NimvoiceProbe: the path probe of one voice session. Downstream it stamps the arrival of the
// server's probe packets (data messages with kind bit 2; the probe group is the PData's probe
// sequence, the MData's trailing value) and, timeOut ms after the first one of a collection,
// reports per probe group how far apart its packets arrived (PProbeRsp: the sum of the forward
// steps between packets taken in ascending sequence order, divided by half their count, in
// microseconds; 0 for a group of one). Upstream it keeps what the server's PProbeCapacity asks
// of the client's own probe packets, which the sender reads (upProbe, pktSize, period, groupId,
// groupIdGap).
//
//   onProbePData / onProbeMData   one arrival (the monotonic microsecond clock)
//   onProbeCapacity               the server's values (the session checked its rid)
//   onTick(now)                   reports once now is past the first arrival + timeOut
//   onCalculateTimeDiff           builds and sends the report; a report that cannot be framed
//                                 is kept and tried again on the next tick
//
// Bounded: a collection keeps at most kMaxArrivals arrivals of at most kMaxGroups groups (what one
// report datagram holds); further packets are not stamped. Storage is reused: stamping
// allocates nothing once warm. Event thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trans/voice_msgs.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

class NimvoiceSession;

class NimvoiceProbe {
 public:
  static constexpr size_t kMaxArrivals = 1024;
  static constexpr size_t kMaxGroups = 170;
  explicit NimvoiceProbe(NimvoiceSession* session);
  virtual ~NimvoiceProbe() = default;

  void onProbePData(const PData& msg);
  void onProbeMData(const MData& msg);
  void onProbeCapacity(const PProbeCapacity& msg);
  void onTick(uint32_t now);
  void onCalculateTimeDiff();
  // One arrival of a probe packet at timeUs (the entries above pass the clock's time).
  void recordArrival(uint16_t group, uint16_t seq, uint64_t timeUs, uint32_t nowMs);

  bool upProbe() const { return m_upProbe; }
  uint32_t pktSize() const { return m_pktSize; }
  uint32_t period() const { return m_period; }
  uint32_t groupId() const { return m_groupId; }
  uint32_t groupIdGap() const { return m_groupIdGap; }
  uint32_t timeOut() const { return m_timeOut; }
  uint32_t capacityTick() const { return m_capacityTick; }
  bool collecting() const { return m_collecting; }
  size_t arrivals() const { return m_arrivals.size(); }

 private:
  struct Arrival {
    uint16_t group;
    uint16_t seq;
    uint64_t timeUs;
  };
  NimvoiceSession* m_session;
  uint64_t m_rid = 0;
  uint16_t m_mid = 0;
  bool m_collecting = false;
  bool m_upProbe = false;
  uint32_t m_capacityTick = 0;
  uint32_t m_firstTick = 0;
  uint32_t m_pktSize = 0;
  uint32_t m_groupIdGap = 0;
  uint32_t m_groupId = 0;
  uint32_t m_period = 0;
  uint32_t m_timeOut = 0;
  std::vector<Arrival> m_arrivals;  // ascending by (group, seq)
  size_t m_groups = 0;
  PProbeRsp m_rsp;
  BlockBuffer m_frame;
};

}  // namespace trans
}  // namespace ostrin
