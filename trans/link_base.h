// LinkBase: the transport's logical connection to one remote address. A link owns one connection
// of the network module, registers itself with the event thread under its connection id so that
// the connection's events reach it, runs the connect and ready time-outs and a periodic tick,
// sends datagrams, and reports its state changes to a link handler and its data to a data
// handler. UdpLink (trans/udp_link.h) is the concrete link.
//
//   from          event                         to            actions
//   0 closed      innerConnect succeeds         1 connecting  connect time-out 2000 ms; for UDP
//                                                             at once the next row
//   1 connecting  onConnected                   2 connected   ready time-out 2000 ms, handler
//                                                             onChannelConnected
//   2 connected   onReady (by the handler)      3 ready       handler onTick now, then every
//                                                             5000 ms
//   1 / 2         its time-out fires            0 closed      close, handler onChannelClosed
//   any           connection error              0 closed      close, handler onChannelClosed
//   any           close()                       0 closed      connection released, timers off
//
// send() hands one datagram of at most 1440 bytes to the network module whatever the status
// (callers that must wait for readiness ask isReady first). Every operation runs on the event
// thread; link ids are process-wide, the first is 101, never reused.
#pragma once
#include <atomic>
#include <cstdint>

#include "trans/net_mod.h"
#include "trans/timer_pool.h"

namespace ostrin {
namespace trans {

class TransImpl;
class LinkBase;

enum LinkStatus : uint32_t { kLinkClosed = 0, kLinkConnecting = 1, kLinkConnected = 2, kLinkReady = 3 };

class ILinkHandler {
 public:
  virtual ~ILinkHandler() = default;
  virtual void onChannelClosed(LinkBase* link) = 0;
  virtual void onChannelConnected(LinkBase* link) = 0;
  virtual void onTick(LinkBase* link, uint32_t now) = 0;
};

class IDataHandler {
 public:
  virtual ~IDataHandler() = default;
  // One received frame (it passed the link's frame check); extra = the receive tick.
  virtual void handle(const char* data, uint32_t length, uint32_t extra, LinkBase* link, uint32_t now) = 0;
};

class LinkBase {
 public:
  static constexpr uint32_t kNoConn = 0xFFFFFFFFu;
  static constexpr uint32_t kConnectTimeoutMs = 2000;
  static constexpr uint32_t kReadyTimeoutMs = 2000;
  static constexpr uint32_t kTickMs = 5000;

  LinkBase(TransImpl* impl, ILinkHandler* linkHandler, IDataHandler* dataHandler, bool isTcp);
  virtual ~LinkBase();
  LinkBase(const LinkBase&) = delete;
  LinkBase& operator=(const LinkBase&) = delete;

  // Stores the remote address (ip network order, port host order) and runs the concrete connect.
  bool connect(uint32_t ip, uint16_t port);
  virtual bool connect() = 0;

  bool innerConnect();
  void onConnected();
  void onError();
  void onData(const char* data, uint32_t length, uint32_t extra, uint32_t now);
  void onReady();
  void send(const char* data, uint32_t length);
  bool close();

  bool isReady() const { return m_status == kLinkReady; }
  uint32_t status() const { return m_status; }
  uint32_t linkId() const { return m_linkId; }
  uint32_t connId() const { return m_connId; }
  uint32_t remoteIp() const { return m_remoteIp; }
  uint16_t remotePort() const { return m_remotePort; }
  uint32_t localIp() const { return m_localIp; }
  uint16_t localPort() const { return m_localPort; }
  bool isTcp() const { return m_isTcp; }
  void setLocalIp(uint32_t ip) { m_localIp = ip; }
  void setLocalPort(uint16_t port) { m_localPort = port; }
  void setRemoteAddr(uint32_t ip, uint16_t port) {
    m_remoteIp = ip;
    m_remotePort = port;
  }
  TransImpl* impl() const { return m_impl; }
  static uint32_t liveLinks();

 protected:
  void onConnTimeOut(uint32_t now);
  void onReadyTimeOut(uint32_t now);
  void onTickTimer(uint32_t now);
  void setLinkStatus(uint32_t status);
  void closeAndReport(const char* function, int level, const char* what);

  uint32_t m_status = kLinkClosed;
  TransImpl* m_impl;
  IDataHandler* m_dataHandler;
  ILinkHandler* m_linkHandler;
  TimerHandler<LinkBase> m_connTimer;
  TimerHandler<LinkBase> m_readyTimer;
  TimerHandler<LinkBase> m_tickTimer;
  bool m_isTcp;
  uint32_t m_linkId;
  uint32_t m_connId = kNoConn;
  uint32_t m_remoteIp = 0;
  uint16_t m_remotePort = 0;
  uint32_t m_localIp = 0;
  uint16_t m_localPort = 0;
};

}  // namespace trans
}  // namespace ostrin
