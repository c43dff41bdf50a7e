/*
 * Tests noise suppression at three depths: the separate detectors and filters, the core that runs
 * frame by frame, and the object from CreateDsp that owns such a core. Signals are synthetic, and
 * results are checked against worked numbers, level limits or a second, plainer computation. The
 * core works in place and answers one frame late, so level and error measurements compare the
 * output at i + n with the input at i. The object tests drive the interface and look through the
 * concrete class at the core a block has set up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audiodsp/dsp.h"
#include "audiodsp/ns_core.h"
#include "audiodsp/ns_detectors.h"
#include "audiodsp/vqe.h"
#include "tests/dsp/voice_signal.h"

namespace {

using namespace audiodsp;
using dsptest::Rms;

// A 320-sample frame with `crossings` sign changes, magnitude `level` and one sample at `peak`.
std::vector<int16_t> CrossingFrame(int peak, int level, int crossings) {
  // For 40 crossings a segment is 320 / 41 = 7 samples, and the clamp on s lets the last segment
  // run from 280 to 319, so the leftover samples add no further sign change. The peak at index 3
  // must fall in the first, positive segment, which holds for up to 79 crossings.
  std::vector<int16_t> f(320);
  const int seg = 320 / (crossings + 1);
  for (int i = 0; i < 320; ++i) {
    const int s = std::min(i / seg, crossings);
    f[i] = static_cast<int16_t>(s % 2 ? -level : level);
  }
  f[3] = static_cast<int16_t>(peak);
  return f;
}

// The detector first settles on steady frames, so its level is near their peak of 1000 before the
// knocks come. Three knocks in a row load the hold with 7, which then carries the flag through
// exactly seven steady frames; the eighth reads 0.
TEST(NsDetectors, TransientCandidatesHoldTheFlagForSevenFrames) {
  TransientDetector d;
  const std::vector<int16_t> steady = CrossingFrame(1000, 900, 40);
  for (int i = 0; i < 800; ++i) d.Run(steady.data(), 320);
  EXPECT_EQ(d.transientFlag, 0);
  EXPECT_NEAR(d.level, 1000.f, 10.f);
  const std::vector<int16_t> knock = CrossingFrame(5000, 900, 40);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.Run(knock.data(), 320), 1) << i;
  EXPECT_EQ(d.crossings, 40);
  EXPECT_EQ(d.hold, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d.Run(steady.data(), 320), 1) << i;
  EXPECT_EQ(d.Run(steady.data(), 320), 0);
  // Two knocks alone set no hold: the flag follows the candidates only.
  d.Run(knock.data(), 320);
  d.Run(knock.data(), 320);
  EXPECT_EQ(d.Run(steady.data(), 320), 0);
}

// The frames peak at 32767 and at 50, beyond both ends of the range, and run long enough for the
// level to stop at its limits. The exact comparisons show that it lands on 10000 and 100 and does
// not merely approach them.
TEST(NsDetectors, TransientLevelStaysWithinItsRange) {
  TransientDetector d;
  const std::vector<int16_t> full = CrossingFrame(32767, 32767, 40);
  for (int i = 0; i < 2000; ++i) d.Run(full.data(), 320);
  EXPECT_EQ(d.level, 10000.f);
  const std::vector<int16_t> quiet = CrossingFrame(50, 40, 40);
  for (int i = 0; i < 5000; ++i) d.Run(quiet.data(), 320);
  EXPECT_EQ(d.level, 100.f);
}

TEST(NsDetectors, SuppressionDepthTable) {
  // Each row holds the two arguments and the expected depth in dB. The first argument counts as
  // zero or nonzero: 7 and -1 give the same depths as 1.
  const int table[][3] = {{0, 0, -18}, {0, 1, -15}, {1, 0, -25}, {1, 1, -18}, {7, 0, -25}, {-1, 1, -18}};
  for (const auto& row : table) EXPECT_EQ(SuppressionDb(row[0], row[1]), row[2]) << row[0] << "," << row[1];
}

TEST(NsDetectors, SilenceTest) {
  std::vector<float> x(320, 500.f);  // never changes sign
  // The energy sum here is 500 * 500 * 320 = 80 million, far above the limit, so it is the lack of
  // sign changes that makes the frame silent.
  EXPECT_TRUE(TestSilence(x.data(), 320).silent);
  // Energy sum just below and above 1e-4 * 2^30 = 107374.
  for (float a : {18.f, 19.f}) {
    // Alternating signs give 319 crossings, so the energy alone decides: 18 gives 324 * 320 =
    // 103680, below the limit and silent, while 19 gives 361 * 320 = 115520, above it.
    for (int i = 0; i < 320; ++i) x[i] = i % 2 ? a : -a;
    const SilenceResult r = TestSilence(x.data(), 320);
    EXPECT_EQ(r.silent, a * a * 320 < 107374.f) << a;
    EXPECT_EQ(r.crossings, 319);
    if (!r.silent) {
      EXPECT_NEAR(r.ratio, r.energy / 319, 1e-9);
    }
  }
}

TEST(NsDetectors, NotchRemovesHumAndKeepsSpeechBand) {
  const int rate = 16000;
  for (double freq : {50.0, 1000.0}) {
    // Each frequency gets a fresh notch, so nothing of the hum run remains in the filter memory
    // for the 1 kHz run.
    HumNotch notch;
    notch.Init(rate);
    std::vector<int16_t> tone = dsptest::Tone(rate * 2, freq, rate, 10000);
    std::vector<float> x(tone.begin(), tone.end());
    notch.Run(x.data(), static_cast<int>(x.size()));
    double in = 0, out = 0;
    // The first of the two seconds is left out, so the filter's settling does not count. The ratio
    // is one of powers: -40 dB means that the 10000 tone comes out below an amplitude of about
    // 100.
    for (size_t i = rate; i < x.size(); ++i) {
      in += static_cast<double>(tone[i]) * tone[i];
      out += static_cast<double>(x[i]) * x[i];
    }
    const double db = 10 * std::log10(out / in);
    if (freq == 50.0) {
      EXPECT_LT(db, -40) << "hum";
    } else {
      EXPECT_NEAR(db, 0, 0.05) << "1 kHz";
    }
  }
}

TEST(NsDetectors, EmphasisPairIsTransparent) {
  PreEmphasis pre;
  DeEmphasis de;
  const dsptest::Voice v = dsptest::Syllables(16000, 0.5, 120, 12000, 1);
  std::vector<float> x(v.pcm.begin(), v.pcm.end());
  pre.Run(x.data(), static_cast<int>(x.size()));
  std::vector<int16_t> y(x.size());
  // The de-emphasis takes 16-bit samples, so the pre-emphasised signal is rounded in between. The
  // pair is therefore not exact, and the comparison allows an error of 12.
  for (size_t i = 0; i < x.size(); ++i) y[i] = static_cast<int16_t>(std::lround(x[i]));
  de.Run(y.data(), static_cast<int>(y.size()));
  for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], v.pcm[i], 12) << i;
  // The output saturates instead of wrapping.
  DeEmphasis sat;
  // A constant 30000 builds up in the filter past the 16-bit range, so the last sample must sit at
  // 32767. The same filter then gets -30000 and must get from that state to the opposite limit
  // within 50 samples.
  std::vector<int16_t> loud(50, 30000);
  sat.Run(loud.data(), 50);
  EXPECT_EQ(loud.back(), 32767);
  std::fill(loud.begin(), loud.end(), -30000);
  sat.Run(loud.data(), 50);
  EXPECT_EQ(loud.back(), -32768);
}

// The cases move one value at a time against its predecessor. A jump of e from 1 to 6 or back
// gives 1, a rise of r from 1 to 5 gives 1 and a fall from 5 to 1 gives 2, while the smaller moves
// to 4 and 3 together give 0.
TEST(NsDetectors, AbruptChangeAndEntropy) {
  struct Case {
    double e;
    float r;
    double ePrev;
    float rPrev;
    int expect;
  } cases[] = {{1, 1, 1, 1, 0}, {1, 5, 1, 1, 1}, {1, 1, 1, 5, 2}, {6, 1, 1, 1, 1}, {1, 1, 6, 1, 1}, {4, 3, 1, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(AbruptChange(c.e, c.r, c.ePrev, c.rPrev), c.expect) << c.e << " " << c.r;
  std::vector<float> ps(320, 2.f);
  // A flat spectrum gives each of the 320 bins the share 1/320, so the entropy is 3.333 *
  // log10(320), about 8.35.
  EXPECT_NEAR(SpectralEntropy(ps.data(), 320), 3.333 * std::log10(320.0), 1e-3);
  std::fill(ps.begin(), ps.end(), 0.f);
  // With all power in one bin its share is 1 and the logarithm 0. The 319 empty bins must add
  // nothing, although the logarithm of zero is not finite.
  ps[10] = 5.f;
  EXPECT_NEAR(SpectralEntropy(ps.data(), 320), 0.f, 1e-5);
}

// The core compares the entropy with two thresholds only: the cheaper form lies within 1e-4 of it
// on spectra of every kind (flat, peaked, sparse, with bins below the cut), and near a threshold
// is the entropy itself, to the bit.
TEST(NsDetectors, EntropyForThresholdsStandsWhereTheEntropyStands) {
  std::mt19937 rng(9);
  std::exponential_distribution<float> power(1.f);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<float> ps(320);
    const int kind = trial % 4;
    for (size_t i = 0; i < ps.size(); ++i) {
      float v = power(rng);
      if (kind == 1) v *= std::exp(-0.05f * static_cast<float>(i));   // falling
      if (kind == 2 && rng() % 8 != 0) v *= 1e-7f;                      // sparse: most bins below the cut
      if (kind == 3) v = 1.f + 1e-3f * v;                              // nearly flat
      ps[i] = v * 1e4f;
    }
    const float exact = SpectralEntropy(ps.data(), 320);
    EXPECT_NEAR(SpectralEntropyFor(ps.data(), 320, 5.f, 6.f), exact, 2e-5) << trial;
    // Passing the exact entropy as a threshold puts the value right on it, where the smallest
    // deviation could turn a comparison. That is why this check and the next one compare bits,
    // each for one of the two threshold arguments.
    const float atThreshold = SpectralEntropyFor(ps.data(), 320, exact, 6.f);
    EXPECT_EQ(std::memcmp(&atThreshold, &exact, sizeof(float)), 0) << trial;
    const float atSecond = SpectralEntropyFor(ps.data(), 320, 5.f, exact);
    EXPECT_EQ(std::memcmp(&atSecond, &exact, sizeof(float)), 0) << trial;
  }
}

TEST(NsCore, GainFormulas) {
  // A depth of -18 dB is a power ratio, 10^(-1.8) = 0.0158. The floor takes the square root, so it
  // is an amplitude gain of about 0.126.
  EXPECT_NEAR(NsCore::DepthGain(-18), 0.0158489, 1e-6);
  EXPECT_NEAR(NsCore::GainFloor(NsCore::DepthGain(-18), 1000.f), std::sqrt(0.0158489 * 1000 / 1001), 1e-5);
  EXPECT_NEAR(NsCore::GainFloor(NsCore::DepthGain(-18), 1000.f), 0.1258, 1e-4);
  EXPECT_FLOAT_EQ(NsCore::HypergeomGain(10.5f), 1.f + 0.1296f / 10.5f);
  // The table has a step of 0.5: 0.25 lies halfway between the first two entries, and 9.9 lies 0.4
  // / 0.5 = 0.8 of the way from the entry at 9.5 to that at 10. The result is divided by the root
  // of theta plus 1e-4. Past the table the short formula above applies, and a negative theta gives
  // 1.
  EXPECT_NEAR(NsCore::HypergeomGain(0.25f), (0.5 * 0.82157 + 0.5 * 1.02017) / std::sqrt(0.2501), 1e-5);
  EXPECT_NEAR(NsCore::HypergeomGain(9.9f), (0.2 * 3.12431 + 0.8 * 3.20326) / std::sqrt(9.9001), 1e-4);
  EXPECT_EQ(NsCore::HypergeomGain(-0.2f), 1.f);
  EXPECT_TRUE(std::isnan(NsCore::HypergeomGain(std::nanf(""))));  // no table entry is read
  EXPECT_NEAR(NsCore::Sigmoid(1.f), 1 / 2.001, 1e-6);
  EXPECT_EQ(NsCore::Sigmoid(0.f), 0.f);
  EXPECT_NEAR(NsCore::Sigmoid(1e6f), 1 / 1.001, 1e-6);
}

// The four-lane gain the bin loop runs equals the one-value gain to the bit, at the table's edges
// and ends, below it, beyond it and on random values.
TEST(NsCore, FourLaneGainEqualsTheScalarOne) {
  // The sixteen fixed values fill four groups of four, and some groups mix table values, values
  // past the table, infinities and a NaN, so lanes must choose their case independently. Filling
  // up to 4000, a multiple of four, leaves no value uncompared.
  std::vector<float> theta = {-1.f, -0.f, 0.f, 1e-30f, 0.25f, 0.4999999f, 0.5f, 9.75f, 9.9999995f, 10.f,
                              10.000001f, 1e6f, INFINITY, -INFINITY, std::nanf(""), 19.99f};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2.f, 25.f);
  while (theta.size() < 4000) theta.push_back(u(rng));
  for (size_t i = 0; i + 4 <= theta.size(); i += 4) {
    float out[4];
    NsCore::HypergeomGain4(&theta[i], out);
    for (int k = 0; k < 4; ++k) {
      const float want = NsCore::HypergeomGain(theta[i + k]);
      // Two NaNs may differ in their bits, so here it is enough that both are NaN.
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(out[k])) << theta[i + k];
      else
        EXPECT_EQ(std::memcmp(&want, &out[k], sizeof(float)), 0) << theta[i + k] << " " << want << " " << out[k];
    }
  }
}

// The bands summed in registers (the bins' left bands ascending, with a band skipped) equal the
// scatter over the bins to the bit.
TEST(NsCore, BarkBandsInRegistersEqualTheScatter) {
  constexpr int kBins = 40, kBands = 13;
  int left[kBins];
  float weight[kBins];
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  for (int i = 0; i < kBins; ++i) {
    // The last bin has the left band 5 + 19 / 3 = 11, so even its right neighbour, band 12, exists
    // among the 13. Band 4 is nobody's left band, which is the gap the register form has to step
    // over.
    left[i] = i < 10 ? 0 : i < 20 ? 1 + (i - 10) / 4 : 5 + (i - 20) / 3;  // 1 -> 3 -> 5: a band skipped
    weight[i] = u(rng);
  }
  std::vector<float> bins(kBins);
  for (float& v : bins) v = 1e4f * u(rng) * u(rng);
  BarkFilterBank bank;
  bank.bins = kBins;
  bank.bands = kBands;
  bank.left = left;
  bank.weight = weight;
  float registers[kBands], scatter[kBands];
  // The flag chooses the path: the same bank and bins go first through the register form and then,
  // with the flag cleared, through the scatter.
  bank.ascending = true;
  bank.BinsToBands(bins.data(), registers);
  bank.ascending = false;
  bank.BinsToBands(bins.data(), scatter);
  EXPECT_EQ(std::memcmp(registers, scatter, sizeof(scatter)), 0);
}

// A core comes from NsCore::Create and has to go back through NsCore::Destroy, so the smart
// pointer needs this deleter instead of plain delete.
struct CoreDeleter {
  void operator()(NsCore* c) const { NsCore::Destroy(c); }
};
using CorePtr = std::unique_ptr<NsCore, CoreDeleter>;

// Runs x through a core frame by frame.
std::vector<int16_t> RunCore(NsCore* core, std::vector<int16_t> x) {
  // The signal is taken by value, so the caller keeps its input for comparison. Samples after the
  // last whole frame come back unprocessed.
  const int n = core->FrameLength();
  for (size_t i = 0; i + n <= x.size(); i += n) core->Run(x.data() + i);
  return x;
}

TEST(NsCore, SilentFramesComeOutZeroAndRestartAdaptation) {
  CorePtr core(NsCore::Create(320, 16000));
  ASSERT_NE(core, nullptr);
  std::vector<int16_t> noise = dsptest::WhiteNoise(320, 1000, 1);
  for (int i = 0; i < 5; ++i) {
    // Run overwrites its frame, so each pass works on a fresh copy of the noise.
    std::vector<int16_t> f = noise;
    EXPECT_EQ(core->Run(f.data()), 1);
  }
  EXPECT_EQ(core->NbAdapt(), 5);
  std::vector<int16_t> constant(320, 500);
  EXPECT_EQ(core->Run(constant.data()), 0);
  EXPECT_EQ(constant, std::vector<int16_t>(320, 0));
  // A silent frame sets the adaptation count back to 1 rather than to 0. The faint frame below
  // does the same, so the next noise frame brings the count to 2.
  EXPECT_EQ(core->NbAdapt(), 1);
  std::vector<int16_t> faint = dsptest::WhiteNoise(320, 10, 2);  // energy below the limit
  EXPECT_EQ(core->Run(faint.data()), 0);
  EXPECT_EQ(faint, std::vector<int16_t>(320, 0));
  std::vector<int16_t> f = noise;
  EXPECT_EQ(core->Run(f.data()), 1);
  EXPECT_EQ(core->NbAdapt(), 2);
}

// A gated or muted microphone: speech over a faint floor that starts right after digital silence,
// once after a converged stretch of speech and once from the core's creation. The silence must not
// make the core take the onset for noise: the first syllable keeps its level.
TEST(NsCore, SpeechRightAfterDigitalSilenceKeepsItsLevel) {
  const int rate = 16000, n = 320;
  const dsptest::Voice talk = dsptest::Syllables(rate, 2.0, 130, 16000, 3, 0);
  const dsptest::Voice onset = dsptest::Syllables(rate, 1.0, 150, 16000, 4, 0);
  const std::vector<int16_t> floor = dsptest::WhiteNoise(2 * rate, 30, 8);
  const std::vector<int16_t> speech = dsptest::Mix(onset.pcm, floor);
  // The first inactive sample marks the end of the first syllable. This relies on the onset signal
  // starting active; otherwise the length would be 0.
  const size_t syllable = std::find(onset.active.begin(), onset.active.end(), 0) - onset.active.begin();
  for (bool converged : {true, false}) {
    std::vector<int16_t> x;
    if (converged) x = dsptest::Mix(talk.pcm, floor);
    x.resize(x.size() + 25 * n, 0);  // half a second of digital silence
    const size_t from = x.size();
    x.insert(x.end(), speech.begin(), speech.end());
    // One more frame of zeros pushes out the last speech frame, which the core still holds because
    // of its delay.
    x.resize(x.size() + n, 0);
    CorePtr core(NsCore::Create(n, rate));
    const std::vector<int16_t> y = RunCore(core.get(), x);
    // The output window starts one frame later than the input window, so both cover the same
    // syllable. A limit of -3 dB means that at least about 0.71 of its RMS level survives.
    const double db = 20 * std::log10(Rms(y.data() + from + n, syllable) / Rms(x.data() + from, syllable));
    EXPECT_GT(db, -3) << (converged ? "after converged speech" : "from creation");
  }
}

TEST(NsCore, OutputIsTheInputDelayedByOneFrame) {
  // Loud speech-like input without noise passes nearly unchanged, one frame late.
  const int n = 160;
  CorePtr core(NsCore::Create(n, 16000));
  const dsptest::Voice v = dsptest::Syllables(16000, 2.0, 130, 20000, 3, 0);
  const std::vector<int16_t> noisy = dsptest::Mix(v.pcm, dsptest::WhiteNoise(v.pcm.size(), 20, 9));
  const std::vector<int16_t> y = RunCore(core.get(), noisy);
  int bestLag = -1;
  double best = -1;
  // The lag with the largest correlation is the delay. Searching up to two frames leaves room for
  // a wrong answer on either side of n, and starting at sample 8000 skips the first half second.
  for (int lag = 0; lag <= 2 * n; ++lag) {
    double c = 0;
    for (size_t i = 8000; i + lag < y.size(); ++i) c += static_cast<double>(noisy[i]) * y[i + lag];
    if (c > best) {
      best = c;
      bestLag = lag;
    }
  }
  EXPECT_EQ(bestLag, n);
}

// Output over input level in dB, measured on x[from..] against y[from + delay..].
double LevelDb(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t from, size_t delay) {
  // The length is cut by the delay so that both windows hold the same samples. It is unsigned, so
  // from + delay must stay below the size of x.
  const size_t len = x.size() - from - delay;
  return 20 * std::log10(Rms(y.data() + from + delay, len) / Rms(x.data() + from, len));
}

TEST(NsCore, SteadyNoiseIsAttenuatedMoreInStrongMode) {
  const std::vector<int16_t> noise = dsptest::WhiteNoise(16000 * 4, 1000, 5);
  double db[2];
  for (int mode = 0; mode < 2; ++mode) {
    CorePtr core(NsCore::Create(320, 16000));
    // The mode is set before the first frame, so the whole run uses one depth. The level is
    // measured after two seconds, and the strong mode must come out at least 4 dB lower, against 7
    // dB between the nominal depths.
    core->mode = mode;
    db[mode] = LevelDb(noise, RunCore(core.get(), noise), 16000 * 2, 320);
    EXPECT_EQ(core->NoiseSuppressDb(), mode ? -25 : -18);
  }
  EXPECT_LT(db[0], -12);
  EXPECT_GT(db[0], -24);
  EXPECT_LT(db[1], db[0] - 4);
}

TEST(NsCore, SpeechSurvivesWhileNoiseAndHumAreRemoved) {
  const int rate = 16000, n = 320;
  const dsptest::Voice v = dsptest::Syllables(rate, 6.0, 140, 16000, 7);
  const size_t len = v.pcm.size();
  const std::vector<int16_t> hum = dsptest::Tone(len, 50, rate, 3000);
  const std::vector<int16_t> noise = dsptest::WhiteNoise(len, 400, 6);
  const std::vector<int16_t> x = dsptest::Mix(dsptest::Mix(v.pcm, hum), noise);
  CorePtr core(NsCore::Create(n, rate));
  const std::vector<int16_t> y = RunCore(core.get(), x);
  // From the second second on: 50 Hz amplitude of the output, noise left in the pauses, and the
  // error against the delayed clean speech inside the syllables.
  const size_t from = rate * 2;
  double s = 0, c = 0, pauseIn = 0, pauseOut = 0, errIn = 0, errOut = 0;
  size_t pauses = 0;
  for (size_t i = from; i + n < len; ++i) {
    // Correlating with both sine and cosine finds the 50 Hz part whatever phase the filters give
    // it. The amplitude is then twice the length of (s, c) divided by the number of samples
    // summed.
    s += y[i + n] * std::sin(2 * M_PI * 50 * i / rate);
    c += y[i + n] * std::cos(2 * M_PI * 50 * i / rate);
    const double in = x[i] - v.pcm[i], out = y[i + n] - v.pcm[i];
    if (v.active[i]) {
      errIn += in * in;
      errOut += out * out;
    } else {
      // The reference in the pauses is the noise alone, without the hum, so hum left in the output
      // counts against the 10 dB that are asked for.
      pauseIn += static_cast<double>(noise[i]) * noise[i];
      pauseOut += static_cast<double>(y[i + n]) * y[i + n];
      ++pauses;
    }
  }
  const double humAmplitude = 2 * std::sqrt(s * s + c * c) / (len - n - from);
  EXPECT_LT(20 * std::log10(humAmplitude / 3000), -30);
  // More than one second of pause samples is required, so the pause ratio cannot rest on a handful
  // of values.
  ASSERT_GT(pauses, static_cast<size_t>(rate));
  EXPECT_LT(10 * std::log10(pauseOut / pauseIn), -10);
  EXPECT_LT(10 * std::log10(errOut / errIn), -10);
}

// --- The DSP object -----------------------------------------------------------------------------

class Vqe : public ::testing::Test {
 protected:
  void SetUp() override {
    IDsp* p = nullptr;
    ASSERT_EQ(CreateDsp(kDspNoiseSuppression, &p), 0);
    m_dsp = p;
    m_vqe = dynamic_cast<CVqe*>(p);
    ASSERT_NE(m_vqe, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when m_dsp may still be null. Both members point to
    // one object, so it is released once, through the interface.
    if (m_dsp) m_dsp->Release();
  }
  IDsp* m_dsp = nullptr;
  CVqe* m_vqe = nullptr;
};

// The object contains two separate IDsp bases, one through IVqe and one through CDsp. The factory
// must return the one on the IVqe side, and the addresses tell them apart.
TEST_F(Vqe, FactoryHandsOutTheInterfaceSide) {
  IVqe* kind = dynamic_cast<IVqe*>(m_dsp);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(static_cast<IDsp*>(kind), m_dsp);
  EXPECT_NE(static_cast<IDsp*>(static_cast<CDsp*>(m_vqe)), m_dsp);
  EXPECT_EQ(dynamic_cast<INsx*>(m_dsp), nullptr);
  EXPECT_TRUE(m_dsp->IsEnabled());
  EXPECT_FALSE(m_dsp->GetResult());
}

TEST_F(Vqe, CoreFollowsRateChannelsAndBlockLength) {
  std::vector<int16_t> buf = dsptest::WhiteNoise(960, 800, 1);
  ASSERT_EQ(m_dsp->ProcessInPlace(buf.data(), 16000, 1, 320), 0);
  const NsCore* first = m_vqe->Core();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->FrameLength(), 320);
  ASSERT_EQ(m_dsp->ProcessInPlace(buf.data(), 16000, 1, 320), 0);
  EXPECT_EQ(m_vqe->Core(), first);  // reused
  ASSERT_EQ(m_dsp->ProcessInPlace(buf.data(), 48000, 1, 960), 0);
  EXPECT_EQ(m_vqe->Core()->SampleRate(), 48000);
  EXPECT_EQ(m_vqe->Core()->FrameLength(), 960);
  ASSERT_EQ(m_dsp->ProcessInPlace(buf.data(), 48000, 1, 480), 0);  // another length, same format
  EXPECT_EQ(m_vqe->Core()->FrameLength(), 480);
  // The length counts the values of both channels: 960 interleaved stereo values are 480 per
  // channel, which is the core's frame length.
  ASSERT_EQ(m_dsp->ProcessInPlace(buf.data(), 48000, 2, 960), 0);
  EXPECT_EQ(m_vqe->Core()->FrameLength(), 480);
}

TEST_F(Vqe, StereoRunsOneMonoPassAndWritesItToBothChannels) {
  const std::vector<int16_t> left = dsptest::WhiteNoise(3200, 900, 2), right = dsptest::WhiteNoise(3200, 700, 3);
  std::vector<int16_t> stereo(6400), mono(3200);
  for (int i = 0; i < 3200; ++i) {
    stereo[2 * i] = left[i];
    stereo[2 * i + 1] = right[i];
    // The sum is formed in int, so it cannot overflow, and the division truncates toward zero: -3
    // becomes -1. The object has to mix the same way, since the outputs are compared exactly.
    mono[i] = static_cast<int16_t>((left[i] + right[i]) / 2);
  }
  CorePtr reference(NsCore::Create(320, 16000));
  for (int f = 0; f < 10; ++f) {
    ASSERT_EQ(m_dsp->ProcessInPlace(stereo.data() + 640 * f, 16000, 2, 640), 0);
    reference->Run(mono.data() + 320 * f);
  }
  for (int i = 0; i < 3200; ++i) {
    ASSERT_EQ(stereo[2 * i], mono[i]) << i;
    ASSERT_EQ(stereo[2 * i + 1], mono[i]) << i;
  }
}

TEST_F(Vqe, RefusalsLeaveTheBufferAlone) {
  std::vector<int16_t> buf = dsptest::WhiteNoise(12000, 500, 4);
  const std::vector<int16_t> copy = buf;
  EXPECT_EQ(m_dsp->ProcessInPlace(nullptr, 16000, 1, 320), -1);
  struct Case {
    int rate, channels, samples;
  } cases[] = {{44100, 1, 441}, {44100, 1, 882}, {16000, 3, 480}, {16000, 0, 320}, {16000, 1, 0},
               {16000, 1, -160}, {16000, 1, 161}, {22050, 1, 220}, {48000, 1, 5760 + 480}, {8000, 2, 100}};
  // The buffer is longer than the longest case of 6240 samples. Null pointers give -1 and unusable
  // formats -2, and both are refused before a core exists, as the null Core() shows afterwards.
  for (const Case& c : cases) {
    EXPECT_EQ(m_dsp->ProcessInPlace(buf.data(), c.rate, c.channels, c.samples), -2) << c.rate << " " << c.samples;
  }
  EXPECT_EQ(buf, copy);
  EXPECT_EQ(m_vqe->Core(), nullptr);
  std::vector<int16_t> out(1000, 7);
  int count = 1000;
  EXPECT_EQ(m_dsp->Process(buf.data(), 16000, 1, 320, nullptr, &count), -1);
  EXPECT_EQ(m_dsp->Process(buf.data(), 16000, 1, 320, out.data(), nullptr), -1);
  EXPECT_EQ(m_dsp->Process(nullptr, 16000, 1, 320, out.data(), &count), -1);
  count = 300;
  EXPECT_EQ(m_dsp->Process(buf.data(), 16000, 1, 320, out.data(), &count), -2);  // over capacity
  count = 1000;
  EXPECT_EQ(m_dsp->Process(buf.data(), 16000, 1, 321, out.data(), &count), -2);  // odd
  EXPECT_EQ(m_dsp->Process(buf.data(), 11025, 1, 320, out.data(), &count), -2);
  EXPECT_EQ(out, std::vector<int16_t>(1000, 7));
}

TEST_F(Vqe, ProcessAcceptsCdRateAndDoesNotCount) {
  const std::vector<int16_t> in = dsptest::WhiteNoise(882, 800, 5);
  std::vector<int16_t> out(1000, 0);
  int count = 1000;
  ASSERT_EQ(m_dsp->Process(in.data(), 44100, 1, 882, out.data(), &count), 0);
  EXPECT_EQ(count, 882);
  EXPECT_EQ(m_vqe->Core()->SampleRate(), 44100);
  EXPECT_NE(std::vector<int16_t>(out.begin(), out.begin() + 882), in);
  // The sample after the 882 written ones must stay 0, although the stated capacity would allow
  // 1000.
  EXPECT_EQ(out[882], 0);
  DspStatRecord stat;
  ASSERT_EQ(m_dsp->GetStat(&stat), 0);
  EXPECT_EQ(stat.frames, 0u);
}

TEST_F(Vqe, ZeroBlockClearsTheResultUntilAnOrdinaryBlock) {
  std::vector<int16_t> noise = dsptest::WhiteNoise(320, 800, 6);
  ASSERT_EQ(m_dsp->ProcessInPlace(noise.data(), 16000, 1, 320), 0);
  EXPECT_TRUE(m_dsp->GetResult());
  std::vector<int16_t> zero(320, 0);
  ASSERT_EQ(m_dsp->ProcessInPlace(zero.data(), 16000, 1, 320), 0);
  EXPECT_EQ(zero, std::vector<int16_t>(320, 0));
  EXPECT_FALSE(m_dsp->GetResult());
  noise = dsptest::WhiteNoise(320, 800, 7);
  ASSERT_EQ(m_dsp->ProcessInPlace(noise.data(), 16000, 1, 320), 0);
  EXPECT_TRUE(m_dsp->GetResult());
}

TEST_F(Vqe, DisabledObjectDoesNothing) {
  m_dsp->Enable(false);
  std::vector<int16_t> buf = dsptest::WhiteNoise(320, 800, 8);
  const std::vector<int16_t> copy = buf;
  std::vector<int16_t> out(320, 3);
  int count = 320;
  // A disabled object reports success, so a caller cannot tell from the return value that its
  // output buffer was left as it was.
  EXPECT_EQ(m_dsp->ProcessInPlace(buf.data(), 16000, 1, 320), 0);
  EXPECT_EQ(m_dsp->Process(buf.data(), 16000, 1, 320, out.data(), &count), 0);
  EXPECT_EQ(buf, copy);
  EXPECT_EQ(out, std::vector<int16_t>(320, 3));
  EXPECT_EQ(m_vqe->Core(), nullptr);
}

TEST_F(Vqe, ModeSelectorAndValues) {
  IVqe* vqe = dynamic_cast<IVqe*>(m_dsp);
  EXPECT_EQ(vqe->SetMode(0, 1), 0);
  // A refused selector leaves the mode at 1. The value 2 is stored even though the call returns
  // -2, and the next block then runs at the strong depth. A change of mode shows in the core after
  // the next block.
  EXPECT_EQ(vqe->SetMode(1, 0), -2);
  EXPECT_EQ(m_vqe->Mode(), 1);
  EXPECT_EQ(vqe->SetMode(0, 2), -2);
  EXPECT_EQ(m_vqe->Mode(), 2);
  std::vector<int16_t> buf = dsptest::WhiteNoise(320, 800, 9);
  ASSERT_EQ(m_dsp->ProcessInPlace(buf.data(), 16000, 1, 320), 0);
  EXPECT_EQ(m_vqe->Core()->NoiseSuppressDb(), -25);  // strong
  EXPECT_EQ(vqe->SetMode(0, 0), 0);
  ASSERT_EQ(m_dsp->ProcessInPlace(buf.data(), 16000, 1, 320), 0);
  EXPECT_EQ(m_vqe->Core()->NoiseSuppressDb(), -18);
}

TEST_F(Vqe, StatisticsRecord) {
  DspStatRecord stat;
  EXPECT_EQ(m_dsp->GetStat(&stat), -1);
  std::vector<int16_t> buf = dsptest::WhiteNoise(960, 800, 10);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m_dsp->ProcessInPlace(buf.data() + 320 * i, 16000, 1, 320), 0);
  EXPECT_EQ(m_dsp->GetStat(nullptr), -1);
  // Filling the record with 0x55 first makes every byte that GetStat does not write visible. The
  // name takes 6 characters, so everything from index 6 on must be zero.
  std::memset(&stat, 0x55, sizeof(stat));
  ASSERT_EQ(m_dsp->GetStat(&stat), 0);
  EXPECT_STREQ(stat.name, "DSP_NS");
  for (size_t i = 6; i < sizeof(stat.name); ++i) EXPECT_EQ(stat.name[i], 0);
  EXPECT_EQ(stat.frames, 3u);
  EXPECT_EQ(stat.value, 20.0f);
  for (uint8_t b : stat.reserved) EXPECT_EQ(b, 0);
  m_dsp->ResetStat();
  // After a reset the record can still be read: GetStat returns 0 with a count of 0, not the -1 it
  // gives before the first block.
  ASSERT_EQ(m_dsp->GetStat(&stat), 0);
  EXPECT_EQ(stat.frames, 0u);
}

}  // namespace
