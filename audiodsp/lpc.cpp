#include "audiodsp/lpc.h"

#include <algorithm>

#include "audiodsp/simd_level.h"

namespace audiodsp {

namespace {

// The lags of one sample run in the lanes of W-wide registers; inlined into each form below.
template <int L, int W>
__attribute__((always_inline)) inline void AutocorrelationOf(const float* x, int n, double* r) {
  typedef double Vec __attribute__((vector_size(8 * W)));
  constexpr int kVecs = L / W + 1;  // lanes for lags 0..L and a few past L, unused
  constexpr int kMaxBack = 1024;
  if (n > kMaxBack) {
    double acc[L + 1] = {};
    for (int k = 0; k < n; ++k) {
      const double xk = x[k];
      for (int i = 0; i <= std::min(k, L); ++i) acc[i] += xk * x[k - i];
    }
    std::copy(acc, acc + L + 1, r);
    return;
  }
  // The samples in double once, backwards: back[m] = x[n - 1 - m], so that the lags of one sample
  // lie side by side in memory (x[k - i] = back[n - 1 - k + i]); the zeros after them are the
  // samples before x[0], whose products add nothing to a sum (no sum is ever -0).
  double back[kMaxBack + kVecs * W];
  for (int m = 0; m < n; ++m) back[m] = x[n - 1 - m];
  for (int m = n; m < n + kVecs * W; ++m) back[m] = 0.0;
  Vec acc[kVecs] = {};
  for (int k = 0; k < n; ++k) {
    const double* p = back + (n - 1 - k);
    const double xk = p[0];
    for (int v = 0; v < kVecs; ++v) {
      Vec y;
      __builtin_memcpy(&y, p + W * v, sizeof(y));
      acc[v] += xk * y;
    }
  }
  for (int i = 0; i <= L; ++i) r[i] = acc[i / W][i % W];
}

template <int L>
void AutocorrelationSse2(const float* x, int n, double* r) {
  AutocorrelationOf<L, 2>(x, n, r);
}

template <int L>
__attribute__((target("avx2"))) void AutocorrelationAvx2(const float* x, int n, double* r) {
  AutocorrelationOf<L, 4>(x, n, r);
}

}  // namespace

void Autocorrelation(const float* x, int n, int maxLag, double* r) {
  const bool avx2 = Simd() == SimdLevel::kAvx2;
  switch (maxLag) {
    case 8:
      return avx2 ? AutocorrelationAvx2<8>(x, n, r) : AutocorrelationSse2<8>(x, n, r);
    case 16:
      return avx2 ? AutocorrelationAvx2<16>(x, n, r) : AutocorrelationSse2<16>(x, n, r);
    default:
      for (int i = 0; i <= maxLag; ++i) {
        double s = 0;
        for (int k = i; k < n; ++k) s += static_cast<double>(x[k]) * x[k - i];
        r[i] = s;
      }
  }
}

namespace {

// GCC unrolls the fixed orders' loops; clang (the fuzz build) warns where the run-time order's loop
// cannot be unrolled, so it is left to choose for itself.
#define LPC_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define LPC_UNROLL(n)
#else
#define LPC_UNROLL(n) LPC_PRAGMA(GCC unroll n)
#endif

// The recursion; with a fixed order (kFixed > 0) its loops are unrolled (no loop exit to predict),
// else it runs to `order`. Each new coefficient pair (j, i - j) is made from the old pair, as from
// a copy.
template <int kFixed>
void LevinsonOf(const double* r, int order, float* a) {
  const int n = kFixed > 0 ? kFixed : order;
  std::fill(a, a + n + 1, 0.f);
  a[0] = 1.f;
  if (!(r[0] > 0)) return;
  double aa[kMaxLpcOrder + 1] = {1.0};
  double err = r[0];
LPC_UNROLL(16)
  for (int i = 1; i <= n; ++i) {
    double acc = r[i];
LPC_UNROLL(16)
    for (int j = 1; j < i; ++j) acc += aa[j] * r[i - j];
    const double k = -acc / err;
LPC_UNROLL(8)
    for (int j = 1; j < i - j; ++j) {
      const double low = aa[j], high = aa[i - j];
      aa[j] = low + k * high;
      aa[i - j] = high + k * low;
    }
    if (i % 2 == 0) aa[i / 2] = aa[i / 2] + k * aa[i / 2];
    aa[i] = k;
    err *= 1 - k * k;
    if (err <= 0) break;  // numerically singular: keep the orders found so far
  }
  for (int i = 1; i <= n; ++i) a[i] = static_cast<float>(aa[i]);
}

}  // namespace

void LevinsonDurbin(const double* r, int order, float* a) {
  switch (order) {
    case 8:
      return LevinsonOf<8>(r, order, a);
    case 16:
      return LevinsonOf<16>(r, order, a);
    default:
      return LevinsonOf<0>(r, order, a);
  }
}

}  // namespace audiodsp
