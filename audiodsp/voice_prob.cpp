#include "audiodsp/voice_prob.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audiodsp/lpc.h"
#include "audiodsp/simd_level.h"

namespace audiodsp {
namespace {

// Mixtures over (log pitch gain, spectral peak Hz, pitch Hz); precisions row-major.
constexpr double kSpeechLogWeights[12] = {-13.979, -11.9528, -13.2396, -10.9437, -11.344, -11.2201, -10.2537, -16.079, -10.3394, -18.3208, -13.1186, -9.5248};
constexpr double kSpeechMeans[12 * 3] = {
    -2.1502, 497.079, 477.078,
    -0.892098, 592.065, 181.045,
    -1.29436, 498.45, 171.991,
    -1.03925, 499.511, 105.838,
    -1.29229, 415.027, 112.861,
    -0.788748, 448.739, 189.784,
    -0.877777, 486.62, 113.478,
    -2.06466, 633.385, 232.759,
    -0.698894, 593.622, 192.537,
    -2.55901, 1559.15, 139.77,
    -1.9207, 487.984, 102.745,
    -0.729188, 522.718, 116.378,
};
constexpr double kSpeechPrecisions[12 * 9] = {
    1.83674, -0.000809792, 0.00460106, -0.000809792, 0.000889352, -0.000980189, 0.00460106, -0.000980189, 0.00138706,
    67.6229, -0.0198893, -0.00353548, -0.0198893, 3.96217e-05, -4.08493e-05, -0.00353548, -4.08493e-05, 0.000931864,
    9.98612, -0.00527881, -0.00630343, -0.00527881, 4.54359e-05, 6.30805e-05, -0.00630343, 6.30805e-05, 0.000536466,
    33.9917, -0.00156214, -0.0401459, -0.00156214, 6.40415e-05, 6.20076e-05, -0.0401459, 6.20076e-05, 0.00351199,
    13.4545, -0.00794514, -0.0534401, -0.00794514, 0.000116512, 4.66064e-05, -0.0534401, 4.66064e-05, 0.00272354,
    108.558, -0.0154886, -0.018803, -0.0154886, 0.000116404, 6.45579e-06, -0.018803, 6.45579e-06, 0.00043233,
    82.294, -0.0115903, -0.0492167, -0.0115903, 7.42511e-05, 3.73007e-06, -0.0492167, 3.73007e-06, 0.00364005,
    2.31134, -0.000783262, 0.000745744, -0.000783262, 1.29461e-05, -2.22774e-06, 0.000745744, -2.22774e-06, 0.000105117,
    378.768, 0.0015776, -0.0208551, 0.0015776, 4.76066e-05, -2.33977e-05, -0.0208551, -2.33977e-05, 0.000524261,
    0.69858, -0.00051385, -0.000401125, -0.00051385, 1.40501e-06, -2.09497e-06, -0.000401125, -2.09497e-06, 0.000282879,
    2.62771, -0.00231826, -0.00530447, -0.00231826, 4.59109e-05, 7.67632e-05, -0.00530447, 7.67632e-05, 0.00228522,
    189.94, -0.00423281, -0.0270609, -0.00423281, 6.77548e-05, 2.69154e-05, -0.0270609, 2.69154e-05, 0.00388575,
};
constexpr double kNoiseLogWeights[12] = {-10.9423, -11.0848, -13.6768, -17.9789, -14.283, -15.65, -18.3125, -16.9979, -11.2329, -14.1312, -14.7172, -13.5963};
constexpr double kNoiseMeans[12 * 3] = {
    -2.01386, 169.702, 74.1716,
    -1.94685, 142.398, 164.186,
    -2.29319, 386.415, 213.452,
    -3.25487, 1086.69, 233.12,
    -2.1316, 4838.22, 68.6786,
    -2.26171, 4794.2, 153.223,
    -3.32167, 4351.61, 133.206,
    -2.1929, 3983.26, 213.249,
    -2.02898, 7370.4, 112.519,
    -2.2615, 1548.97, 149.717,
    -2.00418, 3824.35, 107.439,
    -2.30193, 1439.54, 70.4085,
};
constexpr double kNoisePrecisions[12 * 9] = {
    7.3622, 0.00483061, 0.0123335, 0.00483061, 0.00016529, -0.000241491, 0.0123335, -0.000241491, 0.00659472,
    8.70265, -0.000530636, 0.00544015, -0.000530636, 0.000311095, -0.000186287, 0.00544015, -0.000186287, 0.000629493,
    4.53468, -0.00392978, -0.00246521, -0.00392978, 4.94651e-05, -1.08587e-05, -0.00246521, -1.08587e-05, 9.28794e-05,
    0.926818, -0.000403976, -0.00356441, -0.000403976, 2.51976e-06, 1.46914e-07, -0.00356441, 1.46914e-07, 8.19915e-05,
    7.61716, -0.000154889, 0.0241756, -0.000154889, 3.50283e-07, -6.27251e-06, 0.0241756, -6.27251e-06, 0.0145062,
    8.31194, -0.000384071, -0.0309751, -0.000384071, 3.80433e-07, -1.14321e-06, -0.0309751, -1.14321e-06, 0.000835091,
    0.967283, 5.82466e-05, -0.00318351, 5.82466e-05, 2.23763e-07, -7.74197e-07, -0.00318351, -7.74197e-07, 0.000385121,
    8.28066, 5.87635e-05, 0.00699303, 5.87635e-05, 2.93746e-07, 3.40843e-07, 0.00699303, 3.40843e-07, 0.000199379,
    6.07489, -0.0111495, 0.00510013, -0.0111495, 0.000699239, 5.36719e-05, 0.00510013, 5.36719e-05, 0.00052691,
    6.90492, 0.000420639, -0.00238613, 0.000420639, 3.31247e-06, -2.42052e-08, -0.00238613, -2.42052e-08, 0.000446608,
    13.1069, -0.000173719, -0.0197592, -0.000173719, 2.80452e-07, 9.96571e-07, -0.0197592, 9.96571e-07, 0.00241362,
    4.69566, -0.000261078, 0.00526359, -0.000261078, 1.82421e-06, -7.83646e-07, 0.00526359, -7.83646e-07, 0.0133586,
};

constexpr GmmParameters kSpeech = {3, 12, kSpeechLogWeights, kSpeechMeans, kSpeechPrecisions};
constexpr GmmParameters kNoise = {3, 12, kNoiseLogWeights, kNoiseMeans, kNoisePrecisions};

constexpr int kLpcOrder = 16;

}  // namespace

namespace {

// e^{j 2 pi n / 512} of the bins 0..263 (256 is the 8 kHz term; the rest pads the last block).
constexpr int kPeakBins = kVadFftSize / 2;
constexpr int kBinBlock = 8;
struct BinRotations {
  alignas(16) double c[kPeakBins + kBinBlock], s[kPeakBins + kBinBlock];
  BinRotations() {
    for (int n = 0; n < kPeakBins + kBinBlock; ++n) {
      c[n] = std::cos(M_PI * n / kPeakBins);
      s[n] = std::sin(M_PI * n / kPeakBins);
    }
  }
};
const BinRotations& Rotations() {
  static const BinRotations table;
  return table;
}

// |A|^2 at the bins n0 .. n0 + 8 of A(z) = a0 + a1 z^-1 + ... + a16 z^-16, by Horner's rule in
// double (W bins per register, the registers of the eight bins side by side), each plus a tiny
// floor that keeps 1/x finite; each lane computes what a scalar loop computes, so that both forms
// below give the same bits. Inlined into each form.
template <int W>
struct DoubleVector;
template <>
struct DoubleVector<2> {
  typedef double Type __attribute__((vector_size(16)));
};
template <>
struct DoubleVector<4> {
  typedef double Type __attribute__((vector_size(32)));
};

template <int W>
__attribute__((always_inline)) inline void EnvelopePowersOf(const float* a, int n0, float* out) {
  typedef typename DoubleVector<W>::Type Vec;
  constexpr int kVecs = kBinBlock / W;
  const BinRotations& rot = Rotations();
  Vec c[kVecs], s[kVecs], re[kVecs], im[kVecs];
  for (int p = 0; p < kVecs; ++p) {
    __builtin_memcpy(&c[p], rot.c + n0 + W * p, sizeof(Vec));
    __builtin_memcpy(&s[p], rot.s + n0 + W * p, sizeof(Vec));
    re[p] = Vec{} + static_cast<double>(a[kLpcOrder]);
    im[p] = Vec{};
  }
  for (int k = kLpcOrder - 1; k >= 0; --k) {
    for (int p = 0; p < kVecs; ++p) {
      // (re + j im) e^{-j w} + a_k
      const Vec r = re[p] * c[p] + im[p] * s[p] + static_cast<double>(a[k]);
      im[p] = im[p] * c[p] - re[p] * s[p];
      re[p] = r;
    }
  }
  for (int p = 0; p < kVecs; ++p) {
    const Vec power = re[p] * re[p] + im[p] * im[p];
    for (int l = 0; l < W; ++l) out[W * p + l] = static_cast<float>(power[l]) + 1e-30f;
  }
}

void EnvelopePowersSse2(const float* a, int n0, float* out) { EnvelopePowersOf<2>(a, n0, out); }

__attribute__((target("avx2"))) void EnvelopePowersAvx2(const float* a, int n0, float* out) {
  EnvelopePowersOf<4>(a, n0, out);
}

void EnvelopePowers(const float* a, int n0, float* out) {
  if (Simd() == SimdLevel::kAvx2) {
    EnvelopePowersAvx2(a, n0, out);
  } else {
    EnvelopePowersSse2(a, n0, out);
  }
}

}  // namespace

const GmmParameters& SpeechGmm() { return kSpeech; }
const GmmParameters& NoiseGmm() { return kNoise; }

float HighPassBiquad::Run(int16_t x) {
  const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

void HighPassBiquad::FeedForward(const int16_t* x, int n, float* out) {
  int16_t in[2 + kVadBuffer] = {x2, x1};  // the history, then the block
  if (n > kVadBuffer) n = kVadBuffer;
  std::memcpy(in + 2, x, sizeof(int16_t) * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out[i] = b0 * in[i + 2] + b1 * in[i + 1] + b2 * in[i];
  if (n > 0) {
    x2 = in[n];
    x1 = in[n + 1];
  }
}

VadFrontEnd::VadFrontEnd(int retained) : m_nRetained(retained), m_nWritePos(retained) {
  InitPitchFeatures(m_pitch);
}

void VadFrontEnd::Init() {
  Rotations();
  m_bPeakCarried = false;
  m_bRmsCarried = false;
  m_bInitialised = true;
}

int VadFrontEnd::AddBlock(const int16_t* block, VadFeatures& features) {
  if (!m_bInitialised || m_nWritePos + kVadBlock > kVadBuffer) return -1;
  std::memcpy(m_raw + (m_nWritePos - m_nRetained), block, sizeof(int16_t) * kVadBlock);
  m_nWritePos += kVadBlock;
  if (m_nWritePos == kVadBuffer) {
    Analyse(features);
    std::memmove(m_buffer, m_buffer + kVadBuffer - m_nRetained, sizeof(float) * m_nRetained);
    m_nWritePos = m_nRetained;
  }
  return 0;
}

void VadFrontEnd::Analyse(VadFeatures& f) {
  const bool carried = m_bPeakCarried;
  m_bPeakCarried = false;
  f.count = 3;
  f.silent = false;
  // The new blocks are high-passed into the buffer (the feed-forward sums of the block first, then
  // the recursion) and the pitch analysis's input filters run over buffer[80..560) in the
  // recursion's loop, in steps of one 8 kHz sample: each chunk of 80 steps reads sub-frame c and
  // makes a new one (the next or, with 80 samples retained, the same), so that what a step reads
  // is made; the three recursions overlap. Each new sub-frame's energy adds up in the same loop.
  // The input filters' state is kept only when the analysis is not silent (a silent analysis
  // leaves the pitch features as they were).
  const int retainedSubframes = (m_nRetained - 80) / kVadBlock;  // 0, or 1 with 240 retained
  HighPassBiquad hp = m_highPass;  // in locals: the stores into the buffer cannot alias them
  float feedForward[kVadBuffer - 80];
  hp.FeedForward(m_raw, kVadBuffer - m_nRetained, feedForward);
  PitchInputFilter input = m_pitch.input;
  float filtered[kPitchFrame];
  double e[3] = {0, 0, 0};
  const float* in = m_buffer + 80;
  for (int c = 0; c < 3; ++c) {
    const int made = c + retainedSubframes;
    float* step = filtered + c * (kVadBlock / 2);
    const float* read = in + c * kVadBlock;
    if (made == 3) {
      for (int i = 0; i < kVadBlock / 2; ++i) step[i] = input.Step(read[2 * i], read[2 * i + 1]);
      continue;
    }
    const float* raw = feedForward + c * kVadBlock;
    float* out = m_buffer + 80 + kVadBlock * made;
    double sum = 0;
    for (int i = 0; i < kVadBlock / 2; ++i) {
      const float y0 = hp.Recur(raw[2 * i]);
      const float y1 = hp.Recur(raw[2 * i + 1]);
      out[2 * i] = y0;
      out[2 * i + 1] = y1;
      sum += static_cast<double>(y0) * y0;
      sum += static_cast<double>(y1) * y1;
      step[i] = input.Step(read[2 * i], read[2 * i + 1]);
    }
    e[made] = sum;
  }
  m_highPass = hp;
  // With 240 samples retained, the last sub-frame (buffer[400..560)) becomes the next analysis's
  // first (buffer[80..240)): its rms is carried over.
  const bool overlapping = retainedSubframes == 1;
  if (overlapping && !m_bRmsCarried) {
    for (int i = 0; i < kVadBlock; ++i) e[0] += static_cast<double>(in[i]) * in[i];
  }
  for (int k = 0; k < 3; ++k) {
    f.rms[k] = overlapping && k == 0 && m_bRmsCarried ? m_fCarriedRms : static_cast<float>(std::sqrt(e[k] / kVadBlock));
    if (f.rms[k] < 5.f) f.silent = true;
  }
  m_fCarriedRms = f.rms[2];
  m_bRmsCarried = overlapping;
  if (f.silent) return;
  m_pitch.input = input;
  PitchFeaturesOfFiltered(filtered, m_pitch, f.logPitchGain, f.pitchHz);
  // The model reads no spectral peak where the pitch gain alone rules voice out. With 240 samples
  // retained, the last segment (buffer[320..560)) moves to the buffer's start, so that the first
  // segment of the next analysis is the same 240 samples: its peak is carried over.
  for (int k = 0; k < 3; ++k) {
    const bool voiceless = f.logPitchGain[k] < kVoicelessLogPitchGain;
    f.spectralPeakHz[k] = voiceless ? 0.f : k == 0 && carried ? m_fCarriedPeak : SpectralPeakHz(k);
  }
  if (overlapping && !(f.logPitchGain[2] < kVoicelessLogPitchGain)) {
    m_fCarriedPeak = f.spectralPeakHz[2];
    m_bPeakCarried = true;
  }
}

namespace {

// The sine window of the spectral-peak segment, computed once.
constexpr int kPeakSegment = 240;
struct PeakWindow {
  float w[kPeakSegment];
  PeakWindow() {
    for (int n = 0; n < kPeakSegment; ++n) w[n] = static_cast<float>(std::sin(M_PI * n / 239.0));
  }
};
const PeakWindow& PeakWindowTable() {
  static const PeakWindow table;
  return table;
}

}  // namespace

float VadFrontEnd::SpectralPeakHz(int k) {
  // Windowed 240-sample segment: the sub-frame and the 80 samples before it.
  constexpr int kLen = kPeakSegment;
  float s[kLen];
  const float* in = m_buffer + kVadBlock * k;
  const float* window = PeakWindowTable().w;
  for (int n = 0; n < kLen; ++n) s[n] = in[n] * window[n];
  double r[kLpcOrder + 1];
  Autocorrelation(s, kLen, kLpcOrder, r);
  r[0] *= 1.0001;  // (a silent segment keeps A(z) = 1)
  double lagWindow = 1.0;
  for (int i = 1; i <= kLpcOrder; ++i) {
    lagWindow *= 0.985;
    r[i] *= lagWindow;
  }
  float a[kLpcOrder + 1] = {};
  if (r[0] >= 1e-10) LevinsonDurbin(r, kLpcOrder, a);
  a[0] = 1.f;
  return EnvelopePeakHz(a);
}

float EnvelopePeakHz(const float* a) {
  // The bins are evaluated eight at a time as the search reaches them: the first peak of the
  // envelope of speech lies low, so that a few blocks of the 257 bins usually decide.
  float power[kPeakBins + kBinBlock];
  int made = 0;
  auto at = [&](int n) {
    while (made <= n) {
      EnvelopePowers(a, made, power + made);
      made += kBinBlock;
    }
    return power[n];
  };
  float prev = at(0), cur = at(1);
  for (int n = 2; n < kPeakBins; ++n) {
    const float next = at(n);
    if (cur < prev && cur < next) {
      const float p = 1.f / prev, c = 1.f / cur, q = 1.f / next;
      const float frac = -(q - p) * 0.5f / (q + p - 2.f * c);
      return (static_cast<float>(n - 1) + frac) * 31.25f;
    }
    prev = cur;
    cur = next;
  }
  return (cur < prev && cur < at(kPeakBins)) ? kPeakBins * 31.25f : 0.f;
}

double EvaluateGmm(const double* x, const GmmParameters& gmm) {
  constexpr int kMaxDim = 10;
  const int d = gmm.dimension;
  if (d > kMaxDim || d < 1) return -1;
  double sum = 0;
  for (int k = 0; k < gmm.components; ++k) {
    double v[kMaxDim];
    for (int i = 0; i < d; ++i) v[i] = x[i] - gmm.means[k * d + i];
    const double* p = gmm.precisions + k * d * d;
    double q = 0;
    for (int i = 0; i < d; ++i) {
      double row = 0;
      for (int j = 0; j < d; ++j) row += p[i * d + j] * v[j];
      q += v[i] * row;
    }
    sum += std::exp(gmm.logWeights[k] - 0.5 * q);
  }
  return sum;
}

void ProbHistory::Reset() {
  std::memset(m_values, 0, sizeof(m_values));
  m_nIndex = 0;
  m_bFull = false;
  m_fSum = 0.f;
}

int ProbHistory::Insert(float value) {
  if (!m_bActive) return -1;
  if (m_bFull) m_fSum -= m_values[m_nIndex];
  m_values[m_nIndex] = value;
  m_fSum += value;
  if (++m_nIndex == kLength) {
    m_bFull = true;
    m_nIndex = 0;
  }
  return 0;
}

float ProbHistory::Get(int distance) const {
  int i = m_nIndex - 1 - distance;
  while (i < 0) i += kLength;
  return m_values[i];
}

void ProbHistory::Set(int distance, float value) {
  int i = m_nIndex - 1 - distance;
  while (i < 0) i += kLength;
  m_fSum += value - m_values[i];
  m_values[i] = value;
}

void ProbHistory::RemoveTransient(int width, float threshold) {
  if (Count() < width + 2 || Get(0) >= threshold) return;
  Set(0, 0.f);
  int d = width + 1;
  for (; d > 0; --d) {
    if (Get(d) < threshold) break;
  }
  for (; d > 0; --d) Set(d, 0.f);
}

float ProbHistory::Mean() const {
  const int n = Count();
  return n > 0 ? m_fSum / static_cast<float>(n) : 0.f;
}

float VoiceProbModel::Posterior(float logPitchGain, float peakHz, float pitchHz) const {
  // Outside the plausible ranges the speech likelihood is negligible beside the noise one (and
  // for a strong pitch gain the other way round): the limits of the ratio then decide.
  if (peakHz < m_fLowPeak || peakHz > 2000.f || logPitchGain < kVoicelessLogPitchGain) return 0.01f;
  if (logPitchGain > -0.9f) return 0.99f;
  const double x[3] = {logPitchGain, peakHz, pitchHz};
  const double ls = EvaluateGmm(x, kSpeech), ln = EvaluateGmm(x, kNoise);
  const double num = prior * ls, den = prior * ls + (1.0 - prior) * ln;
  const double p = den > 0 ? num / den : prior;  // no evidence either way
  return static_cast<float>(std::clamp(p, 0.01, 0.99));
}

int VoiceProbModel::Update(const VadFeatures& f, float* prob) {
  for (int k = 0; k < f.count; ++k) {
    const float p = Posterior(f.logPitchGain[k], f.spectralPeakHz[k], f.pitchHz[k]);
    const float v = prob[k];
    prob[k] = p * v / (p * v + (1.f - p) * (1.f - v));
    if (history.Insert(prob[k]) < 0) return -1;
    history.RemoveTransient(7, 0.2f);
    prior = std::clamp(history.Mean(), 0.01f, 0.99f);
  }
  return 0;
}

}  // namespace audiodsp
