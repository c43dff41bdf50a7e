#include "platform/periodic_timer.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include "platform/thread.h"

namespace platform {
namespace {
std::atomic<uint32_t> g_nextTimerId{1};
}  // namespace

PeriodicTimer::~PeriodicTimer() { Stop(); }

bool PeriodicTimer::Start(uint32_t periodMs, Event* event) {
  if (Running() || periodMs == 0 || !event) return false;
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_stop = false;
  }
  try {
    m_thread = std::thread(&PeriodicTimer::Run, this, periodMs, event);
  } catch (const std::system_error&) {
    return false;
  }
  uint32_t id = g_nextTimerId.fetch_add(1, std::memory_order_relaxed);
  m_id = id ? id : g_nextTimerId.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void PeriodicTimer::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_stop = true;
  }
  m_cv.notify_all();
  m_thread.join();
  m_id = 0;
}

void PeriodicTimer::Run(uint32_t periodMs, Event* event) {
  SetCurrentThreadName("nv-tick");
  SetCurrentThreadPriority(15);
  using Clock = std::chrono::steady_clock;
  const Clock::duration period = std::chrono::milliseconds(periodMs);
  Clock::time_point next = Clock::now() + period;
  std::unique_lock<std::mutex> lk(m_mu);
  for (;;) {
    if (m_cv.wait_until(lk, next, [this] { return m_stop; })) return;
    event->Set();
    next += period;
    Clock::time_point now = Clock::now();
    if (now >= next) {
      // Held up past one or more grid points: they collapse into the tick just given.
      next += period * ((now - next) / period + 1);
    }
  }
}

}  // namespace platform
