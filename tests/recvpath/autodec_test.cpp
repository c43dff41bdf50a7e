// The decoder node: wrapper choice by stream format, concealment, volume, level meter, loss
// statistics, file mode and its commands.
#include <gtest/gtest.h>

#include <memory>

#include "audiocodec/dec_wrappers.h"
#include "audiocodec/enc_wrappers.h"
#include "engine/src/framework/AutoDec.h"
#include "tests/codec/test_signal.h"
#include "tests/recvpath/recv_fixture.h"

using namespace ZorvanKiv;
using namespace recvtest;

namespace {

// Feeds single frames to an AutoDec node and checks what it hands on, counts and logs. Opus input
// comes from the project's own encoder: one encoder runs over k + 1 consecutive 20-ms stretches
// and only the last packet is kept, so it carries the encoder's history. CodecBuf attaches the
// stream type by which the node picks its wrapper, and DecRig joins the node to an engine context
// and a sink. Since decoder state carries over between calls, tests that compare samples or need
// clean counters start a new rig.
Bytes OpusFrame(int rate, int k, double gain = 1.0) {
  const EncTableRow& r = g_encTable[4];
  std::unique_ptr<IEncBase> e(r.create(rate, 1, 200000, r.codecId, r.bitRate, 1));
  Bytes out;
  uint8_t buf[1024];
  for (int i = 0; i <= k; ++i) {
    auto pcm = codectest::VoiceLike(rate, 1, rate / 50, i * rate / 50);
    for (auto& s : pcm) s = static_cast<int16_t>(s * gain);
    Bytes bytes(reinterpret_cast<const uint8_t*>(pcm.data()), reinterpret_cast<const uint8_t*>(pcm.data()) + pcm.size() * 2);
    e->SetInput(MakeBuf(bytes).get());
    const int n = e->GetEncoded(buf, sizeof buf);
    out.assign(buf, buf + n);
  }
  return out;
}

// The type is released only after the buffer was given it. The default sender 5 is the member
// whose volume the volume test sets.
BufPtr CodecBuf(const Bytes& data, int codec, int rate, uint32_t flags = DBF_TSO, uint32_t uid = 5) {
  BufPtr b = MakeBuf(data, flags);
  CParStrmType* t = nullptr;
  CParStrmType::CreateAudio(&t, codec, rate, 1, 16, 200000, 32000);
  b->SetStreamType(t);
  t->Release();
  b->SetUid(uid);
  return b;
}

// The engine is declared before the node, so it is destroyed after the node that was given a
// pointer to its context.
struct DecRig {
  DecRig() {
    dec.SetEngineCtx(&engine.ctx);
    dec.SetId(0);
    dec.SetNext(0, &out);
  }
  // Empties the sink first, so the result belongs to this call alone. An empty vector means that
  // the node accepted the buffer but delivered nothing; otherwise the last item's bytes are read
  // as 16-bit samples, 640 bytes giving 320.
  std::vector<int16_t> Decode(const BufPtr& b) {
    out.items.clear();
    EXPECT_EQ(dec.Process(b.get()), 0);
    if (out.items.empty()) return {};
    const Bytes& p = out.items.back().bytes;
    return std::vector<int16_t>(reinterpret_cast<const int16_t*>(p.data()),
                                reinterpret_cast<const int16_t*>(p.data()) + p.size() / 2);
  }
  sendtest::Engine engine;
  AutoDec dec;
  Sink out;
};

TEST(AutoDec, DecodesConcealsAndPassesEmptyBuffersOn) {
  DecRig r;
  const auto pcm = r.Decode(CodecBuf(OpusFrame(16000, 3), 4102, 16000));
  ASSERT_EQ(pcm.size(), 320u);
  EXPECT_EQ(r.out.items.back().flags & DBF_TSO, static_cast<uint32_t>(DBF_TSO));
  // The lost frame has no payload, yet a full 20 ms must come out: 16000 / 50 = 320 samples.
  const auto concealed = r.Decode(CodecBuf({}, 4102, 16000, DBF_LOST));
  EXPECT_EQ(concealed.size(), 320u);
  BufPtr brk = CodecBuf({}, 4102, 16000, DBF_NOTNEED);
  r.out.items.clear();
  r.dec.Process(brk.get());
  ASSERT_EQ(r.out.items.size(), 1u);
  EXPECT_EQ(r.out.items[0].flags, static_cast<uint32_t>(DBF_NOTNEED));
  EXPECT_TRUE(r.out.items[0].bytes.empty());
  int ms = 0, bytes = 0;
  r.dec.GetDecodeStat(&ms, &bytes);
  // The decoded and the concealed frame count 20 ms each; the empty buffer passed on adds nothing.
  EXPECT_EQ(ms, 40);
  // Without a stream type there is nothing to choose a decoder by: the call still returns 0, but
  // the sink stays empty.
  BufPtr noType = MakeBuf({1, 2, 3}, DBF_TSO);
  r.out.items.clear();
  EXPECT_EQ(r.dec.Process(noType.get()), 0);
  EXPECT_TRUE(r.out.items.empty());
}

TEST(AutoDec, MemberVolumeScalesAndSaturates) {
  const Bytes loud = OpusFrame(16000, 4, 3.0);
  DecRig base;
  const auto ref = base.Decode(CodecBuf(loud, 4102, 16000));
  ASSERT_EQ(ref.size(), 320u);
  int16_t peak = 0;
  for (int16_t s : ref) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
  // Makes sure the 200 % case really saturates: a sample of 16385 doubles to 32770 and has to be
  // clipped to 32767.
  ASSERT_GT(peak, 16384);
  for (int volume : {50, 100, 200}) {
    // A new decoder for each volume starts from the same state as the reference, so the samples
    // differ by the gain alone.
    DecRig r;
    r.engine.ctx.SetMemberVolume(5, volume);
    const auto got = r.Decode(CodecBuf(loud, 4102, 16000));
    ASSERT_EQ(got.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      // The product is cut toward zero, not rounded: at 50 %, a sample of 3 becomes 1 and -3
      // becomes -1.
      const int want = std::clamp(static_cast<int>(ref[i] * (volume / 100.0f)), -32768, 32767);
      ASSERT_EQ(got[i], want) << volume << " " << i;
    }
  }
}

TEST(AutoDec, WrapperFollowsTheStreamFormat) {
  nvtest::LogCapture log;
  Q_EnableFLQoS(true);
  DecRig r;
  r.Decode(CodecBuf(OpusFrame(16000, 1), 4102, 16000));
  IDecBase* first = r.dec.GetWrapper();
  ASSERT_NE(first, nullptr);
  const auto pcm48 = r.Decode(CodecBuf(OpusFrame(48000, 1), 4102, 48000));
  EXPECT_EQ(pcm48.size(), 960u);
  EXPECT_EQ(r.dec.GetSampleRate(), 48000);
  IDecBase* opus48 = r.dec.GetWrapper();
  // Only the codec id changes here, the rate stays at 48000, so the same wrapper object must serve
  // both ids.
  r.Decode(CodecBuf(OpusFrame(48000, 1), 4104, 48000));
  EXPECT_EQ(r.dec.GetWrapper(), opus48);  // kept, reset
  EXPECT_EQ(r.dec.GetCodec(), 4104);

  // Four bytes that do not decode reach the sink unchanged and count as one failure.
  BufPtr mp3 = CodecBuf({1, 2, 3, 4}, 4110, 16000);
  r.out.items.clear();
  r.dec.Process(mp3.get());
  ASSERT_EQ(r.out.items.size(), 1u);
  EXPECT_EQ(r.out.items[0].bytes, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(r.dec.GetDecodeFailures(), 1u);
  EXPECT_EQ(r.dec.Process(CodecBuf({1, 2}, 4098, 32000).get()), -1);
  EXPECT_TRUE(log.Contains("sample rate not supported"));
  // An unknown codec id fails and also leaves the node without a wrapper, so the earlier one is
  // not kept for it.
  EXPECT_EQ(r.dec.Process(CodecBuf({1, 2}, 4200, 16000).get()), -1);
  EXPECT_EQ(r.dec.GetWrapper(), nullptr);
  Q_EnableFLQoS(false);
}

TEST(AutoDec, FileModeReturnsThePcmInTheCallersBuffer) {
  DecRig r;
  r.dec.SetFileMode(true);
  // The same buffer is input and output: its packet is replaced by 320 samples of 2 bytes, 640 in
  // all, and nothing goes to the next node.
  BufPtr in = CodecBuf(OpusFrame(16000, 2), 4102, 16000);
  EXPECT_EQ(r.dec.Process(in.get()), 0);
  EXPECT_TRUE(r.out.items.empty());
  EXPECT_EQ(in->Length(), 640);
  EXPECT_EQ(in->GetSampleRate(), 16000);
}

TEST(AutoDec, LossStatisticsLevelMeterAndCommands) {
  DecRig r;
  ChannelStat* rec = nullptr;
  // Channel 0 is the id the rig gave the node. The pointer is kept, so later reads see the
  // counters grow.
  ASSERT_EQ(r.engine.ctx.GetChannelStat(0, &rec), 0);
  EXPECT_EQ(r.dec.UpdateLumoMosEng(5, 5000.0f), 0);  // 3 lost, weight 2
  EXPECT_EQ(static_cast<int>(rec->counter[0]), 3);
  EXPECT_EQ(static_cast<int>(rec->counter[3]), 2);
  EXPECT_EQ(r.dec.UpdateLumoMosEng(40, 2000000.0f), 0);  // 20 lost: bin 17 gets 1 x 10
  EXPECT_EQ(static_cast<int>(rec->counter[17]), 10);
  EXPECT_EQ(r.dec.UpdateLumoMosEng(0, 1.0f), 0);
  AutoDec bare;
  EXPECT_EQ(bare.UpdateLumoMosEng(5, 1.0f), -1);

  // A frame after skipped frames feeds the histogram; every frame feeds the channel meter.
  BufPtr f = CodecBuf(OpusFrame(16000, 3), 4102, 16000, DBF_TSO | DBF_HASEXTRA);
  f->SetExtra(1);
  r.Decode(f);
  // The sum of the whole test: 3 + 20 from the direct calls and 1 from the frame's extra value.
  // The call with 0 added nothing.
  EXPECT_EQ(static_cast<int>(rec->counter[0]), 24);
  int level = 0;
  r.engine.ctx.GetChannelMeter(0)->GetLevel(&level);
  EXPECT_GT(level, 0);

  EXPECT_EQ(r.dec.DoCmd(nullptr), -1);
  // The return value does not tell whether the command took effect: it is -1 although the value 7
  // is stored.
  EXPECT_EQ(r.dec.DoCmd(sendtest::CmdInt(ENG_EVT_SET_RND_NOTIFY, "AutoDec", 7).get()), -1);
  EXPECT_EQ(r.dec.GetRenderValue(), 7);  // the record's target id is this node's
  EXPECT_EQ(r.dec.DoCmd(sendtest::CmdInt(ENG_EVT_FILL_STAT, "AutoDec", 0).get()), 0);
  EXPECT_EQ(r.dec.DoCmd(sendtest::CmdInt(4999, "AutoDec", 0).get()), -1);
  // The same unknown command is an error only when addressed to this node; under another name it
  // returns 0.
  EXPECT_EQ(r.dec.DoCmd(sendtest::CmdInt(4999, "Other", 0).get()), 0);
}

}  // namespace
