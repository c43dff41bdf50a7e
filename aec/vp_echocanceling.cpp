// The voice processor's per-delay frequency-domain echo canceller and its candidate delays.
#include "aec/vp_echocanceling.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kLags = 80;
constexpr int kMaxCandidates = 15;

// The per-bin kernels below run the bins side by side (each bin's arithmetic as it stands). They
// are kept out of line: inlined into their callers, g++ leaves these loops scalar.

// echo += h x far per bin.
__attribute__((noinline)) void PredictTap(const VPComplex* __restrict h, const VPComplex* __restrict far,
                                          VPComplex* __restrict echo, int bins) {
  for (int k = 0; k < bins; ++k) {
    const VPComplex f = far[k];
    echo[k].re += h[k].re * f.re - h[k].im * f.im;
    echo[k].im += h[k].re * f.im + h[k].im * f.re;
  }
}

// One frame's share of the coherence sums of m bins: the powers and the cross-spectrum n x conj(f).
// The first frame's share starts the sums from zero (the caller leaves them unset).
template <bool kFirst>
__attribute__((noinline)) void AccumulateFrame(const VPComplex* __restrict n, const VPComplex* __restrict f,
                                               const float* __restrict np, const float* __restrict fp, int m,
                                               float* __restrict a, float* __restrict b, float* __restrict xr,
                                               float* __restrict xi) {
  for (int j = 0; j < m; ++j) {
    a[j] = (kFirst ? 0.f : a[j]) + np[j];
    b[j] = (kFirst ? 0.f : b[j]) + fp[j];
    xr[j] = (kFirst ? 0.f : xr[j]) + (n[j].re * f[j].re + n[j].im * f[j].im);
    xi[j] = (kFirst ? 0.f : xi[j]) + (n[j].im * f[j].re - n[j].re * f[j].im);
  }
}

// One tap's adaptation of bins 1..bins-1, then its prediction as PredictTap makes it (bin by bin the
// same steps in the same order as an adaptation pass followed by a prediction pass): where the
// bin's coherence c passes the threshold, the smoothed cross-spectrum w, far power p and filter h
// move toward the error's; elsewhere they keep their values. Four bins at a time with SSE, each
// lane computing what the one-bin step computes, in the same order of operations (g++ leaves a
// loop with a division under a condition scalar).
struct AdaptStep {
  float threshold, overall, a, decay, b;
  // The one-bin step.
  void Bin(float c, const VPComplex& nearBin, VPComplex& echoBin, const VPComplex& f, VPComplex& w, float& p,
           VPComplex& h) const {
    if (c > threshold) {
      const float er = nearBin.re - echoBin.re;
      const float ei = nearBin.im - echoBin.im;
      const float mu = ((c - threshold) + 0.001f) * overall * a * 0.3f * decay * b;
      const float keep = 1.f - mu;
      w.re = keep * w.re + mu * (er * f.re + ei * f.im);  // E x conj(F)
      w.im = keep * w.im + mu * (ei * f.re - er * f.im);
      p = keep * p + mu * (f.re * f.re + f.im * f.im);
      const float den = std::max(p, 1e-7f);
      h.re = w.re / den;
      h.im = w.im / den;
    }
    echoBin.re += h.re * f.re - h.im * f.im;
    echoBin.im += h.re * f.im + h.im * f.re;
  }
};

// The real and imaginary parts of four complex values, and back.
inline void Split(const VPComplex* x, __m128& re, __m128& im) {
  const __m128 lo = _mm_loadu_ps(&x[0].re), hi = _mm_loadu_ps(&x[2].re);
  re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}
inline void Join(__m128 re, __m128 im, VPComplex* x) {
  _mm_storeu_ps(&x[0].re, _mm_unpacklo_ps(re, im));
  _mm_storeu_ps(&x[2].re, _mm_unpackhi_ps(re, im));
}
inline __m128 Choose(__m128 mask, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }

__attribute__((noinline)) void AdaptTap(const AdaptStep& step, const float* __restrict c,
                                        const VPComplex* __restrict nearFrame, VPComplex* __restrict echo,
                                        const VPComplex* __restrict far, VPComplex* __restrict w, float* __restrict p,
                                        VPComplex* __restrict h, int bins) {
  const __m128 threshold = _mm_set1_ps(step.threshold), one = _mm_set1_ps(1.f);
  if (bins > 0) {  // bin 0 is predicted only
    echo[0].re += h[0].re * far[0].re - h[0].im * far[0].im;
    echo[0].im += h[0].re * far[0].im + h[0].im * far[0].re;
  }
  int k = 1;
  for (; k + 4 <= bins; k += 4) {
    const __m128 ck = _mm_loadu_ps(c + k);
    const __m128 on = _mm_cmpgt_ps(ck, threshold);
    __m128 fr, fi, nr, ni, xr, xi, wr, wi, hr, hi;
    Split(far + k, fr, fi);
    Split(nearFrame + k, nr, ni);
    Split(echo + k, xr, xi);
    Split(w + k, wr, wi);
    Split(h + k, hr, hi);
    const __m128 er = _mm_sub_ps(nr, xr), ei = _mm_sub_ps(ni, xi);
    __m128 mu = _mm_add_ps(_mm_sub_ps(ck, threshold), _mm_set1_ps(0.001f));
    for (float factor : {step.overall, step.a, 0.3f, step.decay, step.b}) mu = _mm_mul_ps(mu, _mm_set1_ps(factor));
    const __m128 keep = _mm_sub_ps(one, mu);
    const __m128 newWr = _mm_add_ps(_mm_mul_ps(keep, wr), _mm_mul_ps(mu, _mm_add_ps(_mm_mul_ps(er, fr), _mm_mul_ps(ei, fi))));
    const __m128 newWi = _mm_add_ps(_mm_mul_ps(keep, wi), _mm_mul_ps(mu, _mm_sub_ps(_mm_mul_ps(ei, fr), _mm_mul_ps(er, fi))));
    const __m128 pk = _mm_loadu_ps(p + k);
    const __m128 newP = _mm_add_ps(_mm_mul_ps(keep, pk), _mm_mul_ps(mu, _mm_add_ps(_mm_mul_ps(fr, fr), _mm_mul_ps(fi, fi))));
    const __m128 den = _mm_max_ps(_mm_set1_ps(1e-7f), newP);  // std::max(p, 1e-7f)
    Join(Choose(on, newWr, wr), Choose(on, newWi, wi), w + k);
    _mm_storeu_ps(p + k, Choose(on, newP, pk));
    hr = Choose(on, _mm_div_ps(newWr, den), hr);
    hi = Choose(on, _mm_div_ps(newWi, den), hi);
    Join(hr, hi, h + k);
    Join(_mm_add_ps(xr, _mm_sub_ps(_mm_mul_ps(hr, fr), _mm_mul_ps(hi, fi))),
         _mm_add_ps(xi, _mm_add_ps(_mm_mul_ps(hr, fi), _mm_mul_ps(hi, fr))), echo + k);
  }
  for (; k < bins; ++k) step.Bin(c[k], nearFrame[k], echo[k], far[k], w[k], p[k], h[k]);
}

}  // namespace

int VPSelectCandidates(const VPFloatBuffer& instant, const VPFloatBuffer& smoothed, bool marked[80], int standIn,
                       int keep) {
  for (int d = 0; d < kLags; ++d) marked[d] = false;
  if (instant.length() < kLags + 2 || smoothed.length() < kLags + 2) {
    marked[0] = true;
    return 1;
  }
  const float iMax = instant[kLags], sMax = smoothed[kLags];
  const int argI = std::clamp(static_cast<int>(instant[kLags + 1]), 0, kLags - 1);
  // Without a smoothed maximum its lag 0 is no estimate: in an RT60 400 ms room at -85 dBFS the
  // instantaneous peak stayed below the smoothing's 0.85 for 1.2 s after the echo came, and delay 0,
  // the one candidate of every weak hop, won those hops from the filter learnt at 500 ms (the echo
  // passed them almost whole).
  const int argS = std::clamp(sMax > 0.f ? static_cast<int>(smoothed[kLags + 1]) : standIn, 0, kLags - 1);
  const float thrI = std::max(0.7f * iMax, 0.7f);
  const float thrS = std::max(0.85f * sMax, 0.7f);
  int count = 0;
  for (int d = std::max(argI - 4, 0); d < std::min(argI + 4, kLags); ++d) {
    if (instant[d] > thrI) {
      marked[d] = true;
      ++count;
    }
  }
  for (int d = std::max(argS - 4, 0); d < std::min(argS + 4, kLags); ++d) {
    if (smoothed[d] > thrS && !marked[d]) {
      marked[d] = true;
      ++count;
    }
  }
  if (!marked[argS]) {
    marked[argS] = true;
    ++count;
  }
  if (count < kMaxCandidates) {
    const float thr = std::max(thrS, thrI);
    float v[kLags];
    for (int d = 0; d < kLags; ++d) {
      v[d] = (1.0001f - (marked[d] ? 1.f : 0.f)) * std::max(instant[d], smoothed[d]);
      if (v[d] <= thr) v[d] = 0.f;
    }
    for (int round = 0; round < kLags && count < kMaxCandidates; ++round) {
      float best = 0.1f;
      int at = 0;
      for (int d = 0; d < kLags; ++d) {
        if (v[d] > best) {
          best = v[d];
          at = d;
        }
      }
      if (!(best > thr)) break;
      marked[at] = true;
      ++count;
      v[at] = 0.f;
    }
  }
  // In an RT60 400 ms room at -85 dBFS the smoothed peak drifted 4 lags past the echo's 120 ms
  // and the filter learnt there over 166 hops fell out of the choice; the ones around the peak,
  // fits of the room's tail, let most of the echo of those hops through.
  if (keep >= 0 && keep < kLags && !marked[keep]) {
    marked[keep] = true;
    ++count;
  }
  return count;
}

VPEchocanceling::VPEchocanceling(int window, int hop, int delays, int taps, int coherenceFrames, int nearIndex)
    : m_delays(delays),
      m_taps(taps),
      m_coherenceFrames(coherenceFrames),
      m_nearIndex(nearIndex),
      m_window(window),
      m_hop(hop),
      m_half(window / 2) {}

bool VPEchocanceling::Init() {
  const int bins = m_half + 1;
  m_filters.reshape(m_delays, m_taps, bins);
  m_crossSpectra.reshape(m_delays, m_taps, bins);
  m_farPowers.reshape(m_delays, m_taps, bins);
  m_filters.zero();
  m_crossSpectra.zero();
  m_farPowers.zero();
  m_errorPowers.reshape(2, bins);
  m_echoPowers.reshape(2, bins);
  m_errorPowers.zero();
  m_echoPowers.zero();
  m_coherence.resize(bins);
  m_adapted.assign(static_cast<size_t>(std::max(m_delays, 0)), 0);
  return m_coherence.length() == bins && !m_errorPowers[1].empty() && !m_echoPowers[1].empty() &&
         (m_delays < 1 || m_taps < 1 || !m_farPowers[m_delays - 1][m_taps - 1].empty());
}

void VPEchocanceling::Coherence(const VPFrameList& nearList, const VPFrameList& farList, float* out) const {
  const int bins = m_half + 1;
  const int frames = std::max(m_coherenceFrames, 3);
  // The bins run side by side in blocks; each bin's sums still add its frames in order.
  constexpr int kBlock = 64;
  float sumPc = 0.f, sumQ = 0.f;
  for (int k0 = 0; k0 < bins; k0 += kBlock) {
    const int m = std::min(kBlock, bins - k0);
    float a[kBlock], b[kBlock], xr[kBlock], xi[kBlock];
    for (int i = 0; i < frames; ++i) {
      const VPComplex* n = nearList.spectra[i]->data() + k0;
      const VPComplex* f = farList.spectra[i]->data() + k0;
      const float* np = nearList.powers[i]->data() + k0;
      const float* fp = farList.powers[i]->data() + k0;
      (i == 0 ? AccumulateFrame<true> : AccumulateFrame<false>)(n, f, np, fp, m, a, b, xr, xi);
    }
    float p[kBlock], q[kBlock];
    for (int j = 0; j < m; ++j) {
      p[j] = xr[j] * xr[j] + xi[j] * xi[j];
      q[j] = a[j] * b[j];
      out[k0 + j] = p[j] / std::max(q[j], 1e-7f);
    }
    const int lo = std::max(m_coherenceLow - k0, 0), hi = std::min(m_coherenceHigh - k0, m);
    for (int j = lo; j < hi; ++j) {
      sumPc += p[j];
      sumQ += q[j];
    }
  }
  const float c0 = sumPc / std::max(sumQ, 1e-7f);
  if (!(c0 > m_overallThreshold)) {
    for (int k = 0; k < bins; ++k) out[k] = 0.f;
    return;
  }
  out[0] = c0;
  const float* near0 = nearList.powers[0]->data();
  const float* far0 = farList.powers[0]->data();
  for (int k = 1; k < bins; ++k) {
    if (near0[k] > 10000.f * far0[k]) out[k] = 0.f;
  }
}

float VPEchocanceling::Adapt(const float* c, const VPFrameList& nearList, const VPFrameList& farList, int d,
                             VPComplexBuffer& error, VPComplexBuffer& echo) {
  const int bins = m_half + 1;
  const VPComplexBuffer& nearFrame = *nearList.spectra[m_nearIndex];
  for (int k = 0; k < bins; ++k) echo[k] = VPComplex{0.f, 0.f};
  float decay = 1.f;
  const float a = 1.f / (1.00001f - m_binThreshold);
  const float b = 1.f / (1.00001f - m_overallThreshold);
  const bool adapt = c[0] > m_overallThreshold;
  if (adapt && d >= 0 && d < static_cast<int>(m_adapted.size()) && m_adapted[d] < 255) ++m_adapted[d];
  for (int j = 0; j < m_taps; ++j) {
    const VPComplexBuffer& far = *farList.spectra[m_nearIndex + j];
    VPComplexBuffer& h = m_filters[d][j];
    if (adapt) {
      VPComplexBuffer& w = m_crossSpectra[d][j];
      VPFloatBuffer& p = m_farPowers[d][j];
      const AdaptStep step = {m_binThreshold, (c[0] - m_overallThreshold) + 0.01f, a, decay, b};
      AdaptTap(step, c, nearFrame.data(), echo.data(), far.data(), w.data(), p.data(), h.data(), bins);
    } else {
      PredictTap(h.data(), far.data(), echo.data(), bins);
    }
    decay *= 0.7f;
  }
  const VPComplex* n = nearFrame.data();
  VPComplex* e = echo.data();
  VPComplex* r = error.data();
  for (int k = 0; k < bins; ++k) {
    r[k].re = n[k].re - e[k].re;
    r[k].im = n[k].im - e[k].im;
  }
  return BandEnergy(error);
}

float VPEchocanceling::BandEnergy(const VPComplexBuffer& x) const {
  float energy = 0.f;
  for (int k = std::max(m_residualLow, 0); k < std::min(m_residualHigh, x.length()); ++k)
    energy += x[k].re * x[k].re + x[k].im * x[k].im;
  return energy;
}

int VPEchocanceling::MostAdapted() const {
  int best = 0, hops = 0;
  for (size_t d = 0; d < m_adapted.size(); ++d) {
    if (m_adapted[d] > hops) {
      hops = m_adapted[d];
      best = static_cast<int>(d);
    }
  }
  return best;
}

VPStanding VPEchocanceling::Standing(int d, float residual, float nearEnergy) const {
  const int hops = AdaptedHops(d);
  if (hops == 0) return VPStanding::kNever;
  return hops >= kLearntHops || residual <= 0.5f * nearEnergy ? VPStanding::kLearnt : VPStanding::kLearning;
}

bool VPDisplaces(const VPDelayCandidate& a, const VPDelayCandidate& b) {
  if (a.standing == b.standing) return a.residual < b.residual;
  if (a.standing == VPStanding::kNever || b.standing == VPStanding::kNever) return b.standing == VPStanding::kNever;
  if (a.standing == VPStanding::kLearning) return a.residual < b.residual && a.echo >= b.echo;
  return !VPDisplaces(b, a);  // a learnt, b still learning: a wins unless b would displace it
}

float VPEchocanceling::EvaluateDelay(const VPFrameList& nearList, const VPFrameList& farList, int d,
                                     VPComplexBuffer& error, VPComplexBuffer& echo) {
  const int bins = m_half + 1;
  if (error.length() != bins || echo.length() != bins || m_coherence.length() != bins) return -1.f;
  const int nearNeeded = std::max({m_coherenceFrames, 3, m_nearIndex + 1});
  const int farNeeded = std::max(m_nearIndex + m_taps, std::max(m_coherenceFrames, 3));
  if (d < 0 || d >= m_delays || nearList.count < nearNeeded || farList.count < farNeeded) return -1.f;
  Coherence(nearList, farList, m_coherence.data());
  if (m_nearTalk && m_coherence[0] < kTalkCoherence) m_coherence.zero();  // predicts, adapts nothing
  return Adapt(m_coherence.data(), nearList, farList, d, error, echo);
}

void VPEchocanceling::Commit(const VPFrameList& nearList, VPComplexBuffer& error, const VPComplexBuffer& echo,
                             int slot) {
  const int bins = m_half + 1;
  if (slot < 0 || slot > 1 || error.length() < bins || echo.length() < bins) return;
  const VPComplexBuffer& nearFrame = *nearList.spectra[m_nearIndex];
  VPFloatBuffer& errorPower = m_errorPowers[slot];
  VPFloatBuffer& echoPower = m_echoPowers[slot];
  for (int k = 0; k < bins; ++k) {
    errorPower[k] = error[k].re * error[k].re + error[k].im * error[k].im;
    echoPower[k] = echo[k].re * echo[k].re + echo[k].im * echo[k].im;
  }
  for (int k = 1; k < bins; ++k) {
    const float n = nearFrame[k].re * nearFrame[k].re + nearFrame[k].im * nearFrame[k].im;
    if (1.2f * n < errorPower[k]) {
      const float s = std::sqrt(n / errorPower[k]);
      error[k].re *= s;
      error[k].im *= s;
      errorPower[k] = n;
    }
  }
}

void VPLargestNearEcho(const VPFloatBuffer& winner, const VPBufferList<float>& echoes, const float* residuals,
                       int count, float best, float factor, VPFloatBuffer& into) {
  const int bins = std::min(winner.length(), into.length());
  std::memcpy(into.data(), winner.data(), sizeof(float) * static_cast<size_t>(bins));
  for (int i = 0; i < count && i < echoes.count(); ++i) {
    if (!(residuals[i] <= factor * best)) continue;
    const float* p = echoes[i].data();
    float* to = into.data();
    for (int k = 0; k < bins && k < echoes[i].length(); ++k) to[k] = std::max(to[k], p[k]);
  }
}
