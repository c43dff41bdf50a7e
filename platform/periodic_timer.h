// The periodic tick that stands in for the multimedia timer: while running it sets an event every
// period on the monotonic clock. Ticks stay on a fixed grid (start + k x period); when the timer
// thread itself is held up past grid points, those ticks collapse into one. An auto-reset event
// also collapses ticks that nobody waited for, as the multimedia timer's event-setting mode does.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace platform {

class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer();  // stops
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Sets *event every periodMs. False when already running, for a period of 0 or a null event,
  // or when the timer thread cannot be started. The event must outlive the timer's run.
  bool Start(uint32_t periodMs, Event* event);
  // Ends the timer thread (it never blocks on anything but its own wait) and waits for it.
  void Stop();
  bool Running() const { return m_thread.joinable(); }
  // A process-unique non-zero id while running, 0 otherwise.
  uint32_t Id() const { return m_id; }

 private:
  void Run(uint32_t periodMs, Event* event);

  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_stop = false;
  std::thread m_thread;
  uint32_t m_id = 0;
};

}  // namespace platform
