// The receive side on a running transport (manual clock, a recording peer as the server): message
// dispatch, the receiver's gaps, NAKs and statistics, the session's routing, receiver bound and
// period statistics, and the output handlers with their stamp reports.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/trans/voice_test_util.h"
#include "trans/nimvoice_config.h"
#include "trans/nimvoice_receiver.h"
#include "trans/output_mgr.h"
#include "utils/src/common/settings.h"

namespace ostrin {
namespace trans {
namespace {

class ReceiverTest : public SessionRig {
 protected:
  void Items(const std::vector<uint16_t>& seqs, uint8_t streamId, uint8_t flag = kFlagFirst) {
    for (uint16_t q : seqs) Inject(Data({Item(q, flag, streamId)}));
  }
  RecvCounters Counters(uint8_t streamId, size_t* pending = nullptr) {
    RecvCounters c;
    On([&] {
      NimvoiceReceiver* r = s->findReceiver(kPeerMid, streamId);
      ASSERT_NE(r, nullptr);
      c = r->counters();
      if (pending) *pending = r->pendingNaks();
    });
    return c;
  }
  // A pong from the server through the network, waited for until its key has taken effect.
  void ServerPong(uint16_t key, uint16_t value) {
    PPong pong;
    pong.config = {{key, value}};
    ASSERT_TRUE(server.SendTo(server.Received()[0].port, Frame(kUriPong, pong)));
    ASSERT_TRUE(WaitUntil([&] {
      uint16_t now = 0;
      On([&] { now = s->config()->number(key); });
      return now == value;
    }));
  }
  // Every payload waiting in recvfrom, with its type.
  std::vector<std::pair<int, std::string>> Drain() {
    std::vector<std::pair<int, std::string>> out;
    char buf[1500];
    TransAddr from;
    int type = 0;
    for (int n; (n = t->recvfrom(buf, sizeof(buf), &from, &type)) > 0;) {
      EXPECT_EQ(from.port, to.port);
      out.emplace_back(type, std::string(buf, static_cast<size_t>(n)));
    }
    return out;
  }
};

TEST_F(ReceiverTest, DispatchChecksLengthHeaderAndUri) {
  SetConsoleLogEnabled(true);
  testing::internal::CaptureStderr();
  uint32_t before = 0, after = 0;
  On([&] { before = s->handler()->accepted(); });
  const std::string big(1441, 'x');
  Inject(big);  // refused before it is counted
  std::string full = Data({Item(1)});
  Inject(std::string("\x0F\x1F\x10\x03\x00", 5));
  std::string lying = full;
  lying.pop_back();  // 1 byte fewer than its length field says
  Inject(lying);
  PData probeRsp;
  std::string rsp = Frame(0x0F1F1009, probeRsp);
  Inject(rsp);
  Inject(std::string("\x0F\x1F\x10\x02\x00\x06", 6));  // a pong without a body
  Inject(std::string("\x0F\x1F\x10\x05\x00\x08\x02\x00", 8));  // a NAK cut short
  On([&] { after = s->handler()->accepted(); });
  const std::string log = testing::internal::GetCapturedStderr();
  SetConsoleLogEnabled(false);
  EXPECT_EQ(after - before, 5u);
  EXPECT_NE(log.find("handle data error"), std::string::npos) << log;
  EXPECT_NE(log.find("MediaHandler::handle unmarshal failed, len:5 bytes:0f1f100300"), std::string::npos);
  EXPECT_NE(log.find("MediaHandler, no handler for uri f1f1009"), std::string::npos);
  EXPECT_NE(log.find("NimvoiceHandler::onNimvoicePong unmarshal failed"), std::string::npos);
  EXPECT_NE(log.find("NimvoiceHandler::onNimvoiceNak unmarshal failed,"), std::string::npos);
  size_t receivers = 9;
  On([&] { receivers = s->receiverCount(); });
  EXPECT_EQ(receivers, 0u);  // none of them reached a receiver

  // A frame of exactly 1440 bytes is dispatched.
  NimvoiceData item = Item(1);
  item.payload.resize(item.payload.size() + 1440 - Data({item}).size(), 'f');
  const std::string exact = Data({item});
  ASSERT_EQ(exact.size(), 1440u);
  Inject(exact);
  On([&] { receivers = s->receiverCount(); });
  EXPECT_EQ(receivers, 1u);
}

TEST_F(ReceiverTest, GapsQueueTheMissingSequences) {
  struct Row {
    const char* name;
    std::vector<uint16_t> seqs;
    size_t pending;
    uint32_t expected;
    size_t delivered;
  } rows[] = {
      {"10 11 15: 12 to 14 missing", {10, 11, 15}, 3, 6, 3},
      {"10 300: a jump starts afresh", {10, 300}, 0, 2, 2},
      {"10 11 9: an old one, delivered", {10, 11, 9}, 0, 2, 3},
      {"65534 1: 65535 and 0 missing", {65534, 1}, 2, 4, 2},
  };
  uint8_t stream = 10;
  for (const Row& r : rows) {
    Items(r.seqs, ++stream);
    size_t pending = 0;
    const RecvCounters c = Counters(stream, &pending);
    EXPECT_EQ(pending, r.pending) << r.name;
    EXPECT_EQ(c.expected, r.expected) << r.name;
    EXPECT_EQ(Drain().size(), r.delivered) << r.name;
  }
}

TEST_F(ReceiverTest, LossesAreNakedPacedThenGivenUp) {
  Pong({{2001, 2}});  // at most two NAKs per sequence
  Items({10, 11, 14}, 1);  // 12 and 13 missing: one range
  Items({20, 21, 23, 25}, 2);  // 22 and 24 missing: two ranges
  Advance(15);
  ASSERT_TRUE(WaitSent(kUriNak, 2));
  auto naks = Sent(kUriNak);
  std::map<uint8_t, PNak> byStream;
  for (const std::string& f : naks) {
    const PNak n = Decode<PNak>(f);
    byStream[n.streamId] = n;
  }
  ASSERT_EQ(byStream.size(), 2u);
  EXPECT_EQ(byStream[1].ranges, (std::map<uint16_t, uint16_t>{{12, 13}}));
  EXPECT_EQ(byStream[2].ranges, (std::map<uint16_t, uint16_t>{{22, 22}, {24, 24}}));
  EXPECT_EQ(byStream[1].rid, kRid);
  EXPECT_EQ(byStream[1].mid, kMid);
  EXPECT_EQ(byStream[1].srcMid, kPeerMid);
  // The repeat waits the RTO (80 ms before any sample) within [40, 100] ms: the ticks after
  // 60 ms have passed without one.
  Advance(60);
  EXPECT_EQ(Counters(1).nakPackets, 1u);
  EXPECT_EQ(Counters(2).nakPackets, 1u);
  Advance(30);
  ASSERT_TRUE(WaitSent(kUriNak, 4));
  // A third due time gives up: no further NAK, two sequences discarded on stream 1.
  Advance(90);
  Advance(90);
  size_t pending = 9;
  const RecvCounters c = Counters(1, &pending);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(c.nakDiscarded, 2u);
  EXPECT_EQ(c.nakPackets, 2u);
  EXPECT_EQ(c.nakSeqs, 4u);
  EXPECT_EQ(Counters(2).nakPackets, 2u);
}

// The NAK delay is the link's RTO (80 ms before any sample) clamped between key 2003 and key
// 2004: a repeat comes at the first tick at or past the delay after the first NAK, not before.
TEST_F(ReceiverTest, TheNakRepeatWaitsTheRtoClampedToKeys2003And2004) {
  struct Row {
    const char* name;
    uint16_t lo, hi;
    uint32_t delay;
  } rows[] = {
      {"the RTO inside the keys", 40, 100, 80},
      {"raised to key 2003", 90, 120, 90},
      {"cut to key 2004", 20, 50, 50},
  };
  uint8_t stream = 30;
  for (const Row& r : rows) {
    Pong({{2001, 3}, {2003, r.lo}, {2004, r.hi}});
    Items({10, 12}, ++stream);  // 11 missing
    Advance(15);
    ASSERT_EQ(Counters(stream).nakPackets, 1u) << r.name;
    Advance(r.delay - 1);
    EXPECT_EQ(Counters(stream).nakPackets, 1u) << r.name << ": not before the delay";
    Advance(15);
    EXPECT_EQ(Counters(stream).nakPackets, 2u) << r.name << ": within a tick of it";
    Items({11}, stream);  // the loss ends
  }
}

TEST_F(ReceiverTest, NoNaksWhileSrttIsAboveTheLimit) {
  Pong({{2001, 2}}, /*rtt=*/150);
  Items({1, 2, 5}, 1);
  AdvanceBy(300);
  const RecvCounters c = Counters(1);
  EXPECT_EQ(c.nakAdded, 0u);
  EXPECT_EQ(c.nakIgnored, 2u);  // the passes ran and sent nothing
  EXPECT_EQ(c.nakPackets, 0u);
}

TEST_F(ReceiverTest, TypesDuplicatesAndSignalling) {
  Inject(Data({Item(1)}));
  Inject(Data({Item(1)}));                       // a duplicate: not delivered again
  Inject(Data({Item(2, kFlagResent)}));          // resent: type 3
  Inject(Data({Item(3, kFlagFec)}));             // restored: type 4
  Inject(Data({Item(4, kFlagFirst | kFlagFec)}));  // the first-transmission bit wins
  Inject(Data({Item(2, kFlagResent)}));          // a duplicate resend
  NimvoiceData sig;
  sig.seq = 0;
  sig.flag = kFlagFirst;
  sig.payload = "signal";
  Inject(Data({sig}, kKindSignal | kKindVoice));  // bit 0 wins: signalling, once
  std::vector<int> voice;
  std::vector<std::string> signals;
  for (const auto& g : Drain()) {
    if (g.first == 2) {
      signals.push_back(g.second);
    } else {
      voice.push_back(g.first);
    }
  }
  EXPECT_EQ(voice, (std::vector<int>{1, 3, 4, 1}));  // in arrival order: the output does not reorder
  EXPECT_EQ(signals, (std::vector<std::string>{"signal"}));
  const RecvCounters c = Counters(3);
  EXPECT_EQ(c.firstItems, 2u);
  EXPECT_EQ(c.resendRestored, 1u);
  EXPECT_EQ(c.fecRestored, 1u);
  EXPECT_EQ(c.type3, 2u);
  EXPECT_EQ(c.dupR, 1u);
  size_t receivers = 0;
  On([&] { receivers = s->receiverCount(); });
  EXPECT_EQ(receivers, 2u);
}

TEST_F(ReceiverTest, StatisticsEveryTwentySecondsAndAFinalPassOnlyWithItems) {
  Pong({{4, 1}});  // send the statistics messages
  std::vector<uint16_t> seqs;
  for (uint16_t q = 1; q <= 40; ++q) {
    if (q != 5 && q != 6) seqs.push_back(q);
  }
  Items(seqs, 1);
  EXPECT_EQ(Drain().size(), 38u);
  Advance(15);  // the first statistics tick of the receiver and the sender only arms the period
  Advance(20000);
  ASSERT_TRUE(WaitSent(kUriRecvStats, 1));
  const PRecvStats r = Decode<PRecvStats>(Sent(kUriRecvStats)[0]);
  EXPECT_EQ(r.anchorMid, kPeerMid);
  EXPECT_EQ(r.mid, kMid);
  EXPECT_EQ(r.streamId, 1);
  EXPECT_EQ(r.seq, 1);
  EXPECT_EQ(r.stats.at(19), 38);  // items
  EXPECT_EQ(r.stats.at(23), 2);   // real loss
  EXPECT_EQ(r.stats.at(24), 500);  // 2 of 40
  EXPECT_EQ(r.stats.at(28), 1);
  EXPECT_EQ(r.stats.at(29), 40);
  EXPECT_EQ(r.stats.at(30), 38);  // the output stream's pushes
  EXPECT_EQ(r.stats.at(34), 38);  // and deliveries
  EXPECT_TRUE(WaitSent(kUriSendStats, 1));
  // Idle after 30 s: the final pass had no items, so no second report; the receiver goes.
  Advance(10000);
  Advance(15);
  Flush();
  EXPECT_EQ(Sent(kUriRecvStats).size(), 1u);
  size_t receivers = 9, streams = 9;
  On([&] {
    receivers = s->receiverCount();
    streams = t->getOutputMgr()->streams();
  });
  EXPECT_EQ(receivers, 0u);
  EXPECT_EQ(streams, 0u);
}

TEST_F(ReceiverTest, SessionDropsOtherRoomsAndBoundsItsReceivers) {
  Inject(Data({Item(1, kFlagFirst, 1, kPeerMid, kRid + 1)}));  // another room
  NimvoiceData shortItem = Item(2);
  shortItem.payload = "tiny";  // 20 bytes or fewer: no source, so room 0
  Inject(Data({shortItem}));
  Inject(Data({Item(3)}, 0));           // no kind bit: dropped
  Inject(Data({Item(4)}, kKindProbe));  // a probe only: no item handling
  size_t receivers = 9;
  On([&] { receivers = s->receiverCount(); });
  EXPECT_EQ(receivers, 0u);
  for (uint16_t stream = 0; stream < NimvoiceSession::kMaxReceivers + 1; ++stream) {
    Inject(Data({Item(1, kFlagFirst, static_cast<uint8_t>(stream), static_cast<uint16_t>(100 + stream))}));
  }
  On([&] { receivers = s->receiverCount(); });
  EXPECT_EQ(receivers, NimvoiceSession::kMaxReceivers);
  EXPECT_EQ(Drain().size(), NimvoiceSession::kMaxReceivers);
  // Idle receivers end; then a new stream is taken again.
  Advance(30000);
  Advance(15);
  On([&] { receivers = s->receiverCount(); });
  EXPECT_EQ(receivers, 0u);
  Inject(Data({Item(1, kFlagFirst, 200, 300)}));
  On([&] { receivers = s->receiverCount(); });
  EXPECT_EQ(receivers, 1u);
}

TEST_F(ReceiverTest, PeriodStatisticsCountRatesIntoSections) {
  Advance(15);  // the first tick arms the period
  // 100 expected, 90 new, 3 resent and 4 restored later, 3 never: 1000 and 300 per 10000.
  std::vector<uint16_t> missing = {10, 20, 30, 40, 50, 60, 70, 80, 90, 99};
  for (uint16_t q = 1; q <= 100; ++q) {
    if (std::find(missing.begin(), missing.end(), q) == missing.end()) Inject(Data({Item(q)}));
  }
  for (uint16_t q : {10, 20, 30}) Inject(Data({Item(q, kFlagResent)}));
  for (uint16_t q : {40, 50, 60, 70}) Inject(Data({Item(q, kFlagFec)}));
  Advance(4000);
  SessionStats st;
  On([&] { st = s->stats(); });
  EXPECT_EQ(st.c2cLossRate.map().at(1000), 1);
  EXPECT_EQ(st.c2cRestoredLossRate.map().at(400), 1);  // 300 counts under the bound 400
  EXPECT_EQ(st.dwResendRate.map().at(7000), 1);        // no NAK in the period: 0, the lowest bound
  EXPECT_EQ(st.c2cLossContinuePkt.map().at(1), 1);
  EXPECT_EQ(st.recvPkCnt, 97u);
  // Too few packets expected by the packet handler: the ping's figures say so (20000).
  Advance(1000);
  ASSERT_TRUE(WaitSent(kUriPing, 2));
  const PPing ping = Decode<PPing>(Sent(kUriPing).back());
  EXPECT_EQ(ping.pingSeq, 2u);
  EXPECT_EQ(ping.state.at(1000), 20000);
  for (uint16_t k : {1003, 1005, 1007, 1008, 1009, 1010}) EXPECT_EQ(ping.state.at(k), 0) << k;
  EXPECT_EQ(ping.state.count(1001), 0u);
  EXPECT_EQ(ping.os1, "Linux");
  EXPECT_EQ(ping.setting5, 60);
}

TEST_F(ReceiverTest, OutputStreamsAreOrderedAndBounded) {
  OutputMgr* out = t->getOutputMgr();
  NimvoiceData item;
  On([&] {
    out->newStream(9, 2, to.ip, to.port);
    out->newStream(9, 1, to.ip, to.port);
    for (uint16_t q = 1; q <= 1001; ++q) {
      item.seq = q;
      item.payload = q == 1001 ? "one" : std::string(200, 'b');
      out->push(9, 2, item, 1, nowMs());
    }
    item.payload = "small";
    out->push(9, 1, item, 1, nowMs());
    item.payload = std::string(80, 'e');
    out->push(9, 1, item, 1, nowMs());
  });
  char buf[100];
  TransAddr from;
  int type = 0;
  // Stream 1 first (smaller stream id), then stream 2, whose 1001st push dropped the oldest and
  // whose 200-byte records do not fit 100 bytes: dropped one by one until "one".
  EXPECT_EQ(t->recvfrom(buf, sizeof(buf), &from, &type), 5);
  EXPECT_EQ(t->recvfrom(buf, sizeof(buf), &from, &type), 80);
  EXPECT_EQ(t->recvfrom(buf, sizeof(buf), &from, &type), 3);
  EXPECT_EQ(std::string(buf, 3), "one");
  EXPECT_EQ(t->recvfrom(buf, sizeof(buf), &from, &type), 0);
  std::map<uint16_t, uint16_t> stats, again;
  uint32_t discarded = 0, tooSmall = 0;
  On([&] {
    out->withHandler(9, 2, [&](OutputHandler& h) {
      discarded = h.discardCount();
      tooSmall = h.tooSmallCount();
    });
    out->fillStats(9, 1, stats);
    out->fillStats(9, 1, again);
  });
  EXPECT_EQ(discarded, 1u);
  EXPECT_EQ(tooSmall, 999u);
  EXPECT_EQ(stats.at(30), 2);  // pushes
  EXPECT_EQ(stats.at(34), 2);  // deliveries
  EXPECT_EQ(again.at(30), 0);  // a new window
  // At most kMaxStreams streams.
  size_t streams = 0;
  On([&] {
    for (uint32_t i = 0; i < OutputMgr::kMaxStreams + 5; ++i) out->newStream(50, 100 + i, to.ip, to.port);
    streams = out->streams();
  });
  EXPECT_EQ(streams, OutputMgr::kMaxStreams);
}

TEST_F(ReceiverTest, StampReportsGoOnlyToTheConfiguredCollector) {
  nvtest::UdpPeerFixture collector;
  Inject(Data({Item(1, kFlagFirst, 1)}));  // made before the setting: never reports
  zorvan::SetSetting("trans.stamp-collector", "127.0.0.1:" + std::to_string(collector.port()));
  for (uint16_t q = 1; q <= 5; ++q) Inject(Data({Item(q, kFlagFirst, 2)}));
  NimvoiceData sig;
  sig.payload = "own";
  Inject(Data({sig}, kKindSignal));  // the own member's stream: never reported
  zorvan::ClearSetting("trans.stamp-collector");
  bool first = true, second = false;
  On([&] {
    t->getOutputMgr()->withHandler(kPeerMid, 1, [&](OutputHandler& h) { first = h.reportsStamps(); });
    t->getOutputMgr()->withHandler(kPeerMid, 2, [&](OutputHandler& h) { second = h.reportsStamps(); });
  });
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  char buf[1500];
  TransAddr from;
  int type = 0;
  while (t->recvfrom(buf, sizeof(buf), &from, &type) > 0) {
  }
  auto entries = [&] {
    size_t n = 0;
    On([&] { t->getOutputMgr()->withHandler(kPeerMid, 2, [&](OutputHandler& h) { n = h.stampEntries(); }); });
    return n;
  };
  Advance(15);    // arms the output's pass
  Advance(600);   // a pass: arms the stamp period, and reports nothing (a report takes the entries)
  EXPECT_EQ(entries(), 10u);
  Advance(2100);
  ASSERT_TRUE(collector.WaitFor(1, 3000));
  EXPECT_EQ(entries(), 0u);
  Advance(2100);  // the next period's report, empty, follows the first one alone
  ASSERT_TRUE(collector.WaitFor(2, 3000));
  const auto got = collector.Received();
  ASSERT_EQ(got.size(), 2u);
  const PrecvStampInfo info = Decode<PrecvStampInfo>(got[0].bytes);
  EXPECT_EQ(frameUri(got[0].bytes.data()), static_cast<uint32_t>(kUriRecvStampInfo));
  EXPECT_EQ(info.anchorMid, kPeerMid);
  EXPECT_EQ(info.rid, kRid);
  EXPECT_EQ(info.serverIp, to.ip);
  EXPECT_EQ(info.pushTicks.size(), 5u);
  EXPECT_EQ(info.pullTicks.size(), 5u);
  // What the collector sends back is not taken as the server's: a pong from it changes nothing.
  PPong pong;
  pong.config = {{2001, 5}};
  ASSERT_TRUE(collector.SendTo(got[0].port, Frame(kUriPong, pong)));
  // Two pongs of the server after it, each waited for: the network thread reads every socket
  // that is ready at each of its waits, so the collector's datagram has been read and handed on
  // by the time the second one is.
  ServerPong(2002, 77);
  ServerPong(2002, 78);
  uint16_t naks = 9;
  On([&] { naks = s->config()->number(2001); });
  EXPECT_EQ(naks, 0);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
