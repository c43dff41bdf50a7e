#include "aec/aec_fft.h"

#include <new>

struct AecFft {
  const nvfft::RealTransform* transform;
};

AecFft* AecFft_Create() {
  const nvfft::RealTransform* t = nvfft::RealTransform::Get(kAecFftSize);
  if (!t) return nullptr;
  return new (std::nothrow) AecFft{t};
}

void AecFft_Free(AecFft* fft) { delete fft; }

void AecFft_Forward(const AecFft* fft, const float* x, AecComplex* bins) {
  fft->transform->Forward(x, bins);
  bins[0].im = 0.f;
  bins[kAecBins - 1].im = 0.f;
}

void AecFft_Inverse(const AecFft* fft, AecComplex* bins, float scale, float* out) {
  // The transform sums the full conjugate-symmetric spectrum, which is twice the half-spectrum
  // sum with halved end bins; hence the half scale.
  fft->transform->Inverse(bins, out);
  const float s = 0.5f * scale;
  for (int i = 0; i < kAecFftSize; ++i) out[i] *= s;
}
