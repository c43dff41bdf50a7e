// Stand-in for the received-packet handler, replaced by the transport's received-packet handling
// and FEC restore: it unpacks data messages and hands their items to the session, counts packets,
// items and bytes, and ignores redundant packets (no FEC restore, no loss counting: the ping's
// loss figures read "too few packets").
#include "trans/pk_handler.h"

#include "trans/nimvoice_session.h"
#include "trans/sdk_info.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
LogLimiter g_itemLog;

uint64_t Be64(const std::string& p, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[at + i]);
  return v;
}
}  // namespace

NimvoicePkHandler::NimvoicePkHandler(NimvoiceSession* session) : m_session(session) {}

NimvoicePkHandler::~NimvoicePkHandler() = default;

void NimvoicePkHandler::deliver(const ByteView& bytes, uint32_t type, bool& resent, uint64_t& rid, uint16_t& mid) {
  Unpack u(bytes.data, bytes.length);
  m_item.unmarshal(u);
  if (u.error()) {
    if (g_itemLog.allow()) {
      transLogf(4, "%s %s unmarshal NimvoiceData fail type:%u", "[pkHandler]",
                "ostrin::trans::NimvoicePkHandler::onNimvoicePData", type);
    }
    return;
  }
  SdkInfo* info = m_session->sdkInfo();
  if (type == 2) {
    rid = info->rid();
    mid = info->mid();
  } else {
    if (m_item.flag & kFlagServerResent) resent = true;
    if (m_item.payload.size() > 20) {
      rid = Be64(m_item.payload, 7);
      mid = static_cast<uint16_t>((static_cast<unsigned char>(m_item.payload[15]) << 8) |
                                  static_cast<unsigned char>(m_item.payload[16]));
    }
  }
  m_bytes += static_cast<uint32_t>(m_item.payload.size());
  m_session->onNimvoiceData(m_item, rid, mid, type == 2 ? 2 : (resent ? 3 : 1));
}

void NimvoicePkHandler::onNimvoicePData(const PData& msg, uint32_t type) {
  if (!m_session || !m_session->sdkInfo() || !m_session->config()) return;
  if (type == 1) {
    ++m_normal;
    if (msg.items.size() > 1) ++m_merged;
  }
  ++m_packets;
  m_items += static_cast<uint32_t>(msg.items.size());
  bool resent = false;
  uint64_t rid = 0;
  uint16_t mid = 0;
  for (const ByteView& b : msg.items) deliver(b, type, resent, rid, mid);
}

void NimvoicePkHandler::onNimvoiceMData(const MData& msg, uint32_t type) {
  if (!m_session || !m_session->sdkInfo() || !m_session->config()) return;
  ++m_packets;
  m_items += static_cast<uint32_t>(msg.items.size());
  // Multi-data voice items serve only as FEC material: only its signalling reaches the session.
  if (type != 2) return;
  bool resent = false;
  uint64_t rid = 0;
  uint16_t mid = 0;
  for (const ByteView& b : msg.items) deliver(b, type, resent, rid, mid);
}

void NimvoicePkHandler::onNimvoiceRedundantData(const PRedundant&) {}

void NimvoicePkHandler::checkStats(uint32_t) {}

void NimvoicePkHandler::takeReportCountersA(uint32_t& packets, uint32_t& items, uint32_t& bytes, uint32_t& expected,
                                            uint32_t& redundant, uint32_t& restored) {
  packets = m_packets;
  items = m_items;
  bytes = m_bytes;
  expected = 0;
  redundant = 0;
  restored = 0;
  m_packets = m_items = m_bytes = 0;
}

void NimvoicePkHandler::takeReportCountersB(uint32_t& firstNormal, uint32_t& merged, uint32_t& firstRestored,
                                            uint32_t& redundant, uint32_t& expected) {
  firstNormal = m_normal;
  merged = m_merged;
  firstRestored = 0;
  redundant = 0;
  expected = 0;
  m_normal = m_merged = 0;
}

}  // namespace trans
}  // namespace ostrin
