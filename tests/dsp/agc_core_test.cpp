/*
 * Drives the gain control core at three depths: the digital stage alone on 10 ms frames of 160
 * samples, the microphone level emulation, and the whole process call on 20 ms frames of 320
 * samples, all at 16 kHz. A core must be initialised before it accepts a configuration, and it
 * then carries gains, histograms and timers from frame to frame, so the loops feed consecutive
 * frames to one core. Many checks read the core's fields directly, so they depend on its internal
 * constants as well as on its output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "agc_signal.h"
#include "audiodsp/agc_core.h"

namespace {

using namespace audiodsp;

// Init has to come first because SetConfig refuses a core that is not initialised. The checks are
// EXPECT, since ASSERT cannot be used in a function that returns a value; a failure is reported
// and the core is still returned.
std::unique_ptr<AgcCore> MakeCore(int16_t mode, AgcConfig config = {3, 9, 1}) {
  auto core = std::make_unique<AgcCore>();
  EXPECT_EQ(AgcCoreInit(core.get(), 0, 255, mode), 0);
  EXPECT_EQ(AgcCoreSetConfig(core.get(), config), 0);
  return core;
}

// The sample rate is fixed at 16 kHz. The amplitude must not exceed 32767, or the cast leaves the
// 16-bit range. At 300 Hz, 320 samples hold six full periods, which the sign-change check of the
// emulation test relies on.
std::vector<int16_t> Tone(int n, double freq, double amplitude) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * freq * i / 16000));
  return v;
}

TEST(AgcCore, InitialStateAndConfigurationErrors) {
  AgcCore core = {};
  AgcConfig config;
  EXPECT_EQ(AgcCoreSetConfig(&core, {3, 9, 1}), -1);  // not initialised
  EXPECT_EQ(core.lastError, kAgcErrorNotInitialised);
  EXPECT_EQ(AgcCoreInit(&core, 0, 255, 4), -1);
  EXPECT_EQ(AgcCoreSetConfig(nullptr, {3, 9, 1}), -1);

  ASSERT_EQ(AgcCoreInit(&core, 0, 255, kAgcModeAdaptiveDigital), 0);
  ASSERT_EQ(AgcCoreGetConfig(&core, &config), 0);
  EXPECT_EQ(config.targetLevel, 3);
  EXPECT_EQ(config.compressionGain, 9);
  EXPECT_EQ(config.limiterEnable, 1);
  // The target follows from the compression gain of 9: 4 + (5 * 9 + 5) / 11 = 4 + 50 / 11 = 8 in
  // integer division.
  EXPECT_EQ(core.analogTarget, 8);
  EXPECT_EQ(core.maxAnalog, 255);
  EXPECT_EQ(core.maxLevel, 318);
  EXPECT_EQ(core.maxInit, 318);
  EXPECT_EQ(core.minOutput, 12);
  EXPECT_EQ(core.micVol, 140);
  EXPECT_EQ(AgcCoreGetConfig(&core, nullptr), -1);
  EXPECT_EQ(core.lastError, kAgcErrorNullPointer);

  // Kept to prove that a refused configuration leaves the working gain table untouched.
  int32_t table[32];
  std::memcpy(table, core.digital.gainTable, sizeof(table));
  // The fields are target level, compression gain and limiter switch. The first three entries
  // break the parameter checks; the last passes them and fails later, when no gain table can be
  // built for a gain of 192.
  const AgcConfig bad[] = {{32, 9, 1}, {-1, 9, 1}, {3, 9, 2}, {3, 192, 1}};
  for (const AgcConfig& b : bad) {
    // Cleared on each round so that an error left by the previous entry cannot pass for this
    // one's.
    core.lastError = 0;
    EXPECT_EQ(AgcCoreSetConfig(&core, b), -1) << b.targetLevel << " " << b.compressionGain;
    // A failed table build returns -1 without setting lastError, so for 192 the zero written above
    // must survive.
    EXPECT_EQ(core.lastError, b.compressionGain == 192 ? 0 : kAgcErrorBadParameter);
    EXPECT_EQ(std::memcmp(table, core.digital.gainTable, sizeof(table)), 0);
    ASSERT_EQ(AgcCoreGetConfig(&core, &config), 0);
    EXPECT_EQ(config.targetLevel, 3);
  }
  // A level range that leaves no room is reported, with the state initialised.
  EXPECT_EQ(AgcCoreInit(&core, 100, 50, kAgcModeAdaptiveAnalog), -1);
  // A failed init can therefore still leave the marker set; the return value is what tells the
  // caller about the bad range.
  EXPECT_EQ(core.initMarker, kAgcInitMarker);

  const uint16_t* generator = AgcGeneratorTable();
  EXPECT_EQ(generator[0], 256);
  EXPECT_EQ(generator[1], 485);
  EXPECT_EQ(generator[127], 46905);
}

TEST(AgcDigital, ZeroFrameCountsInTheLastHistogramBin) {
  auto core = MakeCore(kAgcModeAdaptiveDigital);
  int16_t frame[160] = {};
  // Input and output are the same buffer, so this also covers processing in place. The frame is
  // counted once per 1 ms subframe, which gives 10 in the bin.
  EXPECT_EQ(AgcCoreDigitalStep(&core->digital, frame, frame, 16000, 0, 1), 0);
  EXPECT_EQ(core->digital.histogram[31], 10.0f);
  EXPECT_EQ(std::count(frame, frame + 160, 0), 160);
  EXPECT_EQ(AgcCoreDigitalStep(&core->digital, frame, frame, 22050, 0, 1), -1);
}

// While the stored activity is below 0.5 the gain comes from table entries 2 and 3 whatever the
// level; with speech the quiet input is raised well above them.
TEST(AgcDigital, NonSpeechHoldsTheGainOfTheLoudEntries) {
  const std::vector<int16_t> quiet = agctest::SpeechLike(6, 16000, {-40});
  for (int32_t activity : {0, 1}) {
    auto core = MakeCore(kAgcModeAdaptiveDigital, {3, 12, 1});
    const int32_t cap = std::max(core->digital.gainTable[2], core->digital.gainTable[3]);
    int32_t highest = 0;
    for (size_t at = 0; at + 160 <= quiet.size(); at += 160) {
      int16_t out[160];
      ASSERT_EQ(AgcCoreDigitalStep(&core->digital, quiet.data() + at, out, 16000, 0, activity), 0);
      // The first second is left out while the gain settles. lastGains[0] is skipped because it is
      // the gain carried over from the previous frame; entries 1 to 10 belong to this one.
      if (at > 16000) highest = std::max(highest, *std::max_element(core->digital.lastGains + 1, core->digital.lastGains + 11));
    }
    if (activity == 0) {
      EXPECT_LE(highest, cap);
    } else {
      EXPECT_GT(highest, cap * 3 / 2);
    }
  }
}

// After seconds of quiet input (high gain) a full-scale burst is limited: only its first
// millisecond, which starts from the previous frame's gain, may clip.
TEST(AgcDigital, LimiterCatchesASuddenFullScaleBurst) {
  for (AgcConfig config : {AgcConfig{3, 12, 1}, AgcConfig{0, 40, 1}, AgcConfig{2, 60, 1}}) {
    auto core = MakeCore(kAgcModeAdaptiveDigital, config);
    const std::vector<int16_t> quiet = agctest::SpeechLike(4, 16000, {-45});
    int16_t out[160];
    for (size_t at = 0; at + 160 <= quiet.size(); at += 160) AgcCoreDigitalStep(&core->digital, quiet.data() + at, out, 16000, 0, 1);
    const std::vector<int16_t> burst = Tone(1600, 300, 32767);
    int clippedAfterFirstMs = 0;
    for (int f = 0; f < 10; ++f) {
      ASSERT_EQ(AgcCoreDigitalStep(&core->digital, burst.data() + 160 * f, out, 16000, 0, 1), 0);
      // Sixteen samples are 1 ms at 16 kHz. The tone already peaks at full scale, so a gain left
      // above unity would show up as samples at the limits.
      for (int i = f == 0 ? 16 : 0; i < 160; ++i) clippedAfterFirstMs += out[i] == 32767 || out[i] == -32768;
    }
    EXPECT_EQ(clippedAfterFirstMs, 0) << config.compressionGain;
  }
}

TEST(AgcDigital, TrackingRampsTheGainAndGuidanceWaitsSixtySeconds) {
  auto core = MakeCore(kAgcModeAdaptiveDigital, {3, 12, 1});
  core->digital.trackingEnabled = true;
  const std::vector<int16_t> input = agctest::SpeechLike(7, 16000, {-30, -10});
  int16_t out[160];
  for (int frame = 0; frame < 601; ++frame) {
    // The index wraps after 600 frames, so the last pass, frame 600, reuses the first frame of the
    // input.
    ASSERT_EQ(AgcCoreDigitalStep(&core->digital, input.data() + 160 * (frame % 600), out, 16000, 0, 1), 0);
    const int32_t* g = core->digital.lastGains;
    const int32_t step = (g[10] - g[0]) / 10;
    bool onLine = true;
    for (int k = 1; k < 10; ++k) onLine &= g[k] == g[0] + k * step || g[k] < g[0] + k * step;
    ASSERT_TRUE(onLine) << frame;
    const float* c = core->digital.cumulative;
    const bool guided = std::any_of(c, c + 32, [](float v) { return v != 0.0f; });
    // Each frame adds ten subframes, so frames 0 to 599 must leave cumulative at zero and frame
    // 600 is the first to fill it.
    ASSERT_EQ(guided, frame >= 600) << frame;  // 6000 subframes first
  }
}

TEST(AgcEmulation, NonSpeechPassesAtUnityAndIsLowLevel) {
  auto core = MakeCore(kAgcModeAdaptiveDigital);
  std::vector<int16_t> frame = Tone(320, 300, 12000);
  // The emulation works in place, so a copy is needed to show that the samples did not change.
  const std::vector<int16_t> input = frame;
  int32_t level = 0;
  EXPECT_EQ(AgcCoreEmulateMicLevel(core.get(), frame.data(), 320, 127, &level, 0), 0);
  EXPECT_EQ(frame, input);
  EXPECT_EQ(core->lowLevelSignal, 1);
  EXPECT_EQ(level, 127);
  EXPECT_EQ(core->activity, 0);
  // Speech with 12 sign changes and enough energy is no low-level signal...
  EXPECT_EQ(AgcCoreEmulateMicLevel(core.get(), frame.data(), 320, 127, &level, 1), 0);
  EXPECT_EQ(core->lowLevelSignal, 0);
  // ...but a frame without sign changes is, whatever its energy.
  std::vector<int16_t> positive(320, 20000);
  EXPECT_EQ(AgcCoreEmulateMicLevel(core.get(), positive.data(), 320, 127, &level, 1), 0);
  EXPECT_EQ(core->lowLevelSignal, 1);
  EXPECT_EQ(AgcCoreEmulateMicLevel(core.get(), positive.data(), 100, 127, &level, 1), -1);  // the record refuses
}

// With the peak limit on, a level whose output peak exceeds maxAmp (22839 at target 3) is lowered
// pass by pass until the peak fits.
TEST(AgcEmulation, PeakLimitLowersTheLevelUntilThePeakFits) {
  for (bool enabled : {false, true}) {
    auto core = MakeCore(kAgcModeAdaptiveDigital);
    core->peakLimitEnabled = enabled;
    int32_t level = 0;
    std::vector<int16_t> frame = Tone(320, 300, 32000);
    ASSERT_EQ(AgcCoreEmulateMicLevel(core.get(), frame.data(), 320, 127, &level, 1), 0);
    EXPECT_EQ(level, 127);  // the envelope peak (20096) lies inside the band: unity
    // The first call may have rewritten the buffer, so the tone is built again. That call keeps
    // the level at 127 with either setting; the second one separates them.
    frame = Tone(320, 300, 32000);
    ASSERT_EQ(AgcCoreEmulateMicLevel(core.get(), frame.data(), 320, 127, &level, 1), 0);
    // The peak is taken by magnitude because the largest excursion may be negative; std::abs works
    // on int here, so -32768 does not overflow.
    const int peak = std::abs(*std::max_element(frame.begin(), frame.end(), [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }));
    if (enabled) {
      EXPECT_EQ(level, 108);  // 127 -> 117 -> 113 -> 111 -> 109 -> 108
      EXPECT_LE(peak, 22839);
    } else {
      EXPECT_EQ(level, 127);
      EXPECT_EQ(peak, 32000);
    }
  }
}

TEST(AgcProcess, LevelOutsideTheAnalogRangeIsRefused) {
  for (int16_t mode : {kAgcModeUnchanged, kAgcModeAdaptiveAnalog, kAgcModeAdaptiveDigital}) {
    auto core = MakeCore(mode);
    int16_t frame[320] = {};
    int32_t level = 0;
    uint8_t saturation = 0;
    EXPECT_EQ(AgcCoreProcess(core.get(), frame, frame, 256, &level, 0, &saturation), -1) << mode;
    // The same core accepts a valid level right after the refusal, so a rejected call does not
    // block it.
    EXPECT_EQ(AgcCoreProcess(core.get(), frame, frame, 100, &level, 0, &saturation), 0) << mode;
    EXPECT_EQ(AgcCoreProcess(core.get(), nullptr, frame, 100, &level, 0, &saturation), -1);
  }
}

TEST(AgcProcess, WithoutEmulationTheOutputIsNeverAttenuated) {
  auto core = MakeCore(kAgcModeAdaptiveDigital);
  const std::vector<int16_t> input = agctest::SpeechLike(16, 16000, {-35});
  int32_t level = 127;
  for (size_t at = 0; at + 320 <= input.size(); at += 320) {
    int16_t out[320];
    uint8_t saturation = 0;
    ASSERT_EQ(AgcCoreProcess(core.get(), input.data() + at, out, level, &level, 0, &saturation), 0);
    // No call to AgcCoreEmulateMicLevel is made in this loop, so the low-level flag and its
    // fraction must stay at zero even for quiet input.
    ASSERT_EQ(core->lowLevelSignal, 0);
    ASSERT_EQ(core->lowLevelFraction, 0.0f);
    ASSERT_GE(core->outputAttenuation, 0.95f);
  }
}

// More than 0.5 s of silence at a level below half range raises the level by 1126/1024; a level
// at or above half range stays.
TEST(AgcAnalog, SilenceRaisesALowLevel) {
  auto core = MakeCore(kAgcModeAdaptiveAnalog);
  int16_t silence[320] = {};
  int32_t level = 60;
  std::vector<int32_t> levels = {60};
  for (int frame = 0; frame < 500; ++frame) {
    // The near-end frame is recorded before the process call that decides on the level, and the
    // returned level goes back in on the next pass, as if the device followed it.
    ASSERT_EQ(AgcCoreAddNearEnd(core.get(), silence, 320), 0);
    uint8_t saturation = 0;
    int16_t out[320];
    ASSERT_EQ(AgcCoreProcess(core.get(), silence, out, level, &level, 0, &saturation), 0);
    if (level != levels.back()) {
      levels.push_back(level);
      if (levels.size() == 2) {
        // Frames are 20 ms, so frame 24 completes exactly 500 ms, which is not yet more than 0.5
        // s; frame 25 brings the 51st block.
        EXPECT_EQ(frame, 25);  // the 51st 10 ms of silence
      }
      EXPECT_GE(core->muteGuardMs, 7990);  // the increase holds further rises for 8 s
    }
  }
  // Products are truncated: 60 * 1126 / 1024 = 65.97 gives 65, and 123 gives 135. That is above
  // half of 255, so the level stops there.
  EXPECT_EQ(levels, (std::vector<int32_t>{60, 65, 71, 78, 85, 93, 102, 112, 123, 135}));
}

}  // namespace
