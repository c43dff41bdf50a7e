// The voice processor's signal library: reference-counted buffers of floats or complex floats
// whose storage comes from one process-wide block pool, lists and grids of such buffers,
// element-wise operations that return new buffers, the 512-point real transforms with cached
// plans, and the four analysis and synthesis windows.
//
//   VPBufferPool pool(param); VPBufferPool::SetGlobal(&pool);   // the voice processor does this
//   VPBuffer<float> x(512);            // storage from the pool (uninitialised until written)
//   VPBuffer<float> y = x;             // shares x's storage; y.clone() would copy it
//   VPBuffer<VPComplex> X = VPRealFft(x);
//
// A buffer's storage goes back to the pool when its last copy is dropped. The pool hands out
// blocks of exactly the requested size from its free list (oldest first) and allocates only when
// none fits, so a steady stream of equal requests allocates nothing. The pool must outlive every
// buffer taken from it; a block still held when the pool goes is orphaned (freed by its last
// holder) rather than freed under it.
//
// Single-threaded by design (the engine's capture thread), except the storage reference counts,
// which are atomic. Without a global pool a buffer cannot get storage and stays empty.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct VPComplex {
  float re;
  float im;
};

class VPBufferPool {
 public:
  explicit VPBufferPool(int poolParam);
  // Frees every block it allocated (orphaning those still held) and writes its two report lines
  // ("Buffer count = N", "Buffer total size = BYTES") to standard output; when it is the global
  // pool, the global pointer becomes null.
  ~VPBufferPool();
  VPBufferPool(const VPBufferPool&) = delete;
  VPBufferPool& operator=(const VPBufferPool&) = delete;

  static VPBufferPool* Global();
  static void SetGlobal(VPBufferPool* pool);
  // Storage of `bytes` bytes (32-byte aligned) from the global pool with one reference, or null
  // when no pool exists or the allocation fails.
  static void* Acquire(uint32_t bytes);
  // Puts the storage's block on its pool's free list (newest last); nothing without a pool.
  static void Release(void* storage);
  // Reference counting of storage returned by Acquire; the last DropRef releases it.
  static void AddRef(void* storage);
  static void DropRef(void* storage);

  int PoolParam() const { return m_poolParam; }
  // The 16-byte header at the start of the 32 bytes before each block's storage (size, reference
  // count, owning pool).
  struct Header;
  size_t BlockCount() const { return m_allBlocks.size(); }
  size_t FreeCount() const { return m_freeBlocks.size(); }

 private:
  void* Take(uint32_t bytes);
  void Give(Header* block);

  int m_poolParam;
  std::vector<Header*> m_freeBlocks;  // oldest first
  std::vector<Header*> m_allBlocks;
};

template <typename T>
class VPBuffer {
 public:
  VPBuffer() = default;
  explicit VPBuffer(int n) { resize(n); }
  VPBuffer(const VPBuffer& o) noexcept : m_length(o.m_length), m_data(o.m_data) {
    if (m_data) VPBufferPool::AddRef(m_data);
  }
  VPBuffer(VPBuffer&& o) noexcept : m_length(o.m_length), m_data(o.m_data) {
    o.m_length = 0;
    o.m_data = nullptr;
  }
  VPBuffer& operator=(const VPBuffer& o) noexcept {
    VPBuffer copy(o);
    swap(copy);
    return *this;
  }
  VPBuffer& operator=(VPBuffer&& o) noexcept {
    VPBuffer moved(static_cast<VPBuffer&&>(o));
    swap(moved);
    return *this;
  }
  ~VPBuffer() { reset(); }

  // Same length: nothing changes. Otherwise new storage of n elements (undefined values) and the
  // old storage is given up; n <= 0 or no storage to be had leaves the buffer empty.
  void resize(int n) {
    if (n == m_length && (m_data || n == 0)) return;
    reset();
    if (n <= 0) return;
    void* p = VPBufferPool::Acquire(static_cast<uint32_t>(sizeof(T) * static_cast<size_t>(n)));
    if (!p) return;
    m_data = static_cast<T*>(p);
    m_length = n;
  }
  // New storage with the same elements.
  VPBuffer clone() const {
    VPBuffer c(m_length);
    for (int i = 0; i < c.m_length; ++i) c.m_data[i] = m_data[i];
    return c;
  }
  void reset() {
    if (m_data) VPBufferPool::DropRef(m_data);
    m_data = nullptr;
    m_length = 0;
  }
  void zero() {
    for (int i = 0; i < m_length; ++i) m_data[i] = T{};
  }
  void swap(VPBuffer& o) noexcept {
    const int n = m_length;
    T* d = m_data;
    m_length = o.m_length;
    m_data = o.m_data;
    o.m_length = n;
    o.m_data = d;
  }

  int length() const { return m_length; }
  bool empty() const { return m_data == nullptr; }
  T* data() { return m_data; }
  const T* data() const { return m_data; }
  T& operator[](int i) { return m_data[i]; }
  const T& operator[](int i) const { return m_data[i]; }

 private:
  int m_length = 0;
  T* m_data = nullptr;
};

using VPFloatBuffer = VPBuffer<float>;
using VPComplexBuffer = VPBuffer<VPComplex>;

// `count` buffers of `length` elements.
template <typename T>
class VPBufferList {
 public:
  // Rebuilds the array only when a number changes, then resizes every buffer (length > 0).
  void reshape(int count, int length) {
    if (count < 0) count = 0;
    if (count != m_count || length != m_length) {
      m_items.assign(static_cast<size_t>(count), VPBuffer<T>());
      m_count = count;
      m_length = length;
    }
    if (length > 0) {
      for (auto& b : m_items) b.resize(length);
    }
  }
  void zero() {
    for (auto& b : m_items) b.zero();
  }
  void reset() {
    m_items.clear();
    m_count = 0;
    m_length = 0;
  }
  int count() const { return m_count; }
  int length() const { return m_length; }
  VPBuffer<T>& operator[](int i) { return m_items[static_cast<size_t>(i)]; }
  const VPBuffer<T>& operator[](int i) const { return m_items[static_cast<size_t>(i)]; }

 private:
  int m_count = 0;
  int m_length = 0;
  std::vector<VPBuffer<T>> m_items;
};

// `rows` lists of `count` buffers of `length` elements.
template <typename T>
class VPBufferGrid {
 public:
  void reshape(int rows, int count, int length) {
    if (rows < 0) rows = 0;
    if (rows != m_rows || count != m_count || length != m_length) {
      m_lists.assign(static_cast<size_t>(rows), VPBufferList<T>());
      m_rows = rows;
      m_count = count;
      m_length = length;
    }
    for (auto& l : m_lists) l.reshape(count, length);
  }
  void zero() {
    for (auto& l : m_lists) l.zero();
  }
  void reset() {
    m_lists.clear();
    m_rows = m_count = m_length = 0;
  }
  int rows() const { return m_rows; }
  VPBufferList<T>& operator[](int r) { return m_lists[static_cast<size_t>(r)]; }
  const VPBufferList<T>& operator[](int r) const { return m_lists[static_cast<size_t>(r)]; }

 private:
  int m_rows = 0;
  int m_count = 0;
  int m_length = 0;
  std::vector<VPBufferList<T>> m_lists;
};

// New-buffer operations: the result has the length of the first operand; an empty result when
// the second operand is shorter or no storage can be had.
VPFloatBuffer VPMul(const VPFloatBuffer& a, const VPFloatBuffer& b);
VPFloatBuffer VPAdd(const VPFloatBuffer& a, const VPFloatBuffer& b);
VPFloatBuffer VPScale(const VPFloatBuffer& a, float s);
VPComplexBuffer VPMul(const VPComplexBuffer& a, const VPComplexBuffer& b);
VPComplexBuffer VPSub(const VPComplexBuffer& a, const VPComplexBuffer& b);
VPComplexBuffer VPAdd(const VPComplexBuffer& a, const VPComplexBuffer& b);
VPComplexBuffer VPConj(const VPComplexBuffer& a);
// Each complex element times the real factor of the same index.
VPComplexBuffer VPMul(const VPComplexBuffer& a, const VPFloatBuffer& b);
// re^2 + im^2 per element.
VPFloatBuffer VPPower(const VPComplexBuffer& a);

// The four windows of one length: w1 a symmetric square-root Hann window (analysis of the
// canceller's windows), w2 = w1 / length (its synthesis), w3 a flat-top window rising over 192
// samples and falling over the last 191 (analysis of the residual echo reduction, 512 only),
// w4 = w3 / length (its synthesis).
class VPWindowSet {
 public:
  enum Which { kW1 = 0, kW2 = 1, kW3 = 2, kW4 = 3 };
  // Only when n >= 1 and n differs from the current length.
  void Build(int n);
  void Reset();
  int length() const { return m_length; }
  const VPFloatBuffer& Window(Which w) const { return m_w[w]; }
  // x times the window, as a new buffer (empty when x is shorter than the window).
  VPFloatBuffer Apply(const VPFloatBuffer& x, Which w) const;

 private:
  int m_length = 0;
  VPFloatBuffer m_w[4];
};

// Real transforms on the shared FFTW plans of aec/real_transform.h (made on first use, kept until
// the process ends). N must be even, below 4096, and each N / 128 slot serves one size.
// Forward: N samples to N / 2 + 1 bins, X[k] = sum x[n] exp(-2 pi i k n / N), not scaled.
VPComplexBuffer VPRealFft(const VPFloatBuffer& x);
// Inverse: M bins to 2M - 2 samples, without the 1 / N factor.
VPFloatBuffer VPRealIfft(const VPComplexBuffer& spectrum);
// The same into caller storage; false (nothing written) for an unsupported size.
bool VPRealFftInto(const float* x, int n, VPComplex* out);
bool VPRealIfftInto(const VPComplex* spectrum, int bins, float* out);
