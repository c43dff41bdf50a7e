// Real-input DFT of power-of-two length in single precision (split-radix, radix-4 stages), in
// place, with caller-owned work areas.
#pragma once

namespace audiodsp {

// n >= 2, a power of two. a[0..n) is transformed in place.
// ip: work area of at least 2 + sqrt(n/2) ints; ip[0] = 0 before the first use. ip[0] holds the
//     number of complex twiddles the table covers, ip[1] the number of real-transform cosines.
// w:  float[n/2]: the twiddle and cosine tables, built on first use and extended when a larger n
//     comes; a smaller n reuses them.
// direction >= 0, forward, with R[k] = sum a[j] cos(2 pi jk/n), I[k] = sum a[j] sin(2 pi jk/n):
//     a[2k] = R[k] (0 <= k < n/2), a[2k+1] = I[k] (0 < k < n/2), a[1] = R[n/2].
// direction < 0, inverse without scaling, from the same layout:
//     a[k] = (R[0] + R[n/2] cos(pi k))/2 + sum_{j=1}^{n/2-1} (R[j] cos(2 pi jk/n) + I[j] sin(2 pi jk/n)),
//     so forward, inverse and a multiplication by 2/n return the input.
void RealFft(int n, int direction, float* a, int* ip, float* w);

}  // namespace audiodsp
