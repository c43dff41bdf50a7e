#include "audiodsp/pitch_features.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "audiodsp/lpc.h"
#include "audiodsp/simd_level.h"

namespace audiodsp {
namespace {

constexpr int kSub = kPitchFrame / kPitchSubframes;       // 60
constexpr int kSpan = kPitchFrame + kPitchLookahead;      // 264: frame plus look-ahead
constexpr int kOrder = kPitchLpcOrder;
constexpr float kWeighting = 0.5f;  // bandwidth factor of the weighting filter's recursive part
constexpr int kFracs = 8;           // lag resolution: eighths of a sample
constexpr int kInterpTaps = 8;      // fractional-delay taps, offsets -3..4
constexpr float kDamper[5] = {-0.07f, 0.25f, 0.64f, 0.25f, -0.07f};

// Fractional-delay interpolation taps for mu = f/8, Hann-windowed sinc over offsets -3..4:
// value(m + mu) = sum_j taps[f][j] s[m - 3 + j].
struct InterpTable {
  float taps[kFracs][kInterpTaps];
  InterpTable() {
    for (int f = 0; f < kFracs; ++f) {
      const double mu = static_cast<double>(f) / kFracs;
      double sum = 0;
      for (int j = 0; j < kInterpTaps; ++j) {
        const double t = (j - 3) - mu;
        const double sinc = std::fabs(t) < 1e-9 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
        const double win = 0.5 + 0.5 * std::cos(M_PI * t / 4.5);
        taps[f][j] = static_cast<float>(sinc * win);
        sum += sinc * win;
      }
      for (int j = 0; j < kInterpTaps; ++j) taps[f][j] = static_cast<float>(taps[f][j] / sum);
    }
  }
};
const InterpTable& Interp() {
  static const InterpTable table;
  return table;
}

// Lag window of the autocorrelation: 0.994^i.
struct LagWindow {
  double w[kOrder + 1];
  LagWindow() {
    for (int i = 0; i <= kOrder; ++i) w[i] = std::pow(0.994, i);
  }
};

// LPC of a windowed segment: a[0..order], all zero beyond a[0] for a silent segment.
void Lpc(const float* x, int n, int order, float* a) {
  static const LagWindow lagWindow;
  double r[kOrder + 1];
  Autocorrelation(x, n, order, r);
  if (r[0] < 1e-6) r[0] = 0;
  r[0] *= 1.0001;
  for (int i = 1; i <= order; ++i) r[i] *= lagWindow.w[i];
  LevinsonDurbin(r, order, a);
}

// Normalised correlations of the half frame x[0..n) with x[-t..n-t) for every lag t of
// [minLag, maxLag], out[t - minLag]; xx is the energy of x[0..n). Each lag's sums add their terms
// in ascending i, as a loop per lag adds them (the same values to the bit), but kSide lags run
// side by side in W-wide registers: on the signal in double, reversed, so that the lags of one i
// lie side by side in memory (x[i - t] = back[n - 1 - i + t]), and on its squares. Inlined into
// each form below.
template <int W, int kSide, int kMaxTotal>
__attribute__((always_inline)) inline void NormCorrOf(const float* x, int n, int minLag, int maxLag, double xx, float* out) {
  typedef double Vec __attribute__((vector_size(8 * W)));
  constexpr int kVecs = kSide / W;
  const int span = n + maxLag;  // x[-maxLag .. n)
  double back[kMaxTotal + kSide], square[kMaxTotal + kSide];
  for (int m = 0; m < span; ++m) {
    back[m] = x[n - 1 - m];
    square[m] = back[m] * back[m];
  }
  for (int m = span; m < span + kSide; ++m) back[m] = square[m] = 0.0;  // lags past maxLag, unused
  for (int t = minLag; t <= maxLag; t += kSide) {
    Vec xy[kVecs] = {}, yy[kVecs] = {};
    for (int i = 0; i < n; ++i) {
      const double xi = back[n - 1 - i];
      const double* b = back + (n - 1 - i + t);
      const double* q = square + (n - 1 - i + t);
      for (int l = 0; l < kVecs; ++l) {
        Vec vb, vq;
        __builtin_memcpy(&vb, b + W * l, sizeof(vb));
        __builtin_memcpy(&vq, q + W * l, sizeof(vq));
        xy[l] += xi * vb;
        yy[l] += vq;
      }
    }
    const int lags = std::min(kSide, maxLag + 1 - t);
    for (int l = 0; l < lags; ++l) {
      const double sxy = xy[l / W][l % W], syy = yy[l / W][l % W];
      out[t - minLag + l] = sxy > 0 ? static_cast<float>(sxy / std::sqrt(xx * syy + 1e-9)) : 0.f;
    }
  }
}

template <int kMaxTotal>
void NormCorrSse2(const float* x, int n, int minLag, int maxLag, double xx, float* out) {
  NormCorrOf<2, 8, kMaxTotal>(x, n, minLag, maxLag, xx, out);
}

template <int kMaxTotal>
__attribute__((target("avx2"))) void NormCorrAvx2(const float* x, int n, int minLag, int maxLag, double xx, float* out) {
  NormCorrOf<4, 16, kMaxTotal>(x, n, minLag, maxLag, xx, out);
}

template <int kMaxTotal>
void NormCorr(const float* x, int n, int minLag, int maxLag, double xx, float* out) {
  if (Simd() == SimdLevel::kAvx2) {
    NormCorrAvx2<kMaxTotal>(x, n, minLag, maxLag, xx, out);
  } else {
    NormCorrSse2<kMaxTotal>(x, n, minLag, maxLag, xx, out);
  }
}

// Initial lag estimate of the two half frames from the weighted signal w (w[0] is the first frame
// sample; 2 * kPitchMaxLag samples of history lie before it), decimated by 2, searched jointly
// over the two halves with a bias toward the previous lag and gain, refined by parabolic
// interpolation in both dimensions.
void InitialLags(const float* w, float prevLag, float prevGain, float* lags) {
  constexpr int kDecMin = kPitchMinLag / 2, kDecMax = kPitchMaxLag / 2;
  constexpr int kDecHist = kDecMax + 2;
  constexpr int kDecFrame = kPitchFrame / 2;
  float dec[kDecHist + kDecFrame];
  for (int i = 0; i < kDecHist + kDecFrame; ++i) {
    const int s = 2 * (i - kDecHist);  // frame position at 8 kHz
    dec[i] = 0.25f * w[s - 1] + 0.5f * w[s] + 0.25f * w[s + 1];
  }
  const float* x = dec + kDecHist;
  constexpr int kHalf = kDecFrame / 2;
  constexpr int kLags = kDecMax - kDecMin + 1;
  float c[2][kLags + 2];  // with one guard entry at each end
  for (int h = 0; h < 2; ++h) {
    const float* half = x + h * kHalf;
    double xx = 0;
    for (int i = 0; i < kHalf; ++i) xx += static_cast<double>(half[i]) * half[i];
    c[h][0] = c[h][kLags + 1] = 0.f;
    NormCorr<kHalf + kDecMax>(half, kHalf, kDecMin, kDecMax, xx, &c[h][1]);
  }
  // Bias toward the previous lag, in proportion to how voiced the previous frame was.
  const float prevDec = std::clamp(prevLag / 2.f, static_cast<float>(kDecMin), static_cast<float>(kDecMax));
  const float strength = 0.2f * std::min(1.f, prevGain / kPitchMaxGain);
  int best[2];
  JointLagSearch(&c[0][1], &c[1][1], prevDec, strength, best);
  const int b0 = best[0], b1 = best[1];
  // Octave check: a lag of a half or a third with nearly the same correlation is the pitch.
  int picked[2] = {b0, b1};
  for (int h = 0; h < 2; ++h) {
    const int t = picked[h];
    const float ct = c[h][t - kDecMin + 1];
    for (int div = 3; div >= 2; --div) {
      const int sub = (t + div / 2) / div;
      if (sub < kDecMin) continue;
      int bestSub = sub;
      for (int s = std::max(kDecMin, sub - 1); s <= std::min(kDecMax, sub + 1); ++s) {
        if (c[h][s - kDecMin + 1] > c[h][bestSub - kDecMin + 1]) bestSub = s;
      }
      if (c[h][bestSub - kDecMin + 1] >= 0.85f * ct) {
        picked[h] = bestSub;
        break;
      }
    }
  }
  float lag8[2];
  for (int h = 0; h < 2; ++h) {
    const int t = picked[h];
    const float ym = c[h][t - kDecMin], y0 = c[h][t - kDecMin + 1], yp = c[h][t - kDecMin + 2];
    const float den = ym - 2.f * y0 + yp;
    float frac = 0.f;
    if (t > kDecMin && t < kDecMax && den < 0.f) frac = std::clamp(0.5f * (ym - yp) / den, -0.5f, 0.5f);
    lag8[h] = 2.f * (static_cast<float>(t) + frac);
  }
  lags[0] = lag8[0];
  lags[1] = 0.75f * lag8[0] + 0.25f * lag8[1];
  lags[2] = 0.25f * lag8[0] + 0.75f * lag8[1];
  lags[3] = lag8[1];
  for (int k = 0; k < 4; ++k) lags[k] = std::clamp(lags[k], static_cast<float>(kPitchMinLag), static_cast<float>(kPitchMaxLag));
}

// The pitch predictions of samples n0..n1 whose lags round to the same eighths q: their
// interpolated values lie at consecutive positions, each shared by up to five neighbours, and are
// made once, W positions per register; the damping sums of W samples run in the lanes of one
// register (each lane adds its five products in the damper's order), their values shifted out of
// the registers of two blocks of positions (not stored and loaded back: a load of a stored block
// at another offset waits until the store is written). Reads x[n0 - whole - 5 .. n1 - whole + 2 W],
// whole = ceil(q / 8); writes pred[n0 .. n1 + W - 1) (what lies past pred[n1 - 1] is overwritten
// by the next run or unused). Inlined into each form below.
template <int W>
struct FloatVector;
template <>
struct FloatVector<4> {
  typedef float Type __attribute__((vector_size(16)));
  typedef int Index __attribute__((vector_size(16)));
};
template <>
struct FloatVector<8> {
  typedef float Type __attribute__((vector_size(32)));
  typedef int Index __attribute__((vector_size(32)));
};

// out: lanes D .. D + W - 1 of the lanes of a, then b.
template <int D>
__attribute__((always_inline)) inline void ShiftIn(const FloatVector<4>::Type& a, const FloatVector<4>::Type& b, FloatVector<4>::Type& out) {
#ifdef __clang__
  out = __builtin_shufflevector(a, b, D, D + 1, D + 2, D + 3);
#else
  out = __builtin_shuffle(a, b, FloatVector<4>::Index{D, D + 1, D + 2, D + 3});
#endif
}
template <int D>
__attribute__((always_inline)) inline void ShiftIn(const FloatVector<8>::Type& a, const FloatVector<8>::Type& b, FloatVector<8>::Type& out) {
#ifdef __clang__
  out = __builtin_shufflevector(a, b, D, D + 1, D + 2, D + 3, D + 4, D + 5, D + 6, D + 7);
#else
  out = __builtin_shuffle(a, b, FloatVector<8>::Index{D, D + 1, D + 2, D + 3, D + 4, D + 5, D + 6, D + 7});
#endif
}

template <int W>
__attribute__((always_inline)) inline void PredictRunOf(const InterpTable& table, const float* x, int n0, int n1, int q, float* pred) {
  typedef typename FloatVector<W>::Type Vec;
  const int whole = (q + kFracs - 1) / kFracs;  // ceil(lag) in eighths
  const int f = whole * kFracs - q;             // n - lag = (n - whole) + f/8
  const float* b = x + n0 - whole - 5;          // the first interpolated position
  const int blocks = (n1 - n0 + W - 1) / W;     // of W samples
  Vec taps[kInterpTaps], damper[5];
  for (int l = 0; l < W; ++l) {
    for (int j = 0; j < kInterpTaps; ++j) taps[j][l] = table.taps[f][j];
    for (int d = 0; d < 5; ++d) damper[d][l] = kDamper[d];
  }
  Vec now = {};  // the values at positions i .. i + W
  for (int j = 0; j < kInterpTaps; ++j) {
    Vec v;
    __builtin_memcpy(&v, b + j, sizeof(v));
    now += taps[j] * v;
  }
  for (int i = 0; i < W * blocks; i += W) {
    Vec next = {};  // at i + W .. i + 2 W
    for (int j = 0; j < kInterpTaps; ++j) {
      Vec v;
      __builtin_memcpy(&v, b + i + W + j, sizeof(v));
      next += taps[j] * v;
    }
    Vec shifted[5];
    shifted[0] = now;
    ShiftIn<1>(now, next, shifted[1]);
    ShiftIn<2>(now, next, shifted[2]);
    ShiftIn<3>(now, next, shifted[3]);
    ShiftIn<4>(now, next, shifted[4]);
    Vec s = {};
    for (int d = 0; d < 5; ++d) s += damper[d] * shifted[d];
    __builtin_memcpy(pred + n0 + i, &s, sizeof(s));
    now = next;
  }
}

// The end of the run of equal lags that starts at n0: eight lags compared at a time (two SSE
// registers, one mask), so that a run's end costs no branch of its own.
inline int RunEnd(const int* lagEighths, int n0, int count) {
  typedef int Ints __attribute__((vector_size(16)));
  const int q = lagEighths[n0];
  int n = n0 + 1;
  for (; n + 8 <= count; n += 8) {
    Ints a, b;
    std::memcpy(&a, lagEighths + n, sizeof(a));
    std::memcpy(&b, lagEighths + n + 4, sizeof(b));
    const int differ = _mm_movemask_ps(reinterpret_cast<__m128>(a != q)) | _mm_movemask_ps(reinterpret_cast<__m128>(b != q)) << 4;
    if (differ != 0) return n + __builtin_ctz(static_cast<unsigned>(differ));
  }
  while (n < count && lagEighths[n] == q) ++n;
  return n;
}

template <int W>
__attribute__((always_inline)) inline void PitchPredictionsOf(const float* x, const int* lagEighths, int count, float* pred) {
  const InterpTable& table = Interp();
  float out[kSpan + 2 * W];  // with room for a run's last lanes
  for (int n0 = 0, n1; n0 < count; n0 = n1) {
    n1 = RunEnd(lagEighths, n0, count);
    PredictRunOf<W>(table, x, n0, n1, lagEighths[n0], out);
  }
  std::memcpy(pred, out, sizeof(float) * static_cast<size_t>(count));
}

void PitchPredictionsSse2(const float* x, const int* lagEighths, int count, float* pred) {
  PitchPredictionsOf<4>(x, lagEighths, count, pred);
}

__attribute__((target("avx2"))) void PitchPredictionsAvx2(const float* x, const int* lagEighths, int count, float* pred) {
  PitchPredictionsOf<8>(x, lagEighths, count, pred);
}

// The share (i + 1) / 60 of a sub-frame's gain at its sample i, computed once; with the shares in
// double of it and of the gain before (1 - alpha, rounded in float), for the gain system.
struct ShareTable {
  float alpha[kSub];
  double now[kSub], before[kSub];
  ShareTable() {
    for (int i = 0; i < kSub; ++i) {
      alpha[i] = static_cast<float>(i + 1) / kSub;
      now[i] = alpha[i];
      before[i] = 1.f - alpha[i];
    }
  }
};
const ShareTable& Shares() {
  static const ShareTable table;
  return table;
}

// Cholesky solution of the symmetric positive definite 4x4 system H x = b; false when H is not
// positive definite.
bool Cholesky4(const double h[4][4], const double* b, double* x) {
  double l[4][4] = {};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = h[i][j];
      for (int k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      if (i == j) {
        if (s <= 1e-12) return false;
        l[i][i] = std::sqrt(s);
      } else {
        l[i][j] = s / l[j][j];
      }
    }
  }
  double y[4];
  for (int i = 0; i < 4; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= l[i][k] * y[k];
    y[i] = s / l[i][i];
  }
  for (int i = 3; i >= 0; --i) {
    double s = y[i];
    for (int k = i + 1; k < 4; ++k) s -= l[k][i] * x[k];
    x[i] = s / l[i][i];
  }
  return true;
}

}  // namespace

void JointLagSearch(const float* c0, const float* c1, float prevDec, float strength, int* lags) {
  constexpr int kDecMin = kPitchMinLag / 2, kDecMax = kPitchMaxLag / 2, kLags = kDecMax - kDecMin + 1;
  // A bias lies within 1 .. 1 + strength (the exponential is at most 1), so that a biased
  // correlation lies within c .. c (1 + strength) (rounding is monotonic), and the best biased
  // sum is at least the best unbiased one, floor. A pair whose largest biased sum lies below the
  // floor cannot be the best: the bias (a logarithm and an exponential) is computed only for the
  // lags of the other pairs, which are searched in the plain order (ascending t0, then t1, the
  // first of equal sums kept).
  // The sums of the pairs run four first-half lags per SSE register, one register per distance
  // t1 - t0 = -2..2, over the correlations padded with -infinity (the pairs past the ends).
  typedef float Floats __attribute__((vector_size(16)));
  typedef int Ints __attribute__((vector_size(16)));
  constexpr int kPadded = 64;  // kLags in whole registers
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  float first[kPadded], second[kPadded + 4];  // second[i + 2] = c1[i]
  for (int i = 0; i < kPadded; ++i) first[i] = i < kLags ? c0[i] : kNone;
  for (int i = 0; i < kPadded + 4; ++i) second[i] = i >= 2 && i < kLags + 2 ? c1[i - 2] : kNone;
  const float m = 1.f + strength;
  const Floats most = {m, m, m, m};
  Floats top = {-1.f, -1.f, -1.f, -1.f};
  for (int i = 0; i < kPadded; i += 4) {
    Floats x;
    std::memcpy(&x, first + i, sizeof(x));
    for (int d = 0; d < 5; ++d) {
      Floats y;
      std::memcpy(&y, second + i + d, sizeof(y));
      const Floats s = x + y;
      top = s > top ? s : top;
    }
  }
  const float floor = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
  // Bit d of reach[t0]: the pair (t0, t0 - 2 + d) can reach the floor.
  int reach[kPadded];
  for (int i = 0; i < kPadded; i += 4) {
    Floats x;
    std::memcpy(&x, first + i, sizeof(x));
    x *= most;
    Ints bits = {};
    for (int d = 0; d < 5; ++d) {
      Floats y;
      std::memcpy(&y, second + i + d, sizeof(y));
      bits |= (x + y * most >= floor) & (1 << d);
    }
    std::memcpy(reach + i, &bits, sizeof(bits));
  }
  float factor[kLags];
  bool made[kLags] = {};
  auto bias = [&](int i) {
    if (!made[i]) {
      // A correlation of 0 stays 0 (the factor is finite).
      const bool uncorrelated = c0[i] == 0.f && c1[i] == 0.f;
      factor[i] = uncorrelated ? 1.f : PreviousLagBias(i + kDecMin, prevDec, strength);
      made[i] = true;
    }
    return factor[i];
  };
  float best = -1.f;
  int b0 = 0, b1 = 0;
  for (int i0 = 0; i0 < kLags; ++i0) {
    for (int bits = reach[i0]; bits != 0; bits &= bits - 1) {
      const int i1 = i0 - 2 + __builtin_ctz(static_cast<unsigned>(bits));
      const float s = c0[i0] * bias(i0) + c1[i1] * bias(i1);
      if (s > best) {
        best = s;
        b0 = i0;
        b1 = i1;
      }
    }
  }
  lags[0] = b0 + kDecMin;
  lags[1] = b1 + kDecMin;
}

const float* PitchInterpolationTaps(int f) { return Interp().taps[f]; }

float PreviousLagBias(int lag, float prevLag, float strength) {
  // Exactly 1 without strength, and where |d| > 0.74: the bias, below 1.5e-8, is lost in rounding
  // 1 + bias.
  if (strength == 0.f) return 1.f;
  const float ratio = static_cast<float>(lag) / prevLag;
  if (ratio >= 2.1f || ratio <= 0.475f) return 1.f;
  const float d = std::log(ratio);
  return 1.f + strength * std::exp(-30.f * d * d);
}

void WeightingRecursion(const float* in, int n, const float* a, float* memory, float* out) {
  float aw[kOrder + 1];
  float g = 1.f;
  for (int i = 0; i <= kOrder; ++i, g *= kWeighting) aw[i] = a[i] * g;
  // In blocks of eight outputs the memories are a ring, ring[r] the output of the block's step r,
  // so that the loop unrolled by eight names each by a constant and moves none: before step r the
  // i-th newest output is ring[(r - i) mod 8].
  static_assert(kOrder == 8, "one ring of outputs");
  float ring[kOrder];  // in locals: the output stores cannot alias them
  for (int j = 0; j < kOrder; ++j) ring[j] = memory[kOrder - 1 - j];
  int k = 0;
  for (; k + kOrder <= n; k += kOrder) {
#pragma GCC unroll 8
    for (int r = 0; r < kOrder; ++r) {
      // The oldest output's term first: each output waits only for the product and subtraction
      // of the one before it.
      float v = in[k + r];
#pragma GCC unroll 8
      for (int i = kOrder; i >= 1; --i) v -= aw[i] * ring[(r - i + kOrder) % kOrder];
      ring[r] = v;
      out[k + r] = v;
    }
  }
  float mem[kOrder];
  for (int i = 1; i <= kOrder; ++i) mem[i - 1] = ring[kOrder - i];
  for (; k < n; ++k) {
    // The oldest output's term first: each output waits only for the product and subtraction of
    // the one before it.
    float v = in[k];
    for (int i = kOrder; i >= 1; --i) v -= aw[i] * mem[i - 1];
    for (int i = kOrder - 1; i > 0; --i) mem[i] = mem[i - 1];
    mem[0] = v;
    out[k] = v;
  }
  std::memcpy(memory, mem, sizeof(mem));
}

void PitchLagTrack(const float* lags, float prevLag, int* lagEighths, bool* jump) {
  // Four samples per SSE register, each lane as the scalar form: the lag, times 8, truncated
  // (the lag is positive), plus one where the fraction cut off is at least a half.
  typedef float Floats __attribute__((vector_size(16)));
  typedef int Ints __attribute__((vector_size(16)));
  const float* alpha = Shares().alpha;
  float lagFrom = prevLag;
  for (int k = 0; k < kPitchSubframes; ++k) {
    jump[k] = lags[k] > 1.5f * lagFrom || lags[k] < 0.67f * lagFrom;
    if (jump[k]) lagFrom = lags[k];
    const float step = lags[k] - lagFrom;
    for (int i = 0; i < kSub; i += 4) {
      Floats a;
      std::memcpy(&a, alpha + i, sizeof(a));
      const Floats v = (lagFrom + a * step) * static_cast<float>(kFracs);
      Ints q = __builtin_convertvector(v, Ints);
      q -= v - __builtin_convertvector(q, Floats) >= 0.5f;  // a true lane is -1
      std::memcpy(lagEighths + k * kSub + i, &q, sizeof(q));
    }
    lagFrom = lags[k];
  }
  const float last = lags[3] * kFracs;
  int q = static_cast<int>(last);
  if (last - static_cast<float>(q) >= 0.5f) ++q;
  std::fill(lagEighths + kPitchFrame, lagEighths + kSpan, q);
}

void PitchPredictions(const float* x, const int* lagEighths, int count, float* pred) {
  if (Simd() == SimdLevel::kAvx2) {
    PitchPredictionsAvx2(x, lagEighths, count, pred);
  } else {
    PitchPredictionsSse2(x, lagEighths, count, pred);
  }
}

void CollectGainSystem(const float* wf, const float* pred, const bool* jump, float prevGain, PitchGainSystem& sys) {
  // Each sum adds its terms in ascending n; a term of a share of 0 is a zero, which changes no
  // sum, and is left out. The pairs (R[j], Q[j][j]) of one share run in the lanes of an SSE
  // register.
  typedef double Pair __attribute__((vector_size(16)));
  const double* shareNow = Shares().now;
  const double* shareBefore = Shares().before;
  Pair rq[4] = {};  // (R[j], Q[j][j])
  double energy = 1e-3;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) sys.Q[i][j] = 0;
  for (int k = 0; k < kPitchSubframes; ++k) {
    const float* w = wf + k * kSub;
    const float* p = pred + k * kSub;
    Pair now = rq[k], before = k > 0 ? rq[k - 1] : Pair{};
    double cross = 0;  // Q[k - 1][k]
    if (jump[k]) {
      for (int i = 0; i < kSub; ++i) {
        const double u = p[i];
        energy += static_cast<double>(w[i]) * w[i];
        now += u * Pair{static_cast<double>(w[i]), u};
      }
    } else if (k == 0) {
      for (int i = 0; i < kSub; ++i) {
        const double u1 = shareNow[i] * p[i];
        const double u0 = shareBefore[i] * p[i];
        energy += static_cast<double>(w[i]) * w[i];
        const double r = w[i] - u0 * prevGain;
        now += u1 * Pair{r, u1};
      }
    } else {
      for (int i = 0; i < kSub; ++i) {
        const double u1 = shareNow[i] * p[i];
        const double u0 = shareBefore[i] * p[i];
        energy += static_cast<double>(w[i]) * w[i];
        const double r = w[i];
        now += u1 * Pair{r, u1};
        before += u0 * Pair{r, u0};
        cross += u0 * u1;
      }
    }
    rq[k] = now;
    if (k > 0) {
      rq[k - 1] = before;
      sys.Q[k - 1][k] = sys.Q[k][k - 1] = cross;
    }
  }
  for (int n = kPitchFrame; n < kSpan; ++n) {
    const double u = pred[n];
    energy += static_cast<double>(wf[n]) * wf[n];
    rq[3] += u * Pair{static_cast<double>(wf[n]), u};
  }
  for (int j = 0; j < 4; ++j) {
    sys.R[j] = rq[j][0];
    sys.Q[j][j] = rq[j][1];
  }
  sys.energy = energy;
}

void InitPitchEstimator(PitchEstimatorState& st) {
  st = PitchEstimatorState();
  for (int k = 0; k < kPitchFrame; ++k) {
    const double t = k + 0.5;
    const double s = std::sin(M_PI * (0.3 * t / kPitchFrame + 0.7 * t * t / (kPitchFrame * kPitchFrame)));
    st.window[k] = static_cast<float>(s * s);
  }
  Interp();
  st.ready = true;
}

void PitchEstimator(const float* in, PitchEstimatorState& st, float* lags, float* gains) {
  if (!st.ready) InitPitchEstimator(st);
  // 1. The second-order high-pass ran in the input filters.
  const float* hp = in;
  // 2. Weighting filter: LPC of the newest 240 samples under the asymmetric window.
  float a[kOrder + 1];
  {
    float seg[kPitchFrame];
    for (int n = 0; n < kPitchFrame; ++n) seg[n] = hp[n] * st.window[n];
    Lpc(seg, kPitchFrame, kOrder, a);
  }
  // The high-passed signal of order history, the frame and the look-ahead: s[kOrder + n] is
  // span sample n.
  float s[kOrder + kSpan];
  std::memcpy(s, st.input, sizeof(st.input));
  std::memcpy(s + kOrder + kPitchLookahead, hp, sizeof(float) * kPitchFrame);
  std::memcpy(st.input, s + kPitchFrame, sizeof(st.input));  // for the next frame
  // Whitened signal A(z) x over frame and look-ahead, preceded by the filter's history.
  float whi[kPitchHistory + kSpan];
  std::memcpy(whi, st.filter.history, sizeof(st.filter.history));
  float* wf = whi + kPitchHistory;
  for (int n = 0; n < kSpan; ++n) {
    float v = s[kOrder + n];
    for (int i = 1; i <= kOrder; ++i) v += a[i] * s[kOrder + n - i];
    wf[n] = v;
  }
  // Weighted signal A(z) / A(z / 0.5) over the frame (recursive memory carried).
  constexpr int kWHist = 2 * kPitchMaxLag + 8;
  float wei[kWHist + kPitchFrame + 1];
  std::memcpy(wei, st.weighted, sizeof(st.weighted));
  {
    float mem[kOrder];
    std::memcpy(mem, st.weightMemory, sizeof(mem));
    WeightingRecursion(wf, kPitchFrame, a, mem, wei + kWHist);
    std::memcpy(st.weightMemory, mem, sizeof(mem));
    wei[kWHist + kPitchFrame] = wei[kWHist + kPitchFrame - 1];  // guard for the decimation
    std::memcpy(st.weighted, wei + kPitchFrame, sizeof(st.weighted));
  }
  // 3. Initial lags.
  InitialLags(wei + kWHist, st.filter.prevLag, st.filter.prevGain, lags);

  // 4. Pitch predictor: P(n) is the whitened signal at the instantaneous lag (fractional, in
  // eighths), smoothed by the damping filter; the lag and gain move linearly from the previous
  // sub-frame's values across each sub-frame unless the lag jumps by more than 1.5 up or 0.67
  // down.
  float pred[kSpan];
  bool jump[kPitchSubframes];
  {
    int q[kSpan];  // the lag at n in eighths, rounded
    PitchLagTrack(lags, st.filter.prevLag, q, jump);
    PitchPredictions(wf, q, kSpan, pred);
  }
  PitchGainSystem sys;
  CollectGainSystem(wf, pred, jump, st.filter.prevGain, sys);
  const double(&Q)[4][4] = sys.Q;
  const double* R = sys.R;
  double g[4] = {0.27, 0.27, 0.27, 0.27};
  const double scale = 1.0 / sys.energy;
  for (int iter = 0; iter < 2; ++iter) {
    double grad[4], h[4][4];
    for (int i = 0; i < 4; ++i) {
      double qg = 0;
      for (int j = 0; j < 4; ++j) qg += Q[i][j] * g[j];
      grad[i] = 2.0 * (qg - R[i]) * scale;
      for (int j = 0; j < 4; ++j) h[i][j] = 2.0 * Q[i][j] * scale;
    }
    // Gain fluctuation penalty 3.0 * sum (g_k - g_{k-1})^2, g_{-1} the previous frame's gain.
    constexpr double kFluct = 3.0;
    for (int k = 0; k < 4; ++k) {
      const double prev = k == 0 ? st.filter.prevGain : g[k - 1];
      grad[k] += 2 * kFluct * (g[k] - prev);
      h[k][k] += 2 * kFluct;
      if (k > 0) {
        grad[k - 1] -= 2 * kFluct * (g[k] - prev);
        h[k - 1][k - 1] += 2 * kFluct;
        h[k - 1][k] -= 2 * kFluct;
        h[k][k - 1] -= 2 * kFluct;
      }
    }
    // Gain size penalty on (1 / (1 - g))^2, doubled in the Hessian; 1.33 and 2.66 for the last.
    for (int k = 0; k < 4; ++k) {
      const double c = 1.0 / ((1.0 - g[k]) * (1.0 - g[k]));
      grad[k] += 0.005 * c * (k == 3 ? 1.33 : 1.0);
      h[k][k] += 0.005 * c * (k == 3 ? 2.66 : 2.0);
    }
    double step[4];
    if (!Cholesky4(h, grad, step)) break;
    for (int k = 0; k < 4; ++k) g[k] = std::clamp(g[k] - step[k], 0.0, static_cast<double>(kPitchMaxGain));
  }
  for (int k = 0; k < 4; ++k) gains[k] = static_cast<float>(g[k]);

  // 5. Advance the filter state: the frame's whitened samples become history (the look-ahead is
  // whitened again with the next frame's filter).
  std::memcpy(st.filter.history, whi + kPitchFrame, sizeof(st.filter.history));
  st.filter.prevLag = lags[3];
  st.filter.prevGain = gains[3];
}

void InitPitchFeatures(PitchFeatureState& state) {
  state = PitchFeatureState();
  InitPitchEstimator(state.estimator);
}

void InterpolateFourToThree(const float* in, float& memory, float* out) {
  out[0] = memory / 6.f + 5.f * in[0] / 6.f;
  out[1] = 5.f * in[1] / 6.f + in[2] / 6.f;
  out[2] = 0.5f * (in[2] + in[3]);
  memory = in[3];
}

void PitchFeatures(const float* in, PitchFeatureState& st, float* logPitchGain, float* pitchHz) {
  float filtered[kPitchFrame];
  PitchInputFilter input = st.input;  // in locals: the output stores cannot alias it
  for (int k = 0; k < kPitchFrame; ++k) filtered[k] = input.Step(in[2 * k], in[2 * k + 1]);
  st.input = input;
  PitchFeaturesOfFiltered(filtered, st, logPitchGain, pitchHz);
}

void PitchFeaturesOfFiltered(const float* filtered, PitchFeatureState& st, float* logPitchGain, float* pitchHz) {
  float lags[4], gains[4];
  PitchEstimator(filtered, st.estimator, lags, gains);
  float g[4];
  for (int i = 0; i < 4; ++i) g[i] = std::log(gains[i] + 1e-12f);
  float lag3[3];
  InterpolateFourToThree(g, st.prevLogGain, logPitchGain);
  InterpolateFourToThree(lags, st.prevLag, lag3);
  for (int k = 0; k < 3; ++k) pitchHz[k] = 8000.f / lag3[k];
}

}  // namespace audiodsp
