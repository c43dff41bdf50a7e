// The network sink node: network mode with the end-of-stream marker and send statistics,
// loopback, record mode with its block, commands and the QoS counters.
#include <gtest/gtest.h>

#include "engine/src/framework/NetSink.h"
#include "tests/sendpath/sendpath_fixture.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;
using namespace sendtest;

namespace {

// Keeps looped-back packets and end-of-stream marks in one list, so a test can check their order
// as well as their content. The checks inside PushPacket apply to each looped packet: type 0 and
// no extension bytes.
class RecordingReceiver : public ILoopbackReceiver {
 public:
  struct Push {
    bool eos;
    Bytes bytes;
    int memberId;
    int seq;
  };
  int PushPacket(const void* data, int length, uint32_t, uint32_t, int memberId, int, int a7, int type,
                 const uint8_t* ext, int extLength) override {
    EXPECT_EQ(type, 0);
    EXPECT_EQ(ext, nullptr);
    EXPECT_EQ(extLength, 0);
    const auto* p = static_cast<const uint8_t*>(data);
    // The bytes are copied, so a recorded push does not depend on the caller's buffer after the
    // call. The argument a7 holds the running number that the loopback test compares.
    pushes.push_back({false, Bytes(p, p + length), memberId, a7});
    return 0;
  }
  int PushEos(uint32_t, uint32_t, int memberId, int a4) override {
    pushes.push_back({true, {}, memberId, a4});
    return 0;
  }
  std::vector<Push> pushes;
};

// The engine starts in mode 1; tests of the plain network path set status.mode to 0 before
// sending. The node is the last member and so is destroyed first, before the sink, event recorder
// and engine whose addresses were handed out. Keep that order when adding members.
struct SinkRig {
  SinkRig() : engine(4102, 16000, 1) {
    engine.ctx.SetEventSink(&events);
    engine.status.ownMemberId = 0x0A0B0C0D;
    node.SetEngineCtx(&engine.ctx);
    EXPECT_EQ(node.DoCmd(CmdPtr(ENG_EVT_SET_NETWORK_SINK, "NetSink", &sink).get()), 0);
  }
  // The temporary buffer lives until the whole expression ends, so its pointer is valid throughout
  // Process but not after Send returns.
  int Send(const Bytes& b, uint32_t flags = 0) { return node.Process(MakeBuf(b, flags).get()); }
  Engine engine;
  EventRecorder events;
  RecordingSink sink;
  NetSink node;
};

TEST(NetSink, NetworkModeSendsPacketsAndTheEndOfStreamMarker) {
  SinkRig rig;
  rig.engine.status.mode = 0;
  EXPECT_EQ(rig.Send({1, 2, 3}), 0);
  // The payload of an end-of-stream buffer is not sent: the sink gets four 0xFF bytes in place of
  // 1C 04.
  EXPECT_EQ(rig.Send({0x1C, 0x04}, DBF_EOS), 0);
  ASSERT_EQ(rig.sink.sent.size(), 2u);
  EXPECT_EQ(rig.sink.sent[0].bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(rig.sink.sent[0].number, 2u);  // counted twice per packet on the network path
  EXPECT_EQ(rig.sink.sent[0].reserved, 0);
  EXPECT_EQ(rig.sink.sent[1].bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // Each datagram adds 21 to its payload size, the marker included: 3 + 21 + 4 + 21 = 49.
  EXPECT_EQ(rig.node.GetSentBytes(), 3u + 21 + 4 + 21);
}

TEST(NetSink, SendStatisticsCountLargeDatagrams) {
  SinkRig rig;
  rig.engine.status.mode = 0;
  rig.Send(Bytes(527, 1));
  // The sizes straddle the limit: 527 bytes is not counted as large, while 528 and 530 are, which
  // gives the 2 in record[2].
  rig.Send(Bytes(528, 1));
  rig.Send(Bytes(530, 1));
  int32_t record[3] = {-1, -1, -1};
  // Reading with true also clears the counters, so the next call finds 0 in record[0]. record[1]
  // is not written and keeps its -1.
  EXPECT_EQ(rig.node.GetSendStat(record, true), 2);
  EXPECT_EQ(record[0], 3);
  EXPECT_EQ(record[1], -1);
  EXPECT_EQ(record[2], 2);
  EXPECT_EQ(rig.node.GetSendStat(record, false), 0);
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(rig.node.GetSentBytes(), 527u + 528 + 530 + 3 * 21);  // the byte total stays
}

TEST(NetSink, SinkFlagsDriveTheQoSCounters) {
  SinkRig rig;
  rig.engine.status.mode = 0;
  Q_EnableFLQoS(true);
  // The four answers add up to ignore 0 + 1 + 0 + 2 = 3 and bad 0 + 0 + 1 + 1 = 2. An answer with
  // both values set counts in both, and still counts as out.
  struct {
    int bad, ignored;
  } answers[] = {{0, 0}, {0, 1}, {1, 0}, {1, 2}};
  for (auto a : answers) {
    rig.sink.nextBad = a.bad;
    rig.sink.nextIgnored = a.ignored;
    rig.Send({7});
  }
  rig.sink.nextBad = rig.sink.nextIgnored = 0;
  rig.Send({}, DBF_EOS);
  char text[96] = {};
  int grade = 0, calls = 0;
  bool idle = true;
  rig.node.GetStat(text, sizeof text, &grade, &calls, &idle);
  // Out: the plain send, the two bad ones and the end of stream; the ignored-only one is not out.
  EXPECT_STREQ(text, "ignore:3,bad:2,eos:1,in:5,out:4");
  EXPECT_EQ(grade, 3);
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(idle);
  // The switch is a free function and not part of the rig, so the test turns it off again before
  // it ends.
  Q_EnableFLQoS(false);
}

TEST(NetSink, LoopbackFeedsTheReceivePath) {
  SinkRig rig;
  RecordingReceiver recv;
  EXPECT_EQ(rig.node.SetLoopbackReceiver(nullptr), -1);
  EXPECT_EQ(rig.node.SetLoopbackReceiver(&recv), 0);
  // The target name is matched without regard to case, so "netsink" reaches the same node as
  // "NetSink".
  EXPECT_EQ(rig.node.DoCmd(CmdBool(ENG_EVT_ENABLE_LOOP_RENDER, "netsink", 1).get()), 0);
  rig.Send({5, 6});
  rig.Send({0x1C}, DBF_EOS);
  EXPECT_TRUE(rig.sink.sent.empty());
  ASSERT_EQ(recv.pushes.size(), 2u);
  EXPECT_FALSE(recv.pushes[0].eos);
  EXPECT_EQ(recv.pushes[0].bytes, (Bytes{5, 6}));
  EXPECT_EQ(recv.pushes[0].memberId, 0x0A0B0C0D);
  // Loopback raises the number once per packet, unlike the network path, where the first packet
  // already has number 2. The end of stream takes the next number, 2.
  EXPECT_EQ(recv.pushes[0].seq, 1);
  EXPECT_TRUE(recv.pushes[1].eos);
  EXPECT_EQ(recv.pushes[1].seq, 2);

  // Loopback without a receiver uses the sink, and without either refuses.
  NetSink bare;
  // This node never gets an engine context, so loopback and its fallback to the sink must work
  // without one.
  bare.DoCmd(CmdBool(ENG_EVT_ENABLE_LOOP_RENDER, "NetSink", 1).get());
  EXPECT_EQ(bare.Process(MakeBuf({1}).get()), -1);
  RecordingSink sink;
  EXPECT_EQ(bare.SetNetworkSink(&sink), 0);
  EXPECT_EQ(bare.Process(MakeBuf({1}).get()), 0);
  EXPECT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(bare.Process(nullptr), -1);
}

TEST(NetSink, RecordModeSendsTheMessageAsOneBlock) {
  SinkRig rig;
  EXPECT_EQ(rig.node.DoCmd(CmdInt(ENG_EVT_REC_MODE_PARAM, "NetSink", 800).get()), 0);  // 10 packets
  EXPECT_EQ(rig.node.GetRecPacketTotal(), 10);
  // The block header is 14 bytes, big-endian: it opens with the member id, has the codec 4102 as
  // 10 06 at offset 10, and ends with the stored packet count, 9. Each packet follows behind a
  // two-byte length.
  Bytes expected = {0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0, 0x00, 0x01, 0x10, 0x06, 0x00, 0x09};
  for (uint8_t k = 0; k < 10; ++k) {
    if (k == 4) {
      rig.Send({0xEE}, DBF_EOS);  // not stored, takes a place
      continue;
    }
    rig.Send({k, k});
    expected.insert(expected.end(), {0x00, 0x02, k, k});
  }
  EXPECT_TRUE(rig.sink.sent.empty());
  rig.engine.status.recordingFlag = 1;
  // The total is tested before storing, so this eleventh packet only triggers the block. Its byte
  // 0x77 is neither in the block nor sent by itself.
  rig.Send({0x77});  // the total is reached: the block leaves
  ASSERT_EQ(rig.sink.sent.size(), 1u);
  EXPECT_EQ(rig.sink.sent[0].bytes, expected);
  EXPECT_EQ(rig.sink.sent[0].number, 1u);  // max(1, 9 * 80 / 1000)
  EXPECT_EQ(rig.sink.sent[0].reserved, 2);
  EXPECT_EQ(rig.engine.status.recordingFlag, 0);
  EXPECT_EQ(rig.engine.status.recordedMessages, 1);
  EXPECT_EQ(rig.engine.status.recordedBytes, 9);
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0].id, 21);
  EXPECT_FALSE(rig.node.IsRecordMode());
  rig.Send({0x78});  // network mode again
  EXPECT_EQ(rig.sink.sent.back().bytes, (Bytes{0x78}));
}

TEST(NetSink, RecordModeEndings) {
  {  // Seven packets stored when the total is reached: event 19 with 1003, nothing sent.
    SinkRig rig;
    // 560 / 80 gives a total of 7, so the eighth packet ends the recording. Seven stored packets
    // are too few to send; the cases below show that eight are enough.
    rig.node.DoCmd(CmdInt(ENG_EVT_REC_MODE_PARAM, "NetSink", 560).get());
    for (int k = 0; k < 8; ++k) rig.Send({1});
    EXPECT_TRUE(rig.sink.sent.empty());
    ASSERT_EQ(rig.events.events.size(), 2u);
    EXPECT_EQ(rig.events.events[1].id, 19);
    EXPECT_EQ(rig.events.events[1].p1, 1003);
    EXPECT_EQ(rig.engine.status.recordFailedMessages, 1);
  }
  {  // Stop: the next packet sends what was stored.
    SinkRig rig;
    // 60000 ms allows 750 packets, so the total is not reached here and only the stop command can
    // end the recording.
    rig.node.DoCmd(CmdInt(ENG_EVT_REC_MODE_PARAM, "NetSink", 60000).get());
    for (int k = 0; k < 8; ++k) rig.Send({2});
    rig.engine.status.recordingFlag = 1;
    // The command clears the flag at once, but the block waits for the next call to Process.
    EXPECT_EQ(rig.node.DoCmd(CmdInt(ENG_EVT_REC_MODE_5005, "NetSink", 0).get()), 0);
    EXPECT_EQ(rig.engine.status.recordingFlag, 0);
    rig.Send({3});
    ASSERT_EQ(rig.sink.sent.size(), 1u);
    // Eight one-byte packets, each behind a two-byte length, follow the 14-byte header. The packet
    // {3} that set off the sending is not among them.
    EXPECT_EQ(rig.sink.sent[0].bytes.size(), 14u + 8 * 3);
    EXPECT_EQ(rig.sink.sent[0].bytes[13], 8);
  }
  {  // Cancel: nothing sent, event 22, network mode again.
    SinkRig rig;
    rig.node.DoCmd(CmdInt(ENG_EVT_REC_MODE_PARAM, "NetSink", 60000).get());
    rig.Send({2});
    EXPECT_EQ(rig.node.DoCmd(CmdInt(ENG_EVT_REC_MODE_CANCEL, "NetSink", 0).get()), 0);
    ASSERT_EQ(rig.events.events.size(), 1u);
    EXPECT_EQ(rig.events.events[0].id, 22);
    rig.Send({4});
    ASSERT_EQ(rig.sink.sent.size(), 1u);
    EXPECT_EQ(rig.sink.sent[0].bytes, (Bytes{4}));
  }
}

TEST(NetSink, RecordPlanFollowsTheCodec) {
  struct {
    // The total is maxMs divided by the packet time: 80 ms for 4102 (4000 / 80 = 50) and 40 ms for
    // 4106. A time below one packet or below zero gives 0, and 10000000 / 80 = 125000 is capped at
    // 65535.
    int codec, maxMs, total;
  } cases[] = {{4102, 4000, 50}, {4106, 4000, 100}, {4098, 79, 0}, {4102, -5, 0}, {4102, 10000000, 65535}};
  for (auto c : cases) {
    SinkRig rig;
    // The codec must be set before the command, because the total is worked out when the command
    // arrives.
    rig.engine.status.codec = c.codec;
    rig.engine.status.ownMemberId = 0;
    rig.node.DoCmd(CmdInt(ENG_EVT_REC_MODE_PARAM, "NetSink", c.maxMs).get());
    EXPECT_EQ(rig.node.GetRecPacketTotal(), c.total) << c.codec << " " << c.maxMs;
  }
  // Without a member id the block names 9999.
  SinkRig rig;
  rig.engine.status.ownMemberId = 0;
  rig.node.DoCmd(CmdInt(ENG_EVT_REC_MODE_PARAM, "NetSink", 640).get());
  for (int k = 0; k < 9; ++k) rig.Send({1});
  ASSERT_EQ(rig.sink.sent.size(), 1u);
  EXPECT_EQ(Bytes(rig.sink.sent[0].bytes.begin(), rig.sink.sent[0].bytes.begin() + 4), (Bytes{0, 0, 0x27, 0x0F}));
}

TEST(NetSink, Commands) {
  SinkRig rig;
  Capture after;
  rig.node.SetNext(0, &after);
  EXPECT_EQ(rig.node.DoCmd(CmdInt(4999, "NetSink", 0).get()), -1);
  EXPECT_EQ(rig.node.DoCmd(CmdInt(4999, "Other", 0).get()), 0);
  EXPECT_EQ(rig.node.DoCmd(CmdBool(ENG_EVT_ENABLE_LOOP_RENDER, "NetSink", 0).get()), 0);
  // A handled command still travels on to the next node, but the unknown one addressed to this
  // node is refused and stops here, so 4999 arrives only once.
  EXPECT_EQ(after.cmds, (std::vector<int>{4999, ENG_EVT_ENABLE_LOOP_RENDER}));
  EXPECT_EQ(rig.node.DoCmd(MakeBuf({1, 2}).get()), -1);
  EXPECT_EQ(rig.node.DoCmd(nullptr), -1);
  EXPECT_EQ(rig.node.SetNetworkSink(nullptr), -1);
}

}  // namespace
