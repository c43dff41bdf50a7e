// The canceller's 128-point real transform. Spectra are kept as re[0..64] and im[0..64] with the
// sine sums taken positive (im[k] = sum x[j] sin(2 pi j k / 128)); im[0] and im[64] are 0.
#pragma once

constexpr int kAecFftSize = 128;
constexpr int kAecBins = 65;

struct AecFft;

AecFft* AecFft_Create();
void AecFft_Free(AecFft* fft);

// Forward transform of 128 samples.
void AecFft_Forward(AecFft* fft, const float* x, float* re, float* im);
// Inverse transform: sum over the bins of re cos + im sin (bins 0 and 64 halved), times scale.
// A scale of 2/128 gives back the samples of a forward transform. With conjugate set, im is
// negated first. The imaginary parts of bins 0 and 64 are ignored.
void AecFft_Inverse(AecFft* fft, const float* re, const float* im, bool conjugate, float scale, float* out);
