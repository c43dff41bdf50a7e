// Framing, log filter-bank energies and PLP cepstra against a double-precision reference made
// here from the textbook definitions (direct DFT, triangular mel filters, autocorrelation by the
// inverse transform of the symmetric auditory spectrum, Levinson-Durbin, LPC cepstrum).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "kws/SpeechFeatureStages.h"
#include "kws_test_util.h"

namespace {

using UL_SR::FeatExtractor::FBankStaticExtractor;
using UL_SR::FeatExtractor::PlpStaticExtractor;
using UL_SR::FeatExtractor::StaticFeatConfig;
using UL_SR::FeatExtractor::StaticFeatImpl;

double MelOf(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }
double HzOf(double mel) { return 700.0 * (std::exp(mel / 1127.0) - 1.0); }

// Centre frequencies (mel) cf[0..C+1], cf[0] the lower edge.
std::vector<double> Centres(const StaticFeatConfig& c, double melLo, double melHi) {
  std::vector<double> cf(c.numChans + 2);
  cf[0] = melLo;
  for (int i = 1; i <= c.numChans + 1; ++i) {
    const double mel = melLo + (melHi - melLo) * i / (c.numChans + 1);
    if (c.warpFreq == 1.0f) {
      cf[i] = mel;
      continue;
    }
    const double s = 1.0 / c.warpFreq, fMin = HzOf(melLo), fMax = HzOf(melHi), f = HzOf(mel);
    const double u = 2.0 * c.warpUpperCutOff / (1 + s), l = 2.0 * c.warpLowerCutOff / (1 + s);
    double w;
    if (f > u) {
      w = (fMax - u * s) / (fMax - u) * (f - u) + u * s;
    } else if (f < l) {
      w = (l * s - fMin) / (l - fMin) * (f - fMin) + fMin;
    } else {
      w = s * f;
    }
    cf[i] = MelOf(w);
  }
  return cf;
}

std::vector<double> Reference(const int16_t* samples, const StaticFeatConfig& c, bool fbank) {
  const int n = c.frameSize;
  std::vector<double> x(samples, samples + n);
  double logEnergy = 0;
  if (fbank) {
    double mean = 0;
    for (double v : x) mean += v;
    mean /= n;
    double e = 0;
    for (double& v : x) {
      v -= mean;
      e += v * v;
    }
    logEnergy = e > 0 ? std::log(e) : -1.0e10;
  }
  if (c.preEmphasis > 0) {
    for (int i = n - 1; i >= 1; --i) x[i] -= c.preEmphasis * x[i - 1];
    x[0] *= 1 - c.preEmphasis;
  }
  if (c.useHamming) {
    for (int i = 0; i < n; ++i) x[i] *= 0.54 - 0.46 * std::cos(2 * M_PI * i / (n - 1));
  }
  int m = 2;
  while (m < n) m *= 2;
  const double rate = 1e7 / c.samplePeriod;
  const double melLo = c.lowFreq >= 0 ? MelOf(c.lowFreq) : 0.0;
  const double melHi = c.highFreq >= 0 ? MelOf(c.highFreq) : MelOf(rate / 2);
  const int kLo = c.lowFreq >= 0 ? std::max(2, static_cast<int>(std::lround(c.lowFreq * m / rate))) : 2;
  const int kHi = c.highFreq >= 0 ? std::min(m / 2, static_cast<int>(std::lround(c.highFreq * m / rate))) : m / 2;
  const std::vector<double> cf = Centres(c, melLo, melHi);
  std::vector<double> fb(c.numChans + 1, 0.0);
  for (int k = kLo; k <= kHi; ++k) {  // bin k (1-based) holds (k - 1) * rate / m Hz
    std::complex<double> sum = 0;
    for (int i = 0; i < n; ++i) sum += x[i] * std::polar(1.0, -2 * M_PI * (k - 1) * i / m);
    const double e = c.usePower ? std::norm(sum) : std::abs(sum);
    const double mel = MelOf((k - 1) * rate / m);
    for (int ch = 1; ch <= c.numChans; ++ch) {
      // A bin inside the band but below the lower edge (60 Hz cut-off, bin 2 at 31.25 Hz) gets
      // the rising side of the first channel extended below the edge, a negative weight.
      const bool rising = mel <= cf[ch] && (mel > cf[ch - 1] || ch == 1);
      if (rising) fb[ch] += e * (mel - cf[ch - 1]) / (cf[ch] - cf[ch - 1]);
      if (mel > cf[ch] && mel <= cf[ch + 1]) fb[ch] += e * (cf[ch + 1] - mel) / (cf[ch + 1] - cf[ch]);
    }
  }
  std::vector<double> out;
  if (fbank) {
    for (int ch = 1; ch <= c.numChans; ++ch) out.push_back(std::log(std::max(fb[ch], 1.0)));
    out.push_back(logEnergy);
    return out;
  }
  // Auditory spectrum of F = C + 2 points, mirrored into 2 (F - 1) points.
  const int f = c.numChans + 2;
  std::vector<double> aud(f);
  for (int ch = 1; ch <= c.numChans; ++ch) {
    const double q = HzOf(cf[ch]) * HzOf(cf[ch]);
    const double g = q / (q + 1.6e5);
    aud[ch] = std::pow(std::max(fb[ch], 1.0) * g * g * (q + 1.44e6) / (q + 9.61e6), c.compressFact);
  }
  aud[0] = aud[1];
  aud[f - 1] = aud[f - 2];
  const int len = 2 * (f - 1);
  std::vector<double> sym(len);
  for (int i = 0; i < len; ++i) sym[i] = aud[i < f ? i : len - i];
  const int p = c.lpcOrder;
  std::vector<double> r(p + 1, 0.0);
  for (int i = 0; i <= p; ++i) {
    for (int j = 0; j < len; ++j) r[i] += sym[j] * std::cos(2 * M_PI * i * j / len);
    r[i] /= len;
  }
  std::vector<double> a(p + 2, 0.0), prev;
  double e = r[0];
  for (int i = 1; i <= p; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / e;
    prev = a;
    a[i] = k;
    for (int j = 1; j < i; ++j) a[j] = prev[j] + k * prev[i - j];
    e *= 1 - k * k;
  }
  std::vector<double> cep(c.numCepCoef + 1, 0.0);
  for (int nn = 1; nn <= c.numCepCoef; ++nn) {
    double acc = 0;
    for (int mm = 1; mm < nn; ++mm) acc += (nn - mm) * a[mm] * cep[nn - mm];
    cep[nn] = -a[nn] - acc / nn;
  }
  for (int nn = 1; nn <= c.numCepCoef; ++nn) {
    const double lift = c.cepLifter > 0 ? 1 + c.cepLifter / 2.0 * std::sin(M_PI * nn / c.cepLifter) : 1.0;
    out.push_back(cep[nn] * lift * c.cepScale);
  }
  out.push_back(std::log(e) * c.cepScale);
  return out;
}

StaticFeatConfig Plp16k() { return StaticFeatConfig{}; }
StaticFeatConfig FBank16k() {
  StaticFeatConfig c;
  c.numChans = 39;
  c.usePower = 1;
  return c;
}
StaticFeatConfig At8k(StaticFeatConfig c) {
  c.frameSize = 200;
  c.frameShift = 80;
  c.samplePeriod = 1250;
  c.lowFreq = 60;
  c.highFreq = 3400;
  return c;
}

std::vector<float> Features(StaticFeatImpl& stage, const std::vector<int16_t>& x) {
  std::string out;
  stage.Extract(kwstest::Bytes(x), out);
  return kwstest::Floats(out);
}

TEST(StaticFeatures, MatchTheDoublePrecisionReference) {
  struct Case {
    const char* name;
    StaticFeatConfig config;
    bool fbank;
    double absTol, relTol;
  };
  StaticFeatConfig warped = At8k(FBank16k());
  warped.warpFreq = 1.08f;
  warped.warpLowerCutOff = 300;
  warped.warpUpperCutOff = 3000;
  StaticFeatConfig plain = FBank16k();
  plain.preEmphasis = 0;
  plain.useHamming = 0;
  plain.usePower = 0;
  const Case cases[] = {
      {"PLP 16 kHz", Plp16k(), false, 1e-3, 1e-4},
      {"PLP 8 kHz", At8k(Plp16k()), false, 1e-3, 1e-4},
      {"FBank 16 kHz", FBank16k(), true, 5e-4, 1e-5},
      {"FBank 8 kHz", At8k(FBank16k()), true, 5e-4, 1e-5},
      {"FBank 8 kHz warped", warped, true, 5e-4, 1e-5},
      {"FBank magnitude, no window", plain, true, 5e-4, 1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int rate = 10000000 / c.config.samplePeriod;
    const std::vector<int16_t> x = kwstest::VoicedSignal(rate / 2, rate, 137.0);
    std::unique_ptr<StaticFeatImpl> stage;
    if (c.fbank) {
      stage = std::make_unique<FBankStaticExtractor>();
    } else {
      stage = std::make_unique<PlpStaticExtractor>();
    }
    ASSERT_TRUE(stage->Configure(c.config));
    const int dim = stage->GetOutUnit() / 4;
    EXPECT_EQ(dim, c.fbank ? c.config.numChans + 1 : c.config.numCepCoef + 1);
    const std::vector<float> got = Features(*stage, x);
    const int frames = static_cast<int>(got.size()) / dim;
    EXPECT_EQ(frames, (static_cast<int>(x.size()) - 1 - c.config.frameSize) / c.config.frameShift + 1);
    for (int t = 0; t < frames; ++t) {
      const std::vector<double> ref = Reference(x.data() + t * c.config.frameShift, c.config, c.fbank);
      for (int d = 0; d < dim; ++d) {
        ASSERT_NEAR(got[t * dim + d], ref[d], c.absTol + c.relTol * std::fabs(ref[d])) << "frame " << t << " value " << d;
      }
    }
  }
}

TEST(StaticFeatures, FramesAreCutOnceOneSampleLiesBeyondThem) {
  FBankStaticExtractor stage;
  ASSERT_TRUE(stage.Configure(FBank16k()));
  const std::vector<int16_t> x = kwstest::VoicedSignal(2000, 16000, 200.0);
  std::string out;
  auto feed = [&](int from, int to) {
    std::vector<int16_t> part(x.begin() + from, x.begin() + to);
    stage.Extract(kwstest::Bytes(part), out);
    return static_cast<int>(out.size()) / stage.GetOutUnit();
  };
  EXPECT_EQ(feed(0, 400), 0);
  EXPECT_EQ(feed(400, 401), 1);
  EXPECT_EQ(feed(401, 560), 0);
  EXPECT_EQ(feed(560, 561), 1);
  EXPECT_EQ(feed(561, 561 + 3 * 160), 3);
  stage.Extract(std::string(), out);
  EXPECT_TRUE(out.empty()) << "the flush releases nothing";
  // After a reset the first frame waits for frameSize + 1 samples again.
  stage.Reset();
  EXPECT_EQ(feed(0, 401), 1);
}

TEST(StaticFeatures, AllZeroFrameAndOddByteChunks) {
  FBankStaticExtractor stage;
  ASSERT_TRUE(stage.Configure(FBank16k()));
  const std::vector<float> zero = Features(stage, std::vector<int16_t>(401, 0));
  ASSERT_EQ(zero.size(), 40u);
  for (int c = 0; c < 39; ++c) EXPECT_EQ(zero[c], 0.0f);
  EXPECT_EQ(zero[39], -1.0e10f);
  // Chunks of odd byte counts give the frames of the whole signal.
  const std::string bytes = kwstest::Bytes(kwstest::VoicedSignal(3000, 16000, 180.0));
  stage.Reset();
  std::string whole, part, joined;
  stage.Extract(bytes, whole);
  stage.Reset();
  for (size_t at = 0; at < bytes.size(); at += 333) {
    stage.Extract(bytes.substr(at, 333), part);
    joined += part;
  }
  EXPECT_EQ(joined, whole);
}

TEST(StaticFeatures, WarpingMovesTheCentresAndBadLayoutsAreRefused) {
  StaticFeatConfig warped = FBank16k();
  warped.warpFreq = 0.9f;
  warped.warpLowerCutOff = 200;
  warped.warpUpperCutOff = 6000;
  FBankStaticExtractor a, b;
  ASSERT_TRUE(a.Configure(FBank16k()));
  ASSERT_TRUE(b.Configure(warped));
  const std::vector<int16_t> x = kwstest::VoicedSignal(1000, 16000, 150.0);
  EXPECT_NE(Features(a, x), Features(b, x));
  // Centres that do not rise (a warping that folds the axis) give no filter bank.
  StaticFeatConfig folded = FBank16k();
  folded.warpFreq = 0.1f;
  folded.warpUpperCutOff = 6000;
  EXPECT_FALSE(FBankStaticExtractor().Configure(folded));
  StaticFeatConfig cepTooMany = Plp16k();
  cepTooMany.numCepCoef = 13;
  EXPECT_FALSE(PlpStaticExtractor().Configure(cepTooMany));
  StaticFeatConfig shift = Plp16k();
  shift.frameShift = 401;
  EXPECT_FALSE(PlpStaticExtractor().Configure(shift));
}

TEST(StaticFeatures, RealFftMatchesTheDft) {
  std::vector<float> s(257);
  for (int i = 1; i <= 256; ++i) s[i] = static_cast<float>(std::sin(i * 0.3) * 100 + (i % 7) * 3);
  const std::vector<float> in(s);
  UL_SR::FeatExtractor::RealFft(s.data(), 256);
  for (int k = 1; k <= 128; ++k) {
    std::complex<double> sum = 0;
    for (int i = 0; i < 256; ++i) sum += static_cast<double>(in[i + 1]) * std::polar(1.0, -2 * M_PI * (k - 1) * i / 256);
    EXPECT_NEAR(std::hypot(s[2 * k - 1], s[2 * k]), std::abs(sum), 1e-3 * (1 + std::abs(sum))) << k;
  }
  EXPECT_EQ(s[2], 0.0f);
}

}  // namespace
