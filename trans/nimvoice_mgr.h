// NimvoiceMgr: where the datagrams handed to send() enter the voice stream, one session per
// server address and port, on the event thread (send events arrive through the InvokeHandler;
// onTick runs on every 15 ms facade tick; clear when the event thread stops and deletes every
// session, each sending its end report). A send event for a new address makes its session,
// whatever the event's id; voice (1001) goes to the session's sender queue, signalling (1002)
// out at once, any other id is logged and dropped. At most kMaxSessions sessions exist (each has
// a socket): events for a further address are dropped with a log line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

namespace ostrin {
namespace trans {

class TransImpl;
class IEPushData;
class NimvoiceSession;

// The server's IPv4 address as the send event carries it in the high 32 bits, its port low.
using SessionKey = uint64_t;
inline SessionKey makeSessionKey(uint32_t ip, uint16_t port) { return (static_cast<uint64_t>(ip) << 32) | port; }

class NimvoiceMgr {
 public:
  static constexpr size_t kMaxSessions = 64;
  explicit NimvoiceMgr(TransImpl* owner);
  virtual ~NimvoiceMgr();

  void onPushData(IEPushData& ev);
  void onTick(uint32_t now);
  NimvoiceSession* getFirstSession();
  NimvoiceSession* findSession(uint32_t ip, uint16_t port);
  size_t sessions() const { return m_sessions.size(); }
  void clear();
  TransImpl* owner() const { return m_owner; }

 private:
  TransImpl* m_owner;
  std::map<SessionKey, NimvoiceSession*> m_sessions;
};

}  // namespace trans
}  // namespace ostrin
