// The pitch gate's kernels against their plain forms: each fast form must give the same values to
// the bit (the gate's decisions depend on them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audiodsp/lpc.h"
#include "audiodsp/pitch_features.h"
#include "audiodsp/real_fft.h"
#include "audiodsp/simd_level.h"
#include "audiodsp/voice_prob.h"
#include "tests/dsp/voice_signal.h"

namespace {

using namespace audiodsp;

constexpr int kSub = kPitchFrame / kPitchSubframes;
constexpr int kSpan = kPitchFrame + kPitchLookahead;

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Runs the kernels at one vector level for the scope (on a processor without AVX2 both levels are
// the SSE2 forms).
class SimdScope {
 public:
  explicit SimdScope(SimdLevel level) : m_before(LimitSimd(level)) {}
  ~SimdScope() { LimitSimd(m_before); }

 private:
  SimdLevel m_before;
};
constexpr SimdLevel kLevels[] = {SimdLevel::kSse2, SimdLevel::kAvx2};

// A whitened-like signal with kPitchHistory samples of history, some exact zeros of either sign
// and some tiny values.
std::vector<float> Signal(std::mt19937& rng) {
  std::normal_distribution<float> g(0.f, 800.f);
  std::vector<float> x(kPitchHistory + kSpan);
  for (float& v : x) {
    const unsigned r = rng() % 16;
    v = r == 0 ? 0.f : r == 1 ? -0.f : r == 2 ? g(rng) * 1e-6f : g(rng);
  }
  return x;
}

// Per sample: five interpolated values, each its eight products in tap order, damped in order.
float PlainPrediction(const float* x, int n, int q) {
  static const float kDamper[5] = {-0.07f, 0.25f, 0.64f, 0.25f, -0.07f};
  const int whole = (q + 7) / 8;
  const float* taps = PitchInterpolationTaps(whole * 8 - q);
  float v = 0.f;
  for (int d = 0; d < 5; ++d) {
    float s = 0.f;
    for (int j = 0; j < 8; ++j) s += taps[j] * x[n - whole - 5 + d + j];
    v += kDamper[d] * s;
  }
  return v;
}

TEST(PitchKernels, PredictionsEqualThePlainSumsForEveryLagTrack) {
  std::mt19937 rng(3);
  const std::vector<float> x = Signal(rng);
  const float* wf = x.data() + kPitchHistory;
  // Lag tracks in eighths: constant, gliding (runs of many lengths), one new lag per sample, the
  // limits, and the look-ahead count alone.
  std::vector<std::vector<int>> tracks;
  tracks.push_back(std::vector<int>(kSpan, 8 * 57 + 3));
  std::vector<int> glide(kSpan), random(kSpan), limits(kSpan);
  for (int n = 0; n < kSpan; ++n) {
    glide[n] = static_cast<int>(8 * (40.0 + 30.0 * n / kSpan) + 0.5);
    random[n] = 8 * kPitchMinLag + static_cast<int>(rng() % (8 * (kPitchMaxLag - kPitchMinLag) + 1));
    limits[n] = n % 7 < 3 ? 8 * kPitchMinLag : 8 * kPitchMaxLag;
  }
  tracks.push_back(glide);
  tracks.push_back(random);
  tracks.push_back(limits);
  for (SimdLevel level : kLevels) {
    SimdScope scope(level);
    for (size_t t = 0; t < tracks.size(); ++t) {
      for (int count : {kSpan, 1, 5, kPitchFrame}) {
        std::vector<float> pred(static_cast<size_t>(count) + 1, 12345.f);
        PitchPredictions(wf, tracks[t].data(), count, pred.data());
        for (int n = 0; n < count; ++n) {
          const float plain = PlainPrediction(wf, n, tracks[t][static_cast<size_t>(n)]);
          ASSERT_TRUE(SameBits(plain, pred[static_cast<size_t>(n)]))
              << "level " << static_cast<int>(level) << " track " << t << " count " << count << " n " << n;
        }
        EXPECT_EQ(pred[static_cast<size_t>(count)], 12345.f) << "written past the count";
      }
    }
  }
}

// The lag track one sample at a time, rounded by std::lround (halves up for positive lags).
void PlainLagTrack(const float* lags, float prevLag, int* q, bool* jump) {
  float from = prevLag;
  for (int k = 0; k < 4; ++k) {
    jump[k] = lags[k] > 1.5f * from || lags[k] < 0.67f * from;
    if (jump[k]) from = lags[k];
    for (int i = 0; i < kSub; ++i) {
      const float lag = from + static_cast<float>(i + 1) / kSub * (lags[k] - from);
      q[k * kSub + i] = static_cast<int>(std::lround(lag * 8.f));
    }
    from = lags[k];
  }
  for (int n = kPitchFrame; n < kSpan; ++n) q[n] = static_cast<int>(std::lround(lags[3] * 8.f));
}

// Tracks that glide, jump either way and stay, with lags on eighths and halves of eighths (where
// the rounding goes up), at the limits and at random.
TEST(PitchKernels, LagTrackEqualsThePlainRounding) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> lagOf(kPitchMinLag, kPitchMaxLag);
  std::vector<std::vector<float>> cases = {{50, 50, 50, 50, 50},      {40, 41, 43.0625f, 44, 45.5f},
                                           {30, 60, 58, 20, 140},     {140, 20, 20.0625f, 139.9375f, 21},
                                           {33.3f, 33.3f, 47, 47, 47}, {50, 50.5f, 51, 51.5f, 52}};
  for (int r = 0; r < 200; ++r) {
    std::vector<float> c(5);
    for (float& v : c) v = r % 2 ? lagOf(rng) : std::round(lagOf(rng) * 16.f) / 16.f;
    cases.push_back(c);
  }
  for (size_t t = 0; t < cases.size(); ++t) {
    const float* lags = cases[t].data() + 1;
    int fast[kSpan], plain[kSpan];
    bool fastJump[4], plainJump[4];
    PitchLagTrack(lags, cases[t][0], fast, fastJump);
    PlainLagTrack(lags, cases[t][0], plain, plainJump);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(fastJump[k], plainJump[k]) << "case " << t << " sub-frame " << k;
    for (int n = 0; n < kSpan; ++n) ASSERT_EQ(fast[n], plain[n]) << "case " << t << " n " << n;
  }
}

// The sums as one loop over n with the share of two gains at every sample.
PitchGainSystem PlainGainSystem(const float* wf, const float* pred, const bool* jump, float prevGain) {
  PitchGainSystem s = {};
  s.energy = 1e-3;
  for (int n = 0; n < kSpan; ++n) {
    const int k = n < kPitchFrame ? n / kSub : 4;  // 4: the look-ahead, all g_3
    const float alpha = k < 4 ? static_cast<float>(n % kSub + 1) / kSub : 1.f;
    const bool alone = k == 4 || jump[k];
    const int j1 = k < 4 ? k : 3, j0 = k < 4 ? k - 1 : 2;
    const float share1 = alone ? 1.f : alpha, share0 = alone ? 0.f : 1.f - alpha;
    const double u1 = static_cast<double>(share1) * pred[n];
    const double u0 = static_cast<double>(share0) * pred[n];
    double r = wf[n];
    if (j0 < 0) r -= u0 * prevGain;
    s.energy += static_cast<double>(wf[n]) * wf[n];
    s.R[j1] += r * u1;
    s.Q[j1][j1] += u1 * u1;
    if (j0 >= 0) {
      s.R[j0] += r * u0;
      s.Q[j0][j0] += u0 * u0;
      s.Q[j0][j1] += u0 * u1;
      s.Q[j1][j0] += u0 * u1;
    }
  }
  return s;
}

TEST(PitchKernels, GainSystemEqualsThePlainSumsForEveryJumpPattern) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 4; ++trial) {
    const std::vector<float> w = Signal(rng), p = Signal(rng);
    const float* wf = w.data() + kPitchHistory;
    const float* pred = p.data() + kPitchHistory;
    const float prevGain = trial == 0 ? 0.f : 0.45f * static_cast<float>(rng() % 1000) / 1000.f;
    for (int pattern = 0; pattern < 16; ++pattern) {
      bool jump[4];
      for (int k = 0; k < 4; ++k) jump[k] = (pattern >> k) & 1;
      PitchGainSystem fast;
      CollectGainSystem(wf, pred, jump, prevGain, fast);
      const PitchGainSystem plain = PlainGainSystem(wf, pred, jump, prevGain);
      EXPECT_TRUE(SameBits(plain.energy, fast.energy)) << pattern;
      for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(SameBits(plain.R[i], fast.R[i])) << "pattern " << pattern << " R " << i;
        for (int j = 0; j < 4; ++j)
          EXPECT_TRUE(SameBits(plain.Q[i][j], fast.Q[i][j])) << "pattern " << pattern << " Q " << i << j;
      }
    }
  }
}

// Where the bias is left out, the full formula rounds to exactly 1 as well.
TEST(PitchKernels, PreviousLagBiasEqualsTheFullFormula) {
  int biased = 0;
  for (float strength : {0.2f, 0.11f, 1e-3f, 0.f}) {
    for (float prev = 10.f; prev <= 70.f; prev += 0.0625f) {
      for (int t = kPitchMinLag / 2; t <= kPitchMaxLag / 2; ++t) {
        const float d = std::log(static_cast<float>(t) / prev);
        const float full = 1.f + strength * std::exp(-30.f * d * d);
        ASSERT_TRUE(SameBits(full, PreviousLagBias(t, prev, strength))) << strength << " " << prev << " " << t;
        biased += full != 1.f;
      }
    }
  }
  EXPECT_GT(biased, 10000);
}

// Every lag biased, then every pair searched in order, the first of equal sums kept.
void PlainJointSearch(const float* c0, const float* c1, float prevDec, float strength, int* lags) {
  constexpr int kMin = kPitchMinLag / 2, kLags = kPitchMaxLag / 2 - kMin + 1;
  float b[2][kLags];
  for (int i = 0; i < kLags; ++i) {
    const float f = c0[i] == 0.f && c1[i] == 0.f ? 1.f : PreviousLagBias(i + kMin, prevDec, strength);
    b[0][i] = c0[i] * f;
    b[1][i] = c1[i] * f;
  }
  float best = -1.f;
  for (int i0 = 0; i0 < kLags; ++i0) {
    for (int i1 = std::max(0, i0 - 2); i1 <= std::min(kLags - 1, i0 + 2); ++i1) {
      if (b[0][i0] + b[1][i1] > best) {
        best = b[0][i0] + b[1][i1];
        lags[0] = i0 + kMin;
        lags[1] = i1 + kMin;
      }
    }
  }
}

// Correlations of voiced-like shape (peaks at a lag and its multiples), of noise, coarse ones with
// many equal sums, zeros, and a bias of every strength around every previous lag.
TEST(PitchKernels, JointLagSearchEqualsThePlainSearch) {
  constexpr int kLags = kPitchMaxLag / 2 - kPitchMinLag / 2 + 1;
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  int biasedWins = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    float c[2][kLags];
    const int kind = trial % 4;
    const float period = 10.f + 30.f * u(rng);
    for (int h = 0; h < 2; ++h) {
      for (int i = 0; i < kLags; ++i) {
        const float t = static_cast<float>(i + kPitchMinLag / 2);
        float v = kind == 0   ? 0.9f * std::pow(std::cos(static_cast<float>(M_PI) * t / period), 8.f) + 0.05f * u(rng)
                  : kind == 1 ? u(rng)
                  : kind == 2 ? std::round(4.f * u(rng)) / 4.f
                              : (u(rng) < 0.7f ? 0.f : u(rng));
        c[h][i] = std::max(v, 0.f);
      }
    }
    const float prevDec = 10.f + 60.f * u(rng);
    const float strength = trial % 5 == 0 ? 0.f : 0.2f * u(rng);
    int fast[2], plain[2];
    JointLagSearch(c[0], c[1], prevDec, strength, fast);
    PlainJointSearch(c[0], c[1], prevDec, strength, plain);
    ASSERT_EQ(fast[0], plain[0]) << "trial " << trial;
    ASSERT_EQ(fast[1], plain[1]) << "trial " << trial;
    int unbiased[2];
    PlainJointSearch(c[0], c[1], prevDec, 0.f, unbiased);
    biasedWins += unbiased[0] != plain[0] || unbiased[1] != plain[1];
  }
  EXPECT_GT(biasedWins, 100);  // the bias decides often enough to be tested
}

// The recursion as written: each order's new coefficients from a copy of the old ones.
void PlainLevinson(const double* r, int order, float* a) {
  std::fill(a, a + order + 1, 0.f);
  a[0] = 1.f;
  if (!(r[0] > 0)) return;
  double aa[kMaxLpcOrder + 1] = {1.0}, old[kMaxLpcOrder + 1];
  double err = r[0];
  for (int i = 1; i <= order; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += aa[j] * r[i - j];
    const double k = -acc / err;
    std::copy(aa, aa + i, old);
    for (int j = 1; j < i; ++j) aa[j] = old[j] + k * old[i - j];
    aa[i] = k;
    err *= 1 - k * k;
    if (err <= 0) break;
  }
  for (int i = 1; i <= order; ++i) a[i] = static_cast<float>(aa[i]);
}

// Every order (8 and 16 run unrolled) on the autocorrelations of speech with noise, of a sine
// (nearly singular: the recursion stops early), of silence and of a negative r[0].
TEST(PitchKernels, LevinsonDurbinEqualsTheRecursionAsWritten) {
  const dsptest::Voice v = dsptest::Syllables(16000, 0.5, 140.0, 12000, 5, 51);
  const std::vector<int16_t> x = dsptest::Mix(v.pcm, dsptest::WhiteNoise(v.pcm.size(), 300, 7));
  std::vector<std::vector<double>> rs;
  for (size_t at = 0; at + 240 <= x.size(); at += 240) {
    const std::vector<float> seg(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + 240));
    std::vector<double> r(kMaxLpcOrder + 1);
    Autocorrelation(seg.data(), 240, kMaxLpcOrder, r.data());
    rs.push_back(r);
  }
  std::vector<double> sine(kMaxLpcOrder + 1), silent(kMaxLpcOrder + 1, 0.0), negative(kMaxLpcOrder + 1, 0.5);
  for (int i = 0; i <= kMaxLpcOrder; ++i) sine[static_cast<size_t>(i)] = std::cos(0.3 * i);
  negative[0] = -1.0;
  rs.push_back(sine);
  rs.push_back(silent);
  rs.push_back(negative);
  int early = 0;
  for (int order = 1; order <= kMaxLpcOrder; ++order) {
    for (size_t c = 0; c < rs.size(); ++c) {
      float fast[kMaxLpcOrder + 1], plain[kMaxLpcOrder + 1];
      LevinsonDurbin(rs[c].data(), order, fast);
      PlainLevinson(rs[c].data(), order, plain);
      for (int i = 0; i <= order; ++i) ASSERT_TRUE(SameBits(fast[i], plain[i])) << "order " << order << " case " << c << " a" << i;
      early += c + 3 == rs.size() && order >= 4 && plain[order] == 0.f;
    }
  }
  EXPECT_GT(early, 0);  // the sine stops the recursion before the order
}

// The weighting recursion subtracts its terms oldest first (the chain from one output to the next
// is then one product and one subtraction): the outputs are the plain order's within rounding,
// over frames and coefficients of speech with noise.
TEST(PitchKernels, WeightingRecursionIsThePlainOrderWithinRounding) {
  const dsptest::Voice v = dsptest::Syllables(16000, 1.0, 120.0, 12000, 5, 50);
  const std::vector<int16_t> x = dsptest::Mix(v.pcm, dsptest::WhiteNoise(v.pcm.size(), 200, 6));
  float fast[8] = {}, plain[8] = {};  // memories, newest first
  double worst = 0;
  for (size_t at = 0; at + kPitchFrame <= x.size(); at += kPitchFrame) {
    std::vector<float> in(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + kPitchFrame));
    double r[9];
    Autocorrelation(in.data(), kPitchFrame, 8, r);
    r[0] *= 1.0001;
    for (int i = 1; i <= 8; ++i) r[i] *= std::pow(0.994, i);
    float a[9] = {1.f};
    if (r[0] > 0) LevinsonDurbin(r, 8, a);
    std::vector<float> out(kPitchFrame);
    WeightingRecursion(in.data(), kPitchFrame, a, fast, out.data());
    double energy = 0;
    std::vector<float> ref(kPitchFrame);
    for (int k = 0; k < kPitchFrame; ++k) {
      float value = in[static_cast<size_t>(k)], g = 1.f;
      for (int i = 1; i <= 8; ++i) {
        g *= 0.5f;
        value -= a[i] * g * plain[i - 1];
      }
      std::memmove(plain + 1, plain, sizeof(float) * 7);
      plain[0] = value;
      ref[static_cast<size_t>(k)] = value;
      energy += static_cast<double>(value) * value;
    }
    const double rms = std::sqrt(energy / kPitchFrame) + 1e-3;
    for (int k = 0; k < kPitchFrame; ++k) worst = std::max(worst, std::fabs(out[static_cast<size_t>(k)] - ref[static_cast<size_t>(k)]) / rms);
    std::memcpy(fast, plain, sizeof(fast));  // each frame from the same memory
  }
  EXPECT_LT(worst, 1e-5);
  EXPECT_GT(worst, 0);  // the orders round differently
}

// The recursion in its order (oldest output's term first) one sample at a time, the memories
// shifted: the blocks of eight (a ring of memories) and the rest give the same bits, the memory
// carried from call to call.
TEST(PitchKernels, WeightingRecursionBlocksEqualTheShiftedMemories) {
  std::mt19937 rng(21);
  std::normal_distribution<float> g(0.f, 1000.f);
  float a[9] = {1.f, -1.2f, 0.6f, -0.3f, 0.25f, -0.1f, 0.05f, 0.02f, -0.01f};
  float fast[8] = {}, plain[8] = {};
  for (int n : {240, 13, 8, 0, 7, 240, 17}) {
    std::vector<float> in(static_cast<size_t>(n) + 1), out(static_cast<size_t>(n) + 1, 7.f), ref(static_cast<size_t>(n));
    for (float& v : in) v = g(rng);
    WeightingRecursion(in.data(), n, a, fast, out.data());
    for (int k = 0; k < n; ++k) {
      float v = in[static_cast<size_t>(k)];
      for (int i = 8; i >= 1; --i) v -= a[i] * std::pow(0.5f, static_cast<float>(i)) * plain[i - 1];
      std::memmove(plain + 1, plain, sizeof(float) * 7);
      plain[0] = v;
      ref[static_cast<size_t>(k)] = v;
    }
    for (int k = 0; k < n; ++k) ASSERT_TRUE(SameBits(out[static_cast<size_t>(k)], ref[static_cast<size_t>(k)])) << "n " << n << " k " << k;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(SameBits(fast[i], plain[i])) << "n " << n << " memory " << i;
    EXPECT_EQ(out[static_cast<size_t>(n)], 7.f) << "written past n";
  }
}

// Every kernel with vector forms gives the pitch features the same bits at each level (the lag
// search's correlations, the autocorrelations, the predictions).
TEST(PitchKernels, EveryVectorLevelGivesTheSameFeatures) {
  const dsptest::Voice v = dsptest::Syllables(16000, 1.5, 140.0, 12000, 9, 100);
  const std::vector<int16_t> x = dsptest::Mix(v.pcm, dsptest::WhiteNoise(v.pcm.size(), 300, 4));
  std::vector<float> features[2];
  for (int l = 0; l < 2; ++l) {
    SimdScope scope(kLevels[l]);
    PitchFeatureState st;
    InitPitchFeatures(st);
    for (size_t at = 0; at + kPitchInput <= x.size(); at += 320) {
      const std::vector<float> in(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + kPitchInput));
      float lg[3], hz[3];
      PitchFeatures(in.data(), st, lg, hz);
      features[l].insert(features[l].end(), lg, lg + 3);
      features[l].insert(features[l].end(), hz, hz + 3);
    }
  }
  ASSERT_EQ(features[0].size(), features[1].size());
  for (size_t i = 0; i < features[0].size(); ++i) ASSERT_TRUE(SameBits(features[0][i], features[1][i])) << i;
}

// The first peak of |A|^2 by the 512-point transform, as the envelope's definition reads.
float TransformPeakHz(const float* a17) {
  std::vector<int> ip(2 + 16, 0);
  std::vector<float> w(256), t(512, 0.f);
  std::copy(a17, a17 + kMaxLpcOrder + 1, t.begin());
  RealFft(512, 1, t.data(), ip.data(), w.data());
  auto power = [&t](int n) {
    const float v = n == 0 ? t[0] * t[0] : n == 256 ? t[1] * t[1] : t[2 * n] * t[2 * n] + t[2 * n + 1] * t[2 * n + 1];
    return v + 1e-30f;
  };
  float prev = power(0), cur = power(1);
  for (int n = 2; n < 256; ++n) {
    const float next = power(n);
    if (cur < prev && cur < next) {
      const float p = 1.f / prev, c = 1.f / cur, q = 1.f / next;
      return (static_cast<float>(n - 1) - (q - p) * 0.5f / (q + p - 2.f * c)) * 31.25f;
    }
    prev = cur;
    cur = next;
  }
  return cur < prev && cur < power(256) ? 8000.f : 0.f;
}

// The envelope's peak, evaluated on the bins it needs, is the transform's (within rounding), the
// same bits at each vector level, and on the same side of every limit the voice-probability model
// applies (100, 200 and 2000 Hz).
TEST(PitchKernels, EnvelopePeakIsTheTransformsPeak) {
  std::vector<std::vector<int16_t>> signals;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const dsptest::Voice v = dsptest::Syllables(16000, 1.0, 90.0 + 60 * seed, 10000, seed, 50);
    signals.push_back(v.pcm);
    signals.push_back(dsptest::Mix(v.pcm, dsptest::WhiteNoise(v.pcm.size(), 1500, seed)));
  }
  signals.push_back(dsptest::WhiteNoise(16000, 1000, 7));
  int checked = 0;
  for (const std::vector<int16_t>& x : signals) {
    for (size_t at = 0; at + 240 <= x.size(); at += 160) {
      float s[240];
      for (int n = 0; n < 240; ++n) s[n] = x[at + static_cast<size_t>(n)] * static_cast<float>(std::sin(M_PI * n / 239.0));
      double r[kMaxLpcOrder + 1];
      Autocorrelation(s, 240, kMaxLpcOrder, r);
      r[0] *= 1.0001;
      for (int i = 1; i <= kMaxLpcOrder; ++i) r[i] *= std::pow(0.985, i);
      float a[kMaxLpcOrder + 1] = {1.f};
      if (r[0] >= 1e-10) LevinsonDurbin(r, kMaxLpcOrder, a);
      const float envelope = EnvelopePeakHz(a), transform = TransformPeakHz(a);
      ASSERT_NEAR(envelope, transform, 0.5f) << at;
      for (SimdLevel level : kLevels) {  // and each vector form gives the same bits
        SimdScope scope(level);
        ASSERT_TRUE(SameBits(EnvelopePeakHz(a), envelope)) << at << " level " << static_cast<int>(level);
      }
      for (float limit : {100.f, 200.f, 2000.f}) ASSERT_EQ(envelope < limit, transform < limit) << at << " " << limit;
      ++checked;
    }
  }
  EXPECT_GT(checked, 500);
  // No dip below 8 kHz: a flat |A|^2 reads 0, and so do one falling to 8 kHz and one rising from
  // 0 Hz; a resonance at 1000 Hz peaks there.
  const float flat[kMaxLpcOrder + 1] = {1.f};
  const float toEight[kMaxLpcOrder + 1] = {1.f, 0.9f};
  const float fromDc[kMaxLpcOrder + 1] = {1.f, -0.9f};
  const double theta = 2 * M_PI * 1000 / 16000, radius = 0.95;
  const float resonance[kMaxLpcOrder + 1] = {1.f, static_cast<float>(-2 * radius * std::cos(theta)), static_cast<float>(radius * radius)};
  EXPECT_EQ(EnvelopePeakHz(flat), 0.f);
  EXPECT_EQ(EnvelopePeakHz(toEight), 0.f);
  EXPECT_EQ(EnvelopePeakHz(fromDc), 0.f);
  EXPECT_NEAR(EnvelopePeakHz(resonance), 1000.f, 10.f);
  for (const float* a : {flat, toEight, fromDc, resonance}) EXPECT_NEAR(EnvelopePeakHz(a), TransformPeakHz(a), 0.5f);
}

}  // namespace
