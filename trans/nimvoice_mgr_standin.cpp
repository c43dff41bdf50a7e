// Stand-in for the voice stream (sessions, sender, receivers), replaced by the transport's voice
// stream: each server address gets one UDP link, and each datagram handed to send() travels as
// one frame (uri 0x0F1F1003, body = the send type as one byte, then the payload) with no
// sequencing, resend or statistics. Frames of that form from the server reach recvfrom.
#include <new>
#include <string>

#include "trans/nimvoice_mgr.h"
#include "trans/output_mgr.h"
#include "trans/trans_impl.h"
#include "trans/trans_thread.h"
#include "trans/trans_util.h"
#include "trans/udp_link.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

namespace {
LogLimiter g_badFrameLog;
}

class NimvoiceSession : public ILinkHandler, public IDataHandler {
 public:
  NimvoiceSession(TransImpl* impl, uint32_t ip, uint16_t port) : m_impl(impl), m_ip(ip), m_port(port), m_link(impl, this, this) {
    m_frame.reserve(kMaxDatagram + kFrameHeaderSize + 1);
    m_link.connect(ip, port);
  }
  ~NimvoiceSession() override = default;

  void push(const IEPushData& ev) {
    if (!m_link.isReady()) return;
    const uint32_t total = static_cast<uint32_t>(ev.payload.size()) + kFrameHeaderSize + 1;
    if (total > kMaxDatagram) return;  // the frame must fit one datagram
    m_frame.resize(total);
    const uint8_t h[7] = {static_cast<uint8_t>(kUriData >> 24), static_cast<uint8_t>(kUriData >> 16),
                          static_cast<uint8_t>(kUriData >> 8),  static_cast<uint8_t>(kUriData),
                          static_cast<uint8_t>(total >> 8),      static_cast<uint8_t>(total),
                          static_cast<uint8_t>(ev.evt == kEventVoiceData ? kSendVoice : kSendSignal)};
    m_frame.replace(0, 7, reinterpret_cast<const char*>(h), 7);
    if (!ev.payload.empty()) m_frame.replace(7, ev.payload.size(), ev.payload);
    m_link.send(m_frame.data(), total);
  }

  void onChannelConnected(LinkBase* link) override { link->onReady(); }
  // Reconnects at the next tick, not from inside the close: a link that cannot get a socket
  // would otherwise close and reconnect within its own call without end.
  void onChannelClosed(LinkBase*) override { m_reconnect = true; }
  void onTick(LinkBase*, uint32_t) override {}
  void tick() {
    if (!m_reconnect) return;
    m_reconnect = false;
    m_link.connect(m_ip, m_port);
  }

  void handle(const char* data, uint32_t length, uint32_t extra, LinkBase*, uint32_t) override {
    const int type = length > kFrameHeaderSize ? static_cast<unsigned char>(data[kFrameHeaderSize]) : 0;
    if (frameLength(data, length) != static_cast<int>(length) || frameUri(data) != kUriData ||
        (type != kSendVoice && type != kSendSignal)) {
      if (g_badFrameLog.allow()) transLogf(3, "%s %s drop frame len:%u", "[session]", "ostrin::trans::NimvoiceSession::handle", length);
      return;
    }
    if (OutputMgr* out = m_impl->getOutputMgr()) {
      out->pushDatagram(m_ip, m_port, type, data + kFrameHeaderSize + 1, length - kFrameHeaderSize - 1);
    }
  }

 private:
  TransImpl* m_impl;
  uint32_t m_ip;
  uint16_t m_port;
  UdpLink m_link;
  std::string m_frame;
  bool m_reconnect = false;
};

NimvoiceMgr::NimvoiceMgr(TransImpl* owner) : m_owner(owner) {}

NimvoiceMgr::~NimvoiceMgr() { clear(); }

void NimvoiceMgr::onPushData(IEPushData& ev) {
  ++m_pushed[ev.evt];
  const SessionKey key = makeSessionKey(ev.ip, ev.port);
  auto it = m_sessions.find(key);
  if (it == m_sessions.end()) {
    NimvoiceSession* s = new (std::nothrow) NimvoiceSession(m_owner, ev.ip, ev.port);
    if (!s) return;
    it = m_sessions.emplace(key, s).first;
  }
  if (ev.evt != kEventVoiceData && ev.evt != kEventSignal) {
    transLogf(4, "%s %s unknow event type:%u ", "[impl]", "ostrin::trans::NimvoiceMgr::onPushData", ev.evt);
    return;
  }
  it->second->push(ev);
}

void NimvoiceMgr::onTick(uint32_t) {
  for (auto& e : m_sessions) e.second->tick();
}

uint32_t NimvoiceMgr::pushedEvents(uint32_t id) const {
  auto it = m_pushed.find(id);
  return it == m_pushed.end() ? 0 : it->second;
}

NimvoiceSession* NimvoiceMgr::getFirstSession() { return m_sessions.empty() ? nullptr : m_sessions.begin()->second; }

void NimvoiceMgr::clear() {
  for (auto& e : m_sessions) delete e.second;
  m_sessions.clear();
}

}  // namespace trans
}  // namespace ostrin
