/*
 * Opens, uses and closes the connection of a CDNVSocket, which runs either over a connected UDP
 * socket or through a media transport object. A URL is parsed first; connecting then opens the
 * socket or creates the transport, and the kind stored in the CDNVSocket steers later sends,
 * receives and the close. These operations work under the socket's own lock, while name lookups
 * are done before it is taken. A UDP socket that breaks during a receive is replaced by a fresh
 * one toward the remembered peer, within two process-wide budgets.
 */
#include "src/net/cdnv_net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "trans/trans_interface.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

// Both counters are shared by all sockets of the process and only go up. Once a limit is reached,
// a broken socket stays as it is until it is connected again.
std::atomic<int> g_renewNotConnected{0};
std::atomic<int> g_renewWaitFailure{0};

// Takes one unit of a process-wide budget; false when it is spent.
bool TakeBudget(std::atomic<int>& used, int limit) {
  int n = used.load();
  while (n < limit) {
    // A failed exchange reloads n, so the limit is tested again against the current count; a plain
    // increment could run past it when several threads compete. The weak form may also fail
    // without cause, which the loop absorbs.
    if (used.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

// Guards the casts to the family's own address type: a shorter length would mean reading bytes
// that were never filled in. Other families are refused.
bool ExpectedLength(int family, uint32_t length) {
  if (family == AF_INET) return length >= sizeof(sockaddr_in);
  if (family == AF_INET6) return length >= sizeof(sockaddr_in6);
  return false;
}

// Resolves a parsed UDP URL; the list is to be freed by the caller. Null when nothing resolves.
addrinfo* Resolve(const CdnvUrl& url) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type keeps an address from being listed once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  // AI_ADDRCONFIG leaves out address families for which this machine has no address configured.
  hints.ai_flags = AI_ADDRCONFIG | AI_V4MAPPED;
  char service[16];
  snprintf(service, sizeof(service), "%d", url.port);
  addrinfo* list = nullptr;
  if (getaddrinfo(url.host, service, &hints, &list) != 0) return nullptr;
  return list;
}

bool FillAddress(const addrinfo* ai, CdnvAddress* out) {
  // Checked before anything is written, so a refused address leaves `out` unchanged and the copy
  // below cannot overrun its storage.
  if (ai->ai_addrlen > sizeof(out->address) || !ExpectedLength(ai->ai_family, ai->ai_addrlen)) return false;
  *out = CdnvAddress();
  out->kind = kCdnvKindUdp;
  out->family = ai->ai_family;
  out->socketType = ai->ai_socktype;
  out->protocol = ai->ai_protocol;
  out->length = static_cast<uint32_t>(ai->ai_addrlen);
  memcpy(&out->address, ai->ai_addr, ai->ai_addrlen);
  return true;
}

void CloseHandle(CDNVSocket* sock) {
  if (sock->handle >= 0) close(sock->handle);
  // Resetting the handle makes a second call harmless; otherwise it could close a descriptor
  // number that has since been given to something else.
  sock->handle = -1;
}

// Makes a non-blocking datagram socket connected to `peer` and stores it in `sock`.
int32_t OpenUdp(CDNVSocket* sock, const CdnvAddress& peer) {
  // The old socket is closed first, so a failure leaves no usable handle. Kind and peer are stored
  // before the checks and remain even then.
  CloseHandle(sock);
  sock->kind = kCdnvKindUdp;
  sock->peer = peer;
  if (!ExpectedLength(peer.family, peer.length)) return kCdnvErrArgs;
  const int fd = socket(peer.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, peer.protocol);
  if (fd < 0) return kCdnvErrArgs;
  // Connecting a datagram socket sends nothing; it fixes the destination, so cdnv_send needs no
  // address.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer.address), peer.length) != 0) {
    close(fd);
    return kCdnvErrArgs;
  }
  sock->handle = fd;
  return 0;
}

bool SameAddress(const CdnvAddress& peer, const sockaddr_storage& from, socklen_t fromLength) {
  // The family decides which address type the bytes are read as, so it must agree before the casts
  // below.
  if (from.ss_family != peer.family) return false;
  if (peer.family == AF_INET) {
    if (fromLength < static_cast<socklen_t>(sizeof(sockaddr_in))) return false;
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer.address);
    const auto& b = reinterpret_cast<const sockaddr_in&>(from);
    // Both sides are in network byte order, so they can be compared without conversion.
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (peer.family == AF_INET6) {
    if (fromLength < static_cast<socklen_t>(sizeof(sockaddr_in6))) return false;
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer.address);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(from);
    return a.sin6_port == b.sin6_port && memcmp(&a.sin6_addr, &b.sin6_addr, sizeof(a.sin6_addr)) == 0;
  }
  return false;
}

// Replaces a broken socket by a fresh one toward the same peer, within the budget.
void Renew(CDNVSocket* sock, std::atomic<int>& budget, int limit) {
  // The kind is tested first, so that a socket which cannot be renewed does not use up budget.
  if (sock->kind != kCdnvKindUdp || !TakeBudget(budget, limit)) return;
  // A copy is needed because OpenUdp takes the peer by reference and assigns to sock->peer itself.
  const CdnvAddress peer = sock->peer;
  if (OpenUdp(sock, peer) != 0) LOGW("socket renewal failed, family %d", peer.family);
}

int32_t RecvUdp(CDNVSocket* sock, void* buffer, uint32_t length) {
  // Datagrams from other sources are dropped; a few may be waiting before the peer's.
  for (int tries = 0; tries < 64; ++tries) {
    sockaddr_storage from = {};
    socklen_t fromLength = sizeof(from);
    // MSG_DONTWAIT matters because a datagram announced by poll may be gone by now, and a blocking
    // call would hold the socket's lock. MSG_TRUNC returns the full size even if the buffer is
    // smaller.
    const ssize_t n = recvfrom(sock->handle, buffer, length, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kCdnvErrTimeout;
      if (errno == EINTR) continue;
      if (errno == ENOTCONN) {
        // The current receive still reports the error; a renewed socket is used from the next call
        // on.
        Renew(sock, g_renewNotConnected, kCdnvRenewAfterNotConnected);
        return kCdnvErrNotConnected;
      }
      return kCdnvErrRecv;
    }
    if (!SameAddress(sock->peer, from, fromLength)) {
      sock->droppedDatagrams.fetch_add(1, std::memory_order_relaxed);
      NV_LOG_FIRST(20, NV_LOG_WARNING, "datagram from an unexpected source dropped (%zd bytes)", n);
      continue;
    }
    // A 1500-byte datagram read into 1000 bytes gives n = 1500 and is refused here, so the caller
    // never gets a cut-off one.
    if (static_cast<size_t>(n) > length) {
      NV_LOG_FIRST(20, NV_LOG_WARNING, "datagram of %zd bytes dropped, buffer holds %u", n, length);
      return kCdnvErrRecv;
    }
    return static_cast<int32_t>(n);
  }
  // After 64 tries the call gives up as if nothing had come, so a stream of foreign datagrams
  // cannot keep it here while it holds the lock.
  return kCdnvErrTimeout;
}

// The transport's creation record from the socket's.
ostrin::trans::TransParams ToTransport(const TransParams& p) {
  ostrin::trans::TransParams t;
  t.rid = p.roomId;
  t.mid = p.memberId;
  static_assert(sizeof(t.openID) == sizeof(p.openId), "open id sizes");
  memcpy(t.openID, p.openId, sizeof(t.openID));
  // The copied array need not contain a terminator, so the last byte is forced to be one.
  t.openID[sizeof(t.openID) - 1] = '\0';
  t.businessId = p.value1;
  t.callType = p.value2;
  t.netType = static_cast<uint16_t>(p.netType);
  t.extParam1 = p.valueA;
  t.extParam2 = p.valueB;
  t.devicesType = static_cast<uint16_t>(p.deviceType);
  // The count is limited to the source array here and to the transport's array in the loop,
  // whichever is smaller.
  const uint32_t n = p.serverCount < TransParams::kMaxServers ? p.serverCount : TransParams::kMaxServers;
  for (uint32_t i = 0; i < n && i < ostrin::trans::TransParams::kMaxServers; ++i) {
    t.servers[i].ip = p.servers[i].ip;
    t.servers[i].port = p.servers[i].port;
    t.serverCount = i + 1;
  }
  return t;
}

void ReleaseTransport(CDNVSocket* sock) {
  if (sock->transport != nullptr) ostrin::trans::releaseTransInterface(sock->transport);
  // Clearing the pointer makes a repeated release do nothing.
  sock->transport = nullptr;
}

}  // namespace

CDNVSocket::~CDNVSocket() { cdnv_close(this); }

bool TransParams::AddServer(const char* url) {
  CdnvUrl parsed;
  in_addr a = {};
  // The order matters: parsed.kind and parsed.host are meaningful only after the parse succeeded.
  // The host must be a numeric IPv4 address; a name is refused, not looked up.
  if (serverCount >= kMaxServers || cdnv_parse_url(url, &parsed) != 0 || parsed.kind != kCdnvKindUdp ||
      inet_pton(AF_INET, parsed.host, &a) != 1) {
    return false;
  }
  for (uint32_t i = 0; i < serverCount; ++i) {
    // A server already listed counts as success, so duplicates take no second place. The address
    // is kept in network byte order, the port in host order.
    if (servers[i].ip == a.s_addr && servers[i].port == parsed.port) return true;
  }
  servers[serverCount].ip = a.s_addr;
  servers[serverCount].port = static_cast<uint16_t>(parsed.port);
  ++serverCount;
  return true;
}

void TransParams::AddServers(const std::vector<std::string>& urls) {
  // Refused URLs are skipped, and the others keep their order.
  for (const std::string& url : urls) AddServer(url.c_str());
}

int32_t cdnv_parse_url(const char* url, CdnvUrl* out) {
  if (url == nullptr || out == nullptr) return kCdnvErrBadUrl;
  *out = CdnvUrl();
  const size_t len = strlen(url);
  // Six characters of prefix and at least one of host, so that url + 6 below points at a character
  // of the text.
  if (len < 7) return kCdnvErrBadUrl;
  if (strncmp(url, "udp", 3) == 0) {
    out->kind = kCdnvKindUdp;
  } else if (strncmp(url, "tcp", 3) == 0) {
    out->kind = kCdnvKindTcp;
  } else {
    out->kind = kCdnvKindOther;
  }
  const char* host = url + 6;
  const char* hostEnd = nullptr;
  const char* portText = nullptr;
  // An IPv6 address contains colons itself, so it must stand in brackets: in "[::1]:80" the port
  // begins after "]:", not after the first colon.
  if (*host == '[') {
    ++host;
    hostEnd = strchr(host, ']');
    if (hostEnd == nullptr || hostEnd[1] != ':') return kCdnvErrBadUrl;
    portText = hostEnd + 2;
  } else {
    hostEnd = strchr(host, ':');
    if (hostEnd == nullptr) return kCdnvErrBadUrl;
    portText = hostEnd + 1;
  }
  const size_t hostLength = static_cast<size_t>(hostEnd - host);
  // The comparison includes equality because the terminator needs one byte of the array.
  if (hostLength == 0 || hostLength >= sizeof(out->host)) return kCdnvErrBadUrl;
  char* end = nullptr;
  errno = 0;
  const long port = strtol(portText, &end, 10);
  // Comparing end with portText detects a port without digits, and errno a number too large for
  // long. Text after the digits is not examined.
  if (end == portText || errno != 0 || port < 1 || port > 65535) return kCdnvErrBadUrl;
  memcpy(out->host, host, hostLength);
  out->host[hostLength] = '\0';
  out->port = static_cast<int32_t>(port);
  return 0;
}

int32_t cdnv_connect(const char* url, CDNVSocket* sock, uint32_t timeoutMs, uint32_t reserved, bool useTransport) {
  if (url == nullptr || sock == nullptr) return kCdnvErrArgs;
  CdnvUrl parsed;
  const int32_t rc = cdnv_parse_url(url, &parsed);
  if (rc != 0) return rc;
  if (useTransport) {
    platform::GuardedLock guard(sock->lock);
    in_addr a = {};
    // Checked before anything is released, so a refused address leaves the existing connection in
    // place. Names are not resolved on this path.
    if (inet_pton(AF_INET, parsed.host, &a) != 1 || a.s_addr == htonl(INADDR_ANY) ||
        a.s_addr == htonl(INADDR_BROADCAST)) {
      return kCdnvErrTransport;
    }
    // The UDP handle and any earlier transport are both given up, so the new transport does not
    // run beside an old connection.
    CloseHandle(sock);
    ReleaseTransport(sock);
    sock->transAddress = a.s_addr;
    sock->transPort = static_cast<uint16_t>(parsed.port);
    sock->kind = kCdnvKindTrans;
    const ostrin::trans::TransParams params = ToTransport(sock->transParams);
    sock->transport = ostrin::trans::createTransInterface(&params);
    LOGI("ITransInterface TransParmas rid: %llu mid: %d openID: %s netType: %d deviceType: %d",
         static_cast<unsigned long long>(sock->transParams.roomId), sock->transParams.memberId,
         sock->transParams.openId, sock->transParams.netType, sock->transParams.deviceType);
    if (sock->transport == nullptr) LOGE("the media transport could not be made");
    return 0;
  }
  if (parsed.kind == kCdnvKindTcp) return kCdnvErrArgs;
  if (parsed.kind != kCdnvKindUdp) return kCdnvErrUnsupported;
  // The name is resolved before the socket is locked: a voice send on it never waits for DNS.
  addrinfo* list = Resolve(parsed);
  if (list == nullptr) return kCdnvErrArgs;
  CdnvAddress peer;
  // Only the first result is used. It is copied, so the list can be freed before the socket is
  // opened.
  const bool ok = FillAddress(list, &peer);
  freeaddrinfo(list);
  if (!ok) return kCdnvErrArgs;
  platform::GuardedLock guard(sock->lock);
  // OpenUdp closes an old handle itself but knows nothing of a transport, so that is released
  // here.
  ReleaseTransport(sock);
  return OpenUdp(sock, peer);
}

// Fills two slots: the first result of any family, then the first later IPv4 result. A list of
// IPv6, IPv6, IPv4 gives the first and the third; without a later IPv4 result the second slot
// stays cleared.
int32_t cdnv_resolve(const char* url, CdnvAddress* slots, int count) {
  if (url == nullptr || slots == nullptr || count < 2) return kCdnvErrArgs;
  CdnvUrl parsed;
  const int32_t rc = cdnv_parse_url(url, &parsed);
  if (rc != 0) return rc;
  slots[0] = CdnvAddress();
  slots[1] = CdnvAddress();
  addrinfo* list = Resolve(parsed);
  if (list == nullptr) return kCdnvErrArgs;
  bool ok = FillAddress(list, &slots[0]);
  for (const addrinfo* ai = list->ai_next; ok && ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && FillAddress(ai, &slots[1])) break;
  }
  freeaddrinfo(list);
  return ok ? 0 : kCdnvErrArgs;
}

// Takes an address obtained earlier, for example from cdnv_resolve, so no name lookup happens
// here.
int32_t cdnv_connect_resolved(const CdnvAddress& source, CDNVSocket* target, uint32_t timeoutMs, uint32_t reserved) {
  if (target == nullptr) return kCdnvErrArgs;
  if (source.kind != kCdnvKindUdp) return kCdnvErrUnsupported;
  platform::GuardedLock guard(target->lock);
  ReleaseTransport(target);
  return OpenUdp(target, source);
}

int32_t cdnv_send(CDNVSocket* sock, const void* data, uint32_t length, uint32_t reserved1, uint32_t reserved2,
                  int32_t dataType) {
  if (sock == nullptr || data == nullptr) return 0;
  platform::GuardedLock guard(sock->lock);
  switch (sock->kind) {
    case kCdnvKindTcp:
      return sock->handle < 0 ? 0 : kCdnvErrArgs;
    case kCdnvKindUdp: {
      if (sock->handle < 0) return 0;
      // The byte count is returned as a signed 32-bit number, in which a larger length would look
      // like an error.
      if (length > static_cast<uint32_t>(INT32_MAX)) return kCdnvErrSend;
      ssize_t n;
      do {
        // With MSG_DONTWAIT a full send buffer gives an error instead of blocking under the lock.
        n = send(sock->handle, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return errno == EPERM ? kCdnvErrSendRefused : kCdnvErrSend;
      return static_cast<int32_t>(n);
    }
    case kCdnvKindTrans: {
      if (sock->transport == nullptr) return kCdnvErrTransport;
      // Type 2 goes out as voice; any other value is treated as 1 and goes out as signalling.
      sock->sendType = dataType == 2 ? 2 : 1;
      ostrin::trans::TransAddr to;
      to.ip = sock->transAddress;
      to.port = sock->transPort;
      sock->transport->send(static_cast<const char*>(data), length, &to,
                            sock->sendType == 2 ? ostrin::trans::kSendVoice : ostrin::trans::kSendSignal);
      // The transport's send gives no count that is used here, so the length means that the data
      // was handed over, not that it arrived.
      return static_cast<int32_t>(length);
    }
    default:
      return kCdnvErrUnsupported;
  }
}

int32_t cdnv_recv(CDNVSocket* sock, void* buffer, uint32_t length, uint64_t waitMs, int32_t* packageType) {
  if (sock == nullptr || buffer == nullptr || packageType == nullptr) return 0;
  platform::GuardedLock guard(sock->lock);
  // The transport path does not use waitMs; only the poll below does.
  if (sock->kind == kCdnvKindTrans) {
    if (sock->transport == nullptr) return 0;
    ostrin::trans::TransAddr from;
    int type = 0;
    const int n = sock->transport->recvfrom(static_cast<char*>(buffer), length, &from, &type);
    if (n <= 0) return kCdnvErrTimeout;  // nothing waiting: no datagram of 0 bytes
    LOGD("cdnv_recv package type: %d, len: %d, recvrst: %d", type, static_cast<int>(length), n);
    // Types 1 to 6 pass unchanged and anything else becomes 6: 3 stays 3, while 0 and 9 both give
    // 6.
    sock->lastPackageType = type >= 1 && type <= 6 ? type : 6;
    *packageType = sock->lastPackageType;
    return n;
  }
  if (sock->handle < 0) return 0;
  pollfd p = {sock->handle, POLLIN, 0};
  // poll takes an int and waits forever on a negative one, which an unlimited conversion of a
  // large waitMs could produce.
  const int timeout = waitMs > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(waitMs);
  int ready;
  do {
    // After an interruption the wait begins again with the full timeout, so the call can last
    // longer than waitMs.
    ready = poll(&p, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return kCdnvErrTimeout;
  // POLLERR and POLLHUP alone do not end the call here: the receive that follows fetches the
  // actual error. A failed poll or an invalid descriptor leads to a renewal.
  if (ready < 0 || (p.revents & POLLNVAL) != 0 || (p.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
    Renew(sock, g_renewWaitFailure, kCdnvRenewAfterWaitFailure);
    return kCdnvErrWait;
  }
  if (sock->kind == kCdnvKindTcp) return kCdnvErrArgs;
  if (sock->kind != kCdnvKindUdp) {
    LOGE("proto is incorrect, %d", sock->kind);
    return 0;
  }
  return RecvUdp(sock, buffer, length);
}

int32_t cdnv_close(CDNVSocket* sock) {
  if (sock == nullptr) return 0;
  platform::GuardedLock guard(sock->lock);
  // A transport connection has no UDP handle, since cdnv_connect closed it, so releasing the
  // transport is all there is to do.
  if (sock->kind == kCdnvKindTrans) {
    ReleaseTransport(sock);  // its threads have ended when it returns
    return 0;
  }
  if (sock->handle < 0) return 0;
  const int rc = close(sock->handle);
  // Reset whatever close returned: on Linux the descriptor is released even when close reports an
  // error, so it must not be closed again.
  sock->handle = -1;
  return rc;
}

}  // namespace zorvan
