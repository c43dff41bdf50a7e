// The capture pre-processing node: formats, the order of its stages, end of talk, the voice
// changer's held frames, gain, stereo folding, the high-pass filter, pitch and level reports.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audiodsp/agc.h"
#include "engine/src/framework/mic_data_process.h"
#include "tests/procnodes/fake_dsp.h"
#include "tests/dsp/agc_signal.h"
#include "tests/procnodes/procnode_fixtures.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;

namespace {

class MicTest : public proctest::NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    proctest::CurrentScript() = &script;
    farEnd.SetLumochatMode(false);
    NewNode();
  }
  // A node in place of the one there is, wired as a test starts.
  void NewNode() {
    mic.reset(new CMicDataProcess());
    mic->SetEngineCtx(ctx.get());
    mic->SetFarEnd(&farEnd);
    mic->SetNext(0, &sink);
  }
  // The engine's device record as a game hands it over to choose the echo mode (word 0 set, word
  // 6 the mode).
  void ChooseEchoMode(Audio3AConfig* cfg, int mode) {
    Init3AConfigRecord(cfg);
    cfg->words[0] = 1;
    cfg->words[6] = mode;
    ctx->SetDeviceConfig(cfg);
  }
  void TearDown() override {
    mic.reset();
    proctest::CurrentScript() = nullptr;
    NodeFixture::TearDown();
  }
  void UseFakes() { mic->SetDspFactory(&proctest::FakeDspFactory); }
  int On(int id) { return CmdBool(*mic, id, "MicDataProcess", true); }

  proctest::DspScript script;
  CECFarEnd farEnd;
  std::unique_ptr<CMicDataProcess> mic;
  nvtest::SinkNode sink;
};

// What the high-pass filter alone makes of pcm (a fresh filter).
std::vector<int16_t> HighPassed(std::vector<int16_t> pcm, int rate, int channels = 1) {
  CaptureHighPass hp;
  hp.Process(pcm.data(), static_cast<int>(pcm.size()), channels, rate);
  return pcm;
}

TEST_F(MicTest, AcceptsEveryRateOfTheTwoFamiliesAndRefusesOthers) {
  struct {
    int rate, channels;
    bool ok;
  } cases[] = {{44100, 1, true}, {22050, 1, true}, {24000, 1, true}, {48000, 2, true}, {8000, 8, true},
               {12345, 1, false}, {16000, 9, false}, {4000, 1, false}, {200000, 1, false}};
  for (const auto& c : cases) {
    size_t before = sink.frames.size();
    int r = Feed(*mic, std::vector<int16_t>(static_cast<size_t>(c.rate / 50 * c.channels), 100), c.rate, c.channels);
    EXPECT_EQ(c.ok ? 0 : -1, r) << c.rate << "/" << c.channels;
    EXPECT_EQ(before + (c.ok ? 1 : 0), sink.frames.size()) << c.rate;
  }
  EXPECT_EQ(-1, Feed(*mic, {}, 16000, 1));  // no data
  EXPECT_EQ(-1, mic->Process(nullptr));
  char text[96];
  mic->GetStat(text, sizeof(text), nullptr, nullptr, nullptr);
  EXPECT_NE(nullptr, std::strstr(text, "bad:5")) << text;
}

TEST_F(MicTest, StagesRunInTheirFixedOrder) {
  UseFakes();
  farEnd.SetEcMode(2);
  for (int id : {4021, 4022, 5035, 5037, 4036}) ASSERT_EQ(0, On(id));
  ASSERT_EQ(0, CmdInt(*mic, 5021, "MicDataProcess", 0));  // transient mode 0
  ASSERT_EQ(0, CmdBool(*mic, 5070, "MicDataProcess", 2));  // transient level 2
  ASSERT_EQ(0, On(5014));                                  // pitch detection
  // The echo stage runs before noise suppression: the reference is taken by then.
  std::vector<int16_t> ref(320, 50);
  farEnd.WriteRender(ref.data(), 640);
  uint32_t ringAtNs = 9999;
  script.onProcess = [&](const char* name) {
    if (std::string(name) == "ns") ringAtNs = farEnd.BufferedBytes();
  };
  script.log.clear();
  ASSERT_EQ(0, Feed(*mic, proctest::Tone(200, 16000, 320), 16000, 1));
  EXPECT_EQ(0u, ringAtNs);
  std::vector<std::string> expected = {"ns", "changevoc", "reverb.mode0", "reverb", "vad",
                                       "probvad", "tnsx.prob25/75", "tnsx", "vad.gate"};
  std::vector<std::string> got;
  for (const auto& s : script.log)
    if (s != "reset") got.push_back(s);
  EXPECT_EQ(expected, got);
  int info[3];
  mic->GetVadInfo(info);
  EXPECT_EQ(11, info[0]);
  EXPECT_EQ(33, info[2]);
  EXPECT_EQ(1u, sink.frames.size());
}

TEST_F(MicTest, SilenceAfterSpeechEndsInOneEmptyEndOfStream) {
  UseFakes();
  ASSERT_EQ(0, On(4022));
  bool voice = true;
  script.vadDecision = [&] { return voice ? 1 : 0; };
  auto Tick = [&] { return Feed(*mic, proctest::Tone(300, 16000, 320), 16000, 1); };
  for (int i = 0; i < 10; ++i) Tick();
  ASSERT_EQ(10u, sink.frames.size());
  voice = false;
  for (int i = 0; i < 5; ++i) Tick();  // the silence window
  EXPECT_EQ(15u, sink.frames.size());
  Tick();  // the sixth silent frame
  ASSERT_EQ(16u, sink.frames.size());
  EXPECT_EQ(DBF_EOS, sink.flags.back());
  EXPECT_TRUE(sink.frames.back().empty());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, Tick());
  EXPECT_EQ(16u, sink.frames.size());
  EXPECT_TRUE(mic->InEndOfTalk());
  voice = true;
  Tick();
  EXPECT_EQ(17u, sink.frames.size());
  EXPECT_EQ(0u, sink.flags.back());

  // The window command: 101 is refused and logged, 100 accepted.
  nvtest::LogCapture log;
  EXPECT_EQ(0, CmdInt(*mic, 5068, "MicDataProcess", 101));
  EXPECT_TRUE(log.Contains("MicDataProcess::DoCmd ENG_EVT_SET_VADSILENCEWND nWnd=101, is invalid"));
  log.Clear();
  EXPECT_EQ(0, CmdInt(*mic, 5068, "MicDataProcess", 100));
  EXPECT_FALSE(log.Contains("is invalid"));
}

TEST_F(MicTest, WithoutADetectorEveryFrameCountsAsVoice) {
  script.types = {audiodsp::kDspResample};  // nothing but the converter can be made
  UseFakes();
  for (int id : {4021, 4022, 5035, 5037}) ASSERT_EQ(0, On(id));
  std::vector<int16_t> tone = proctest::Tone(300, 16000, 320 * 30);
  for (int i = 0; i < 30; ++i) {
    std::vector<int16_t> frame(tone.begin() + i * 320, tone.begin() + (i + 1) * 320);
    ASSERT_EQ(0, Feed(*mic, frame, 16000, 1));
  }
  ASSERT_EQ(30u, sink.frames.size());
  for (uint32_t f : sink.flags) EXPECT_EQ(0u, f);
  EXPECT_EQ(-1, nvtest::FirstDiff(HighPassed(tone, 16000), sink.Samples()));  // only the filter acted
}

TEST_F(MicTest, TheVoiceChangerHoldsFramesBackAndHandsThemOutLater) {
  UseFakes();
  ASSERT_EQ(0, On(5037));
  int calls = 0;
  script.changeVoc = [&](int16_t* buf, int bytes) {
    ++calls;
    if (bytes == 0) {  // a drain: a frame of 7s
      std::fill(buf, buf + 320, 7);
      return 640;
    }
    return calls == 1 ? 0 : bytes;  // the first frame is held back
  };
  EXPECT_EQ(0, Feed(*mic, std::vector<int16_t>(320, 100), 16000, 1));
  EXPECT_TRUE(sink.frames.empty());
  EXPECT_FALSE(mic->IsHaveMoreData());
  script.changeVocHasFrame = true;
  EXPECT_TRUE(mic->IsHaveMoreData());
  EXPECT_EQ(0, mic->ProcessCVData());
  ASSERT_EQ(1u, sink.frames.size());
  EXPECT_EQ(std::vector<int16_t>(320, 7), sink.Samples());
  // The chosen pitch survives a new voice changer (a format change makes one).
  ASSERT_EQ(0, CmdInt(*mic, 5038, "MicDataProcess", 4));
  script.log.clear();
  Feed(*mic, std::vector<int16_t>(441, 1), 22050, 1);
  EXPECT_EQ("changevoc.pitch4", script.log.at(0));
  // Without the effect ProcessCVData does nothing.
  ASSERT_EQ(0, CmdInt(*mic, 5052, "MicDataProcess", 0));
  EXPECT_FALSE(mic->IsHaveMoreData());
  EXPECT_EQ(0, mic->ProcessCVData());
}

TEST_F(MicTest, SoftwareGainScalesWithSaturationAfterTheOtherStages) {
  std::vector<int16_t> in(320);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 2 ? 30000 : -30000);
  std::vector<int16_t> unity = HighPassed(in, 16000);
  float gain = 1.0f;
  ASSERT_EQ(0, CmdData(*mic, 4032, "MicDataProcess", &gain, 4));
  Feed(*mic, in, 16000, 1);
  EXPECT_EQ(unity, sink.Samples());  // exactly 1.0 leaves the samples as they are

  CMicDataProcess loud;
  nvtest::SinkNode out;
  loud.SetNext(0, &out);
  gain = 1.5f;
  ASSERT_EQ(0, CmdData(loud, 4032, "MicDataProcess", &gain, 4));
  float bad = std::nanf("");
  ASSERT_EQ(0, CmdData(loud, 4032, "MicDataProcess", &bad, 4));  // refused: 1.5 stays
  Feed(loud, in, 16000, 1);
  std::vector<int16_t> got = out.Samples();
  ASSERT_EQ(unity.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    float v = unity[i] * 1.5f;
    EXPECT_EQ(v >= 32767 ? 32767 : v <= -32768 ? -32768 : static_cast<int16_t>(v), got[i]) << i;
  }
  EXPECT_EQ(32767, *std::max_element(got.begin(), got.end()));
}

TEST_F(MicTest, StereoFoldingAndTheFilterStatePerChannel) {
  ASSERT_EQ(0, On(4028));
  // 8 bytes: both samples of each pair become L/2 + R/2 (halves truncated toward zero).
  std::vector<int16_t> in = {1001, -3, 5, 7};
  std::vector<int16_t> folded = {499, 499, 5, 5};
  Feed(*mic, in, 16000, 2);
  EXPECT_EQ(HighPassed(folded, 16000, 2), sink.Samples());
  // 6 bytes is not whole pairs: nothing is folded.
  CMicDataProcess other;
  nvtest::SinkNode out;
  other.SetNext(0, &out);
  ASSERT_EQ(0, CmdBool(other, 4028, "MicDataProcess", true));
  Feed(other, {1001, -3, 5}, 16000, 2);
  EXPECT_EQ(HighPassed({1001, -3, 5}, 16000, 2), out.Samples());

  // Each channel is filtered with its own state: a silent right channel stays silent.
  CaptureHighPass hp;
  std::vector<int16_t> st(640);
  for (int i = 0; i < 320; ++i) st[2 * i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
  hp.Process(st.data(), 640, 2, 16000);
  for (int i = 0; i < 320; ++i) ASSERT_EQ(0, st[2 * i + 1]) << i;
}

TEST(CaptureHighPassTest, RemovesDcAndHumAndKeepsVoice) {
  struct {
    double hz;
    int rate;
    double minGain, maxGain;
  } cases[] = {{0, 16000, 0, 0.01}, {30, 16000, 0, 0.2}, {1000, 16000, 0.97, 1.03}, {3000, 48000, 0.97, 1.03},
               {0, 8000, 0, 0.01}, {1000, 8000, 0.97, 1.03}};
  for (const auto& c : cases) {
    std::vector<int16_t> v = proctest::Tone(c.hz, c.rate, c.rate);
    if (c.hz == 0) std::fill(v.begin(), v.end(), 8000);
    std::vector<int16_t> out = HighPassed(v, c.rate);
    double gain = proctest::Rms(out, c.rate / 2) / proctest::Rms(v, c.rate / 2);
    EXPECT_GE(gain, c.minGain) << c.hz << " Hz at " << c.rate;
    EXPECT_LE(gain, c.maxGain) << c.hz << " Hz at " << c.rate;
  }
}

TEST_F(MicTest, PitchDetectionTellsLowFromHighVoices) {
  struct {
    double hz;
    int identify;
  } cases[] = {{140, 1}, {320, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(0, On(5014));  // resets the counters, detection on
    std::vector<int16_t> tone = proctest::Tone(c.hz, 16000, 320 * 20, 1, 8000);
    for (int i = 0; i < 20; ++i)
      Feed(*mic, std::vector<int16_t>(tone.begin() + i * 320, tone.begin() + (i + 1) * 320), 16000, 1);
    EXPECT_EQ(c.identify, mic->GetVoiceIdentify()) << c.hz;
  }
  ASSERT_EQ(0, On(5014));
  EXPECT_EQ(-1, mic->GetVoiceIdentify());  // nothing counted yet: even
}

TEST_F(MicTest, TheEchoStageFollowsTheRenderSwitch) {
  farEnd.SetEcMode(2);
  ASSERT_EQ(0, On(4036));
  std::vector<int16_t> ref(320, 9);
  farEnd.WriteRender(ref.data(), 640);
  Feed(*mic, std::vector<int16_t>(320, 3), 16000, 1);
  EXPECT_TRUE(mic->GetAec()->IsInited());  // no render node: the echo stage runs
  EXPECT_EQ(0u, farEnd.BufferedBytes());

  proctest::FakeRender closed;
  closed.hungry = false;
  mic->SetRenderNode(&closed);  // the speaker is not open
  farEnd.WriteRender(ref.data(), 640);
  Feed(*mic, std::vector<int16_t>(320, 3), 16000, 1);
  EXPECT_FALSE(mic->GetAec()->IsInited());
  EXPECT_EQ(640u, farEnd.BufferedBytes());

  Audio3AConfig cfg;
  Init3AConfigRecord(&cfg);
  cfg.words[49] = 1;  // an external engine plays
  ctx->SetDeviceConfig(&cfg);
  Feed(*mic, std::vector<int16_t>(320, 3), 16000, 1);
  EXPECT_TRUE(mic->GetAec()->IsInited());
  ctx->SetDeviceConfig(nullptr);
}

// The echo mode a game hands the engine in its device record (word 0 set, word 6 the mode)
// reaches the echo node when it starts.
TEST_F(MicTest, TheEchoNodeTakesItsModeFromTheEnginesDeviceRecord) {
  testing::internal::CaptureStdout();  // the block canceller's pool reports when it goes
  for (int mode : {1, 0, 2}) {
    Audio3AConfig cfg;
    ChooseEchoMode(&cfg, mode);
    ASSERT_EQ(0, On(4036));
    std::vector<int16_t> ref(320, 9);
    farEnd.WriteRender(ref.data(), 640);
    Feed(*mic, std::vector<int16_t>(320, 3), 16000, 1);
    EXPECT_EQ(mode, farEnd.GetEcMode());
    EXPECT_EQ(mode != 0, mic->GetAec()->HasCanceller()) << mode;
    // Switched off, the next frame releases the node; it starts anew when switched on.
    ASSERT_EQ(0, CmdBool(*mic, 4036, "MicDataProcess", false));
    for (int i = 0; i < 3; ++i) Feed(*mic, std::vector<int16_t>(320, 3), 16000, 1);
    EXPECT_FALSE(mic->GetAec()->HasCanceller());
    ctx->SetDeviceConfig(nullptr);
  }
  testing::internal::GetCapturedStdout();
}

// The block echo modes through the pre-processing node, with the mode from the device record: a
// 300 ms echo, far past the adaptive filter, through a clipping loudspeaker (an echo that no
// linear filter models) is at least 30 dB down after two seconds. In mode 3 that takes the
// residual echo reduction the node runs after noise suppression: the echo stage's gains, which
// mode 3 softens, leave about 17 dB.
TEST_F(MicTest, BlockEchoModesCancelAFarEchoThroughTheNode) {
  for (int mode : {2, 3}) {
    testing::internal::CaptureStdout();  // the block canceller's pool reports when it goes
    NewNode();
    testing::internal::GetCapturedStdout();
    Audio3AConfig cfg;
    ChooseEchoMode(&cfg, mode);
    ASSERT_EQ(0, On(4036));
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> far(16000 * 5), near(far.size());
    for (size_t i = 0; i < far.size(); ++i)
      far[i] = (i / 3200) % 5 == 4 ? 0 : static_cast<int16_t>(std::clamp(noise(rng), -32000.0, 32000.0));
    // 300 ms later, 6 dB quieter, through a loudspeaker driven into clipping.
    for (size_t i = 4800; i < near.size(); ++i)
      near[i] = static_cast<int16_t>(std::clamp(far[i - 4800] / 2.0, -1500.0, 1500.0));
    double in = 0, out = 0;
    for (size_t f = 0; f < far.size() / 320; ++f) {
      farEnd.WriteRender(&far[f * 320], 640);
      sink.frames.clear();
      std::vector<int16_t> frame(near.begin() + f * 320, near.begin() + (f + 1) * 320);
      ASSERT_EQ(0, Feed(*mic, frame, 16000, 1));
      ASSERT_EQ(1u, sink.frames.size());
      if (f >= 100) {
        in += proctest::Rms(frame);
        out += proctest::Rms(sink.Samples());
      }
    }
    EXPECT_EQ(mode, farEnd.GetEcMode());
    EXPECT_LT(out, in / 31.6) << "mode " << mode << ": at least 30 dB down";
    ctx->SetDeviceConfig(nullptr);
  }
  testing::internal::CaptureStdout();
  mic.reset();
  testing::internal::GetCapturedStdout();
}

struct LevelSink : CProcessingGraphNotify {
  void OnMuteSwitchResult(int) override {}
  void onReportKeyWords(bool) override {}
  void onDeviceEvent(int, const char*) override {}
  void onUpdateMicLevel(int level) override { levels.push_back(level); }
  void OnRestartRequest() override {}
  std::vector<int> levels;
};

TEST_F(MicTest, MicrophoneLevelReportsOnceAPeriod) {
  LevelSink levels;
  mic->SetMicLevelSink(&levels);
  ASSERT_EQ(0, On(5102));
  ASSERT_EQ(0, CmdInt(*mic, 5104, "MicDataProcess", 200));  // ten frames
  // Average mode: a rising level is reported, a falling one after two periods.
  for (int i = 0; i < 11; ++i) Feed(*mic, proctest::Tone(1000, 16000, 320, 1, 4000, i * 320), 16000, 1);
  ASSERT_EQ(1u, levels.levels.size());
  EXPECT_NEAR(2546, levels.levels[0], 60);  // mean absolute value of a 4000 sine
  for (int i = 0; i < 22; ++i) Feed(*mic, proctest::Tone(1000, 16000, 320, 1, 1000, i * 320), 16000, 1);
  ASSERT_EQ(2u, levels.levels.size());
  EXPECT_NEAR(636, levels.levels[1], 30);

  // Peak mode, capped at 10000.
  ASSERT_EQ(0, On(5103));
  levels.levels.clear();
  for (int i = 0; i < 11; ++i) Feed(*mic, proctest::Tone(1000, 16000, 320, 1, 20000, i * 320), 16000, 1);
  ASSERT_EQ(1u, levels.levels.size());
  EXPECT_EQ(10000, levels.levels[0]);
}

TEST_F(MicTest, CommandsReachTheNodeOrPassOn) {
  EXPECT_EQ(0, CmdInt(*mic, 4010, "AudCap", 0));
  EXPECT_EQ(1, sink.commands);
  EXPECT_EQ(-1, CmdInt(*mic, 5074, "MicDataProcess", 0));  // no handler: not passed on
  EXPECT_EQ(1, sink.commands);
  EXPECT_EQ(0, CmdFormat(*mic, "micdataprocess", 48000, 2));
  EXPECT_EQ(48000, mic->GetSampleRate());
  EXPECT_EQ(2, sink.commands);
  const char path[] = "/models/ns.bin";
  EXPECT_EQ(0, CmdData(*mic, 5108, "MicDataProcess", path, sizeof(path) - 1));
  status.micOn = 1;
  EXPECT_TRUE(mic->IsSpeaking());
  EXPECT_EQ(-1, mic->DoCmd(nullptr));
}

// The messaging-app pre-gain is the library's CAgc, made by the factory: the node's 48 kHz stereo
// output equals the high-pass filter and the factory's gain control (the node's configuration)
// run on the same frames, and differs from the output with the pre-gain left off.
TEST_F(MicTest, MessagingAppPreGainRunsTheLibrarysGainControl) {
  const std::vector<int16_t> mono = agctest::SpeechLike(1.0, 48000, {-20.0});
  constexpr int kFrame = 960;
  auto run = [&](bool preGain) {
    NewNode();
    sink.frames.clear();
    EXPECT_EQ(0, On(5056));                                          // messaging-app mode
    EXPECT_EQ(0, On(4024));                                          // gain control
    EXPECT_EQ(0, CmdBool(*mic, 5054, "MicDataProcess", !preGain));  // its own gain control off
    for (size_t at = 0; at + kFrame <= mono.size(); at += kFrame) {
      std::vector<int16_t> frame(2 * kFrame);
      for (int i = 0; i < kFrame; ++i) frame[2 * i] = frame[2 * i + 1] = mono[at + i];
      EXPECT_EQ(0, Feed(*mic, frame, 48000, 2));
    }
    return sink.Samples();
  };
  audiodsp::IDsp* dsp = nullptr;
  ASSERT_EQ(0, audiodsp::CreateDsp(audiodsp::kDspAgc, &dsp));
  auto* agc = dynamic_cast<audiodsp::IAgc*>(dsp);
  ASSERT_NE(nullptr, agc);
  agc->SetOptimization(false);
  agc->SetConfig(5, 12);
  CaptureHighPass hp;
  std::vector<int16_t> want;
  for (size_t at = 0; at + kFrame <= mono.size(); at += kFrame) {
    std::vector<int16_t> frame(2 * kFrame);
    for (int i = 0; i < kFrame; ++i) frame[2 * i] = frame[2 * i + 1] = mono[at + i];
    hp.Process(frame.data(), 2 * kFrame, 2, 48000);
    ASSERT_EQ(0, agc->ProcessAgc(frame.data(), 48000, 2, 2 * kFrame, 1));
    want.insert(want.end(), frame.begin(), frame.end());
  }
  dsp->Release();
  const std::vector<int16_t> with = run(true), without = run(false);
  ASSERT_EQ(want.size(), with.size());
  EXPECT_EQ(-1, nvtest::FirstDiff(want, with));
  EXPECT_NE(-1, nvtest::FirstDiff(without, with));
}

}  // namespace
