// Two transports through the loopback voice relay: items in order, a dropped item NAKed, resent
// and delivered as restored, dropped items restored by FEC (XOR and matrix types) from redundant
// packets the relay passes on unchanged, pongs driving srtt and RTO, foreign datagrams ignored,
// and the end report of a session.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/voice_relay_fixture.h"
#include "tests/trans/voice_test_util.h"
#include "trans/nimvoice_config.h"
#include "trans/nimvoice_receiver.h"
#include "trans/nimvoice_sender.h"
#include "trans/pk_handler.h"

namespace ostrin {
namespace trans {
namespace {

constexpr uint64_t kRid = 77;
constexpr uint16_t kMidA = 1, kMidB = 2;

class RelayTest : public testing::Test {
 protected:
  void TearDown() override {
    if (a) releaseTransInterface(a);
    if (b) releaseTransInterface(b);
    SetConsoleLogEnabled(true);
  }
  // Both transports, each with its session toward the relay (made by a first signal); waits until
  // both pinged (the relay knows their member ids) and got their pong.
  void Start(bool manualClock = false) {
    SetConsoleLogEnabled(false);
    if (manualClock) clock.reset(new nvtest::ManualClock());
    to = Loopback(relay.port());
    a = Make(kMidA);
    ASSERT_TRUE(WaitUntil([&] { return relay.Clients().size() == 1; }));  // a first, always
    b = Make(kMidB);
    ASSERT_TRUE(WaitUntil([&] {
      int known = 0;
      for (const auto& c : relay.Clients()) known += c.midKnown;
      return known == 2 && relay.counts().pongs >= 2 && Session(a) && Session(b);
    }));
    ASSERT_TRUE(WaitUntil([&] { return PongsIn(a) && PongsIn(b); }));
    Drain(b);
    Drain(a);
  }
  TransImpl* Make(uint16_t mid) {
    TransParams p;
    p.rid = kRid;
    p.mid = mid;
    TransImpl* t = static_cast<TransImpl*>(createTransInterface(&p));
    t->send("hello", 5, &to, kSendSignal);
    return t;
  }
  NimvoiceSession* Session(TransImpl* t) {
    NimvoiceSession* s = nullptr;
    RunOn(t, [&] { s = t->getVoiceMgr()->findSession(to.ip, to.port); });
    return s;
  }
  bool PongsIn(TransImpl* t) {
    bool answered = false;
    RunOn(t, [&] {
      NimvoiceSession* s = t->getVoiceMgr()->findSession(to.ip, to.port);
      answered = s && s->calculator()->answered() > 0;
    });
    return answered;
  }
  struct Got {
    int type;
    std::string payload;
  };
  std::vector<Got> Drain(TransImpl* t) {
    std::vector<Got> out;
    char buf[1500];
    TransAddr from;
    int type = 0;
    for (int n; (n = t->recvfrom(buf, sizeof(buf), &from, &type)) > 0;) {
      EXPECT_EQ(from.port, relay.port());
      out.push_back(Got{type, std::string(buf, static_cast<size_t>(n))});
    }
    return out;
  }
  // Collects the voice payloads t receives until n have come (or the bound passes).
  std::vector<Got> Collect(TransImpl* t, size_t n, int timeoutMs = 5000) {
    std::vector<Got> all;
    WaitUntil(
        [&] {
          for (Got& g : Drain(t)) {
            if (g.type != 2) all.push_back(std::move(g));
          }
          return all.size() >= n;
        },
        timeoutMs);
    return all;
  }
  void SendVoice(TransImpl* t, const std::string& payload) {
    t->send(payload.data(), static_cast<uint32_t>(payload.size()), &to, kSendVoice);
  }
  // Manual clock: moves it and lets both event threads tick at the new time.
  void Advance(uint32_t ms) {
    clock->AdvanceMs(ms);
    for (TransImpl* t : {a, b}) {
      if (!t) continue;
      RunOn(t, [] {});
      RunOn(t, [] {});
    }
  }
  // Sends n voice payloads from a, 1 ms apart, and returns the type b got each as, by payload
  // (sent: the payloads in order); empty when b did not get them all.
  std::map<std::string, int> SendAndCollect(int n, std::vector<std::string>& sent) {
    sent.clear();
    for (int i = 1; i <= n; ++i) {
      sent.push_back(VoicePacket(kRid, kMidA, "n" + std::to_string(i)));
      SendVoice(a, sent.back());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto got = Collect(b, sent.size());
    std::map<std::string, int> typeOf;
    if (got.size() != sent.size()) return typeOf;
    for (const Got& g : got) typeOf[g.payload] = g.type;
    return typeOf;
  }
  uint16_t LinkPortOf(uint16_t mid) {
    for (const auto& c : relay.Clients()) {
      if (c.midKnown && c.mid == mid) return c.port;
    }
    return 0;
  }

  std::unique_ptr<nvtest::ManualClock> clock;  // first: outlives the transports
  nvtest::VoiceRelayFixture relay;
  TransAddr to;
  TransImpl* a = nullptr;
  TransImpl* b = nullptr;
};

TEST_F(RelayTest, ItemsArriveInOrder) {
  Start();
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    sent.push_back(VoicePacket(kRid, kMidA, "n" + std::to_string(i)));
    SendVoice(a, sent.back());
    if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto got = Collect(b, sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].type, 1) << i;
    EXPECT_EQ(got[i].payload, sent[i]) << i;
  }
}

TEST_F(RelayTest, DroppedItemIsNakedResentAndDeliveredAsRestored) {
  relay.SetPongConfig({{2001, 3}, {3001, 2}});  // NAKs on (three per loss), two resends per item
  Start();
  relay.DropItem(50);
  std::vector<std::string> sent;
  auto typeOf = SendAndCollect(100, sent);
  ASSERT_EQ(typeOf.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(typeOf[sent[i]], i == 49 ? 3 : 1) << i + 1;
  EXPECT_GE(relay.counts().naksForwarded, 1u);
  uint32_t resent = 0;
  NimvoiceSession* sa = Session(a);
  RunOn(a, [&] { resent = sa->sender()->counters().gotCnt; });
  EXPECT_EQ(resent, 1u);
  uint32_t restored = 0, fromA = 0;
  const uint8_t streamA = Session(a)->streamId();
  RunOn(b, [&] {
    NimvoiceSession* s = b->getVoiceMgr()->findSession(to.ip, to.port);
    NimvoiceReceiver* r = s->findReceiver(kMidA, streamA);
    if (r) {
      restored = r->counters().resendRestored;
      fromA = r->counters().items;
    }
  });
  EXPECT_EQ(restored, 1u);
  EXPECT_EQ(fromA, 100u);
}

// No NAKs: what the relay drops comes back only through FEC. The first group is type 2 (three
// items), the pushed type from the next group on.
struct FecRow {
  uint16_t type;
  std::vector<uint16_t> dropped;  // item sequences, within one group of the type
};
class FecRelayTest : public RelayTest, public testing::WithParamInterface<FecRow> {};

TEST_P(FecRelayTest, DroppedItemsAreRestored) {
  const FecRow& row = GetParam();
  relay.SetPongConfig({{2, 1}, {3, 1}, {3000, row.type}});
  Start();
  for (uint16_t d : row.dropped) relay.DropItem(d);
  std::vector<std::string> sent;
  auto typeOf = SendAndCollect(40, sent);
  ASSERT_EQ(typeOf.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const bool dropped = std::count(row.dropped.begin(), row.dropped.end(), i + 1) > 0;
    EXPECT_EQ(typeOf[sent[i]], dropped ? 4 : 1) << i + 1;
  }
  uint32_t restored = 0;
  RunOn(b, [&] { restored = b->getVoiceMgr()->findSession(to.ip, to.port)->pkHandler()->counters().restored; });
  EXPECT_EQ(restored, row.dropped.size());
}

INSTANTIATE_TEST_SUITE_P(Types, FecRelayTest,
                         testing::Values(FecRow{2, {20}}, FecRow{3, {20}}, FecRow{8, {20}}, FecRow{9, {20, 21}},
                                         FecRow{10, {20, 21}}, FecRow{12, {21, 22}}),
                         [](const testing::TestParamInfo<FecRow>& i) { return "Type" + std::to_string(i.param.type); });

TEST_F(RelayTest, PongsDriveSrttAndRto) {
  relay.SetPongTickOffset(100);  // the pong claims the ping left 100 ms before it did
  relay.SetPongConfig({{3000, 9}});
  Start(/*manualClock=*/true);
  auto figures = [&](TransImpl* t) {
    std::vector<uint32_t> f;
    RunOn(t, [&] {
      RTOCalculator* r = t->getVoiceMgr()->findSession(to.ip, to.port)->calculator();
      f = {r->srtt(), r->rttvar(), r->rto()};
    });
    return f;
  };
  EXPECT_EQ(figures(a), (std::vector<uint32_t>{100, 50, 160}));
  uint32_t fecType = 0;
  NimvoiceSession* sa = Session(a);
  RunOn(a, [&] { fecType = sa->sender()->fec().requestedType(); });
  EXPECT_EQ(fecType, 9u);  // the pushed FEC type reached the encoder with the pong
  relay.SetPongTickOffset(60);
  const size_t pongs = relay.counts().pongs;
  Advance(5000);  // the next ping
  ASSERT_TRUE(WaitUntil([&] { return relay.counts().pongs >= pongs + 2; }));
  ASSERT_TRUE(WaitUntil([&] { return figures(a)[0] == 95 && figures(b)[0] == 95; }));  // both pongs handled
  EXPECT_EQ(figures(a), (std::vector<uint32_t>{95, 48, 153}));
  EXPECT_EQ(figures(b), (std::vector<uint32_t>{95, 48, 153}));
}

TEST_F(RelayTest, DatagramsFromAForeignSourceAreIgnored) {
  Start();
  nvtest::UdpPeerFixture stranger;
  const uint16_t linkB = LinkPortOf(kMidB);
  ASSERT_NE(linkB, 0);
  NimvoiceData item;
  item.seq = 1;
  item.flag = kFlagFirst;
  item.payload = VoicePacket(kRid, kMidA, "forged");
  std::string body;
  marshalBody(item, body);
  PData d;
  d.kind = kKindVoice;
  d.items = {ByteView{body.data(), static_cast<uint32_t>(body.size())}};
  ASSERT_TRUE(stranger.SendTo(linkB, Frame(kUriData, d)));
  ASSERT_TRUE(WaitUntil([&] { return b->getNetMod()->foreignDrops() == 1; }));
  SendVoice(a, VoicePacket(kRid, kMidA, "real"));
  const auto got = Collect(b, 1);  // the forged item was dropped before this one was sent
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, VoicePacket(kRid, kMidA, "real"));
  EXPECT_TRUE(Drain(b).empty());
}

TEST_F(RelayTest, EndReportCarriesTheSessionFigures) {
  relay.Keep(kUriEndReportStats);
  Start(/*manualClock=*/true);
  for (int i = 0; i < 40; ++i) SendVoice(a, VoicePacket(kRid, kMidA, "n" + std::to_string(i)));
  ASSERT_EQ(Collect(b, 40).size(), 40u);
  Advance(15);    // the first tick opens the statistics period
  Advance(4000);  // and this one closes it
  releaseTransInterface(a);
  a = nullptr;
  releaseTransInterface(b);
  b = nullptr;
  ASSERT_TRUE(relay.WaitFor(kUriEndReportStats, 2, 3000));
  const auto reports = relay.Kept(kUriEndReportStats);
  ASSERT_EQ(reports.size(), 2u);
  const PEndReportStats ra = Decode<PEndReportStats>(reports[0].bytes);
  const PEndReportStats rb = Decode<PEndReportStats>(reports[1].bytes);
  EXPECT_EQ(ra.version, 2);
  EXPECT_EQ(ra.sdkVersion, 10016u);
  EXPECT_EQ(ra.rid, kRid);
  EXPECT_EQ(ra.mid, kMidA);
  EXPECT_EQ(ra.sendPkCnt, 41u);  // its first signal and 40 voice messages
  EXPECT_EQ(ra.sendDataCnt, 41u);
  EXPECT_EQ(ra.recvPkCnt, 1u);  // b's first signal
  EXPECT_EQ(rb.mid, kMidB);
  EXPECT_EQ(rb.sendPkCnt, 1u);
  EXPECT_EQ(rb.recvPkCnt, 40u);
  EXPECT_EQ(rb.recvDataCnt, 40u);
  // b's period had 40 expected items from a: its rates were counted into the sections.
  using Section = std::map<uint16_t, uint16_t>;
  auto keys = [](const Section& s) {
    std::vector<uint16_t> k;
    for (const auto& e : s) k.push_back(e.first);
    return k;
  };
  const std::vector<uint16_t> lossBounds = {0, 200, 400, 700, 1000, 1500, 2000, 10000};
  for (const PEndReportStats* r : {&ra, &rb}) {
    EXPECT_EQ(keys(r->upBitRate), (std::vector<uint16_t>{0, 10, 20, 30, 40, 50, 60, 200}));
    EXPECT_EQ(keys(r->dwBitRate), (std::vector<uint16_t>{0, 10, 20, 30, 40, 50, 60, 200}));
    EXPECT_EQ(keys(r->dwResendRate), (std::vector<uint16_t>{7000, 8000, 8500, 9000, 9500, 10000}));
    EXPECT_EQ(keys(r->dwFecUseRate), (std::vector<uint16_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 10000}));
    EXPECT_EQ(keys(r->c2cLossRate), lossBounds);
    EXPECT_EQ(keys(r->c2cRestoredLossRate), lossBounds);
    EXPECT_EQ(keys(r->c2sRttSection), (std::vector<uint16_t>{50, 100, 200, 300, 700, 1000, 10000}));
    EXPECT_EQ(keys(r->c2sLossRate), lossBounds);
    EXPECT_EQ(keys(r->c2cLossContinuePkt), (std::vector<uint16_t>{0, 1, 2, 3, 5, 10, 100}));
  }
  EXPECT_EQ(rb.c2cLossRate.at(0), 1);
  EXPECT_EQ(rb.c2cLossContinuePkt.at(0), 1);
  EXPECT_EQ(rb.c2sRttSection.at(100), 1);  // RTO 80 before a sample (the pongs said 0 ms)
  EXPECT_EQ(rb.dwBitRate.at(0), 1);  // the received FEC bytes: none came
  for (const auto& e : ra.c2cLossRate) EXPECT_EQ(e.second, 0) << e.first;  // a expected too few
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
