/*
 * Integer building blocks for speech analysis and synthesis: peaks and normalisation, correlation,
 * filtering, linear prediction, peak interpolation and cross-fading. Nothing is remembered between
 * calls; the caller owns the buffers, including the past samples that some routines read before
 * the pointer they are given. 32-bit fractions are split into a high and a low half so that
 * products need only 16-bit factors, and it matters to the results which steps wrap and which
 * saturate.
 */
#include "audiodsp/fixed_point.h"

#include <algorithm>
#include <cstdlib>

#include "aec/fixed_point_signal.h"

namespace audiodsp {
namespace {

// Two's-complement wrap-around of a wider value, and left shifts that wrap like the hardware
// does (a plain shift of a negative or overflowing int is undefined).
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline int32_t Shl(int32_t v, int s) { return static_cast<int32_t>(static_cast<uint32_t>(v) << s); }
inline int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
inline int16_t Sat16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }
inline int32_t Abs32(int32_t v) { return v == INT32_MIN ? INT32_MIN : (v < 0 ? -v : v); }
inline int16_t Hi(int32_t v) { return static_cast<int16_t>(v >> 16); }
// The low half is stored shifted down by one, so it is never negative; bit 0 is lost. 0x12345679
// splits into 0x1234 and 0x2B3C, and Join gives back 0x12345678.
inline int16_t Lo(int32_t v) { return static_cast<int16_t>((v - Shl(Hi(v), 16)) >> 1); }
inline int32_t Join(int16_t hi, int16_t lo) { return Wrap(static_cast<int64_t>(Shl(hi, 16)) + Shl(lo, 1)); }

}  // namespace

// The magnitude of -32768 does not fit the return type and is reported as 32767; -1 marks empty or
// null input.
int16_t PeakAbs16(const int16_t* x, int n) {
  if (!x || n <= 0) return -1;
  int32_t peak = 0;
  for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(x[i])));
  return static_cast<int16_t>(std::min(peak, 32767));
}

int32_t PeakAbs32(const int32_t* x, int n) {
  if (!x || n <= 0) return -1;
  int64_t peak = 0;
  for (int i = 0; i < n; ++i) peak = std::max<int64_t>(peak, std::llabs(static_cast<int64_t>(x[i])));
  return static_cast<int32_t>(std::min<int64_t>(peak, INT32_MAX));
}

// Counts the left shifts that bring x to full scale without changing its sign: 1 gives 30 and -1
// gives 31. Zero gives 0.
int Norm32(int32_t x) {
  if (x == 0) return 0;
  const uint32_t y = x < 0 ? ~static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  return y == 0 ? 31 : __builtin_clz(y) - 1;
}

int32_t SqrtFloor(int32_t x) {
  if (x <= 0) return 0;
  uint32_t rest = static_cast<uint32_t>(x), root = 0;
  // Finds one result bit per round, starting at the largest power of four an int32_t can hold. For
  // x = 10, bit 4 leaves rest 6 and root 4, then bit 1 leaves rest 1 and root 3.
  for (uint32_t bit = 1u << 30; bit; bit >>= 2) {
    if (rest >= root + bit) {
      rest -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return static_cast<int32_t>(root);
}

int32_t DivideBy16(int32_t num, int16_t den) {
  if (den == 0) return INT32_MAX;
  // The 64-bit quotient lets INT32_MIN / -1 wrap instead of overflowing.
  return Wrap(static_cast<int64_t>(num) / den);
}

// Q31 quotient from a 16-bit estimate of 1 / den, improved by one Newton step, then multiplied by
// num. denHi must be at least 16384, or the estimate no longer fits 16 bits, and num must be
// smaller than the denominator. 0.25 / 0.5 comes out close to 0.5.
int32_t DivideHiLow(int32_t num, int16_t denHi, int16_t denLow) {
  const int16_t approx = Low16(DivideBy16(0x1FFFFFFF, denHi));
  int32_t t = Wrap(2 * (static_cast<int64_t>(denHi * approx) + ((denLow * approx) >> 15)));
  t = Wrap(static_cast<int64_t>(INT32_MAX) - t);
  const int16_t tHi = Hi(t), tLo = Lo(t);
  const int32_t r = Wrap(2 * (static_cast<int64_t>(tHi * approx) + ((tLo * approx) >> 15)));
  const int16_t rHi = Hi(r), rLo = Lo(r);
  const int16_t nHi = Hi(num), nLo = Lo(num);
  const int32_t q = Wrap(static_cast<int64_t>(nHi * rHi) + ((nHi * rLo) >> 15) + ((nLo * rHi) >> 15));
  return Shl(q, 3);
}

int32_t DotShifted(const int16_t* a, const int16_t* b, int n, int shift) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += (a[i] * b[i]) >> shift;
  return Wrap(sum);
}

// The echo canceller's signal set holds these two routines; the expansion calls them here.
void CrossCorrelate(int32_t* out, const int16_t* s1, const int16_t* s2, int n, int lags, int shift, int step) {
  // These values are narrowed to 16 bits below; if one does not fit, out is left untouched.
  if (lags < 1 || n > INT16_MAX || lags > INT16_MAX || step < INT16_MIN || step > INT16_MAX) return;
  CrossCorrelationFix(out, s1, s2, static_cast<int16_t>(n), static_cast<int16_t>(lags), static_cast<int16_t>(shift),
                      static_cast<int16_t>(step));
}

int DecimateFir(const int16_t* in, int inLength, int16_t* out, int outCount, const int16_t* coeffs, int count,
                int factor, int delay) {
  return DownsampleFirFix(in, inLength, out, outCount, coeffs, count, factor, delay);
}

// Picks the smallest shift estimated from the peaks to keep a sum of n products within 32 bits,
// and returns it so the caller can rescale. With n = 60 and both peaks 10000, factor is 100000000
// / 35791394 = 2 and the shift is 2: 60 * 25000000 fits, while a shift of 1 would reach
// 3000000000.
int CrossCorrelateAutoShift(const int16_t* s1, const int16_t* s2, int n, int lags, int step, int32_t* out) {
  const int32_t m1 = PeakAbs16(s1, n);
  const int d = step * (lags - 1);
  // The lags move s2 by up to d samples, backwards when step is negative, so the peak must cover
  // that whole span.
  const int32_t m2 = PeakAbs16(d >= 0 ? s2 : s2 + d, n + std::abs(d));
  const int32_t factor = n > 0 ? (m1 * m2) / (INT32_MAX / n) : 0;
  const int shift = factor == 0 ? 0 : 31 - Norm32(factor);
  CrossCorrelate(out, s1, s2, n, lags, shift, step);
  return shift;
}

void Shift16(int16_t* out, const int16_t* in, int n, int shift) {
  // A left shift wraps here, whereas Shift32To16 saturates.
  for (int i = 0; i < n; ++i) out[i] = shift > 0 ? static_cast<int16_t>(in[i] >> shift) : Low16(Shl(in[i], -shift));
}

void Shift32To16(int16_t* out, int n, const int32_t* in, int shift) {
  for (int i = 0; i < n; ++i) out[i] = Sat16(shift >= 0 ? in[i] >> shift : Shl(in[i], -shift));
}

void ScaleOffsetShift(int16_t* out, const int16_t* in, int16_t gain, int32_t offset, int shift, int n) {
  for (int i = 0; i < n; ++i) out[i] = Low16(Wrap(static_cast<int64_t>(in[i] * gain) + offset) >> shift);
}

int ScaleAddRounded(const int16_t* a, int16_t gainA, const int16_t* b, int16_t gainB, int shift, int16_t* out, int n) {
  if (!a || !b || !out || n < 1 || shift < 0) return -1;
  // Half of the divisor, written so that a shift of 0 gives 0.
  const int32_t round = (1 << shift) >> 1;
  for (int i = 0; i < n; ++i)
    out[i] = Low16(Wrap(static_cast<int64_t>(a[i] * gainA) + b[i] * gainB + round) >> shift);
  return 0;
}

// in must be preceded by count - 1 valid samples, since b[j] weights the sample j places back.
void FirQ12(const int16_t* in, int16_t* out, const int16_t* b, int count, int n) {
  for (int i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int j = 0; j < count; ++j) sum += b[j] * in[i - j];
    // The upper limit is 32767 * 4096 + 2047, so adding the rounding term cannot push the result
    // past 32767.
    out[i] = static_cast<int16_t>((std::clamp<int32_t>(Wrap(sum), -134217728, 134215679) + 2048) >> 12);
  }
}

// Each output feeds the following ones, so the count - 1 samples before out must hold the filter's
// previous outputs.
void AllPoleQ12(const int16_t* in, int16_t* out, const int16_t* a, int count, int n) {
  for (int i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int j = count - 1; j > 0; --j) sum += a[j] * out[i - j];
    const int32_t o = Wrap(static_cast<int64_t>(a[0] * in[i]) - Wrap(sum));
    out[i] = static_cast<int16_t>((std::clamp<int32_t>(o, -134217728, 134215679) + 2048) >> 12);
  }
}

namespace {

// (hi1, lo1) x (hi2, lo2) as the recursion forms it, before the final doubling.
inline int64_t HiLowProduct(int16_t hi1, int16_t lo1, int16_t hi2, int16_t lo2) {
  // The low-by-low term is dropped as too small to matter. 0.5 * 0.5 gives 2^28, which the
  // doubling turns into 0.25 in Q31.
  return static_cast<int64_t>(hi1 * hi2) + ((hi1 * lo2) >> 15) + ((lo1 * hi2) >> 15);
}

// 1 - k^2 in Q31 for a reflection coefficient in hi/low form.
inline int32_t OneMinusSquare(int16_t kHi, int16_t kLo) {
  // The cross term occurs twice in a square, hence a shift of 14 rather than 15.
  const int32_t square = Shl(Wrap(((kHi * kLo) >> 14) + static_cast<int64_t>(kHi * kHi)), 1);
  return Wrap(static_cast<int64_t>(INT32_MAX) - Abs32(square));
}

}  // namespace

// Turns autocorrelations r[0..kLpcOrder] into a prediction filter a in Q12 and reflection
// coefficients k in Q15, raising the order by one per round. Returns 0 when a coefficient from the
// second on comes too close to 1 for a stable filter; a is then not written and k only partly.
int LevinsonDurbin(const int32_t* r, int16_t* a, int16_t* k) {
  constexpr int kOrder = kLpcOrder;
  int16_t rHi[kOrder + 1], rLo[kOrder + 1], aHi[kOrder + 1] = {}, aLo[kOrder + 1] = {};
  int16_t nextHi[kOrder + 1] = {}, nextLo[kOrder + 1] = {};
  // One common shift keeps the ratios intact and gives DivideHiLow the full-scale denominator it
  // needs. It relies on r[0] being the largest magnitude, as in any true autocorrelation.
  int norm = Norm32(r[0]);
  for (int i = 0; i <= kOrder; ++i) {
    const int32_t v = Shl(r[i], norm);
    rHi[i] = Hi(v);
    rLo[i] = Lo(v);
  }
  const int32_t r1 = Join(rHi[1], rLo[1]);
  int32_t kk = DivideHiLow(Abs32(r1), rHi[0], rLo[0]);
  if (r1 > 0) kk = Wrap(-static_cast<int64_t>(kk));
  int16_t kHi = Hi(kk), kLo = Lo(kk);
  k[0] = kHi;
  // Filter coefficients are held in Q27, since they can exceed 1.
  const int32_t a1 = kk >> 4;
  aHi[1] = Hi(a1);
  aLo[1] = Lo(a1);
  int32_t t = OneMinusSquare(kHi, kLo);
  // alpha is the remaining prediction error, kept at full scale with its total shift in alphaExp.
  int32_t alpha = Shl(Wrap(HiLowProduct(rHi[0], rLo[0], Hi(t), Lo(t))), 1);
  int alphaExp = Norm32(alpha);
  alpha = Shl(alpha, alphaExp);
  int16_t alphaHi = Hi(alpha), alphaLo = Lo(alpha);

  for (int i = 2; i <= kOrder; ++i) {
    int64_t sum = 0;
    for (int j = 1; j < i; ++j) {
      sum += Shl(rHi[j] * aHi[i - j], 1);
      sum += Shl(Wrap(((rHi[j] * aLo[i - j]) >> 15) + ((rLo[j] * aHi[i - j]) >> 15)), 1);
    }
    // Brings the Q27 sum to Q31 so that r[i] can be added.
    int32_t s = Shl(Wrap(sum), 4);
    s = Wrap(static_cast<int64_t>(s) + Join(rHi[i], rLo[i]));
    int32_t q = DivideHiLow(Abs32(s), alphaHi, alphaLo);
    if (s > 0) q = Wrap(-static_cast<int64_t>(q));
    norm = Norm32(q);
    // Dividing by the scaled-up alpha made q too small by alphaExp bits. Without room to shift
    // back it saturates, which the stability check below then rejects.
    if (alphaExp <= norm || q == 0)
      q = Shl(q, alphaExp);
    else
      q = q > 0 ? INT32_MAX : INT32_MIN;
    kHi = Hi(q);
    kLo = Lo(q);
    k[i - 1] = kHi;
    if (std::abs(static_cast<int32_t>(kHi)) > 32750) return 0;
    // Each new coefficient needs the old a[j] and a[i - j], so results go to separate arrays until
    // the round is done.
    for (int j = 1; j < i; ++j) {
      const int32_t v =
          Wrap(static_cast<int64_t>(Join(aHi[j], aLo[j])) + Shl(Wrap(HiLowProduct(kHi, kLo, aHi[i - j], aLo[i - j])), 1));
      nextHi[j] = Hi(v);
      nextLo[j] = Lo(v);
    }
    const int32_t ai = q >> 4;
    nextHi[i] = Hi(ai);
    nextLo[i] = Lo(ai);
    t = OneMinusSquare(kHi, kLo);
    alpha = Shl(Wrap(HiLowProduct(alphaHi, alphaLo, Hi(t), Lo(t))), 1);
    norm = Norm32(alpha);
    alpha = Shl(alpha, norm);
    alphaHi = Hi(alpha);
    alphaLo = Lo(alpha);
    alphaExp += norm;
    for (int j = 1; j <= i; ++j) {
      aHi[j] = nextHi[j];
      aLo[j] = nextLo[j];
    }
  }
  a[0] = 4096;
  // Q27 to Q12 with rounding: doubled, then shifted down by 16.
  for (int i = 1; i <= kOrder; ++i) a[i] = static_cast<int16_t>(Wrap(static_cast<int64_t>(Shl(Join(aHi[i], aLo[i]), 1)) + 32768) >> 16);
  return 1;
}

namespace {

// The parabola table: position, value coefficient, slope coefficient.
constexpr int16_t kParabola[17][3] = {
    {120, 32, 64},   {140, 44, 75},   {150, 50, 80},   {160, 57, 85},   {180, 72, 96},   {200, 89, 107},
    {210, 98, 112},  {220, 108, 117}, {240, 128, 128}, {260, 150, 139}, {270, 162, 144}, {280, 174, 149},
    {300, 200, 160}, {320, 228, 171}, {330, 242, 176}, {340, 257, 181}, {360, 288, 192}};
// Rows of kParabola used for each fm, 2 * fm + 1 of them; the middle one is row 8, the centre
// sample.
constexpr int kFit1[] = {0, 8, 16};
constexpr int kFit2[] = {0, 4, 8, 12, 16};
constexpr int kFit4[] = {0, 2, 4, 6, 8, 10, 12, 14, 16};
constexpr int kFit6[] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16};

}  // namespace

// Fits a parabola through three points around a peak and moves *index to a grid 2 * fm times
// finer, at most half a sample either way. For p = {0, 10, 8}, fm = 1 and index 7, num is 32 and
// den -12; 3840 exceeds 12 * 300, so index becomes 15 and value 10.
void FitParabola(const int16_t* p, int fm, int* index, int16_t* value) {
  const int* fit = fm == 1 ? kFit1 : fm == 2 ? kFit2 : fm == 4 ? kFit4 : kFit6;
  const int32_t num = 4 * p[1] - 3 * p[0] - p[2];
  const int32_t den = p[0] - 2 * p[1] + p[2];
  const int32_t t = 120 * num;
  auto position = [&](int i) { return static_cast<int32_t>(kParabola[fit[i]][0]); };
  auto take = [&](int row) {
    const int32_t v = (den * kParabola[row][1] + num * kParabola[row][2] + 256 * p[0]) / 256;
    *value = static_cast<int16_t>(v);
  };
  const int16_t step = static_cast<int16_t>(position(fm) - position(fm - 1));
  const int32_t start = (position(fm - 1) + position(fm)) / 2;
  // The peak lies at -t / den in table units. Multiplying by -den, positive at a true peak, avoids
  // the division; the limits lie midway between grid positions.
  if (t < -den * start) {
    int32_t limit = start - step;
    for (int f = 1;; ++f) {
      if (f == fm || t > -den * limit) {
        take(fit[fm - f]);
        *index = *index * 2 * fm - f;
        return;
      }
      limit -= step;
    }
  }
  if (t > -den * (start + step)) {
    int32_t limit = start + 2 * step;
    for (int f = 1;; ++f) {
      if (f == fm || t < -den * limit) {
        take(fit[fm + f]);
        *index = *index * 2 * fm + f;
        return;
      }
      limit += step;
    }
  }
  *value = p[1];
  *index = *index * 2 * fm;
}

// Overwrites data: every pass but the last zeroes the peak and two neighbours on each side, so the
// next pass finds a different one.
void FindPeaks(int16_t* data, int length, int fm, int* index, int16_t* value) {
  for (int pass = 0; pass < kPeakCount; ++pass) {
    int p = 0;
    for (int i = 1; i < length - 1; ++i)
      if (data[i] > data[p]) p = i;
    const int lo = std::max(p - 2, 0), hi = std::min(p + 2, length - 1);
    if (p != 0 && p != length - 2) {
      index[pass] = p;
      FitParabola(data + p - 1, fm, &index[pass], &value[pass]);
    } else if (p == length - 2) {
      if (data[p] > data[p + 1]) {
        index[pass] = p;
        FitParabola(data + p - 1, fm, &index[pass], &value[pass]);
      } else {
        value[pass] = static_cast<int16_t>((data[p] + data[p + 1]) >> 1);
        // Midway between p and p + 1 on the finer grid.
        index[pass] = (2 * p + 1) * fm;
      }
    } else {
      value[pass] = data[0];
      index[pass] = 0;
    }
    if (pass < kPeakCount - 1)
      for (int i = lo; i <= hi; ++i) data[i] = 0;
  }
}

// Returns the lag with the least sum of absolute differences; ties keep the smaller lag. s needs
// maxLag valid samples before it.
int MinimumDistortion(const int16_t* s, int minLag, int maxLag, int n, int32_t* distortion) {
  int best = 0;
  int32_t least = INT32_MAX;
  for (int lag = minLag; lag <= maxLag; ++lag) {
    int64_t sum = 0;
    for (int j = 0; j < n; ++j) sum += std::abs(s[j] - s[j - lag]);
    const int32_t d = Wrap(sum);
    if (d < least) {
      least = d;
      best = lag;
    }
  }
  *distortion = least;
  return best;
}

// The two weights add up to 16384 at every step, so equal inputs pass unchanged. The final weight
// goes back to *factor, letting a later call continue the fade.
void CrossFadeQ14(const int16_t* x1, const int16_t* x2, int n, int16_t* factor, int16_t dec, int16_t* out) {
  int32_t f = *factor, g = 16384 - f;
  for (int i = 0; i < n; ++i) {
    out[i] = Low16((f * x1[i] + g * x2[i] + 8192) >> 14);
    f -= dec;
    g += dec;
  }
  *factor = Low16(f);
}

}  // namespace audiodsp
