// Linear prediction from an autocorrelation sequence.
#pragma once

namespace audiodsp {

constexpr int kMaxLpcOrder = 16;

// Levinson-Durbin recursion: a[0..order] of A(z) = 1 + a1 z^-1 + ... + a_order z^-order from
// r[0..order] (order <= kMaxLpcOrder); a1.. are all 0 when r[0] is not positive.
void LevinsonDurbin(const double* r, int order, float* a);

}  // namespace audiodsp
