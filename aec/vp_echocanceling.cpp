// The voice processor's per-delay frequency-domain echo canceller and its candidate delays.
#include "aec/vp_echocanceling.h"

#include <algorithm>
#include <cmath>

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
__attribute__((noinline)) void AccumulateFrame(const VPComplex* __restrict n, const VPComplex* __restrict f,
                                               const float* __restrict np, const float* __restrict fp, int m,
                                               float* __restrict a, float* __restrict b, float* __restrict xr,
                                               float* __restrict xi) {
  for (int j = 0; j < m; ++j) {
    a[j] += np[j];
    b[j] += fp[j];
    xr[j] += n[j].re * f[j].re + n[j].im * f[j].im;
    xi[j] += n[j].im * f[j].re - n[j].re * f[j].im;
  }
}

}  // namespace

int VPSelectCandidates(const VPFloatBuffer& instant, const VPFloatBuffer& smoothed, bool marked[80]) {
  for (int d = 0; d < kLags; ++d) marked[d] = false;
  if (instant.length() < kLags + 2 || smoothed.length() < kLags + 2) {
    marked[0] = true;
    return 1;
  }
  const float iMax = instant[kLags], sMax = smoothed[kLags];
  const int argI = std::clamp(static_cast<int>(instant[kLags + 1]), 0, kLags - 1);
  const int argS = std::clamp(static_cast<int>(smoothed[kLags + 1]), 0, kLags - 1);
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
    float a[kBlock] = {}, b[kBlock] = {}, xr[kBlock] = {}, xi[kBlock] = {};
    for (int i = 0; i < frames; ++i) {
      const VPComplex* n = nearList.spectra[i]->data() + k0;
      const VPComplex* f = farList.spectra[i]->data() + k0;
      const float* np = nearList.powers[i]->data() + k0;
      const float* fp = farList.powers[i]->data() + k0;
      AccumulateFrame(n, f, np, fp, m, a, b, xr, xi);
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
  for (int j = 0; j < m_taps; ++j) {
    const VPComplexBuffer& far = *farList.spectra[m_nearIndex + j];
    VPComplexBuffer& h = m_filters[d][j];
    if (adapt) {
      VPComplexBuffer& w = m_crossSpectra[d][j];
      VPFloatBuffer& p = m_farPowers[d][j];
      const float overall = (c[0] - m_overallThreshold) + 0.01f;
      for (int k = 1; k < bins; ++k) {
        if (!(c[k] > m_binThreshold)) continue;
        const VPComplex f = far[k];
        const float er = nearFrame[k].re - echo[k].re;
        const float ei = nearFrame[k].im - echo[k].im;
        const float mu = ((c[k] - m_binThreshold) + 0.001f) * overall * a * 0.3f * decay * b;
        const float keep = 1.f - mu;
        w[k].re = keep * w[k].re + mu * (er * f.re + ei * f.im);  // E x conj(F)
        w[k].im = keep * w[k].im + mu * (ei * f.re - er * f.im);
        p[k] = keep * p[k] + mu * (f.re * f.re + f.im * f.im);
        const float den = std::max(p[k], 1e-7f);
        h[k].re = w[k].re / den;
        h[k].im = w[k].im / den;
      }
    }
    decay *= 0.7f;
    PredictTap(h.data(), far.data(), echo.data(), bins);
  }
  float residual = 0.f;
  const VPComplex* n = nearFrame.data();
  VPComplex* e = echo.data();
  VPComplex* r = error.data();
  for (int k = 0; k < bins; ++k) {
    r[k].re = n[k].re - e[k].re;
    r[k].im = n[k].im - e[k].im;
  }
  for (int k = std::max(m_residualLow, 0); k < std::min(m_residualHigh, bins); ++k)
    residual += r[k].re * r[k].re + r[k].im * r[k].im;
  return residual;
}

float VPEchocanceling::EvaluateDelay(const VPFrameList& nearList, const VPFrameList& farList, int d,
                                     VPComplexBuffer& error, VPComplexBuffer& echo) {
  const int bins = m_half + 1;
  if (error.length() != bins || echo.length() != bins || m_coherence.length() != bins) return -1.f;
  const int nearNeeded = std::max({m_coherenceFrames, 3, m_nearIndex + 1});
  const int farNeeded = std::max(m_nearIndex + m_taps, std::max(m_coherenceFrames, 3));
  if (d < 0 || d >= m_delays || nearList.count < nearNeeded || farList.count < farNeeded) return -1.f;
  Coherence(nearList, farList, m_coherence.data());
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
