/*
 * Treats n real values as n/2 complex ones, runs a complex transform over them and then separates
 * the mirrored bins. For n above 4, forward goes through bit reversal, butterfly passes and
 * post-processing; the inverse begins with the mirrored pre-processing, whose conjugated values go
 * through the same butterflies, and the last pass conjugates them back. State lives in the
 * caller's arrays: ip[0] and ip[1] hold the table sizes, the rest of ip is scratch that BitReverse
 * refills, and w holds the twiddles with the cosines directly behind. RealFft brings both tables
 * up to n before it touches a.
 */
#include "audiodsp/real_fft.h"

#include <cmath>

namespace audiodsp {
namespace {

// Bit-reversal permutation of n/2 complex values (interleaved), two at a time. ip[0..) is the
// work area (ip + 2 of the caller's array).
void BitReverse(int n, int* ip, float* a) {
  ip[0] = 0;
  int l = n;
  int m = 1;
  // Builds the reversed offsets by doubling: each round halves l and appends the entries known so
  // far plus l. For n = 16 one round gives ip = {0, 8}, with m = 2 and l = 8.
  while ((m << 3) < l) {
    l >>= 1;
    for (int j = 0; j < m; ++j) ip[m + j] = ip[j] + l;
    m <<= 1;
  }
  const int m2 = 2 * m;
  auto swap = [a](int p, int q) {
    const float xr = a[p], xi = a[p + 1];
    a[p] = a[q];
    a[p + 1] = a[q + 1];
    a[q] = xr;
    a[q + 1] = xi;
  };
  // True when n/2 is a power of 4, as for n = 8 or 32. An even number of index bits leaves a
  // middle pair of bits, so even k = 0 has an exchange to do.
  if ((m << 3) == l) {
    for (int k = 0; k < m; ++k) {
      for (int j = 0; j < k; ++j) {
        int j1 = 2 * j + ip[k];
        int k1 = 2 * k + ip[j];
        swap(j1, k1);
        j1 += m2;
        k1 += 2 * m2;
        swap(j1, k1);
        j1 += m2;
        k1 -= m2;
        swap(j1, k1);
        j1 += m2;
        k1 += 2 * m2;
        swap(j1, k1);
      }
      // With equal outer bits just the middle pair can differ, which leaves one exchange. For n =
      // 32 and k = 0 it swaps a[4] with a[8], the complex values 2 and 4.
      const int j1 = 2 * k + m2 + ip[k];
      swap(j1, j1 + m2);
    }
  } else {
    for (int k = 1; k < m; ++k) {
      // Keeping j below k visits each pair once; a second visit would undo the swap. For n = 16
      // the swaps are a[8] with a[2] and a[12] with a[6], so complex values 4 and 1, then 6 and 3.
      for (int j = 0; j < k; ++j) {
        int j1 = 2 * j + ip[k];
        int k1 = 2 * k + ip[j];
        swap(j1, k1);
        j1 += m2;
        k1 += m2;
        swap(j1, k1);
      }
    }
  }
}

// Complex twiddles for nw/4 .. (bit-reversed), ip[0] = nw, ip[1] = 1.
void MakeTwiddles(int nw, int* ip, float* w) {
  ip[0] = nw;
  // Marks the cosines as not built. They start at w + nw, so a larger nw moves them and overwrites
  // their old place; the 1 makes RealFft rebuild them for any n above 4.
  ip[1] = 1;
  if (nw > 2) {
    const int h = nw >> 1;
    const double d = std::atan(1.0) / h;
    w[0] = 1.f;
    w[1] = 0.f;
    w[h] = static_cast<float>(std::cos(d * h));
    w[h + 1] = w[h];
    if (h > 2) {
      for (int j = 2; j < h; j += 2) {
        const float x = static_cast<float>(std::cos(d * j));
        const float y = static_cast<float>(std::sin(d * j));
        w[j] = x;
        w[j + 1] = y;
        w[nw - j] = y;
        w[nw - j + 1] = x;
      }
      // In bit-reversed order the front of the table is the same for every size, so Stage reads it
      // without a stride and a smaller n can use a table built for a larger one.
      BitReverse(nw, ip + 2, w);
    }
  }
}

// Cosines of the real-transform post-processing, ip[1] = nc.
void MakeCosines(int nc, int* ip, float* c) {
  ip[1] = nc;
  if (nc > 1) {
    const int h = nc >> 1;
    const double d = std::atan(1.0) / h;
    c[0] = static_cast<float>(std::cos(d * h));
    c[h] = 0.5f * c[0];
    for (int j = 1; j < h; ++j) {
      c[j] = static_cast<float>(0.5 * std::cos(d * j));
      c[nc - j] = static_cast<float>(0.5 * std::sin(d * j));
    }
  }
}

// Radix-4 butterfly on the complex values at j, j + l, j + 2l, j + 3l (interleaved), the three
// outputs after the first multiplied by w1, w2 and w3. kConjugate conjugates the outputs.
struct Twiddles {
  float w1r, w1i, w2r, w2i, w3r, w3i;
};
constexpr Twiddles kNoTwiddles = {1.f, 0.f, 1.f, 0.f, 1.f, 0.f};

template <bool kConjugate = false>
inline void Butterfly(float* a, int j, int l, const Twiddles& t) {
  const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
  const float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
  const float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
  const float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
  const float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
  const float s = kConjugate ? -1.f : 1.f;
  a[j] = x0r + x2r;
  a[j + 1] = s * (x0i + x2i);
  float yr = x0r - x2r, yi = x0i - x2i;
  a[j2] = t.w2r * yr - t.w2i * yi;
  a[j2 + 1] = s * (t.w2r * yi + t.w2i * yr);
  // x1 + i * x3 goes to the second output and x1 - i * x3 to the fourth, which gives the exponent
  // its plus sign. The inputs are already in locals, so writing in place is harmless.
  yr = x1r - x3i;
  yi = x1i + x3r;
  a[j1] = t.w1r * yr - t.w1i * yi;
  a[j1 + 1] = s * (t.w1r * yi + t.w1i * yr);
  yr = x1r + x3i;
  yi = x1i - x3r;
  a[j3] = t.w3r * yr - t.w3i * yi;
  a[j3 + 1] = s * (t.w3r * yi + t.w3i * yr);
}

// One radix-4 stage of butterfly span l (the first stage is l = 2).
void Stage(int n, int l, float* a, const float* w) {
  const int m = l << 2;
  for (int j = 0; j < l; j += 2) Butterfly(a, j, l, kNoTwiddles);
  const float c = w[2];  // cos(pi/4)
  const Twiddles eighth = {c, c, 0.f, 1.f, -c, c};
  for (int j = m; j < l + m; j += 2) Butterfly(a, j, l, eighth);
  int k1 = 0;
  const int m2 = 2 * m;
  for (int k = m2; k < n; k += m2) {
    k1 += 2;
    const int k2 = 2 * k1;
    const float wk2r = w[k1], wk2i = w[k1 + 1];
    float wk1r = w[k2], wk1i = w[k2 + 1];
    // Since w2 is the square of w1, w3 follows from the triple-angle formulas and needs no table
    // entry.
    const Twiddles first = {wk1r, wk1i, wk2r, wk2i, wk1r - 2 * wk2i * wk1i, 2 * wk2i * wk1r - wk1i};
    for (int j = k; j < l + k; j += 2) Butterfly(a, j, l, first);
    wk1r = w[k2 + 2];
    wk1i = w[k2 + 3];
    // The next w1 in the table lies 45 degrees further on, so its square is the previous w2 turned
    // by 90 degrees: (-wk2i, wk2r).
    const Twiddles second = {wk1r, wk1i, -wk2i, wk2r, wk1r - 2 * wk2r * wk1i, 2 * wk2r * wk1r - wk1i};
    for (int j = k + m; j < l + (k + m); j += 2) Butterfly(a, j, l, second);
  }
}

// Complex transform of n/2 bit-reversed points, exponent sign +. kConjugate conjugates the
// result, which after conjugating input makes the backward transform.
template <bool kConjugate>
void ComplexTransform(int n, float* a, const float* w) {
  int l = 2;
  if (n > 8) {
    Stage(n, 2, a, w);
    l = 8;
    while ((l << 2) < n) {
      Stage(n, l, a, w);
      l <<= 2;
    }
  }
  // The last pass is radix-4 or radix-2, whichever is left over: n = 32 ends with radix-4 at l =
  // 8, n = 64 with radix-2 at l = 32. It has one group, hence no twiddles.
  if ((l << 2) == n) {
    for (int j = 0; j < l; j += 2) Butterfly<kConjugate>(a, j, l, kNoTwiddles);
  } else {
    const float s = kConjugate ? -1.f : 1.f;
    for (int j = 0; j < l; j += 2) {
      const int j1 = j + l;
      const float x0r = a[j] - a[j1], x0i = a[j + 1] - a[j1 + 1];
      a[j] += a[j1];
      a[j + 1] = s * (a[j + 1] + a[j1 + 1]);
      a[j1] = x0r;
      a[j1 + 1] = s * x0i;
    }
  }
}

// Real post-processing of the forward transform.
void RealForwardPost(int n, float* a, int nc, const float* c) {
  const int m = n >> 1;
  // Steps through a cosine table built for a larger n: 1 when nc is n/4, 2 when nc is n/2.
  const int ks = 2 * nc / m;
  int kk = 0;
  for (int j = 2; j < m; j += 2) {
    const int k = n - j;
    kk += ks;
    const float wkr = 0.5f - c[nc - kk];
    const float wki = c[kk];
    const float xr = a[j] - a[k];
    const float xi = a[j + 1] + a[k + 1];
    const float yr = wkr * xr - wki * xi;
    const float yi = wkr * xi + wki * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

// Real pre-processing of the inverse transform (the mirror of the post-processing), leaving the
// complex values conjugated for the forward complex stages.
void RealInversePre(int n, float* a, int nc, const float* c) {
  a[1] = -a[1];
  const int m = n >> 1;
  const int ks = 2 * nc / m;
  int kk = 0;
  for (int j = 2; j < m; j += 2) {
    const int k = n - j;
    kk += ks;
    const float wkr = 0.5f - c[nc - kk];
    const float wki = c[kk];
    const float xr = a[j] - a[k];
    const float xi = a[j + 1] + a[k + 1];
    const float yr = wkr * xr + wki * xi;
    const float yi = wkr * xi - wki * xr;
    a[j] -= yr;
    a[j + 1] = yi - a[j + 1];
    a[k] += yr;
    a[k + 1] = yi - a[k + 1];
  }
  // Bin n/4 is its own mirror, so the loop leaves it out; it needs just the conjugation, as does
  // bin 0 in a[1].
  a[m + 1] = -a[m + 1];
}

}  // namespace

void RealFft(int n, int direction, float* a, int* ip, float* w) {
  int nw = ip[0];
  // A first call with n = 16 puts 4 twiddle floats in w[0..4) and 4 cosine floats in w[4..8),
  // exactly n/2.
  if (n > (nw << 2)) {
    nw = n >> 2;
    MakeTwiddles(nw, ip, w);
  }
  int nc = ip[1];
  if (n > (nc << 2)) {
    nc = n >> 2;
    MakeCosines(nc, ip, w + nw);
  }
  if (direction >= 0) {
    if (n > 4) {
      BitReverse(n, ip + 2, a);
      ComplexTransform<false>(n, a, w);
      RealForwardPost(n, a, nc, w + nw);
    } else if (n == 4) {
      ComplexTransform<false>(n, a, w);
    }
    const float x = a[0] - a[1];
    a[0] += a[1];
    a[1] = x;
  } else {
    // a[1] must be computed first, from the old a[0]; the subtraction below then leaves (R[0] +
    // R[n/2]) / 2.
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) {
      RealInversePre(n, a, nc, w + nw);
      BitReverse(n, ip + 2, a);
      ComplexTransform<true>(n, a, w);
    } else if (n == 4) {
      // Two complex points have no imaginary twiddles, so both directions are the same and no
      // conjugation is needed.
      ComplexTransform<false>(n, a, w);
    }
  }
}

}  // namespace audiodsp
