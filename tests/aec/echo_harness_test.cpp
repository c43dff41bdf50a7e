// A reduced echo harness: a few seconds of espeak-ng speech with noise bursts through a delayed,
// decaying echo path, then double talk with a second voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "aec/echo_canceller.h"
#include "aec/voice_processor.h"
#include "aec/voice_processor_impl.h"
#include "bench/aec/echo_runs.h"
#include "bench/aec/echo_scenario.h"
#include "tests/support/test_support.h"

namespace {

using namespace aecbench;

TEST(AecEchoHarness, SpeechEchoIsCancelledAndTheSecondVoiceSurvives) {
  nvtest::TempDir dir;
  const Material m = MakeMaterial(dir.path(), true);
  ASSERT_FALSE(m.farSpeech.empty()) << "espeak-ng and sox are needed";

  struct Case {
    EchoPath path;
  } cases[] = {{{160, 6.f, false}}, {{480, 12.f, true}}};
  for (const Case& c : cases) {
    const double doubleTalkStart = 0.5 + static_cast<double>(m.farSpeech.size()) / kRate * 0.6;
    const Scenario s = BuildScenario(m, c.path, doubleTalkStart);
    AecInstance* aec = nullptr;
    ASSERT_EQ(AecCreate(&aec), 0);
    ASSERT_EQ(AecInit(aec, kRate, kRate, 2), 0);
    std::vector<float> out(s.mic.size());
    // As the engine's echo node drives it: two far frames, then two near frames, per 20 ms.
    for (size_t n = 0; n + 2 * kFrame <= s.mic.size(); n += 2 * kFrame) {
      ASSERT_EQ(AecFeedFarEnd(aec, &s.far[n], kFrame), 0);
      ASSERT_EQ(AecFeedFarEnd(aec, &s.far[n + kFrame], kFrame), 0);
      for (int k = 0; k < 2; ++k) {
        const float* nb[1] = {&s.mic[n + k * kFrame]};
        float* ob[1] = {&out[n + k * kFrame]};
        ASSERT_EQ(AecProcess(aec, nb, 1, ob, kFrame, 10, 0), 0);
      }
    }
    const Figures f = Evaluate(s, out);
    EXPECT_GE(f.erleDb, 20.0) << "delay " << c.path.delaySamples;
    EXPECT_GT(f.erleWindows, 5);
    EXPECT_GE(f.convergenceMs, 0.0);
    EXPECT_LT(f.convergenceMs, 2000.0);
    EXPECT_LT(f.nearLossDb, 12.0) << "the second voice must come through double talk";
    EXPECT_GT(AecGetErleAverage(aec), 10);
    AecFree(aec);
  }
}

// Echo modes 2 and 3 are told no delay: at 40 ms and at 300 ms (far past the adaptive filter) the
// speech echo goes at least 30 dB down within two seconds and the second voice comes through.
TEST(AecEchoHarness, TheVoiceProcessorFindsNearAndFarEchoesWithoutBeingToldTheDelay) {
  nvtest::TempDir dir;
  const Material m = MakeMaterial(dir.path(), true);
  ASSERT_FALSE(m.farSpeech.empty()) << "espeak-ng and sox are needed";
  const double doubleTalkStart = 0.5 + static_cast<double>(m.farSpeech.size()) / kRate * 0.6;
  for (int delay : {640, 4800}) {
    const Scenario s = BuildScenario(m, EchoPath{delay, 6.f, false}, doubleTalkStart);
    for (int mode : {2, 3}) {
      testing::internal::CaptureStdout();
      const CancellerRun run = RunVoiceProcessor(s, mode);
      EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Buffer count = "));
      ASSERT_TRUE(run.ok);
      const Figures f = Evaluate(s, run.out);
      EXPECT_GE(f.erleDb, 30.0) << "mode " << mode << ", delay " << delay;
      EXPECT_GT(f.erleWindows, 5);
      EXPECT_GE(f.convergenceMs, 0.0);
      EXPECT_LT(f.convergenceMs, 2000.0) << "mode " << mode << ", delay " << delay;
      EXPECT_LT(f.nearLossDb, 6.0) << "the second voice must come through double talk";
    }
  }
}

// A reverberant room (RT60 200 ms, beyond the adaptive filter's reach): what comes back is ruled
// by the loudest far-end passages and their tails, which the energy-weighted ERLE measures; mode 3
// keeps them down and the second voice comes through.
TEST(AecEchoHarness, ModeThreeHoldsTheLoudPassagesOfAReverberantRoom) {
  nvtest::TempDir dir;
  const Material m = MakeMaterial(dir.path(), true);
  ASSERT_FALSE(m.farSpeech.empty()) << "espeak-ng and sox are needed";
  const double doubleTalkStart = 0.5 + static_cast<double>(m.farSpeech.size()) / kRate * 0.6;
  EchoPath path;
  path.delaySamples = 1920;  // 120 ms
  path.erlDb = 8.f;
  path.rt60Ms = 200;
  for (float gainDb : {0.f, 6.f}) {
    path.farGainDb = gainDb;
    const Scenario s = BuildScenario(m, path, doubleTalkStart);
    const CancellerRun run = RunVoiceProcessor(s, 3, true);
    ASSERT_TRUE(run.ok);
    const Figures f = Evaluate(s, run.out);
    std::printf("far end +%.0f dB: ERLE median %.1f, p10 %.1f, energy-weighted %.1f dB; double-talk loss %.1f dB\n",
                gainDb, f.erleDb, f.erleP10Db, f.erleEnergyDb, f.nearLossDb);
    EXPECT_GT(f.erleWindows, 5);
    EXPECT_LE(f.erleP10Db, f.erleDb);
    EXPECT_GE(f.erleEnergyDb, 39.0) << "far end +" << gainDb << " dB";
    EXPECT_LE(f.nearLossDb, 3.0) << "the second voice must come through double talk";
  }
}

// The double-talk loss of the echo handling takes out what a canceller costs the second voice
// with the far end silent: a stage that halves everything costs 6 dB either way and nothing of
// it is the echo handling's; one that halves the signal only while echo plays costs it all.
TEST(AecEchoHarness, TheEchoHandlingsDoubleTalkLossLeavesOutTheCancellersOwn) {
  nvtest::TempDir dir;
  const Material m = MakeMaterial(dir.path(), true);
  ASSERT_FALSE(m.farSpeech.empty()) << "espeak-ng and sox are needed";
  const double doubleTalkStart = 0.5 + static_cast<double>(m.farSpeech.size()) / kRate * 0.6;
  const Scenario s = BuildScenario(m, EchoPath{640, 6.f, false}, doubleTalkStart);
  const Scenario silent = WithFarEndSilent(s);
  ASSERT_EQ(s.mic.size(), silent.mic.size());
  for (size_t i = 0; i < s.mic.size(); ++i) {
    ASSERT_EQ(0.f, silent.far[i]);
    ASSERT_FLOAT_EQ(s.nearVoice[i], silent.nearVoice[i]);
  }
  auto halve = [](const Scenario& x, bool onlyWithEcho) {
    std::vector<float> out(x.mic.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const bool echo = x.echo[i] != 0.f;
      out[i] = (onlyWithEcho && !echo ? 1.f : 0.5f) * (x.mic[i] - x.echo[i]);
    }
    return out;
  };
  const double halfDb = 20.0 * std::log10(2.0);
  for (bool onlyWithEcho : {false, true}) {
    const std::vector<float> out = halve(s, onlyWithEcho), outSilent = halve(silent, onlyWithEcho);
    EXPECT_NEAR(halfDb, Evaluate(s, out).nearLossDb, 0.05);
    EXPECT_NEAR(onlyWithEcho ? halfDb : 0.0, EchoDoubleTalkLossDb(s, out, outSilent), 0.05) << onlyWithEcho;
  }
}

// Speech through a room of the harness at 20 ms, a second voice from 4 s, far-end speech to 10 s.
Scenario BurstRoom(const Material& m, int rt60, bool early, uint32_t seed) {
  EchoPath path;
  path.delaySamples = 320;
  path.erlDb = 8.f;
  path.rt60Ms = rt60;
  path.earlyReflections = early;
  path.seed = seed;
  path.noiseRms = NoiseRmsOfDbfs(-65);
  return BuildBurstScenario(m, path, {4.0}, 10.0);
}

// While the filters still learn a reverberant room, a filter that never adapted (its residual is
// the near frame itself) no longer wins the hops where the learnt ones misfit: the suppression
// keeps an echo estimate while the far end talks.
TEST(AecEchoHarness, AFilterThatNeverAdaptedDoesNotDisplaceALearntOne) {
  nvtest::TempDir dir;
  const Material m = MakeMaterial(dir.path(), true);
  ASSERT_FALSE(m.farSpeech.empty()) << "espeak-ng and sox are needed";
  const Scenario s = BurstRoom(m, 400, true, 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(1, VoiceProcessorCreate(512, 160, 10));
  std::vector<int16_t> nearPcm(160), farPcm(160), out(160);
  int unlearnt = 0, talking = 0;
  for (size_t at = 0; at + 160 <= static_cast<size_t>(4 * kRate); at += 160) {
    for (int i = 0; i < 160; ++i) {
      nearPcm[i] = static_cast<int16_t>(std::clamp(s.mic[at + i], -32768.f, 32767.f));
      farPcm[i] = static_cast<int16_t>(std::clamp(s.far[at + i], -32768.f, 32767.f));
    }
    ASSERT_EQ(160, VoiceProcessorProcess(nearPcm.data(), farPcm.data(), 160, 160, out.data()));
    const VoiceProcessor* vp = VoiceProcessorInstance();
    if (at < static_cast<size_t>(kRate * 3 / 2) || !s.echoActive[at / kFrame]) continue;
    ++talking;
    unlearnt += !vp->Canceller()->Adapted(vp->LastBestDelay());
  }
  VoiceProcessorDestroy();
  testing::internal::GetCapturedStdout();
  EXPECT_GT(talking, 100);
  EXPECT_EQ(0, unlearnt) << "of " << talking << " hops with echo";
}

}  // namespace
