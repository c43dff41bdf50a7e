// NimvoiceMgr: where the datagrams handed to send() enter the voice stream, one session per
// server address and port, on the event thread (send events arrive through the InvokeHandler;
// onTick runs on every 15 ms facade tick; clear when the event thread stops).
#pragma once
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
  explicit NimvoiceMgr(TransImpl* owner);
  virtual ~NimvoiceMgr();

  void onPushData(IEPushData& ev);
  void onTick(uint32_t now);
  NimvoiceSession* getFirstSession();
  void clear();
  TransImpl* owner() const { return m_owner; }
  // PLACEHOLDER (stand-in only, for the tests): send events handed to onPushData, by event id.
  uint32_t pushedEvents(uint32_t id) const;

 private:
  TransImpl* m_owner;
  std::map<SessionKey, NimvoiceSession*> m_sessions;
  std::map<uint32_t, uint32_t> m_pushed;
};

}  // namespace trans
}  // namespace ostrin
