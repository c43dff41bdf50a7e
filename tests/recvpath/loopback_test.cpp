// The whole receive path on packets made by the send path: PCM through AutoEnc, Pack, FecWrap
// and NetSink, then the datagrams through NetSrc, Dmx, FecUnWrap, Unpack, the jitter buffer and
// AutoDec. What comes out is what a decoder fed the original frames in order gives, with
// concealment where frames were lost and none where the FEC group could rebuild the packet.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "audiocodec/dec_wrappers.h"
#include "engine/src/framework/AutoDec.h"
#include "engine/src/framework/AutoEnc.h"
#include "engine/src/framework/Dmx.h"
#include "engine/src/framework/FecUnWrap.h"
#include "engine/src/framework/NetSink.h"
#include "engine/src/framework/NetSrc.h"
#include "engine/src/framework/Unpack.h"
#include "tests/codec/test_signal.h"
#include "platform/clock.h"
#include "tests/recvpath/recv_fixture.h"

using namespace ZorvanKiv;
using namespace recvtest;

namespace {

constexpr int kFrames = 60;
constexpr uint32_t kMember = 4321;

Bytes Pcm(int k) {
  const auto pcm = codectest::VoiceLike(16000, 1, 320, k * 320);
  return Bytes(reinterpret_cast<const uint8_t*>(pcm.data()), reinterpret_cast<const uint8_t*>(pcm.data()) + 640);
}

// The send path into a recording sink, two frames per packet.
struct Sender {
  Sender() : engine(4102, 16000, 0) {
    for (TNode* n : std::initializer_list<TNode*>{&pack, &fec, &sink}) n->SetEngineCtx(&engine.ctx);
    enc.SetEngineCtx(&engine.ctx);
    enc.SetNext(0, &pack);
    pack.SetNext(0, &fec);
    fec.SetNext(0, &sink);
    sink.SetNetworkSink(&net);
    enc.Enable(true);
    enc.DoCmd(sendtest::CmdInt(ENG_EVT_SET_CODEC, "AutoEnc", 4102).get());
    enc.DoCmd(sendtest::CmdInt(ENG_EVT_SET_CODEC, "Pack", 4102).get());
  }
  sendtest::Engine engine;
  AutoEnc enc;
  Pack pack;
  FecWrap fec;
  NetSink sink;
  sendtest::RecordingSink net;
};

// The receive graph of one channel, fed as the receive processor feeds it.
struct Receiver {
  Receiver() {
    engine.status.playoutOn = 1;
    TNode* chain[] = {&src, &dmx, &unwrap, &unpack, &jb, &dec};
    for (int i = 0; i < 6; ++i) {
      chain[i]->SetEngineCtx(&engine.ctx);
      if (i < 5) chain[i]->SetNext(0, chain[i + 1]);
    }
    dec.SetEngineCtx(&engine.ctx);
    jb.SetId(0);
    dec.SetId(0);
    jb.SetRender(&render);
    dec.SetNext(0, &out);
  }
  void Datagram(const Bytes& d) {
    Bytes packet = d;
    if (d == Bytes{0xFF, 0xFF, 0xFF, 0xFF}) {
      // The receive processor turns the end-of-stream marker into a version-3 end packet.
      FmtInfo info{};
      info.cOptions = 0x41;
      info.nField1 = kMember;
      packet.resize(64);
      int len = 0;
      fmt_build_eos(&info, packet.data(), 64, &len);
      packet.resize(len);
    }
    BufPtr b = NetPacket(packet, kMember, platform::TickMs32());
    src.Process(b.get());
  }
  sendtest::Engine engine;
  NetSrc src;
  Dmx dmx;
  FecUnWrap unwrap;
  Unpack unpack;
  CJitterEx jb;
  AutoDec dec;
  FakeRenderer render;
  Sink out;
};

// What a decoder fed frames 1.. in order gives (frame 0 carries tick 0, which the jitter buffer
// refuses), concealing the lost ones.
std::vector<Bytes> Reference(const std::vector<Bytes>& frames, const std::set<int>& lost) {
  std::unique_ptr<IDecBase> d(g_decTable[4].create(16000, 1, 200000, 4102, 32000));
  std::vector<Bytes> out;
  for (size_t k = 1; k < frames.size(); ++k) {
    BufPtr b = lost.count(static_cast<int>(k)) ? MakeBuf({}, DBF_LOST) : MakeBuf(frames[k], DBF_TSO);
    d->SetInput(b.get());
    uint8_t pcm[640];
    d->GetFrame(pcm, sizeof pcm);
    out.emplace_back(pcm, pcm + 640);
  }
  return out;
}

struct Outcome {
  std::vector<Bytes> pcm;  // decoded frames handed on, in order
  std::vector<Bytes> encoded;
  uint32_t repaired = 0;
};

// Encodes kFrames frames, drops the datagrams named, and pulls the jitter buffer every 20 ms.
Outcome Play(const std::set<int>& droppedPackets) {
  nvtest::ManualClock clock;
  Sender s;
  Receiver r;
  Outcome run;
  size_t sent = 0;
  for (int k = 0; k < kFrames + 30; ++k) {
    if (k < kFrames) s.enc.Process(MakeBuf(Pcm(k)).get());
    if (k == kFrames) s.pack.Process(sendtest::EosBuf().get());
    for (; sent < s.net.sent.size(); ++sent) {
      if (!droppedPackets.count(static_cast<int>(sent))) r.Datagram(s.net.sent[sent].bytes);
    }
    clock.AdvanceMs(20);
    r.jb.Process(nullptr);
  }
  for (const auto& item : r.out.items) {
    if (item.bytes.size() == 640) run.pcm.push_back(item.bytes);
  }
  // The encoded frames as they were sent, from the packets' frame lists.
  for (const auto& d : s.net.sent) {
    FmtFrame f;
    if (fmt_parse(d.bytes.data(), static_cast<int>(d.bytes.size()), &f) != 0 || !fmt_is_audio(&f)) continue;
    const uint8_t* p;
    int n;
    while (fmt_get_frame(&f, &p, &n) == 0) run.encoded.emplace_back(p, p + n);
  }
  run.repaired = r.unwrap.GetRepaired();
  return run;
}

TEST(ReceivePath, PacketsOfTheSendPathComeOutAsTheirPcmInOrder) {
  const Outcome run = Play({});
  ASSERT_EQ(run.encoded.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(run.pcm, Reference(run.encoded, {}));
}

TEST(ReceivePath, OneLossPerFecGroupIsRebuiltAndTwoAreConcealed) {
  // Packet i carries frames 2i and 2i + 1; groups are packets 0-2, 3-5, ...
  const Outcome repaired = Play({1, 4, 8, 10});
  EXPECT_EQ(repaired.repaired, 4u);
  EXPECT_EQ(repaired.pcm, Reference(repaired.encoded, {}));

  const Outcome concealed = Play({12, 13});  // two of the group 12-14: frames 24 to 27 are lost
  EXPECT_EQ(concealed.repaired, 0u);
  EXPECT_EQ(concealed.pcm, Reference(concealed.encoded, {24, 25, 26, 27}));
}

}  // namespace
