// The voice processor's block pool, buffer operations, windows and cached real transforms.
#include "aec/vp_buffer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aec/real_transform.h"

// A block: this header, then the storage. The pool pointer is null once the pool is gone (the
// block is then freed by its last holder).
struct VPBufferPool::Header {
  // The size as requested, not the rounded allocation; Take compares it for an exact match.
  uint32_t bytes;
  std::atomic<int32_t> refs;
  VPBufferPool* pool;
};
static_assert(sizeof(VPBufferPool::Header) == 16, "the block header is 16 bytes");

namespace {

VPBufferPool* g_pool = nullptr;

// The storage starts 32 bytes into the block, aligned for the transforms' vector code.
constexpr size_t kStorageOffset = 32;

// Inverse of StorageOf. It only subtracts the fixed offset, so the pointer must be one the pool
// handed out, never one into the middle of a buffer.
VPBufferPool::Header* HeaderOf(void* storage) {
  return reinterpret_cast<VPBufferPool::Header*>(static_cast<unsigned char*>(storage) - kStorageOffset);
}
void* StorageOf(VPBufferPool::Header* h) { return reinterpret_cast<unsigned char*>(h) + kStorageOffset; }

}  // namespace

VPBufferPool::VPBufferPool(int poolParam) : m_poolParam(poolParam) {}

// A count above 0 marks a block that a buffer still holds; Release sets it to 0, so blocks on the
// free list are freed here. Orphaned blocks still count in both report lines. The global pointer
// is cleared only if it names this pool, so destroying a second pool leaves the current one in
// place.
VPBufferPool::~VPBufferPool() {
  uint64_t total = 0;
  for (Header* h : m_allBlocks) {
    total += h->bytes;
    if (h->refs.load(std::memory_order_acquire) > 0) {
      h->pool = nullptr;  // still held: its last holder frees it
    } else {
      h->~Header();
      std::free(h);
    }
  }
  std::printf("Buffer count = %zu\n", m_allBlocks.size());
  std::printf("Buffer total size = %llu\n", static_cast<unsigned long long>(total));
  std::fflush(stdout);
  m_freeBlocks.clear();
  m_allBlocks.clear();
  if (g_pool == this) g_pool = nullptr;
}

VPBufferPool* VPBufferPool::Global() { return g_pool; }
void VPBufferPool::SetGlobal(VPBufferPool* pool) { g_pool = pool; }

void* VPBufferPool::Acquire(uint32_t bytes) { return g_pool ? g_pool->Take(bytes) : nullptr; }

void VPBufferPool::Release(void* storage) {
  if (!storage) return;
  Header* h = HeaderOf(storage);
  // The destructor tells free blocks from held ones by this zero, so it has to be stored before
  // the block goes back.
  h->refs.store(0, std::memory_order_relaxed);  // free now, whatever was counted
  if (h->pool) {
    h->pool->Give(h);
  } else {
    h->~Header();
    std::free(h);
  }
}

void VPBufferPool::AddRef(void* storage) { HeaderOf(storage)->refs.fetch_add(1, std::memory_order_relaxed); }

void VPBufferPool::DropRef(void* storage) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
  // acquire-release order makes the other holders' writes visible before the block is reused or
  // freed.
  if (HeaderOf(storage)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Release(storage);
}

// Scans the free list from the front for an equal byte size and allocates only when there is none.
// A larger free block is not used for a smaller request. Reused storage keeps its old contents, so
// callers must write or zero it before reading.
void* VPBufferPool::Take(uint32_t bytes) {
  for (size_t i = 0; i < m_freeBlocks.size(); ++i) {
    Header* h = m_freeBlocks[i];
    if (h->bytes == bytes) {
      m_freeBlocks.erase(m_freeBlocks.begin() + static_cast<std::ptrdiff_t>(i));
      h->refs.store(1, std::memory_order_relaxed);
      return StorageOf(h);
    }
  }
  // Adds room for the header area and rounds up to a multiple of 32, as aligned_alloc wants a size
  // that is a multiple of the alignment. For 257 complex bins, 2056 bytes become 2056 + 32 + 31 =
  // 2119, rounded down to 2112.
  const size_t size = (static_cast<size_t>(bytes) + kStorageOffset + 31) & ~static_cast<size_t>(31);
  void* raw = std::aligned_alloc(kStorageOffset, size);
  if (!raw) return nullptr;
  Header* h = new (raw) Header{bytes, {1}, this};
  try {
    // The destructor finds blocks through this list alone, so a block that can't be listed is
    // freed at once and the request fails.
    m_allBlocks.push_back(h);
  } catch (const std::bad_alloc&) {
    h->~Header();
    std::free(raw);
    return nullptr;
  }
  return StorageOf(h);
}

void VPBufferPool::Give(Header* block) {
  try {
    m_freeBlocks.push_back(block);
  } catch (const std::bad_alloc&) {
    // The block stays in m_allBlocks and is freed with the pool.
  }
}

// ---- element-wise operations ----

namespace {

// Applies f to pairs of elements with the same index. Extra elements of b are ignored, while a
// shorter b gives an empty result. R can't be deduced from the arguments, so callers name it.
template <typename R, typename A, typename B, typename F>
VPBuffer<R> Zip(const VPBuffer<A>& a, const VPBuffer<B>& b, F f) {
  VPBuffer<R> r;
  if (b.length() < a.length()) return r;
  r.resize(a.length());
  // resize leaves the buffer empty when the pool has no storage; without this check the loop would
  // write through null.
  if (r.length() != a.length()) return VPBuffer<R>();
  for (int i = 0; i < a.length(); ++i) r[i] = f(a[i], b[i]);
  return r;
}

template <typename R, typename A, typename F>
VPBuffer<R> Map(const VPBuffer<A>& a, F f) {
  VPBuffer<R> r(a.length());
  if (r.length() != a.length()) return VPBuffer<R>();
  for (int i = 0; i < a.length(); ++i) r[i] = f(a[i]);
  return r;
}

}  // namespace

VPFloatBuffer VPMul(const VPFloatBuffer& a, const VPFloatBuffer& b) {
  return Zip<float>(a, b, [](float x, float y) { return x * y; });
}
VPFloatBuffer VPAdd(const VPFloatBuffer& a, const VPFloatBuffer& b) {
  return Zip<float>(a, b, [](float x, float y) { return x + y; });
}
VPFloatBuffer VPScale(const VPFloatBuffer& a, float s) {
  return Map<float>(a, [s](float x) { return x * s; });
}
VPComplexBuffer VPMul(const VPComplexBuffer& a, const VPComplexBuffer& b) {
  return Zip<VPComplex>(a, b, [](VPComplex x, VPComplex y) {
    return VPComplex{x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
  });
}
VPComplexBuffer VPSub(const VPComplexBuffer& a, const VPComplexBuffer& b) {
  return Zip<VPComplex>(a, b, [](VPComplex x, VPComplex y) { return VPComplex{x.re - y.re, x.im - y.im}; });
}
VPComplexBuffer VPAdd(const VPComplexBuffer& a, const VPComplexBuffer& b) {
  return Zip<VPComplex>(a, b, [](VPComplex x, VPComplex y) { return VPComplex{x.re + y.re, x.im + y.im}; });
}
VPComplexBuffer VPConj(const VPComplexBuffer& a) {
  return Map<VPComplex>(a, [](VPComplex x) { return VPComplex{x.re, -x.im}; });
}
VPComplexBuffer VPMul(const VPComplexBuffer& a, const VPFloatBuffer& b) {
  return Zip<VPComplex>(a, b, [](VPComplex x, float g) { return VPComplex{x.re * g, x.im * g}; });
}
VPFloatBuffer VPPower(const VPComplexBuffer& a) {
  return Map<float>(a, [](VPComplex x) { return x.re * x.re + x.im * x.im; });
}

// ---- windows ----

void VPWindowSet::Build(int n) {
  // A length below 1 leaves the existing windows as they are, and a repeated length costs nothing.
  if (n < 1 || n == m_length) return;
  for (auto& w : m_w) w.resize(n);
  // If one window got no storage, all four are dropped, so a nonzero m_length means that the whole
  // set is usable.
  for (const auto& w : m_w) {
    if (w.length() != n) {
      Reset();
      return;
    }
  }
  m_length = n;
  // Dividing by n - 1 puts the last sample at a full turn, so w1 is about 0 at both ends. A length
  // of 1 would divide by zero and gets the constant window 1 instead.
  const float step = n > 1 ? static_cast<float>(2.0 * M_PI / (n - 1)) : 0.f;
  const float scale = static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    const float angle = static_cast<float>(i) * step;
    const float w1 = n > 1 ? static_cast<float>(std::sqrt((1.0 - std::cos(static_cast<double>(angle))) * 0.5)) : 1.f;
    // Distance to the nearer of positions 0 and n, capped at 192, where the sine reaches 1. With n
    // = 512, w3 is 0 at i = 0, 1 from i = 192 to 320, and sin(pi / 384), about 0.008, at i = 511.
    int edge = i < n - i ? i : n - i;
    if (edge > 192) edge = 192;
    const float w3 = static_cast<float>(std::sin(M_PI * edge / 384.0));
    m_w[kW1][i] = w1;
    // The inverse transform leaves out the 1 / N factor, so the synthesis windows carry it.
    m_w[kW2][i] = w1 / scale;
    m_w[kW3][i] = w3;
    m_w[kW4][i] = w3 / scale;
  }
}

void VPWindowSet::Reset() {
  for (auto& w : m_w) w.reset();
  m_length = 0;
}

VPFloatBuffer VPWindowSet::Apply(const VPFloatBuffer& x, Which w) const {
  if (m_length == 0 || x.length() < m_length) return VPFloatBuffer();
  // This copy shares x's storage and is only read when the lengths match. For a longer x, head
  // gets storage of its own before the loop writes, so x is never changed.
  VPFloatBuffer head = x;
  if (x.length() != m_length) {
    head = VPFloatBuffer(m_length);
    if (head.length() != m_length) return VPFloatBuffer();
    for (int i = 0; i < m_length; ++i) head[i] = x[i];
  }
  return VPMul(head, m_w[w]);
}

// ---- transforms ----

namespace {

// The process-wide transform of size n; null for a size without a slot of its own (below 4096).
const nvfft::RealTransform* PlanFor(int n) {
  constexpr int kPlanSlots = 32;
  // The slot limit refuses sizes from 4096 up, so 4094 is the largest size accepted.
  // VPRealIfftInto sizes its work array by this limit.
  if (n < 2 || n % 2 != 0 || n / 128 >= kPlanSlots) return nullptr;
  return nvfft::RealTransform::Get(n);
}

}  // namespace

static_assert(sizeof(VPComplex) == sizeof(nvfft::Complex), "complex layouts agree");

bool VPRealFftInto(const float* x, int n, VPComplex* out) {
  const nvfft::RealTransform* t = x && out ? PlanFor(n) : nullptr;
  if (!t) return false;
  t->Forward(x, reinterpret_cast<nvfft::Complex*>(out));
  return true;
}

bool VPRealIfftInto(const VPComplex* spectrum, int bins, float* out) {
  // M bins stand for 2M - 2 samples, so 257 bins select the 512-point transform. Fewer than 2 bins
  // would give a size of 0 or less.
  const nvfft::RealTransform* t = spectrum && out && bins >= 2 ? PlanFor(2 * bins - 2) : nullptr;
  if (!t) return false;
  // The transform overwrites its input; the caller's spectrum stays.
  alignas(32) nvfft::Complex work[2048];
  // PlanFor admits at most 4094 samples, which is 2048 bins, so the copy just fits the work array.
  // Raising the slot limit means enlarging that array too.
  std::memcpy(work, spectrum, sizeof(VPComplex) * static_cast<size_t>(bins));
  t->Inverse(work, out);
  return true;
}

VPComplexBuffer VPRealFft(const VPFloatBuffer& x) {
  VPComplexBuffer out(x.length() / 2 + 1);
  if (x.empty() || out.empty() || !VPRealFftInto(x.data(), x.length(), out.data())) return VPComplexBuffer();
  return out;
}

VPFloatBuffer VPRealIfft(const VPComplexBuffer& spectrum) {
  // An empty spectrum asks for -2 samples and a single bin for 0; resize turns both into an empty
  // buffer, which the next check catches.
  VPFloatBuffer out(2 * spectrum.length() - 2);
  if (spectrum.empty() || out.empty() || !VPRealIfftInto(spectrum.data(), spectrum.length(), out.data()))
    return VPFloatBuffer();
  return out;
}
