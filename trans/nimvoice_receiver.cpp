// The voice receiver: duplicates, gaps, NAKs, the resend trigger and the receive statistics.
#include "trans/nimvoice_receiver.h"

#include <algorithm>
#include <cinttypes>

#include "trans/nimvoice_config.h"
#include "trans/nimvoice_link.h"
#include "trans/output_mgr.h"
#include "trans/sdk_info.h"
#include "trans/stats_text.h"
#include "trans/trans_util.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

namespace {
#define RECEIVER_FN(op) "ostrin::trans::NimvoiceReceiver::" op
constexpr uint32_t kMaxNakRanges = 300;  // what one PNak datagram holds with room to spare
constexpr uint32_t kStatsPeriodMs = 20000;

// Share of the whole in hundredths of a percent: 3 of 200 gives 150, or 1.5 %. The product is
// taken in 64 bits, as part * 10000 leaves 32 bits once part passes 429496. An empty whole gives
// 0.
uint32_t Rate(uint32_t part, uint32_t whole) { return whole ? static_cast<uint32_t>(uint64_t{part} * 10000 / whole) : 0; }
// Subtraction that stops at 0, for counters where the restored items can outnumber the losses.
uint32_t Minus(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }
}  // namespace

// --- SeqBitmap ---

SeqBitmap::SeqBitmap() : m_bits(1024, 0) {}

// The upper 10 bits of the sequence pick one of 1024 words and the lower 6 the bit in it: 130 is
// word 2, bit 2. m_size moves only when a bit really changes, so it stays the exact count.
bool SeqBitmap::insert(uint16_t s) {
  uint64_t& w = m_bits[s >> 6];
  const uint64_t bit = uint64_t{1} << (s & 63);
  if (w & bit) return false;
  w |= bit;
  ++m_size;
  return true;
}

bool SeqBitmap::erase(uint16_t s) {
  uint64_t& w = m_bits[s >> 6];
  const uint64_t bit = uint64_t{1} << (s & 63);
  if (!(w & bit)) return false;
  w &= ~bit;
  --m_size;
  return true;
}

void SeqBitmap::clear() {
  // Spares rewriting 8 KiB when nothing was inserted; this relies on m_size being exact.
  if (m_size == 0) return;
  std::fill(m_bits.begin(), m_bits.end(), 0);
  m_size = 0;
}

// --- NimvoiceReceiver ---

uint32_t NimvoiceReceiver::nowTick() { return nowMs(); }

// The stream id is cut to the one byte that PNak and PRecvStats carry. m_createTick copies
// m_lastItemTick, which works only while m_lastItemTick is declared before it in the class. The
// output stream opened here is removed by the destructor under the same mid and stream id.
NimvoiceReceiver::NimvoiceReceiver(uint16_t srcMid, uint32_t streamId, NimvoiceSession* session)
    : m_srcMid(srcMid), m_streamId(streamId & 0xFF), m_session(session), m_lastItemTick(nowMs()),
      m_createTick(m_lastItemTick) {
  const uint64_t rid = session && session->sdkInfo() ? session->sdkInfo()->rid() : 0;
  transLogf(1, "%s %s %p rid:%" PRIu64 " mid:%u streamId:%u construct", "[receiver]", RECEIVER_FN("NimvoiceReceiver"),
            static_cast<void*>(this), rid, m_srcMid, m_streamId);
  if (session && session->outputMgr()) session->outputMgr()->newStream(m_srcMid, m_streamId, session->ip(), session->port());
}

// Still uses the session and its output manager, so the session must outlive its receivers.
NimvoiceReceiver::~NimvoiceReceiver() {
  if (m_session && m_session->outputMgr()) m_session->outputMgr()->removeStream(m_srcMid, m_streamId);
  const uint64_t rid = m_session && m_session->sdkInfo() ? m_session->sdkInfo()->rid() : 0;
  transLogf(1, "%s %s %p rid:%" PRIu64 " mid:%u streamId:%u destruct", "[receiver]", RECEIVER_FN("~NimvoiceReceiver"),
            static_cast<void*>(this), rid, m_srcMid, m_streamId);
}

void NimvoiceReceiver::handleNimvoiceData(NimvoiceData& item, uint32_t type, uint32_t tick) {
  // The helpers called below use the session and its config without testing them again, so this
  // check has to stay ahead of them.
  if (!m_session || !m_session->sdkInfo() || !m_session->config() || !m_session->outputMgr()) return;
  if (SdkInfo::flag(11)) {
    transLogf(1, "%s %s %p rid:%" PRIu64 " mid:%u streamId:%u seq:%u flag:%u type:%u recvStamp:%u", "[receiver]",
              RECEIVER_FN("handleNimvoiceData"), static_cast<void*>(this), m_session->sdkInfo()->rid(), m_srcMid,
              m_streamId, item.seq, item.flag, type, tick);
  }
  m_lastItemTick = tick;
  m_idle = false;
  uint32_t outType = type;
  // Signalling has no part in sequence tracking: no gap, trigger or duplicate test, only a count
  // and the push at the end.
  if (type == 2) {
    ++m_c.signalItems;
  } else {
    const uint16_t seq = item.seq;
    ++m_c.items;
    m_c.bytes += static_cast<uint32_t>(item.payload.size());
    // 0 stands for "none yet" in m_first and m_highest; checkStats puts both back to 0 for each
    // new period.
    if (m_first == 0) m_first = seq;
    if (m_highest == 0 || seqNewer16(seq, m_highest)) m_highest = seq;
    // Both calls come before the duplicate test, so every arrival, even a repeated one, clears its
    // waiting loss and marks its trigger entry done.
    detectGap(seq, tick);
    triggerEntry(item, tick);
    // The far side's marks: bit 1 first transmission wins, then bit 8 (FEC), then bit 2 (resent).
    if (type == 1 && !(item.flag & kFlagFirst)) {
      if (item.flag & kFlagFec) {
        outType = 4;
      } else if (item.flag & kFlagResent) {
        outType = 3;
      }
    }
    // The type counts just below include duplicates, whereas the restored counts further down take
    // new items only; the difference shows up as dupR and dupF.
    const bool isNew = m_received.insert(seq);
    if (outType == 3) {
      ++m_c.type3;
      ++m_dot.dwResendRecvCnt;
    } else if (outType == 4) {
      ++m_c.type4;
    }
    if (!isNew) {
      if (outType == 3) ++m_c.dupR;
      if (outType == 4) ++m_c.dupF;
      return;
    }
    // A new type 1 item without any mark is passed on to the output but enters none of these three
    // classes.
    if (outType == 1 && (item.flag & kFlagFirst)) {
      ++m_c.firstItems;
      ++m_c.c2sFirst;
      ++m_dot.c2cRecvDataCnt;
    } else if (outType == 3) {
      ++m_c.resendRestored;
      ++m_c.c2sResend;
      ++m_dot.resendRestoredCnt;
    } else if (outType == 4) {
      ++m_c.fecRestored;
      ++m_c.c2sFec;
      ++m_dot.fecRestoredCnt;
    }
  }
  m_session->outputMgr()->push(m_srcMid, m_streamId, item, outType, tick);
}

void NimvoiceReceiver::detectGap(uint16_t s, uint32_t tick) {
  // Done first and for any sequence, so a late or resent item stops further NAKs for it even when
  // the branches below return early.
  removeLoss(s);
  // The very first item, the direct successor and a jump of more than 200 only move m_last. With
  // m_last at 100, item 301 starts afresh without queueing losses, while 300 counts as a gap of
  // 199.
  if (!m_seenAny || s == static_cast<uint16_t>(m_last + 1) || seqNewer16(s, m_last + 200u)) {
    m_seenAny = true;
    ++m_c.expected;
    ++m_dot.c2cRealRecvCnt;
    m_last = s;
    return;
  }
  // Late and repeated items end here: their place was counted when the gap was seen, and moving
  // m_last back would make the next regular item look like a gap.
  if (!seqNewer16(s, m_last)) return;
  ++m_c.expected;
  ++m_dot.c2cRealRecvCnt;
  // The 16-bit cast carries the gap over the wrap: m_last 65534 and s 1 give 2 missing, 65535 and
  // 0. With m_last 100 and s 104, the losses 101 to 103 are queued and expected rises by 4.
  const uint32_t missing = static_cast<uint16_t>(s - m_last - 1);
  for (uint32_t i = 1; i <= missing; ++i) {
    ++m_c.expected;
    ++m_dot.c2cRealRecvCnt;
    queueLoss(static_cast<uint16_t>(m_last + i), tick);
  }
  if (missing > m_dot.continueLossCnt) m_dot.continueLossCnt = missing;
  m_last = s;
}

// Takes losses from both detectGap and checkTriggerResend. Every record in m_pending has its bit
// in m_pendingSet and the other way round; whatever changes one must change the other.
void NimvoiceReceiver::queueLoss(uint16_t m, uint32_t due) {
  NimvoiceConfig* config = m_session->config();
  RTOCalculator* rto = m_session->calculator();
  if (!config || !rto) return;
  // Both limits are inclusive, which is why the queue can reach key 2005 + 1 records. A loss
  // refused here is only counted; it is not remembered for later.
  if (rto->srtt() <= config->number(2002) && m_pending.size() <= config->number(2005)) {
    // The gap detector and the trigger can both name the same sequence; one record is enough.
    if (m_pendingSet.test(m)) return;
    ++m_c.nakAdded;
    // The first request is due at once, and the number of tries is fixed now: a later change of
    // key 2001 does not alter records already waiting.
    m_pending.push_back(Loss{m, due, due, 0, config->number(2001)});
    m_pendingSet.insert(m);
  } else {
    ++m_c.nakIgnored;
  }
}

void NimvoiceReceiver::removeLoss(uint16_t s) {
  // The bitmap answers for the usual item that was never missing, so the queue is searched only
  // when a record exists.
  if (!m_pendingSet.erase(s)) return;
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->seq == s) {
      m_pending.erase(it);
      return;
    }
  }
}

// Makes room by dropping the oldest entries. The empty() test ends that loop when key 3014 is 0;
// one entry is then still held. It changes the deque, so it must not be called while m_trigger is
// being iterated.
void NimvoiceReceiver::pushTrigger(uint16_t seq, uint32_t start, uint32_t at) {
  const uint32_t limit = m_session->config()->number(3014);
  while (!m_trigger.empty() && m_trigger.size() >= limit) m_trigger.pop_front();
  m_trigger.push_back(Trigger{false, false, seq, start, at});
}

void NimvoiceReceiver::triggerEntry(const NimvoiceData& item, uint32_t tick) {
  const uint32_t delay = m_session->config()->number(3013);
  if (delay == 0) return;
  // Runs before the age test below, so that a late item also settles the entry waiting for it.
  for (Trigger& t : m_trigger) {
    if (t.seq == item.seq) t.done = true;
  }
  // m_nextTrigger is the newest sequence with an entry. After item 10 it is 11: a late 9 or a
  // second 10 stops here, and 11 goes on to make the entry for 12.
  if (seqNewer16(m_nextTrigger, item.seq)) return;
  if (isEosPacket(item.payload.data(), item.payload.size())) {
    ++m_c.eosItems;
    // After the end-of-stream packet no successor is awaited. Entries already queued can still
    // fire, but checkTriggerResend adds no follow-ups until a newer ordinary item turns the
    // trigger on again.
    m_triggerActive = false;
    if (SdkInfo::flag(11)) {
      transLogf(1, "%s %s recv eos resedFailMax stop trigger eosCnt:%u", "[receiver]", RECEIVER_FN("triggerEntry"),
                m_c.eosItems);
    }
  } else {
    m_triggerActive = true;
    pushTrigger(static_cast<uint16_t>(item.seq + 1), tick, tick + delay);
  }
  m_nextTrigger = static_cast<uint16_t>(item.seq + 1);
}

void NimvoiceReceiver::checkTriggerResend(uint32_t now) {
  if (m_trigger.empty() || !m_session->config()) return;
  NimvoiceConfig* config = m_session->config();
  const bool log = SdkInfo::flag(11);
  // Follow-ups are gathered here and pushed after the loop, because adding to or dropping from the
  // deque would invalidate the running iteration.
  m_followUps.clear();
  uint32_t outstanding = 0;
  for (Trigger& t : m_trigger) {
    if (!t.done && !t.triggered && seqNewer32(now, t.at)) {
      // An entry fires once; repeats of the request are left to checkResend.
      t.triggered = true;
      ++m_c.triggerItems;
      // The due time t.at has already passed, so checkResend, which onTick calls next, asks for it
      // in the same tick.
      queueLoss(t.seq, t.at);
      if (log) {
        transLogf(1, "%s %s add trigger req seq:%u startStamp:%u triggerStamp:%u", "[receiver]",
                  RECEIVER_FN("checkTriggerResend"), t.seq, t.start, t.at);
      }
      const uint16_t next = static_cast<uint16_t>(t.seq + 1);
      // The search goes on past the missing item only beyond the newest entry: if item 10 was the
      // last, 11 fires and 12 becomes the follow-up. A follow-up equal to t.seq is removed, as
      // that sequence has just fired from its own entry.
      if (seqNewer16(next, m_nextTrigger)) {
        m_followUps.erase(std::remove(m_followUps.begin(), m_followUps.end(), t.seq), m_followUps.end());
        m_followUps.push_back(next);
      }
    }
    if (t.triggered && !t.done) ++outstanding;
  }
  const uint32_t limit = config->number(3014);
  // As many unanswered requests as key 3014 mean the stream has probably stopped. The whole
  // trigger queue goes and no follow-ups are made; losses already in m_pending keep their
  // remaining tries.
  if (outstanding >= limit) {
    m_trigger.clear();
    m_triggerActive = false;
    if (log) {
      transLogf(1, "%s %s resedFailMax clear buff stop trigger resendFailMaxCnt:%u", "[receiver]",
                RECEIVER_FN("checkTriggerResend"), limit);
    }
    ++m_c.triggerFails;
  }
  if (!m_triggerActive) return;
  std::sort(m_followUps.begin(), m_followUps.end());
  const uint32_t delay = config->number(3013);
  for (uint16_t f : m_followUps) {
    pushTrigger(f, now, now + delay);
    // Moving m_nextTrigger along keeps a late 11 from making a second entry for 12 in
    // triggerEntry.
    if (seqNewer16(f, m_nextTrigger)) m_nextTrigger = f;
  }
}

void NimvoiceReceiver::checkResend(uint32_t now) {
  if (m_pending.empty()) return;
  NimvoiceConfig* config = m_session->config();
  RTOCalculator* rto = m_session->calculator();
  // The repeat delay used when the session has no config or RTO calculator.
  uint32_t delay = 100;
  if (config && rto) {
    delay = rto->rto();
    clampRange(delay, config->number(2003), config->number(2004));
  }
  const bool log = SdkInfo::flag(11);
  m_ranges.clear();
  bool havePrev = false;
  uint16_t prev = 0;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    Loss& l = *it;
    if (seqNewer32(l.due, now)) {
      ++it;
      continue;
    }
    // Counted before the comparison: with a limit of 3 a loss is asked for on three passes and
    // dropped on the fourth, so the last request also gets a full delay to be answered.
    ++l.count;
    l.due = now + delay;
    if (l.count <= l.max) {
      // Joins neighbours in queue order: 5, 6, 7 and 9 become 5-7 and 9-9. The cast lets a range
      // run over the wrap, so 65535 and 0 form one range whose end is below its start.
      if (havePrev && l.seq == static_cast<uint16_t>(prev + 1) && !m_ranges.empty()) {
        m_ranges.back().second = l.seq;
      } else {
        m_ranges.emplace_back(l.seq, l.seq);
      }
      prev = l.seq;
      havePrev = true;
      ++it;
    } else {
      if (log && m_session->sdkInfo()) {
        transLogf(1, "%s %s %p recvDiscard, rid:%" PRIu64 " mid:%u streamId:%u seq:%u gap:%u", "[receiver]",
                  RECEIVER_FN("checkResend"), static_cast<void*>(this), m_session->sdkInfo()->rid(), m_srcMid,
                  m_streamId, l.seq, now - l.firstTick);
      }
      ++m_c.nakDiscarded;
      // l refers to the record in the deque, so its sequence has to be read before the erase on
      // the next line.
      m_pendingSet.erase(l.seq);
      it = m_pending.erase(it);
    }
  }
  sendNak(now);
}

void NimvoiceReceiver::sendNak(uint32_t) {
  if (m_ranges.empty()) return;
  SdkInfo* info = m_session->sdkInfo();
  NimvoiceConfig* config = m_session->config();
  NimvoiceLink* link = m_session->link();
  RTOCalculator* rto = m_session->calculator();
  if (!info || !config || !link || !rto) return;
  // queueLoss tested srtt when the loss was queued; it may have risen since. Requests held back
  // here have still used up one of their tries, and nakIgnored rises by one for the whole batch,
  // not per sequence.
  if (config->number(2001) < 1 || rto->srtt() > config->number(2002)) {
    ++m_c.nakIgnored;
    return;
  }
  const bool log = SdkInfo::flag(11);
  for (const auto& r : m_ranges) {
    // The 16-bit arithmetic counts a wrapped range correctly: 65535 to 0 gives 2.
    const uint32_t n = static_cast<uint16_t>(r.second - r.first + 1);
    m_c.nakSeqs += n;
    m_nakedTotal += n;
    m_dot.dwResendReqCnt += n;
    if (log) transLogf(1, "%s %s sendNak seq0:%u seq1:%u", "[receiver]", RECEIVER_FN("sendNak"), r.first, r.second);
  }
  // A sender refuses a PNak of more than key 3011 ranges, and ~350 fill a datagram: the ranges
  // go in as many PNak as they need.
  uint32_t perNak = config->number(3011);
  // The lower bound of 1 matters: with 0 the inner loop below would never advance i and the outer
  // one would not end. With key 3011 at 1000, 700 ranges go out as 300, 300 and 100.
  clampRange(perNak, 1, kMaxNakRanges);
  PNak nak;
  nak.version = 2;
  nak.rid = info->rid();
  nak.mid = info->mid();
  nak.srcMid = m_srcMid;
  nak.streamId = static_cast<uint8_t>(m_streamId);
  std::string frame;
  for (size_t i = 0; i < m_ranges.size();) {
    nak.ranges.clear();
    for (; i < m_ranges.size() && nak.ranges.size() < perNak; ++i) nak.ranges[m_ranges[i].first] = m_ranges[i].second;
    // If packing fails, these ranges are skipped for this pass; their losses stay in m_pending and
    // come due again after the delay.
    if (packMessage(kUriNak, nak, frame)) {
      link->send(frame.data(), static_cast<uint32_t>(frame.size()));
      ++m_c.nakPackets;
    }
  }
}

void NimvoiceReceiver::checkStats(uint32_t now, bool final) {
  if (!final) {
    // The first periodic call only starts the clock, so the first report comes a full period
    // later.
    if (m_lastStatsTick == 0) {
      m_lastStatsTick = now;
      return;
    }
    if (seqNewer32(m_lastStatsTick + kStatsPeriodMs, now)) return;
  }
  SdkInfo* info = m_session ? m_session->sdkInfo() : nullptr;
  NimvoiceConfig* config = m_session ? m_session->config() : nullptr;
  NimvoiceLink* link = m_session ? m_session->link() : nullptr;
  RTOCalculator* rto = m_session ? m_session->calculator() : nullptr;
  OutputMgr* output = m_session ? m_session->outputMgr() : nullptr;
  // Returns before any reset, so the counters go on growing until a later call finds everything
  // present.
  if (!info || !config || !link || !rto || !output) return;
  const uint32_t minimum = config->number(3007);
  // Span of the sequences seen in this period, both ends included and correct over the wrap: first
  // 65530 and highest 5 give 12. A period with a single sequence gives 0.
  const uint32_t expected = seqNewer16(m_highest, m_first) ? static_cast<uint16_t>(m_highest - m_first + 1) : 0;
  // Everything that did not arrive as a marked first transmission, including what was restored
  // later.
  const uint32_t realLoss = Minus(expected, m_c.firstItems);
  uint32_t c2cLoss = 0, c2cFecLoss = 0, c2cResendLoss = 0, c2cRestoredLoss = 0;
  // With too few packets the rates stay 0. For 1000 expected above the minimum, 950 first items,
  // 20 restored by FEC and 10 by resend, the loss is 500, with FEC 300, with resend 400 and with
  // both 200.
  if (expected > minimum) {
    c2cLoss = Rate(realLoss, expected);
    c2cFecLoss = Rate(Minus(realLoss, m_c.fecRestored), expected);
    c2cResendLoss = Rate(Minus(realLoss, m_c.resendRestored), expected);
    c2cRestoredLoss = Rate(Minus(realLoss, m_c.fecRestored + m_c.resendRestored), expected);
  }
  const uint32_t c2sLossCnt = Minus(m_c.c2sData, m_c.c2sFirst);
  uint32_t c2sLoss = 0, c2sFecLoss = 0, c2sResendLoss = 0, c2sRestoredLoss = 0;
  if (m_c.c2sData > minimum) {
    c2sLoss = Rate(c2sLossCnt, m_c.c2sData);
    c2sFecLoss = Rate(Minus(c2sLossCnt, m_c.c2sFec), m_c.c2sData);
    c2sResendLoss = Rate(Minus(c2sLossCnt, m_c.c2sResend), m_c.c2sData);
    c2sRestoredLoss = Rate(Minus(c2sLossCnt, m_c.c2sFec + m_c.c2sResend), m_c.c2sData);
  }
  const uint32_t pass = now - m_lastStatsTick;
  if (config->flag(6)) {
    StatsText t;
    t << "rid:" << info->rid() << " mid:" << info->mid() << " srcMid:" << m_srcMid << " streamId:" << m_streamId
      << " access:[" << ipv4ToString(m_session->ip()) << ":" << m_session->port() << "]" << " rtt:" << rto->srtt()
      << " rto:" << rto->rto() << ") data:(bytes:" << m_c.bytes << " cnt:" << m_c.items << " dwFec:" << m_c.type4
      << " dwResend:" << m_c.type3 << " signalCnt:" << m_c.signalItems << " realRecvDataCnt:" << expected
      << " c2cRecvDataCnt:" << m_c.firstItems << " realRecvDataCnt:" << m_c.expected << " realLossDataCnt:" << realLoss
      << " restoredFecCnt:" << m_c.fecRestored << " restoredResendCnt:" << m_c.resendRestored
      << "  restoredCnt:" << m_c.fecRestored + m_c.resendRestored << " c2cLossRate:" << c2cLoss
      << " c2cFecLossRate:" << c2cFecLoss << " c2cResendLossRate:" << c2cResendLoss
      << " c2cRestoredLossRate:" << c2cRestoredLoss << " c2sLossCnt:" << c2sLossCnt << " c2sRecv20sDataCnt:"
      << m_c.c2sData << " c2sLossRate:" << c2sLoss << " c2sFecLossRate:" << c2sFecLoss << " c2sResendLossRate:"
      << c2sResendLoss << " c2sRestoredLossRate:" << c2sRestoredLoss << " dumplicate:[r:" << m_c.dupR
      << " f:" << m_c.dupF << "] seq:[" << m_first << " " << m_highest << "] cap:[" << 0 << " " << 0
      << "] real:[cnt:" << m_received.size() << " resend:" << m_c.resendRestored << " fec:" << m_c.fecRestored
      << " late:" << m_c.late << "]) nak:(times:" << m_c.nakPackets << " add:" << m_c.nakAdded << " ignore:"
      << m_c.nakIgnored << " discard:" << m_c.nakDiscarded << " data:" << m_c.nakSeqs << " triggerItemCnt:"
      << m_c.triggerItems << " triggerFailCnt:" << m_c.triggerFails << " recvEosItemCnt:" << m_c.eosItems << ")";
    transLogf(2, "%s %s %p mid:%u streamId:%u recvStats in pass c2c statis %ums %s", "[receiver]",
              RECEIVER_FN("checkStats"), static_cast<void*>(this), m_srcMid, m_streamId, pass, t.c_str());
  }
  m_lastStatsTick = now;
  PRecvStats s;
  s.version = 2;
  s.sdkVersion = kSdkVersion;
  s.rid = info->rid();
  s.mid = info->mid();
  s.anchorMid = m_srcMid;
  s.streamId = static_cast<uint8_t>(m_streamId);
  // Counts from the receiver's creation, not from the last report.
  s.duration = now - m_createTick;
  s.seq = ++m_statsSeq;
  s.platform = static_cast<uint8_t>(info->netType());
  s.device = getDeviceInfo();
  const std::pair<uint16_t, uint32_t> entries[] = {
      {0, rto->srtt()},      {1, rto->rto()},       {2, rto->loss(now)},    {16, m_c.nakPackets}, {17, m_c.nakDiscarded},
      {18, m_c.nakSeqs},     {19, m_c.items},       {20, m_c.bytes},        {21, m_c.type4},      {22, m_c.type3},
      {23, realLoss},        {24, c2cLoss},         {25, c2cRestoredLoss},  {26, m_c.dupR},       {27, m_c.dupF},
      {28, m_first},         {29, m_highest},       {38, c2sLoss},          {39, c2sFecLoss},     {40, c2sResendLoss},
      {41, c2sRestoredLoss}};
  for (const auto& e : entries) s.stats[e.first] = static_cast<uint16_t>(e.second);
  // A closing report is left out when nothing arrived since the last reset; periodic ones go on
  // even for a silent stream.
  if (final && m_c.items == 0 && m_c.signalItems == 0) return;
  output->fillStats(m_srcMid, m_streamId, s.stats);
  if (config->flag(4)) {
    std::string frame;
    if (packMessage(kUriRecvStats, s, frame)) link->send(frame.data(), static_cast<uint32_t>(frame.size()));
  }
  // Starts a new period, whether or not key 4 let the report go out. m_last, the waiting losses
  // and the triggers are kept on purpose, so a gap across the boundary is still found and NAKs
  // continue.
  m_received.clear();
  m_c = RecvCounters();
  m_first = 0;
  m_highest = 0;
}

void NimvoiceReceiver::onTick(uint32_t now) {
  // The trigger runs ahead of checkResend so that losses it queues are requested in this same
  // tick.
  checkTriggerResend(now);
  checkResend(now);
  checkStats(now, false);
  // Set once per silence; the next item in handleNimvoiceData clears it.
  if (!m_idle && m_session && m_session->config() && seqNewer32(now, m_lastItemTick + m_session->config()->number(1002))) {
    m_idle = true;
  }
}

// Hands over the counts since the previous call and zeroes them. They are kept apart from m_c, so
// the caller's interval does not depend on the statistics period.
RecvDotStats NimvoiceReceiver::takeCounters() {
  const RecvDotStats out = m_dot;
  m_dot = RecvDotStats();
  return out;
}

}  // namespace trans
}  // namespace ostrin
