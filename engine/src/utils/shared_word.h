// A word that one thread writes and others read without a lock (status flags, counters, meter
// levels). It reads and writes like the plain value; a change reaches the readers at their next
// use. Copying copies the value, so records made of such words can be reset by assignment.
#pragma once
#include <atomic>
#include <type_traits>

namespace ZorvanKiv {

template <typename T>
class SharedWord {
  static_assert(std::is_trivially_copyable<T>::value, "a shared word holds a plain value");

 public:
  constexpr SharedWord(T v = T()) noexcept : m_v(v) {}  // NOLINT: implicit by design
  SharedWord(const SharedWord& o) noexcept : m_v(o.load()) {}
  SharedWord& operator=(const SharedWord& o) noexcept {
    store(o.load());
    return *this;
  }
  SharedWord& operator=(T v) noexcept {
    store(v);
    return *this;
  }
  operator T() const noexcept { return load(); }  // NOLINT: implicit by design

  T load() const noexcept { return m_v.load(std::memory_order_acquire); }
  void store(T v) noexcept { m_v.store(v, std::memory_order_release); }

  // Integer words: atomic add, returns the new value.
  template <typename U = T, typename = std::enable_if_t<std::is_integral<U>::value>>
  T Add(T d) noexcept {
    return static_cast<T>(m_v.fetch_add(d, std::memory_order_acq_rel) + d);
  }
  template <typename U = T, typename = std::enable_if_t<std::is_integral<U>::value>>
  SharedWord& operator+=(T d) noexcept {
    Add(d);
    return *this;
  }
  template <typename U = T, typename = std::enable_if_t<std::is_integral<U>::value>>
  T operator++() noexcept {
    return Add(1);
  }

 private:
  std::atomic<T> m_v;
};

}  // namespace ZorvanKiv
