// TickTimer wakes an engine thread periodically (the capture and render threads every 20 ms, the
// utility thread every 40 ms). It is owned by one thread; Signal may be called from another to
// wake the owner early, for example when it is asked to stop.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/periodic_timer.h"
#include "platform/sync.h"

namespace ZorvanKiv {

class TickTimer {
 public:
  TickTimer() = default;
  ~TickTimer() { Stop(); }
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

  // Starts a periodic tick with a fresh (unsignalled) event; a running timer is left running.
  void Start(uint32_t periodMs);
  // Waits for the next tick (or Signal); returns at once when the timer has no event.
  void Wait();
  void Signal();
  // Stops the tick and closes the event; a thread blocked in Wait is released.
  void Stop();

  uint32_t TimerId() const { return m_timer.Id(); }
  bool HasEvent() const { return m_bEvent.load(std::memory_order_acquire); }

 private:
  // The event object lives as long as the timer, so that Signal from another thread never meets
  // a closed event; "closed" is the flag.
  platform::Event m_event{false, false};
  std::atomic<bool> m_bEvent{false};
  platform::PeriodicTimer m_timer;
};

}  // namespace ZorvanKiv
