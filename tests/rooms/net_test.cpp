// The access socket layer: URL parsing, plain UDP sockets toward one peer, the resolver slots and
// the transport branch (datagrams through the media transport and the loopback voice relay).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "src/net/cdnv_net.h"
#include "tests/support/voice_relay_fixture.h"

using namespace zorvan;

namespace {

bool Eventually(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms / 2 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

// A bound UDP socket on the loopback address of a family, standing for a peer.
struct Peer {
  explicit Peer(int family = AF_INET) : family(family) {
    fd = socket(family, SOCK_DGRAM, 0);
    sockaddr_storage a = {};
    socklen_t len;
    if (family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      len = sizeof(*a6);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(*a4);
    }
    bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~Peer() { close(fd); }
  std::string Url() const {
    return (family == AF_INET6 ? "udp://[::1]:" : "udp://127.0.0.1:") + std::to_string(port);
  }
  // Receives one datagram (waits up to 2 s) and remembers its sender.
  std::string Receive() {
    timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[2048];
    fromLength = sizeof(from);
    ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  void Reply(const std::string& bytes) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
  int family;
  int fd;
  int port = 0;
  sockaddr_storage from = {};
  socklen_t fromLength = 0;
};

int32_t Recv(CDNVSocket* s, std::string* out, uint64_t waitMs, uint32_t capacity = 2048) {
  std::string buf(capacity, '\0');
  int32_t type = -7;
  int32_t n = cdnv_recv(s, &buf[0], capacity, waitMs, &type);
  if (n > 0) out->assign(buf.data(), static_cast<size_t>(n));
  EXPECT_EQ(type, -7) << "plain sockets do not report a package type";
  return n;
}

}  // namespace

TEST(CdnvNet, ParsesUrls) {
  struct Case {
    const char* url;
    int32_t rc;
    int32_t kind;
    const char* host;
    int32_t port;
  } cases[] = {
      {"udp://127.0.0.1:8000", 0, kCdnvKindUdp, "127.0.0.1", 8000},
      {"udp://[::1]:5000", 0, kCdnvKindUdp, "::1", 5000},
      {"udp://access.nimbrel.test:65535", 0, kCdnvKindUdp, "access.nimbrel.test", 65535},
      {"tcp://h:1", 0, kCdnvKindTcp, "h", 1},
      {"xyz://h:1", 0, kCdnvKindOther, "h", 1},
      {"udp://127.0.0.1", kCdnvErrBadUrl, 0, "", 0},     // no port separator
      {"udp://127.0.0.1:0", kCdnvErrBadUrl, 0, "", 0},   // port below 1
      {"udp://127.0.0.1:x", kCdnvErrBadUrl, 0, "", 0},
      {"udp://127.0.0.1:70000", kCdnvErrBadUrl, 0, "", 0},
      {"udp://[::1]5000", kCdnvErrBadUrl, 0, "", 0},
      {"udp://:80", kCdnvErrBadUrl, 0, "", 0},
      {"udp:/", kCdnvErrBadUrl, 0, "", 0},
  };
  for (const Case& c : cases) {
    CdnvUrl u;
    EXPECT_EQ(cdnv_parse_url(c.url, &u), c.rc) << c.url;
    if (c.rc != 0) continue;
    EXPECT_EQ(u.kind, c.kind) << c.url;
    EXPECT_STREQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
  }
  CdnvUrl u;
  EXPECT_EQ(cdnv_parse_url(nullptr, &u), kCdnvErrBadUrl);
  const std::string longHost = "udp://" + std::string(256, 'h') + ":80";
  EXPECT_EQ(cdnv_parse_url(longHost.c_str(), &u), kCdnvErrBadUrl);
  EXPECT_EQ(cdnv_parse_url(("udp://" + std::string(255, 'h') + ":80").c_str(), &u), 0);
}

TEST(CdnvNet, ConnectRefusals) {
  CDNVSocket s;
  EXPECT_EQ(cdnv_connect(nullptr, &s, 5000, 0, false), kCdnvErrArgs);
  EXPECT_EQ(cdnv_connect("udp://127.0.0.1:1", nullptr, 5000, 0, false), kCdnvErrArgs);
  EXPECT_EQ(cdnv_connect("udp://127.0.0.1", &s, 5000, 0, false), kCdnvErrBadUrl);
  EXPECT_EQ(cdnv_connect("tcp://127.0.0.1:80", &s, 5000, 0, false), kCdnvErrArgs);
  EXPECT_EQ(cdnv_connect("xyz://127.0.0.1:80", &s, 5000, 0, false), kCdnvErrUnsupported);
  EXPECT_EQ(cdnv_connect("udp://no-such-host.invalid:80", &s, 5000, 0, false), kCdnvErrArgs);
  EXPECT_EQ(s.handle, -1);
  // Nothing open: send and receive do nothing, close is harmless (and never closes descriptor 0).
  char b[4] = {1, 2, 3, 4};
  int32_t type = 0;
  EXPECT_EQ(cdnv_send(&s, b, 4, 0, 0, 1), 0);
  EXPECT_EQ(cdnv_recv(&s, b, 4, 0, &type), 0);
  EXPECT_EQ(cdnv_close(&s), 0);
  EXPECT_EQ(cdnv_send(nullptr, b, 4, 0, 0, 1), 0);
  EXPECT_EQ(cdnv_recv(&s, b, 4, 0, nullptr), 0);
}

TEST(CdnvNet, UdpExchangeWithItsPeerOnly) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family);
    Peer peer(family);
    Peer stranger(family);
    CDNVSocket s;
    ASSERT_EQ(cdnv_connect(peer.Url().c_str(), &s, 5000, 0, false), 0);
    EXPECT_EQ(s.kind, kCdnvKindUdp);
    EXPECT_EQ(s.peer.family, family);
    EXPECT_EQ(cdnv_send(&s, "hello", 5, 0, 0, 1), 5);
    EXPECT_EQ(peer.Receive(), "hello");

    std::string got;
    EXPECT_EQ(Recv(&s, &got, 0), kCdnvErrTimeout);
    // A datagram from another socket to our port never arrives; the peer's does.
    sendto(stranger.fd, "evil", 4, 0, reinterpret_cast<sockaddr*>(&peer.from), peer.fromLength);
    peer.Reply("world");
    EXPECT_EQ(Recv(&s, &got, 2000), 5);
    EXPECT_EQ(got, "world");
    EXPECT_EQ(Recv(&s, &got, 50), kCdnvErrTimeout);

    // A datagram larger than the buffer is dropped with the receive error.
    peer.Reply(std::string(100, 'x'));
    EXPECT_EQ(Recv(&s, &got, 2000, 99), kCdnvErrRecv);
    EXPECT_EQ(cdnv_close(&s), 0);
    EXPECT_EQ(s.handle, -1);
  }
}

TEST(CdnvNet, ResolvedSlotsAndConnectResolved) {
  Peer peer;
  CdnvAddress slots[2];
  EXPECT_EQ(cdnv_resolve("udp://127.0.0.1", slots, 2), kCdnvErrBadUrl);
  ASSERT_EQ(cdnv_resolve(peer.Url().c_str(), slots, 2), 0);
  EXPECT_EQ(slots[0].family, AF_INET);
  EXPECT_EQ(slots[0].kind, kCdnvKindUdp);
  EXPECT_EQ(slots[1].family, 0) << "no later IPv4 result";

  CDNVSocket s;
  ASSERT_EQ(cdnv_connect_resolved(slots[0], &s, 5000, 0), 0);
  EXPECT_EQ(cdnv_send(&s, "abc", 3, 0, 0, 1), 3);
  EXPECT_EQ(peer.Receive(), "abc");
  // Reconnecting an open socket replaces it.
  ASSERT_EQ(cdnv_connect_resolved(slots[0], &s, 5000, 0), 0);
  EXPECT_EQ(cdnv_send(&s, "def", 3, 0, 0, 1), 3);
  EXPECT_EQ(peer.Receive(), "def");

  CdnvAddress other = slots[0];
  other.kind = kCdnvKindTrans;
  EXPECT_EQ(cdnv_connect_resolved(other, &s, 5000, 0), kCdnvErrUnsupported);
}

TEST(CdnvNet, TransportBranchNeedsAnIpv4Literal) {
  CDNVSocket s;
  EXPECT_EQ(cdnv_connect("udp://access.nimbrel.test:8000", &s, 5000, 0, true), kCdnvErrTransport);
  EXPECT_EQ(cdnv_connect("udp://0.0.0.0:8000", &s, 5000, 0, true), kCdnvErrTransport);
  EXPECT_EQ(cdnv_connect("udp://255.255.255.255:8000", &s, 5000, 0, true), kCdnvErrTransport);
  EXPECT_EQ(cdnv_connect("udp://[::1]:8000", &s, 5000, 0, true), kCdnvErrTransport);
  // Without a transport: sends fail with -2, receives find nothing.
  char b[8] = {};
  int32_t type = 0;
  s.kind = kCdnvKindTrans;
  EXPECT_EQ(cdnv_send(&s, b, 8, 0, 0, 2), kCdnvErrTransport);
  EXPECT_EQ(cdnv_recv(&s, b, 8, 0, &type), 0);
  EXPECT_EQ(cdnv_close(&s), 0);
  TransParams p;
  EXPECT_TRUE(p.AddServer("udp://10.1.2.3:8000"));
  EXPECT_TRUE(p.AddServer("udp://10.1.2.3:8000"));  // listed once
  EXPECT_FALSE(p.AddServer("udp://access.nimbrel.test:8000"));
  EXPECT_FALSE(p.AddServer("udp://[::1]:8000"));
  EXPECT_EQ(p.serverCount, 1u);
  EXPECT_EQ(p.servers[0].ip, inet_addr("10.1.2.3"));
  EXPECT_EQ(p.servers[0].port, 8000);
}

// Two transport sockets of one room through the loopback voice relay: the rooms' voice (data
// type 2) arrives as voice, their signalling (any other type) as signalling, each reported by its
// package type; nothing waiting answers the time-out code at once; a closed socket sends no more.
TEST(CdnvNet, TransportBranchCarriesVoiceAndSignalling) {
  nvtest::VoiceRelayFixture relay;
  const std::string url = "udp://127.0.0.1:" + std::to_string(relay.port());
  CDNVSocket a, b;
  a.transParams.roomId = b.transParams.roomId = 77;
  a.transParams.memberId = 1;
  b.transParams.memberId = 2;
  ASSERT_EQ(cdnv_connect(url.c_str(), &a, 5000, 0, true), 0);
  ASSERT_EQ(cdnv_connect(url.c_str(), &b, 5000, 0, true), 0);
  ASSERT_NE(a.transport, nullptr);
  EXPECT_EQ(a.kind, kCdnvKindTrans);
  EXPECT_EQ(a.transAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(a.transPort, relay.port());
  char buf[256];
  int32_t type = 0;
  EXPECT_EQ(cdnv_recv(&b, buf, sizeof(buf), 0, &type), kCdnvErrTimeout);
  EXPECT_EQ(cdnv_send(&b, "hello", 5, 0, 0, 1), 5);  // b's session is made, the relay knows b
  ASSERT_TRUE(Eventually([&] { return relay.Clients().size() == 1; }));
  EXPECT_EQ(cdnv_send(&a, "signal", 6, 0, 0, 3), 6);
  // A room data packet of member 1 in room 77: the header the transport reads the source from.
  std::string voice("\x29\x29\x00\x00\x10\x00\xFE\x00\x00\x00\x00\x00\x00\x00\x4D\x00\x01\x00\x00\x00\x01", 21);
  voice += "voice";
  EXPECT_EQ(cdnv_send(&a, voice.data(), static_cast<uint32_t>(voice.size()), 0, 0, 2), static_cast<int32_t>(voice.size()));
  EXPECT_EQ(a.sendType, 2);
  std::vector<std::pair<int32_t, std::string>> got;
  ASSERT_TRUE(Eventually([&] {
    const int32_t n = cdnv_recv(&b, buf, sizeof(buf), 0, &type);
    if (n > 0) got.emplace_back(type, std::string(buf, static_cast<size_t>(n)));
    return got.size() == 2;
  }));
  EXPECT_EQ(b.lastPackageType, got.back().first);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], std::make_pair(int32_t{1}, voice));
  EXPECT_EQ(got[1], std::make_pair(int32_t{2}, std::string("signal")));
  EXPECT_EQ(cdnv_close(&a), 0);
  EXPECT_EQ(a.transport, nullptr);
  EXPECT_EQ(cdnv_send(&a, "late", 4, 0, 0, 1), kCdnvErrTransport);
}
