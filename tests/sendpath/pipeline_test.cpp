// The whole send path: PCM frames through AutoEnc, Pack, FecWrap and NetSink come out as the
// exact datagrams a room receives, and one lost packet of a group is rebuilt from the parity.
#include <gtest/gtest.h>

#include <memory>

#include "engine/src/format/format.h"
#include "engine/src/framework/AutoEnc.h"
#include "engine/src/framework/FecWrap.h"
#include "engine/src/framework/NetSink.h"
#include "engine/src/framework/Pack.h"
#include "engine/src/framework/fec_xor.h"
#include "tests/codec/test_signal.h"
#include "tests/sendpath/sendpath_fixture.h"

using namespace ZorvanKiv;
using namespace sendtest;

namespace {

struct SendPath {
  SendPath() : engine(4102, 16000, 0) {
    engine.status.ownMemberId = 4321;
    for (TNode* n : std::initializer_list<TNode*>{&enc, &pack, &fec, &sink}) n->SetEngineCtx(&engine.ctx);
    enc.SetEngineCtx(&engine.ctx);
    enc.SetNext(0, &pack);
    pack.SetNext(0, &fec);
    fec.SetNext(0, &sink);
    sink.SetNetworkSink(&net);
    enc.Enable(true);
    // The engine's set-up commands walk the chain.
    EXPECT_EQ(enc.DoCmd(CmdInt(ENG_EVT_SET_CODEC, "AutoEnc", 4102).get()), 0);
    EXPECT_EQ(enc.DoCmd(CmdInt(ENG_EVT_SET_CODEC, "Pack", 4102).get()), 0);
    EXPECT_EQ(enc.DoCmd(CmdInt(ENG_EVT_SET_MEMBER_ID, "Pack", 4321).get()), 0);
  }
  void Frame(int k) {
    const auto pcm = codectest::VoiceLike(16000, 1, 320, k * 320);
    Bytes bytes(reinterpret_cast<const uint8_t*>(pcm.data()), reinterpret_cast<const uint8_t*>(pcm.data()) + 640);
    EXPECT_EQ(enc.Process(MakeBuf(bytes).get()), 0);
  }
  Engine engine;
  AutoEnc enc;
  Pack pack;
  FecWrap fec;
  NetSink sink;
  RecordingSink net;
};

std::vector<Bytes> ReferenceOpus(int frames) {
  const EncTableRow& r = g_encTable[4];
  std::unique_ptr<IEncBase> e(r.create(r.sampleRate, r.channels, 200000, r.codecId, r.bitRate, r.channels));
  std::vector<Bytes> out;
  uint8_t buf[1024];
  for (int k = 0; k < frames; ++k) {
    const auto pcm = codectest::VoiceLike(16000, 1, 320, k * 320);
    Bytes bytes(reinterpret_cast<const uint8_t*>(pcm.data()), reinterpret_cast<const uint8_t*>(pcm.data()) + 640);
    e->SetInput(MakeBuf(bytes).get());
    const int n = e->GetEncoded(buf, sizeof buf);
    out.emplace_back(buf, buf + n);
  }
  return out;
}

// Header and frames of a two-frame packet.
Bytes Packet(uint16_t seq, const Bytes& a, const Bytes& b) {
  return Concat({{0x05, 0x54, 0x25, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)},
                 {static_cast<uint8_t>(a.size())}, a, {static_cast<uint8_t>(b.size())}, b});
}

Bytes Trailer(uint8_t place) { return {0x00, 0x00, 0x00, place, 0x22}; }

Bytes DataBlock(uint8_t place) { return Concat({{0x00, 0x10, 0x05, 0x00}, Trailer(place), {0x09, 0x00, 0x08}}); }

TEST(SendPath, PcmInDatagramsOut) {
  SendPath path;
  for (int k = 0; k < 8; ++k) path.Frame(k);
  BufPtr eos = EosBuf();
  EXPECT_EQ(path.enc.Process(eos.get()), 0);
  path.Frame(8);
  path.Frame(9);

  const auto f = ReferenceOpus(10);
  ASSERT_EQ(path.net.sent.size(), 6u);
  Bytes groupData[3];
  for (int j = 0; j < 3; ++j) {
    const Bytes p = Packet(static_cast<uint16_t>(2 * j), f[2 * j], f[2 * j + 1]);
    const uint8_t place = static_cast<uint8_t>(j << 4);
    EXPECT_EQ(path.net.sent[j].bytes, Concat({p, DataBlock(place)})) << j;
    groupData[j] = Concat({p, Trailer(place)});
  }
  // The fourth packet opens generation 1 and carries the parity of the first three.
  size_t parityLen = 0;
  for (const Bytes& g : groupData) parityLen = std::max(parityLen, g.size());
  Bytes parity(parityLen, 0);
  for (const Bytes& g : groupData)
    for (size_t i = 0; i < g.size(); ++i) parity[i] ^= g[i];
  const Bytes p3 = Packet(6, f[6], f[7]);
  const int itemLen = static_cast<int>(10 + parityLen);
  const uint16_t offset = static_cast<uint16_t>(p3.size() + 5);
  EXPECT_EQ(path.net.sent[3].bytes,
            Concat({p3,
                    {0x00, 0x11, static_cast<uint8_t>(itemLen), static_cast<uint8_t>(itemLen >> 8)},
                    Trailer(0x01), parity,
                    {0x00, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0x30, 0x24},
                    {static_cast<uint8_t>(itemLen + 4), static_cast<uint8_t>((itemLen + 4) >> 8), 0x08}}));
  // End of the talk spurt, then the next spurt 50 frames on, in a new generation without parity.
  EXPECT_EQ(path.net.sent[4].bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  const Bytes& p4 = path.net.sent[5].bytes;
  ASSERT_GT(p4.size(), 12u);
  EXPECT_EQ(Bytes(p4.begin(), p4.begin() + 5), (Bytes{0x05, 0x54, 0x25, 0x00, 58}));
  EXPECT_EQ(Bytes(p4.end() - 12, p4.end()), DataBlock(0x02));

  // A reader that ignores the block finds exactly the two frames.
  FmtFrame frm;
  const Bytes& p1 = path.net.sent[1].bytes;
  ASSERT_EQ(fmt_parse(p1.data(), static_cast<int>(p1.size()), &frm), 0);
  std::vector<Bytes> frames;
  const uint8_t* fp = nullptr;
  int fn = 0;
  while (fmt_get_frame(&frm, &fp, &fn) == 0) frames.emplace_back(fp, fp + fn);
  EXPECT_EQ(frames, (std::vector<Bytes>{f[2], f[3]}));

  // Losing the second packet: the parity and the other two rebuild it with its trailer.
  XorCode code(8, 1, RED_CALC_DATA_LEN);
  ASSERT_TRUE(code.SetFecNMParam(3, 1));
  code.setData(0, groupData[0].data(), static_cast<int>(groupData[0].size()));
  code.setData(2, groupData[2].data(), static_cast<int>(groupData[2].size()));
  code.setData(3, parity.data(), static_cast<int>(parity.size()));
  code.SetDataLen(static_cast<int>(parityLen));
  const int erased[4] = {0, 1, 0, 0};
  code.SetErasures(erased);
  ASSERT_TRUE(code.decoding());
  Bytes rebuilt(groupData[1].size());
  code.GetData(1, rebuilt.data(), static_cast<int>(rebuilt.size()));
  EXPECT_EQ(rebuilt, groupData[1]);
}

}  // namespace
