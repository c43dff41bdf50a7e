#include "audiodsp/lpc.h"

#include <algorithm>

namespace audiodsp {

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
