// The fixed-ratio conversion kernels behind the sample-rate converter. Each kernel converts one
// channel of 16-bit samples and keeps its filter history in a per-channel state that starts
// zeroed. Integer ratios (x2, /2, x3, /3) use short recursive filters; the kernels between the
// 44.1 kHz family and 8/16/48 kHz upsample with a low-pass filter at the high rate, repeat or
// drop one high-rate value in every 441 and keep every N-th value. Outputs are saturated to
// 16 bits and truncated toward zero.
#pragma once
#include <cstdint>

namespace audiodsp {

enum ResampleMode : int {
  kResampleUp2 = 0,       // ratio exactly 2, up: two-branch all-pass
  kResampleDown2 = 1,     // ratio exactly 2, down: two-branch all-pass
  kResample16To44 = 2,    // x11 IIR, one value repeated per 440, /4
  kResample8To44 = 3,     // x2 (mode 0), then mode 2
  kResample44To8 = 4,     // x2 IIR, one value dropped per 441, /11
  kResample44To16 = 5,    // x4 IIR, one value dropped per 441, /11
  kResampleDown3 = 6,     // biquad low-pass, /3
  kResampleUp3 = 7,       // x3 zero-stuffing biquad
  kResample44To48 = 8,    // x12 polyphase FIR, one value dropped per 441, /11
  kResample48To44 = 9,    // x11 IIR, one value repeated per 440, /12
  kResample11To48 = 12,   // x4 polyphase FIR, then mode 8
  kResample22To48 = 13,   // x2 polyphase FIR, then mode 8
  kResampleGeneral = 14,  // every other pair: the speexdsp resampler
};

// The mode for a rate pair (rates must be positive).
int SelectResampleMode(int inRate, int outRate);

// Samples per channel that one call of the mode's kernel accepts; 0 when the kernel has no limit
// of its own.
int ResampleKernelLimit(int mode);

// The filter history of one channel.
struct ResampleKernelState {
  float allpass[5];     // x2 / /2 sections (the fifth word: the last input of the previous call)
  float biquad[2];      // x3 / /3
  float cascade[6][3];  // previous input, q and previous output of each cascade section
  float lastValue;      // last high-rate value of the previous block (modes 2, 3, 9)
  int16_t fir[6];       // inputs carried into the next call by the x4 / x2 FIRs (modes 12, 13)
  int16_t fir12[4];     // inputs carried into the next call by the x12 FIR (mode 8)
};

// Converts n samples of one channel with the kernel of `mode` (0..13, not 10 or 11) and writes
// exactly outCount samples. Positions past the last whole block or group repeat the last output
// (0 before any). The caller keeps n within ResampleKernelLimit.
void RunResampleKernel(int mode, ResampleKernelState* st, const int16_t* in, int n, int16_t* out,
                       int outCount);

}  // namespace audiodsp
