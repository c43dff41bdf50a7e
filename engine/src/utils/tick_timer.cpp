/*
 * Ties a periodic timer to one event, with a flag that marks the event as open.
 */
#include "engine/src/utils/tick_timer.h"

#include "utils/src/log/log.h"

namespace ZorvanKiv {

void TickTimer::Start(uint32_t periodMs) {
  if (m_timer.Running()) return;
  m_event.Reset();
  m_bEvent.store(true, std::memory_order_release);
  if (!m_timer.Start(periodMs, &m_event))
    LOGE("framework| tick timer of %u ms could not be started", periodMs);
}

void TickTimer::Wait() {
  if (HasEvent()) m_event.Wait(platform::kInfinite);
}

void TickTimer::Signal() {
  if (HasEvent()) m_event.Set();
}

void TickTimer::Stop() {
  m_timer.Stop();
  // The exchange makes a repeated Stop harmless: just the call that clears the flag sets the
  // event.
  if (m_bEvent.exchange(false, std::memory_order_acq_rel)) m_event.Set();
}

}  // namespace ZorvanKiv
