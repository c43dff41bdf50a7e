// The transport running: creation and release of both threads, send's checks, datagrams framed
// as data messages over loopback and back through recvfrom, foreign and malformed datagrams
// dropped, descriptors above 1024, the thread base, and SdkInfo.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/udp_peer_fixture.h"
#include "tests/trans/trans_test_util.h"
#include "trans/conn.h"
#include "trans/net_mod.h"
#include "trans/nimvoice_mgr.h"
#include "trans/nimvoice_sender.h"
#include "trans/nimvoice_session.h"
#include "trans/sdk_info.h"
#include "trans/voice_msgs.h"
#include "trans/wire.h"
#include "trans/xthread.h"

namespace ostrin {
namespace trans {
namespace {

TransParams Params() {
  TransParams p;
  p.rid = 77;
  p.mid = 5;
  std::snprintf(p.openID, sizeof(p.openID), "%s", "player-1");
  return p;
}

TransImpl* Create() {
  const TransParams p = Params();
  return static_cast<TransImpl*>(createTransInterface(&p));
}

// A data message of one item, as the transport sends it and a server relays it.
std::string DataFrame(uint8_t kind, uint16_t itemSeq, const std::string& payload) {
  NimvoiceData item;
  item.seq = itemSeq;
  item.flag = kFlagFirst;
  item.streamId = 1;
  item.payload = payload;
  std::string body;
  marshalBody(item, body);
  PData d;
  d.kind = kind;
  d.items = {ByteView{body.data(), static_cast<uint32_t>(body.size())}};
  std::string f;
  packMessage(kUriData, d, f);
  return f;
}

// A room data packet from member 9 of room 77 (the source the receive side reads).
std::string RoomPacket(const std::string& body) {
  std::string p("\x29\x29\x00\x00\x10\x00\xFE\x00\x00\x00\x00\x00\x00\x00\x4D\x00\x09\x00\x00\x00\x00", 21);
  return p + body;
}

// The payloads of the data messages a peer received (the first item of each).
std::vector<std::string> Payloads(const nvtest::UdpPeerFixture& peer) {
  std::vector<std::string> out;
  for (const auto& d : peer.Received()) {
    if (d.bytes.size() < 6 || frameUri(d.bytes.data()) != kUriData) continue;
    PData m;
    Unpack u(d.bytes.data() + 6, d.bytes.size() - 6);
    m.unmarshal(u);
    if (u.error() || m.items.empty()) continue;
    NimvoiceData item;
    Unpack v(m.items[0].data, m.items[0].length);
    item.unmarshal(v);
    out.push_back(item.payload);
  }
  return out;
}

// Polls recvfrom until a datagram arrives (or the bound passes).
int Receive(ITransInterface* t, std::string& out, TransAddr& from, int& type, int timeoutMs = 3000) {
  char buf[2048];
  int n = 0;
  WaitUntil([&] { return (n = t->recvfrom(buf, sizeof(buf), &from, &type)) > 0; }, timeoutMs);
  out.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return n;
}

TEST(TransRuntime, CreateAndReleaseStartAndStopBothThreadsInOrder) {
  testing::internal::CaptureStderr();
  TransImpl* t = Create();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getThread()->state(), kThreadRunning);
  EXPECT_EQ(t->getNetMod()->state(), kThreadRunning);
  uint16_t devices = 0;
  size_t timers = 0;
  ASSERT_TRUE(RunOn(t, [&] {
    devices = t->getSdkInfo()->devicesType();
    timers = t->getTimerPool()->size();
  }));
  EXPECT_EQ(devices, 4);  // none given
  EXPECT_EQ(timers, 1u);  // the facade timer
  releaseTransInterface(t);
  releaseTransInterface(nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  const size_t createStart = log.find("create start");
  const size_t threadStart = log.find("TransImpl::onTransThreadStart");
  const size_t netStart = log.find("name:NetMod start");
  const size_t createEnd = log.find("create end");
  const size_t releaseStart = log.find("release start");
  const size_t stopHook = log.find("TransImpl::onTransThreadStop");
  const size_t removeAll = log.find("CConnMgr::removeAll");
  const size_t threadEnd = log.find("name:TransThread waitUntilExit end");
  const size_t releaseEnd = log.find("release end");
  for (size_t pos : {createStart, threadStart, netStart, createEnd, releaseStart, stopHook, removeAll, threadEnd, releaseEnd})
    ASSERT_NE(pos, std::string::npos) << log;
  EXPECT_LT(createStart, threadStart);
  EXPECT_LT(threadStart, netStart);
  EXPECT_LT(netStart, createEnd);
  EXPECT_LT(releaseStart, stopHook);
  EXPECT_LT(stopHook, removeAll);
  EXPECT_LT(removeAll, threadEnd);
  EXPECT_LT(threadEnd, releaseEnd);
  EXPECT_EQ(CConn::openSockets(), 0);
}

TEST(TransRuntime, SendTakesOnlyDatagramsItCanCarry) {
  nvtest::UdpPeerFixture server;
  TransImpl* t = Create();
  const TransAddr to = Loopback(server.port());
  const std::string big(1441, 'b');
  t->send(big.data(), 0, &to, kSendSignal);  // empty, with data: accepted
  t->send(big.data(), 1441, &to, kSendVoice);  // too long
  t->send(big.data(), 10, &to, 0);
  t->send(big.data(), 10, &to, 3);
  t->send(nullptr, 10, &to, kSendSignal);
  t->send(big.data(), 10, nullptr, kSendSignal);
  t->send("last", 4, &to, kSendVoice);
  // "last" went last, through the same link: anything accepted before it has arrived by then.
  ASSERT_TRUE(WaitUntil([&] { return Payloads(server).size() >= 2; }));
  EXPECT_EQ(Payloads(server), (std::vector<std::string>{"", "last"}));
  // recvfrom without a buffer answers 0 at once; with one, 0 while nothing waits.
  TransAddr from;
  int type = 0;
  EXPECT_EQ(t->recvfrom(nullptr, 100, &from, &type), 0);
  char buf[16];
  EXPECT_EQ(t->recvfrom(buf, sizeof(buf), &from, &type), 0);
  releaseTransInterface(t);
}

// The voice manager: no session before the first send; one per address and port (two ports of
// one address are two sessions, the same port again reuses its own); an event of another id still
// makes its address's session, is logged and sends nothing; the first session is the lowest key;
// clear ends them all.
TEST(TransRuntime, TheVoiceManagerKeepsOneSessionPerAddressAndPort) {
  nvtest::UdpPeerFixture a, b, c;
  TransImpl* t = Create();
  NimvoiceMgr* mgr = t->getVoiceMgr();
  NimvoiceSession* first = nullptr;
  size_t count = 9;
  ASSERT_TRUE(RunOn(t, [&] {
    first = mgr->getFirstSession();
    count = mgr->sessions();
  }));
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(count, 0u);

  const TransAddr toA = Loopback(a.port()), toB = Loopback(b.port());
  t->send("to a", 4, &toA, kSendSignal);
  t->send("to b", 4, &toB, kSendSignal);
  t->send("a again", 7, &toA, kSendSignal);
  ASSERT_TRUE(WaitUntil([&] { return Payloads(a).size() >= 2 && !Payloads(b).empty(); }));
  EXPECT_EQ(Payloads(a), (std::vector<std::string>{"to a", "a again"}));
  EXPECT_EQ(Payloads(b), (std::vector<std::string>{"to b"}));
  const uint16_t low = std::min(a.port(), b.port());
  NimvoiceSession* lowest = nullptr;
  ASSERT_TRUE(RunOn(t, [&] {
    count = mgr->sessions();
    first = mgr->getFirstSession();
    lowest = mgr->findSession(toA.ip, low);
  }));
  EXPECT_EQ(count, 2u);
  ASSERT_NE(lowest, nullptr);
  EXPECT_EQ(first, lowest);

  IEPushData odd;
  odd.evt = 1003;
  odd.ip = toA.ip;
  odd.port = c.port();
  odd.payload = "odd";
  testing::internal::CaptureStderr();
  SenderCounters oddCounters;
  bool made = false;
  ASSERT_TRUE(RunOn(t, [&] {
    mgr->onPushData(odd);
    count = mgr->sessions();
    NimvoiceSession* s = mgr->findSession(odd.ip, odd.port);
    made = s && s->sender();
    if (made) oddCounters = s->sender()->counters();
  }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count, 3u);
  ASSERT_TRUE(made);
  EXPECT_EQ(oddCounters.signalCnt + oddCounters.audioCnt + oddCounters.sendCnt, 0u);
  EXPECT_NE(log.find("NimvoiceMgr::onPushData unknow event type:1003"), std::string::npos) << log;

  ASSERT_TRUE(RunOn(t, [&] {
    mgr->clear();
    count = mgr->sessions();
    first = mgr->getFirstSession();
  }));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(first, nullptr);
  releaseTransInterface(t);
}

TEST(TransRuntime, DatagramsTravelAsDataMessagesBothWays) {
  nvtest::UdpPeerFixture server(/*echo=*/true);
  TransImpl* t = Create();
  const TransAddr to = Loopback(server.port());
  const std::string voice = RoomPacket(std::string("\x00\x01\xff\x80voice", 9));
  const std::string signal("sig\x00nal", 7);
  t->send(voice.data(), static_cast<uint32_t>(voice.size()), &to, kSendVoice);
  t->send(signal.data(), static_cast<uint32_t>(signal.size()), &to, kSendSignal);
  ASSERT_TRUE(WaitUntil([&] { return Payloads(server).size() >= 2; }));
  EXPECT_EQ(Payloads(server), (std::vector<std::string>{voice, signal}));
  const auto got = server.Received();
  EXPECT_EQ(got[0].port, got.back().port);  // one link per server
  EXPECT_GE(got[0].port, 6000);
  EXPECT_LE(got[0].port, 32766);
  // The echo comes back as the server would relay it: the payload of each item, typed by the
  // receiver (1 voice, 2 signalling), from the server's address.
  std::string out;
  TransAddr from;
  int type = 0;
  std::map<int, std::string> byType;
  for (int i = 0; i < 2; ++i) {
    ASSERT_GT(Receive(t, out, from, type), 0);
    byType[type] = out;
    EXPECT_EQ(from.ip, to.ip);
    EXPECT_EQ(from.port, to.port);
  }
  EXPECT_EQ(byType[1], voice);
  EXPECT_EQ(byType[2], signal);
  // A payload too long for the caller's buffer is dropped, not cut; the next one is served.
  t->send(signal.data(), static_cast<uint32_t>(signal.size()), &to, kSendSignal);
  t->send("ok", 2, &to, kSendSignal);
  char tiny[4];
  int n = 0;
  ASSERT_TRUE(WaitUntil([&] { return (n = t->recvfrom(tiny, sizeof(tiny), &from, &type)) > 0; }));
  EXPECT_EQ(std::string(tiny, static_cast<size_t>(n)), "ok");
  releaseTransInterface(t);
}

TEST(TransRuntime, ForeignAndMalformedDatagramsAreDropped) {
  nvtest::UdpPeerFixture server;
  nvtest::UdpPeerFixture stranger;
  TransImpl* t = Create();
  const TransAddr to = Loopback(server.port());
  t->send("hi", 2, &to, kSendSignal);
  ASSERT_TRUE(server.WaitFor(1, 3000));
  const uint16_t linkPort = server.Received()[0].port;
  // From another address: counted and dropped; the peer stays the server.
  ASSERT_TRUE(stranger.SendTo(linkPort, DataFrame(kKindSignal, 1, "forged")));
  ASSERT_TRUE(WaitUntil([&] { return t->getNetMod()->foreignDrops() == 1; }));
  // From the peer but short, lying about its length, longer than it says, or a body cut short.
  std::string lying = DataFrame(kKindSignal, 2, "abc");
  lying[5] = static_cast<char>(lying.size() + 1);
  std::string longer = DataFrame(kKindSignal, 3, "abc") + "x";
  std::string cut = DataFrame(kKindSignal, 4, "abc");
  cut.resize(cut.size() - 3);
  cut[5] = static_cast<char>(cut.size());
  for (const std::string& bad : {std::string("\x0F\x1F\x10\x03\x00", 5), lying, longer, cut}) {
    ASSERT_TRUE(server.SendTo(linkPort, bad));
  }
  ASSERT_TRUE(server.SendTo(linkPort, DataFrame(kKindSignal, 5, "real")));
  std::string out;
  TransAddr from;
  int type = 0;
  ASSERT_GT(Receive(t, out, from, type), 0);
  EXPECT_EQ(out, "real");
  EXPECT_EQ(from.port, server.port());
  char buf[64];
  EXPECT_EQ(t->recvfrom(buf, sizeof(buf), &from, &type), 0);
  // Later sends still go to the server, not to the stranger.
  t->send("again", 5, &to, kSendSignal);
  ASSERT_TRUE(WaitUntil([&] { return Payloads(server).size() >= 2; }));
  EXPECT_EQ(stranger.Count(), 0u);
  releaseTransInterface(t);
}

TEST(TransRuntime, SocketsAboveDescriptor1024Work) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlim_t want = 1300;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) GTEST_SKIP() << "RLIMIT_NOFILE hard limit below " << want;
  const rlimit saved = lim;
  if (lim.rlim_cur < want) {
    lim.rlim_cur = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  // Take every descriptor up to 1100, so that the transport's sockets get higher numbers.
  std::vector<int> held;
  for (;;) {
    const int fd = dup(STDIN_FILENO);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    if (fd >= 1100) break;
  }
  {
    nvtest::UdpPeerFixture server(/*echo=*/true);
    EXPECT_GT(server.fd(), 1024);
    TransImpl* t = Create();
    const TransAddr to = Loopback(server.port());
    t->send("high", 4, &to, kSendSignal);
    std::string out;
    TransAddr from;
    int type = 0;
    ASSERT_GT(Receive(t, out, from, type), 0);
    EXPECT_EQ(out, "high");
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GT(probe, 1025);  // the link's socket took a number above 1024 before it
    ::close(probe);
    releaseTransInterface(t);
  }
  for (int fd : held) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

struct CountingThread : XThread {
  explicit CountingThread(XThreadWaitMode mode) : XThread("Counting", mode) {}
  ~CountingThread() override { stop(); }
  std::atomic<int> steps{0};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  void onStart() override { ++starts; }
  void step(uint32_t) override {
    ++steps;
    if (mode0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void onStop() override { ++stops; }
  bool mode0 = false;
};

TEST(XThreadTest, StartStopAndWakeups) {
  CountingThread t(kWaitSignal);
  testing::internal::CaptureStderr();
  t.stop();  // stopped: nothing to do
  t.start();
  EXPECT_EQ(t.starts.load(), 1);
  EXPECT_EQ(t.state(), kThreadRunning);
  t.start();  // running: refused
  const int before = t.steps.load();
  t.wakeup();
  ASSERT_TRUE(WaitUntil([&] { return t.steps.load() > before; }));
  t.stop();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("name:Counting has stoped"), std::string::npos);
  EXPECT_NE(log.find("start failed, status 1"), std::string::npos);
  EXPECT_EQ(t.stops.load(), 1);
  EXPECT_EQ(t.state(), kThreadStopped);
  // A mode-2 thread steps only when woken: started again, it reaches its wait without a step
  // (the stop's own wake-up is not left for it).
  const int idle = t.steps.load();
  t.start();
  ASSERT_TRUE(WaitUntil([&] { return t.idle(); }));
  EXPECT_EQ(t.steps.load(), idle);
  t.stop();
  EXPECT_EQ(t.starts.load(), 2);  // a stopped thread starts again
  CountingThread spin(kWaitNone);
  spin.mode0 = true;
  spin.start();
  ASSERT_TRUE(WaitUntil([&] { return spin.steps.load() > 3; }));
}

TEST(SdkInfoTest, IdentityStatsAndSettings) {
  nvtest::ManualClock clock;
  SdkInfo info;
  TransParams p = Params();
  p.devicesType = 9;
  info.init(p);
  EXPECT_EQ(info.devicesType(), 9);
  EXPECT_EQ(info.rid(), 77u);
  EXPECT_EQ(info.openId().size(), 512u);
  EXPECT_EQ(info.openId().compare(0, 8, "player-1"), 0);
  clock.AdvanceMs(70000);
  std::map<uint16_t, uint16_t> stats{{1, 9}, {7, 7}};
  info.fillStats(stats);
  EXPECT_EQ(stats[1], 4464);  // 70000 mod 65536
  EXPECT_EQ(stats[2], 0);
  EXPECT_EQ(stats[7], 7);
  struct Row {
    uint32_t key, value;
  } rows[] = {{1, 0},     {2, 0},     {3, 0},     {4, 0},     {5, 60},    {10, 1},    {11, 1},    {1000, 50},
              {2001, 0},  {2002, 100}, {2003, 40}, {2004, 100}, {2005, 300}, {3000, 14}, {3001, 0},
              {3002, 100}, {3005, 300}, {3006, 2},  {3007, 3000}, {9999, 0}};
  for (const Row& r : rows) EXPECT_EQ(SdkInfo::value(r.key), r.value) << r.key;
  // One "[sdkinfo]" line at the first tick, then one per minute.
  testing::internal::CaptureStderr();
  const uint32_t now = nowMs();
  info.onTimer(now);
  info.onTimer(now + 59999);
  info.onTimer(now + 60001);
  const std::string log = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t pos = 0; (pos = log.find("[sdkinfo] sdkVersion:10016 rid:77 mid:5", pos)) != std::string::npos; ++pos) ++lines;
  EXPECT_EQ(lines, 2u);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
