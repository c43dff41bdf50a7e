// The shared real transforms against a double-precision DFT, for the lengths the capture chain
// uses, on aligned and misaligned arrays (the two plans of each kind).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "aec/real_transform.h"

namespace {

using nvfft::Complex;
using nvfft::RealTransform;

// Checks each length by a round trip: random samples go through Forward, whose bins are compared
// with a direct sum, and then through Inverse, whose output must give the samples back. Dft holds
// the n / 2 + 1 bins that describe a real signal, the others being their conjugates.
struct Dft {
  std::vector<double> re, im;
};

Dft Reference(const std::vector<float>& x) {
  const size_t n = x.size();
  Dft d{std::vector<double>(n / 2 + 1), std::vector<double>(n / 2 + 1)};
  for (size_t k = 0; k <= n / 2; ++k)
    for (size_t j = 0; j < n; ++j) {
      // Reducing j * k modulo n keeps the angle below one turn, so large products cost no
      // precision: for n 960, k 480 and j 959 the remainder is 480 and the angle pi.
      const double a = 2 * M_PI * static_cast<double>(j * k % n) / static_cast<double>(n);
      d.re[k] += x[j] * std::cos(a);
      d.im[k] -= x[j] * std::sin(a);
    }
  return d;
}

TEST(RealTransform, MatchesTheDftBothWaysAtAnyAlignment) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (int n : {128, 320, 512, 960}) {
    const RealTransform* t = RealTransform::Get(n);
    ASSERT_NE(nullptr, t) << n;
    EXPECT_EQ(t, RealTransform::Get(n)) << "one transform per length";
    const int bins = n / 2 + 1;
    for (int offset : {0, 1}) {  // floats past a 32-byte boundary
      SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset);
      alignas(32) static float xs[1024 + 8], back[1024 + 8];
      alignas(32) static Complex bins2[520 + 8];
      float* x = xs + offset;
      std::vector<float> v(static_cast<size_t>(n));
      for (int j = 0; j < n; ++j) x[j] = v[static_cast<size_t>(j)] = u(rng);
      const Dft d = Reference(v);
      t->Forward(x, bins2 + offset);
      // The tolerance grows with the length, as the sums do: 0.00128 for 128 samples, 0.0096 for
      // 960.
      const double tol = 1e-5 * n;
      for (int k = 0; k < bins; ++k) {
        EXPECT_NEAR(d.re[static_cast<size_t>(k)], bins2[offset + k].re, tol) << k;
        EXPECT_NEAR(d.im[static_cast<size_t>(k)], bins2[offset + k].im, tol) << k;
      }
      // The inverse is unscaled.
      t->Inverse(bins2 + offset, back + offset);
      for (int j = 0; j < n; ++j) EXPECT_NEAR(v[static_cast<size_t>(j)], back[offset + j] / n, 1e-5) << j;
    }
  }
  // A length without a transform yields null, so callers have to check the result of Get.
  for (int n : {0, 1, 127, -2, 65538}) EXPECT_EQ(nullptr, RealTransform::Get(n)) << n;
}

}  // namespace
