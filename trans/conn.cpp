// The network module's connection: a non-blocking UDP socket bound to one peer, or a TCP stream.
#include "trans/conn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
// Drives one socket from opening to release and turns what it receives into ConnEvents for a sink.
// init opens the socket and stores the parameters, _connect binds or starts connecting and has the
// io engine watch it, and readiness then drives onRead and onWrite. Outgoing blocks pass through a
// linked queue that _send and onWrite both drain with flushLocked under the network lock. m_status
// steers the paths: connecting sends readiness to connectDone, closed stops reads and sends. The
// descriptor itself lives until the destructor.
std::atomic<uint32_t> g_connIds{0};
std::atomic<int> g_openSockets{0};
std::atomic<int> g_liveConns{0};
LogLimiter g_foreignLog;
LogLimiter g_lengthLog;
LogLimiter g_queueLog;
LogLimiter g_sendErrLog;
LogLimiter g_tcpLog;
// Larger than the biggest UDP payload over IPv4 (65507 bytes), so recvfrom cannot cut a datagram
// short.
constexpr uint32_t kRecvSize = 65536;

uint64_t Key(uint32_t ip, uint16_t port) { return (static_cast<uint64_t>(ip) << 16) | port; }
}  // namespace

int CConn::openSockets() { return g_openSockets.load(); }
int CConn::liveConnections() { return g_liveConns.load(); }

// The +1 makes the first id 1. m_lastActive starts from m_createTick, which relies on m_createTick
// being declared before it in the class.
CConn::CConn(NetMod* net, uint32_t linkId)
    : m_net(net), m_connId(g_connIds.fetch_add(1) + 1), m_linkId(linkId), m_createTick(nowMs()),
      m_lastActive(m_createTick) {
  g_liveConns.fetch_add(1);
  transLogf(1, "[netmod] %s create conn, linkId:%u connId:%d now:%u", "ostrin::trans::CConn::CConn", m_linkId,
            static_cast<int>(m_connId), m_createTick);
}

// Queued blocks go back to the pool first, while m_net is still at hand.
CConn::~CConn() {
  dropQueue();
  int rc = 0;
  // Kept for the log line below, since m_sock is reset before it is printed.
  const int sock = m_sock;
  if (m_sock >= 0) {
    // The watch ends before the close: the kernel may give the same descriptor number to the next
    // socket opened, which would then inherit this connection's watch.
    if (m_net && m_net->ioEngine()) m_net->ioEngine()->setEvent(this, m_sock, kIoForget, false);
    rc = ::close(m_sock);
    m_sock = -1;
    g_openSockets.fetch_sub(1);
  }
  g_liveConns.fetch_sub(1);
  const PeerAddr r = remote();
  const uint32_t now = nowMs();
  transLogf(1, "[netmod] %s release conn, linkId:%u connId:%d sockfd:%d ret:%d server:%s:%u duration:%u gap:%u socks:%d conns:%d",
            "ostrin::trans::CConn::~CConn", m_linkId, static_cast<int>(m_connId), sock, rc, ipv4ToString(r.ip).c_str(),
            r.port, now - m_createTick, now - m_lastActive.load(), g_openSockets.load(), g_liveConns.load());
}

// Address and port come from one atomic load, so a reader on another thread cannot pair an old
// address with a new port.
PeerAddr CConn::remote() const {
  const uint64_t k = m_remoteKey.load(std::memory_order_relaxed);
  PeerAddr p;
  p.set(static_cast<uint32_t>(k >> 16), static_cast<uint16_t>(k & 0xFFFF));
  return p;
}

// Asks the kernel instead of returning m_localPort, so a bind to port 0 reports the port that was
// actually assigned.
uint16_t CConn::localPort() const {
  if (m_sock < 0) return 0;
  sockaddr_in a{};
  socklen_t n = sizeof(a);
  if (getsockname(m_sock, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

int CConn::init(const ConnParams& params) {
  if (params.kind != kConnUdp && params.kind != kConnTcp) {
    transLogf(1, "[netmod] CConn::init invalid socket type:%d linkId:%u", static_cast<int>(params.kind), m_linkId);
    return -1;
  }
  m_type = params.kind;
  m_sock = ::socket(AF_INET, (m_type == kConnTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (m_sock < 0) {
    transLogf(1, "[netmod] CConn::init failed to create socket, errno:%d linkId:%u", errno, m_linkId);
    return -1;
  }
  // Counted only once the socket exists; the destructor takes it back under the matching test
  // m_sock >= 0.
  g_openSockets.fetch_add(1);
  transLogf(1, "[netmod] %s linkId:%u connId:%d socket:%d", "ostrin::trans::CConn::createsocket", m_linkId,
            static_cast<int>(m_connId), m_sock);
  // Address reuse is switched off explicitly: binding a UDP port that another socket holds then
  // fails in _connect instead of sharing the port.
  const int off = 0;
  setsockopt(m_sock, SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off));
  const int flags = fcntl(m_sock, F_GETFL, 0);
  if (flags < 0 || fcntl(m_sock, F_SETFL, flags | O_NONBLOCK) != 0) {
    transLogf(1, "[netmod] CConn::setNBlock, failed, linkId:%u connId:%d", m_linkId, static_cast<int>(m_connId));
  }
  if (m_type == kConnTcp) {
    const int on = 1;
    if (setsockopt(m_sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
      transLogf(1, "[netmod] CConn::setNoDelay failed, errcode %d", errno);
    }
  }
  m_recv.reset(new char[m_type == kConnTcp ? kTcpBuffer : kRecvSize]);
  m_localIp = params.localIp;
  m_localPort = params.localPort;
  m_remoteKey.store(Key(params.remoteIp, params.remotePort));
  m_sink = params.events;
  m_check = params.frameCheck;
  m_lastActive.store(nowMs());
  return static_cast<int>(m_connId);
}

// Tries 2 MiB, then 1 MiB. Linux caps a request above the system limit without an error, so true
// does not mean the full size was granted. _connect ignores the answer: a small buffer is no
// reason to fail.
bool CConn::setBuffer(int option, const char* name) {
  for (int size : {2097152, 1048576}) {
    if (setsockopt(m_sock, SOL_SOCKET, option, &size, sizeof(size)) == 0) return true;
    transLogf(1, "[netmod] CConn::%s failed to setsockopt %s to bufSize %d",
              option == SO_RCVBUF ? "setSoRecvBuffer" : "setSoSendBuffer", name, size);
  }
  return false;
}

int CConn::_connect(uint32_t a, uint16_t b) {
  m_lastActive.store(nowMs());
  if ((m_type != kConnUdp && m_type != kConnTcp) || m_sock < 0) {
    transLogf(1, "[netmod] CConn::_connect, invalid socket type %d", static_cast<int>(m_type));
    return -1;
  }
  // Set before the socket is watched, because onRead and onWrite pass readiness to connectDone
  // only in this state. UDP goes the same way: it has no handshake, so the first readiness without
  // a pending error makes it connected.
  m_status.store(kConnConnecting);
  // Both halves are replaced together: an address given with port 0 also stores port 0.
  if (a != 0 || b != 0) m_remoteKey.store(Key(a, b));
  if (m_type == kConnTcp) {
    if (m_net && m_net->ioEngine()) m_net->ioEngine()->setEvent(this, m_sock, kIoRead | kIoWrite, true);
    post(kConnStatus, 0, nullptr, 0, remote());
    transLogf(1, "[netmod] CConn::_connect, linkId:%u connId:%d", m_linkId, static_cast<int>(m_connId));
    const PeerAddr r = remote();
    // EINPROGRESS is the normal answer of a non-blocking connect, and after EINTR the connect also
    // goes on in the background. Other errors are final and are returned as a positive errno.
    if (::connect(m_sock, reinterpret_cast<const sockaddr*>(&r.sockAddr), sizeof(r.sockAddr)) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
      // Copied at once, since the logging and onError that follow may change errno.
      const int e = errno;
      transLogf(1, "[netmod] CConn::_connect, Error: connect failed, linkId:%u connId:%d lastError:%u", m_linkId,
                static_cast<int>(m_connId), static_cast<unsigned>(e));
      onError();
      return e;
    }
    return 0;  // completes with write readiness
  }
  transLogf(1, "[netmod] CConn::_connect, bind linkId:%u connId:%d", m_linkId, static_cast<int>(m_connId));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = m_localIp;
  local.sin_port = htons(m_localPort);
  if (::bind(m_sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    const int e = errno;
    transLogf(3, "[netmod] CConn::_connect, bind error, linkId:%u connId:%u ret:%d errno:%d errname:%s", m_linkId,
              m_connId, -1, e, std::strerror(e));
    return -1;
  }
  setBuffer(SO_RCVBUF, "SO_REVBUF");
  setBuffer(SO_SNDBUF, "SO_SNDBUF");
  // Watched only once bound: an unbound socket is never polled.
  if (m_net && m_net->ioEngine()) m_net->ioEngine()->setEvent(this, m_sock, kIoRead | kIoWrite, true);
  post(kConnStatus, 0, nullptr, 0, remote());
  return 0;
}

// The event is a local variable and data points into m_recv, which later reads overwrite. Both are
// good only during onEvent, so a sink has to copy whatever it keeps.
void CConn::post(uint32_t type, uint32_t value, const char* data, uint32_t length, const PeerAddr& peer) {
  if (!m_sink) return;
  ConnEvent ev;
  ev.connId = m_connId;
  ev.type = type;
  ev.value = value;
  ev.data = data;
  ev.length = length;
  ev.tick = nowMs();
  ev.peer = peer;
  m_sink->onEvent(&ev);
}

void CConn::onConnected() {
  transLogf(1, "[netmod] CConn::onConnected, linkId:%u connId:%d socket:%d status:%u", m_linkId,
            static_cast<int>(m_connId), m_sock, m_status.load());
  bool empty;
  {
    // The queue test and the removal of the write watch share one lock. Otherwise a _send on the
    // event thread could queue a block and ask for write readiness in between, and its request
    // would be wiped here, leaving the block stuck.
    std::lock_guard<AdaptLock> guard(*m_net->lock());
    empty = m_queued == 0;
    if (empty) m_net->ioEngine()->setEvent(this, m_sock, kIoWrite, false);
  }
  // The lock is released by now, so the sink runs these three events without it being taken here.
  const PeerAddr r = remote();
  post(kConnStatus, 1, nullptr, 0, r);
  post(kConnConnected, 0, nullptr, 0, r);
  post(kConnStatus, 10, nullptr, 0, r);
}

// Returns 0 while the connection can go on and -1 once it is closed or has failed. Readiness
// during a connect only settles the connect; that call reads no data.
int CConn::onRead() {
  if (m_status.load() == kConnClosed || m_sock < 0) return -1;
  if (m_status.load() == kConnConnecting) return connectDone() ? 0 : -1;
  if (m_type == kConnTcp) return readTcp();
  // Dropped datagrams and interrupted calls use up a turn as well, so a flood from strangers
  // cannot hold the thread longer than real traffic could.
  for (uint32_t i = 0; i < kReadsPerPass; ++i) {
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    const ssize_t n = ::recvfrom(m_sock, m_recv.get(), kRecvSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                 &fromLen);
    // Only a negative result is an error: 0 is a valid empty datagram here, unlike on a stream.
    if (n < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) return 0;
      if (e == EINTR) continue;
      transLogf(3, "[netmod] CConn::isIgnoreSocketErrno socket receive fatal error. errno:%d sockType:%d", e,
                static_cast<int>(m_type));
      transLogf(1, "[netmod] CConn::onRecvError Failed to read from socket.(linkId:%u connId:%d nrecv:%d errno:%d socktype:%d)",
                m_linkId, static_cast<int>(m_connId), static_cast<int>(n), e, static_cast<int>(m_type));
      onError();
      return -1;
    }
    const uint32_t now = nowMs();
    m_lastActive.store(now);
    const uint32_t fromIp = from.sin_addr.s_addr;
    const uint16_t fromPort = ntohs(from.sin_port);
    // The UDP socket is bound but not connected, so the kernel delivers datagrams from every
    // sender; this comparison of address and port is what ties it to one peer.
    if (from.sin_family != AF_INET || Key(fromIp, fromPort) != m_remoteKey.load(std::memory_order_relaxed)) {
      m_net->countForeignDrop();
      if (g_foreignLog.allow()) {
        transLogf(3, "[netmod] CConn::onRead drop datagram from %s:%u, not the peer of linkId:%u connId:%d len %d",
                  ipv4ToString(fromIp).c_str(), fromPort, m_linkId, static_cast<int>(m_connId), static_cast<int>(n));
      }
      continue;
    }
    const uint32_t len = static_cast<uint32_t>(n);
    // Without a frame check every size is accepted.
    if (m_check && m_check(m_recv.get(), len) != static_cast<int>(len)) {
      if (g_lengthLog.allow()) {
        transLogf(3, "[netmod] CConn::onProxyData wrong length of a packet!!!len %u buf_size %d", len,
                  static_cast<int>(len));
      }
      continue;
    }
    PeerAddr src;
    src.set(fromIp, fromPort);
    post(kConnData, 0, m_recv.get(), len, src);
  }
  return 0;
}

// Reading SO_ERROR also clears it, so the result has to be acted on here.
bool CConn::connectDone() {
  int err = 0;
  socklen_t n = sizeof(err);
  if (getsockopt(m_sock, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0) {
    uint32_t expected = kConnConnecting;
    // The exchange succeeds only from the connecting state. If close() got in first, the status
    // stays closed and onConnected does not run, though the answer is still true.
    if (m_status.compare_exchange_strong(expected, kConnIsConnected)) onConnected();
    return true;
  }
  onError();
  return false;
}

// Makes one recv per call and appends after the m_held bytes that earlier calls could not cut into
// frames.
int CConn::readTcp() {
  if (m_held == kTcpBuffer) {  // cannot happen while frames are at most 1440 bytes; never spin
    onError();
    return -1;
  }
  const ssize_t n = ::recv(m_sock, m_recv.get() + m_held, kTcpBuffer - m_held, MSG_DONTWAIT);
  if (n > 0) {
    m_lastActive.store(nowMs());
    m_held += static_cast<uint32_t>(n);
    tcpFrames();
    return 0;
  }
  // Means something only when n < 0; for an orderly shutdown (n == 0) the log below prints 0
  // instead.
  const int e = errno;
  if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK || e == EINTR)) return 0;
  if (n == 0) {
    transLogf(1, "[netmod] CConn::onRecvError tcp peer orderly shutdown the connect.linkId:%u connId:%d", m_linkId,
              static_cast<int>(m_connId));
  } else {
    transLogf(3, "[netmod] CConn::isIgnoreSocketErrno socket receive fatal error. errno:%d sockType:%d", e,
              static_cast<int>(m_type));
  }
  transLogf(1, "[netmod] CConn::onRecvError Failed to read from socket.(linkId:%u connId:%d nrecv:%d errno:%d socktype:%d)",
            m_linkId, static_cast<int>(m_connId), static_cast<int>(n), n < 0 ? e : 0, static_cast<int>(m_type));
  onError();
  return -1;
}

// Hands out the complete frames and moves the rest to the front. With 3000 bytes held and frames
// of 1400, used goes to 1400 and 2800, the check answers 0 for the last 200, and these move to
// offset 0 with m_held = 200.
void CConn::tcpFrames() {
  uint32_t used = 0;
  // The status is tested again before each frame, since a close may come while earlier frames are
  // being posted.
  while (used < m_held && m_status.load() != kConnClosed) {
    const uint32_t left = m_held - used;
    const int len = m_check ? m_check(m_recv.get() + used, left) : static_cast<int>(left);
    if (len == 0) break;
    if (len < 0) {
      if (g_tcpLog.allow()) {
        transLogf(3, "[netmod] CConn::onProxyData wrong length of a packet!!! buf_size %d", static_cast<int>(left));
      }
      // A stream offers no point to resume from after a bad length, so all held bytes go. Frames
      // posted earlier in this loop stay delivered.
      m_held = 0;
      onError();
      return;
    }
    // Capped at the bytes present: an answer beyond them would push used past m_held, and the
    // unsigned m_held - used below would wrap.
    const uint32_t take = static_cast<uint32_t>(len) < left ? static_cast<uint32_t>(len) : left;
    post(kConnData, 0, m_recv.get() + used, take, remote());
    used += take;
  }
  if (used > 0) {
    std::memmove(m_recv.get(), m_recv.get() + used, m_held - used);
    m_held -= used;
  }
}

void CConn::onWrite() {
  if (m_status.load() == kConnClosed || m_sock < 0) return;
  if (m_status.load() == kConnConnecting) {
    connectDone();
    return;
  }
  // Flushing and setting the watch form one step under the lock, so a block queued by _send cannot
  // fall between them and lose its write watch.
  std::lock_guard<AdaptLock> guard(*m_net->lock());
  const bool empty = flushLocked();
  m_net->ioEngine()->setEvent(this, m_sock, kIoWrite, !empty && m_status.load() != kConnClosed);
}

// Ends the watch and reports the failure, but leaves the status and the descriptor alone;
// releasing the connection is a separate step.
void CConn::onError() {
  transLogf(1, "[netmod] CConn::onError, linkId:%u connId:%d socket:%d status:%u", m_linkId, static_cast<int>(m_connId),
            m_sock, m_status.load());
  if (m_net && m_net->ioEngine()) m_net->ioEngine()->setEvent(this, m_sock, kIoForget, false);
  post(kConnError, 0, nullptr, 0, remote());
}

// The block is consumed on every path: freed at once when the connection is closed, otherwise
// queued and freed after sending or when it is dropped.
void CConn::_send(MemBlock* block) {
  if (!block) return;
  m_lastActive.store(nowMs());
  MemPool* pool = m_net->pool();
  if (m_status.load() == kConnClosed || m_sock < 0) {
    pool->free(block);
    return;
  }
  std::lock_guard<AdaptLock> guard(*m_net->lock());
  // Beyond 1024 blocks only multiples of 100 are logged: 1100, 1200 and so on.
  if (m_queued > 1024 && m_queued % 100 == 0 && g_queueLog.allow()) {
    transLogf(3, "[netmod] CConn::_send send buf full.(linkId:%u connid:%d fd:%d bufSize:%u)", m_linkId,
              static_cast<int>(m_connId), m_sock, m_queued);
  }
  // Tested before the append: with 2048 blocks queued the new one still goes in, making 2049. From
  // there each call first drops the oldest, so the count stays at 2049.
  if (m_queued > kMaxQueued) {
    MemBlock* oldest = m_head;
    m_head = oldest->next;
    // Without this, the append below would write through a pointer to the block just freed.
    if (!m_head) m_tail = nullptr;
    --m_queued;
    pool->free(oldest);
  }
  block->next = nullptr;
  if (m_tail) {
    m_tail->next = block;
  } else {
    m_head = block;
  }
  m_tail = block;
  ++m_queued;
  // Sending right here saves a poll pass; write readiness is requested only when something is left
  // over.
  const bool empty = flushLocked();
  if (!empty && m_status.load() != kConnClosed) {
    m_net->ioEngine()->setEvent(this, m_sock, kIoWrite, true);
  }
}

bool CConn::flushLocked() {
  MemPool* pool = m_net->pool();
  if (m_type == kConnTcp && m_status.load() == kConnConnecting) return m_head == nullptr;  // sent once connected
  while (m_head && m_status.load() != kConnClosed && m_sock >= 0) {
    MemBlock* b = m_head;
    // A block with no bytes left matches neither branch and simply leaves the queue.
    if (m_type == kConnTcp && b->length > b->readOffset) {
      const ssize_t n = ::send(m_sock, b->data + b->readOffset, b->length - b->readOffset, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) return false;
        if (g_sendErrLog.allow()) {
          transLogf(3, "[netmod] CConn::sendTcp WSAGetLastError != WSAEWOULDBLOCK, link maybe broken! lastErrCode %u linkId:%u",
                    static_cast<unsigned>(e), m_linkId);
        }
        onError();  // a stream that cannot send is broken: never retried on every write readiness
        return false;
      }
      // The progress is kept in the block. If 600 of 1000 bytes are taken, readOffset becomes 600
      // and the next flush sends the remaining 400 from there.
      b->readOffset += static_cast<uint32_t>(n);
      if (b->readOffset < b->length) return false;  // the rest waits for write readiness
    } else if (b->length > b->readOffset) {
      // The destination is the one stored in the block, not m_remoteKey, so a later change of the
      // remote address does not redirect queued datagrams.
      const ssize_t n = ::sendto(m_sock, b->data + b->readOffset, b->length - b->readOffset, MSG_DONTWAIT | MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&b->peer.sockAddr), sizeof(b->peer.sockAddr));
      if (n < 0) {
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) return false;  // wait for write readiness
        if (e != EINTR && e != EINPROGRESS && g_sendErrLog.allow()) {
          transLogf(3, "[netmod] CConn::sendUdp WSAGetLastError != WSAEWOULDBLOCK, link maybe broken! lastErrCode %u linkId:%u",
                    static_cast<unsigned>(e), m_linkId);
        }
        // An interrupted call tries the same block again. Other errors fall through and cost just
        // this datagram, since one failed datagram does not break a UDP socket.
        if (e == EINTR) continue;
      }
    }
    // Sent or failed for good: the datagram leaves the queue either way.
    m_head = b->next;
    if (!m_head) m_tail = nullptr;
    --m_queued;
    pool->free(b);
  }
  return m_head == nullptr;
}

// The link is read before the block is freed, as the pool owns the block from then on.
void CConn::dropQueue() {
  MemPool* pool = m_net ? m_net->pool() : nullptr;
  while (m_head) {
    MemBlock* b = m_head;
    m_head = b->next;
    if (pool) pool->free(b);
  }
  m_tail = nullptr;
  m_queued = 0;
}

// The descriptor and the queue stay until the destructor runs, so a pass still inside onRead
// cannot end up on a reused descriptor number.
int CConn::close() {
  if (m_sock >= 0) {
    transLogf(1, "[netmod] CConn::close, linkId:%u connId:%d socket:%d", m_linkId, static_cast<int>(m_connId), m_sock);
  }
  // Set before the watch ends, so that a read or write pass starting from here on returns at once.
  m_status.store(kConnClosed);
  if (m_net && m_net->ioEngine()) m_net->ioEngine()->setEvent(this, m_sock, kIoForget, false);
  transLogf(1, "[netmod] CConn::~_close request to close linkId:%u connId:%d socket:%d", m_linkId,
            static_cast<int>(m_connId), m_sock);
  return 0;
}

// Unsigned subtraction survives the wrap of the tick: now 50 and last activity 4294967246 give 100
// ms. After 120 seconds without activity the mark moves, at most once per 60 seconds.
void CConn::checkIdle(uint32_t now) {
  if (now - m_lastActive.load() >= 120000u && now - m_idleMark >= 60000u) m_idleMark = now;
}

}  // namespace trans
}  // namespace ostrin
