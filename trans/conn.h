// CConn: one non-blocking socket of the network module, owned by the connection registry of
// NetMod (trans/net_mod.h) and deleted only on the network thread.
//
// A UDP connection is bound to its local port by _connect and then exchanges datagrams with one
// peer, the remote address it was opened for. Every datagram received from any other address is
// counted (NetMod::foreignDrops) and dropped; it never changes the peer. A datagram from the peer
// is handed to the event thread (a ConnEvent of type 1) only when the link's frame check returns
// exactly its size; others are dropped with a log line (the first 100).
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
// PLACEHOLDER: TCP connections (kind 1: stream framing through the frame check, connect
// completion) are not built yet; init refuses kind 1 like any other unknown kind.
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
  CConn(NetMod* net, uint32_t linkId);
  ~CConn() override;
  CConn(const CConn&) = delete;
  CConn& operator=(const CConn&) = delete;

  // Opens and configures the socket; the connection id, or -1.
  int init(const ConnParams& params);
  // UDP: binds to the local address and port (a non-zero a or b replaces the remote address
  // first); 0, or -1 on a bind failure.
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
  std::unique_ptr<char[]> m_recv;  // one datagram
};

}  // namespace trans
}  // namespace ostrin
