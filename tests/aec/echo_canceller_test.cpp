/*
 * Drives the echo canceller through its C-style interface with synthetic signals and checks both
 * the returned codes and the state inside the instance. The fixture only creates and frees the
 * handle, so a test has to call AecInit itself before audio is accepted. Audio then goes in 10 ms
 * steps, one far-end frame followed by the near-end frame of each band, and the first calls belong
 * to a start-up phase that copies the near end to the output. Signal tests therefore measure late
 * in the run, when start-up is over and the filter has had time to adapt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "aec/aec_instance.h"
#include "aec/echo_canceller.h"

namespace {

// Samples per band in 10 ms. Rates above 16 kHz are handled as several bands of 16 kHz each, so
// the frame stays at 160: 48000 gives three bands of 160 samples.
int FrameFor(int rate) { return rate == 8000 ? 80 : 160; }
int BandsFor(int rate) { return rate <= 16000 ? 1 : rate / 16000; }

double Db(double num, double den) { return 10.0 * std::log10(num / den); }

class AecTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AecCreate(&aec), 0); }
  void TearDown() override { EXPECT_EQ(AecFree(aec), 0); }

  // Single-band shortcut for rates up to 16 kHz. The default delay of 10 ms stays constant from
  // call to call, which the start-up tests count on.
  int Process(const float* near, float* out, int samples = 160, int16_t delay = 10) {
    const float* n[1] = {near};
    float* o[1] = {out};
    return AecProcess(aec, n, 1, o, samples, delay, 0);
  }

  AecInstance* aec = nullptr;
};

// The fixed seed makes a run repeatable, and different seeds keep far-end and near-end noise
// unrelated.
std::vector<float> Noise(size_t n, float sd, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.f, sd);
  std::vector<float> v(n);
  for (auto& x : v) x = g(rng);
  return v;
}

TEST(AecHandle, NullHandlesAreRefused) {
  AecMetrics m;
  float x[160] = {0};
  const float* bands[1] = {x};
  float* out[1] = {x};
  EXPECT_EQ(AecCreate(nullptr), -1);
  EXPECT_EQ(AecFree(nullptr), -1);
  EXPECT_EQ(AecInit(nullptr, 16000, 16000, 2), -1);
  EXPECT_EQ(AecSetConfig(nullptr, AecConfig{1, 0, 1, 1}), -1);
  EXPECT_EQ(AecFeedFarEnd(nullptr, x, 160), -1);
  EXPECT_EQ(AecProcess(nullptr, bands, 1, out, 160, 10, 0), -1);
  EXPECT_EQ(AecGetMetrics(nullptr, &m), -1);
  // The average has no error code: a null handle, like one not yet initialised, reads as 0.
  EXPECT_EQ(AecGetErleAverage(nullptr), 0);
}

TEST_F(AecTest, EveryCallBeforeInitIsRefused) {
  float x[160] = {0};
  AecMetrics m;
  EXPECT_EQ(AecFeedFarEnd(aec, x, 160), kAecNotInitialised);
  EXPECT_EQ(Process(x, x), kAecNotInitialised);
  EXPECT_EQ(AecGetMetrics(aec, &m), kAecNotInitialised);
  EXPECT_EQ(AecSetConfig(aec, AecConfig{1, 0, 1, 1}), kAecNotInitialised);
  EXPECT_EQ(AecGetErleAverage(aec), 0);
}

TEST_F(AecTest, InitChecksRatesAndAFailedInitKeepsTheFlag) {
  // The cases sit on the limits of the card rate: 0 and 96001 are refused, 1 and 96000 are
  // accepted.
  struct Case {
    int rate, cardRate, result;
  } cases[] = {{44100, 16000, kAecBadParameter}, {16000, 0, kAecBadParameter}, {16000, 96001, kAecBadParameter},
               {8000, 96000, 0},                 {32000, 1, 0},              {48000, 44100, 0},
               {16000, 16000, 0}};
  for (const Case& c : cases) EXPECT_EQ(AecInit(aec, c.rate, c.cardRate, 2), c.result) << c.rate << " " << c.cardRate;
  EXPECT_EQ(aec->initFlag, kAecInitialised);
  // A refused rate on a running instance must leave it usable, which the Process call below
  // confirms; on a fresh instance the same failure must not count as initialisation.
  EXPECT_EQ(AecInit(aec, 44100, 16000, 2), kAecBadParameter);
  EXPECT_EQ(aec->initFlag, kAecInitialised);
  float x[160] = {0};
  EXPECT_EQ(Process(x, x), 0);

  AecInstance* fresh = nullptr;
  ASSERT_EQ(AecCreate(&fresh), 0);
  EXPECT_EQ(AecInit(fresh, 44100, 16000, 2), kAecBadParameter);
  EXPECT_EQ(AecFeedFarEnd(fresh, x, 160), kAecNotInitialised);
  AecFree(fresh);
}

TEST_F(AecTest, ArgumentChecks) {
  ASSERT_EQ(AecInit(aec, 16000, 16000, 2), 0);
  float x[160] = {0};
  float y[160] = {0};
  float bad[160] = {0};
  // The NaN sits inside the frame, so a check of the first sample alone would miss it.
  bad[17] = std::numeric_limits<float>::quiet_NaN();
  const float* one[1] = {x};
  const float* two[2] = {x, x};
  const float* nullBand[1] = {nullptr};
  float* out[1] = {y};
  float* outTwo[2] = {y, y};

  EXPECT_EQ(AecFeedFarEnd(aec, nullptr, 160), kAecNullPointer);
  EXPECT_EQ(AecFeedFarEnd(aec, x, 100), kAecBadParameter);
  EXPECT_EQ(AecFeedFarEnd(aec, bad, 160), kAecBadParameter);
  // The far end may arrive in 80-sample pieces at 16 kHz, although AecProcess refuses that size
  // below.
  EXPECT_EQ(AecFeedFarEnd(aec, x, 80), 0);

  EXPECT_EQ(AecProcess(aec, one, 1, nullptr, 160, 10, 0), kAecNullPointer);
  EXPECT_EQ(AecProcess(aec, nullptr, 1, out, 160, 10, 0), kAecNullPointer);
  EXPECT_EQ(AecProcess(aec, nullBand, 1, out, 160, 10, 0), kAecNullPointer);
  EXPECT_EQ(AecProcess(aec, one, 1, out, 100, 10, 0), kAecBadParameter);
  // 80 samples at 16 kHz is 5 ms: the canceller could never leave its start-up phase.
  EXPECT_EQ(AecProcess(aec, one, 1, out, 80, 10, 0), kAecBadParameter);
  // 16 kHz audio has a single band, so two bands are refused even though both pointers are valid.
  EXPECT_EQ(AecProcess(aec, two, 2, outTwo, 160, 10, 0), kAecBadParameter);
  EXPECT_EQ(AecProcess(aec, one, 0, out, 160, 10, 0), kAecBadParameter);
  const float* nan[1] = {bad};
  EXPECT_EQ(AecProcess(aec, nan, 1, out, 160, 10, 0), kAecBadParameter);

  AecMetrics* none = nullptr;
  EXPECT_EQ(AecGetMetrics(aec, none), kAecNullPointer);
}

TEST_F(AecTest, SetConfigChecksSwitchesAndMapsUnknownNlpModes) {
  ASSERT_EQ(AecInit(aec, 16000, 16000, 2), 0);
  EXPECT_EQ(aec->core->nlpMode, 2);
  EXPECT_EQ(AecSetConfig(aec, AecConfig{1, 2, 1, 1}), kAecBadParameter);
  // A bad later switch keeps the skew switch that was stored before it.
  EXPECT_EQ(AecSetConfig(aec, AecConfig{1, 1, 2, 1}), kAecBadParameter);
  EXPECT_EQ(aec->skewSwitch, 1);
  EXPECT_EQ(AecSetConfig(aec, AecConfig{1, 0, 1, 2}), kAecBadParameter);
  // An unknown mode is no error: 7 is accepted and stored as mode 1.
  EXPECT_EQ(AecSetConfig(aec, AecConfig{7, 0, 1, 1}), 0);
  EXPECT_EQ(aec->core->nlpMode, 1);
  EXPECT_EQ(AecSetConfig(aec, AecConfig{0, 0, 0, 0}), 0);
  EXPECT_EQ(aec->core->nlpMode, 0);
  EXPECT_EQ(aec->core->metricsMode, 0);
  EXPECT_EQ(aec->core->delayLogging, 0);
}

TEST_F(AecTest, MetricsHaveNoValueRightAfterInit) {
  ASSERT_EQ(AecInit(aec, 16000, 16000, 2), 0);
  AecMetrics m;
  ASSERT_EQ(AecGetMetrics(aec, &m), 0);
  for (const AecLevel& l : {m.rerl, m.erl, m.erle, m.aNlp}) {
    EXPECT_EQ(l.instant, -100);
    EXPECT_EQ(l.average, -100);
    EXPECT_EQ(l.max, -100);
    EXPECT_EQ(l.min, -100);
  }
}

// With a constant reported delay of 10 ms the start-up check ends on the sixth call with three
// blocks to keep; the near end passes through unchanged until then, and the excess far end is
// dropped.
TEST_F(AecTest, StartupPassesTheNearEndThroughAndKeepsThreeBlocks) {
  ASSERT_EQ(AecInit(aec, 16000, 16000, 2), 0);
  const auto far = Noise(160 * 6, 1000.f, 1);
  const auto near = Noise(160 * 6, 1000.f, 2);
  std::vector<float> out(160);
  for (int call = 0; call < 6; ++call) {
    ASSERT_EQ(AecFeedFarEnd(aec, &far[call * 160], 160), 0);
    ASSERT_EQ(Process(&near[call * 160], out.data()), 0);
    EXPECT_EQ(std::vector<float>(near.begin() + call * 160, near.begin() + (call + 1) * 160), out) << call;
    EXPECT_EQ(aec->startupPhase, call < 5 ? 1 : 0) << call;
  }
  // Three blocks of 64 samples are the 192 checked next. The six calls fed 960 samples, so the
  // oldest 768 are gone.
  EXPECT_EQ(aec->startBlocks, 3);
  EXPECT_EQ(aec->core->systemDelay, 192);
}

TEST_F(AecTest, StartupWaitsUntilEnoughFarEndIsBuffered) {
  ASSERT_EQ(AecInit(aec, 16000, 16000, 2), 0);
  std::vector<float> x(160, 0.f);
  // Near-end calls alone are enough to settle the delay check and its target of three blocks, but
  // start-up also needs that much far end in the buffer.
  for (int call = 0; call < 8; ++call) ASSERT_EQ(Process(x.data(), x.data()), 0);
  EXPECT_EQ(aec->checkingBuffer, 0);
  EXPECT_EQ(aec->startBlocks, 3);
  EXPECT_EQ(aec->startupPhase, 1) << "no far end yet";
  ASSERT_EQ(AecFeedFarEnd(aec, x.data(), 160), 0);
  ASSERT_EQ(Process(x.data(), x.data()), 0);
  EXPECT_EQ(aec->startupPhase, 1) << "160 samples are fewer than three blocks";
  ASSERT_EQ(AecFeedFarEnd(aec, x.data(), 160), 0);
  // Now 320 samples are buffered, more than the 192 needed, so start-up ends and the surplus 128
  // are dropped.
  ASSERT_EQ(Process(x.data(), x.data()), 0);
  EXPECT_EQ(aec->startupPhase, 0);
  EXPECT_EQ(aec->core->systemDelay, 192);
}

TEST_F(AecTest, ReportedDelayOutsideItsRangeWarnsAndStillProcesses) {
  ASSERT_EQ(AecInit(aec, 16000, 16000, 2), 0);
  // The stored delay is the argument limited to 0..500 plus 10: -5 becomes 0 and is stored as 10,
  // 700 becomes 500 and is stored as 510. Only the limiting causes the warning, so 500 and 0
  // return 0.
  struct Case {
    int16_t delay;
    int result;
    int16_t reported;
  } cases[] = {{-5, kAecBadParameterWarning, 10}, {700, kAecBadParameterWarning, 510}, {500, 0, 510}, {0, 0, 10}};
  const auto near = Noise(160, 1000.f, 3);
  std::vector<float> out(160);
  for (const Case& c : cases) {  // in the start-up phase: the near end comes out
    EXPECT_EQ(Process(near.data(), out.data(), 160, c.delay), c.result) << c.delay;
    EXPECT_EQ(aec->reportedDelayMs, c.reported) << c.delay;
    EXPECT_EQ(out, near);
  }
  std::vector<float> far(160, 0.f);
  for (int i = 0; i < 10; ++i) {
    AecFeedFarEnd(aec, far.data(), 160);
    Process(near.data(), out.data());
  }
  ASSERT_EQ(aec->startupPhase, 0);
  for (const Case& c : cases) {  // running: the core's output comes out
    // NaN marks every sample as unwritten, so the finite check below also proves that the whole
    // frame was filled.
    std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
    AecFeedFarEnd(aec, far.data(), 160);
    EXPECT_EQ(Process(near.data(), out.data(), 160, c.delay), c.result) << c.delay;
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

// Drives the canceller per 10 ms: one far frame in, one near frame per band through.
struct Drive {
  // The buffers hold samples per band, so one second is 16000 entries at 48 kHz too. The far end
  // is a single band at any rate; near and out have one vector per band. Tests fill far and near
  // after construction and before Run.
  int rate, frame, bands;
  std::vector<float> far;
  std::vector<std::vector<float>> near, out;
  Drive(int r, size_t seconds) : rate(r), frame(FrameFor(r)), bands(BandsFor(r)) {
    const size_t n = static_cast<size_t>(frame) * 100 * seconds;
    far.assign(n, 0.f);
    near.assign(bands, std::vector<float>(n, 0.f));
    out.assign(bands, std::vector<float>(n, 0.f));
  }
  size_t size() const { return far.size(); }
  // Per call: the caller's hook after each frame (frame start index).
  template <typename F>
  void Run(AecInstance* aec, F&& after) {
    for (size_t n = 0; n + frame <= size(); n += frame) {
      // A failed ASSERT leaves only Run, not the test that called it, so the checks after Run
      // still execute.
      ASSERT_EQ(AecFeedFarEnd(aec, &far[n], frame), 0);
      // Three pointers are enough because 48 kHz, the highest rate used, has three bands.
      const float* nb[3];
      float* ob[3];
      for (int b = 0; b < bands; ++b) {
        nb[b] = &near[b][n];
        ob[b] = &out[b][n];
      }
      ASSERT_EQ(AecProcess(aec, nb, bands, ob, frame, 10, 0), 0);
      after(n);
    }
  }
};

// A far end whose echo is a pure delayed copy: the linear filter converges, the error falls far
// below the near end, and the partition with the most filter energy is the echo's delay in
// blocks, counted from the far end the start-up leaves buffered (three blocks at 16 kHz and above,
// one at 8 kHz, where a block is 8 ms).
TEST_F(AecTest, DelayedCopyOfTheFarEndConverges) {
  struct Case {
    int rate;
    int keptBlocks;
    int partition;
  } cases[] = {{8000, 1, 2}, {8000, 1, 10}, {16000, 3, 0}, {16000, 3, 3}, {16000, 3, 8}, {48000, 3, 5}};
  for (const Case& c : cases) {
    ASSERT_EQ(AecInit(aec, c.rate, c.rate, 2), 0);
    // The extra 32 samples put the echo in the middle of a partition instead of on the border
    // between two. With three kept blocks and partition 8 the delay is 64 * 11 + 32 = 736 samples.
    const int delay = 64 * (c.keptBlocks + c.partition) + 32;
    Drive d(c.rate, 5);
    d.far = Noise(d.size(), 3000.f, 11);
    for (size_t i = delay; i < d.size(); ++i) d.near[0][i] = 0.5f * d.far[i - delay];
    double nearE = 0, errorE = 0;
    d.Run(aec, [&](size_t n) {
      // The first half of the run is left for the filter to converge and is not measured.
      if (n < d.size() / 2) return;
      for (int k = 0; k < 64; ++k) {  // the last block's near and error samples
        nearE += aec->core->nearBlock[k] * aec->core->nearBlock[k];
        errorE += aec->core->errorBlock[k] * aec->core->errorBlock[k];
      }
    });
    // -30 dB means that the error holds less than a thousandth of the near end's energy.
    EXPECT_LT(Db(errorE, nearE), -30.0) << c.rate << " partition " << c.partition;
    EXPECT_EQ(aec->core->echoPartition, c.partition) << c.rate;
  }
}

TEST_F(AecTest, NearEndAlonePassesWithItsLevel) {
  ASSERT_EQ(AecInit(aec, 16000, 16000, 2), 0);
  Drive d(16000, 4);  // far end silent
  d.near[0] = Noise(d.size(), 2000.f, 5);
  d.Run(aec, [](size_t) {});
  double in = 0, out = 0;
  for (size_t i = d.size() / 2; i < d.size(); ++i) {
    in += d.near[0][i] * d.near[0][i];
    out += d.out[0][i] * d.out[0][i];
  }
  EXPECT_NEAR(Db(out, in), 0.0, 1.0);
  // Exact equality is intended: with a silent far end the filter has nothing to subtract, so the
  // error is the near block itself.
  for (int k = 0; k < 64; ++k) EXPECT_EQ(aec->core->errorBlock[k], aec->core->nearBlock[k]) << "no echo estimate";
}

// The suppression removes what the linear filter leaves of an echo with a non-linear part down to
// the comfort noise, and the hardest nlp mode removes more than the mildest.
TEST_F(AecTest, SuppressionGrowsWithTheNlpMode) {
  double residual[3];
  for (int mode = 0; mode < 3; ++mode) {
    ASSERT_EQ(AecInit(aec, 16000, 16000, static_cast<int16_t>(mode)), 0);
    Drive d(16000, 10);
    d.far = Noise(d.size(), 3000.f, 21);
    for (size_t i = 0; i < d.size(); ++i) {
      if ((i / 16000) % 2 == 1) d.far[i] = 0.f;  // 1 s bursts: the noise floor finds the near noise
    }
    const auto noise = Noise(d.size(), 3.f, 22);
    const int delay = 300;
    for (size_t i = 0; i < d.size(); ++i) {
      const float x = i >= static_cast<size_t>(delay) ? d.far[i - delay] : 0.f;
      // For small x the tanh term is about 0.5 * x and cancels the last term, leaving 0.4 * x. At
      // x = 3000 the sum is 1200 + 1142 - 1500 = 842 instead of 1200, and this bend is what a
      // linear filter cannot model.
      d.near[0][i] = 0.4f * x + 1500.f * std::tanh(x / 3000.f) - 0.5f * x + noise[i];
    }
    int echoBlocks = 0;
    double linear = 0, out = 0;
    d.Run(aec, [&](size_t n) {
      // Frames from the silenced seconds are recognised by an exact zero in the far end. Of the
      // second half only seconds 6 and 8 carry noise, which leaves 200 measured frames.
      if (n < d.size() / 2 || d.far[n] == 0.f) return;
      echoBlocks += aec->core->echoState;
      for (int k = 0; k < 64; ++k) linear += aec->core->errorBlock[k] * aec->core->errorBlock[k];
      for (int k = 0; k < 160; ++k) out += d.out[0][n + k] * d.out[0][n + k];
    });
    // Each frame adds 160 output samples but only the 64 of the last error block, so both sums are
    // brought to power per sample before they are compared.
    residual[mode] = Db(out / 160.0, linear / 64.0);
    EXPECT_GT(echoBlocks, 100) << mode;
    EXPECT_LT(residual[mode], -20.0) << mode;
  }
  EXPECT_LT(residual[2], residual[0] - 2.0);
}

TEST_F(AecTest, HigherBandsAreSuppressedWithTheLowestOne) {
  for (int rate : {32000, 48000}) {
    ASSERT_EQ(AecInit(aec, rate, rate, 2), 0);
    Drive d(rate, 5);
    d.far = Noise(d.size(), 3000.f, 31);
    const int delay = 400;
    for (int b = 0; b < d.bands; ++b) {
      // Every band gets the same delayed copy, so the higher bands contain nothing but echo and
      // any level left in them is residue.
      for (size_t i = delay; i < d.size(); ++i) d.near[b][i] = 0.5f * d.far[i - delay];
    }
    d.Run(aec, [](size_t) {});
    // Starts at band 1 because this test is about the bands above the lowest.
    for (int b = 1; b < d.bands; ++b) {
      double in = 0, out = 0;
      for (size_t i = d.size() / 2; i < d.size(); ++i) {
        in += d.near[b][i] * d.near[b][i];
        out += d.out[b][i] * d.out[b][i];
      }
      EXPECT_LT(Db(out, in), -20.0) << rate << " band " << b;
    }
  }
}

TEST_F(AecTest, InPlaceProcessingMatchesSeparateBuffers) {
  AecInstance* other = nullptr;
  ASSERT_EQ(AecCreate(&other), 0);
  ASSERT_EQ(AecInit(aec, 16000, 16000, 2), 0);
  ASSERT_EQ(AecInit(other, 16000, 16000, 2), 0);
  const auto far = Noise(160 * 200, 2000.f, 41);
  auto near = Noise(160 * 200, 100.f, 42);
  for (size_t i = 500; i < near.size(); ++i) near[i] += 0.5f * far[i - 500];
  std::vector<float> separate(160);
  for (size_t n = 0; n < far.size(); n += 160) {
    AecFeedFarEnd(aec, &far[n], 160);
    AecFeedFarEnd(other, &far[n], 160);
    Process(&near[n], separate.data());
    // The second instance receives identical input, but reads and writes one buffer. The outputs
    // must match bit for bit, which fails if a near sample is overwritten before its last use.
    std::vector<float> inPlace(near.begin() + n, near.begin() + n + 160);
    const float* nb[1] = {inPlace.data()};
    float* ob[1] = {inPlace.data()};
    ASSERT_EQ(AecProcess(other, nb, 1, ob, 160, 10, 0), 0);
    ASSERT_EQ(inPlace, separate) << n;
  }
  AecFree(other);
}

TEST_F(AecTest, OutputStaysOnTheSixteenBitScale) {
  ASSERT_EQ(AecInit(aec, 16000, 16000, 0), 0);
  Drive d(16000, 3);
  d.far = Noise(d.size(), 20000.f, 51);
  // A square wave that flips every 40 samples, far beyond the 16-bit range, so the output can pass
  // the checks only if it is limited.
  for (size_t i = 0; i < d.size(); ++i) d.near[0][i] = (i / 40) % 2 ? 1e6f : -1e6f;
  d.Run(aec, [](size_t) {});
  ASSERT_EQ(aec->startupPhase, 0);
  // Ten frames are skipped, while start-up ends on the sixth call at a constant delay;
  // pass-through would show the raw 1e6.
  for (size_t i = 160 * 10; i < d.size(); ++i) {  // after the start-up phase's pass-through
    const float v = d.out[0][i];
    ASSERT_GE(v, -32768.f);
    ASSERT_LE(v, 32767.f);
  }
}

TEST_F(AecTest, InitAgainStartsOverAtTheNewRate) {
  ASSERT_EQ(AecInit(aec, 16000, 16000, 2), 0);
  Drive d16(16000, 2);
  d16.far = Noise(d16.size(), 3000.f, 61);
  d16.near[0] = d16.far;
  d16.Run(aec, [](size_t) {});
  ASSERT_EQ(aec->startupPhase, 0);

  // The same handle goes from 16 to 8 kHz without being freed, so buffered far end, start-up state
  // and metrics must all be reset by this call.
  ASSERT_EQ(AecInit(aec, 8000, 8000, 2), 0);
  EXPECT_EQ(aec->startupPhase, 1);
  EXPECT_EQ(aec->core->systemDelay, 0);
  AecMetrics m;
  ASSERT_EQ(AecGetMetrics(aec, &m), 0);
  EXPECT_EQ(m.erle.average, -100);
  Drive d8(8000, 2);
  // Silence is enough here: leaving start-up depends on the amount of far end buffered, not on its
  // content.
  d8.Run(aec, [](size_t) {});
  EXPECT_EQ(aec->startupPhase, 0);
}

}  // namespace
