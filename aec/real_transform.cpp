/*
 * Plans real FFTs through FFTW and runs them on the caller's arrays. Get looks a length up in a
 * process-wide map and has the factory build a missing entry, all under one lock; Forward and
 * Inverse take no lock and only choose a stored plan.
 */
#include "aec/real_transform.h"

#include <fftw3.h>

#include <map>
#include <mutex>

namespace nvfft {

namespace {

std::mutex& PlannerLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: engine threads may plan at exit
  return *lock;
}

// As FFTW's own allocator aligns (the vector width it was built for).
bool Aligned(const void* p) { return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0; }

// Indexes the plan pairs in the order Make fills them; one unaligned array is enough for plan 1.
int Pick(const void* a, const void* b) { return Aligned(a) && Aligned(b) ? 0 : 1; }

}  // namespace

struct RealTransformFactory {
  static RealTransform* Make(int n) {
    const size_t bins = static_cast<size_t>(n / 2 + 1);
    // Both arrays serve planning only and are freed below. They are distinct, so the plans are out
    // of place and callers must pass distinct arrays too.
    float* x = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* c = fftwf_alloc_complex(bins);
    auto* t = new RealTransform;
    t->m_n = n;
    bool ok = x && c;
    for (int a = 0; ok && a < 2; ++a) {
      // The vector code needs aligned arrays; the second plan takes any.
      const unsigned flags = FFTW_ESTIMATE | (a == 0 ? 0u : static_cast<unsigned>(FFTW_UNALIGNED));
      t->m_forward[a] = fftwf_plan_dft_r2c_1d(n, x, c, flags);
      t->m_inverse[a] = fftwf_plan_dft_c2r_1d(n, c, x, flags | FFTW_DESTROY_INPUT);
      ok = t->m_forward[a] && t->m_inverse[a];
    }
    fftwf_free(x);
    fftwf_free(c);
    if (!ok) {
      // Slots the loop did not reach are still null from the member initialisers.
      for (void* p : {t->m_forward[0], t->m_forward[1], t->m_inverse[0], t->m_inverse[1]})
        if (p) fftwf_destroy_plan(static_cast<fftwf_plan>(p));
      delete t;
      return nullptr;
    }
    return t;
  }
};

const RealTransform* RealTransform::Get(int n) {
  if (n < 2 || n > 65536 || n % 2 != 0) return nullptr;
  std::lock_guard<std::mutex> hold(PlannerLock());
  static auto* made = new std::map<int, RealTransform*>;  // never freed (see the header)
  auto it = made->find(n);
  if (it != made->end()) return it->second;
  RealTransform* t = RealTransformFactory::Make(n);
  // A length that failed is not stored, so the next Get plans it again.
  if (t) (*made)[n] = t;
  return t;
}

void RealTransform::Forward(const float* x, Complex* bins) const {
  static_assert(sizeof(Complex) == sizeof(fftwf_complex), "complex layouts agree");
  // The cast only meets FFTW's signature: an out-of-place real-to-complex plan leaves its input
  // unchanged by default.
  fftwf_execute_dft_r2c(static_cast<fftwf_plan>(m_forward[Pick(x, bins)]), const_cast<float*>(x),
                        reinterpret_cast<fftwf_complex*>(bins));
}

void RealTransform::Inverse(Complex* bins, float* out) const {
  fftwf_execute_dft_c2r(static_cast<fftwf_plan>(m_inverse[Pick(bins, out)]),
                        reinterpret_cast<fftwf_complex*>(bins), out);
}

}  // namespace nvfft
