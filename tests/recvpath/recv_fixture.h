// Fixtures of the receive-path tests: packets made by the real send nodes (Pack and FecWrap),
// the buffers the receive processor hands to the network source, a scripted renderer and a
// receive chain for one channel.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/format/format.h"
#include "engine/src/framework/FecWrap.h"
#include "engine/src/framework/Pack.h"
#include "engine/src/framework/jitterEx.h"
#include "engine/src/framework/strm_type.h"
#include "tests/sendpath/sendpath_fixture.h"
#include "tests/support/test_support.h"

namespace recvtest {

using sendtest::Bytes;
using sendtest::BufPtr;
using sendtest::MakeBuf;
using sendtest::Payload;

// Flags the receive processor gives a datagram of the network (type bit 0x400 left out).
constexpr uint32_t kNetFlags = 0x308;

// A datagram as the receive processor hands it on: arrival tick, sender, flags, extension.
inline BufPtr NetPacket(const Bytes& bytes, uint32_t member, uint32_t arrival, bool ext = false) {
  BufPtr b = MakeBuf(bytes, kNetFlags, 2048);
  b->SetTs1(arrival);
  b->SetSender(member, 0, 0);
  if (ext) {
    const uint8_t e[4] = {1, 2, 3, 4};
    b->SetExtension(e, 4);
  }
  return b;
}

// Version-4 packets with FEC blocks from the real send nodes: one frame per packet.
struct PacketMaker {
  explicit PacketMaker(int framesPerPacket = 1, int memberId = 0) : engine(4102, 16000, 0) {
    pack.SetEngineCtx(&engine.ctx);
    fec.SetEngineCtx(&engine.ctx);
    pack.SetNext(0, &fec);
    fec.SetNext(0, &out);
    pack.DoCmd(sendtest::CmdInt(ZorvanKiv::ENG_EVT_SET_CODEC, "Pack", 4102).get());
    pack.DoCmd(sendtest::CmdInt(ZorvanKiv::ENG_EVT_SET_PACKET_FRAMES, "Pack", framesPerPacket).get());
    if (memberId) pack.DoCmd(sendtest::CmdInt(ZorvanKiv::ENG_EVT_SET_MEMBER_ID, "Pack", memberId).get());
  }
  // Feeds one codec frame; returns the packets that left FecWrap meanwhile.
  std::vector<Bytes> Frame(const Bytes& frame) {
    out.items.clear();
    pack.Process(MakeBuf(frame).get());
    std::vector<Bytes> r;
    for (auto& i : out.items) r.push_back(i.bytes);
    return r;
  }
  std::vector<Bytes> Eos() {
    out.items.clear();
    pack.Process(sendtest::EosBuf().get());
    std::vector<Bytes> r;
    for (auto& i : out.items) r.push_back(i.bytes);
    return r;
  }
  sendtest::Engine engine;
  ZorvanKiv::Pack pack;
  ZorvanKiv::FecWrap fec;
  sendtest::Capture out;
};

// A frame of n bytes whose content tells its number.
inline Bytes NumberedFrame(int k, int n = 20) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(k * 7 + i + 1);
  return b;
}

class FakeRenderer : public ZorvanKiv::IJitterRenderer {
 public:
  bool HasAudioToPlay() override { return hasAudio; }
  int GetBufferedMs() override { return bufferedMs; }
  void SetVoiceEffectMode(int mode) override { effects.push_back(mode); }
  bool QueryRenderSwitch() override { return renderSwitch; }
  void ReleaseMemberRef() override { ++releases; }
  bool hasAudio = false;
  int bufferedMs = 0;
  bool renderSwitch = true;
  int releases = 0;
  std::vector<int> effects;
};

// Records what the jitter buffer hands downstream.
class Sink : public ZorvanKiv::TNode {
 public:
  struct Item {
    Bytes bytes;
    uint32_t flags;
    uint32_t ts0;
    uint32_t sender;
    uint32_t extra;
  };
  Sink() : TNode("Sink") {}
  int Process(ZorvanKiv::CDatBuf* buf) override {
    if (!buf) return 0;
    uint32_t s = 0;
    buf->GetSenderInfo(&s, nullptr, nullptr);
    items.push_back({Payload(buf), buf->GetFlags(), buf->GetTs0(), s, buf->GetExtra()});
    return 0;
  }
  int DoCmd(ZorvanKiv::CDatBuf*) override { return 0; }
  std::vector<Item> items;
};

// A frame as the unpacker sends it: Opus at 16 kHz, tick, sender, 4-byte payload naming the tick.
inline BufPtr JbFrame(uint32_t tick, uint32_t sender = 77, int codec = 4102, uint8_t version = 4) {
  Bytes payload = {static_cast<uint8_t>(tick), static_cast<uint8_t>(tick >> 8), 0xAB, 0xCD, 1, 2, 3, 4};
  BufPtr b = MakeBuf(payload, kNetFlags | 0x8C);
  ZorvanKiv::CParStrmType* t = nullptr;
  ZorvanKiv::CParStrmType::CreateAudio(&t, codec, 16000, 1, 16, 200000, 18000);
  b->SetStreamType(t);
  t->Release();
  b->SetTs0(tick);
  b->SetUid(sender);
  b->SetVersion(version);
  return b;
}

// A jitter buffer with an engine, a renderer and a sink; playout on.
struct JbRig {
  JbRig() {
    engine.status.playoutOn = 1;
    engine.ctx.SetEventSink(&events);
    jb.SetEngineCtx(&engine.ctx);
    jb.SetId(0);
    jb.SetRender(&render);
    jb.SetNext(0, &sink);
  }
  // One render pull; returns the flags of what was handed on (0x1000 breaks are not).
  int Pull() { return jb.Process(nullptr); }
  void Push(uint32_t tick, uint32_t sender = 77) { jb.Process(JbFrame(tick, sender).get()); }
  uint32_t LastFlags() const { return sink.items.empty() ? 0 : sink.items.back().flags; }
  nvtest::ManualClock clock;
  sendtest::Engine engine;
  sendtest::EventRecorder events;
  FakeRenderer render;
  Sink sink;
  ZorvanKiv::CJitterEx jb;
};

}  // namespace recvtest
