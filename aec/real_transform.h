// Real-input FFTs of the capture chain on FFTW's single-precision plans. One transform object per
// length serves the whole process: it is planned once (under a lock: FFTW's planner is not
// thread-safe) and never freed, and every call only executes a plan, which FFTW allows from any
// thread at once. Each kind of call has a plan for arrays aligned as FFTW's allocator aligns them
// (32 bytes is always enough; FFTW's vector code needs it) and one for any alignment; a call takes
// the first when all its arrays are aligned.
//
// Conventions (n the length, k = 0..n/2, j = 0..n-1):
//   forward  re[k] = sum_j x[j] cos(2 pi jk/n),  im[k] = -sum_j x[j] sin(2 pi jk/n)
//   inverse  out[j] = sum over all n bins of the conjugate-symmetric spectrum, unscaled:
//            re[0] + re[n/2] (-1)^j + 2 sum_{k=1}^{n/2-1} (re[k] cos(2 pi jk/n) - im[k] sin(2 pi jk/n))
//            (im[0] and im[n/2] are not read), so forward, inverse and a scale of 1/n return x.
// The inverse overwrites its input spectrum (FFTW would otherwise copy it on every call, into
// memory it allocates).
#pragma once

namespace nvfft {

struct Complex {
  float re, im;
};

class RealTransform {
 public:
  // The transform of length n (even, 2..65536); null when FFTW cannot plan it.
  static const RealTransform* Get(int n);

  int Size() const { return m_n; }
  // Spectra of n/2 + 1 bins.
  void Forward(const float* x, Complex* bins) const;
  void Inverse(Complex* bins, float* out) const;

  RealTransform(const RealTransform&) = delete;
  RealTransform& operator=(const RealTransform&) = delete;

 private:
  RealTransform() = default;
  friend struct RealTransformFactory;
  // Index 0: aligned arrays; 1: any alignment.
  void* m_forward[2] = {};
  void* m_inverse[2] = {};
  int m_n = 0;
};

}  // namespace nvfft
