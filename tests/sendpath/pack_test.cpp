// The packet node: version-4 headers, frame sequence, end of stream, time trailer, commands,
// capture delays and its QoS report.
#include <gtest/gtest.h>

#include "engine/src/format/format.h"
#include "engine/src/framework/Pack.h"
#include "engine/src/framework/engine_stat.h"
#include "platform/clock.h"
#include "tests/sendpath/sendpath_fixture.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;
using namespace sendtest;

namespace {

// The context and the next node are set before the command: the packet description is read from
// the engine, and the command itself is passed on, which makes it the first entry in cap.cmds.
struct PackRig {
  explicit PackRig(int codec = 4102, int rate = 16000) : engine(codec, rate) {
    pack.SetEngineCtx(&engine.ctx);
    pack.SetNext(0, &cap);
    EXPECT_EQ(pack.DoCmd(CmdInt(ENG_EVT_SET_CODEC, "Pack", 0).get()), 0);  // description from the engine
  }
  // Every frame sent through here must be accepted with 0. Tests that need an end of stream or
  // capture times call Process themselves.
  void Frame(const Bytes& bytes, uint32_t flags = 0, uint32_t ts1 = 0) {
    BufPtr f = MakeBuf(bytes, flags);
    f->SetTs1(ts1);
    EXPECT_EQ(pack.Process(f.get()), 0);
  }
  Engine engine;
  Pack pack;
  Capture cap;
};

TEST(Pack, WritesVersion4HeadersAt16And48kHz) {
  // At 16 kHz a frame has a one-byte length, at 48 kHz a two-byte one. Bytes 3 and 4 hold the
  // big-endian number of the packet's first frame, so with two frames per packet the second packet
  // starts at 2.
  struct Case {
    int rate;
    Bytes first, second;
  } cases[] = {
      {16000,
       {0x05, 0x54, 0x25, 0x00, 0x00, 0x03, 0xA1, 0xA2, 0xA3, 0x01, 0xB1},
       {0x05, 0x54, 0x25, 0x00, 0x02, 0x02, 0xC1, 0xC2, 0x01, 0xD1}},
      {48000,
       {0x07, 0x54, 0x75, 0x00, 0x00, 0x00, 0x03, 0xA1, 0xA2, 0xA3, 0x00, 0x01, 0xB1},
       {0x07, 0x54, 0x75, 0x00, 0x02, 0x00, 0x02, 0xC1, 0xC2, 0x00, 0x01, 0xD1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    PackRig rig(4102, c.rate);
    rig.Frame({0xA1, 0xA2, 0xA3});
    rig.Frame({0xB1});
    rig.Frame({0xC1, 0xC2});
    rig.Frame({0xD1});
    ASSERT_EQ(rig.cap.items.size(), 2u);
    EXPECT_EQ(rig.cap.items[0].bytes, c.first);
    EXPECT_EQ(rig.cap.items[0].ts0, 2u);  // the frame after the packet
    EXPECT_EQ(rig.cap.items[1].bytes, c.second);
    EXPECT_EQ(rig.cap.items[1].ts0, 4u);

    // The receive side reads the frames back.
    FmtFrame frm;
    ASSERT_EQ(fmt_parse(c.second.data(), static_cast<int>(c.second.size()), &frm), 0);
    EXPECT_EQ(frm.nField2, 2u);
    EXPECT_EQ(fmt_codec_id(frm.cCodec), 4102);
    const uint8_t* p = nullptr;
    int n = 0;
    ASSERT_EQ(fmt_get_frame(&frm, &p, &n), 0);
    EXPECT_EQ(Bytes(p, p + n), (Bytes{0xC1, 0xC2}));
  }
}

TEST(Pack, EndOfStreamFlushesThePendingFrameAndJumpsTheSequence) {
  PackRig rig;
  rig.Frame({0xA1});
  // The pending frame must leave before the marker, as a packet with one frame, or it would end up
  // in the next talk spurt.
  rig.pack.Process(EosBuf().get());
  rig.Frame({0xB1});
  rig.Frame({0xB2});
  ASSERT_EQ(rig.cap.items.size(), 3u);
  EXPECT_EQ(rig.cap.items[0].bytes, (Bytes{0x05, 0x54, 0x25, 0x00, 0x00, 0x01, 0xA1}));
  EXPECT_EQ(rig.cap.items[1].flags, DBF_EOS);
  EXPECT_EQ(rig.cap.items[1].ts0, 1u);
  EXPECT_EQ(rig.cap.items[1].bytes.size(), 4u);
  // The frame after the last one sent was 1: the next packet starts at 51.
  EXPECT_EQ(rig.cap.items[2].bytes, (Bytes{0x05, 0x54, 0x25, 0x00, 0x33, 0x01, 0xB1, 0x01, 0xB2}));
}

TEST(Pack, EmptyFramesTakeASequenceNumberAndAPlace) {
  PackRig rig;
  rig.Frame({0xA1});
  rig.Frame({});  // counts, writes nothing, does not close
  rig.Frame({0xB1});
  ASSERT_EQ(rig.cap.items.size(), 1u);
  EXPECT_EQ(rig.cap.items[0].bytes, (Bytes{0x05, 0x54, 0x25, 0x00, 0x00, 0x01, 0xA1, 0x01, 0xB1}));
  // The frames take the numbers 0, 1 and 2, so the next is 3, although the packet holds only two
  // of them.
  EXPECT_EQ(rig.cap.items[0].ts0, 3u);
}

TEST(Pack, FramesThatDoNotFitTheirLengthByteAreLeftOut) {
  PackRig rig;
  // 300 is more than the 255 a one-byte length can hold. The frame is left out but still fills its
  // place, so the packet closes after the next frame, with B1 alone.
  rig.Frame(Bytes(300, 0x11));  // 1-byte lengths at 16 kHz
  rig.Frame({0xB1});
  ASSERT_EQ(rig.cap.items.size(), 1u);
  EXPECT_EQ(rig.cap.items[0].bytes, (Bytes{0x05, 0x54, 0x25, 0x00, 0x00, 0x01, 0xB1}));
}

TEST(Pack, AacFramesLeaveOneByOne) {
  // Codec 4106 packs one frame per packet without a packet-frames command, so each frame leaves at
  // once and the sequence rises by one per packet.
  PackRig rig(4106, 48000);
  for (uint8_t i = 0; i < 3; ++i) rig.Frame({i});
  ASSERT_EQ(rig.cap.items.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.cap.items[i].bytes, (Bytes{0x07, 0x54, 0x79, 0x00, static_cast<uint8_t>(i), 0x00, 0x01,
                                             static_cast<uint8_t>(i)}));
    EXPECT_EQ(rig.cap.items[i].ts0, i + 1);
  }
}

TEST(Pack, TimeTrailerFollowsThePacket) {
  PackRig rig;
  rig.pack.DoCmd(CmdInt(ENG_EVT_SET_PACKET_FRAMES, "Pack", 1).get());
  // The DBF_NETPKT flag brings the trailer; unflagged frames in the other tests get none. Its four
  // big-endian bytes are 0x3D4 = 980, which is 20 below the Ts1 of 1000.
  rig.Frame({0xA1}, DBF_NETPKT, 1000);
  ASSERT_EQ(rig.cap.items.size(), 1u);
  EXPECT_EQ(rig.cap.items[0].bytes, (Bytes{0x05, 0x54, 0x25, 0x00, 0x00, 0x01, 0xA1, 0x00, 0x00, 0x03, 0xD4}));
}

TEST(Pack, CommandsSetMemberVersionAndCodec) {
  PackRig rig;
  nvtest::LogCapture log;
  // Member id: the end-of-stream packet carries it in field 1.
  EXPECT_EQ(rig.pack.DoCmd(CmdInt(ENG_EVT_SET_MEMBER_ID, "Pack", 0x01020304).get()), 0);
  EXPECT_EQ(Payload(rig.pack.GetEosBuffer()),
            (Bytes{0x1C, 0x04, 0x01, 0x02, 0x03, 0x04, 0x04, 0x00, 0x00, 0x00, 0x01}));
  FmtFrame frm;
  const Bytes eos = Payload(rig.pack.GetEosBuffer());
  ASSERT_EQ(fmt_parse(eos.data(), static_cast<int>(eos.size()), &frm), 0);
  EXPECT_TRUE(fmt_is_eos(&frm));
  EXPECT_EQ(frm.nField1, 0x01020304u);

  // Version 5 is ignored; 4 refreshes the description (here: the codec became Speex).
  EXPECT_EQ(rig.pack.DoCmd(CmdInt(4007, "Pack", 5).get()), 0);
  EXPECT_EQ(rig.pack.GetHeaderVersion(), 4);
  // The change in the engine status has no effect on the packet description until the version
  // command makes the node read it again.
  rig.engine.status.codec = 4098;
  EXPECT_EQ(rig.pack.DoCmd(CmdInt(4007, "pack", 4).get()), 0);
  EXPECT_EQ(rig.pack.GetPacketInfo().cCodec, 0);
  EXPECT_EQ(rig.pack.GetPacketInfo().cSampleRateIdx, 2);

  // Frames per packet, an unknown id, another target and the FEC switch.
  EXPECT_EQ(rig.pack.DoCmd(CmdInt(ENG_EVT_SET_PACKET_FRAMES, "Pack", 3).get()), 0);
  EXPECT_EQ(rig.pack.GetFramesPerPacket(), 3);
  EXPECT_TRUE(log.Contains("Packet number = 3"));
  EXPECT_EQ(rig.pack.DoCmd(CmdInt(4999, "Pack", 0).get()), -1);
  EXPECT_EQ(rig.pack.DoCmd(CmdInt(4999, "FecWrap", 0).get()), 0);
  // This command is addressed to FecWrap; Pack only logs it on the way through and forwards it.
  EXPECT_EQ(rig.pack.DoCmd(CmdBool(ENG_EVT_ENABLE_XOR_FEC, "FecWrap", 1).get()), 0);
  EXPECT_TRUE(log.Contains("Pack DoCmd FecEnable=1,not reset value"));
  EXPECT_EQ(rig.cap.cmds, (std::vector<int>{ENG_EVT_SET_CODEC, ENG_EVT_SET_MEMBER_ID, 4007, 4007,
                                            ENG_EVT_SET_PACKET_FRAMES, 4999, ENG_EVT_ENABLE_XOR_FEC}));
  EXPECT_EQ(rig.pack.DoCmd(MakeBuf({1, 2, 3}).get()), -1);
  EXPECT_EQ(rig.pack.DoCmd(nullptr), -1);

  // Version 3 stops the end-of-stream refresh.
  EXPECT_EQ(rig.pack.DoCmd(CmdInt(4007, "Pack", 3).get()), 0);
  rig.pack.DoCmd(CmdInt(ENG_EVT_SET_MEMBER_ID, "Pack", 7).get());
  // Byte 5 is the lowest byte of the member id; a refresh would have made it 0x07.
  EXPECT_EQ(Payload(rig.pack.GetEosBuffer())[5], 0x04);  // still the old member id
}

TEST(Pack, ReportsCaptureDelaysBelowOneSecond) {
  // The manual clock is set up before the first time is read, so no real time passes between
  // taking now and processing the frames.
  nvtest::ManualClock clock;
  PackRig rig;
  EngineStatEx* stat = EngineStatEx::GetInstance();
  // The statistics object is a singleton shared with other tests, so the test compares differences
  // and not absolute values.
  const uint64_t bytes = stat->GetSentBytes();
  const uint32_t packets = stat->GetSentPackets();
  const uint32_t now = platform::TickMs32();
  BufPtr f = MakeBuf({0xA1});
  f->SetCaptureTime(now - 30);
  f->SetDelay(10);
  rig.pack.Process(f.get());
  BufPtr g = MakeBuf({0xA2});
  g->SetCaptureTime(now - 2000);  // too old: not reported
  rig.pack.Process(g.get());
  ASSERT_EQ(rig.cap.items.size(), 1u);
  EXPECT_EQ(stat->GetSentPackets() - packets, 1u);
  // The total grows by the age of the frame plus its own delay, 30 + 10 = 40. The second frame is
  // 2000 ms old and adds neither to the total nor to the count.
  EXPECT_EQ(stat->GetSentBytes() - bytes, 40u);
}

TEST(Pack, SendLengthRecordAndQoSReport) {
  PackRig rig;
  rig.engine.status.sendLength.enabled = 1;
  Q_EnableFLQoS(true);
  rig.Frame({0xA1});
  rig.Frame({});
  rig.Frame({0xB1});
  rig.pack.Process(EosBuf().get());
  // The packet is 9 bytes: a five-byte header and two frames of one length byte and one data byte
  // each. The end of stream finds nothing pending and adds nothing.
  EXPECT_EQ(rig.engine.status.sendLength.total, 9);
  EXPECT_EQ(rig.engine.status.sendLength.packets, 1);
  char text[128] = {};
  int grade = 0, calls = 0;
  bool idle = true;
  rig.pack.GetStat(text, sizeof text, &grade, &calls, &idle);
  // The end of stream is left out of in and out but is one of the four calls.
  EXPECT_STREQ(text, "empty:1,aac:0,mult:1,eos:1,in:3,out:1");
  EXPECT_EQ(grade, 5);
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(idle);
  // Reading the report clears it, so a second read with no traffic in between shows zeros and
  // reports idle.
  rig.pack.GetStat(text, sizeof text, &grade, &calls, &idle);
  EXPECT_STREQ(text, "empty:0,aac:0,mult:0,eos:0,in:0,out:0");
  EXPECT_TRUE(idle);
  Q_EnableFLQoS(false);
}

}  // namespace
