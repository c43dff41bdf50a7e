// The socket layer between the rooms (and the registry's one-shot requests) and the access
// servers: one CDNVSocket per conversation, either a plain non-blocking UDP socket toward one
// resolved address or a handle on the media transport.
//
// A plain UDP socket is connected to the peer it was opened for, so the system delivers only that
// peer's datagrams; every received datagram is checked once more against the peer address, and
// one from any other source is dropped and counted (CDNVSocket::droppedDatagrams).
//
// Results are int32: 0 or more is success (bytes for send and receive); the error codes below
// are negative when read as signed.
#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/critical_section.h"

namespace ostrin {
namespace trans {
class ITransInterface;
}
}  // namespace ostrin

namespace zorvan {

enum CdnvSocketKind : int32_t {
  kCdnvKindTcp = 0,    // not supported
  kCdnvKindUdp = 1,
  kCdnvKindTrans = 3,  // through the media transport
  kCdnvKindOther = 4,  // an unknown scheme
};

constexpr int32_t kCdnvErrArgs = -1;         // bad arguments, TCP, no address, socket refused
constexpr int32_t kCdnvErrTransport = -2;    // transport host not an IPv4 literal; no transport
constexpr int32_t kCdnvErrSendRefused = static_cast<int32_t>(0xE0F65599u);  // send refused (EPERM)
constexpr int32_t kCdnvErrNotConnected = static_cast<int32_t>(0xE0F6559Au); // receive: ENOTCONN
constexpr int32_t kCdnvErrWait = static_cast<int32_t>(0xE0F6559Bu);         // wait failed / not ready
constexpr int32_t kCdnvErrBadUrl = static_cast<int32_t>(0xE0F6559Cu);
constexpr int32_t kCdnvErrRecv = static_cast<int32_t>(0xE0F6559Eu);
constexpr int32_t kCdnvErrSend = static_cast<int32_t>(0xE0F6559Fu);
constexpr int32_t kCdnvErrUnsupported = static_cast<int32_t>(0xE0F655A0u);
constexpr int32_t kCdnvErrTimeout = static_cast<int32_t>(0xE0F655A1u);

// How many times in the life of the process a socket may be renewed after each kind of failure.
constexpr int kCdnvRenewAfterNotConnected = 88;
constexpr int kCdnvRenewAfterWaitFailure = 3;

// Identity handed to the media transport when a socket is opened through it; the owner fills it
// before connecting. servers: the room's own servers (IPv4 literals), the only addresses besides
// the socket's peer that the transport's speed tests may send to.
struct TransParams {
  static constexpr uint32_t kMaxServers = 8;
  struct Server {
    uint32_t ip = 0;  // network order
    uint16_t port = 0;
  };
  uint64_t roomId = 0;
  uint16_t memberId = 0;
  char openId[512] = {};
  uint32_t value1 = 22004;
  uint16_t value2 = 1;
  uint32_t netType = 0;
  uint32_t valueA = 0;
  uint32_t valueB = 0;
  uint32_t deviceType = 0;
  Server servers[kMaxServers];
  uint32_t serverCount = 0;
  // Adds the host and port of a "udp://a.b.c.d:port" URL; false (nothing added) for a URL of a
  // host name or IPv6, or when the list is full.
  bool AddServer(const char* url);
  void AddServers(const std::vector<std::string>& urls);
};

// "udp://host:port" or "udp://[v6 host]:port".
struct CdnvUrl {
  int32_t kind = kCdnvKindOther;
  char host[256] = {};
  int32_t port = 0;
};

// One resolved address (what the resolver fills; no system socket).
struct CdnvAddress {
  int32_t kind = kCdnvKindUdp;
  int32_t family = 0;  // AF_INET, AF_INET6, or 0 for none
  int32_t socketType = SOCK_DGRAM;
  int32_t protocol = 0;
  uint32_t length = 0;
  sockaddr_storage address = {};
};

class CDNVSocket {
 public:
  CDNVSocket() = default;
  ~CDNVSocket();  // closes what is still open
  CDNVSocket(const CDNVSocket&) = delete;
  CDNVSocket& operator=(const CDNVSocket&) = delete;

  int32_t handle = -1;  // system socket, -1 when none
  int32_t kind = kCdnvKindUdp;
  CdnvAddress peer;     // the address a UDP socket was opened for
  uint32_t transAddress = 0;  // IPv4 of the transport peer, network order
  uint16_t transPort = 0;
  ostrin::trans::ITransInterface* transport = nullptr;
  TransParams transParams;
  int32_t lastPackageType = 6;
  // The data type of the last transport send as the rooms pass it: 2 voice, 1 signalling (the
  // transport's own send types, ITransInterface).
  int32_t sendType = 1;
  std::atomic<uint32_t> droppedDatagrams{0};  // datagrams from other sources
  // Serialises senders (the capture thread's voice, the task thread's signalling) against the
  // owner's close and reconnect.
  platform::GuardedSection lock{true};
};

// Parses a URL; 0 or kCdnvErrBadUrl (null, shorter than the scheme, no host separator, a host
// longer than 255 characters, port outside 1..65535).
int32_t cdnv_parse_url(const char* url, CdnvUrl* out);

// Opens `sock` toward the URL: without the transport a UDP socket to the first address the
// resolver gives; with it, a media transport made from the socket's TransParams that carries the
// socket's datagrams to the URL's address (the host must be an IPv4 literal; when the transport
// cannot be made the handle stays without one, and its sends fail). `timeoutMs` and `reserved`
// are not used.
int32_t cdnv_connect(const char* url, CDNVSocket* sock, uint32_t timeoutMs, uint32_t reserved, bool useTransport);
// Resolves the URL into one address per family without making sockets: slot 0 the first result,
// slot 1 the first later IPv4 result (family 0 when there is none). `count` must be 2.
int32_t cdnv_resolve(const char* url, CdnvAddress* slots, int count);
// Opens `target` as a UDP socket toward a resolved address.
int32_t cdnv_connect_resolved(const CdnvAddress& source, CDNVSocket* target, uint32_t timeoutMs, uint32_t reserved);
// Sends one datagram; returns the length sent or an error code. Through the transport `dataType`
// 2 sends it as voice (sequence numbers, resend, FEC), anything else as signalling.
int32_t cdnv_send(CDNVSocket* sock, const void* data, uint32_t length, uint32_t reserved1, uint32_t reserved2,
                  int32_t dataType);
// Waits up to `waitMs` for one datagram from the peer and reads it into `buffer`; returns its
// length or an error code. A datagram larger than `length` is dropped with kCdnvErrRecv.
// `packageType` is written only for transport sockets: the transport's type of what arrived (1
// voice, 2 signalling, 3 resent, 4 restored by FEC; 6 for anything else). A transport socket does
// not wait: with nothing waiting it answers kCdnvErrTimeout at once (as a plain socket whose wait
// ran out), never a datagram of 0 bytes.
int32_t cdnv_recv(CDNVSocket* sock, void* buffer, uint32_t length, uint64_t waitMs, int32_t* packageType);
int32_t cdnv_close(CDNVSocket* sock);

}  // namespace zorvan
