// The received-packet handler: items to the session, FEC material to the decoder, restored
// packets back to the session, and the loss counts.
#include "trans/pk_handler.h"

#include <cinttypes>

#include "trans/nimvoice_config.h"
#include "trans/nimvoice_link.h"
#include "trans/nimvoice_session.h"
#include "trans/sdk_info.h"
#include "trans/stats_text.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
// The prefix is joined to op by literal concatenation, so op must be a string literal.
#define PK_FN(op) "ostrin::trans::NimvoicePkHandler::" op
LogLimiter g_itemLog;
LogLimiter g_notMatchLog;
LogLimiter g_restoreLog;

constexpr uint32_t kStatsPeriodMs = 20000;
constexpr uint32_t kMaxCountedGap = 200;

// Reads eight bytes, most significant first, with no bounds check: the caller must know that at +
// 8 lies within p. The cast to unsigned char matters, since a plain char of 0x80 or more may be
// negative and would fill the upper bits of v.
uint64_t Be64(const std::string& p, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[at + i]);
  return v;
}
uint16_t Be16(const std::string& p, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(p[at]) << 8) | static_cast<unsigned char>(p[at + 1]));
}
}  // namespace

// The session is borrowed, not owned. The reserves let the restore loop reuse its buffers instead
// of growing them packet by packet.
NimvoicePkHandler::NimvoicePkHandler(NimvoiceSession* session) : m_session(session) {
  m_decoder.init();
  m_restoredPk.reserve(kMaxDatagram);
  m_restoredItems.reserve(16);
}

NimvoicePkHandler::~NimvoicePkHandler() = default;

// Guards the public entries, because readItem and handleMessage use sdkInfo() and config() without
// testing them again. The link and the calculator are not covered; checkStats tests those itself.
bool NimvoicePkHandler::ready() const {
  return m_session && m_session->sdkInfo() && m_session->config();
}

// Takes one received voice sequence. Repeats and late packets still raise normal even where they
// add nothing to the expected counts, so normal can exceed expectedPeriod.
void NimvoicePkHandler::countSequence(uint16_t s) {
  ++m_c.normal;
  if (m_seen.insert(s)) {
    ++m_c.firstNormal;
  } else {
    ++m_c.dupNormal;
  }
  // A last sequence of 0 stands for none seen yet, so the first packet counts as one expected,
  // whatever its number.
  uint32_t due = 1;
  if (m_lastSeq != 0 && s != static_cast<uint16_t>(m_lastSeq + 1)) {
    // An old packet or a jump of more than 200 counts nothing; a smaller gap counts the skipped.
    if (seqNewer16(m_lastSeq, s) || seqNewer16(s, static_cast<uint16_t>(m_lastSeq + kMaxCountedGap))) return;
    // The cast keeps the distance right across the 16-bit wrap: from 65534 to 1 it gives 3, for
    // 65535, 0 and 1. A repeat of the last sequence gives 0.
    due = static_cast<uint16_t>(s - m_lastSeq);
  }
  // The same amount goes to three totals because each is cleared on its own schedule: by
  // takeReportCountersA, by checkStats and by takeReportCountersB.
  m_c.expected += due;
  m_c.expectedPeriod += due;
  m_c.expectedB += due;
  m_lastSeq = s;
}

// The result stays in the shared m_item only until the next call, so a caller must finish with one
// item before reading another. The rid and mid are carried from item to item by the caller;
// logMData changes nothing but the log text.
bool NimvoicePkHandler::readItem(const ByteView& bytes, uint32_t type, uint64_t& rid, uint16_t& mid, bool logMData) {
  Unpack u(bytes.data, bytes.length);
  m_item.unmarshal(u);
  if (u.error()) {
    if (g_itemLog.allow()) {
      if (logMData) {
        transLogf(4, "%s %s packUnmarshal fail rid:%" PRIu64 ",seq:%u", "[pkHandler]", PK_FN("onNimvoiceMData"), rid,
                  m_item.seq);
      } else {
        transLogf(4, "%s %s unmarshal NimvoiceData fail type:%u", "[pkHandler]", PK_FN("onNimvoicePData"), type);
      }
    }
    return false;
  }
  if (type == 2) {
    rid = m_session->sdkInfo()->rid();
    mid = m_session->sdkInfo()->mid();
  } else if (m_item.payload.size() > 20) {
    // The size test above covers both reads, whose last byte is at offset 16.
    rid = Be64(m_item.payload, 7);
    mid = Be16(m_item.payload, 15);
  }
  return true;
}

// Packs the items back into one list, which is the block the decoder stores for this sequence. A
// packing error only keeps the packet out of FEC; items already delivered are unaffected.
void NimvoicePkHandler::keepForFec(const std::vector<ByteView>& items, uint16_t seq, uint64_t rid, uint16_t mid,
                                   uint8_t streamId) {
  m_list.clear();
  Pack p(m_list, 0);
  putItems(p, items);
  if (p.error()) return;
  FecStreamId src;
  src.mid = mid;
  src.rid = rid;
  src.streamId = streamId;
  // A positive result means that this packet let the decoder rebuild others, which are fetched at
  // once.
  if (m_decoder.ParseMediaPacket(src, m_list.data(), static_cast<int32_t>(m_list.size()), seq) > 0) {
    handleRestoredPk();
  }
}

void NimvoicePkHandler::onNimvoicePData(const PData& msg, uint32_t type) {
  handleMessage(msg.seq, msg.kind, msg.items, type, false);
}

void NimvoicePkHandler::onNimvoiceMData(const MData& msg, uint32_t type) {
  handleMessage(msg.seq, msg.kind, msg.items, type, true);
}

// A data message (multi: a multi-data message, whose voice items are FEC material only and whose
// first undecodable item ends it).
void NimvoicePkHandler::handleMessage(uint16_t seq, uint8_t kind, const std::vector<ByteView>& items, uint32_t type,
                                      bool multi) {
  if (!ready()) return;
  // Voice is counted before its items are decoded, for PData and MData alike, so a packet with a
  // broken item still counts as received.
  if (type == 1) {
    countSequence(seq);
    if (items.size() > 1) {
      ++m_c.merged;
      ++m_c.mergedB;
    }
  }
  ++m_c.packets;
  m_c.items += static_cast<uint32_t>(items.size());
  bool resent = false;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint8_t streamId = 0;
  for (const ByteView& b : items) {
    if (!readItem(b, type, rid, mid, multi)) {
      // A broken item in a PData costs only that item. In a multi-data message the return also
      // skips the log and the FEC step below.
      if (multi) return;
      continue;
    }
    uint32_t itemType = type;
    if (type != 2) {
      // The mark is set but not cleared within a message: items that are normal, resent, normal go
      // out as types 1, 3, 3.
      if (m_item.flag & kFlagServerResent) resent = true;
      itemType = resent ? 3 : 1;
      streamId = m_item.streamId;
      if (multi) continue;
    }
    m_session->onNimvoiceData(m_item, rid, mid, itemType);
  }
  const bool log = SdkInfo::flag(11);
  const char* fn = multi ? PK_FN("onNimvoiceMData") : PK_FN("onNimvoicePData");
  if (log && multi) {
    transLogf(1, "%s %s recv mdata rid:%" PRIu64 " mid:%u streamId:%u seq:%u datas size:%u rsp_type:%u type:%u",
              "[pkHandler]", fn, rid, mid, streamId, seq, static_cast<unsigned>(items.size()), kind, type);
  } else if (log) {
    transLogf(1, "%s %s recv pdata rid:%" PRIu64 " mid:%u streamId:%u seq:%u rsp_type:%u type:%u datas size:%u len:%u",
              "[pkHandler]", fn, rid, mid, streamId, seq, kind, type, static_cast<unsigned>(items.size()),
              static_cast<unsigned>(m_item.payload.size()));
  }
  // This step comes last because a restore decodes into m_item, which the log line above still
  // reads. One resent item keeps the whole message out of the decoder.
  if (type == 1 && !resent && !items.empty() && m_session->config()->flag(3)) {
    keepForFec(items, seq, rid, mid, streamId);
  } else if (log) {
    transLogf(1, "%s %s not save in fec rid:%" PRIu64 " Srcmid:%u mid:%u streamId:%u type:%u isResend:%u", "[pkHandler]",
              fn, rid, mid, m_session->sdkInfo()->mid(), streamId, type, resent ? 1 : 0);
  }
}

void NimvoicePkHandler::onNimvoiceRedundantData(const PRedundant& msg) {
  if (!ready()) return;
  SdkInfo* info = m_session->sdkInfo();
  // Any member of the session's room: the group is the sender's (see the header).
  if (msg.rid != info->rid()) {
    if (g_notMatchLog.allow()) {
      transLogf(4, "%s %s notMatch srcMid:%u srcRid:%" PRIu64 " rid:%" PRIu64 " mid:%u", "[pkHandler]",
                PK_FN("onNimvoiceRedundantData"), msg.mid, msg.rid, info->rid(), info->mid());
    }
    return;
  }
  if (!m_session->config()->flag(3)) return;
  // Reached only for the session's own room with FEC on, so dropped packets leave no trace in the
  // counts. A redundant packet also counts as one packet and one item in the session's statistics.
  ++m_c.fec;
  ++m_c.redundantB;
  ++m_c.packets;
  ++m_c.items;
  ++m_c.redundant;
  m_c.redundantBytes += static_cast<uint32_t>(msg.data.size());
  if (SdkInfo::flag(11)) {
    StatsText raw;
    for (const auto& e : msg.group) raw << e.first << " ";
    transLogf(2, "%s %s %p recv redundant data rid:%" PRIu64 " streamId:%u mid:%u groupId:%u redundant seq:%u fecAlgo:%u raw seq:%s",
              "[pkHandler]", PK_FN("onNimvoiceRedundantData"), static_cast<const void*>(this), msg.rid, msg.streamId,
              msg.mid, msg.groupId, msg.seq, msg.fecAlgo, raw.c_str());
  }
  FecStreamId src;
  src.mid = msg.mid;
  src.rid = msg.rid;
  src.streamId = msg.streamId;
  FecRedundantDesc desc;
  desc.seq = msg.seq;
  desc.groupId = msg.groupId;
  desc.minSeq = msg.minSeq;
  desc.fecAlgo = msg.fecAlgo;
  // The descriptor only points at the group, so msg must stay alive through the decoder call.
  desc.group = &msg.group;
  if (m_decoder.ParseRundantPacket(src, msg.data.data(), static_cast<int32_t>(msg.data.size()), desc) > 0) {
    handleRestoredPk();
  }
}

// Drains the decoder: each round fetches one restored packet, decodes its items and hands them to
// the session. The buffers are reused each round, so a packet's items must be passed on before the
// next is fetched.
void NimvoicePkHandler::handleRestoredPk() {
  if (!ready()) return;
  for (;;) {
    uint16_t seq = 0;
    const int remaining = m_decoder.getRestored(m_restoredPk, seq);
    Unpack u(m_restoredPk.data(), m_restoredPk.size());
    popItems(u, m_restoredItems);
    uint64_t rid = 0;
    uint16_t mid = 0;
    bool ok = !u.error();
    for (const ByteView& b : m_restoredItems) {
      if (!ok) break;
      // An empty item is treated as a failure too. Items delivered before the bad one stay
      // delivered, but the packet is not counted and the call ends without fetching the rest.
      ok = b.length > 0 && readItem(b, 4, rid, mid, false);
      if (ok) m_session->onNimvoiceData(m_item, rid, mid, 4);
    }
    if (!ok) {
      if (g_restoreLog.allow()) transLogf(4, "%s %s recovery data fail ", "[pkHandler]", PK_FN("handleRestoredPk"));
      return;
    }
    ++m_c.restored;
    ++m_c.restore;
    // The bitmap is shared with countSequence. A restored packet whose original has arrived is a
    // duplicate here, and an original that arrives after its restore is a duplicate there.
    if (m_seen.insert(seq)) {
      ++m_c.firstRestored;
    } else {
      ++m_c.dupRestored;
    }
    if (remaining < 1) return;
  }
}

// The first call only starts the period. If a needed part of the session is missing when the
// period ends, nothing is reset, so a later call covers the longer span.
void NimvoicePkHandler::checkStats(uint32_t now) {
  if (m_lastCheck == 0) {
    m_lastCheck = now;
    return;
  }
  if (!seqNewer32(now, m_lastCheck + kStatsPeriodMs) || !ready() || !m_session->link() || !m_session->calculator()) {
    return;
  }
  PkLossFigures f;
  f.expected = m_c.expectedPeriod;
  f.restore = m_c.restore;
  const uint32_t minimum = m_session->config()->number(3007);
  // The second test prevents a division by zero when the configured minimum is 0.
  if (f.expected >= minimum && f.expected > 0) {
    // With 4000 expected, 3800 received and 150 restored, lossCnt is 200, lossRate 500 (5%) and
    // fecRestoredLossRate 125. Both subtractions stop at 0, since duplicates can push normal above
    // expected. The products are 64-bit because a loss count above 429496 times 10000 overflows 32
    // bits.
    f.lossCnt = f.expected > m_c.normal ? f.expected - m_c.normal : 0;
    const uint32_t after = f.lossCnt >= f.restore ? f.lossCnt - f.restore : 0;
    f.lossRate = static_cast<uint32_t>(uint64_t{f.lossCnt} * 10000 / f.expected);
    f.fecRestoredLossRate = static_cast<uint32_t>(uint64_t{after} * 10000 / f.expected);
  }
  // Replaced even below the minimum, so the rates then read 0 and not those of an earlier period.
  m_figures = f;
  if (m_session->config()->flag(6)) {
    SdkInfo* info = m_session->sdkInfo();
    RTOCalculator* rto = m_session->calculator();
    StatsText t;
    t << "rid:" << info->rid() << " mid:" << info->mid() << " access:[" << ipv4ToString(m_session->ip()) << ":"
      << m_session->port() << "]" << " rtt:" << rto->srtt() << " rto:" << rto->rto() << " pk:(normal:" << m_c.normal
      << " fec:" << m_c.fec << " merage:" << m_c.merged << " lossCnt:" << f.lossCnt << " restore:" << m_c.restore
      << " lossRate: " << f.lossRate << "  fecRestoredLossRate: " << f.fecRestoredLossRate << " dumplicate:[n:"
      << m_c.dupNormal << " f:" << m_c.dupRestored << "] realCnt:" << m_seen.size() << ")";
    transLogf(2, "%s %s in pass %us recv pkHandler %s", "[pkHandler]", PK_FN("checkStats"), now - m_lastCheck,
              t.c_str());
  }
  // Only the period's counters and the bitmap restart. m_lastSeq is kept so that a gap spanning
  // two periods is still counted, and the two report sets wait for their own take calls.
  m_seen.clear();
  m_c.normal = m_c.expectedPeriod = m_c.merged = m_c.fec = m_c.restore = m_c.dupNormal = m_c.dupRestored = 0;
  m_lastCheck = now;
}

void NimvoicePkHandler::takeReportCountersA(uint32_t& packets, uint32_t& items, uint32_t& bytes, uint32_t& expected,
                                            uint32_t& redundant, uint32_t& restored) {
  packets = m_c.packets;
  items = m_c.items;
  bytes = m_c.redundantBytes;
  expected = m_c.expected;
  redundant = m_c.redundant;
  restored = m_c.restored;
  m_c.packets = m_c.items = m_c.redundantBytes = m_c.expected = m_c.redundant = m_c.restored = 0;
}

// Between two clearings of m_seen, a sequence counts as first either on arrival or on restore, not
// both, so the two first counts can be added without counting a packet twice.
void NimvoicePkHandler::takeReportCountersB(uint32_t& firstNormal, uint32_t& merged, uint32_t& firstRestored,
                                            uint32_t& redundant, uint32_t& expected) {
  firstNormal = m_c.firstNormal;
  merged = m_c.mergedB;
  firstRestored = m_c.firstRestored;
  redundant = m_c.redundantB;
  expected = m_c.expectedB;
  m_c.firstNormal = m_c.mergedB = m_c.firstRestored = m_c.redundantB = m_c.expectedB = 0;
}

}  // namespace trans
}  // namespace ostrin
