// The output manager, its per-stream output handlers, their diagnostics and stamp reports.
#include "trans/output_mgr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "trans/nimvoice_link.h"
#include "trans/sdk_info.h"
#include "trans/stats_text.h"
#include "trans/trans_impl.h"
#include "trans/trans_util.h"
#include "trans/voice_msgs.h"
#include "trans/wire.h"
#include "utils/src/common/settings.h"

namespace ostrin {
namespace trans {

namespace {
#define OUTPUT_FN(op) "ostrin::trans::Output" op
LogLimiter g_discardLog;
LogLimiter g_tooSmallLog;
LogLimiter g_streamLog;
constexpr uint16_t kCollectorPort = 8010;
constexpr uint32_t kStatsPassMs = 500;
constexpr uint32_t kStampPeriodMs = 2000;
constexpr uint32_t kGapWarnMs = 800;
}  // namespace

// On false, port may already have been changed, so callers use the results only after true. ip is
// in network byte order, as inet_pton gives it.
bool stampCollector(uint32_t& ip, uint16_t& port) {
  const std::string value = zorvan::GetSetting("trans.stamp-collector", "");
  if (value.empty()) return false;
  std::string host = value;
  port = kCollectorPort;
  const size_t colon = value.find(':');
  if (colon != std::string::npos) {
    host = value.substr(0, colon);
    char* end = nullptr;
    const long p = std::strtol(value.c_str() + colon + 1, &end, 10);
    // All text after the colon must form a number from 1 to 65535: an empty port yields 0 and
    // fails, 80x fails on the leftover x, 70000 on the range.
    if (!end || *end != '\0' || p < 1 || p > 65535) return false;
    port = static_cast<uint16_t>(p);
  }
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  ip = a.s_addr;
  return true;
}

// --- OutputHandler ---

OutputHandler::OutputHandler(uint16_t anchorMid, uint32_t streamId, uint32_t ip, uint16_t port, TransImpl* impl)
    : m_anchorMid(anchorMid), m_streamId(streamId), m_ip(ip), m_port(port), m_impl(impl) {
  SdkInfo* info = impl ? impl->getSdkInfo() : nullptr;
  transLogf(1, "%s %p %s output construct rid:%" PRIu64 " mid:%u anchorMid:%u streamId:%u host:[%s %u]", "[output]",
            static_cast<void*>(this), OUTPUT_FN("Handler::OutputHandler"), info ? info->rid() : 0,
            info ? info->mid() : 0, m_anchorMid, m_streamId, ipv4ToString(m_ip).c_str(), m_port);
  // Without a collector, or when memory runs out, m_stampLink stays null, and that switches off
  // all stamp work: push and pull note no ticks and sendStampInfo returns at once. The link is not
  // connected until a report is due.
  if (impl && stampCollector(m_collectorIp, m_collectorPort)) {
    m_stampLink.reset(new (std::nothrow) TransLink(impl, nullptr));
  }
}

OutputHandler::~OutputHandler() {
  SdkInfo* info = m_impl ? m_impl->getSdkInfo() : nullptr;
  transLogf(1, "%s %p %s output destruct rid:%" PRIu64 " mid:%u anchorMid:%u streamId:%u host:[%s %u]", "[output]",
            static_cast<void*>(this), OUTPUT_FN("Handler::~OutputHandler"), info ? info->rid() : 0,
            info ? info->mid() : 0, m_anchorMid, m_streamId, ipv4ToString(m_ip).c_str(), m_port);
}

// Keeps each sequence once, a repeat replacing its time. When the list is full, known sequences
// are still refreshed but new ones are left out until sendStampInfo clears it.
void OutputHandler::noteTick(Ticks& ticks, uint16_t seq, uint32_t now) {
  for (auto& e : ticks) {
    if (e.first == seq) {
      e.second = now;
      return;
    }
  }
  if (ticks.size() < kMaxStampEntries) ticks.emplace_back(seq, now);
}

void OutputHandler::push(uint16_t seq, uint32_t capStamp, uint32_t recvStamp, const std::string& data, uint32_t type) {
  if (!m_impl || !m_impl->getSdkInfo()) return;
  SdkInfo* info = m_impl->getSdkInfo();
  ++m_pushCount;
  m_lastPushStamp = recvStamp;
  if (m_count == m_ring.size()) {
    if (m_ring.size() < kMaxQueued) {
      // Turns the ring so the oldest record sits at index 0; otherwise the appended slot could
      // land in the middle of the order. With slots C A B and head 1, the turn gives A B C, and
      // the new record goes to (0 + 3) % 4 = 3. On the first push the ring is empty and this does
      // nothing.
      std::rotate(m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_head), m_ring.end());
      m_head = 0;
      m_ring.emplace_back();
    } else {
      // At the limit the oldest record gives up its slot: with head 5, head becomes 6 and count
      // 999, and the new record is written to (6 + 999) % 1000 = 5.
      m_head = (m_head + 1) % m_ring.size();
      --m_count;
      ++m_discardCount;
      if (g_discardLog.allow()) {
        transLogf(4, "%s %s push discard rid:%" PRIu64 " mid:%u anchorMid:%u streamId:%u bufSize:%u local buff full not enough",
                  "[output]", OUTPUT_FN("Handler::push"), info->rid(), info->mid(), m_anchorMid, m_streamId,
                  static_cast<unsigned>(kMaxQueued));
      }
    }
  }
  OutputRecord& r = m_ring[(m_head + m_count) % m_ring.size()];
  ++m_count;
  r.seq = seq;
  r.capStamp = capStamp;
  r.recvStamp = recvStamp;
  r.type = type;
  r.data.assign(data);
  const uint32_t now = nowMs();
  // A repeated sequence takes over its log entry and counts as not pulled again, so showStats
  // lists it once. Past kMaxRecordLog, new sequences are queued but not logged.
  auto same = std::find_if(m_recordLog.rbegin(), m_recordLog.rend(), [seq](const LogEntry& e) { return e.seq == seq; });
  if (same != m_recordLog.rend()) {
    *same = LogEntry{seq, recvStamp, 0};
  } else if (m_recordLog.size() < kMaxRecordLog) {
    m_recordLog.push_back(LogEntry{seq, recvStamp, 0});
  }
  if (m_stampLink) noteTick(m_pushTicks, seq, now);
  if ((m_firstPushSeq == 0 && m_firstPushCap == 0) ||
      (seqNewer16(m_firstPushSeq, seq) && seqNotOlder32(m_firstPushCap, capStamp))) {
    m_firstPushSeq = seq;
    m_firstPushCap = capStamp;
  }
  if (seqNewer16(seq, m_lastPushSeq) || seqNotOlder32(capStamp, m_lastPushCap)) {
    m_lastPushSeq = seq;
    m_lastPushCap = capStamp;
  }
}

// Returns the number of bytes copied, or 0 when no record yields a payload. type and addr may be
// null.
int OutputHandler::pull(char* buf, uint32_t len, int* type, TransAddr* addr) {
  if (!m_impl || !m_impl->getSdkInfo()) return 0;
  SdkInfo* info = m_impl->getSdkInfo();
  const uint32_t now = nowMs();
  ++m_pullCount;
  int result = 0;
  const OutputRecord* delivered = nullptr;
  // Records are popped before the size test, so one that does not fit is gone. With len 160 and
  // records of 200 and 120 bytes, the first counts as too small and the call returns 120. An empty
  // payload leaves result at 0, and the loop moves on.
  while (m_count > 0 && result == 0) {
    OutputRecord& r = m_ring[m_head];
    m_head = (m_head + 1) % m_ring.size();
    --m_count;
    if (r.data.size() > len) {
      ++m_tooSmallCount;
      if (g_tooSmallLog.allow()) {
        transLogf(4, "%s %s rid:%" PRIu64 " mid:%u anchorMid:%u streamId:%u bufLen:%u dataLen:%u buff not enough",
                  "[output]", OUTPUT_FN("Handler::pull"), info->rid(), info->mid(), m_anchorMid, m_streamId, len,
                  static_cast<unsigned>(r.data.size()));
      }
      continue;
    }
    if (addr) {
      addr->ip = m_ip;
      addr->port = m_port;
    }
    if (type) *type = static_cast<int>(r.type);
    if (!r.data.empty()) std::memcpy(buf, r.data.data(), r.data.size());
    result = static_cast<int>(r.data.size());
    transLogf(2, "%x %s data pull type:%u data len:%u", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
              OUTPUT_FN("Handler::pull"), r.type, static_cast<unsigned>(r.data.size()));
    // The pointer stays good after the pop: the slot is rewritten only by push, which the
    // manager's lock keeps out during this call.
    delivered = &r;
  }
  if (delivered) {
    const uint16_t seq = delivered->seq;
    const uint32_t cap = delivered->capStamp;
    // Finds no entry when a showStats pass emptied the log while the record waited; showStats then
    // does not report its pull time.
    for (auto it = m_recordLog.rbegin(); it != m_recordLog.rend(); ++it) {
      if (it->seq == seq) {
        it->pullTick = now;
        break;
      }
    }
    if (m_stampLink) noteTick(m_pullTicks, seq, now);
    ++m_deliveredCount;
    if ((m_firstPullSeq == 0 && m_firstPullCap == 0) || (seqNewer16(m_firstPullSeq, seq) && seqNotOlder32(m_firstPullCap, cap))) {
      m_firstPullSeq = seq;
      m_firstPullCap = cap;
    }
    if (seqNewer16(seq, m_lastPullSeq) || seqNotOlder32(cap, m_lastPullCap)) {
      m_lastPullSeq = seq;
      m_lastPullCap = cap;
    }
    if (seqNewer32(cap, m_maxCapStamp)) m_maxCapStamp = cap;
  }
  // Gaps run from call to call, whether or not a call found a record. m_lastPullTick outlives
  // resetWindow, so a window's first gap may begin in the window before.
  if (m_lastPullTick != 0 && seqNotOlder32(now, m_lastPullTick)) {
    const uint32_t gap = now - m_lastPullTick;
    m_sumPullGap += gap;
    m_maxPullGap = std::max(m_maxPullGap, gap);
  }
  m_lastPullTick = now;
  return result;
}

void OutputHandler::resetWindow() {
  m_pushCount = m_discardCount = m_pullCount = m_tooSmallCount = m_deliveredCount = 0;
  m_maxPullGap = m_sumPullGap = 0;
  m_firstPushSeq = m_lastPushSeq = m_firstPullSeq = m_lastPullSeq = 0;
  m_firstPushCap = m_lastPushCap = m_firstPullCap = m_lastPullCap = 0;
}

// Closes the window, so each count is reported once. Entry 36 divides by deliveries, while the
// outputStats line divides by pull calls: gaps adding up to 400 ms over 40 calls with 20
// deliveries give 20 here and 10 there. Values keep their low 16 bits.
void OutputHandler::fillStats(std::map<uint16_t, uint16_t>& stats) {
  const uint32_t now = nowMs();
  stats[30] = static_cast<uint16_t>(m_pushCount);
  stats[31] = static_cast<uint16_t>(m_discardCount);
  stats[32] = static_cast<uint16_t>(m_pullCount);
  stats[33] = static_cast<uint16_t>(m_tooSmallCount);
  stats[34] = static_cast<uint16_t>(m_deliveredCount);
  stats[35] = static_cast<uint16_t>(now - m_lastPullTick);
  stats[36] = static_cast<uint16_t>(m_deliveredCount ? m_sumPullGap / m_deliveredCount : 0);
  stats[37] = static_cast<uint16_t>(m_maxPullGap);
  resetWindow();
}

// Reads the counters without resetting them; fillStats does that, so they can cover more time than
// the pass named in the line. The record log, in contrast, is used up here.
void OutputHandler::showStats(uint32_t pass, uint32_t now) {
  if (!m_impl || !m_impl->getSdkInfo()) return;
  SdkInfo* info = m_impl->getSdkInfo();
  StatsText t;
  t << "in pass " << pass << "ms" << " rid:" << info->rid() << " mid:" << info->mid() << " anchorMid:" << m_anchorMid
    << " streamId:" << m_streamId << " push:[" << " times:" << m_pushCount << " discard:" << m_discardCount
    << " gap:" << now - m_lastPushStamp << " seq:(" << m_firstPushSeq << " " << m_lastPushSeq << ") capStamp:("
    << m_firstPushCap << " " << m_lastPushCap << ")" << "] pull:[" << " times:" << m_pullCount
    << " cnt:" << m_deliveredCount << " discard:" << m_tooSmallCount << " gap:" << now - m_lastPullTick
    << " maxGap:" << m_maxPullGap << " avgGap:" << (m_pullCount ? m_sumPullGap / m_pullCount : 0) << " seq:("
    << m_firstPullSeq << " " << m_lastPullSeq << ") capStamp:(" << m_firstPullCap << " " << m_lastPullCap << ")"
    << " lastCapStamp:" << m_maxCapStamp << "]";
  transLogf(1, "%s outputStats %s", "[output]", t.c_str());
  std::sort(m_recordLog.begin(), m_recordLog.end(), [](const LogEntry& a, const LogEntry& b) { return a.seq < b.seq; });
  uint16_t prevSeq = 0;
  uint32_t prevRecv = 0, prevPull = 0;
  const char* fn = OUTPUT_FN("Handler::showStats");
  for (const LogEntry& e : m_recordLog) {
    // 0 marks a record that is still queued or was dropped. Skipping it leaves the prev values
    // alone, so the next gap is measured from the last pulled record.
    if (e.pullTick == 0) {
      transLogf(1, " %s %s seq:%u not pull pass time:%u", "[output]", fn, e.seq, now - e.recvStamp);
      continue;
    }
    // The value printed as capStamp here and in the gap lines below is the pull tick, not the
    // record's capture stamp.
    transLogf(1, " %s %s buff cache time seq:%u time gap:%u recvStamp:%u capStamp:%u", "[output]", fn, e.seq,
              e.pullTick - e.recvStamp, e.recvStamp, e.pullTick);
    // The order test keeps the unsigned difference from wrapping when a later sequence arrived
    // earlier. Receive times 1000 and 1800 differ by 800 and warn; 1000 and 1799 do not.
    if (prevRecv != 0 && seqNewer32(e.recvStamp, prevRecv)) {
      const uint32_t diff = e.recvStamp - prevRecv;
      transLogf(1, "%s %s recvstamp lastSeq:%u  recvStamp:%u firstSeq:%u recvStamp:%u diff:%u", "[output]", fn,
                prevSeq, prevRecv, e.seq, e.recvStamp, diff);
      if (diff >= kGapWarnMs) {
        transLogf(1, "%s %s recvStamp gap more than 800 ms lastSeq:%u firstSeq:%u diff:%u", "[output]", fn, prevSeq,
                  e.seq, diff);
      }
    }
    if (prevPull != 0 && seqNewer32(e.pullTick, prevPull)) {
      const uint32_t diff = e.pullTick - prevPull;
      transLogf(1, "%s %s capstamp lastSeq:%u capStamp:%u firstSeq:%u capStamp:%u diff:%u", "[output]", fn, prevSeq,
                prevPull, e.seq, e.pullTick, diff);
      if (diff >= kGapWarnMs) {
        transLogf(1, "%s %s capStamp gap more than 800 ms lastSeq:%u firstSeq:%u diff:%u", "[output]", fn, prevSeq,
                  e.seq, diff);
      }
    }
    prevSeq = e.seq;
    prevRecv = e.recvStamp;
    prevPull = e.pullTick;
  }
  m_recordLog.clear();
}

void OutputHandler::sendStampInfo(uint32_t now) {
  if (!m_impl || !m_impl->getSdkInfo() || !m_stampLink) return;
  SdkInfo* info = m_impl->getSdkInfo();
  // The first call only starts the period. For the participant's own stream each call ends here,
  // so its tick lists are not cleared and stop growing at kMaxStampEntries.
  if (m_lastStampTick == 0 || m_anchorMid == info->mid()) {
    m_lastStampTick = now;
    return;
  }
  // The report leaves with the first timer pass after the period: after one at 10000, a pass at
  // 11900 returns and one at 12400 sends.
  if (seqNewer32(m_lastStampTick + kStampPeriodMs, now)) return;
  m_lastStampTick = now;
  if (!m_stampLink->isReady()) m_stampLink->connect(m_collectorIp, m_collectorPort);
  PrecvStampInfo s;
  s.reserved = 0;
  s.rid = info->rid();
  s.anchorMid = m_anchorMid;
  s.serverIp = m_ip;
  s.pushTicks.insert(m_pushTicks.begin(), m_pushTicks.end());
  s.pullTicks.insert(m_pullTicks.begin(), m_pullTicks.end());
  // Cleared whatever becomes of the report: times in one that fails to pack or send are not kept
  // for the next.
  m_pushTicks.clear();
  m_pullTicks.clear();
  std::string frame;
  if (packMessage(kUriRecvStampInfo, s, frame)) m_stampLink->send(frame.data(), static_cast<uint32_t>(frame.size()));
}

// --- OutputMgr ---

OutputMgr::~OutputMgr() { clear(); }

void OutputMgr::newStream(uint16_t anchorMid, uint32_t streamId, uint32_t ip, uint16_t port) {
  if (!m_impl || !m_impl->getSdkInfo()) return;
  SdkInfo* info = m_impl->getSdkInfo();
  std::lock_guard<std::mutex> lock(m_lock);
  const uint64_t key = index(anchorMid, streamId);
  // An open stream keeps its handler, with its queue and server address; a second newStream is
  // only logged.
  if (m_handlers.count(key)) {
    transLogf(4, "%s %s rid:%" PRIu64 " mid:%u anchorMid:%u streamId:%u host:[%s %u]", "[output]",
              "ostrin::trans::OutputMgr::newStream", info->rid(), info->mid(), anchorMid, streamId,
              ipv4ToString(ip).c_str(), port);
    return;
  }
  if (m_handlers.size() >= kMaxStreams) {
    if (g_streamLog.allow()) {
      transLogf(4, "%s %s refuse stream anchorMid:%u streamId:%u streams:%u", "[output]",
                "ostrin::trans::OutputMgr::newStream", anchorMid, streamId, static_cast<unsigned>(m_handlers.size()));
    }
    return;
  }
  std::unique_ptr<OutputHandler> h(new (std::nothrow) OutputHandler(anchorMid, streamId, ip, port, m_impl));
  if (h) m_handlers.emplace(key, std::move(h));
}

// Records still queued go with the handler; an unknown stream is ignored.
void OutputMgr::removeStream(uint16_t anchorMid, uint32_t streamId) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_handlers.find(index(anchorMid, streamId));
  if (it != m_handlers.end()) m_handlers.erase(it);
}

void OutputMgr::push(uint16_t anchorMid, uint32_t streamId, const NimvoiceData& item, uint32_t type, uint32_t recvTick) {
  if (!m_impl || !m_impl->getSdkInfo()) return;
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_handlers.find(index(anchorMid, streamId));
  if (it == m_handlers.end()) {
    // Logs only sequences divisible by 50 (0, 50, 100), since every item of an unknown stream
    // comes through here.
    if (item.seq % 50 == 0) {
      SdkInfo* info = m_impl->getSdkInfo();
      transLogf(4, "%s %s rid:%" PRIu64 " mid:%u anchorMid:%u streamId:%u seq:%u", "[output]",
                "ostrin::trans::OutputMgr::push", info->rid(), info->mid(), anchorMid, streamId, item.seq);
    }
    return;
  }
  // The capture stamp is passed as 0, so records queued this way leave the capStamp figures of the
  // outputStats line at 0.
  it->second->push(item.seq, 0, recvTick, item.payload, type);
}

// Each call starts again at the first handler. The stream id fills the key's upper half, so stream
// 5 of mid 9 comes before stream 6 of mid 1. Handlers tried in vain still count a pull; those
// after the one that delivers are not called.
int OutputMgr::pull(char* buf, uint32_t len, int* type, TransAddr* addr) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& e : m_handlers) {
    const int n = e.second->pull(buf, len, type, addr);
    if (n > 0) return n;
  }
  return 0;
}

void OutputMgr::fillStats(uint16_t anchorMid, uint32_t streamId, std::map<uint16_t, uint16_t>& stats) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_handlers.find(index(anchorMid, streamId));
  if (it != m_handlers.end()) it->second->fillStats(stats);
}

void OutputMgr::onTimer(uint32_t now) {
  if (m_lastTick == 0) {
    m_lastTick = now;
    return;
  }
  if (seqNotOlder32(m_lastTick + kStatsPassMs, now)) return;
  const uint32_t pass = now - m_lastTick;
  {
    // Held while all streams are logged and reported, so a pull on the caller's thread waits for
    // the whole pass.
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& e : m_handlers) {
      e.second->showStats(pass, now);
      e.second->sendStampInfo(now);
    }
  }
  m_lastTick = now;
}

void OutputMgr::clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_handlers.clear();
}

size_t OutputMgr::streams() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_handlers.size();
}

}  // namespace trans
}  // namespace ostrin
