// The receive graph of one channel on arbitrary datagrams: NetSrc, Dmx, FecUnWrap, Unpack, the
// jitter buffer and AutoDec, with render pulls and clock steps between the datagrams.
//
// Input: records of [control][16-bit length][bytes]. Bits 1-3 of the control advance the clock
// by that many 20-ms steps after the datagram, bit 0 pulls the jitter buffer after each step (or
// once, without steps) as the render thread does, bit 4 picks another sender, bit 5 puts a
// version-4 Opus header with FEC option in front of the bytes. The seeds are voice packets of
// the send path (encoder, packer, FEC), some lost or late, each followed by its frames' pulls.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/src/framework/AutoDec.h"
#include "engine/src/framework/Dmx.h"
#include "engine/src/framework/FecUnWrap.h"
#include "engine/src/framework/NetSrc.h"
#include "engine/src/framework/Unpack.h"
#include "engine/src/framework/jitterEx.h"
#include "engine/src/utils/ctx.h"
#include "platform/seam.h"

using namespace ZorvanKiv;

namespace {

class StepClock : public platform::IClock {
 public:
  uint64_t MonotonicNs() override { return ns; }
  int64_t WallUs() override { return 1767225600000000ll + static_cast<int64_t>(ns / 1000); }
  uint64_t ns = 1000000000ull;
};

class Renderer : public IJitterRenderer {
 public:
  bool HasAudioToPlay() override { return false; }
  int GetBufferedMs() override { return 40; }
  void SetVoiceEffectMode(int) override {}
  bool QueryRenderSwitch() override { return true; }
  void ReleaseMemberRef() override {}
};

class Drain : public TNode {
 public:
  Drain() : TNode("Drain") {}
  int Process(CDatBuf* buf) override {
    if (buf && buf->Data()) {
      volatile uint8_t sum = 0;
      for (int i = 0; i < buf->Length(); ++i) sum = static_cast<uint8_t>(sum + buf->Data()[i]);
    }
    return 0;
  }
  int DoCmd(CDatBuf*) override { return 0; }
};

struct Graph {
  Graph() {
    status.playoutOn = 1;
    ctx.SetParameterBlock(&status);
    TNode* chain[] = {&src, &dmx, &unwrap, &unpack, &jb, &dec};
    for (int i = 0; i < 6; ++i) {
      chain[i]->SetEngineCtx(&ctx);
      if (i < 5) chain[i]->SetNext(0, chain[i + 1]);
    }
    dec.SetEngineCtx(&ctx);
    jb.SetId(0);
    dec.SetId(0);
    jb.SetRender(&render);
    dec.SetNext(0, &drain);
  }
  Ctx ctx;
  EngineStatus status;
  NetSrc src;
  Dmx dmx;
  FecUnWrap unwrap;
  Unpack unpack;
  CJitterEx jb;
  AutoDec dec;
  Renderer render;
  Drain drain;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StepClock clock;
  platform::SetClock(&clock);
  Graph g;
  std::vector<uint8_t> packet;
  uint16_t seq = 1;
  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t control = data[pos];
    size_t len = static_cast<size_t>(data[pos + 1] | (data[pos + 2] << 8));
    pos += 3;
    if (len > size - pos) len = size - pos;
    packet.clear();
    if (control & 0x20) {
      const uint8_t head[] = {0x05, 0x54, 0x25, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
      packet.insert(packet.end(), head, head + sizeof head);
      ++seq;
    }
    packet.insert(packet.end(), data + pos, data + pos + len);
    pos += len;

    CDatBuf* buf = nullptr;
    CDatBlk* blk = nullptr;
    CDatBuf::Create(&buf);
    CDatBlk::Create(&blk, static_cast<int>(packet.size()) + 1);
    buf->SetBlock(blk, 0, 0);
    blk->Release();
    buf->SetData(packet.data(), static_cast<int>(packet.size()));
    buf->SetFlags(0x308);
    buf->SetTs1(static_cast<uint32_t>(clock.ns / 1000000));
    buf->SetSender((control & 0x10) ? 222 : 111, 0, 0);
    if (len >= 4) buf->SetExtension(data + pos - len, 4);
    g.src.Process(buf);
    buf->Release();

    const int steps = (control >> 1) & 7;
    for (int i = 0; i < steps; ++i) {
      clock.ns += 20000000ull;
      if (control & 1) g.jb.Process(nullptr);
    }
    if (steps == 0 && (control & 1)) g.jb.Process(nullptr);
  }
  for (int i = 0; i < 4; ++i) g.jb.Process(nullptr);
  platform::SetClock(nullptr);
  return 0;
}
