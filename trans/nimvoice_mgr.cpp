// The voice manager: one session per server address, the send events, the tick.
#include "trans/nimvoice_mgr.h"

#include <new>

#include "trans/nimvoice_sender.h"
#include "trans/nimvoice_session.h"
#include "trans/trans_thread.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
// Routes each push event to the session of its ip and port, creating that session at the first
// event for the address. The map owns the sessions through raw pointers, and clear, also run by
// the destructor, deletes them. onTick drives every session in turn, so a session must not remove
// its own entry during its tick.
LogLimiter g_sessionLimitLog;
}

NimvoiceMgr::NimvoiceMgr(TransImpl* owner) : m_owner(owner) {}

NimvoiceMgr::~NimvoiceMgr() { clear(); }

void NimvoiceMgr::onPushData(IEPushData& ev) {
  const SessionKey key = makeSessionKey(ev.ip, ev.port);
  auto it = m_sessions.find(key);
  if (it == m_sessions.end()) {
    // The limit stops new addresses only; events for existing sessions still pass.
    if (m_sessions.size() >= kMaxSessions) {
      if (g_sessionLimitLog.allow()) {
        transLogf(4, "%s %s refuse session host:[%s %u] sessions:%u", "[impl]", "ostrin::trans::NimvoiceMgr::onPushData",
                  ipv4ToString(ev.ip).c_str(), ev.port, static_cast<unsigned>(m_sessions.size()));
      }
      return;
    }
    NimvoiceSession* s = new (std::nothrow) NimvoiceSession(this, ev.ip, ev.port);
    if (!s) return;
    // The key was just found missing, so emplace inserts, and both paths go on with a valid
    // iterator.
    it = m_sessions.emplace(key, s).first;
  }
  NimvoiceSender* sender = it->second->sender();
  if (!sender) return;
  switch (ev.evt) {
    case kEventVoiceData:
      sender->sendData(ev);
      break;
    case kEventSignal:
      sender->sendSignal(ev);
      break;
    default:
      transLogf(4, "%s %s unknow event type:%u ", "[impl]", "ostrin::trans::NimvoiceMgr::onPushData", ev.evt);
      break;
  }
}

void NimvoiceMgr::onTick(uint32_t now) {
  for (auto& e : m_sessions) e.second->onTick(now);
}

NimvoiceSession* NimvoiceMgr::getFirstSession() { return m_sessions.empty() ? nullptr : m_sessions.begin()->second; }

NimvoiceSession* NimvoiceMgr::findSession(uint32_t ip, uint16_t port) {
  auto it = m_sessions.find(makeSessionKey(ip, port));
  return it == m_sessions.end() ? nullptr : it->second;
}

void NimvoiceMgr::clear() {
  // Until the clear below, the map still holds deleted pointers, so a session's destructor must
  // not look sessions up here.
  for (auto& e : m_sessions) delete e.second;
  m_sessions.clear();
}

}  // namespace trans
}  // namespace ostrin
