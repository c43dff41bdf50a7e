/*
 * Wraps a kiss_fftr forward and inverse plan of one size, converting between kiss's n/2 + 1
 * complex bins and n packed floats. Both directions share one bin buffer, so calls on the same
 * object must not overlap.
 */
#include "audiodsp/packed_real_fft.h"

#include <kiss_fftr.h>

#include <cstdlib>
#include <new>

namespace audiodsp {

PackedRealFft* PackedRealFft::Create(int n) {
  if (n < 2 || (n & 1)) return nullptr;
  PackedRealFft* f = new (std::nothrow) PackedRealFft();
  if (!f) return nullptr;
  f->m_nSize = n;
  f->m_pForward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  f->m_pInverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
  f->m_pBins = std::malloc(sizeof(kiss_fft_cpx) * (n / 2 + 1));
  if (!f->m_pForward || !f->m_pInverse || !f->m_pBins) {
    // The destructor also handles a partly built object, since members not allocated are still
    // null.
    delete f;
    return nullptr;
  }
  return f;
}

PackedRealFft::~PackedRealFft() {
  kiss_fftr_free(m_pForward);
  kiss_fftr_free(m_pInverse);
  std::free(m_pBins);
}

void PackedRealFft::Forward(const float* in, float* out) {
  const int n = m_nSize;
  kiss_fft_cpx* bins = static_cast<kiss_fft_cpx*>(m_pBins);
  // The input is consumed before out is written, which permits in == out.
  kiss_fftr(m_pForward, in, bins);
  const float scale = 1.f / static_cast<float>(n);
  out[0] = bins[0].r * scale;
  // For n = 8, bins 1 to 3 fill out[1] to out[6].
  for (int i = 1; i < n / 2; ++i) {
    out[2 * i - 1] = bins[i].r * scale;
    out[2 * i] = bins[i].i * scale;
  }
  out[n - 1] = bins[n / 2].r * scale;
}

void PackedRealFft::Inverse(const float* in, float* out) {
  const int n = m_nSize;
  kiss_fft_cpx* bins = static_cast<kiss_fft_cpx*>(m_pBins);
  bins[0].r = in[0];
  bins[0].i = 0.f;
  for (int i = 1; i < n / 2; ++i) {
    bins[i].r = in[2 * i - 1];
    bins[i].i = in[2 * i];
  }
  bins[n / 2].r = in[n - 1];
  bins[n / 2].i = 0.f;
  kiss_fftri(m_pInverse, bins, out);  // the input has been read whole
}

}  // namespace audiodsp
