// The output side: where received payloads wait until the caller collects them with recvfrom.
//
// OutputMgr holds one OutputHandler per received stream, under the index (stream id << 32) | mid,
// so pull serves the smallest index with a record first. Receivers open and close their stream
// (newStream / removeStream), push each new item and hand their statistics map over (fillStats,
// entries 30 to 37); recvfrom pulls one payload per call. At most kMaxStreams streams exist at
// once (a further newStream is refused, logged).
//
// OutputHandler is a first-in first-out queue of at most 1000 records (a 1001st drops the
// oldest, counted); it does not reorder or wait for gaps. pull hands out the oldest record that
// fits the caller's buffer: a record larger than the buffer is dropped (counted) and the next is
// tried; the source address is the stream's server. Its statistics window (push, discard, pull,
// too-small and delivered counts, pull gaps, first and last sequences) runs from one fillStats to
// the next.
//
// Diagnostics (on every onTimer pass more than 500 ms after the last): an "outputStats" line and a
// line per record pushed since the last pass (at most kMaxRecordLog: its sequence, receive and
// pull times), with warnings for gaps of 800 ms or more. Stamp reports: every 2000 ms, the push
// and pull times of the stream's records since the last report (at most kMaxStampEntries each,
// what one datagram holds) go as a PrecvStampInfo to the stamp collector, the setting
// trans.stamp-collector ("a.b.c.d" or "a.b.c.d:port", port 8010 by default); without the setting
// no report is made and nothing is kept for it. The participant's own stream is never reported.
// The stamp link takes no data: what arrives on it is dropped.
//
// Locking: the manager's lock guards everything (pull runs on the caller's thread, the rest on
// the event thread); handlers have no lock of their own. Taken before the network lock.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trans/trans_interface.h"

namespace ostrin {
namespace trans {

class TransImpl;
class NimvoiceData;
class TransLink;

struct OutputRecord {
  uint16_t seq = 0;
  uint32_t capStamp = 0;
  uint32_t recvStamp = 0;
  uint32_t type = 0;
  std::string data;
};

class OutputHandler {
 public:
  static constexpr size_t kMaxQueued = 1000;
  static constexpr size_t kMaxRecordLog = 512;
  static constexpr size_t kMaxStampEntries = 110;
  OutputHandler(uint16_t anchorMid, uint32_t streamId, uint32_t ip, uint16_t port, TransImpl* impl);
  virtual ~OutputHandler();
  OutputHandler(const OutputHandler&) = delete;
  OutputHandler& operator=(const OutputHandler&) = delete;

  void push(uint16_t seq, uint32_t capStamp, uint32_t recvStamp, const std::string& data, uint32_t type);
  int pull(char* buf, uint32_t len, int* type, TransAddr* addr);
  void fillStats(std::map<uint16_t, uint16_t>& stats);
  void showStats(uint32_t pass, uint32_t now);
  void sendStampInfo(uint32_t now);

  size_t queued() const { return m_count; }
  uint32_t discardCount() const { return m_discardCount; }
  uint32_t tooSmallCount() const { return m_tooSmallCount; }
  bool reportsStamps() const { return m_stampLink != nullptr; }
  size_t stampEntries() const { return m_pushTicks.size() + m_pullTicks.size(); }

 private:
  struct LogEntry {
    uint16_t seq;
    uint32_t recvStamp;
    uint32_t pullTick;
  };
  using Ticks = std::vector<std::pair<uint16_t, uint32_t>>;
  static void noteTick(Ticks& ticks, uint16_t seq, uint32_t now);
  void resetWindow();

  uint16_t m_anchorMid;
  uint32_t m_streamId;
  uint32_t m_ip;
  uint16_t m_port;
  TransImpl* m_impl;
  uint32_t m_lastPushStamp = 0;
  uint32_t m_lastPullTick = 0;
  uint32_t m_maxCapStamp = 0;
  uint32_t m_pushCount = 0, m_discardCount = 0, m_pullCount = 0, m_tooSmallCount = 0, m_deliveredCount = 0;
  uint32_t m_maxPullGap = 0, m_sumPullGap = 0;
  uint16_t m_firstPushSeq = 0, m_lastPushSeq = 0, m_firstPullSeq = 0, m_lastPullSeq = 0;
  uint32_t m_firstPushCap = 0, m_lastPushCap = 0, m_firstPullCap = 0, m_lastPullCap = 0;
  std::vector<OutputRecord> m_ring;  // grows to kMaxQueued, then reused
  size_t m_head = 0;
  size_t m_count = 0;
  // Diagnostics.
  std::unique_ptr<TransLink> m_stampLink;
  uint32_t m_collectorIp = 0;
  uint16_t m_collectorPort = 0;
  std::vector<LogEntry> m_recordLog;
  uint32_t m_lastStampTick = 0;
  Ticks m_pushTicks;
  Ticks m_pullTicks;
};

class OutputMgr {
 public:
  static constexpr size_t kMaxStreams = 256;
  explicit OutputMgr(TransImpl* impl) : m_impl(impl) {}
  virtual ~OutputMgr();

  void newStream(uint16_t anchorMid, uint32_t streamId, uint32_t ip, uint16_t port);
  void removeStream(uint16_t anchorMid, uint32_t streamId);
  void push(uint16_t anchorMid, uint32_t streamId, const NimvoiceData& item, uint32_t type, uint32_t recvTick);
  int pull(char* buf, uint32_t len, int* type, TransAddr* addr);
  void fillStats(uint16_t anchorMid, uint32_t streamId, std::map<uint16_t, uint16_t>& stats);
  void onTimer(uint32_t now);
  void clear();

  size_t streams();
  // Runs fn on the handler of a stream under the lock (tests); false when there is none.
  template <class F>
  bool withHandler(uint16_t anchorMid, uint32_t streamId, F fn) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_handlers.find(index(anchorMid, streamId));
    if (it == m_handlers.end()) return false;
    fn(*it->second);
    return true;
  }

 private:
  static uint64_t index(uint16_t anchorMid, uint32_t streamId) {
    return (static_cast<uint64_t>(streamId) << 32) | anchorMid;
  }
  TransImpl* m_impl;
  std::mutex m_lock;
  std::map<uint64_t, std::unique_ptr<OutputHandler>> m_handlers;
  uint32_t m_lastTick = 0;
};

// The stamp collector of the setting trans.stamp-collector; false when none is configured (or the
// value is no IPv4 address with an optional port).
bool stampCollector(uint32_t& ip, uint16_t& port);

}  // namespace trans
}  // namespace ostrin
