// CConn: one non-blocking socket of the network module, owned by the connection registry of
// NetMod (trans/net_mod.h) and deleted only on the network thread.
//
// A UDP connection is bound to its local port by _connect and then exchanges datagrams with one
// peer, the remote address it was opened for. Every datagram received from any other address is
// counted (NetMod::foreignDrops) and dropped; it never changes the peer. A datagram from the peer
// is handed to the event thread (a ConnEvent of type 1) only when the link's frame check returns
// exactly its size; others are dropped with a log line (the first 100).
//
// A TCP connection (Nagle off) connects to its peer without blocking: write readiness (or a read)
// with no pending socket error completes it, a pending error fails it. Its bytes collect in a
// receive buffer of kTcpBuffer bytes, cut into frames by the frame check (for links
// streamFrameLength): 0 waits for more bytes, a negative answer (a length field the stream cannot
// hold) fails the connection. A send that the socket takes only in part waits for write
// readiness with the rest; a peer that closes or a failed send fails the connection.
//
// Calls: init and _connect, _send, close and the destructor come from the event thread (the
// destructor from the network thread's removal); onRead, onWrite and onError from the network
// thread's poll pass. The send queue (at most 2048 blocks; the oldest goes first) is touched
// only under the network lock; sending is non-blocking, and what cannot leave at once waits for
// write readiness.
//
// Events posted: type 7 value 0 when a connect starts; 7/1, then 0 (connected), then 7/10 when it
// is connected; 1 for a datagram; 2 when the socket failed.
//
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "trans/net_mod.h"

namespace ostrin {
namespace trans {

enum ConnStatus : uint32_t { kConnCreated = 0, kConnConnecting = 1, kConnIsConnected = 2, kConnClosed = 3 };

class CConn : public IConn {
 public:
  static constexpr uint32_t kMaxQueued = 2048;
  static constexpr uint32_t kReadsPerPass = 256;  // datagrams drained per onRead, for fairness
  static constexpr uint32_t kTcpBuffer = 131072;
  CConn(NetMod* net, uint32_t linkId);
  ~CConn() override;
  CConn(const CConn&) = delete;
  CConn& operator=(const CConn&) = delete;

  // Opens and configures the socket; the connection id, or -1.
  int init(const ConnParams& params);
  // UDP: binds to the local address and port; TCP: starts connecting to the peer (0 when under
  // way, the socket error when it failed at once). A non-zero a or b replaces the remote address
  // first. -1 on a bind failure or without a socket.
  int _connect(uint32_t a, uint16_t b);
  // Takes the block over: queues it and sends what the socket takes now.
  void _send(MemBlock* block);
  int close();
  void checkIdle(uint32_t now);

  int onRead() override;
  void onError() override;
  void onWrite() override;
  bool isValid() override { return m_sock >= 0; }

  uint32_t id() const { return m_connId; }
  int socket() const { return m_sock; }
  uint32_t status() const { return m_status.load(); }
  uint16_t localPort() const;  // the bound port, 0 before the bind
  uint32_t queued() const { return m_queued; }
  static int openSockets();
  static int liveConnections();

 private:
  void onConnected();
  void post(uint32_t type, uint32_t value, const char* data, uint32_t length, const PeerAddr& peer);
  bool flushLocked();  // network lock held; true when the queue is empty
  int readTcp();
  void tcpFrames();
  bool connectDone();  // status 1: completes the connect, or fails it (false)
  void dropQueue();
  PeerAddr remote() const;
  bool setBuffer(int option, const char* name);

  NetMod* m_net;
  int m_sock = -1;
  uint32_t m_connId;
  uint32_t m_type = kConnTcp;
  uint32_t m_linkId;
  uint32_t m_createTick;
  std::atomic<uint32_t> m_lastActive;
  uint32_t m_idleMark = 0;
  std::atomic<uint32_t> m_status{kConnCreated};
  uint32_t m_localIp = 0;
  uint16_t m_localPort = 0;
  std::atomic<uint64_t> m_remoteKey{0};  // ip << 16 | port of the peer
  IEventHandler* m_sink = nullptr;
  FrameCheck m_check = nullptr;
  MemBlock* m_head = nullptr;  // send queue, under the network lock
  MemBlock* m_tail = nullptr;
  uint32_t m_queued = 0;
  std::unique_ptr<char[]> m_recv;  // one datagram, or the TCP stream's unread bytes
  uint32_t m_held = 0;             // TCP: bytes in m_recv
};

}  // namespace trans
}  // namespace ostrin
