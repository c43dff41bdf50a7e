// Speed tests on a running transport (manual clock): a whole run against a loopback policy
// server and access point of the room, the requests' fields, the test train's pace, echoes (a
// repeated one recorded once), the result set and its confirmation, a result set cut to one
// datagram; and the policies, points and addresses that are refused.
#include <gtest/gtest.h>

#include <memory>

#include "tests/trans/voice_test_util.h"
#include "trans/nimvoice_link.h"
#include "trans/trans_speed.h"

namespace ostrin {
namespace trans {
namespace {

class SpeedTest : public SessionRig {
 protected:
  void Params(TransParams& p) override {
    snprintf(p.openID, sizeof(p.openID), "player-1");
    p.businessId = 4242;
    p.callType = 3;
    p.netType = 2;
    p.extParam1 = 11;
    p.extParam2 = 12;
    p.devicesType = 6;
    p.servers[0] = Loopback(policy.port());
    p.servers[1] = Loopback(point.port());
    p.serverCount = 2;
  }
  static PSockAddr Addr(uint16_t port) {
    PSockAddr a;
    a.ipv4 = Loopback(port).ip;
    a.port = port;
    return a;
  }
  static std::string Point(uint16_t port, uint16_t cnt, uint16_t gap, uint16_t timeOut, uint16_t size) {
    PSpeedAccessInfo info;
    info.addr = Addr(port);
    info.speedCnt = cnt;
    info.speedGap = gap;
    info.speedTimeOut = timeOut;
    info.speedPktSize = size;
    std::string b;
    marshalBody(info, b);
    return b;
  }
  static PSpeedPolicyRsp Policy(std::vector<std::string> points, uint32_t interval = 500) {
    PSpeedPolicyRsp rsp;
    rsp.speedId = 42;
    rsp.needTest = 1;
    rsp.speedInterval = interval;
    rsp.accessPoints = std::move(points);
    return rsp;
  }
  uint32_t State() {
    uint32_t st = 0;
    On([&] { st = s->speedMgr()->state(); });
    return st;
  }
  size_t RoundTrips() {
    size_t n = 0;
    On([&] { n = s->speedMgr()->handler().roundTrips().size(); });
    return n;
  }
  // A pong names the policy server and lets every batch trigger the test (key 5 off); two voice
  // batches make the manager ask for the policy. True once the policy server has the request.
  bool AskForPolicy() {
    PPong pong;
    pong.sendTick = nowMs();
    pong.config = {{5, 0}};
    pong.addr = Addr(policy.port());
    Inject(Frame(kUriPong, pong));
    const std::string voice = VoicePacket(kRid, kMid, "v");
    t->send(voice.data(), static_cast<uint32_t>(voice.size()), &to, kSendVoice);
    t->send(voice.data(), static_cast<uint32_t>(voice.size()), &to, kSendVoice);
    return policy.WaitFor(1, 3000);
  }
  nvtest::UdpPeerFixture policy;
  nvtest::UdpPeerFixture point;
};

TEST_F(SpeedTest, ARunTestsThePointAndReportsItsResult) {
  ASSERT_TRUE(AskForPolicy());
  const auto asked = OfUri(policy.Received(), kUriSpeedPolicyReq);
  ASSERT_EQ(asked.size(), 1u);
  const PSpeedPolicyReq req = Decode<PSpeedPolicyReq>(asked[0]);
  EXPECT_EQ(req.openId, "player-1");
  EXPECT_EQ(req.businessId, 4242u);
  EXPECT_EQ(req.callType, 3);
  EXPECT_EQ(req.netType, 2);
  EXPECT_EQ(State(), 1u);
  const uint16_t linkPort = policy.Received()[0].port;

  // The policy: one point, three packets 100 ms apart within a second.
  ASSERT_TRUE(policy.SendTo(linkPort, Frame(kUriSpeedPolicyRsp, Policy({Point(point.port(), 3, 100, 1000, 20)}))));
  ASSERT_TRUE(WaitUntil([&] { return State() == 3; }));
  Advance(15);  // the result step starts the point
  EXPECT_EQ(State(), 4u);
  const uint32_t start = nowMs();
  AdvanceBy(360);
  ASSERT_TRUE(point.WaitFor(3, 3000));
  AdvanceBy(120);
  const auto train = OfUri(point.Received(), kUriSpeedTestPkt);
  ASSERT_EQ(train.size(), 3u);  // speedCnt
  std::vector<PSpeedTestPkt> pkts;
  for (const std::string& f : train) pkts.push_back(Decode<PSpeedTestPkt>(f));
  EXPECT_GE(pkts[0].sendTick - start, 100u);
  EXPECT_LT(pkts[0].sendTick - start, 100u + 15);
  for (size_t i = 0; i < pkts.size(); ++i) {
    EXPECT_EQ(pkts[i].seq, i);
    EXPECT_EQ(pkts[i].speedId, 42u);
    EXPECT_EQ(pkts[i].rid, kRid);
    EXPECT_EQ(pkts[i].mid, kMid);
    EXPECT_EQ(pkts[i].payload, std::string(20, 'a'));
    if (i > 0) {
      EXPECT_GE(pkts[i].sendTick - pkts[i - 1].sendTick, 100u);
      EXPECT_LT(pkts[i].sendTick - pkts[i - 1].sendTick, 100u + 15);
    }
  }
  // Echoes: each with a mark, a server value and a server sequence; the last one twice; one
  // with an empty sequence list (dropped).
  const uint16_t testPort = point.Received()[0].port;
  for (size_t i = 0; i < pkts.size(); ++i) {
    PSpeedTestPkt echo = pkts[i];
    echo.mark = 7;
    echo.serverValue = 5;
    echo.serverSeqs = {static_cast<uint16_t>(100 + i)};
    point.SendTo(testPort, Frame(kUriSpeedTestPkt, echo));
    if (i == 2) point.SendTo(testPort, Frame(kUriSpeedTestPkt, echo));
  }
  PSpeedTestPkt empty = pkts[0];
  empty.serverSeqs.clear();
  point.SendTo(testPort, Frame(kUriSpeedTestPkt, empty));
  ASSERT_TRUE(WaitUntil([&] { return RoundTrips() == 3; }));
  // The next result step: no point left, the result set goes to the policy server.
  AdvanceBy(60);
  ASSERT_TRUE(WaitUntil([&] { return !OfUri(policy.Received(), kUriSpeedResultSetReq).empty(); }));
  EXPECT_EQ(State(), 5u);
  const PSpeedResultSetReq set = Decode<PSpeedResultSetReq>(OfUri(policy.Received(), kUriSpeedResultSetReq)[0]);
  EXPECT_EQ(set.speedId, 42u);
  EXPECT_EQ(set.rid, kRid);
  EXPECT_EQ(set.openId, "player-1");
  EXPECT_EQ(set.netType, 2);
  EXPECT_EQ(set.callType, 3);
  EXPECT_EQ(set.valueA, 11u);
  EXPECT_EQ(set.valueB, 12u);
  EXPECT_EQ(set.devicesType, 6);
  ASSERT_EQ(set.results.size(), 1u);
  PSpeedResult result;
  Unpack u(set.results[0].data(), set.results[0].size());
  result.unmarshal(u);
  ASSERT_FALSE(u.error());
  EXPECT_EQ(result.speedCnt, 3);
  EXPECT_EQ(result.speedPktSize, 20);
  EXPECT_EQ(result.addr.port, point.port());
  EXPECT_EQ(result.sent, 3);
  EXPECT_EQ(result.serverValue, 5);
  EXPECT_EQ(result.rtts.size(), 3u);
  EXPECT_EQ(result.serverSeqs, (std::vector<uint16_t>{100, 101, 102}));
  EXPECT_EQ(result.marks, (std::vector<uint16_t>{7}));
  // A confirmation of another run changes nothing; the run's own ends it.
  const uint16_t resultPort = OfUri(policy.Received(), kUriSpeedResultSetReq).empty()
                                  ? 0
                                  : policy.Received().back().port;
  PSpeedResultSetRsp done;
  done.speedId = 41;
  uint32_t accepted = 0;
  On([&] { accepted = s->handler()->accepted(); });
  policy.SendTo(resultPort, Frame(kUriSpeedResultSetRsp, done));
  done.speedId = 42;
  ASSERT_TRUE(WaitUntil([&] {
    uint32_t now = 0;
    On([&] { now = s->handler()->accepted(); });
    return now > accepted;
  })) << "the confirmation was handled";
  EXPECT_EQ(State(), 5u);
  policy.SendTo(resultPort, Frame(kUriSpeedResultSetRsp, done));
  ASSERT_TRUE(WaitUntil([&] { return State() == 7; }));
}

// A point whose echoes each name 100 server sequences gives a result set that passes one datagram:
// it goes out cut to fit, with a log line.
TEST_F(SpeedTest, AResultSetTooLargeForOneDatagramGoesOutCutToFit) {
  ASSERT_TRUE(AskForPolicy());
  const uint16_t linkPort = policy.Received()[0].port;
  ASSERT_TRUE(policy.SendTo(linkPort, Frame(kUriSpeedPolicyRsp, Policy({Point(point.port(), 10, 30, 1000, 20)}))));
  ASSERT_TRUE(WaitUntil([&] { return State() == 3; }));
  Advance(15);
  AdvanceBy(330);
  ASSERT_TRUE(point.WaitFor(10, 3000));
  const uint16_t testPort = point.Received()[0].port;
  for (const std::string& f : OfUri(point.Received(), kUriSpeedTestPkt)) {
    PSpeedTestPkt echo = Decode<PSpeedTestPkt>(f);
    echo.mark = static_cast<uint16_t>(echo.seq);
    echo.serverValue = 5;
    for (uint16_t j = 0; j < 100; ++j) echo.serverSeqs.push_back(static_cast<uint16_t>(echo.seq * 100 + j));
    point.SendTo(testPort, Frame(kUriSpeedTestPkt, echo));
  }
  ASSERT_TRUE(WaitUntil([&] { return RoundTrips() == 10; }));
  SetConsoleLogEnabled(true);
  testing::internal::CaptureStderr();
  AdvanceBy(180);  // past the interval: the result step sends the set
  const bool sent = WaitUntil([&] { return !OfUri(policy.Received(), kUriSpeedResultSetReq).empty(); });
  const std::string log = testing::internal::GetCapturedStderr();
  SetConsoleLogEnabled(false);
  ASSERT_TRUE(sent);
  const std::string frame = OfUri(policy.Received(), kUriSpeedResultSetReq)[0];
  EXPECT_LE(frame.size(), kMaxDatagram);
  EXPECT_GT(frame.size(), kMaxDatagram - 4) << "the datagram is used";
  const PSpeedResultSetReq set = Decode<PSpeedResultSetReq>(frame);
  EXPECT_EQ(set.speedId, 42u);
  EXPECT_EQ(set.openId, "player-1");
  ASSERT_EQ(set.results.size(), 1u);
  PSpeedResult result;
  Unpack u(set.results[0].data(), set.results[0].size());
  result.unmarshal(u);
  ASSERT_FALSE(u.error());
  EXPECT_EQ(result.addr.port, point.port());
  EXPECT_EQ(result.sent, 10);
  EXPECT_EQ(result.rtts.size(), 10u) << "the short lists stay whole";
  EXPECT_EQ(result.marks.size(), 10u);
  ASSERT_GT(result.serverSeqs.size(), 500u);
  ASSERT_LT(result.serverSeqs.size(), 1000u);
  for (size_t i = 0; i < result.serverSeqs.size(); ++i) ASSERT_EQ(result.serverSeqs[i], i) << "the lowest ones kept";
  EXPECT_NE(log.find("[transSpeed] ostrin::trans::TransSpeedMgr::speedResultSetReq result set cut to one datagram "
                     "speedId:42 results:1 of 1, left out rtts:0 serverSeqs:" +
                     std::to_string(1000 - result.serverSeqs.size()) + " marks:0"),
            std::string::npos)
      << log;
}

// Fitting results to the room of one datagram: nothing is cut when they fit; otherwise every list
// of every result gets an even share of the entries left (a shorter list keeps them all), the
// results keep their order and fields, and only results whose fields alone do not fit go.
TEST(SpeedResultFit, ListsShareTheRoomEvenly) {
  const auto make = [](size_t n) {
    std::vector<PSpeedResult> results(n);
    for (size_t i = 0; i < n; ++i) {
      PSpeedResult& r = results[i];
      r.speedCnt = 100;
      r.addr.ipv4 = 0x7F000001;
      r.addr.port = static_cast<uint16_t>(5000 + i);
      r.sent = 100;
      for (uint16_t k = 0; k < 100; ++k) r.rtts.push_back(static_cast<uint16_t>(i * 1000 + k));
      for (uint16_t k = 0; k < 3000; ++k) r.serverSeqs.push_back(k);
      r.marks = {1, 2, 3};
    }
    return results;
  };
  const auto bytes = [](const std::vector<PSpeedResult>& results) {
    PSpeedResultSetReq req;
    for (const PSpeedResult& r : results) {
      req.results.emplace_back();
      marshalBody(r, req.results.back());
    }
    std::string body;
    marshalBody(req, body);
    PSpeedResultSetReq empty;
    std::string none;
    marshalBody(empty, none);
    return body.size() - none.size();  // what the results take in the list
  };
  std::vector<PSpeedResult> small = make(2);
  for (PSpeedResult& r : small) r.serverSeqs.resize(10);
  EXPECT_FALSE(fitSpeedResults(small, 1400).any());
  EXPECT_EQ(small[1].serverSeqs.size(), 10u);

  std::vector<PSpeedResult> five = make(5);
  const SpeedResultCut cut = fitSpeedResults(five, 1300);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_LE(bytes(five), 1300u);
  EXPECT_GT(bytes(five), 1300u - 2 * 15) << "at most one entry short per list";
  const size_t share = five[0].serverSeqs.size();
  for (size_t i = 0; i < five.size(); ++i) {
    EXPECT_EQ(five[i].addr.port, 5000 + i);
    EXPECT_EQ(five[i].marks.size(), 3u) << "shorter than the share: whole";
    EXPECT_EQ(five[i].rtts.size(), share);
    EXPECT_EQ(five[i].serverSeqs.size(), share);
    EXPECT_EQ(five[i].rtts[0], i * 1000) << "a cut list keeps its first entries";
  }
  EXPECT_EQ(cut.results, 0u);
  EXPECT_EQ(cut.rtts, 5 * (100 - share));
  EXPECT_EQ(cut.serverSeqs, 5 * (3000 - share));
  EXPECT_EQ(cut.marks, 0u);

  // Room for the fields of two results only: the other three go, the two keep no entries.
  std::vector<PSpeedResult> tight = make(5);
  const SpeedResultCut gone = fitSpeedResults(tight, 2 * 27 + 1);
  ASSERT_EQ(tight.size(), 2u);
  EXPECT_EQ(gone.results, 3u);
  EXPECT_TRUE(tight[1].rtts.empty());
  EXPECT_EQ(tight[1].addr.port, 5001);
  EXPECT_EQ(bytes(tight), 2u * 27);
}

TEST_F(SpeedTest, PoliciesPointsAndAddressesThatAreRefused) {
  const std::string good = Point(point.port(), 3, 100, 1000, 20);
  nvtest::UdpPeerFixture stranger;  // a loopback port that is none of the room's servers
  struct Row {
    const char* what;
    PSpeedPolicyRsp rsp;
    uint32_t state;
    bool needTest;
    size_t points;
  } rows[] = {
      {"interval above 40000", Policy({good}, 40001), 1, false, 0},
      {"interval 0", Policy({good}, 0), 1, false, 0},
      {"six points", Policy({good, good, good, good, good, good}), 1, false, 0},
      {"no points", Policy({}), 1, false, 0},
      {"no test asked", [&] {
         PSpeedPolicyRsp r = Policy({good});
         r.needTest = 0;
         return r;
       }(), 1, false, 0},
      {"a packet size past a datagram ends the list", Policy({good, Point(point.port(), 3, 100, 1000, 1441), good}),
       3, false, 1},
      {"too many packets", Policy({Point(point.port(), 101, 100, 1000, 20)}), 3, false, 0},
      {"a point that is not a server of the room", Policy({good, Point(stranger.port(), 3, 100, 1000, 20)}), 3,
       false, 1},
      {"a good policy", Policy({good, good}), 3, true, 2},
  };
  for (const Row& row : rows) {
    uint32_t state = 0;
    bool needTest = false;
    size_t points = 0;
    On([&] {
      TransSpeedMgr mgr(s);
      mgr.updatePolicyAddr(Addr(policy.port()));
      mgr.trigger();
      mgr.onSpeedPolicyRsp(row.rsp);
      state = mgr.state();
      needTest = mgr.needTest();
      points = mgr.pendingPoints();
    });
    EXPECT_EQ(state, row.state) << row.what;
    EXPECT_EQ(needTest, row.needTest) << row.what;
    EXPECT_EQ(points, row.points) << row.what;
  }
  // A policy nobody asked for, and a policy address that is none of the room's servers.
  uint32_t state = 9;
  uint16_t policyPort = 1;
  On([&] {
    TransSpeedMgr mgr(s);
    mgr.onSpeedPolicyRsp(Policy({good}));
    state = mgr.state();
    mgr.updatePolicyAddr(Addr(stranger.port()));
    mgr.trigger();
    policyPort = mgr.policyAddr().port;
  });
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(policyPort, 0);
  // What the manager sent went out within its calls on the event thread.
  ASSERT_TRUE(stranger.Sync());
  EXPECT_EQ(stranger.Count(), 0u);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
