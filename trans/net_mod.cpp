// The network module: the network thread's poll pass, the poller and the connection registry.
#include "trans/net_mod.h"

#include <errno.h>

#include <mutex>

#include "platform/clock.h"
#include "trans/conn.h"
#include "trans/trans_impl.h"
#include "trans/trans_thread.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

using Guard = std::lock_guard<AdaptLock>;

// --- IoEngine ---

void IoEngine::setEvent(IConn* conn, int sock, uint32_t mask, bool add) {
  // Called by connections, possibly while the network thread waits in poll(). That wait uses its
  // own copy of the sets, so a change counts from the next pass.
  if (!m_owner || !conn || !m_owner->lock()) return;
  Guard guard(*m_owner->lock());
  if (!conn->isValid()) return;
  if (add) {
    if (mask & kIoRead) m_read.insert(sock);
    if (mask & kIoWrite) m_write.insert(sock);
    m_sockets.emplace(sock, conn);  // an existing entry stays
  } else {
    if (mask & kIoRead) m_read.erase(sock);
    if (mask & kIoWrite) m_write.erase(sock);
  }
  // The system reuses descriptor numbers, and the emplace above keeps an old entry. A socket that
  // is not forgotten would leave a later connection with the same number hidden behind the old
  // one.
  if (mask & kIoForget) {
    m_read.erase(sock);
    m_write.erase(sock);
    m_sockets.erase(sock);
  }
}

// The pointer is used after the lock is released. That works within a pass because closed
// connections are deleted on this same thread, after the callbacks.
IConn* IoEngine::lookup(int sock) {
  Guard guard(*m_owner->lock());
  auto it = m_sockets.find(sock);
  return it == m_sockets.end() ? nullptr : it->second;
}

size_t IoEngine::readInterestCount() {
  Guard guard(*m_owner->lock());
  return m_read.size();
}

size_t IoEngine::writeInterestCount() {
  Guard guard(*m_owner->lock());
  return m_write.size();
}

void IoEngine::poll() {
  if (!m_owner || !m_owner->connMgr() || !m_owner->lock()) return;
  CConnMgr* mgr = m_owner->connMgr();
  mgr->checkIdle();
  m_fds.clear();
  {
    Guard guard(*m_owner->lock());
    auto r = m_read.begin();
    auto w = m_write.begin();
    // Merge the two ordered sets into one entry per descriptor.
    while (r != m_read.end() || w != m_write.end()) {
      int fd;
      short events = 0;
      // With readers 5 and 7 and writers 7 and 9 this yields 5 for reading, 7 for both and 9 for
      // writing. Both sets are sorted, so comparing their heads is enough.
      if (w == m_write.end() || (r != m_read.end() && *r < *w)) {
        fd = *r++;
        events = POLLIN;
      } else if (r == m_read.end() || *w < *r) {
        fd = *w++;
        events = POLLOUT;
      } else {
        fd = *r++;
        ++w;
        events = POLLIN | POLLOUT;
      }
      m_fds.push_back(pollfd{fd, events, 0});
    }
  }
  int n;
  if (m_fds.empty()) {
    // With no socket to wait on, the sleep takes the place of poll()'s time-out and keeps the
    // thread from spinning.
    platform::SleepMs(20);
    n = 0;
  } else {
    n = ::poll(m_fds.data(), m_fds.size(), 20);
  }
  // A failing poll() may return at once, so the pass is slowed down here. An interrupted wait is
  // normal and needs no delay.
  if (n < 0 && errno != EINTR) platform::SleepMs(20);
  if (n > 0) {
    // Readers first, then writers, as the sets were copied. A descriptor that is no longer valid
    // (POLLNVAL) is purged: its connection hears onError.
    for (const pollfd& p : m_fds) {
      if (p.revents & POLLNVAL) {
        transLogf(1, "[netmod] select error, bad socket in fd set, socket %d %s", p.fd,
                  (p.events & POLLIN) ? "read" : "write");
        {
          Guard guard(*m_owner->lock());
          // Only the interests go; the registry entry stays so that the lookup below still finds
          // the connection to tell.
          m_read.erase(p.fd);
          m_write.erase(p.fd);
        }
        // Outside the guarded block, so that onError runs without the network lock.
        if (IConn* c = lookup(p.fd)) c->onError();
        continue;
      }
      // poll() reports errors and hang-ups unasked; they go to onRead so that the connection meets
      // them when it reads.
      if ((p.revents & (POLLIN | POLLERR | POLLHUP)) && (p.events & POLLIN)) {
        // Looked up afresh for each call, since an earlier callback in this pass may have taken
        // the socket out of the registry.
        if (IConn* c = lookup(p.fd)) c->onRead();
      }
    }
    for (const pollfd& p : m_fds) {
      if ((p.revents & POLLNVAL) == 0 && (p.revents & (POLLOUT | POLLERR)) && (p.events & POLLOUT)) {
        if (IConn* c = lookup(p.fd)) c->onWrite();
      }
    }
  }
  // Last in the pass, when no callback of a connection is running any more.
  mgr->checkDelayRemove();
}

// --- CConnMgr ---

int CConnMgr::createConn(const ConnParams& params, uint32_t linkId) {
  if (!m_owner || !m_owner->lock()) return -1;
  CConn* c = new (std::nothrow) CConn(m_owner, linkId);
  if (!c) return -1;
  const int id = c->init(params);
  if (id == -1) {
    // Not in the registry yet, so nobody else would delete it.
    delete c;
    return -1;
  }
  Guard guard(*m_owner->lock());
  if (!m_conns.emplace(static_cast<uint32_t>(id), c).second) {
    delete c;  // ids are never reused, so this cannot happen; never leak it
    return -1;
  }
  return id;
}

int CConnMgr::connect(uint32_t connId, uint32_t a, uint16_t b) {
  if (!m_owner || !m_owner->lock()) return -1;
  Guard guard(*m_owner->lock());
  auto it = m_conns.find(connId);
  return it == m_conns.end() ? -1 : it->second->_connect(a, b);
}

int CConnMgr::closeConn(uint32_t connId) {
  if (!m_owner || !m_owner->lock()) return -1;
  Guard guard(*m_owner->lock());
  auto it = m_conns.find(connId);
  // This closes the connection but leaves it in the registry; delayRemove has to follow for it to
  // be deleted.
  return it == m_conns.end() ? -1 : it->second->close();
}

void CConnMgr::delayRemove(uint32_t connId) {
  if (!m_owner || !m_owner->lock()) return;
  Guard guard(*m_owner->lock());
  // A set, so closing the same id twice in one pass queues one removal.
  m_delayed.insert(connId);
}

void CConnMgr::sendTo(uint32_t connId, const char* data, uint32_t len, uint32_t ip, uint16_t port) {
  if (!m_owner || !m_owner->lock() || !m_owner->pool()) return;
  Guard guard(*m_owner->lock());
  auto it = m_conns.find(connId);
  // Checked before a block is taken, so an unknown or removed id costs no buffer.
  if (it == m_conns.end()) return;
  MemBlock* b = m_owner->pool()->alloc(data, len);
  if (!b) return;
  b->peer.set(ip, port);
  // The block now belongs to the connection. The lock is held from the lookup to here, so the
  // network thread cannot delete the connection in between.
  it->second->_send(b);
}

void CConnMgr::removeConn(uint32_t connId) {
  if (!m_owner || !m_owner->lock()) return;
  Guard guard(*m_owner->lock());
  auto it = m_conns.find(connId);
  if (it == m_conns.end()) {
    transLogf(1, "[netmod] CConnMgr::removeConn, conn not found, connId %d", static_cast<int>(connId));
    return;
  }
  transLogf(1, "[netmod] CConnMgr::removeConn, connId %d", static_cast<int>(connId));
  delete it->second;
  m_conns.erase(it);
}

void CConnMgr::removeAll() {
  if (!m_owner || !m_owner->lock()) return;
  transLogf(1, "[netmod] CConnMgr::removeAll");
  {
    Guard guard(*m_owner->lock());
    for (auto& e : m_conns) delete e.second;
    m_conns.clear();
  }
  // Ids still waiting for removal no longer have an entry; this pass over them only logs each one
  // and empties the set.
  checkDelayRemove();
}

void CConnMgr::checkDelayRemove() {
  if (!m_owner || !m_owner->lock()) return;
  Guard guard(*m_owner->lock());
  if (m_delayed.empty()) return;
  for (uint32_t id : m_delayed) {
    transLogf(1, "[netmod] CConnMgr::checkDelayRemove, connId %d", static_cast<int>(id));
    // Takes the network lock a second time, which works only because that lock is recursive.
    removeConn(id);
  }
  m_delayed.clear();
}

void CConnMgr::checkIdle() {
  if (!m_owner || !m_owner->lock()) return;
  const uint32_t now = nowMs();
  // Zero means that no check has been timed yet: the first call just starts the period. Started at
  // tick 10000, the first real check comes at 70000.
  if (m_lastIdleCheck == 0) {
    m_lastIdleCheck = now;
    return;
  }
  if (!seqNotOlder32(now, m_lastIdleCheck + 60000u)) return;
  m_lastIdleCheck = now;
  Guard guard(*m_owner->lock());
  for (auto& e : m_conns) e.second->checkIdle(now);
}

CConn* CConnMgr::find(uint32_t connId) {
  if (!m_owner || !m_owner->lock()) return nullptr;
  Guard guard(*m_owner->lock());
  auto it = m_conns.find(connId);
  return it == m_conns.end() ? nullptr : it->second;
}

size_t CConnMgr::count() {
  if (!m_owner || !m_owner->lock()) return 0;
  Guard guard(*m_owner->lock());
  return m_conns.size();
}

// --- NetMod ---

NetMod::NetMod(TransImpl* owner)
    : XThread("NetMod", kWaitNone),
      m_owner(owner),
      m_lock(new (std::nothrow) AdaptLock()),
      m_pool(new (std::nothrow) MemPool()),
      m_connMgr(new (std::nothrow) CConnMgr(this)),
      m_io(new (std::nothrow) IoEngine(this)) {}

NetMod::~NetMod() {
  stop();  // before the members go
  // The lock goes last, because the poller and the connection manager both reach it through this
  // object.
  m_io.reset();
  m_connMgr.reset();
  m_pool.reset();
  m_lock.reset();
}

int NetMod::createConn(const ConnParams& params, uint32_t linkId) {
  if (!m_connMgr) return -1;
  return m_connMgr->createConn(params, linkId);
}

int NetMod::connect(uint32_t connId, uint32_t a, uint16_t b) {
  if (!m_connMgr) return 0;
  return m_connMgr->connect(connId, a, b);
}

int NetMod::closeConn(uint32_t connId) {
  // Id 0 is refused; for other ids the result is 0 even when no such connection exists, since the
  // manager's own result is not passed on.
  if (connId == 0) return -1;
  if (!m_connMgr) return 0;
  // Close before queueing: once the id is queued, the network thread may delete the connection at
  // the end of its pass.
  m_connMgr->closeConn(connId);
  m_connMgr->delayRemove(connId);
  return 0;
}

void NetMod::sendTo(uint32_t connId, const char* data, uint32_t len, uint32_t ip, uint16_t port) {
  if (m_connMgr) m_connMgr->sendTo(connId, data, len, ip, port);
}

void NetMod::step(uint32_t /*now*/) {
  if (!m_owner || !m_io || !m_owner->getThread()) {
    platform::SleepMs(20);
    return;
  }
  m_io->poll();
  // Woken after each pass, also when nothing arrived, so the event thread runs at least about
  // every 20 ms while the callbacks are short.
  m_owner->getThread()->wakeup();
}

void NetMod::onStop() {
  // The manager's destructor frees only its containers, so the connections have to be deleted
  // here.
  if (m_connMgr) m_connMgr->removeAll();
}

}  // namespace trans
}  // namespace ostrin
