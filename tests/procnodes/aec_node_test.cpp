// The echo-canceller node over the far-end buffer.
#include <gtest/gtest.h>

#include <random>

#include "engine/src/framework/aec_node.h"
#include "engine/src/framework/ec_far_end.h"
#include "tests/procnodes/procnode_fixtures.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;

namespace {

class AecTest : public proctest::NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    farEnd.SetLumochatMode(false);  // played PCM goes into the ring
    aec.SetEngineCtx(ctx.get());
    aec.SetFarEnd(&farEnd);
    aec.SetNext(0, &sink);
  }
  CECFarEnd farEnd;
  CAEC aec;
  nvtest::SinkNode sink;
};

TEST_F(AecTest, RefusesRatesItCannotCancelAndPassesEndOfStream) {
  nvtest::LogCapture log;
  EXPECT_EQ(-1, Feed(aec, std::vector<int16_t>(882, 1), 44100, 1));
  EXPECT_TRUE(log.Contains("CAEC::sample is not support 44100."));
  EXPECT_EQ(-1, aec.Process(nullptr));
  CAEC lonely;  // no far end
  EXPECT_EQ(-1, Feed(lonely, std::vector<int16_t>(320, 1), 16000, 1));

  aec.SetEnable(true);
  EXPECT_EQ(0, Feed(aec, {}, 16000, 1, DBF_EOS));
  ASSERT_EQ(1u, sink.frames.size());
  EXPECT_EQ(DBF_EOS, sink.flags[0]);
  EXPECT_FALSE(aec.HasCanceller());  // the end of stream made nothing
}

TEST_F(AecTest, BlockModesTakeTwoHalvesOfReferencePerFrame) {
  for (int mode : {2, 3}) {
    CECFarEnd fe;
    fe.SetLumochatMode(false);
    fe.SetEcMode(mode);
    CAEC node;
    node.SetFarEnd(&fe);
    node.SetEnable(true);
    std::vector<int16_t> ref = proctest::Tone(700, 16000, 500);
    fe.WriteRender(ref.data(), 1000);
    // A 40 ms frame: only the part that has reference in the far block is given to the canceller.
    std::vector<int16_t> near = proctest::Tone(300, 16000, 640);
    CDatBuf* b = Frame(near, 16000, 1);
    ASSERT_EQ(0, node.Process(b));
    EXPECT_EQ(360u, fe.BufferedBytes()) << mode;
    EXPECT_EQ(std::vector<int16_t>(ref.begin(), ref.begin() + 320),
              std::vector<int16_t>(fe.GetFarBlock(), fe.GetFarBlock() + 320));
    // The first 20 ms went through the processor, whose output lags 32 ms (its first hop is the
    // silence before the first window); the rest of the frame has no reference and stays as
    // captured.
    const std::vector<int16_t> got = Pcm(b);
    EXPECT_EQ(std::vector<int16_t>(160, 0), std::vector<int16_t>(got.begin(), got.begin() + 160)) << mode;
    EXPECT_EQ(std::vector<int16_t>(near.begin() + 320, near.end()), std::vector<int16_t>(got.begin() + 320, got.end()));
    b->Release();
    std::vector<int16_t> frame(320, 5);
    float gains[CAEC::kGainBins];
    EXPECT_EQ(mode == 3 ? 0 : -1, node.DoVpReR(frame.data(), 0, 640, gains)) << mode;
    EXPECT_EQ(-1, node.DoVpReR(frame.data(), 0, 320, gains));
    EXPECT_EQ(-1, node.DoVpReR(frame.data(), 0, 640, nullptr));
    node.Release();
  }
}

TEST_F(AecTest, ModeZeroMakesNoCancellerAndLeavesFramesAlone) {
  farEnd.SetEcMode(0);
  aec.SetEnable(true);
  std::vector<int16_t> near = proctest::Tone(300, 16000, 320);
  for (int i = 0; i < 3; ++i) {
    CDatBuf* b = Frame(near, 16000, 1);
    EXPECT_EQ(0, aec.Process(b));
    EXPECT_EQ(near, Pcm(b));
    b->Release();
  }
  EXPECT_FALSE(aec.HasCanceller());
  EXPECT_FALSE(aec.IsInited());
}

TEST_F(AecTest, ModeOneCancelsAnEchoAndRunsTwoFramesPastTheSwitch) {
  farEnd.SetEcMode(1);
  ASSERT_EQ(0, CmdBool(aec, 4036, "aec", true));
  EXPECT_TRUE(farEnd.IsEnabled());
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 3000);
  std::vector<int16_t> far(16000 * 6), mic(far.size());
  for (auto& s : far) s = static_cast<int16_t>(std::clamp(noise(rng), -32000.0, 32000.0));
  for (size_t i = 320; i < mic.size(); ++i) mic[i] = static_cast<int16_t>(far[i - 320] / 2);  // 20 ms, -6 dB
  auto Frame20 = [&](size_t f, std::vector<int16_t>* out) {
    farEnd.WriteRender(&far[f * 320], 640);  // what the speaker plays during this frame
    std::vector<int16_t> near(mic.begin() + f * 320, mic.begin() + (f + 1) * 320);
    CDatBuf* b = Frame(near, 16000, 1);
    EXPECT_EQ(0, aec.Process(b));
    *out = Pcm(b);
    b->Release();
    return near;
  };
  std::vector<int16_t> out;
  double inLevel = 0, outLevel = 0;
  size_t f = 0;
  for (; f < 250; ++f) {
    std::vector<int16_t> near = Frame20(f, &out);
    if (f >= 200) {
      inLevel += proctest::Rms(near);
      outLevel += proctest::Rms(out);
    }
  }
  EXPECT_TRUE(aec.HasCanceller());
  EXPECT_LT(outLevel, inLevel / 10) << "echo reduced by at least 20 dB";

  aec.SetEnable(false);
  EXPECT_EQ(2, aec.TailFrames());
  for (int tail = 0; tail < 2; ++tail, ++f) {
    std::vector<int16_t> near = Frame20(f, &out);
    EXPECT_LT(proctest::Rms(out), proctest::Rms(near) / 5) << tail;  // still cancelled
  }
  std::vector<int16_t> near = Frame20(f, &out);
  EXPECT_EQ(near, out);  // the third frame passes as captured
  EXPECT_EQ(0, aec.TailFrames());
}

// Modes 2 and 3 through the node as the pre-processing node runs it (the echo stage, then in
// mode 3 the residual echo reduction of the same frame): a 300 ms echo, far past the adaptive
// canceller's filter, is 30 dB down after two seconds.
TEST_F(AecTest, BlockModesCancelAnEchoFarPastTheAdaptiveFilter) {
  for (int mode : {2, 3}) {
    CECFarEnd fe;
    fe.SetLumochatMode(false);
    fe.SetEcMode(mode);
    CAEC node;
    node.SetFarEnd(&fe);
    node.SetEnable(true);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> far(16000 * 5), mic(far.size());
    for (size_t i = 0; i < far.size(); ++i)
      far[i] = (i / 3200) % 5 == 4 ? 0 : static_cast<int16_t>(std::clamp(noise(rng), -32000.0, 32000.0));
    for (size_t i = 4800; i < mic.size(); ++i) mic[i] = static_cast<int16_t>(far[i - 4800] / 2);  // 300 ms, -6 dB
    double in = 0, out = 0;
    float gains[CAEC::kGainBins];
    for (size_t f = 0; f < far.size() / 320; ++f) {
      fe.WriteRender(&far[f * 320], 640);
      std::vector<int16_t> near(mic.begin() + f * 320, mic.begin() + (f + 1) * 320);
      CDatBuf* b = Frame(near, 16000, 1);
      ASSERT_EQ(0, node.Process(b));
      std::vector<int16_t> pcm = Pcm(b);
      b->Release();
      std::fill(std::begin(gains), std::end(gains), 1.0f);
      EXPECT_EQ(mode == 3 ? 0 : -1, node.DoVpReR(pcm.data(), 0, 640, gains));
      if (f >= 100) {
        in += proctest::Rms(near);
        out += proctest::Rms(pcm);
      }
    }
    EXPECT_LT(out, in / 31.6) << "mode " << mode << ": at least 30 dB down";
    EXPECT_EQ(0, node.GetErle()) << "the block canceller reports no figure";
    testing::internal::CaptureStdout();
    node.Release();
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Buffer total size = "));
  }
}

TEST_F(AecTest, CommandsForTheNodeAndOthers) {
  EXPECT_EQ(0, CmdInt(aec, 4033, "AEC", 0));
  int32_t level = 2;
  EXPECT_EQ(0, CmdData(aec, 5010, "AEC", &level, 4));
  nvtest::LogCapture log;
  EXPECT_EQ(0, CmdInt(aec, 5011, "AEC", 0));
  EXPECT_TRUE(log.Contains("CAEC::FillStat | Info: RptLevel=2"));
  EXPECT_EQ(0, CmdInt(aec, 5012, "AEC", 0));
  EXPECT_EQ(4, sink.commands);
  EXPECT_EQ(-1, CmdInt(aec, 4004, "AEC", 0));
  EXPECT_EQ(4, sink.commands);
  EXPECT_EQ(0, CmdInt(aec, 4004, "MicDataProcess", 0));
  EXPECT_EQ(5, sink.commands);
}

TEST_F(AecTest, TheDeviceConfigurationChoosesTheEchoMode) {
  Audio3AConfig cfg;
  Init3AConfigRecord(&cfg);
  cfg.words[0] = 1;
  cfg.words[6] = 1;
  ctx->SetDeviceConfig(&cfg);
  EXPECT_EQ(3, farEnd.GetEcMode());
  EXPECT_EQ(1, aec.Init(16000));
  EXPECT_EQ(1, farEnd.GetEcMode());
  EXPECT_TRUE(aec.IsInited());
  EXPECT_EQ(-1, aec.SetRate(44100));
  EXPECT_EQ(0, aec.SetRate(8000));
  EXPECT_EQ(8000, aec.GetRate());
  EXPECT_EQ(8000, farEnd.GetSampleRate());
  ctx->SetDeviceConfig(nullptr);
}

}  // namespace
