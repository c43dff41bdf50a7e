// Re-entrant lock in the form the library's components expect: enter, leave, try-enter, plus the
// "lock only while enabled" flag that many shared structures keep beside their lock.
#pragma once
#include <atomic>
#include <mutex>

namespace platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { m_mutex.lock(); }
  void Leave() { m_mutex.unlock(); }
  bool TryEnter() { return m_mutex.try_lock(); }

  // std::lock_guard / std::unique_lock compatibility.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex m_mutex;
};

// A critical section that is only taken while its enable flag is set.
class GuardedSection {
 public:
  explicit GuardedSection(bool enabled = true) : m_enabled(enabled) {}
  void SetEnabled(bool on) { m_enabled.store(on, std::memory_order_release); }
  bool Enabled() const { return m_enabled.load(std::memory_order_acquire); }
  // Returns whether the lock was taken; pass the result to Leave.
  bool Enter() {
    if (!Enabled()) return false;
    m_cs.Enter();
    return true;
  }
  void Leave(bool taken) {
    if (taken) m_cs.Leave();
  }

 private:
  std::atomic<bool> m_enabled;
  CriticalSection m_cs;
};

class CsLock {
 public:
  explicit CsLock(CriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
  ~CsLock() { m_cs.Leave(); }
  CsLock(const CsLock&) = delete;
  CsLock& operator=(const CsLock&) = delete;

 private:
  CriticalSection& m_cs;
};

class GuardedLock {
 public:
  explicit GuardedLock(GuardedSection& s) : m_s(s), m_taken(s.Enter()) {}
  ~GuardedLock() { m_s.Leave(m_taken); }
  GuardedLock(const GuardedLock&) = delete;
  GuardedLock& operator=(const GuardedLock&) = delete;

 private:
  GuardedSection& m_s;
  bool m_taken;
};

}  // namespace platform
