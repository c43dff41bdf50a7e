// The voice sender on a running transport (manual clock, a recording peer as the server):
// sequence numbers and framing, the FEC hook's input, merging, the queue bound, NAK answers and
// their limits, and probe packets.
#include <gtest/gtest.h>

#include "tests/trans/voice_test_util.h"
#include "trans/nimvoice_sender.h"

namespace ostrin {
namespace trans {
namespace {

using SenderTest = SessionRig;

void SendVoice(ITransInterface* t, const TransAddr& to, const std::string& payload) {
  t->send(payload.data(), static_cast<uint32_t>(payload.size()), &to, kSendVoice);
}

// The items of a sent data message, decoded.
std::vector<NimvoiceData> Items(const PData& d) {
  std::vector<NimvoiceData> out;
  for (const ByteView& v : d.items) {
    NimvoiceData i;
    Unpack u(v.data, v.length);
    i.unmarshal(u);
    EXPECT_FALSE(u.error());
    out.push_back(i);
  }
  return out;
}

TEST_F(SenderTest, NumbersFramesAndHandsTheItemListToFec) {
  // The signal sent at set-up: sequence 0, kind 1, one item under the same sequence.
  const auto signals = Sent(kUriData);
  ASSERT_EQ(signals.size(), 1u);
  PData sig = Decode<PData>(signals[0]);
  EXPECT_EQ(sig.seq, 0);
  EXPECT_EQ(sig.kind, kKindSignal);
  ASSERT_EQ(Items(sig).size(), 1u);
  EXPECT_EQ(Items(sig)[0].seq, 0);
  EXPECT_EQ(Items(sig)[0].payload, "hello");

  const std::string big(1414, 'p');
  SendVoice(t, to, big);
  ASSERT_TRUE(WaitSent(kUriData, 2));
  const std::string frame = Sent(kUriData)[1];
  EXPECT_EQ(frame.size(), 1440u);  // 26 bytes around the payload
  const PData d = Decode<PData>(frame);
  EXPECT_EQ(d.version, 4);
  EXPECT_EQ(d.seq, 1);
  EXPECT_EQ(d.kind, kKindVoice);
  EXPECT_EQ(d.constant, kWireConstant);
  const auto items = Items(d);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].seq, 1);
  EXPECT_EQ(items[0].flag, kFlagFirst);
  EXPECT_EQ(items[0].streamId, s->streamId());
  EXPECT_EQ(items[0].payload, big);
  // One byte more does not fit a datagram: queued and cached, never sent.
  SendVoice(t, to, big + "x");
  t->send("second", 6, &to, kSendSignal);
  ASSERT_TRUE(WaitSent(kUriData, 3));
  const PData next = Decode<PData>(Sent(kUriData)[2]);
  EXPECT_EQ(next.kind, kKindSignal);
  EXPECT_EQ(next.seq, 1);
  bool cached = false;
  On([&] { cached = s->sender()->cached(2) != nullptr; });
  EXPECT_TRUE(cached);

  // What the FEC encoder protects is each data message's item list exactly as the message
  // carries it (what the receiver's restore rebuilds), not the framed message: with FEC on,
  // three voice messages make a group (type 2, the first group's), whose redundant packet is the
  // XOR of the three lists and describes them by packet sequence and length.
  Pong({{2, 1}});
  SendVoice(t, to, "third, the longest of the group");
  SendVoice(t, to, "fourth");
  SendVoice(t, to, "fifth");
  ASSERT_TRUE(WaitSent(kUriRedundant, 1));
  const auto data = Sent(kUriData);
  ASSERT_EQ(data.size(), 6u);
  std::vector<std::string> lists;
  for (size_t i : {3, 4, 5}) lists.push_back(data[i].substr(9, data[i].size() - 9 - 5));
  std::string xorOf(lists[0].size(), '\0');
  for (const std::string& l : lists) {
    for (size_t i = 0; i < l.size(); ++i) xorOf[i] = static_cast<char>(xorOf[i] ^ l[i]);
  }
  const PRedundant r = Decode<PRedundant>(Sent(kUriRedundant)[0]);
  EXPECT_EQ(r.fecAlgo, 2);
  EXPECT_EQ(r.groupId, 0);
  EXPECT_EQ(r.seq, 1);
  EXPECT_EQ(r.minSeq, 1);
  EXPECT_EQ(r.mid, kMid);
  EXPECT_EQ(r.rid, kRid);
  EXPECT_EQ(r.streamId, s->streamId());
  EXPECT_EQ(r.version, 4);
  const std::map<uint16_t, uint16_t> described = {{3, static_cast<uint16_t>(lists[0].size())},
                                                  {4, static_cast<uint16_t>(lists[1].size())},
                                                  {5, static_cast<uint16_t>(lists[2].size())}};
  EXPECT_EQ(r.group, described);
  EXPECT_EQ(r.data, xorOf);
}

TEST_F(SenderTest, MergingGathersItemsUnderTheBudget) {
  Pong({{1, 1}});  // merging on
  SendVoice(t, to, std::string(10, 'a'));  // the first check after creation sends at once
  ASSERT_TRUE(WaitSent(kUriData, 2));
  struct Row {
    const char* name;
    std::vector<size_t> sizes;
    std::vector<size_t> itemsPerPacket;
  } rows[] = {
      {"four of 100: three, then one", {100, 100, 100, 100}, {3, 1}},
      {"two of 500: one each", {500, 500}, {1, 1}},
      {"one of 900 alone", {900}, {1}},
  };
  for (const Row& r : rows) {
    server.Clear();
    for (size_t n : r.sizes) SendVoice(t, to, std::string(n, 'm'));
    size_t queued = 0;
    On([&] { queued = s->sender()->queueLen(); });  // handled before the clock moves
    EXPECT_EQ(queued, r.sizes.size()) << r.name;    // waiting for the interval
    Advance(60);
    ASSERT_TRUE(WaitSent(kUriData, r.itemsPerPacket.size())) << r.name;
    std::vector<size_t> got;
    for (const std::string& f : Sent(kUriData)) got.push_back(Decode<PData>(f).items.size());
    EXPECT_EQ(got, r.itemsPerPacket) << r.name;
  }
}

TEST_F(SenderTest, FullQueueLosesItsOldest) {
  Pong({{1, 1}});
  SendVoice(t, to, "primer");  // sent at once (item 1)
  // Arrived before the server's record is cleared below: a datagram still on its way then would
  // be taken for the first one sent after the queue was cut.
  ASSERT_TRUE(WaitSent(kUriData, 2));
  for (int i = 0; i < 301; ++i) SendVoice(t, to, std::string(100, 'q'));
  On([] {});
  size_t queued = 0;
  uint32_t discarded = 0;
  ASSERT_TRUE(WaitUntil([&] {
    On([&] {
      queued = s->sender()->queueLen();
      discarded = s->sender()->counters().srcDiscard;
    });
    return discarded == 1;
  }));
  EXPECT_EQ(queued, 300u);
  server.Clear();
  Advance(60);
  ASSERT_TRUE(WaitSent(kUriData, 100));
  EXPECT_EQ(Items(Decode<PData>(Sent(kUriData)[0]))[0].seq, 3);  // item 2 was pushed out
}

TEST_F(SenderTest, NakAnswersWithinTheLimits) {
  Pong({{3001, 2}}, /*rtt=*/50);  // two resends per item while srtt is at most 100
  for (int i = 1; i <= 5; ++i) SendVoice(t, to, VoicePacket(kRid, kMid, "v" + std::to_string(i)));
  ASSERT_TRUE(WaitSent(kUriData, 6));
  auto nak = [&](std::map<uint16_t, uint16_t> ranges, uint64_t rid = kRid, uint16_t mid = kMid) {
    PNak n;
    n.rid = rid;
    n.mid = mid;
    n.srcMid = kMid;
    n.ranges = std::move(ranges);
    Inject(Frame(kUriNak, n));
  };
  auto counters = [&] {
    SenderCounters c;
    On([&] { c = s->sender()->counters(); });
    return c;
  };
  nak({{1, 1}});
  nak({{1, 1}});
  nak({{1, 1}});  // the third: resends used up
  ASSERT_TRUE(WaitSent(kUriData, 8));
  const auto sent = Sent(kUriData);
  for (size_t i : {6u, 7u}) {
    const auto items = Items(Decode<PData>(sent[i]));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].seq, 1);
    EXPECT_EQ(items[0].flag, kFlagResent);
  }
  SenderCounters c = counters();
  EXPECT_EQ(c.nakCnt, 3u);
  EXPECT_EQ(c.gotCnt, 2u);
  EXPECT_EQ(c.Discard, 1u);

  // A range of exactly key 3012 (30) sequences is answered: items 2 to 5 go again, item 1 has
  // used up its resends.
  nak({{1, 30}});
  ASSERT_TRUE(WaitSent(kUriData, 12));
  c = counters();
  EXPECT_EQ(c.nakCnt, 4u);
  EXPECT_EQ(c.reqCnt, 3u + 30u);
  EXPECT_EQ(c.gotCnt, 6u);
  EXPECT_EQ(c.Discard, 2u);

  // Refused whole: 31 ranges, another room, another member; a range of 31 stops before resending.
  std::map<uint16_t, uint16_t> many;
  for (uint16_t i = 0; i < 31; ++i) many[static_cast<uint16_t>(100 + 2 * i)] = static_cast<uint16_t>(100 + 2 * i);
  nak(many);
  nak({{2, 2}}, kRid + 1);
  nak({{2, 2}}, kRid, kMid + 1);
  nak({{2, 32}});
  c = counters();
  EXPECT_EQ(c.Discard, 5u);
  EXPECT_EQ(c.nakCnt, 5u);
  EXPECT_EQ(c.reqCnt, 33u);  // the range of 31 asked for nothing
  EXPECT_EQ(c.gotCnt, 6u);

  // A range through 65535 asks for 4; a sequence never cached is logged as not found.
  SetConsoleLogEnabled(true);
  testing::internal::CaptureStderr();
  nak({{65534, 1}});
  nak({{1000, 1000}});
  const std::string log = testing::internal::GetCapturedStderr();
  SetConsoleLogEnabled(false);
  c = counters();
  EXPECT_EQ(c.reqCnt, 33u + 4u + 1u);
  EXPECT_NE(log.find("not find seq cnt: 3 :[ 65534 65535 0]"), std::string::npos) << log;
  EXPECT_NE(log.find("not find seq cnt: 1 :[ 1000]"), std::string::npos);
  EXPECT_NE(log.find("sendDiscard, rid:77 mid:5"), std::string::npos);
}

TEST_F(SenderTest, NoResendsForItemsQueuedWhileSrttIsHigh) {
  Pong({{3001, 2}}, /*rtt=*/150);  // above key 3002 (100)
  SendVoice(t, to, "late");
  ASSERT_TRUE(WaitSent(kUriData, 2));
  PNak n;
  n.rid = kRid;
  n.mid = kMid;
  n.ranges = {{1, 1}};
  Inject(Frame(kUriNak, n));
  SenderCounters c;
  uint32_t limit = 99;
  On([&] {
    c = s->sender()->counters();
    limit = s->sender()->cached(1)->resendLimit;
  });
  EXPECT_EQ(limit, 0u);
  EXPECT_EQ(c.gotCnt, 0u);
  EXPECT_EQ(c.Discard, 1u);
}

TEST_F(SenderTest, ProbePacketsRideOnBatchesAndFillTheWindow) {
  PProbeCapacity cap;
  cap.rid = kRid + 1;  // another room: ignored
  cap.upProbe = 1;
  cap.pktSize = 300;
  cap.period = 1000;
  cap.groupId = 2;
  Inject(Frame(kUriProbeCapacity, cap));
  SendVoice(t, to, "plain");
  ASSERT_TRUE(WaitSent(kUriData, 2));
  EXPECT_EQ(Decode<PData>(Sent(kUriData)[1]).kind, kKindVoice);

  cap.rid = kRid;
  Inject(Frame(kUriProbeCapacity, cap));
  Pong({{1, 1}, {3006, 0}});  // merging, one item per batch
  auto take = [&](size_t n) {
    EXPECT_TRUE(WaitSent(kUriData, n));
    Flush();
    auto sent = Sent(kUriData);
    EXPECT_EQ(sent.size(), n + 1);
    if (!sent.empty()) sent.pop_back();  // the flush
    server.Clear();
    return sent;
  };
  server.Clear();
  // A window opens at the next check even with nothing queued: two probe-only datagrams, each the
  // probe head filled up to pktSize.
  Advance(60);
  std::string head;
  NimvoiceSender::buildDetectHead(kRid, kMid, head);
  EXPECT_EQ(head, std::string("\x29\x29\x00\x00\x10\x00\xFE\x00\x00\x00\x00\x00\x00\x00\x4D\x00\x05\x00\x00\x00\x00", 21));
  for (const std::string& f : take(2)) {
    const PData d = Decode<PData>(f);
    EXPECT_EQ(d.kind, kKindVoice | kKindProbe);
    EXPECT_EQ(d.probeSeq, 1);
    EXPECT_EQ(f.size(), 306u);
    const auto items = Items(d);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].seq, 0);
    EXPECT_EQ(items[0].streamId, 0);
    EXPECT_EQ(items[0].payload, head);
  }
  // The window's second call with one batch: the batch carries a probe, one probe-only follows.
  SendVoice(t, to, "one");
  On([] {});  // handled (and queued) before the clock moves
  EXPECT_TRUE(Sent(kUriData).empty());
  Advance(60);
  auto sent = take(2);
  const PData batch = Decode<PData>(sent[0]);
  EXPECT_EQ(batch.kind, kKindVoice | kKindProbe);
  EXPECT_EQ(batch.probeSeq, 2);
  EXPECT_EQ(Items(batch)[0].payload, "one");
  EXPECT_EQ(sent[0].size(), 306u);
  EXPECT_EQ(Decode<PData>(sent[1]).probeSeq, 2);
  // groupId (2) calls made: plain voice until the period has passed since the last probe.
  SendVoice(t, to, "two-a");
  SendVoice(t, to, "two-b");
  On([] {});
  Advance(60);
  for (const std::string& f : take(2)) EXPECT_EQ(Decode<PData>(f).kind, kKindVoice);
  // A new window with two batches waiting: both carry the probe, no filler datagram.
  SendVoice(t, to, "three-a");
  SendVoice(t, to, "three-b");
  On([] {});
  Advance(1000);
  for (const std::string& f : take(2)) {
    const PData d = Decode<PData>(f);
    EXPECT_EQ(d.kind, kKindVoice | kKindProbe);
    EXPECT_EQ(d.probeSeq, 3);
    EXPECT_EQ(f.size(), 306u);
  }
  uint32_t groups = 0, probes = 0, fillers = 0;
  On([&] {
    groups = s->sender()->counters().grpCnt;
    probes = s->sender()->counters().pkCnt;
    fillers = s->sender()->counters().appendCnt;
  });
  EXPECT_EQ(groups, 3u);
  EXPECT_EQ(probes, 6u);
  EXPECT_EQ(fillers, 3u);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
