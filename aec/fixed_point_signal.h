// Two stateless fixed-point signal routines of the echo canceller's signal set, used by the
// concealment's signal analysis of the voice DSP library (pitch period and LPC estimates). They
// keep no state and may run on any number of threads at once.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// out[i] = sum over j < length of (first[j] x second[step x i + j]) >> shift, for i < count:
// every product is shifted (arithmetically) before it is added, and the sum wraps in 32 bits.
// The second sequence is read at step x i + j, so with step -1 the count - 1 samples before it
// must be readable. Nothing is written for count < 1; length < 1 gives count zeros. A shift
// outside 0..31 is taken as the nearest of them.
void CrossCorrelationFix(int32_t* out, const int16_t* first, const int16_t* second, int16_t length, int16_t count,
                         int16_t shift, int16_t step);

// Decimating FIR filter with Q12 taps (4096 = 1.0): output k is
// (2048 + sum over j of coefficients[j] x input[delay + k x factor - j]) >> 12, saturated to 16
// bits. Reads back coefficientCount - 1 samples before input[delay]. 0, or -1 with nothing
// written when the output length, the coefficient count or the factor is below 1 or the input
// is shorter than delay + (outputLength - 1) x factor + 1.
int32_t DownsampleFirFix(const int16_t* input, int32_t inputLength, int16_t* output, int32_t outputLength,
                         const int16_t* coefficients, int32_t coefficientCount, int32_t factor, int32_t delay);

#ifdef __cplusplus
}
#endif
