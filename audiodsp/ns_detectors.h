// The signal chain and frame detectors around the noise-suppression core's spectral stage:
// transient detector and suppression depth, silence test, pre-emphasis, 50 Hz notch,
// de-emphasis, abrupt-change test and spectral entropy. State starts at zero unless stated.
#pragma once
#include <cstdint>

namespace audiodsp {

// Sign changes between neighbours, zero counting as positive.
int CountCrossings(const int16_t* x, int n);
int CountCrossings(const float* x, int n);

// Clicks and knocks: a frame whose peak stands far above the tracked level with a plausible
// number of sign changes. Three such frames in a row hold the flag for seven more frames.
struct TransientDetector {
  int peak = 0;
  float meanAbs = 0.f;
  int crossings = 0;
  float amplitudePerCrossing = 0.f;
  float peakTrack = 100.f;
  float level = 100.f;  // kept within 100..10000
  int runCount = 0;
  int hold = 0;
  int transientFlag = 0;

  // Runs on the frame's n samples; returns transientFlag.
  int Run(const int16_t* x, int n);
};

// Suppression depth in dB for the wrapper's mode (0 normal, other strong) and the transient flag.
int SuppressionDb(int mode, int transientFlag);

struct SilenceResult {
  double energy = 0;  // sum of squares * 2^-30
  int crossings = 0;
  bool silent = false;
  float ratio = 0.f;  // energy per sign change (0 for a silent frame)
};
// A frame is silent when it never changes sign or its energy is below 1e-4.
SilenceResult TestSilence(const float* x, int n);

// y = x - 0.95 x[n-1].
struct PreEmphasis {
  float memory = 0.f;
  void Run(float* x, int n);
};

// Second-order notch at 50 Hz; state carries over from frame to frame.
struct HumNotch {
  float s0 = 0.f;
  float s1 = 0.f;
  float c = 0.f;
  void Init(int sampleRate);
  void Run(float* x, int n);
};

// y = x + 0.95 y[n-1] on the 16-bit output, clamped and truncated toward zero.
struct DeEmphasis {
  float memory = 0.f;
  void Run(int16_t* x, int n);
};

// 0, or 1 / 2 when the energy-per-crossing ratio or the energy jumped (2 when the ratio fell).
int AbruptChange(double energy, float ratio, double previousEnergy, float previousRatio);

// -sum 3.333 p log10 p over the normalised bin powers (bins with p < 1e-6 left out).
float SpectralEntropy(const float* ps, int n);
// SpectralEntropy for a caller that only compares it with two thresholds: within 1e-4 of it, and
// SpectralEntropy's own value where it lies that near a threshold, so that it always stands on the
// same side of each (at a fraction of the logarithms' cost).
float SpectralEntropyFor(const float* ps, int n, float lowThreshold, float highThreshold);

}  // namespace audiodsp
