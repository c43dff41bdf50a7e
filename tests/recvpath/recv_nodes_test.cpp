// The network source, the demultiplexer, the FEC unwrapper and the unpacker.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/src/framework/Dmx.h"
#include "engine/src/framework/FecUnWrap.h"
#include "engine/src/framework/NetSrc.h"
#include "engine/src/framework/Unpack.h"
#include "tests/recvpath/recv_fixture.h"

using namespace ZorvanKiv;
using namespace recvtest;

namespace {

// A version-4 audio packet (options 0x54 and more) with the given frames.
Bytes V4Packet(uint32_t field2, const std::vector<Bytes>& frames, uint8_t options = 0x54, uint32_t field1 = 0,
               uint8_t codec = 5) {
  FmtInfo info{};
  info.cOptions = options;
  info.nField1 = field1;
  info.nField2 = field2;
  info.cChannels = 1;
  info.cSampleRateIdx = 2;
  info.cCodec = codec;
  info.cFramesPerPacket = 1;
  Bytes buf(2048);
  FmtEnc enc;
  EXPECT_EQ(fmt_enc_init_v4(&info, buf.data(), static_cast<int>(buf.size()), &enc), 0);
  for (const Bytes& f : frames) EXPECT_EQ(fmt_enc_add_payload(&enc, f.data(), static_cast<int>(f.size())), 0);
  int len = 0;
  fmt_enc_get_len(&enc, &len);
  buf.resize(len);
  return buf;
}

Bytes EosPacket(uint32_t member) {
  FmtInfo info{};
  info.cOptions = 0x41;
  info.nField1 = member;
  Bytes buf(64);
  int len = 0;
  EXPECT_EQ(fmt_build_eos(&info, buf.data(), static_cast<int>(buf.size()), &len), 0);
  buf.resize(len);
  return buf;
}

struct DmxRig {
  DmxRig() {
    dmx.SetEngineCtx(&engine.ctx);
    for (int i = 0; i < Dmx::kChannels; ++i) dmx.SetNext(i, &out[i]);
  }
  // Sends a data packet of `member` arriving at `t`; the channel it left on, or -1.
  int Data(uint32_t member, uint32_t t) { return Send(NetPacket(V4Packet(1, {NumberedFrame(1)}), member, t)); }
  int Eos(uint32_t member, uint32_t t) { return Send(NetPacket(EosPacket(member), 0, t)); }
  int Send(BufPtr b) {
    size_t before[Dmx::kChannels];
    for (int i = 0; i < Dmx::kChannels; ++i) before[i] = out[i].items.size();
    dmx.Process(b.get());
    for (int i = 0; i < Dmx::kChannels; ++i) {
      if (out[i].items.size() > before[i]) return i;
    }
    return -1;
  }
  sendtest::Engine engine;
  Dmx dmx;
  Sink out[Dmx::kChannels];
};

TEST(NetSrc, ForwardsDataAndCommands) {
  NetSrc src;
  sendtest::Capture next;
  src.SetNext(0, &next);
  EXPECT_EQ(src.Process(MakeBuf({1, 2, 3}).get()), 0);
  EXPECT_EQ(src.Process(nullptr), 0);
  EXPECT_EQ(src.DoCmd(sendtest::CmdInt(4006, "Pack", 1).get()), 0);
  ASSERT_EQ(next.items.size(), 1u);
  EXPECT_EQ(next.cmds.size(), 1u);
}

TEST(Dmx, SevenChannelsThenTakeoverOfAnIdleOne) {
  nvtest::LogCapture log;
  DmxRig r;
  for (uint32_t m = 1; m <= 7; ++m) EXPECT_EQ(r.Data(m, 1000 + m), static_cast<int>(m - 1));
  EXPECT_EQ(r.dmx.GetFreeChannels(), 0);
  EXPECT_EQ(r.Data(8, 1500), -1);  // nobody idle for 1000 ms
  EXPECT_TRUE(log.Contains("not have enough channel to allocate!"));
  EXPECT_EQ(r.dmx.GetAllocFailures(), 1u);
  EXPECT_EQ(r.Data(8, 2002), 0);  // sender 1 idle for 1001 ms
  EXPECT_EQ(r.dmx.GetTakeovers(), 1u);
  EXPECT_EQ(r.dmx.GetChannel(0).memberId, 8u);
}

TEST(Dmx, SilentSenderTimesOutAndComesBackOnItsChannel) {
  DmxRig r;
  EXPECT_EQ(r.Data(10, 1000), 0);
  r.Data(20, 6001);  // 5001 ms after sender 10's last packet
  EXPECT_EQ(r.dmx.FindChannel(20), 1);
  EXPECT_EQ(r.out[1].items.size(), 1u);
  ASSERT_EQ(r.out[0].items.size(), 2u);
  EXPECT_EQ(r.out[0].items[1].flags, static_cast<uint32_t>(DBF_EOS));
  EXPECT_TRUE(r.out[0].items[1].bytes.empty());
  EXPECT_EQ(r.dmx.GetChannel(0).state, Dmx::kEnded);
  EXPECT_EQ(r.dmx.GetTimeouts(), 1u);
  EXPECT_EQ(r.Data(10, 6100), 0);

  // An own end of stream ends the channel; the sender gets it back; unknown senders' ends drop.
  EXPECT_EQ(r.Eos(20, 6200), 1);
  EXPECT_EQ(r.out[1].items.back().flags, static_cast<uint32_t>(DBF_EOS));
  EXPECT_EQ(r.dmx.GetChannel(1).state, Dmx::kEnded);
  EXPECT_EQ(r.Data(20, 6300), 1);
  EXPECT_EQ(r.Eos(99, 6400), -1);
  // Unparseable datagrams are dropped.
  EXPECT_EQ(r.Send(NetPacket({0x00, 0x05}, 20, 6500)), -1);
  EXPECT_EQ(r.Send(NetPacket({}, 20, 6500)), -1);
  EXPECT_EQ(r.dmx.GetParseFailures(), 2u);
  EXPECT_EQ(r.dmx.Process(nullptr), -1);
}

TEST(Dmx, SenderFromHeaderFieldOrMemberIdAndDisabledChannels) {
  DmxRig r;
  r.Send(NetPacket(V4Packet(1, {NumberedFrame(1)}), 321, 100));
  r.Send(NetPacket(V4Packet(1, {NumberedFrame(1)}, 0xD4, 555), 321, 100));
  ASSERT_EQ(r.out[0].items.size(), 1u);
  ASSERT_EQ(r.out[1].items.size(), 1u);
  EXPECT_EQ(r.dmx.GetChannel(0).memberId, 321u);
  EXPECT_EQ(r.dmx.GetChannel(1).memberId, 555u);

  uint8_t trace[261] = {};  // enable byte 0
  EXPECT_EQ(r.dmx.DoCmd(sendtest::CmdData(ENG_EVT_ENABLE_RENDER, "Dmx", trace, sizeof trace).get()), 0);
  r.Send(NetPacket(V4Packet(2, {NumberedFrame(2)}), 321, 120));
  EXPECT_EQ(r.out[0].items.back().flags, kNetFlags | DBF_DMX);
  EXPECT_EQ(r.dmx.DoCmd(sendtest::CmdInt(4999, "Dmx", 0).get()), -1);
  EXPECT_EQ(r.dmx.DoCmd(nullptr), -1);
}

TEST(Dmx, QosReportCountsPerStreamAndResets) {
  Q_EnableFLQoS(true);
  DmxRig r;
  r.Data(5, 100);
  r.Data(5, 140);
  r.Eos(5, 180);
  r.Eos(6, 190);  // no channel: bad; every end of stream is also taken back from in
  r.Send(NetPacket({0x00}, 5, 200));
  char text[256] = {};
  int grade = 0, calls = 0;
  bool idle = true;
  r.dmx.GetStat(text, sizeof text, &grade, &calls, &idle);
  EXPECT_STREQ(text, "id:5_1,eos:1,data:1$eos:2,bad:2,in:3,out:1");  // the first packet made the key
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(idle);
  text[0] = '\0';
  r.dmx.GetStat(text, sizeof text, &grade, &calls, &idle);
  EXPECT_STREQ(text, "$eos:0,bad:0,in:0,out:0");
  EXPECT_TRUE(idle);
  Q_EnableFLQoS(false);
}

// Five packets P0..P4 of the send path (n = 3): P3 carries the parity of P0..P2.
struct FecRig {
  FecRig() {
    node.SetEngineCtx(&maker.engine.ctx);
    node.SetNext(0, &out);
    for (int k = 0; k < 8; ++k) {
      auto p = maker.Frame(NumberedFrame(k, 20 + k));
      EXPECT_EQ(p.size(), 1u);
      packets.push_back(p[0]);
    }
  }
  void Feed(int k, uint32_t member = 7) {
    BufPtr b = NetPacket(packets[k], member, 100 + k);
    b->SetUid(member);
    b->SetTs0(1000 + k);
    node.Process(b.get());
  }
  PacketMaker maker;
  FecUnWrap node;
  Sink out;
  std::vector<Bytes> packets;
};

// The frames of a packet as the header reader hands them out.
std::vector<Bytes> Frames(const Bytes& packet) {
  FmtFrame f;
  std::vector<Bytes> r;
  if (fmt_parse(packet.data(), static_cast<int>(packet.size()), &f) != 0) return r;
  const uint8_t* p;
  int n;
  while (fmt_get_frame(&f, &p, &n) == 0) r.emplace_back(p, p + n);
  return r;
}

TEST(FecUnWrap, RebuildsTheOneLostPacketOfAGroupBeforeTheParityCarrier) {
  FecRig r;
  r.Feed(0);
  r.Feed(2);
  r.Feed(3);
  ASSERT_EQ(r.out.items.size(), 4u);
  const Sink::Item& rebuilt = r.out.items[2];
  EXPECT_EQ(rebuilt.flags, kNetFlags | 0x8008Cu);
  EXPECT_EQ(rebuilt.ts0, 1u);  // header field 2 of P1
  EXPECT_EQ(Frames(rebuilt.bytes), std::vector<Bytes>{NumberedFrame(1, 21)});
  EXPECT_EQ(Frames(r.out.items[3].bytes), std::vector<Bytes>{NumberedFrame(3, 23)});
  EXPECT_EQ(r.node.GetRepaired(), 1u);
  // Every packet left with its trailer material only (the block's items are unpacked).
  EXPECT_EQ(r.out.items[0].bytes.size(), r.packets[0].size() - 7);

  // A second copy of P0 meets its consumed slot; late P1 is stored anew; both pass on.
  r.Feed(0);
  r.Feed(1);
  EXPECT_EQ(r.out.items.size(), 6u);
}

TEST(FecUnWrap, CompleteGroupsAndGroupsMissingTwo) {
  nvtest::LogCapture log;
  FecRig all;
  for (int k = 0; k <= 3; ++k) all.Feed(k);
  EXPECT_EQ(all.node.GetNotNeeded(), 1u);
  EXPECT_EQ(all.out.items.size(), 4u);

  FecRig two;
  two.Feed(0);
  two.Feed(3);
  EXPECT_EQ(two.node.GetRepairFailures(), 1u);
  EXPECT_EQ(two.out.items.size(), 2u);
  EXPECT_TRUE(log.Contains("not have enough packet to repair"));
}

TEST(FecUnWrap, PacketsWithoutTheFecOptionOrWithFecOffPassUnchanged) {
  FecRig r;
  const Bytes plain = V4Packet(1, {NumberedFrame(1)});  // option 0x01 clear
  Bytes off = V4Packet(1, {NumberedFrame(1)}, 0x55);
  off.insert(off.end(), {0x00, 0x01, 0x00, 0x08});
  for (const Bytes& p : {plain, off}) {
    BufPtr b = NetPacket(p, 7, 1);
    r.node.Process(b.get());
    EXPECT_EQ(r.out.items.back().bytes, p);
  }
  // Nothing of them was stored: a later complete group is still judged on its own packets.
  for (int k = 0; k <= 3; ++k) r.Feed(k);
  EXPECT_EQ(r.node.GetNotNeeded(), 1u);
}

TEST(FecUnWrap, AGroupOfANewAlgorithmIsNotRepairedAndTheGroupSizeFollows) {
  FecRig r;
  r.maker.fec.DoCmd(sendtest::CmdInt(ENG_EVT_SET_XOR_FEC, "FecWrap", 3).get());  // n = 2
  std::vector<Bytes> p;
  for (int k = 0; k < 6; ++k) p.push_back(r.maker.Frame(NumberedFrame(k))[0]);
  auto feed = [&r](const Bytes& b) { r.node.Process(NetPacket(b, 7, 1).get()); };
  feed(p[0]);
  feed(p[2]);  // P1 lost; P2 carries the parity of P0, P1
  EXPECT_EQ(r.node.GetN(), 2);
  EXPECT_EQ(r.node.GetAlgoErrors(), 1u);
  EXPECT_EQ(r.node.GetRepaired(), 0u);
  feed(p[4]);  // P3 lost; P4 carries the parity of P2, P3: rebuilt now
  EXPECT_EQ(r.node.GetRepaired(), 1u);
}

TEST(FecUnWrap, MalformedBlocksAndTrailersAreHarmless) {
  FecRig r;
  const Bytes head = V4Packet(1, {NumberedFrame(1)}, 0x55);
  std::vector<Bytes> cases = {
      {0xFF, 0xFF, 0xFF, 0xFF},
      {0x05, 0x54},
      Bytes(head.begin(), head.end()),
  };
  auto with = [&head](std::initializer_list<uint8_t> tail) {
    Bytes b = head;
    b.insert(b.end(), tail);
    return b;
  };
  cases.push_back(with({0x00, 0x10, 0xFF, 0x7F, 0x08}));                    // item longer than the packet
  cases.push_back(with({0x00, 0xFF, 0xFF, 0x08}));                          // block longer than the packet
  cases.push_back(with({0x00, 0x10, 0x05, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x22, 0x09, 0x00, 0x08}));  // index 15
  cases.push_back(with({0x00, 0x00, 0x00, 0xF0, 0x24}));                    // parity offset 0
  cases.push_back(with({0x00, 0xFF, 0xFF, 0x30, 0x24}));                    // offset beyond the packet
  cases.push_back(with({0x00, 0x00, 0x03, 0x30, 0x24}));                    // parity with no room
  for (const Bytes& c : cases) r.node.Process(NetPacket(c, 7, 1).get());
  EXPECT_EQ(r.out.items.size(), cases.size());
  // Index 15 within a group of 3: never placed into the code's slots.
  for (int k = 0; k <= 3; ++k) r.Feed(k);
  EXPECT_EQ(r.node.GetNotNeeded(), 1u);
}

struct UnpackRig {
  UnpackRig() {
    node.SetEngineCtx(&engine.ctx);
    node.SetNext(0, &out);
  }
  void Feed(const Bytes& p, uint32_t flags = kNetFlags, uint32_t arrival = 500) {
    BufPtr b = MakeBuf(p, flags);
    b->SetTs1(arrival);
    b->SetUid(42);
    node.Process(b.get());
  }
  sendtest::Engine engine;
  Unpack node;
  Sink out;
};

TEST(Unpack, FramesOfAPacketAreNumberedAndShareItsAttributes) {
  UnpackRig r;
  r.Feed(V4Packet(500, {NumberedFrame(1), NumberedFrame(2)}));
  ASSERT_EQ(r.out.items.size(), 2u);
  EXPECT_EQ(r.out.items[0].ts0, 500u);
  EXPECT_EQ(r.out.items[1].ts0, 501u);
  EXPECT_EQ(r.out.items[0].flags, kNetFlags | 0x8Cu);
  EXPECT_EQ(r.out.items[1].bytes, NumberedFrame(2));
  ASSERT_NE(r.node.GetStreamType(), nullptr);
  EXPECT_EQ(r.node.GetStreamType()->GetCodec(), 4102);
  EXPECT_EQ(r.node.GetStreamType()->GetBitRate(), 18000);
  EXPECT_EQ(r.node.GetStreamType()->GetFormat()->sampleRate, 16000);

  // A 6-byte frame is dropped, a 7-byte one is sent.
  r.out.items.clear();
  r.Feed(V4Packet(10, {Bytes(6, 1), Bytes(7, 2)}));
  ASSERT_EQ(r.out.items.size(), 1u);
  EXPECT_EQ(r.out.items[0].ts0, 11u);
}

TEST(Unpack, OlderHeaderVersionsCountTicksFromTheirSamplePosition) {
  UnpackRig r;
  FmtInfo info{};
  info.cOptions = 0x52;  // lengths, codec byte, field 2
  info.nField2 = 3200;
  info.cSampleRateIdx = 2;
  info.cCodec = 5;
  info.cChannels = 1;
  Bytes v3(64);
  FmtEnc enc;
  ASSERT_EQ(fmt_enc_init_v3(&info, v3.data(), 64, &enc), 0);
  const Bytes f = NumberedFrame(3);
  fmt_enc_add_payload_v3(&enc, f.data(), static_cast<int>(f.size()));
  int len = 0;
  fmt_enc_finish(&enc, &len);
  v3.resize(len);
  r.Feed(v3);
  Bytes v1 = {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x0C, 0x80};  // field 2 = 3200, index 0
  v1.insert(v1.end(), f.begin(), f.end());
  r.Feed(v1);
  ASSERT_EQ(r.out.items.size(), 2u);
  EXPECT_EQ(r.out.items[0].ts0, 10u);
  EXPECT_EQ(r.out.items[1].ts0, 20u);
}

TEST(Unpack, CodecChangesDisabledChannelsEndsAndBadPackets) {
  nvtest::LogCapture log;
  UnpackRig r;
  r.Feed(V4Packet(1, {NumberedFrame(1)}, 0x54, 0, 5));
  r.Feed(V4Packet(2, {NumberedFrame(2)}, 0x54, 0, 5));
  r.Feed(V4Packet(3, {NumberedFrame(3)}, 0x54, 0, 9));
  EXPECT_EQ(r.node.GetStreamType()->GetCodec(), 4106);
  EXPECT_EQ(r.node.GetStreamType()->GetBitRate(), 24000);
  int lines = 0;
  for (const auto& l : log.Lines()) lines += l.find("[YxDec][ProcessInput]") != std::string::npos;
  EXPECT_EQ(lines, 2);

  r.out.items.clear();
  r.Feed(V4Packet(4, {NumberedFrame(4)}), kNetFlags | DBF_DMX);
  r.Feed({0x00, 0x07, 0x01});  // unknown version
  r.Feed(EosPacket(3));        // a command packet is no audio
  EXPECT_TRUE(r.out.items.empty());
  r.Feed({}, DBF_EOS);
  ASSERT_EQ(r.out.items.size(), 1u);
  EXPECT_EQ(r.out.items[0].flags, static_cast<uint32_t>(DBF_EOS));
  EXPECT_EQ(r.node.Process(nullptr), -1);
}

TEST(Unpack, TimeValueBehindTheFramesButNeverTheFecTrailer) {
  // The send path with a time value: Pack, FecWrap, then the receive-side unwrapper.
  PacketMaker m;
  FecUnWrap unwrap;
  UnpackRig r;
  unwrap.SetEngineCtx(&m.engine.ctx);
  unwrap.SetNext(0, &r.node);
  std::vector<Bytes> packets;
  for (int k = 0; k < 5; ++k) {
    BufPtr f = MakeBuf(NumberedFrame(k), k == 4 ? 0x08 : 0);
    f->SetTs1(1000);
    m.out.items.clear();
    m.pack.Process(f.get());
    packets.push_back(m.out.items.at(0).bytes);
  }
  for (const Bytes& p : packets) unwrap.Process(NetPacket(p, 7, 1).get());
  ASSERT_EQ(r.out.items.size(), 5u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(r.out.items[k].flags & DBF_JB_SYNC, 0u) << k;  // trailers of index 1, 2 ... are no time
  }
  EXPECT_EQ(r.out.items[4].flags & 0x20008u, 0x20008u);
  EXPECT_EQ(r.out.items[4].bytes, NumberedFrame(4));
  FmtFrame f;
  const Bytes& p4 = packets[4];
  ASSERT_EQ(fmt_parse(p4.data(), static_cast<int>(p4.size()), &f), 0);
  EXPECT_EQ(Unpack::ReadTimeTrailer(f), 980u);
}

}  // namespace
