// Fixed-point signal routines of the click concealer's expansion: peaks and normalisation,
// dot products and correlations with scaling shifts, Q12 filters, the Levinson-Durbin recursion,
// an approximate 32-bit division, peak picking with parabolic refinement, a lag search by least
// distortion and a Q14 cross-fade.
//
// Samples are int16; sums are int32 and wrap around in two's complement (nothing saturates unless
// a routine says so); right shifts of signed values are arithmetic; Qn means scaled by 2^n. All
// routines work on the caller's arrays and allocate nothing. The hi/low split of a 32-bit v is
// hi = v >> 16, low = (v - (hi << 16)) >> 1.
#pragma once
#include <cstdint>

namespace audiodsp {

// Largest |x[i]|, |-32768| counted as 32767; -1 for a null array or n <= 0.
int16_t PeakAbs16(const int16_t* x, int n);
// Largest |x[i]|, |INT32_MIN| counted as INT32_MAX; -1 for a null array or n <= 0.
int32_t PeakAbs32(const int32_t* x, int n);
// Left shifts that bring x (or ~x when negative) into 2^30 .. 2^31 - 1; 0 for 0, 31 for -1.
int Norm32(int32_t x);
// Floor of the square root; 0 for x <= 0.
int32_t SqrtFloor(int32_t x);
// num / den truncated towards zero; INT32_MAX when den is 0.
int32_t DivideBy16(int32_t num, int16_t den);
// num / ((denHi << 16) + (denLow << 1)) in Q31, approximately (a Newton step on a 16-bit
// reciprocal).
int32_t DivideHiLow(int32_t num, int16_t denHi, int16_t denLow);
// sum of (a[i] * b[i]) >> shift.
int32_t DotShifted(const int16_t* a, const int16_t* b, int n, int shift);
// out[k] = sum_{j<n} (s1[j] * s2[step * k + j]) >> shift for k < lags; step may be negative.
// Nothing is written for lags < 1. This and DecimateFir are the echo canceller's routines
// (aec/fixed_point_signal.h).
void CrossCorrelate(int32_t* out, const int16_t* s1, const int16_t* s2, int n, int lags, int shift, int step);
// out[k] = sat16((2048 + sum_{j<count} coeffs[j] * in[delay + k * factor - j]) >> 12) for k < outCount
// (Q12 coefficients; the filter reaches back before in[delay]). 0, or -1 with nothing written
// for outCount < 1, count < 1 or inLength < delay + (outCount - 1) * factor + 1.
int DecimateFir(const int16_t* in, int inLength, int16_t* out, int outCount, const int16_t* coeffs, int count,
                int factor, int delay);
// CrossCorrelate with the shift that keeps the sums inside 32 bits, chosen from the peaks of both
// sequences over the span the lags reach. Returns that shift.
int CrossCorrelateAutoShift(const int16_t* s1, const int16_t* s2, int n, int lags, int step, int32_t* out);
// out[i] = in[i] >> shift when shift > 0, else in[i] << -shift, kept to 16 bits.
void Shift16(int16_t* out, const int16_t* in, int n, int shift);
// out[i] = sat16(in[i] >> shift) for shift >= 0, sat16(in[i] << -shift) otherwise.
void Shift32To16(int16_t* out, int n, const int32_t* in, int shift);
// out[i] = (in[i] * gain + offset) >> shift, kept to its low 16 bits. out may equal in.
void ScaleOffsetShift(int16_t* out, const int16_t* in, int16_t gain, int32_t offset, int shift, int n);
// out[i] = (a[i] * gainA + b[i] * gainB + ((1 << shift) >> 1)) >> shift, kept to 16 bits. 0, or
// -1 with nothing written for a null array, n < 1 or shift < 0.
int ScaleAddRounded(const int16_t* a, int16_t gainA, const int16_t* b, int16_t gainB, int shift, int16_t* out, int n);
// Moving average in Q12: out[i] = (clamp(sum_{j<count} b[j] * in[i - j]) + 2048) >> 12 for i < n;
// count - 1 history samples lie before in.
void FirQ12(const int16_t* in, int16_t* out, const int16_t* b, int count, int n);
// All-pole filter in Q12: out[i] = (clamp(a[0] * in[i] - sum_{j=1..count-1} a[j] * out[i - j]) +
// 2048) >> 12 for i < n; count - 1 history samples lie before out.
void AllPoleQ12(const int16_t* in, int16_t* out, const int16_t* a, int count, int n);
// Order-6 recursion from r[0..6]: predictor a[0..6] in Q12 (a[0] = 4096) and reflection
// coefficients k[0..5] in Q15. 1 when stable; 0 at once (a untouched) when a reflection
// coefficient exceeds 32750 in magnitude.
constexpr int kLpcOrder = 6;
int LevinsonDurbin(const int32_t* r, int16_t* a, int16_t* k);
// Three peaks of data[0 .. length - 2] (data is modified): indices at 2 * fm times the
// resolution of data, refined by FitParabola, and their values.
constexpr int kPeakCount = 3;
void FindPeaks(int16_t* data, int length, int fm, int* index, int16_t* value);
// Parabolic refinement of the peak at p[1] among p[0..2]: *index (the position of p[1]) becomes
// the refined position at 2 * fm times the resolution; *value the refined peak value.
void FitParabola(const int16_t* p, int fm, int* index, int16_t* value);
// The lag in minLag..maxLag of least sum_{j<n} |s[j] - s[j - lag]| (the first of equal ones) and
// that sum; 0 and INT32_MAX when minLag > maxLag.
int MinimumDistortion(const int16_t* s, int minLag, int maxLag, int n, int32_t* distortion);
// out[i] = (f * x1[i] + (16384 - f) * x2[i] + 8192) >> 14 with f starting at *factor and falling
// by dec per sample; the final f is written back.
void CrossFadeQ14(const int16_t* x1, const int16_t* x2, int n, int16_t* factor, int16_t dec, int16_t* out);

}  // namespace audiodsp
