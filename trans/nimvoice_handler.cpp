// Message dispatch of the voice session: header check, uri table, decoding, destinations.
#include "trans/nimvoice_handler.h"

#include "trans/nimvoice_link.h"
#include "trans/nimvoice_sender.h"
#include "trans/nimvoice_session.h"
#include "trans/trans_speed.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
// Turns a raw datagram into one typed message and passes it to the session, its link, its sender
// or its speed manager. handle checks and copies the bytes, looks the uri up in m_table and calls
// the member function found there, which runs decode and forwards the message only on success. The
// session pointer is tested once, in handle, so those functions use it without a test of their
// own. The log limiters belong to the file, so all handlers draw on the same allowance.
LogLimiter g_refusedLog;
LogLimiter g_headerLog;
LogLimiter g_uriLog;
LogLimiter g_decodeLog;
// Joins adjacent string literals at compile time, so op must itself be a literal.
#define HANDLER_FN(op) "ostrin::trans::NimvoiceHandler::" op
}  // namespace

NimvoiceHandler::NimvoiceHandler(NimvoiceSession* session) : m_session(session) {
  m_table[kUriPong] = &NimvoiceHandler::onNimvoicePong;
  m_table[kUriData] = &NimvoiceHandler::onNimvoiceData;
  m_table[kUriRedundant] = &NimvoiceHandler::onNimvoiceRedundantData;
  m_table[kUriProbeCapacity] = &NimvoiceHandler::onNimvoiceCapacity;
  m_table[kUriProbeReq] = &NimvoiceHandler::onNimvoiceProbeReq;
  m_table[kUriNak] = &NimvoiceHandler::onNimvoiceNak;
  m_table[kUriMData] = &NimvoiceHandler::onNimvoiceMData;
  m_table[kUriSpeedPolicyRsp] = &NimvoiceHandler::onSpeedPolicyRsp;
  m_table[kUriSpeedTestPkt] = &NimvoiceHandler::onSpeedTestPktReq;
  m_table[kUriSpeedResultSetRsp] = &NimvoiceHandler::onSpeedResultRsp;
  // handle refuses anything longer than this, so its copy fits the reserved capacity.
  m_datagram.reserve(kMaxDatagram);
}

void NimvoiceHandler::handle(const char* data, uint32_t length, uint32_t recvTick, LinkBase* link, uint32_t now) {
  if (!data || !link || !m_session || length > kMaxDatagram) {
    if (g_refusedLog.allow()) {
      transLogf(4, "%s %s handle data error data: %p pLink: %p session:%p len:%u recvStamp:%u now:%u", "[proto]",
                HANDLER_FN("handle"), static_cast<const void*>(data), static_cast<void*>(link),
                static_cast<void*>(m_session), length, recvTick, now);
    }
    return;
  }
  // Counted ahead of the header check, so accepted() includes datagrams dropped further down for
  // their header, uri or body.
  ++m_accepted;
  // The body pointer given to the handlers points into this copy, so a nested handle call would
  // overwrite what the outer one is still reading.
  m_datagram.assign(data, length);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_datagram.data());
  // The size test comes first and keeps p[4] and p[5] inside the copy. The length is big-endian
  // and includes the header: bytes 01 2C mean 300, so exactly 300 bytes must have arrived. Reading
  // through unsigned char keeps bytes above 7F from turning negative.
  const bool headerOk = length >= kFrameHeaderSize && ((static_cast<uint32_t>(p[4]) << 8) | p[5]) == length;
  if (!headerOk) {
    if (g_headerLog.allow()) {
      std::string hex;
      hexDump(m_datagram.data(), m_datagram.size(), hex);
      transLogf(4, "%s %s MediaHandler::handle unmarshal failed, len:%u bytes:%s", "[proto]",
                link->isTcp() ? "tcp" : "udp", length, hex.c_str());
    }
    return;
  }
  const uint32_t uri = frameUri(m_datagram.data());
  auto it = m_table.find(uri);
  if (it == m_table.end()) {
    if (g_uriLog.allow()) transLogf(3, "%s MediaHandler, no handler for uri %x", "[proto]", uri);
    return;
  }
  (this->*(it->second))(link, m_datagram.data() + kFrameHeaderSize, length - kFrameHeaderSize, now);
}

// A failed unmarshal may already have overwritten part of m, so callers must not use m after
// false. As m is reused, a field that unmarshal does not write would keep the previous datagram's
// value.
bool NimvoiceHandler::decode(Marshallable& m, const char* body, uint32_t length, const char* function, bool nak) {
  // A frame of just the header gets here with length 0 and is refused without an Unpack being
  // built.
  if (length > 0) {
    Unpack u(body, length);
    m.unmarshal(u);
    if (!u.error()) return true;
  }
  if (g_decodeLog.allow()) {
    transLogf(4, nak ? "%s %s unmarshal failed," : "%s %s unmarshal failed", "[proto]", function);
  }
  return false;
}

void NimvoiceHandler::onNimvoicePong(LinkBase* link, const char* body, uint32_t length, uint32_t now) {
  if (!decode(m_pong, body, length, HANDLER_FN("onNimvoicePong")) || !link) return;
  // The pong goes to the session's own link object, whatever link it arrived on, since that object
  // holds the ping records it answers.
  if (m_session->link()) m_session->link()->onPong(m_pong, now);
}

void NimvoiceHandler::onNimvoiceData(LinkBase*, const char* body, uint32_t length, uint32_t) {
  if (decode(m_data, body, length, HANDLER_FN("onNimvoiceData"))) m_session->onNimvoicePData(m_data);
}

void NimvoiceHandler::onNimvoiceRedundantData(LinkBase*, const char* body, uint32_t length, uint32_t) {
  if (decode(m_redundant, body, length, HANDLER_FN("onNimvoiceRedundantData"))) {
    m_session->onNimvoiceRedundantData(m_redundant);
  }
}

void NimvoiceHandler::onNimvoiceCapacity(LinkBase*, const char* body, uint32_t length, uint32_t) {
  if (decode(m_capacity, body, length, HANDLER_FN("onNimvoiceCapacity"))) m_session->onProbeCapacity(m_capacity);
}

void NimvoiceHandler::onNimvoiceProbeReq(LinkBase*, const char* body, uint32_t length, uint32_t) {
  if (decode(m_probeReq, body, length, HANDLER_FN("onNimvoiceProbeReq"))) m_session->onProbeReq(m_probeReq);
}

void NimvoiceHandler::onNimvoiceNak(LinkBase*, const char* body, uint32_t length, uint32_t now) {
  if (!decode(m_nak, body, length, HANDLER_FN("onNimvoiceNak"), true)) return;
  if (m_session->sender()) m_session->sender()->onNimvoiceNak(m_nak, now);
}

void NimvoiceHandler::onNimvoiceMData(LinkBase*, const char* body, uint32_t length, uint32_t) {
  if (decode(m_mdata, body, length, HANDLER_FN("onNimvoiceMData"))) m_session->onNimvoiceMData(m_mdata);
}

void NimvoiceHandler::onSpeedPolicyRsp(LinkBase*, const char* body, uint32_t length, uint32_t) {
  if (!decode(m_policy, body, length, HANDLER_FN("onSpeedPolicyRsp"))) return;
  if (m_session->speedMgr()) m_session->speedMgr()->onSpeedPolicyRsp(m_policy);
}

void NimvoiceHandler::onSpeedTestPktReq(LinkBase*, const char* body, uint32_t length, uint32_t) {
  if (!decode(m_testPkt, body, length, HANDLER_FN("onSpeedTestPktReq"))) return;
  if (m_session->speedMgr()) m_session->speedMgr()->onSpeedTestPktRsp(m_testPkt);
}

void NimvoiceHandler::onSpeedResultRsp(LinkBase*, const char* body, uint32_t length, uint32_t) {
  if (!decode(m_result, body, length, HANDLER_FN("onSpeedResultRsp"))) return;
  if (m_session->speedMgr()) m_session->speedMgr()->onSpeedResultSetRsp(m_result);
}

}  // namespace trans
}  // namespace ostrin
