// The canceller's 128-point real transform (FFTW's plans, see aec/real_transform.h). Spectra are
// kept as 65 complex bins, re[k] = sum x[j] cos(2 pi j k / 128) and im[k] = -sum x[j]
// sin(2 pi j k / 128); im[0] and im[64] are 0. Arrays aligned to kAecAlign bytes take FFTW's
// vector code.
#pragma once

#include "aec/real_transform.h"

constexpr int kAecFftSize = 128;
constexpr int kAecBins = 65;
constexpr int kAecAlign = 32;

using AecComplex = nvfft::Complex;

struct AecFft;

// Null when the transform cannot be planned.
AecFft* AecFft_Create();
void AecFft_Free(AecFft* fft);

// Forward transform of 128 samples into 65 bins.
void AecFft_Forward(const AecFft* fft, const float* x, AecComplex* bins);
// Inverse transform: sum over the bins of re cos - im sin (bins 0 and 64 halved), times scale. A
// scale of 2/128 gives back the samples of a forward transform. The imaginary parts of bins 0 and
// 64 are ignored; the spectrum is overwritten.
void AecFft_Inverse(const AecFft* fft, AecComplex* bins, float scale, float* out);
