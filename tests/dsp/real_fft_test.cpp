/*
 * Checks two real-input Fourier transforms against direct sums computed in double precision.
 * Random signals go forward, are compared bin by bin, then come back through the inverse to the
 * input. RealFft works in place on caller-owned tables that a first call fills and later calls
 * reuse, while PackedRealFft is an object with another packing, sign and scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audiodsp/packed_real_fft.h"
#include "audiodsp/real_fft.h"

namespace {

using namespace audiodsp;

std::vector<float> RandomSignal(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

// Work areas of the exact sizes the caller must provide.
struct Tables {
  // For n = 512 this gives 2 + 16 ints and 256 floats. The zeros in ip mark tables that are not
  // built yet.
  explicit Tables(int n) : ip(2 + static_cast<int>(std::sqrt(n / 2.0)), 0), w(n / 2) {}
  std::vector<int> ip;
  std::vector<float> w;
};

TEST(RealFft, ForwardAndInverseMatchTheDefinition) {
  for (int n = 2; n <= 4096; n *= 2) {
    const std::vector<float> x = RandomSignal(n, n);
    Tables t(n);
    std::vector<float> a = x;
    RealFft(n, 1, a.data(), t.ip.data(), t.w.data());
    // The transform is unscaled, so rounding error grows with n: the bound is 2e-6 at n = 2 and
    // about 0.004 at 4096.
    const double tol = 1e-6 * n;
    for (int k = 0; k <= n / 2; ++k) {
      double re = 0, im = 0;
      for (int j = 0; j < n; ++j) {
        re += x[j] * std::cos(2 * M_PI * j * k / n);
        im += x[j] * std::sin(2 * M_PI * j * k / n);
      }
      // The bin at n/2 is real and sits in a[1], the slot that the always-zero imaginary part of
      // bin 0 would take.
      EXPECT_NEAR(k == n / 2 ? a[1] : a[2 * k], re, tol) << n << " R" << k;
      if (k > 0 && k < n / 2) {
        EXPECT_NEAR(a[2 * k + 1], im, tol) << n << " I" << k;
      }
    }
    // The inverse follows its own definition on the same packed spectrum.
    std::vector<float> b = a;
    RealFft(n, -1, b.data(), t.ip.data(), t.w.data());
    // Steps so that at most 64 outputs are checked, since each costs a sum over n/2 bins.
    for (int k = 0; k < n; k += std::max(1, n / 64)) {
      // The two end bins have no mirror image, so they count half; cos(pi k) is the alternating
      // sign of bin n/2.
      double v = (a[0] + a[1] * std::cos(M_PI * k)) / 2;
      for (int j = 1; j < n / 2; ++j) {
        v += a[2 * j] * std::cos(2 * M_PI * j * k / n) + a[2 * j + 1] * std::sin(2 * M_PI * j * k / n);
      }
      EXPECT_NEAR(b[k], v, tol) << n << " x" << k;
    }
    // Forward then inverse multiplies the signal by n/2, hence the factor 2/n.
    for (int k = 0; k < n; ++k) EXPECT_NEAR(b[k] * 2.f / n, x[k], 1e-5f) << n << " round trip " << k;
  }
}

TEST(RealFft, ImpulseAndCosineAt512) {
  Tables t(512);
  std::vector<float> a(512, 0.f);
  a[0] = 1.f;
  RealFft(512, 1, a.data(), t.ip.data(), t.w.data());
  EXPECT_FLOAT_EQ(a[1], 1.f);
  for (int k = 0; k < 256; ++k) {
    EXPECT_NEAR(a[2 * k], 1.f, 1e-6f);
    if (k > 0) {
      EXPECT_NEAR(a[2 * k + 1], 0.f, 1e-6f);
    }
  }
  // Eight whole cycles fall on bin 8 alone: its real part is a[16], with height 512/2 = 256.
  for (int j = 0; j < 512; ++j) a[j] = static_cast<float>(std::cos(2 * M_PI * 8 * j / 512));
  RealFft(512, 1, a.data(), t.ip.data(), t.w.data());
  for (int i = 0; i < 512; ++i) EXPECT_NEAR(a[i], i == 16 ? 256.f : 0.f, 2e-4f) << i;
}

TEST(RealFft, TablesOfALargerSizeServeASmallerOne) {
  Tables big(1024);
  std::vector<float> a = RandomSignal(1024, 3);
  RealFft(1024, 1, a.data(), big.ip.data(), big.w.data());
  EXPECT_EQ(big.ip[0], 256);
  EXPECT_EQ(big.ip[1], 256);
  // Copy taken so that a rewrite by the smaller transform shows.
  const std::vector<float> tables = big.w;

  const std::vector<float> x = RandomSignal(512, 4);
  std::vector<float> reused = x, fresh = x;
  RealFft(512, 1, reused.data(), big.ip.data(), big.w.data());
  EXPECT_EQ(big.ip[0], 256);  // not rebuilt
  EXPECT_EQ(big.ip[1], 256);
  EXPECT_EQ(big.w, tables);
  Tables small(512);
  RealFft(512, 1, fresh.data(), small.ip.data(), small.w.data());
  for (int i = 0; i < 512; ++i) EXPECT_NEAR(reused[i], fresh[i], 1e-4f) << i;
  RealFft(512, -1, reused.data(), big.ip.data(), big.w.data());
  for (int i = 0; i < 512; ++i) EXPECT_NEAR(reused[i] / 256.f, x[i], 1e-5f) << i;
}

TEST(PackedRealFft, LayoutScalingAndRoundTrip) {
  EXPECT_EQ(PackedRealFft::Create(0), nullptr);
  EXPECT_EQ(PackedRealFft::Create(7), nullptr);
  for (int n : {2, 6, 640, 882, 1024}) {
    std::unique_ptr<PackedRealFft> f(PackedRealFft::Create(n));
    ASSERT_NE(f, nullptr) << n;
    const std::vector<float> x = RandomSignal(n, n + 1);
    std::vector<float> s(n);
    f->Forward(x.data(), s.data());
    // Unlike RealFft, the reference divides by n and subtracts the sine terms.
    auto bin = [&](int k, double* re, double* im) {
      *re = *im = 0;
      for (int j = 0; j < n; ++j) {
        *re += x[j] * std::cos(2 * M_PI * j * k / n) / n;
        *im -= x[j] * std::sin(2 * M_PI * j * k / n) / n;
      }
    };
    double re, im;
    bin(0, &re, &im);
    EXPECT_NEAR(s[0], re, 1e-5) << n;
    bin(n / 2, &re, &im);
    // For n = 6 the order is R0, R1, I1, R2, I2, R3.
    EXPECT_NEAR(s[n - 1], re, 1e-5) << n;
    for (int k = 1; k < n / 2; k += std::max(1, n / 40)) {
      bin(k, &re, &im);
      EXPECT_NEAR(s[2 * k - 1], re, 1e-5) << n << " re" << k;
      EXPECT_NEAR(s[2 * k], im, 1e-5) << n << " im" << k;
    }
    // No rescaling follows, because Forward already divided by n.
    f->Inverse(s.data(), s.data());  // in place
    for (int j = 0; j < n; ++j) EXPECT_NEAR(s[j], x[j], 1e-5f) << n << " " << j;
  }
}

}  // namespace
