// Links on a running transport: ids, the connect -> connected -> ready path of a UDP link in one
// call, the ready time-out, close, sends, data to the data handler, and the network module's
// delayed removal of a closed connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/udp_peer_fixture.h"
#include "tests/trans/trans_test_util.h"
#include "trans/conn.h"
#include "trans/net_mod.h"
#include "trans/timer_pool.h"
#include "trans/udp_link.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {
namespace {

struct Handler : ILinkHandler, IDataHandler {
  bool callReady = true;
  std::atomic<int> connected{0}, closed{0}, ticks{0};
  std::vector<std::string> data;  // event thread
  void onChannelConnected(LinkBase* link) override {
    ++connected;
    if (callReady) link->onReady();
  }
  void onChannelClosed(LinkBase*) override { ++closed; }
  void onTick(LinkBase*, uint32_t) override { ++ticks; }
  void handle(const char* d, uint32_t n, uint32_t, LinkBase*, uint32_t) override { data.emplace_back(d, n); }
};

class LinkTest : public testing::Test {
 protected:
  void SetUp() override {
    TransParams p;
    t = static_cast<TransImpl*>(createTransInterface(&p));
    ASSERT_NE(t, nullptr);
  }
  void TearDown() override {
    RunOn(t, [&] { links.clear(); });
    releaseTransInterface(t);
  }
  UdpLink* Make(uint16_t port) {
    UdpLink* l = nullptr;
    RunOn(t, [&] {
      links.emplace_back(new UdpLink(t, &h, &h));
      l = links.back().get();
      l->connect(htonl(INADDR_LOOPBACK), port);
    });
    return l;
  }
  uint32_t Status(LinkBase* l) {
    uint32_t s = 99;
    RunOn(t, [&] { s = l->status(); });
    return s;
  }
  nvtest::ManualClock clock;  // declared first: outlives the transport
  Handler h;                  // outlives the links (TearDown deletes them)
  TransImpl* t = nullptr;
  std::vector<std::unique_ptr<UdpLink>> links;
};

TEST_F(LinkTest, UdpLinkIsReadyWithinConnectAndCarriesData) {
  nvtest::UdpPeerFixture server(/*echo=*/true);
  UdpLink* a = Make(server.port());
  UdpLink* b = Make(server.port());
  EXPECT_GT(a->linkId(), 100u);
  EXPECT_EQ(b->linkId(), a->linkId() + 1);
  size_t timers = 0;
  RunOn(t, [&] { timers = t->getTimerPool()->size(); });
  EXPECT_EQ(timers, 3u);  // the facade timer and each link's tick timer: no time-out pending
  EXPECT_EQ(Status(a), static_cast<uint32_t>(kLinkReady));
  EXPECT_EQ(h.connected.load(), 2);
  EXPECT_EQ(h.ticks.load(), 2);  // onReady ticks at once
  RunOn(t, [&] {
    a->onConnected();  // in status 3: nothing
    EXPECT_EQ(a->status(), static_cast<uint32_t>(kLinkReady));
    const std::string frame("\x0F\x1F\x10\x03\x00\x09" "abc", 9);
    a->send(frame.data(), static_cast<uint32_t>(frame.size()));
    const std::string big(1441, 'x');
    a->send(big.data(), 1441);  // too long: not sent
    a->send(big.data(), 1440);  // sent as it stands (the echo comes back, its length field fails)
  });
  ASSERT_TRUE(server.WaitFor(2, 3000));
  // One socket, in order: a 1441-byte datagram, had it gone, would have come second.
  EXPECT_EQ(server.Received()[1].bytes.size(), 1440u);
  ASSERT_TRUE(WaitUntil([&] {
    size_t n = 0;
    RunOn(t, [&] { n = h.data.size(); });
    return n >= 1;
  }));
  RunOn(t, [&] { EXPECT_EQ(h.data[0], std::string("\x0F\x1F\x10\x03\x00\x09" "abc", 9)); });
}

TEST_F(LinkTest, LinkThatIsNeverReadyClosesAfterTheReadyTimeOut) {
  nvtest::UdpPeerFixture server;
  h.callReady = false;
  UdpLink* l = Make(server.port());
  EXPECT_EQ(Status(l), static_cast<uint32_t>(kLinkConnected));
  clock.AdvanceMs(1990);
  ASSERT_TRUE(RunOn(t, [] {}));  // two event-thread steps at the new time: the timers ticked
  ASSERT_TRUE(RunOn(t, [] {}));
  EXPECT_EQ(h.closed.load(), 0);
  clock.AdvanceMs(20);  // the timers are ticked only when more than 10 ms have passed
  ASSERT_TRUE(WaitUntil([&] { return h.closed.load() == 1; }));
  EXPECT_EQ(Status(l), static_cast<uint32_t>(kLinkClosed));
  bool closedAgain = false;
  RunOn(t, [&] { closedAgain = l->close(); });  // no connection: true, nothing else
  EXPECT_TRUE(closedAgain);
  EXPECT_EQ(h.closed.load(), 1);
}

TEST_F(LinkTest, ReadyLinkTicksEvery5Seconds) {
  nvtest::UdpPeerFixture server;
  Make(server.port());
  EXPECT_EQ(h.ticks.load(), 1);
  clock.AdvanceMs(5000);
  ASSERT_TRUE(WaitUntil([&] { return h.ticks.load() == 2; }));
  clock.AdvanceMs(15000);  // three periods late: caught up in one tick
  ASSERT_TRUE(WaitUntil([&] { return h.ticks.load() == 5; }));
  EXPECT_EQ(h.closed.load(), 0);
}

TEST_F(LinkTest, ClosedConnectionIsRemovedByTheNextPass) {
  nvtest::UdpPeerFixture server;
  UdpLink* l = Make(server.port());
  uint32_t id = 0;
  RunOn(t, [&] { id = l->connId(); });
  ASSERT_NE(t->getNetMod()->connMgr()->find(id), nullptr);
  EXPECT_EQ(t->getNetMod()->closeConn(0), -1);
  testing::internal::CaptureStderr();
  RunOn(t, [&] { l->close(); });
  ASSERT_TRUE(WaitUntil([&] { return t->getNetMod()->connMgr()->find(id) == nullptr; }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CConnMgr::checkDelayRemove, connId " + std::to_string(id)), std::string::npos);
  EXPECT_NE(log.find("CConnMgr::removeConn, connId " + std::to_string(id)), std::string::npos);
  EXPECT_EQ(t->getNetMod()->ioEngine()->readInterestCount(), 0u);
}

TEST(ConnTest, UnknownKindsAreRefused) {
  TransParams p;
  TransImpl* t = static_cast<TransImpl*>(createTransInterface(&p));
  ConnParams c;
  c.kind = 3;
  EXPECT_EQ(t->getNetMod()->createConn(c, 1), -1);
  EXPECT_EQ(t->getNetMod()->connect(123456, 0, 0), -1);
  releaseTransInterface(t);
}

// Records what a connection posts (network thread).
struct EventSink : IEventHandler {
  std::mutex mu;
  std::vector<std::pair<uint32_t, std::string>> events;  // type, data
  void onEvent(const ConnEvent* ev) override {
    if (ev->type == kConnStatus) return;
    std::lock_guard<std::mutex> lock(mu);
    events.emplace_back(ev->type, std::string(ev->data ? ev->data : "", ev->length));
  }
  std::vector<std::pair<uint32_t, std::string>> Take() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  bool Has(uint32_t type, size_t n = 1) {
    return WaitUntil([&] {
      size_t k = 0;
      for (const auto& e : Take()) k += e.first == type;
      return k >= n;
    });
  }
};

// A TCP listener on 127.0.0.1 that accepts one connection.
struct TcpServer {
  int listenFd = -1, fd = -1;
  uint16_t port = 0;
  TcpServer() {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    ::listen(listenFd, 1);
  }
  ~TcpServer() {
    if (fd >= 0) ::close(fd);
    ::close(listenFd);
  }
  bool Accept() {
    fd = ::accept(listenFd, nullptr, nullptr);
    return fd >= 0;
  }
  void Write(const std::string& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
  std::string Read(size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
      const ssize_t got = ::recv(fd, buf, sizeof(buf), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
};

TEST(ConnTest, TcpConnectionCutsTheStreamIntoFrames) {
  TransParams p;
  TransImpl* t = static_cast<TransImpl*>(createTransInterface(&p));
  NetMod* net = t->getNetMod();
  TcpServer server;
  EventSink sink;
  ConnParams c;
  c.kind = kConnTcp;
  c.remoteIp = htonl(INADDR_LOOPBACK);
  c.remotePort = server.port;
  c.events = &sink;
  c.frameCheck = &streamFrameLength;
  const int id = net->createConn(c, 7);
  ASSERT_GT(id, 0);
  ASSERT_EQ(net->connect(static_cast<uint32_t>(id), 0, 0), 0);
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(sink.Has(kConnConnected));
  // A frame in two pieces is one event; two frames in one write are two.
  const std::string f1("\x0F\x1F\x10\x03\x00\x08" "ab", 8);
  const std::string f2("\x0F\x1F\x10\x02\x00\x07" "c", 7);
  server.Write(f1.substr(0, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Write(f1.substr(3));
  server.Write(f2 + f1);
  ASSERT_TRUE(sink.Has(kConnData, 3));
  std::vector<std::string> frames;
  for (const auto& e : sink.Take()) {
    if (e.first == kConnData) frames.push_back(e.second);
  }
  EXPECT_EQ(frames, (std::vector<std::string>{f1, f2, f1}));
  // Sending: the bytes reach the peer as they stand.
  net->sendTo(static_cast<uint32_t>(id), f2.data(), static_cast<uint32_t>(f2.size()), 0, 0);
  EXPECT_EQ(server.Read(f2.size()), f2);
  // A length field the stream cannot hold fails the connection.
  server.Write(std::string("\x0F\x1F\x10\x03\x00\x05", 6));
  EXPECT_TRUE(sink.Has(kConnError));
  net->closeConn(static_cast<uint32_t>(id));

  // Nobody listening: the connect fails with an error event, not a connected one.
  EventSink refused;
  c.events = &refused;
  c.remotePort = server.port;
  ::close(server.listenFd);
  server.listenFd = ::socket(AF_INET, SOCK_STREAM, 0);  // the port is no longer listened on
  const int id2 = net->createConn(c, 8);
  ASSERT_GT(id2, 0);
  net->connect(static_cast<uint32_t>(id2), 0, 0);
  EXPECT_TRUE(refused.Has(kConnError));
  for (const auto& e : refused.Take()) EXPECT_NE(e.first, static_cast<uint32_t>(kConnConnected));
  releaseTransInterface(t);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
