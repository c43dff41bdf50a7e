// The network module: the transport's sockets and its network thread.
//
// NetMod is the network thread. Each pass waits up to 20 ms in poll() over the sockets of all
// connections (any number of them, any descriptor value: no select() set limits), lets each ready
// connection read or write, deletes the connections closed since the last pass, and then wakes
// the event thread, which does all protocol work. The links create, connect, use and close
// connections through NetMod from the event thread:
//
//   createConn(params, linkId) -> connId | -1      connect(connId, 0, 0) -> 0 | error | -1
//   sendTo(connId, data, len, ip, port)            closeConn(connId) -> 0 | -1 (id 0)
//
// A closed connection is deleted by the network thread at the end of the first pass that ends
// after the close, so a close never deletes a connection while the pass is inside its onRead or
// onWrite. Stopping the network thread deletes every connection.
//
// A connection (CConn, trans/conn.h) owns one socket. It reports what happens on it to the event
// thread through IEventHandler::onEvent and tells the poller which readiness it waits for through
// IoEngine::setEvent.
//
// Locks: the network lock (recursive, one per NetMod) guards the connection registry, the
// delayed-removal set and the poller's interest sets and socket registry; it is never held across
// poll() nor across a connection's onRead, onWrite or onError. It is taken before a connection's
// own send-queue lock. The memory pool takes no lock.
#pragma once
#include <poll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/critical_section.h"
#include "trans/mem_pool.h"
#include "trans/xthread.h"

namespace ostrin {
namespace trans {

class TransImpl;
class NetMod;
class CConn;

// A lock that owns a recursive critical section.
class AdaptLock {
 public:
  AdaptLock() = default;
  virtual ~AdaptLock() = default;
  void lock() { m_cs.Enter(); }
  void unlock() { m_cs.Leave(); }

 private:
  platform::CriticalSection m_cs;
};

// Socket event types a connection posts (the event thread acts on 0, 1 and 2).
enum ConnEventType : uint32_t { kConnConnected = 0, kConnData = 1, kConnError = 2, kConnStatus = 7 };

// The record a connection hands to IEventHandler::onEvent (the receiver copies what it keeps).
struct ConnEvent {
  uint32_t connId = 0xFFFFFFFFu;
  uint32_t type = 0xFFFFFFFFu;
  uint32_t value = 0;
  const char* data = nullptr;
  uint32_t length = 0;
  uint32_t tick = 0;  // millisecond clock at receipt
  PeerAddr peer;
};

class IEventHandler {
 public:
  virtual ~IEventHandler() = default;
  virtual void onEvent(const ConnEvent* ev) = 0;
};

// The frame check a link gives its connection: the length of the frame at data, or -1.
using FrameCheck = int (*)(const char* data, uint32_t length);

enum ConnKind : uint32_t { kConnTcp = 1, kConnUdp = 2 };

// What a link hands the network module to make its connection.
struct ConnParams {
  uint32_t kind = kConnUdp;
  uint32_t localIp = 0;  // network order, 0 = any
  uint16_t localPort = 0;
  uint32_t remoteIp = 0;  // network order
  uint16_t remotePort = 0;
  IEventHandler* events = nullptr;
  FrameCheck frameCheck = nullptr;
};

class IConn {
 public:
  virtual ~IConn() = default;
  virtual int onRead() = 0;
  virtual void onError() = 0;
  virtual void onWrite() = 0;
  virtual bool isValid() = 0;
};

// Interest bits of IoEngine::setEvent.
enum IoEventMask : uint32_t { kIoRead = 0x1, kIoWrite = 0x10, kIoForget = 0x1000 };

class IoEngine {
 public:
  explicit IoEngine(NetMod* owner) : m_owner(owner) {}
  virtual ~IoEngine() = default;
  // add: mask 0x1 read interest, 0x10 write interest, and sock -> conn enters the registry unless
  // sock is registered already; remove: the interests named. 0x1000 in either case takes the
  // socket out of both sets and the registry. Nothing unless conn->isValid().
  void setEvent(IConn* conn, int sock, uint32_t mask, bool add);
  // One pass: idle check, copy the sets under the lock, poll() up to 20 ms without it, call the
  // ready connections, delete the closed ones.
  void poll();
  // For tests: descriptors with read / write interest.
  size_t readInterestCount();
  size_t writeInterestCount();

 private:
  IConn* lookup(int sock);
  NetMod* m_owner;
  std::set<int> m_read;
  std::set<int> m_write;
  std::map<int, IConn*> m_sockets;
  std::vector<pollfd> m_fds;  // per-pass copy; keeps its capacity
};

class CConnMgr {
 public:
  explicit CConnMgr(NetMod* owner) : m_owner(owner) {}
  virtual ~CConnMgr() = default;  // frees the containers; connections are deleted by removeAll

  int createConn(const ConnParams& params, uint32_t linkId);
  int connect(uint32_t connId, uint32_t a, uint16_t b);
  int closeConn(uint32_t connId);
  void delayRemove(uint32_t connId);
  void sendTo(uint32_t connId, const char* data, uint32_t len, uint32_t ip, uint16_t port);
  void removeConn(uint32_t connId);
  void removeAll();
  void checkDelayRemove();
  void checkIdle();
  // For tests and statistics: the connection under an id (network lock held by the caller's use
  // only while it knows the connection stays), and the number registered.
  CConn* find(uint32_t connId);
  size_t count();

 private:
  NetMod* m_owner;
  std::map<uint32_t, CConn*> m_conns;
  std::set<uint32_t> m_delayed;
  uint32_t m_lastIdleCheck = 0;
};

class NetMod : public XThread {
 public:
  explicit NetMod(TransImpl* owner);
  ~NetMod() override;

  int createConn(const ConnParams& params, uint32_t linkId);
  int connect(uint32_t connId, uint32_t a, uint16_t b);
  int closeConn(uint32_t connId);
  void sendTo(uint32_t connId, const char* data, uint32_t len, uint32_t ip, uint16_t port);

  TransImpl* owner() const { return m_owner; }
  AdaptLock* lock() const { return m_lock.get(); }
  MemPool* pool() const { return m_pool.get(); }
  CConnMgr* connMgr() const { return m_connMgr.get(); }
  IoEngine* ioEngine() const { return m_io.get(); }
  // Datagrams dropped by this module's connections because they came from another address than
  // the peer the connection was opened for (counted over the module's life).
  uint32_t foreignDrops() const { return m_foreignDrops.load(std::memory_order_relaxed); }
  void countForeignDrop() { m_foreignDrops.fetch_add(1, std::memory_order_relaxed); }

 protected:
  void step(uint32_t now) override;
  void onStop() override;

 private:
  TransImpl* m_owner;
  std::unique_ptr<AdaptLock> m_lock;
  std::unique_ptr<MemPool> m_pool;
  std::unique_ptr<CConnMgr> m_connMgr;
  std::unique_ptr<IoEngine> m_io;
  std::atomic<uint32_t> m_foreignDrops{0};
};

}  // namespace trans
}  // namespace ostrin
