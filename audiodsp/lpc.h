// Linear prediction from an autocorrelation sequence.
#pragma once

namespace audiodsp {

constexpr int kMaxLpcOrder = 16;

// r[i] = sum over k = i..n-1 of x[k] x[k - i] in double, i = 0..maxLag (maxLag <= kMaxLpcOrder,
// n > maxLag): each lag's products are summed in ascending k, as a loop per lag sums them (the
// same values to the bit), but the lags run side by side.
void Autocorrelation(const float* x, int n, int maxLag, double* r);

// Levinson-Durbin recursion: a[0..order] of A(z) = 1 + a1 z^-1 + ... + a_order z^-order from
// r[0..order] (order <= kMaxLpcOrder); a1.. are all 0 when r[0] is not positive.
void LevinsonDurbin(const double* r, int order, float* a);

}  // namespace audiodsp
