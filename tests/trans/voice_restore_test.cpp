// The received-packet handler and the path probe on a running transport (manual clock, a
// recording peer as the server): sequence counting, resent items, multi-data messages as FEC
// material, restore through the session, the redundant packets a session accepts, the period's
// loss figures, item sources; probe spreads and when the report leaves.
#include <gtest/gtest.h>

#include "tests/trans/voice_test_util.h"
#include "trans/fec_encoder.h"
#include "trans/nimvoice_probe.h"
#include "trans/pk_handler.h"

namespace ostrin {
namespace trans {
namespace {

class RestoreTest : public SessionRig {
 protected:
  struct Got {
    int type;
    std::string payload;
  };
  std::vector<Got> Drain() {
    std::vector<Got> out;
    char buf[1500];
    TransAddr from;
    int type = 0;
    for (int n; (n = t->recvfrom(buf, sizeof(buf), &from, &type)) > 0;) out.push_back(Got{type, std::string(buf, n)});
    return out;
  }
  // A data message as the session's dispatch decoded it (items kept alive in `store`).
  PData Msg(uint16_t seq, const std::vector<NimvoiceData>& items, std::vector<std::string>& store) {
    store.clear();
    for (const NimvoiceData& i : items) {
      store.emplace_back();
      marshalBody(i, store.back());
    }
    PData d;
    d.seq = seq;
    d.kind = kKindVoice;
    for (const std::string& b : store) d.items.push_back(ByteView{b.data(), static_cast<uint32_t>(b.size())});
    return d;
  }
  // The item list of a data message carrying one item, as field 3 holds it.
  static std::string List(const NimvoiceData& item) {
    std::string body, list;
    marshalBody(item, body);
    marshalStringList({body}, list);
    return list;
  }
  // The data messages and the redundant packet of one FEC group of the peer's items (type 2:
  // three packets), the items numbered from `first`.
  struct Group {
    std::vector<NimvoiceData> items;
    PRedundant redundant;
  };
  Group MakeGroup(FecEncoder& enc, uint16_t firstPacket, uint16_t firstItem) {
    Group g;
    FecStreamId id;
    id.mid = kPeerMid;
    id.rid = kRid;
    id.streamId = 3;
    for (uint16_t i = 0; i < 3; ++i) {
      g.items.push_back(Item(static_cast<uint16_t>(firstItem + i)));
      const std::string list = List(g.items.back());
      if (enc.addPacket(id, list.data(), static_cast<uint32_t>(list.size()), static_cast<uint16_t>(firstPacket + i)) > 0) {
        enc.GetRedundantPkt(g.redundant);
      }
    }
    return g;
  }
};

TEST_F(RestoreTest, SequencesCountWhatWasDue) {
  struct Row {
    std::vector<uint16_t> seqs;
    uint32_t expected;
    uint16_t last;
  } rows[] = {
      {{10, 11, 15}, 6, 15},   // 10, 11, then 12 to 15
      {{10, 300}, 1, 10},      // a jump of more than 200 counts nothing
      {{10, 5}, 1, 10},        // nor does an older packet
      {{65535, 0}, 2, 0},      // the wrap
      {{0, 5}, 2, 5},          // after a counted 0 (the start value) any sequence counts one
      {{10, 10}, 1, 10},       // a repeat adds no sequence
  };
  for (const Row& row : rows) {
    PkCounters c;
    uint16_t last = 0;
    On([&] {
      NimvoicePkHandler h(s);
      std::vector<std::string> store;
      for (uint16_t seq : row.seqs) h.onNimvoicePData(Msg(seq, {Item(seq)}, store), 1);
      c = h.counters();
      last = h.lastSequence();
    });
    EXPECT_EQ(c.expected, row.expected) << row.seqs[1];
    EXPECT_EQ(c.expectedB, row.expected);
    EXPECT_EQ(c.normal, row.seqs.size());
    EXPECT_EQ(last, row.last) << row.seqs[1];
  }
}

TEST_F(RestoreTest, ServerResentItemsAreTypeThreeOnAndAreNotKeptForFec) {
  Pong({{3, 1}});  // FEC on receive
  Inject(Data({Item(1), Item(2, kFlagServerResent), Item(3)}, kKindVoice, 1));
  Inject(Data({Item(4)}, kKindVoice, 2));
  std::vector<int> types;
  for (const Got& g : Drain()) types.push_back(g.type);
  EXPECT_EQ(types, (std::vector<int>{1, 3, 3, 1}));
  uint32_t cached = 0;
  On([&] { cached = s->pkHandler()->decoder().cachedCount(); });
  EXPECT_EQ(cached, 1u);  // only the second message
}

// Multi-data voice items are FEC material only; the packet a group restores reaches the
// application as type 4, under the sender's stream.
TEST_F(RestoreTest, MultiDataCompletesAGroupAndTheRestoredItemIsDelivered) {
  Pong({{3, 1}});
  FecEncoder enc;
  enc.init();
  const Group g = MakeGroup(enc, 1, 101);
  ASSERT_EQ(g.redundant.fecAlgo, 2);
  std::vector<std::string> store;
  MData m;
  m.seq = 1;
  m.kind = kKindVoice;
  const PData first = Msg(1, {g.items[0]}, store);
  m.items = first.items;
  Inject(Frame(kUriMData, m));
  EXPECT_TRUE(Drain().empty());
  Inject(Data({g.items[2]}, kKindVoice, 3));
  Inject(Frame(kUriRedundant, g.redundant));
  const auto got = Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, 1);
  EXPECT_EQ(got[0].payload, g.items[2].payload);
  EXPECT_EQ(got[1].type, 4);
  EXPECT_EQ(got[1].payload, g.items[1].payload);
  PkCounters c;
  On([&] { c = s->pkHandler()->counters(); });
  EXPECT_EQ(c.restored, 1u);
  EXPECT_EQ(c.firstRestored, 1u);
  EXPECT_EQ(c.redundant, 1u);
  EXPECT_EQ(c.redundantBytes, g.redundant.data.size());
}

TEST_F(RestoreTest, RedundantPacketsOfTheRoomAreTakenOthersDropped) {
  FecEncoder enc;
  enc.init();
  Group g = MakeGroup(enc, 1, 1);
  // FEC on receive off: nothing is counted or kept.
  Inject(Frame(kUriRedundant, g.redundant));
  Pong({{3, 1}});
  PRedundant foreign = g.redundant;
  foreign.rid = kRid + 1;
  Inject(Frame(kUriRedundant, foreign));
  PkCounters c;
  uint32_t groups = 0;
  On([&] {
    c = s->pkHandler()->counters();
    groups = s->pkHandler()->decoder().groupCount();
  });
  EXPECT_EQ(c.fec, 0u);
  EXPECT_EQ(groups, 0u);
  // Another member of the room (the sender names its own mid): taken.
  Inject(Frame(kUriRedundant, g.redundant));
  On([&] {
    c = s->pkHandler()->counters();
    groups = s->pkHandler()->decoder().groupCount();
  });
  EXPECT_EQ(c.fec, 1u);
  EXPECT_EQ(groups, 1u);
}

TEST_F(RestoreTest, PeriodLossFiguresBeforeAndAfterRestore) {
  Pong({{3, 1}});
  PkLossFigures few, figures;
  On([&] {
    NimvoicePkHandler h(s);
    FecEncoder enc;
    enc.init();
    std::vector<std::string> store;
    h.checkStats(1000);  // opens the period
    // 29 due, none lost: too few for the figures (key 3007: 30).
    for (uint16_t seq = 1; seq <= 29; ++seq) h.onNimvoicePData(Msg(seq, {Item(seq)}, store), 1);
    h.checkStats(21001);
    few = h.lastFigures();
    // 40 due in 13 groups and a single; 4 lost, the redundant packets of two of their groups arrive.
    for (uint16_t seq = 30; seq <= 69; ++seq) {
      const uint16_t group = static_cast<uint16_t>((seq - 30) / 3);
      const bool lost = seq == 31 || seq == 35 || seq == 40 || seq == 44;
      const NimvoiceData item = Item(seq);
      const std::string list = List(item);
      FecStreamId id;
      id.mid = kPeerMid;
      id.rid = kRid;
      id.streamId = 3;
      PRedundant r;
      const bool made = enc.addPacket(id, list.data(), static_cast<uint32_t>(list.size()), seq) > 0;
      if (made) enc.GetRedundantPkt(r);
      if (!lost) h.onNimvoicePData(Msg(seq, {item}, store), 1);
      if (made && (group == 0 || group == 3)) h.onNimvoiceRedundantData(r);
    }
    h.checkStats(41002);
    figures = h.lastFigures();
  });
  EXPECT_EQ(few.expected, 29u);
  EXPECT_EQ(few.lossRate, 0u);
  EXPECT_EQ(few.fecRestoredLossRate, 0u);
  EXPECT_EQ(figures.expected, 40u);
  EXPECT_EQ(figures.lossCnt, 4u);
  EXPECT_EQ(figures.restore, 2u);
  EXPECT_EQ(figures.lossRate, 1000u);             // 4 of 40
  EXPECT_EQ(figures.fecRestoredLossRate, 500u);  // 2 of 40 after restore
}

TEST_F(RestoreTest, ShortPayloadsKeepThePreviousItemsSource) {
  NimvoiceData shortItem = Item(2);
  shortItem.payload.assign(20, 's');
  Inject(Data({shortItem}, kKindVoice, 1));  // first of its message: source rid 0, not this room
  EXPECT_TRUE(Drain().empty());
  Inject(Data({Item(1), shortItem}, kKindVoice, 2));
  const auto got = Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].payload, std::string(20, 's'));
  NimvoiceReceiver* r = nullptr;
  On([&] { r = s->findReceiver(kPeerMid, 3); });
  EXPECT_NE(r, nullptr);  // both under the peer's member id
}

// --- the probe ---

TEST_F(RestoreTest, ProbeReportsEachGroupsSpread) {
  struct Arrival {
    uint16_t group, seq;
    uint64_t us;
  };
  const std::vector<Arrival> arrivals = {
      {7, 1, 1000}, {7, 2, 1400}, {7, 3, 2100},                 // 1100 / 1
      {8, 1, 1000}, {8, 2, 1400}, {8, 3, 2100}, {8, 4, 2500},   // 1500 / 2
      {9, 1, 5},                                                // one packet: 0
      {10, 1, 1000}, {10, 2, 900}, {10, 3, 1100},               // 900 adds nothing, 1100 adds 200
      {11, 65535, 1000}, {11, 0, 1500},                         // walked 0 first: nothing forward
      {12, 1, 100}, {12, 1, 300}, {12, 2, 350},                 // a later stamp replaces: 50
  };
  On([&] {
    for (const Arrival& a : arrivals) s->probe()->recordArrival(a.group, a.seq, a.us, nowMs());
    s->probe()->onCalculateTimeDiff();
  });
  ASSERT_TRUE(WaitSent(kUriProbeRsp, 1));
  const PProbeRsp rsp = Decode<PProbeRsp>(Sent(kUriProbeRsp)[0]);
  EXPECT_EQ(rsp.version, 2);
  EXPECT_EQ(rsp.rid, kRid);
  EXPECT_EQ(rsp.mid, kMid);
  EXPECT_EQ(rsp.streamId, 0);
  EXPECT_EQ(rsp.spreads, (std::map<uint32_t, uint32_t>{{7, 1100}, {8, 750}, {9, 0}, {10, 200}, {11, 0}, {12, 50}}));
  bool collecting = true;
  On([&] { collecting = s->probe()->collecting(); });
  EXPECT_FALSE(collecting);
}

TEST_F(RestoreTest, ProbeReportLeavesTimeOutAfterTheFirstProbePacket) {
  PData probe;
  probe.kind = kKindVoice | kKindProbe;
  probe.probeSeq = 4;
  probe.seq = 1;
  // Before any capacity the time-out is 0: the first tick at a later millisecond reports.
  Inject(Frame(kUriData, probe));
  EXPECT_TRUE(Sent(kUriProbeRsp).empty());
  Advance(15);
  ASSERT_TRUE(WaitSent(kUriProbeRsp, 1));
  PProbeCapacity cap;
  cap.rid = kRid;
  cap.timeOut = 100;
  Inject(Frame(kUriProbeCapacity, cap));
  probe.seq = 2;
  Inject(Frame(kUriData, probe));
  Advance(60);
  EXPECT_EQ(Sent(kUriProbeRsp).size(), 1u);
  Advance(60);
  ASSERT_TRUE(WaitSent(kUriProbeRsp, 2));
  EXPECT_EQ(Decode<PProbeRsp>(Sent(kUriProbeRsp)[1]).spreads, (std::map<uint32_t, uint32_t>{{4, 0}}));
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
