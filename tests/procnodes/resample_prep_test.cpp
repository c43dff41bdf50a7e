// The resampling node and the post-processing node.
#include <gtest/gtest.h>

#include "audiodsp/dsp.h"
#include "engine/src/framework/post_process.h"
#include "engine/src/framework/resample_prep.h"
#include "tests/procnodes/procnode_fixtures.h"

using namespace ZorvanKiv;

namespace {

class ResampleTest : public proctest::NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    node.SetEngineCtx(ctx.get());
    node.SetNext(0, &sink);
  }
  CResamplePrep node;
  nvtest::SinkNode sink;
};

TEST_F(ResampleTest, ConvertsChannelsThenRateToTheTarget) {
  struct {
    int rate, channels, bytes;
    int outBytes;
  } cases[] = {
      {44100, 2, 3528, 640},  // first 1764 bytes of mono, then 320 samples
      {48000, 1, 1920, 640}, {8000, 1, 320, 640}, {16000, 2, 1280, 640}, {11025, 1, 442, 640},
  };
  for (const auto& c : cases) {
    CResamplePrep r;
    CDatBuf* b = Frame(proctest::Tone(440, c.rate, c.bytes / 2 / c.channels, c.channels), c.rate, c.channels);
    ASSERT_EQ(0, r.Convert(b, c.rate, c.channels)) << c.rate;
    EXPECT_EQ(c.outBytes, b->Length()) << c.rate << "/" << c.channels;
    EXPECT_EQ(16000, b->GetSampleRate());
    EXPECT_EQ(1, b->GetChannels());
    EXPECT_EQ(1u, r.ConvertedCount());
    b->Release();
  }
}

TEST_F(ResampleTest, OneConverterCarriesItsStateFromFrameToFrame) {
  // 20 ms frames at 48 kHz through the node equal one converter fed the same frames in turn.
  audiodsp::IDsp* ref = nullptr;
  ASSERT_EQ(0, audiodsp::CreateDsp(audiodsp::kDspResample, &ref));
  std::vector<int16_t> expected;
  for (int f = 0; f < 20; ++f) {
    std::vector<int16_t> in = proctest::Tone(1000, 48000, 960, 1, 8000, f * 960);
    ASSERT_EQ(0, Feed(node, in, 48000, 1));
    int16_t out[320];
    int n = 320;
    ASSERT_EQ(0, ref->Resample(in.data(), 48000, out, 16000, 960, 1, &n));
    expected.insert(expected.end(), out, out + n);
  }
  ref->Release();
  EXPECT_EQ(-1, nvtest::FirstDiff(expected, sink.Samples()));
}

TEST_F(ResampleTest, RefusalsLeaveTargetAndBufferUnchanged) {
  EXPECT_FALSE(node.SetTarget(12000, 1));  // a multiple of neither 8000 nor 11025
  EXPECT_EQ(1u, node.InvalidFormats());
  EXPECT_EQ(16000, node.GetTargetRate());
  EXPECT_FALSE(node.SetTarget(16000, 9));
  EXPECT_TRUE(node.SetTarget(48000, 2));

  // Too small for the converted length: unchanged, -1.
  BufAlloc small;
  small.Init(700);
  CDatBuf* b = nullptr;
  small.GetBuf(&b);
  std::vector<int16_t> pcm = proctest::Tone(440, 16000, 320);
  b->SetData(pcm.data(), 640);
  b->SetFormatPair(16000, 1);
  EXPECT_EQ(-1, node.Convert(b, 16000, 1));
  EXPECT_EQ(640, b->Length());
  EXPECT_EQ(16000, b->GetSampleRate());
  EXPECT_EQ(pcm, Pcm(b));
  EXPECT_EQ(-1, node.Convert(b, 12345, 1));
  EXPECT_EQ(-1, node.Convert(nullptr, 16000, 1));
  EXPECT_EQ(-1, node.ConvertTo(nullptr, 16000, 1));
  b->Release();
}

TEST_F(ResampleTest, ProcessPassesEveryBufferAndTheCommandSetsTheTarget) {
  EXPECT_EQ(0, CmdFormat(node, "resampleprep", 8000, 1));
  EXPECT_EQ(8000, node.GetTargetRate());
  EXPECT_EQ(1, sink.commands);
  EXPECT_EQ(-1, CmdInt(node, 4010, "ResamplePrep", 0));  // not this node's: refused, not passed on
  EXPECT_EQ(1, sink.commands);
  EXPECT_EQ(0, CmdInt(node, 4010, "Other", 0));
  EXPECT_EQ(2, sink.commands);

  EXPECT_EQ(0, Feed(node, proctest::Tone(300, 16000, 320), 16000, 1));
  EXPECT_EQ(0, Feed(node, {}, 16000, 1, DBF_EOS));  // end of stream untouched
  EXPECT_EQ(0, Feed(node, proctest::Tone(300, 16000, 320), 16000, 1, DBF_EMPTY));
  ASSERT_EQ(3u, sink.frames.size());
  EXPECT_EQ(320u, sink.frames[0].size());
  EXPECT_EQ(0u, sink.frames[1].size());
  EXPECT_EQ(DBF_EOS, sink.flags[1]);
  char text[64];
  bool idle = true;
  node.GetStat(text, sizeof(text), nullptr, nullptr, &idle);
  EXPECT_STREQ("eos:1,in:1,out:1", text);  // the empty-flagged buffer is not counted
  EXPECT_FALSE(idle);

  CResamplePrep orphan;  // no context
  CDatBuf* b = Frame(proctest::Tone(300, 16000, 320), 16000, 1);
  EXPECT_EQ(-1, orphan.Process(b));
  b->Release();
}

TEST_F(ResampleTest, PostProcessPassesEverythingAndCountsOnlyRealFrames) {
  CPostProcess post;
  post.SetEngineCtx(ctx.get());
  post.SetNext(0, &sink);
  EXPECT_EQ(0, Feed(post, proctest::Tone(300, 16000, 320), 16000, 1));
  EXPECT_EQ(0, Feed(post, {}, 16000, 1, DBF_EMPTY));
  EXPECT_EQ(0, CmdBool(post, 5073, "PostProcess", true));
  EXPECT_EQ(2u, sink.frames.size());
  EXPECT_EQ(1, sink.commands);
  EXPECT_FALSE(post.IsStarted());
  EXPECT_TRUE(post.NeedMoreData());
  EXPECT_EQ(0, post.GetBufferedMs());
  char text[64];
  post.GetStat(text, sizeof(text), nullptr, nullptr, nullptr);
  EXPECT_STREQ("enable:0,bad:0,in:1,out:1", text);
}

}  // namespace
