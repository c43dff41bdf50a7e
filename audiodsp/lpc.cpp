#include "audiodsp/lpc.h"

#include <algorithm>

namespace audiodsp {

namespace {

template <int L>
void AutocorrelationOf(const float* x, int n, double* r) {
  // The samples in double once, backwards: back[m] = x[n - 1 - m], so that the lags of one sample
  // lie side by side in memory (x[k - i] = back[n - 1 - k + i]).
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
  double back[kMaxBack];
  for (int m = 0; m < n; ++m) back[m] = x[n - 1 - m];
  double acc[L + 1] = {};
  for (int k = 0; k < L; ++k) {
    const double* p = back + (n - 1 - k);
    const double xk = p[0];
    for (int i = 0; i <= k; ++i) acc[i] += xk * p[i];
  }
  for (int k = L; k < n; ++k) {
    const double* p = back + (n - 1 - k);
    const double xk = p[0];
    for (int i = 0; i <= L; ++i) acc[i] += xk * p[i];
  }
  std::copy(acc, acc + L + 1, r);
}

}  // namespace

void Autocorrelation(const float* x, int n, int maxLag, double* r) {
  switch (maxLag) {
    case 8:
      return AutocorrelationOf<8>(x, n, r);
    case 16:
      return AutocorrelationOf<16>(x, n, r);
    default:
      for (int i = 0; i <= maxLag; ++i) {
        double s = 0;
        for (int k = i; k < n; ++k) s += static_cast<double>(x[k]) * x[k - i];
        r[i] = s;
      }
  }
}

void LevinsonDurbin(const double* r, int order, float* a) {
  std::fill(a, a + order + 1, 0.f);
  a[0] = 1.f;
  if (!(r[0] > 0)) return;
  double aa[kMaxLpcOrder + 1] = {1.0}, tmp[kMaxLpcOrder + 1];
  double err = r[0];
  for (int i = 1; i <= order; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += aa[j] * r[i - j];
    const double k = -acc / err;
    std::copy(aa, aa + i, tmp);
    for (int j = 1; j < i; ++j) aa[j] = tmp[j] + k * tmp[i - j];
    aa[i] = k;
    err *= 1 - k * k;
    if (err <= 0) break;  // numerically singular: keep the orders found so far
  }
  for (int i = 1; i <= order; ++i) a[i] = static_cast<float>(aa[i]);
}

}  // namespace audiodsp
