// The FEC node: data and parity blocks byte for byte, generations, algorithms, end of stream,
// the modes without FEC, oversized groups and commands.
#include <gtest/gtest.h>

#include "engine/src/framework/FecWrap.h"
#include "tests/sendpath/sendpath_fixture.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;
using namespace sendtest;

namespace {

Bytes Packet(int k, int size = 100) {
  Bytes p(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(k * 37 + i);
  return p;
}

Bytes DataBlock(uint8_t place, uint8_t kind = 0x22) {
  return {0x00, 0x10, 0x05, 0x00, 0x00, 0x00, 0x00, place, kind, 0x09, 0x00, 0x08};
}

struct FecRig {
  explicit FecRig(int mode = 0) : engine(4102, 16000, mode) {
    fec.SetEngineCtx(&engine.ctx);
    fec.SetNext(0, &cap);
  }
  // Sends the packet; returns what left (the packet followed by its block).
  Bytes Send(const Bytes& packet) {
    const size_t before = cap.items.size();
    EXPECT_EQ(fec.Process(MakeBuf(packet, 0, 9216).get()), 0);
    EXPECT_EQ(cap.items.size(), before + 1);
    return cap.items.empty() ? Bytes{} : cap.items.back().bytes;
  }
  // The block behind a packet of `len` bytes.
  Bytes Block(const Bytes& packet, size_t len) {
    const Bytes out = Send(packet);
    EXPECT_GE(out.size(), len);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), out.begin()));
    return Bytes(out.begin() + static_cast<long>(len), out.end());
  }
  Engine engine;
  FecWrap fec;
  Capture cap;
};

TEST(FecWrap, FivePacketsCarryTheirTrailersAndTheParityOfTheFirstGroup) {
  FecRig rig;
  Bytes stored[3];
  for (int k = 0; k < 3; ++k) {
    const Bytes block = rig.Block(Packet(k), 100);
    EXPECT_EQ(block, DataBlock(static_cast<uint8_t>(k << 4))) << k;
    stored[k] = Concat({Packet(k), {0x00, 0x00, 0x00, static_cast<uint8_t>(k << 4), 0x22}});
  }
  Bytes parity(105, 0);
  for (const Bytes& s : stored)
    for (size_t i = 0; i < parity.size(); ++i) parity[i] ^= s[i];

  const Bytes p3 = rig.Block(Packet(3), 100);
  const Bytes expected = Concat({{0x00, 0x11, 0x73, 0x00},        // item 0x11, L = 115
                                 {0x00, 0x00, 0x00, 0x01, 0x22},  // data trailer: index 0, generation 1
                                 parity,
                                 {0x00, 0x00, 0x69, 0x30, 0x24},  // parity trailer: offset 105, index 3, generation 0
                                 {0x77, 0x00, 0x08}});            // L + 4, end mark
  EXPECT_EQ(p3, expected);
  EXPECT_EQ(rig.Block(Packet(4), 100), DataBlock(0x11));
}

TEST(FecWrap, GenerationWrapsAfterFifteen) {
  FecRig rig;
  Bytes last;
  for (int k = 0; k <= 48; ++k) last = rig.Send(Packet(k, 20));
  // Packet 48 opens group 16 (generation 0) and carries the parity of generation 15.
  ASSERT_EQ(last.size(), 20u + 4 + 5 + 25 + 5 + 3);
  EXPECT_EQ(last[20 + 4 + 3], 0x00);
  EXPECT_EQ(last[20 + 4 + 5 + 25 + 3], 0x3F);
}

TEST(FecWrap, AlgorithmCommands) {
  struct Case {
    int algo;
    bool accepted;
    int groupSize;
  } cases[] = {{4, false, 3}, {-1, false, 3}, {3, true, 2}, {1, true, 4}, {0, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    FecRig rig;
    nvtest::LogCapture log;
    rig.Send(Packet(0));
    EXPECT_EQ(rig.fec.DoCmd(CmdInt(ENG_EVT_SET_XOR_FEC, "FecWrap", c.algo).get()), 0);
    EXPECT_EQ(log.Contains("FecWrap error, algo is a invalid value, algo=" + std::to_string(c.algo)), !c.accepted);
    EXPECT_EQ(rig.fec.GetGroupSize(), c.groupSize);
    // An accepted algorithm starts a new group with the next generation, carried in the trailers.
    const uint8_t place = c.accepted ? 0x01 : 0x10;
    const uint8_t kind = static_cast<uint8_t>(((c.accepted ? c.algo : 2) << 4) | 2);
    EXPECT_EQ(rig.Block(Packet(1), 100), DataBlock(place, kind));
  }
}

TEST(FecWrap, EndOfStreamStartsANewGroupAndDropsThePendingParity) {
  FecRig rig;
  for (int k = 0; k < 3; ++k) rig.Send(Packet(k));  // group 0 complete, its parity pending
  BufPtr eos = MakeBuf({0xFF}, DBF_EOS);
  rig.fec.Process(eos.get());
  EXPECT_EQ(rig.cap.items.back().bytes, (Bytes{0xFF}));
  EXPECT_EQ(rig.cap.items.back().flags, DBF_EOS);
  EXPECT_EQ(rig.Block(Packet(3), 100), DataBlock(0x02));  // index 0, generation 2, no parity
}

TEST(FecWrap, ModesWithoutFecAndFecOff) {
  for (int mode : {1, 2, 3, 5}) {
    FecRig rig(mode);
    EXPECT_EQ(rig.Send(Packet(0)), Packet(0)) << mode;
  }
  FecRig rig;
  EXPECT_EQ(rig.fec.DoCmd(CmdBool(ENG_EVT_ENABLE_XOR_FEC, "fecwrap", 0).get()), 0);
  EXPECT_FALSE(rig.fec.IsFecEnabled());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rig.Block(Packet(k), 100), (Bytes{0x00, 0x01, 0x00, 0x08}));
}

TEST(FecWrap, GroupBeyondTheParitySlotSendsNoParity) {
  FecRig rig;
  nvtest::LogCapture log;
  Q_EnableFLQoS(true);
  rig.Send(Packet(0, 1100));
  rig.Send(Packet(1));
  rig.Send(Packet(2));
  // The next packet still leaves, with its data trailer only.
  EXPECT_EQ(rig.Block(Packet(3), 100), DataBlock(0x01));
  EXPECT_TRUE(log.Contains("fec data len big len FEC_PACKET_SIZE"));
  char text[96] = {};
  int grade = 0, calls = 0;
  bool idle = true;
  rig.fec.GetStat(text, sizeof text, &grade, &calls, &idle);
  EXPECT_STREQ(text, "enable1,bad:1,eos:0,in:4,out:4");
  Q_EnableFLQoS(false);

  // A packet with no room for its block is refused, not overrun.
  BufPtr full = MakeBuf(Bytes(100, 1));
  EXPECT_EQ(rig.fec.Process(full.get()), -1);
}

TEST(FecWrap, CommandsForOtherNodesPassOn) {
  FecRig rig;
  nvtest::LogCapture log;
  EXPECT_EQ(rig.fec.DoCmd(CmdInt(ENG_EVT_SET_XOR_FEC, "FecUnWrap", 3).get()), 0);
  EXPECT_EQ(rig.fec.GetGroupSize(), 3);
  EXPECT_EQ(rig.cap.cmds, (std::vector<int>{ENG_EVT_SET_XOR_FEC}));
  EXPECT_EQ(rig.fec.DoCmd(CmdInt(4999, "FecWrap", 3).get()), 0);  // consumed
  EXPECT_EQ(rig.cap.cmds.size(), 1u);
  EXPECT_EQ(rig.fec.DoCmd(nullptr), -1);
  EXPECT_EQ(rig.fec.DoCmd(MakeBuf({1}).get()), -1);
  EXPECT_TRUE(log.Contains("[info] FecWrap Docmd pcmd is NULL"));
  EXPECT_EQ(rig.fec.Process(nullptr), -1);
}

}  // namespace
