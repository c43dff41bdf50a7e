#include "audiodsp/ns_detectors.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace audiodsp {
namespace {

template <typename T>
int Crossings(const T* x, int n) {
  int c = 0;
  for (int i = 1; i < n; ++i) c += (x[i] < 0) != (x[i - 1] < 0);
  return c;
}

int16_t Saturate(float v) {
  if (v >= 32767.f) return 32767;
  if (v <= -32768.f) return -32768;
  return static_cast<int16_t>(v);  // truncation toward zero
}

}  // namespace

int CountCrossings(const int16_t* x, int n) { return Crossings(x, n); }
int CountCrossings(const float* x, int n) { return Crossings(x, n); }

int TransientDetector::Run(const int16_t* x, int n) {
  int maxAbs = 0;
  int64_t sumAbs = 0;
  for (int i = 0; i < n; ++i) {
    const int a = std::abs(static_cast<int>(x[i]));
    maxAbs = std::max(maxAbs, a);
    sumAbs += a;
  }
  peak = maxAbs;
  meanAbs = n > 0 ? static_cast<float>(sumAbs) / static_cast<float>(n) : 0.f;
  crossings = CountCrossings(x, n);
  amplitudePerCrossing = crossings > 0 ? meanAbs / static_cast<float>(crossings) : 0.f;

  const float p = static_cast<float>(peak);
  if (p > peakTrack) {
    peakTrack = 0.99f * peakTrack + 0.01f * p;
  } else {
    peakTrack = p;
  }
  if (2.f * peakTrack > p) level = 0.99f * level + 0.01f * p;
  level = std::min(10000.f, std::max(100.f, level));

  // 2L/320 <= crossings <= 70L/320 and amplitudePerCrossing >= 320/L.
  const bool candidate = p > 2.f * level && crossings * 320 >= 2 * n && crossings * 320 <= 70 * n &&
                         amplitudePerCrossing * static_cast<float>(n) >= 320.f;
  if (candidate) {
    if (runCount < 3) ++runCount;  // (held at 3 through a long run)
    if (runCount == 3) hold = 7;
    transientFlag = 1;
  } else {
    runCount = 0;
    if (hold > 0) {
      --hold;
      transientFlag = 1;
    } else {
      transientFlag = 0;
    }
  }
  return transientFlag;
}

int SuppressionDb(int mode, int transientFlag) {
  if (mode == 0) return transientFlag ? -15 : -18;
  return transientFlag ? -18 : -25;
}

SilenceResult TestSilence(const float* x, int n) {
  SilenceResult r;
  double e = 0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  r.energy = e * (1.0 / 1073741824.0);
  r.crossings = CountCrossings(x, n);
  r.silent = r.crossings < 1 || r.energy < 1e-4;
  if (!r.silent) r.ratio = static_cast<float>(r.energy / r.crossings);
  return r;
}

// The filters below run their state in locals: a store into x might otherwise be taken to alias
// it, and every sample would wait for the state to pass through memory.
void PreEmphasis::Run(float* x, int n) {
  float m = memory;
  for (int i = 0; i < n; ++i) {
    const float v = x[i];
    x[i] = v - 0.95f * m;
    m = v;
  }
  memory = m;
}

void HumNotch::Init(int sampleRate) {
  c = static_cast<float>(2.0 * std::cos(314.15924 / sampleRate));
  s0 = s1 = 0.f;
}

void HumNotch::Run(float* x, int n) {
  float m0 = s0, m1 = s1;
  const float k = c;
  for (int i = 0; i < n; ++i) {
    const float v = x[i];
    const float y = v + m0;
    m0 = k * (0.9995f * y - v) + m1;
    m1 = v - 0.9990004f * y;
    x[i] = y;
  }
  s0 = m0;
  s1 = m1;
}

void DeEmphasis::Run(int16_t* x, int n) {
  float m = memory;
  for (int i = 0; i < n; ++i) {
    const float y = static_cast<float>(x[i]) + 0.95f * m;
    m = y;
    x[i] = Saturate(y);
  }
  memory = m;
}

int AbruptChange(double energy, float ratio, double previousEnergy, float previousRatio) {
  const float rHi = std::max(ratio, previousRatio), rLo = std::min(ratio, previousRatio);
  const double eHi = std::max(energy, previousEnergy), eLo = std::min(energy, previousEnergy);
  if (rHi / (rLo + 1e-6f) > 4.f || eHi / (eLo + 1e-5) > 5.0) return ratio < previousRatio ? 2 : 1;
  return 0;
}

float SpectralEntropy(const float* ps, int n) {
  double total = 1e-6;
  for (int i = 0; i < n; ++i) total += ps[i];
  double h = 0;
  for (int i = 0; i < n; ++i) {
    const double p = ps[i] / total;
    if (p >= 1e-6) h -= 3.333 * p * std::log10(p);
  }
  return static_cast<float>(h);
}

namespace {

// log10 of four positive normal floats to a few units in the last place: the exponent, and the
// natural logarithm of the mantissa m (taken into [sqrt(1/2), sqrt(2))) by the series 2 atanh s,
// s = (m - 1) / (m + 1).
__m128 Log10Lanes(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  __m128i e = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
  __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
  const __m128 big = _mm_cmpgt_ps(m, _mm_set1_ps(1.41421356f));
  m = _mm_or_ps(_mm_and_ps(big, _mm_mul_ps(m, _mm_set1_ps(0.5f))), _mm_andnot_ps(big, m));
  e = _mm_sub_epi32(e, _mm_castps_si128(big));  // the mask is -1 where halved
  const __m128 one = _mm_set1_ps(1.f);
  const __m128 sv = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
  const __m128 s2 = _mm_mul_ps(sv, sv);
  __m128 series = _mm_add_ps(_mm_set1_ps(1.f / 7), _mm_mul_ps(s2, _mm_set1_ps(1.f / 9)));
  series = _mm_add_ps(_mm_set1_ps(1.f / 5), _mm_mul_ps(s2, series));
  series = _mm_add_ps(_mm_set1_ps(1.f / 3), _mm_mul_ps(s2, series));
  series = _mm_add_ps(one, _mm_mul_ps(s2, series));
  const __m128 ln = _mm_add_ps(_mm_mul_ps(_mm_add_ps(sv, sv), series),
                               _mm_mul_ps(_mm_cvtepi32_ps(e), _mm_set1_ps(0.693147181f)));
  return _mm_mul_ps(ln, _mm_set1_ps(0.434294482f));
}

}  // namespace

float SpectralEntropyFor(const float* ps, int n, float lowThreshold, float highThreshold) {
  double total = 1e-6;
  for (int i = 0; i < n; ++i) total += ps[i];
  // The same bins as SpectralEntropy (each p in double, as there), each term p log10 p in float to
  // a relative 1e-6 or better, summed in double: within 2e-5 of the entropy in all.
  const __m128d totals = _mm_set1_pd(total), cut = _mm_set1_pd(1e-6);
  __m128d sum = _mm_setzero_pd();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(ps + i);
    const __m128d pLo = _mm_div_pd(_mm_cvtps_pd(x), totals);
    const __m128d pHi = _mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), totals);
    const __m128 p = _mm_movelh_ps(_mm_cvtpd_ps(pLo), _mm_cvtpd_ps(pHi));
    const __m128 term = _mm_mul_ps(p, Log10Lanes(p));
    sum = _mm_add_pd(sum, _mm_and_pd(_mm_cmpge_pd(pLo, cut), _mm_cvtps_pd(term)));
    sum = _mm_add_pd(sum, _mm_and_pd(_mm_cmpge_pd(pHi, cut), _mm_cvtps_pd(_mm_movehl_ps(term, term))));
  }
  alignas(16) double lanes[2];
  _mm_store_pd(lanes, sum);
  double h = -3.333 * (lanes[0] + lanes[1]);
  for (; i < n; ++i) {
    const double p = ps[i] / total;
    if (p >= 1e-6) h -= 3.333 * p * std::log10(p);
  }
  constexpr double kMargin = 1e-4;  // beyond that error and the rounding to float
  if (std::fabs(h - lowThreshold) < kMargin || std::fabs(h - highThreshold) < kMargin) return SpectralEntropy(ps, n);
  return static_cast<float>(h);
}

}  // namespace audiodsp
