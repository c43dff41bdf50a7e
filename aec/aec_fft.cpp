#include "aec/aec_fft.h"

#include <kiss_fftr.h>

#include <cstdlib>

struct AecFft {
  kiss_fftr_cfg forward;
  kiss_fftr_cfg inverse;
  kiss_fft_cpx bins[kAecBins];
};

AecFft* AecFft_Create() {
  auto* fft = static_cast<AecFft*>(std::calloc(1, sizeof(AecFft)));
  if (!fft) return nullptr;
  fft->forward = kiss_fftr_alloc(kAecFftSize, 0, nullptr, nullptr);
  fft->inverse = kiss_fftr_alloc(kAecFftSize, 1, nullptr, nullptr);
  if (!fft->forward || !fft->inverse) {
    AecFft_Free(fft);
    return nullptr;
  }
  return fft;
}

void AecFft_Free(AecFft* fft) {
  if (!fft) return;
  kiss_fftr_free(fft->forward);
  kiss_fftr_free(fft->inverse);
  std::free(fft);
}

void AecFft_Forward(AecFft* fft, const float* x, float* re, float* im) {
  kiss_fftr(fft->forward, x, fft->bins);
  for (int k = 0; k < kAecBins; ++k) {
    re[k] = fft->bins[k].r;
    im[k] = -fft->bins[k].i;
  }
  im[0] = 0.f;
  im[kAecBins - 1] = 0.f;
}

void AecFft_Inverse(AecFft* fft, const float* re, const float* im, bool conjugate, float scale, float* out) {
  // The library's inverse sums the full conjugate-symmetric spectrum, which is twice the half-
  // spectrum sum with halved end bins; hence the half scale.
  const float sign = conjugate ? 1.f : -1.f;
  fft->bins[0].r = re[0];
  fft->bins[0].i = 0.f;
  for (int k = 1; k < kAecBins - 1; ++k) {
    fft->bins[k].r = re[k];
    fft->bins[k].i = sign * im[k];
  }
  fft->bins[kAecBins - 1].r = re[kAecBins - 1];
  fft->bins[kAecBins - 1].i = 0.f;
  kiss_fftri(fft->inverse, fft->bins, out);
  const float s = 0.5f * scale;
  for (int i = 0; i < kAecFftSize; ++i) out[i] *= s;
}
