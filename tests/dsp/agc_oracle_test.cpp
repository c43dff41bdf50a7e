// The gain table and the digital stage against the legacy gain control of Debian's
// libwebrtc-audio-processing (an oracle only; it is never linked into the library).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "agc_signal.h"
#include "audiodsp/agc_core.h"
#include "tests/support/legacy_agc_oracle.h"


namespace {

using namespace audiodsp;

// The gain never falls as the level falls (entries rise with the leading-zero count), to within
// the rounding ripple of the fixed-point steps.
bool Rises(const int32_t table[32]) {
  for (int i = 0; i + 1 < 32; ++i) {
    if (table[i + 1] < table[i] * 0.999) return false;
  }
  return true;
}

int AnalogTarget(int c) { return 4 + (5 * c + 5) / 11; }

// The tables the gain control runs with (limiter on, target below the analog target) agree entry
// for entry, except where the oracle's 32-bit arithmetic wraps (its table then falls somewhere
// as the level falls, e.g. entry 11 of {52, 24}: -5 dB between +2 and +4 dB).
TEST(AgcOracle, GainTableMatchesEntryForEntry) {
  int compared = 0, oracleWrapped = 0;
  for (int c = 0; c <= 90; ++c) {
    for (int t = 0; t < AnalogTarget(c) && t <= 31; ++t) {
      int32_t ours[32], oracle[32];
      ASSERT_EQ(AgcBuildGainTable(ours, c, t, 1, AnalogTarget(c)), 0) << c << " " << t;
      ASSERT_EQ(WebRtcAgc_CalculateGainTable(oracle, c, t, 1, AnalogTarget(c)), 0);
      if (!Rises(oracle)) {
        ++oracleWrapped;
        continue;
      }
      for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(ours[i], oracle[i]) << "first difference: entry " << i << " of c=" << c << " t=" << t;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 1700);
  EXPECT_LE(oracleWrapped, 2);
}

// Over the whole range our tables rise with falling level; the 32-bit form of the same steps
// (the oracle's) wraps in places. Beyond the generator's range the table is refused.
TEST(AgcOracle, GainTableStaysOrderedWhereThirtyTwoBitsWrap) {
  int oracleFalls = 0;
  for (int c = 0; c <= 191; ++c) {
    for (int t = 0; t <= 31; ++t) {
      for (int l : {0, 1}) {
        int32_t ours[32], oracle[32];
        if (AgcBuildGainTable(ours, c, t, l, AnalogTarget(c)) != 0) continue;
        ASSERT_TRUE(Rises(ours)) << c << " " << t << " " << l;
        if (c < 187) {  // beyond, the oracle reads past its generator table
          WebRtcAgc_CalculateGainTable(oracle, c, t, l, AnalogTarget(c));
          oracleFalls += !Rises(oracle);
        }
      }
    }
  }
  EXPECT_GT(oracleFalls, 0);
  int32_t table[32];
  EXPECT_EQ(AgcBuildGainTable(table, 192, 3, 1, AnalogTarget(192)), -1);
}

// Our apply step computes x·g·2^-20 and truncates; the oracle shifts by integer steps. Given the
// same per-subframe gains, this is the oracle's rounding of the same frame.
void OracleRounding(const int16_t* in, const int32_t gains[11], int16_t* out) {
  for (int k = 0; k < 10; ++k) {
    const int32_t delta = gains[k + 1] - gains[k];
    int32_t g = gains[k] * 16;
    for (int n = 0; n < 16; ++n) {
      const int32_t x = in[k * 16 + n];
      int64_t y;
      if (k == 0) {
        const int32_t probe = static_cast<int32_t>((static_cast<int64_t>(x) * ((g + 127) >> 7)) >> 16);
        y = probe > 4095 ? 32767 : (probe < -4096 ? -32768 : (static_cast<int64_t>(x) * (g >> 4)) >> 16);
      } else {
        y = (static_cast<int64_t>(x) * (g >> 4)) >> 16;
      }
      out[k * 16 + n] = static_cast<int16_t>(y > 32767 ? 32767 : (y < -32768 ? -32768 : y));
      g += delta;
    }
  }
}

struct Scenario {
  const char* name;
  int16_t mode;
  AgcConfig config;
  bool farEnd;
};

struct Comparison {
  long samples = 0, rounded = 0, differing = 0;
  int maxDifference = 0;
  long lastLargeFrame = -1;  // the last 10 ms frame with a difference above 4
  int maxAfterStart = 0;     // the largest difference after the first 20 s
  std::string first;
};

// Runs our digital stage and the oracle over the same 10 ms frames (tracking and our
// extensions off: the stored activity is 1, no emulation runs).
Comparison Compare(const Scenario& s, AgcSqrt sqrtFn, bool alignSlowStart, bool requireSameGains) {
  const std::vector<int16_t> near = agctest::SpeechLike(30, 16000, {-30, -12, -40, -3, -20, -6, -25, 0});
  const std::vector<int16_t> far = agctest::SpeechLike(30, 16000, {-10, -20}, 7);
  AgcCore* core = new AgcCore();
  core->digital.nearDetector.sqrtFn = core->digital.farDetector.sqrtFn = core->micDetector.sqrtFn = sqrtFn;
  EXPECT_EQ(AgcCoreInit(core, 0, 255, s.mode), 0);
  EXPECT_EQ(AgcCoreSetConfig(core, s.config), 0);
  // The oracle starts its slow follower at 2^27 (-18 dB) in the adaptive modes; ours at
  // 40000000 (about -14.3 dB). Aligned, the two stages must agree exactly.
  if (alignSlowStart && s.mode != kAgcModeFixedDigital) core->digital.slowLevel = 134217728;
  void* oracle = WebRtcAgc_Create();
  EXPECT_EQ(WebRtcAgc_Init(oracle, 0, 255, s.mode, 16000), 0);
  EXPECT_EQ(WebRtcAgc_set_config(oracle, {s.config.targetLevel, s.config.compressionGain, s.config.limiterEnable}), 0);
  Comparison r;
  int32_t micLevel = 127;
  for (size_t at = 0; at + 160 <= near.size(); at += 160) {
    const int16_t* in = near.data() + at;
    if (s.farEnd) {
      EXPECT_EQ(AgcCoreAddFarEnd(core, far.data() + at, 160), 0);
      EXPECT_EQ(WebRtcAgc_AddFarend(oracle, far.data() + at, 160), 0);
    }
    int16_t ours[160], theirs[160], rounded[160];
    EXPECT_EQ(AgcCoreDigitalStep(&core->digital, in, ours, 16000, 0, 1), 0);
    int16_t* outPtr = theirs;
    int32_t micOut = 0;
    uint8_t saturation = 0;
    EXPECT_EQ(WebRtcAgc_Process(oracle, &in, 1, 160, &outPtr, micLevel, &micOut, 0, &saturation), 0);
    micLevel = micOut;
    OracleRounding(in, core->digital.lastGains, rounded);
    for (int i = 0; i < 160; ++i) {
      ++r.samples;
      if (rounded[i] != theirs[i]) {
        ++r.rounded;
        if (r.first.empty()) {
          char buf[160];
          std::snprintf(buf, sizeof buf, "frame %zu sample %d: oracle %d, ours %d (from our gains %d)", at / 160, i,
                        theirs[i], ours[i], rounded[i]);
          r.first = buf;
        }
      }
      const int d = std::abs(ours[i] - theirs[i]);
      r.differing += d != 0;
      r.maxDifference = std::max(r.maxDifference, d);
      if (d > 4) r.lastLargeFrame = static_cast<long>(at / 160);
      if (at >= 20 * 16000) r.maxAfterStart = std::max(r.maxAfterStart, d);
    }
    if (requireSameGains && r.rounded) break;
  }
  WebRtcAgc_Free(oracle);
  delete core;
  return r;
}

const Scenario kScenarios[] = {
    {"fixed digital {3, 9, limiter}", kAgcModeFixedDigital, {3, 9, 1}, false},
    {"adaptive digital {3, 12, limiter} (the engine's)", kAgcModeAdaptiveDigital, {3, 12, 1}, false},
    {"adaptive digital {3, 9, limiter} with far end", kAgcModeAdaptiveDigital, {3, 9, 1}, true},
    {"fixed digital {6, 20, no limiter}", kAgcModeFixedDigital, {6, 20, 0}, false},
    {"adaptive digital {2, 60, limiter}", kAgcModeAdaptiveDigital, {2, 60, 1}, false},
};

// With the oracle's square root in our level detectors, our per-subframe gains equal the
// oracle's: its output is reproduced exactly from them, and our own rounding of the product
// differs from its by at most one step.
TEST(AgcOracle, DigitalStageMatchesSampleForSample) {
  for (const Scenario& s : kScenarios) {
    const Comparison r = Compare(s, WebRtcSpl_Sqrt, true, true);
    EXPECT_EQ(r.rounded, 0) << s.name << ": first differing sample " << r.first;
    EXPECT_LE(r.maxDifference, 1) << s.name;
    std::printf("%s: %ld samples, %ld differ by one step in the final rounding\n", s.name, r.samples, r.differing);
  }
}

// Our own square root is exact (the oracle's errs by several units): the detector statistics
// move by a unit here and there and the output by a few steps at most.
TEST(AgcOracle, DigitalStageWithOurSquareRootStaysWithinAFewSteps) {
  for (const Scenario& s : kScenarios) {
    const Comparison r = Compare(s, AgcIntSqrt, true, false);
    std::printf("%s: %ld of %ld samples differ, at most by %d\n", s.name, r.differing, r.samples, r.maxDifference);
    EXPECT_LE(r.maxDifference, 4) << s.name << ": first differing sample " << r.first;
  }
}

// Our slow follower starts from a lower level estimate (more gain at first); in the adaptive
// modes the two courses join within about 15 s of this material.
TEST(AgcOracle, OurSlowFollowerStartSettles) {
  for (const Scenario& s : kScenarios) {
    const Comparison r = Compare(s, AgcIntSqrt, false, false);
    std::printf("%s: last 10 ms frame differing by more than 4: %ld; largest difference after 20 s: %d\n", s.name,
                r.lastLargeFrame, r.maxAfterStart);
    EXPECT_LE(r.maxAfterStart, 4) << s.name;
  }
}

// The analog stage (near-end records, energy follower, level decisions) recommends the same
// microphone level as the oracle, 20 ms after 20 ms, when the device follows the recommendation.
TEST(AgcOracle, AnalogStageRecommendsTheOraclesLevel) {
  const std::vector<int16_t> speech = agctest::SpeechLike(60, 16000, {-30, -12, -40, -3, -20, -6, -25, 0});
  for (int16_t mode : {kAgcModeAdaptiveAnalog, kAgcModeAdaptiveDigital}) {
    AgcCore* core = new AgcCore();
    ASSERT_EQ(AgcCoreInit(core, 0, 255, mode), 0);
    ASSERT_EQ(AgcCoreSetConfig(core, {3, 9, 1}), 0);
    core->activity = 1;
    void* oracle = WebRtcAgc_Create();
    ASSERT_EQ(WebRtcAgc_Init(oracle, 0, 255, mode, 16000), 0);
    ASSERT_EQ(WebRtcAgc_set_config(oracle, {3, 9, 1}), 0);
    int32_t ours = 128, theirs = 128;
    int changes = 0;
    for (size_t at = 0; at + 320 <= speech.size(); at += 320) {
      int16_t a[320], b[320], outA[320], outB[320];
      std::copy(speech.begin() + at, speech.begin() + at + 320, a);
      std::copy(a, a + 320, b);
      ASSERT_EQ(AgcCoreAddNearEnd(core, a, 320), 0);
      uint8_t saturation = 0;
      int32_t level = 0;
      ASSERT_EQ(AgcCoreProcess(core, a, outA, ours, &level, 0, &saturation), 0);
      changes += level != ours;
      ours = level;
      // The oracle takes 10 ms per call: both halves recorded, then both processed.
      for (int h = 0; h < 2; ++h) {
        int16_t* mic = b + 160 * h;
        ASSERT_EQ(WebRtcAgc_AddMic(oracle, &mic, 1, 160), 0);
      }
      for (int h = 0; h < 2; ++h) {
        const int16_t* in = b + 160 * h;
        int16_t* out = outB + 160 * h;
        ASSERT_EQ(WebRtcAgc_Process(oracle, &in, 1, 160, &out, theirs, &level, 0, &saturation), 0);
        theirs = level;
      }
      ASSERT_EQ(ours, theirs) << "mode " << mode << ": first differing level at " << at / 16000.0 << " s";
    }
    EXPECT_GT(changes, 5) << mode;  // the level did move
    WebRtcAgc_Free(oracle);
    delete core;
  }
}

}  // namespace
