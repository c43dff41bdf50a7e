// Real FFT of even length n in the packed layout of the noise-suppression core: element 0 the DC
// term, elements 2i-1 and 2i the real and imaginary parts of bin i (1 <= i < n/2), element n-1
// the Nyquist term. The forward transform is scaled by 1/n, the inverse is not, so the pair is the
// identity. Exponent sign: forward e^{-2 pi i jk/n}.
#pragma once

struct kiss_fftr_state;

namespace audiodsp {

class PackedRealFft {
 public:
  // n even and at least 2; null when an allocation fails.
  static PackedRealFft* Create(int n);
  ~PackedRealFft();
  PackedRealFft(const PackedRealFft&) = delete;
  PackedRealFft& operator=(const PackedRealFft&) = delete;

  int Size() const { return m_nSize; }
  // in and out hold n floats each; they may be the same array.
  void Forward(const float* in, float* out);
  void Inverse(const float* in, float* out);

 private:
  PackedRealFft() = default;
  int m_nSize = 0;
  kiss_fftr_state* m_pForward = nullptr;
  kiss_fftr_state* m_pInverse = nullptr;
  void* m_pBins = nullptr;  // n/2 + 1 complex bins
};

}  // namespace audiodsp
