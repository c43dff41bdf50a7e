#include "platform/sync.h"

#include <chrono>

namespace platform {

// The waiters are woken while the lock is held: a waiter may destroy the object as soon as its
// Wait returns, which it cannot do before the lock is released.
void Event::Set() {
  std::lock_guard<std::mutex> g(m_mu);
  m_set = true;
  if (m_manual)
    m_cv.notify_all();
  else
    m_cv.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(m_mu);
  m_set = false;
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(m_mu);
  auto ready = [this] { return m_set; };
  if (timeoutMs == kInfinite) {
    m_cv.wait(lk, ready);
  } else if (!m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  if (!m_manual) m_set = false;
  return true;
}

bool Semaphore::Release(long count) {
  std::lock_guard<std::mutex> g(m_mu);  // woken under the lock, as in Event::Set
  if (count < 1 || m_count > m_max - count) return false;
  m_count += count;
  m_cv.notify_all();
  return true;
}

bool Semaphore::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(m_mu);
  auto ready = [this] { return m_count > 0; };
  if (timeoutMs == kInfinite) {
    m_cv.wait(lk, ready);
  } else if (!m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  --m_count;
  return true;
}

}  // namespace platform
