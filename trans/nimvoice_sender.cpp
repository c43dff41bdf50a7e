// The voice sender: queue, resend cache, pacing and merging, batches, NAK answers, signalling.
#include "trans/nimvoice_sender.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "trans/nimvoice_config.h"
#include "trans/nimvoice_link.h"
#include "trans/nimvoice_probe.h"
#include "trans/nimvoice_session.h"
#include "trans/sdk_info.h"
#include "trans/stats_text.h"
#include "trans/trans_speed.h"
#include "trans/trans_thread.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
#define SENDER_FN(op) "ostrin::trans::NimvoiceSender::" op
LogLimiter g_nakLog;

constexpr uint32_t kPDataTail = 5;  // kind u8, probe sequence u16, constant u16
constexpr uint32_t kPDataHead = 3;  // version u8, packet sequence u16

void PutBe(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

NimvoiceSender::NimvoiceSender(NimvoiceSession* session) : m_session(session), m_createTick(nowMs()) {
  m_fec.init();
  m_cacheFree.reserve(kKeepFree);
  m_pdata.items.reserve(8);
}

NimvoiceSender::~NimvoiceSender() = default;

// --- queue and cache storage ---

SendEntry& NimvoiceSender::takeQueueEntry() {
  if (m_free.empty()) {
    m_queue.emplace_back();
  } else {
    m_queue.splice(m_queue.end(), m_free, m_free.begin());
  }
  return m_queue.back();
}

void NimvoiceSender::dropOldestQueued() {
  if (m_queue.empty()) return;
  if (m_free.size() < kKeepFree) {
    m_free.splice(m_free.end(), m_queue, m_queue.begin());
  } else {
    m_queue.pop_front();
  }
}

void NimvoiceSender::releaseQueue() {
  while (!m_queue.empty()) dropOldestQueued();
}

void NimvoiceSender::cacheInsert(const SendEntry& e) {
  if (m_cache.count(e.item.seq)) return;  // the entry under that sequence stays
  if (!m_cacheFree.empty()) {
    Cache::node_type node = std::move(m_cacheFree.back());
    m_cacheFree.pop_back();
    node.key() = e.item.seq;
    node.mapped() = e;
    m_cache.insert(std::move(node));
  } else {
    m_cache.emplace(e.item.seq, e);
  }
}

void NimvoiceSender::cacheErase(Cache::iterator it) {
  if (m_cacheFree.size() < kKeepFree) {
    m_cacheFree.push_back(m_cache.extract(it));
  } else {
    m_cache.erase(it);
  }
}

const SendEntry* NimvoiceSender::cached(uint16_t seq) const {
  auto it = m_cache.find(seq);
  return it == m_cache.end() ? nullptr : &it->second;
}

// --- voice and signalling ---

uint32_t NimvoiceSender::getResendLimit() const {
  NimvoiceConfig* config = m_session ? m_session->config() : nullptr;
  RTOCalculator* rto = m_session ? m_session->calculator() : nullptr;
  if (!config || !rto) return 40;
  if (rto->srtt() > config->number(3002)) return 0;
  return config->number(3001);
}

void NimvoiceSender::sendData(const IEPushData& ev) {
  if (!m_session || !m_session->sdkInfo() || !m_session->config()) return;
  NimvoiceConfig* config = m_session->config();
  const uint32_t now = nowMs();
  ++m_counters.srcCnt;
  m_counters.srcBytes += static_cast<uint32_t>(ev.payload.size());
  SendEntry& e = takeQueueEntry();
  e.stamp = ev.tick;
  e.resendLimit = getResendLimit();
  e.sendTimes = 0;
  e.item.seq = ++m_voiceSeq;
  e.item.flag = kFlagFirst;
  e.item.streamId = m_session->streamId();
  e.item.payload.assign(ev.payload);
  e.item.extra.clear();
  const uint32_t cacheLimit = config->number(3005);
  if (m_cache.size() > cacheLimit) {
    checkResendTimeout(now, true);
    // Still over: the oldest entries go (the cache's sequences run in send order, so the oldest
    // is the first one after the newest sequence).
    while (m_cache.size() > cacheLimit) {
      auto oldest = m_cache.upper_bound(m_voiceSeq);
      if (oldest == m_cache.end()) oldest = m_cache.begin();
      cacheErase(oldest);
      ++m_cacheDropped;
    }
  }
  cacheInsert(e);
  if (m_queue.size() > config->number(3015)) {
    ++m_counters.srcDiscard;
    dropOldestQueued();
  }
  checkSend(now, !config->flag(1));
}

void NimvoiceSender::sendSignal(const IEPushData& ev) {
  if (!m_session || !m_session->link() || !m_session->sdkInfo()) return;
  m_probeItem.seq = m_signalSeq;
  m_probeItem.flag = kFlagFirst;
  m_probeItem.streamId = m_session->streamId();
  m_probeItem.payload.assign(ev.payload);
  m_probeItem.extra.clear();
  m_items.clear();
  Pack p(m_items, 0);
  m_probeItem.marshal(p);
  if (p.error()) {
    transLogf(4, "%s %s marshal fail signalSeq:%u streamId:%u", "[sender]", SENDER_FN("sendSignal"), m_signalSeq,
              m_session->streamId());
    return;
  }
  PData& d = m_pdata;
  d.version = 4;
  d.seq = m_signalSeq;
  d.kind = kKindSignal;
  d.probeSeq = 0;
  d.constant = kWireConstant;
  d.items.clear();
  d.items.push_back(ByteView{m_items.data(), m_items.size()});
  ++m_signalSeq;
  ++m_counters.signalCnt;
  uint32_t fill = 0;
  if (!frameData(d, 0, fill)) {
    transLogf(4, "%s %s marshal fail seq:%u", "[sender]", SENDER_FN("sendSignal"), d.seq);
    return;
  }
  sendFrame(m_frame.data(), m_frame.size(), 1);
}

// --- flushing ---

void NimvoiceSender::checkSend(uint32_t now, bool force) {
  if (!m_session || !m_session->owner() || !m_session->impl() || !m_session->sdkInfo() || !m_session->config()) {
    return;
  }
  NimvoiceConfig* config = m_session->config();
  if (!force && m_lastSend != 0 && seqNewer32(m_lastSend + config->number(1001), now)) return;
  m_lastSend = now;
  SdkInfo* info = m_session->sdkInfo();
  const bool merge = config->flag(1);
  const uint32_t budget = config->number(1000);
  const uint32_t maxCount = config->number(3006);
  const bool log = SdkInfo::flag(10);
  m_batches.clear();
  uint32_t pos = 0, pkSize = 0, pkCnt = 0;
  bool open = false;  // the batch at pos holds an item
  for (SendEntry& e : m_queue) {
    const uint16_t seq = e.item.seq;
    m_counters.min = m_counters.min == 0 ? seq : std::min<uint32_t>(m_counters.min, seq);
    m_counters.max = std::max<uint32_t>(m_counters.max, seq);
    ++e.sendTimes;
    const uint32_t size = static_cast<uint32_t>(e.item.payload.size());
    uint32_t itemPos = pos;
    if (!merge) {
      m_batches.push_back(1);
      pkSize = size;
      pkCnt = 1;
      ++pos;  // the next item's packet
    } else {
      if (pkSize + size < budget && pkCnt <= maxCount) {
        if (open) {
          ++m_batches.back();
        } else {
          m_batches.push_back(1);
          open = true;
        }
        pkSize += size;
        ++pkCnt;
      } else {
        ++pos;
        m_batches.push_back(1);
        open = true;
        pkSize = size;
        pkCnt = 1;
      }
      itemPos = pos;
    }
    if (log) {
      transLogf(1, "%s %s send rid:%" PRIu64 " mid:%u streamId:%u seq:%u data size:%u sendStamp:%u flag:%u times:%u pos:%u pkSize:%u pkCnt:%u",
                "[sender]", SENDER_FN("checkSend"), info->rid(), info->mid(), m_session->streamId(), seq, size, now,
                e.item.flag, e.sendTimes, itemPos, pkSize, pkCnt);
    }
    if (e.item.flag == kFlagResent) ++m_counters.resend;
  }
  sendBatches(now);
  releaseQueue();
}

bool NimvoiceSender::voicesToStr(std::list<SendEntry>::iterator first, uint32_t count, std::vector<ByteView>& out) {
  out.clear();
  m_items.clear();
  m_starts.clear();
  Pack p(m_items, 0);
  for (uint32_t i = 0; i < count; ++i, ++first) {
    m_starts.push_back(m_items.size());
    first->item.marshal(p);
    if (p.error()) {
      transLogf(4, "%s %s data marshal fail size:%u", "[sender]", SENDER_FN("voicesToStr"), count);
      return false;
    }
  }
  m_starts.push_back(m_items.size());
  // Views only now: the buffer may have moved while it grew.
  for (uint32_t i = 0; i < count; ++i) out.push_back(ByteView{m_items.data() + m_starts[i], m_starts[i + 1] - m_starts[i]});
  return true;
}

bool NimvoiceSender::checkEos(std::list<SendEntry>::iterator first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i, ++first) {
    if (isEosPacket(first->item.payload.data(), first->item.payload.size())) return true;
  }
  return false;
}

bool NimvoiceSender::frameData(PData& msg, uint32_t padTo, uint32_t& fill) {
  fill = 0;
  m_frame.clear();
  if (!m_frame.reserve(kFrameHeaderSize)) return false;
  m_frame.setSize(kFrameHeaderSize);
  Pack p(m_frame, kFrameHeaderSize);
  msg.marshal(p);
  if (p.error()) return false;
  const uint32_t body = m_frame.size() - kFrameHeaderSize;
  padTo = std::min(padTo, kMaxDatagram - kFrameHeaderSize);
  if (padTo > body) {
    fill = padTo - body;
    if (!m_frame.reserve(fill)) return false;
    std::memset(m_frame.data() + m_frame.size(), 1, fill);
    m_frame.setSize(m_frame.size() + fill);
  }
  const uint32_t total = m_frame.size();
  if (total > 0xFFFF) return false;
  unsigned char* h = reinterpret_cast<unsigned char*>(m_frame.data());
  h[0] = static_cast<unsigned char>(kUriData >> 24);
  h[1] = static_cast<unsigned char>(kUriData >> 16);
  h[2] = static_cast<unsigned char>(kUriData >> 8);
  h[3] = static_cast<unsigned char>(kUriData);
  h[4] = static_cast<unsigned char>(total >> 8);
  h[5] = static_cast<unsigned char>(total);
  return true;
}

void NimvoiceSender::sendFrame(const char* data, uint32_t length, uint32_t items) {
  if (m_session && m_session->link()) m_session->link()->send(data, length);
  ++m_dotPackets;
  m_dotItems += items;
  m_dotBytes += length;
}

void NimvoiceSender::sendBatches(uint32_t now) {
  if (!m_session || !m_session->probe() || !m_session->speedMgr() || !m_session->config() || !m_session->sdkInfo()) {
    return;
  }
  NimvoiceConfig* config = m_session->config();
  NimvoiceProbe* probe = m_session->probe();
  TransSpeedMgr* speed = m_session->speedMgr();
  uint32_t wanted = 0;
  if (probe->upProbe()) {
    if (!m_detectWindow || (m_detectSent && now - m_lastDetectSend >= probe->period())) {
      m_detectWindow = true;
      m_detectGroupStart = now;
      m_detectCount = 0;
    }
    wanted = m_detectCount < probe->groupId() ? 2 : 0;
    if (m_detectSent && now - m_lastDetectSend < probe->groupIdGap() && m_batches.size() < 2) wanted = 0;
    if (wanted > 0) {
      ++m_detectGroupSeq;
      ++m_detectCount;
      ++m_counters.grpCnt;
    }
  }
  const uint32_t pktSize = probe->pktSize();
  m_fecOutCount = 0;
  auto it = m_queue.begin();
  for (uint32_t count : m_batches) {
    auto first = it;
    std::advance(it, count);
    if (config->flag(5)) {
      const bool eos = checkEos(first, count);
      if (eos) {
        ++m_counters.dataIgnoreCnt;
        if (config->flag(7)) speed->trigger();
      }
      m_fec.setDisabled(eos);
    } else if (config->flag(7)) {
      speed->trigger();
    }
    PData& d = m_pdata;
    d.version = 4;
    d.seq = ++m_pdataSeq;
    d.kind = kKindVoice;
    d.probeSeq = 0;
    d.constant = kWireConstant;
    if (!voicesToStr(first, count, d.items)) return;
    if (wanted > 0) {
      d.kind = kKindVoice | kKindProbe;
      d.probeSeq = m_detectGroupSeq;
    }
    uint32_t fill = 0;
    if (!frameData(d, wanted > 0 ? pktSize : 0, fill)) return;
    m_counters.appendSize += fill;
    ++m_counters.audioCnt;
    m_counters.bytes += m_frame.size();
    m_counters.sendCnt += count;
    if (count > 1) ++m_counters.merge;
    sendFrame(m_frame.data(), m_frame.size(), count);
    // What the receiver restores: the item list exactly as field 3 of the PData was written.
    const uint32_t listLength = m_frame.size() - fill - kFrameHeaderSize - kPDataHead - kPDataTail;
    encodeFec(d.version, d.seq, m_frame.data() + kFrameHeaderSize + kPDataHead, listLength);
    if (wanted > 0) {
      --wanted;
      ++m_counters.pkCnt;
      m_lastDetectSend = now;
      m_detectSent = true;
    }
  }
  while (wanted > 0) {
    SdkInfo* info = m_session->sdkInfo();
    buildDetectHead(info->rid(), info->mid(), m_detectHead);
    m_probeItem.seq = 0;
    m_probeItem.flag = kFlagFirst;
    m_probeItem.streamId = 0;
    m_probeItem.payload.assign(m_detectHead);
    m_probeItem.extra.clear();
    m_items.clear();
    Pack p(m_items, 0);
    m_probeItem.marshal(p);
    if (p.error()) return;
    PData& d = m_pdata;
    d.version = 4;
    d.seq = ++m_pdataSeq;
    d.kind = kKindVoice | kKindProbe;
    d.probeSeq = m_detectGroupSeq;
    d.constant = kWireConstant;
    d.items.clear();
    d.items.push_back(ByteView{m_items.data(), m_items.size()});
    uint32_t fill = 0;
    if (!frameData(d, pktSize, fill)) return;
    ++m_counters.pkCnt;
    ++m_counters.appendCnt;
    m_counters.appendSize += m_frame.size();
    sendFrame(m_frame.data(), m_frame.size(), 1);
    m_lastDetectSend = now;
    m_detectSent = true;
    --wanted;
  }
  for (size_t i = 0; i < m_fecOutCount; ++i) {
    sendFrame(m_fecOut[i].data(), static_cast<uint32_t>(m_fecOut[i].size()), 1);
  }
  m_fecOutCount = 0;
}

void NimvoiceSender::encodeFec(uint8_t version, uint16_t seq, const char* items, uint32_t length) {
  if (!m_session || !m_session->config() || !m_session->sdkInfo() || !m_session->config()->flag(2)) return;
  SdkInfo* info = m_session->sdkInfo();
  FecStreamId id;
  id.mid = info->mid();
  id.rid = info->rid();
  id.streamId = m_session->streamId();
  int waiting = m_fec.addPacket(id, items, length, seq);
  BlockBuffer& frame = m_fecFrame;
  while (waiting > 0) {
    waiting = m_fec.GetRedundantPkt(m_redundant);
    m_redundant.version = version;
    if (!packMessage(kUriRedundant, m_redundant, frame)) {
      transLogf(4, "%s %s GetRedundantPkt marshal fial rid:%" PRIu64 ",mid:%u,streamId:%u", "[sender]",
                SENDER_FN("encodeFec"), m_redundant.rid, m_redundant.mid, m_redundant.streamId);
      continue;
    }
    if (SdkInfo::flag(10)) {
      transLogf(1, "%s %s send redundant rid:%" PRIu64 " mid:%u streamId:%u fecAlgo:%u minPktSn:%u seq:%u", "[sender]",
                SENDER_FN("encodeFec"), m_redundant.rid, m_redundant.mid, m_redundant.streamId, m_redundant.fecAlgo,
                m_redundant.minSeq, m_redundant.seq);
    }
    m_counters.fecBytes += frame.size();
    ++m_counters.fecCnt;
    if (m_fecOutCount == m_fecOut.size()) m_fecOut.emplace_back();
    m_fecOut[m_fecOutCount++].assign(frame.data(), frame.size());
  }
}

void NimvoiceSender::buildDetectHead(uint64_t rid, uint16_t mid, std::string& out) {
  out.clear();
  out.append("\x29\x29\x00\x00\x10\x00\xFE", 7);
  PutBe(out, rid, 8);
  PutBe(out, mid, 2);
  out.append(4, '\0');
}

// --- NAKs ---

void NimvoiceSender::onNimvoiceNak(const PNak& nak, uint32_t now) {
  if (!m_session || !m_session->sdkInfo() || !m_session->config()) return;
  SdkInfo* info = m_session->sdkInfo();
  NimvoiceConfig* config = m_session->config();
  if (nak.rid != info->rid() || nak.mid != info->mid() || nak.ranges.size() > config->number(3011)) {
    ++m_counters.Discard;
    return;
  }
  ++m_counters.nakCnt;
  const bool log = SdkInfo::flag(10);
  if (log && !nak.ranges.empty() && g_nakLog.allow()) {
    transLogf(1, "%s %s recv nak req  [%u %u]", "[sender]", SENDER_FN("onNimvoiceNak"), nak.ranges.begin()->first,
              nak.ranges.begin()->second);
  }
  const uint32_t maxRange = config->number(3012);
  StatsText missing;
  uint32_t notFound = 0;
  for (const auto& range : nak.ranges) {
    // A range of (last - first + 1) mod 65536 = 0 sequences is all 65536 of them.
    uint32_t length = static_cast<uint16_t>(range.second - range.first + 1);
    if (length == 0) length = 65536;
    if (length > maxRange) return;  // what was already queued waits for the next flush
    m_counters.reqCnt += length;
    // The cached entries of the range, in sequence order (a range past 65535 goes on at 0): the
    // work follows what is cached, not the length asked for.
    uint32_t found = 0;
    const uint16_t first = range.first;
    const uint16_t last = static_cast<uint16_t>(first + length - 1);
    auto answer = [&](Cache::iterator it) {
      ++found;
      const uint16_t s = it->first;
      SendEntry& cached = it->second;
      if (cached.sendTimes < cached.resendLimit) {
        ++m_counters.gotCnt;
        ++cached.sendTimes;
        cached.item.flag = kFlagResent;
        SendEntry& copy = takeQueueEntry();
        copy = cached;
        if (log) {
          transLogf(1, "%s %s add resend data seq:%u sendTimes:%u", "[sender]", SENDER_FN("onNimvoiceNak"), s,
                    cached.sendTimes);
        }
        if (m_queue.size() > config->number(3015)) {
          ++m_counters.srcDiscard;
          dropOldestQueued();
        }
      } else {
        if (log) {
          transLogf(1, "%s %s sendDiscard, rid:%" PRIu64 " mid:%u streamId:%u seq:%u times:%u gap:%u", "[sender]",
                    SENDER_FN("onNimvoiceNak"), info->rid(), info->mid(), m_session->streamId(), s, cached.sendTimes,
                    now - cached.stamp);
        }
        ++m_counters.Discard;
      }
    };
    if (length == 65536 || first <= last) {
      const auto end = length == 65536 ? m_cache.end() : m_cache.upper_bound(last);
      for (auto it = length == 65536 ? m_cache.begin() : m_cache.lower_bound(first); it != end; ++it) answer(it);
    } else {
      for (auto it = m_cache.lower_bound(first); it != m_cache.end(); ++it) answer(it);
      const auto end = m_cache.upper_bound(last);
      for (auto it = m_cache.begin(); it != end; ++it) answer(it);
    }
    notFound += length - found;
    // The missing ones for the log line, as far as the line holds them.
    for (uint32_t i = 0; log && found < length && i < length && missing.length() < StatsText::kCapacity - 8; ++i) {
      const uint16_t s = static_cast<uint16_t>(first + i);
      if (!m_cache.count(s)) missing << " " << s;
    }
  }
  if (notFound > 0 && log) {
    transLogf(1, "%s %s not find seq cnt: %u :[%s]", "[sender]", SENDER_FN("onNimvoiceNak"), notFound, missing.c_str());
  }
  checkSend(now, true);
}

// --- cache expiry ---

void NimvoiceSender::checkResendTimeout(uint32_t now, bool force) {
  if (!force && m_lastCacheScan == 0) {
    m_lastCacheScan = now;
    return;
  }
  if (!m_session || !m_session->owner() || !m_session->impl() || !m_session->sdkInfo() || !m_session->config()) {
    return;
  }
  if (!force && seqNotOlder32(m_lastCacheScan + 20000, now)) return;
  m_lastCacheScan = now;
  const uint32_t ttl = m_session->config()->number(3010);
  SdkInfo* info = m_session->sdkInfo();
  const bool log = SdkInfo::flag(10);
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    auto next = std::next(it);
    const SendEntry& e = it->second;
    if (seqNotOlder32(now, e.stamp + ttl)) {
      if (log) {
        transLogf(1, "%s %s send chache full Discard data rid:%" PRIu64 " mid:%u streamid:%u seq:%u startStamp:%u now:%u gap:%u",
                  "[sender]", SENDER_FN("checkResendTimeout"), info->rid(), info->mid(), m_session->streamId(),
                  e.item.seq, e.stamp, now, now - e.stamp);
      }
      cacheErase(it);
    }
    it = next;
  }
}

// --- ticks and statistics ---

void NimvoiceSender::onTick(uint32_t now) {
  checkSend(now, false);
  checkStats(now, false);
  checkResendTimeout(now, false);
}

void NimvoiceSender::finalStats() { checkStats(nowMs(), true); }

void NimvoiceSender::takeDotStats(uint32_t& packets, uint32_t& items, uint32_t& bytes) {
  packets = m_dotPackets;
  items = m_dotItems;
  bytes = m_dotBytes;
  m_dotPackets = m_dotItems = m_dotBytes = 0;
}

void NimvoiceSender::checkStats(uint32_t now, bool final) {
  if (!final && m_lastStats == 0) {
    m_lastStats = now;
    return;
  }
  if (!m_session || !m_session->owner() || !m_session->impl() || !m_session->sdkInfo() || !m_session->config() ||
      !m_session->link() || !m_session->calculator()) {
    return;
  }
  if (!final && seqNewer32(m_lastStats + 20000, now)) return;
  NimvoiceConfig* config = m_session->config();
  SdkInfo* info = m_session->sdkInfo();
  RTOCalculator* rto = m_session->calculator();
  const SenderCounters& c = m_counters;
  if (config->flag(6)) {
    StatsText t;
    t << "rid:" << info->rid() << " mid:" << info->mid() << " streamId:" << m_session->streamId() << " access:["
      << ipv4ToString(m_session->ip()) << ":" << m_session->port() << "]" << " rtt:" << rto->srtt() << " rto:"
      << rto->rto() << " pk:[audioCnt:" << c.audioCnt << " signalCnt:" << c.signalCnt << " merge:" << c.merge
      << " bytes:" << c.bytes / 1024 << "KB" << "] data:[srcCnt:" << c.srcCnt << " srcBytes:" << c.srcBytes
      << " srcDiscard:" << c.srcDiscard << " sendCnt:" << c.sendCnt << " resend:" << c.resend << " min:" << c.min
      << " max:" << c.max << " dataIgnoreCnt:" << c.dataIgnoreCnt << "] nak:[cnt:" << c.nakCnt << " reqCnt:"
      << c.reqCnt << " gotCnt:" << c.gotCnt << " Discard:" << c.Discard << "] fec:(cnt:" << c.fecCnt
      << " bytes:" << c.fecBytes / 1024 << "KB" << " fecAlgo:" << m_fec.currentType() << ") detect:(grpCnt:"
      << c.grpCnt << " pkCnt:" << c.pkCnt << " appendCnt:" << c.appendCnt << " appendSize:" << c.appendSize << ")";
    transLogf(2, "%s in pass %ums sendStats %s", "[sender]", now - m_lastStats, t.c_str());
  }
  m_lastStats = now;
  PSendStats s;
  s.version = 2;
  s.sdkVersion = kSdkVersion;
  s.rid = info->rid();
  s.mid = info->mid();
  s.streamId = m_session->streamId();
  s.duration = now - m_createTick;
  s.seq = ++m_statsSeq;
  s.platform = getPlatformType();
  s.device = getDeviceInfo();
  const std::pair<uint16_t, uint32_t> entries[] = {
      {0, rto->srtt()},  {1, rto->rto()},   {2, rto->loss(now)}, {10, c.audioCnt}, {11, c.merge},   {12, c.bytes},
      {13, c.fecCnt},    {14, c.fecBytes},  {19, c.srcCnt},      {20, c.srcBytes}, {21, c.srcDiscard}, {22, c.sendCnt},
      {25, c.min},       {26, c.max},       {27, c.nakCnt},      {28, c.reqCnt},   {29, c.gotCnt},  {30, c.Discard}};
  for (const auto& e : entries) s.stats[e.first] = static_cast<uint16_t>(e.second);
  if (!final || c.audioCnt != 0) {
    if (config->flag(4)) {
      std::string frame;
      if (packMessage(kUriSendStats, s, frame)) m_session->link()->send(frame.data(), static_cast<uint32_t>(frame.size()));
    }
    sendSdkInfoStats();
    m_counters = SenderCounters();
  }
}

void NimvoiceSender::sendSdkInfoStats() {
  if (!m_session || !m_session->owner() || !m_session->impl() || !m_session->sdkInfo() || !m_session->config() ||
      !m_session->link()) {
    return;
  }
  if (!m_session->config()->flag(4)) return;
  SdkInfo* info = m_session->sdkInfo();
  PSdkInfoStats s;
  s.version = 2;
  s.sdkVersion = kSdkVersion;
  s.rid = info->rid();
  s.mid = info->mid();
  info->fillStats(s.stats);
  std::string frame;
  if (packMessage(kUriSdkInfoStats, s, frame)) m_session->link()->send(frame.data(), static_cast<uint32_t>(frame.size()));
}

}  // namespace trans
}  // namespace ostrin
