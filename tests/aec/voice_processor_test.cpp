// The voice processor through its C entry points (and its object where a step must be seen):
// result codes, buffering, latency, the mode's gain floors, the residual echo reduction, and
// cancellation of an echo far beyond the adaptive canceller's reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "aec/voice_processor.h"
#include "aec/voice_processor_impl.h"

namespace {

void DestroyQuietly() {
  testing::internal::CaptureStdout();
  VoiceProcessorDestroy();
  testing::internal::GetCapturedStdout();
}

class VoiceProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, VoiceProcessorCreate(512, 160, 10)); }
  void TearDown() override { DestroyQuietly(); }
  VoiceProcessor& vp() { return *VoiceProcessorInstance(); }
};

double Energy(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

TEST(VoiceProcessorInterface, WithoutAnInstanceEveryCallAnswersItsStatedValue) {
  ASSERT_EQ(nullptr, VoiceProcessorInstance());
  std::vector<int16_t> in(320, 100), out(320, 7);
  EXPECT_EQ(-1, VoiceProcessorProcess(in.data(), in.data(), 320, 320, out.data()));
  EXPECT_EQ(0, VoiceProcessorDoReR(in.data(), nullptr, out.data(), 320, nullptr));
  EXPECT_EQ(std::vector<int16_t>(320, 7), out);
  EXPECT_EQ(0, VoiceProcessorGetEchoStat());
  EXPECT_EQ(0, VoiceProcessorIsReREnabled());
  VoiceProcessorSetMode(2);  // nothing to set
  VoiceProcessorDestroy();   // nothing to destroy

  // A window the processor cannot build is refused, and the instance then refuses to process.
  EXPECT_EQ(0, VoiceProcessorCreate(256, 160, 10));
  EXPECT_EQ(-1, VoiceProcessorProcess(in.data(), in.data(), 320, 320, out.data()));
  DestroyQuietly();
}

TEST_F(VoiceProcessorTest, CreateOnceModesAndRefusedCalls) {
  EXPECT_EQ(3, vp().Mode());
  EXPECT_EQ(1, VoiceProcessorIsReREnabled());
  std::vector<int16_t> in(320, 100), out(320, 7);
  ASSERT_EQ(0, VoiceProcessorProcess(in.data(), in.data(), 100, 320, out.data()));  // buffered only
  EXPECT_EQ(452, vp().Fill());
  EXPECT_EQ(1, VoiceProcessorCreate(512, 160, 10)) << "a second create changes nothing";
  EXPECT_EQ(452, vp().Fill());
  VoiceProcessorSetMode(2);
  EXPECT_EQ(0, VoiceProcessorIsReREnabled());
  VoiceProcessorSetMode(3);

  struct Case {
    const char* name;
    const int16_t* nearEnd;
    const int16_t* farEnd;
    int16_t* out;
  } refused[] = {{"null near", nullptr, in.data(), out.data()},
                 {"null far", in.data(), nullptr, out.data()},
                 {"null output", in.data(), in.data(), nullptr}};
  for (const Case& c : refused) EXPECT_EQ(-1, VoiceProcessorProcess(c.nearEnd, c.farEnd, 320, 320, c.out)) << c.name;
  EXPECT_EQ(452, vp().Fill());
  EXPECT_EQ(0, VoiceProcessorGetEchoStat());
}

TEST_F(VoiceProcessorTest, TheFirstCallAlreadyAnswers320AndShortRoomKeepsTheWindowForTheNextCall) {
  std::vector<int16_t> in(320, 1000), out(640, 7);
  EXPECT_EQ(352, vp().Fill()) << "the first window starts with 352 zeros";
  EXPECT_EQ(320, VoiceProcessorProcess(in.data(), in.data(), 320, 320, out.data()));
  EXPECT_EQ(352, vp().Fill());
  EXPECT_EQ(2, vp().FrameCount());
  // Room for less than one hop when the window is complete: -1, nothing written.
  std::fill(out.begin(), out.end(), 7);
  EXPECT_EQ(-1, VoiceProcessorProcess(in.data(), in.data(), 320, 100, out.data()));
  EXPECT_EQ(7, out[0]);
  EXPECT_EQ(512, vp().Fill());
  EXPECT_EQ(2, vp().FrameCount());
  // The next call analyses the waiting window first, then its own input.
  EXPECT_EQ(480, VoiceProcessorProcess(in.data(), in.data(), 320, 640, out.data()));
  EXPECT_EQ(5, vp().FrameCount());
}

TEST_F(VoiceProcessorTest, SilenceStaysSilentAndTheOutputLagsBy512Samples) {
  for (int mode : {2, 3}) {
    DestroyQuietly();
    ASSERT_EQ(1, VoiceProcessorCreate(512, 160, 10));
    VoiceProcessorSetMode(mode);
    const size_t n = 320 * 20;
    std::vector<int16_t> nearEnd(n, 0), farEnd(n, 0), out(n, 99);
    // A click of the near end alone after a stretch of silence.
    nearEnd[3200] = 20000;
    for (size_t at = 0; at < n; at += 320) {
      ASSERT_EQ(320, VoiceProcessorProcess(&nearEnd[at], &farEnd[at], 320, 320, &out[at]));
      if (mode == 3) {
        ASSERT_EQ(0, VoiceProcessorDoReR(&out[at], nullptr, &out[at], 320, nullptr));
      }
    }
    const size_t lag = mode == 3 ? 704 : 512;
    EXPECT_EQ(0.0, Energy(out, 0, 2800)) << "silence in, silence out";
    size_t peak = 0;
    for (size_t i = 0; i < n; ++i)
      if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
    EXPECT_EQ(3200 + lag, peak) << mode;
    EXPECT_GT(out[peak], 1000) << mode;
  }
}

TEST_F(VoiceProcessorTest, ModeTwoAppliesTheGainsFullyAndModeThreeKeepsSeventyPercent) {
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.f, 3000.f);
  for (int mode : {2, 3}) {
    DestroyQuietly();
    ASSERT_EQ(1, VoiceProcessorCreate(512, 160, 10));
    VoiceProcessorSetMode(mode);
    std::vector<int16_t> farEnd(320), nearEnd(320), out(320);
    std::vector<int16_t> history(16000, 0);
    float lowest = 1.f;
    for (int frame = 0; frame < 200; ++frame) {
      for (int i = 0; i < 320; ++i) {
        farEnd[i] = static_cast<int16_t>(std::clamp(g(rng), -32000.f, 32000.f));
        history[static_cast<size_t>(frame * 320 + i) % history.size()] = farEnd[i];
        // An echo 80 ms late at -6 dB: the near end holds nothing else.
        const size_t back = static_cast<size_t>(frame * 320 + i + history.size() - 1280) % history.size();
        nearEnd[i] = frame * 320 + i >= 1280 ? static_cast<int16_t>(history[back] / 2) : 0;
      }
      ASSERT_EQ(320, VoiceProcessorProcess(nearEnd.data(), farEnd.data(), 320, 320, out.data()));
      const VPFloatBuffer& final = vp().LastGains();
      const VPFloatBuffer& raw = vp().LastSuppressorGains();
      for (int k = 0; k < 257; ++k) {
        const float expected = mode == 2 ? raw[k] : 0.3f * raw[k] + 0.7f;
        ASSERT_FLOAT_EQ(expected, final[k]) << mode << " " << k;
        lowest = std::min(lowest, final[k]);
      }
      // The top bin is always suppressed: gain 0, in mode 3 softened to 0.7.
      ASSERT_EQ(0.f, raw[256]) << mode;
      ASSERT_FLOAT_EQ(mode == 2 ? 0.f : 0.7f, final[256]) << mode;
    }
    if (mode == 2) {
      EXPECT_LT(lowest, 0.1f) << "an echo-only near end is suppressed hard";
    } else {
      EXPECT_GE(lowest, 0.7f);
    }
  }
}

TEST_F(VoiceProcessorTest, ResidualReductionCodesAndSilence) {
  std::vector<int16_t> frame(640, 5), out(640, 7);
  EXPECT_EQ(-1, VoiceProcessorDoReR(frame.data(), nullptr, out.data(), 160, nullptr));
  EXPECT_EQ(-1, VoiceProcessorDoReR(frame.data(), nullptr, out.data(), 640, nullptr));
  EXPECT_EQ(-1, VoiceProcessorDoReR(nullptr, nullptr, out.data(), 320, nullptr));
  EXPECT_EQ(std::vector<int16_t>(640, 7), out) << "refused calls leave the output alone";
  VoiceProcessorSetMode(2);
  EXPECT_EQ(0, VoiceProcessorDoReR(frame.data(), nullptr, out.data(), 320, nullptr));
  EXPECT_EQ(std::vector<int16_t>(640, 7), out) << "mode 2 does not reduce";
  VoiceProcessorSetMode(3);
  std::vector<int16_t> zeros(320, 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(0, VoiceProcessorDoReR(zeros.data(), nullptr, out.data(), 320, nullptr));
    ASSERT_EQ(0.0, Energy(out, 0, 320)) << i;
  }
}

TEST_F(VoiceProcessorTest, TheResidualReductionsWindowPairAloneReconstructsItsInput) {
  // Every final gain forced to 1: the output is the input 192 samples later, times 510 / 512,
  // truncated. Small samples come back exactly; full-scale ones within the transform's rounding.
  std::mt19937 rng(9);
  for (float amplitude : {200.f, 30000.f}) {
    DestroyQuietly();
    ASSERT_EQ(1, VoiceProcessorCreate(512, 160, 10));
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(320 * 12), y(320 * 12);
    for (float& v : x) v = std::trunc(u(rng));
    VPComplexBuffer spectrum(257);
    VPFloatBuffer ones(257);
    for (int k = 0; k < 257; ++k) ones[k] = 1.f;
    for (size_t at = 0; at < x.size(); at += 320) {
      vp().ReRAnalyse(&x[at], spectrum);
      vp().ReRSynthesize(spectrum, ones, &y[at]);
    }
    int off = 0;
    for (size_t i = 192; i < x.size(); ++i) {
      const float expected = std::trunc(x[i - 192] * (510.f / 512.f));
      if (amplitude < 256.f) {
        ASSERT_EQ(expected, y[i]) << i;
      } else {
        ASSERT_NEAR(expected, y[i], 1.f) << i;
        off += expected != y[i];
      }
    }
    for (size_t i = 0; i < 192; ++i) ASSERT_EQ(0.f, y[i]) << "the history starts silent";
    if (amplitude > 256.f) {
      EXPECT_LT(off, static_cast<int>(x.size()) / 20);
    }
  }
}

TEST_F(VoiceProcessorTest, TheResidualReductionKeepsItsFloorAndWorksInPlace) {
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.f, 2000.f);
  std::vector<int16_t> input(320 * 30);
  for (auto& v : input) v = static_cast<int16_t>(std::clamp(g(rng), -32000.f, 32000.f));
  std::vector<int16_t> separate(input.size()), inPlace(input);
  for (size_t at = 0; at < input.size(); at += 320)
    ASSERT_EQ(0, VoiceProcessorDoReR(&input[at], nullptr, &separate[at], 320, nullptr));
  VPComplexBuffer spectrum(257);
  VPFloatBuffer gains(257);
  std::vector<float> x(320);
  for (int i = 0; i < 320; ++i) x[i] = input[i];
  vp().ReRAnalyse(x.data(), spectrum);
  vp().ReRGains(spectrum, gains);
  for (int k = 0; k < 257; ++k) ASSERT_GE(gains[k], VoiceProcessor::kReRFloor) << k;
  EXPECT_EQ(VoiceProcessor::kReRFloor, gains[256]);

  DestroyQuietly();
  ASSERT_EQ(1, VoiceProcessorCreate(512, 160, 10));
  for (size_t at = 0; at < inPlace.size(); at += 320)
    ASSERT_EQ(0, VoiceProcessorDoReR(&inPlace[at], nullptr, &inPlace[at], 320, nullptr));
  EXPECT_EQ(separate, inPlace);
}

// The blend of the echo the canceller's last call found (its two hops, the later weighing more).
std::vector<float> LastCallsEcho(const VoiceProcessor& p) {
  std::vector<float> e(257);
  for (int k = 0; k < 257; ++k) e[k] = 0.6f * p.Canceller()->EchoPower(1)[k] + 0.4f * p.Canceller()->EchoPower(0)[k];
  return e;
}

// The residual reduction's frame holds audio that the canceller's hops analysed one call earlier
// (the canceller's output lags its analysis windows, and the reduction adds its own overlap): its
// echo reference is the echo those hops found, not the echo of the hops that just ran, which lie
// 18 ms later and have already fallen at the end of every far-end passage. After a frame of echo
// alone the frame's newer audio counts too: per bin the larger of the two (a far-end onset there
// is in the later hops' echo only). Here the near end is the far end's echo alone, and a second
// voice talks through one stretch.
TEST_F(VoiceProcessorTest, TheResidualReductionsEchoReferenceIsTheEchoOfTheAudioItHolds) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.f, 1.f);
  std::vector<int16_t> farEnd(320 * 80), nearEnd(farEnd.size()), out(320);
  for (size_t i = 0; i < farEnd.size(); ++i) {
    const float level = (i / 2400) % 2 ? 300.f : 6000.f;  // louder and quieter stretches
    farEnd[i] = static_cast<int16_t>(std::clamp(level * g(rng), -32000.f, 32000.f));
    const float talk = i >= 320 * 50 && i < 320 * 60 ? 8000.f * g(rng) : 0.f;
    nearEnd[i] = static_cast<int16_t>(std::clamp((i >= 640 ? farEnd[i - 640] / 2 : 0) + talk, -32000.f, 32000.f));
  }
  int differs = 0, onsets = 0, held = 0;
  for (size_t at = 0; at < farEnd.size(); at += 320) {
    const std::vector<float> audio = LastCallsEcho(vp());
    ASSERT_EQ(320, VoiceProcessorProcess(&nearEnd[at], &farEnd[at], 320, 320, out.data()));
    const std::vector<float> later = LastCallsEcho(vp());
    const bool afterEcho = vp().ResidualEstimator()->ReRFrameIsEcho();
    ASSERT_EQ(0, VoiceProcessorDoReR(out.data(), nullptr, out.data(), 320, nullptr));
    for (int k = 0; k < 257; ++k) {
      const float expected = afterEcho ? std::max(audio[k], later[k]) : audio[k];
      ASSERT_EQ(expected, vp().LastReREcho()[k]) << "call " << at / 320 << ", bin " << k;
      differs += later[k] != audio[k];
      onsets += afterEcho && later[k] > audio[k];
      held += !afterEcho && later[k] > audio[k];
    }
  }
  EXPECT_GT(differs, 1000) << "the echo changes from call to call";
  EXPECT_GT(onsets, 500) << "bins where the later echo counts";
  EXPECT_GT(held, 500) << "bins of the talk's frames where it does not";
}

// The engine's noise suppression runs between the processor and the reduction and hands each
// frame on one call late: the reduction then holds the processor's output frame before the
// latest, tells so by which of the two its input matches, and takes the echo found for that
// frame (the reference of the call before; after echo alone, per bin the larger of it and the
// latest frame's). Fed the latest frame itself it keeps the latest.
TEST_F(VoiceProcessorTest, AReductionFedOneFrameLateTakesTheEchoOfThatFrame) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.f, 1.f);
  std::vector<int16_t> farEnd(320 * 80), nearEnd(farEnd.size());
  for (size_t i = 0; i < farEnd.size(); ++i) {
    const float level = (i / 2400) % 2 ? 300.f : 6000.f;
    farEnd[i] = static_cast<int16_t>(std::clamp(level * g(rng), -32000.f, 32000.f));
    nearEnd[i] = static_cast<int16_t>(i >= 640 ? farEnd[i - 640] / 2 : 0);
  }
  for (bool late : {false, true}) {
    DestroyQuietly();
    ASSERT_EQ(1, VoiceProcessorCreate(512, 160, 10));
    int16_t out[320], in[320], held[320] = {};
    std::vector<float> echo[2] = {std::vector<float>(257), std::vector<float>(257)};  // latest, before
    int matched = 0;
    for (size_t at = 0; at < farEnd.size(); at += 320) {
      echo[1] = echo[0];
      echo[0] = LastCallsEcho(vp());
      ASSERT_EQ(320, VoiceProcessorProcess(&nearEnd[at], &farEnd[at], 320, 320, out));
      for (int i = 0; i < 320; ++i) {
        in[i] = late ? held[i] : out[i];
        held[i] = out[i];
      }
      const std::vector<float> after = late ? echo[0] : LastCallsEcho(vp());
      const bool afterEcho = vp().ResidualEstimator()->ReRFrameIsEcho();
      ASSERT_EQ(0, VoiceProcessorDoReR(in, nullptr, in, 320, nullptr));
      if (at < 320 * 20) continue;  // the choice settles over the first frames
      EXPECT_EQ(late, vp().ReRInputLagsAFrame()) << "call " << at / 320;
      bool same = true;
      for (int k = 0; k < 257; ++k) {
        const float own = echo[late ? 1 : 0][k];
        same = same && (afterEcho ? std::max(own, after[k]) : own) == vp().LastReREcho()[k];
      }
      matched += same;
    }
    EXPECT_EQ(60, matched) << (late ? "one frame late" : "the latest frame");
  }
}

// White noise bursts (a talker's rhythm) through a 250 ms echo path, far past the adaptive
// canceller's filter: the processor finds the delay itself and, after two seconds, leaves the
// echo at least 30 dB down in modes 2 and 3, while a near-end talker in the echo's pauses keeps
// most of its level.
TEST_F(VoiceProcessorTest, AnEchoFarBeyondTheAdaptiveFiltersReachIsFoundAndCancelled) {
  for (int mode : {2, 3}) {
    DestroyQuietly();
    ASSERT_EQ(1, VoiceProcessorCreate(512, 160, 10));
    VoiceProcessorSetMode(mode);
    std::mt19937 rng(21);
    std::normal_distribution<float> g(0.f, 1.f);
    const size_t n = 16000 * 6, delay = 4000;  // 250 ms
    std::vector<int16_t> farEnd(n), nearEnd(n), talk(n, 0), out(n);
    for (size_t i = 0; i < n; ++i) {
      const bool burst = (i / 4800) % 4 != 3;  // 300 ms of sound in every 400 ms
      farEnd[i] = burst ? static_cast<int16_t>(std::clamp(3000.f * g(rng), -32000.f, 32000.f)) : 0;
    }
    for (size_t i = 64000; i < 80000; ++i) {
      if ((i - delay) / 4800 % 4 == 3) talk[i] = static_cast<int16_t>(1500.f * g(rng));
    }
    for (size_t i = 0; i < n; ++i)
      nearEnd[i] = static_cast<int16_t>((i >= delay ? farEnd[i - delay] / 2 : 0) + talk[i]);
    size_t blocks = 0;
    for (size_t at = 0; at < n; at += 320) {
      ASSERT_EQ(320, VoiceProcessorProcess(&nearEnd[at], &farEnd[at], 320, 320, &out[at]));
      if (mode == 3) {
        ASSERT_EQ(0, VoiceProcessorDoReR(&out[at], nullptr, &out[at], 320, nullptr));
      }
      if (at == 16000) blocks = VPBufferPool::Global()->BlockCount();
    }
    EXPECT_EQ(blocks, VPBufferPool::Global()->BlockCount()) << "once warm, a frame takes no new block";
    const size_t lag = mode == 3 ? 704 : 512;
    const double echoIn = Energy(nearEnd, 32000, 64000);  // echo only, from 2 s on
    const double echoOut = Energy(out, 32000 + lag, 64000 + lag);
    const double erle = 10 * std::log10(echoIn / std::max(echoOut, 1.0));
    EXPECT_GE(erle, 30.0) << "mode " << mode;
    EXPECT_EQ(25, vp().LastBestDelay()) << "the echo lies 25 hops behind the far end";
    // The near-end talker keeps most of its level.
    double cross = 0, own = 0;
    for (size_t i = 64000; i < 80000; ++i) {
      cross += static_cast<double>(out[i + lag]) * talk[i];
      own += static_cast<double>(talk[i]) * talk[i];
    }
    EXPECT_GT(cross / own, 0.5) << "mode " << mode;
    std::printf("mode %d: echo return loss enhancement %.1f dB, near-end talker kept at %.2f\n", mode, erle,
                cross / own);
  }
}

// Mode 3: a second voice over the echo (noise below 1 kHz, the echo white) keeps most of its
// level, the filters holding while the residual reduction hears it; and when the echo path then
// changes (120 ms to 250 ms, 12 dB louder), the canceller learns the new path.
TEST_F(VoiceProcessorTest, ATalkOverTheEchoKeepsItsLevelAndAChangedPathIsLearntAgain) {
  VoiceProcessorSetMode(3);
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.f, 1.f);
  const size_t n = 16000 * 10, change = 16000 * 6;
  std::vector<int16_t> farEnd(n), nearEnd(n), talk(n, 0), out(n);
  for (size_t i = 0; i < n; ++i) farEnd[i] = static_cast<int16_t>(std::clamp(3000.f * g(rng), -32000.f, 32000.f));
  // The talk: noise below about 1 kHz (four one-pole sections), 200 ms in every 400.
  float z[4] = {};
  for (size_t i = 16000 * 3; i < 16000 * 5; ++i) {
    float v = 20000.f * g(rng);
    for (float& s : z) v = s = s + 0.25f * (v - s);
    if ((i / 3200) % 2 == 0) talk[i] = static_cast<int16_t>(std::clamp(v, -32000.f, 32000.f));
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t delay = i < change ? 1920 : 4000;
    const float echo = i < delay ? 0.f : i < change ? farEnd[i - delay] / 2.f : 2.f * farEnd[i - delay];
    nearEnd[i] = static_cast<int16_t>(std::clamp(echo + talk[i], -32000.f, 32000.f));
  }
  bool heardTalk = false;
  for (size_t at = 0; at < n; at += 320) {
    ASSERT_EQ(320, VoiceProcessorProcess(&nearEnd[at], &farEnd[at], 320, 320, &out[at]));
    ASSERT_EQ(0, VoiceProcessorDoReR(&out[at], nullptr, &out[at], 320, nullptr));
    heardTalk = heardTalk || (at > 16000 * 3 + 3200 && at < change && vp().Canceller()->NearTalk());
  }
  EXPECT_TRUE(heardTalk) << "the reduction heard the talk";
  const size_t lag = 704;
  double cross = 0, own = 0;
  for (size_t i = 16000 * 3 + 8000; i < 16000 * 5; ++i) {
    cross += static_cast<double>(out[i + lag]) * talk[i];
    own += static_cast<double>(talk[i]) * talk[i];
  }
  const double echoIn = Energy(nearEnd, n - 32000, n - lag), echoOut = Energy(out, n - 32000 + lag, n);
  const double erle = 10 * std::log10(echoIn / std::max(echoOut, 1.0));
  std::printf("talk kept at %.2f, ERLE on the new path %.1f dB\n", cross / own, erle);
  EXPECT_GT(cross / own, 0.5);
  EXPECT_GE(erle, 30.0) << "the new path is cancelled";
  EXPECT_EQ(25, vp().LastBestDelay());
}

}  // namespace
