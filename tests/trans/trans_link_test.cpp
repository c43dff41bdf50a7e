// Links on a running transport: ids, the connect -> connected -> ready path of a UDP link in one
// call, the ready time-out, close, sends, data to the data handler, and the network module's
// delayed removal of a closed connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/udp_peer_fixture.h"
#include "tests/trans/trans_test_util.h"
#include "trans/conn.h"
#include "trans/net_mod.h"
#include "trans/timer_pool.h"
#include "trans/udp_link.h"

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
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Count(), 2u);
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
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // several event-thread steps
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

TEST(ConnTest, OnlyUdpConnectionsAreMade) {
  TransParams p;
  TransImpl* t = static_cast<TransImpl*>(createTransInterface(&p));
  ConnParams c;
  c.kind = 3;
  EXPECT_EQ(t->getNetMod()->createConn(c, 1), -1);
  c.kind = kConnTcp;
  EXPECT_EQ(t->getNetMod()->createConn(c, 1), -1);
  EXPECT_EQ(t->getNetMod()->connect(123456, 0, 0), -1);
  releaseTransInterface(t);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
