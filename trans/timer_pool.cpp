// The transport's timer pool: periodic timers with catch-up, fired on the event thread.
#include "trans/timer_pool.h"

namespace ostrin {
namespace trans {

void TimerPool::addTimer(uint32_t period, ITimerHandler* h) {
  if (!h) return;
  if (period == 0) period = 1;
  m_nodes.emplace(nowMs() + period, period, h);
}

void TimerPool::removeTimer(ITimerHandler* h) {
  for (auto it = m_nodes.begin(); it != m_nodes.end();) {
    if (it->handler == h) {
      it = m_nodes.erase(it);
    } else {
      ++it;
    }
  }
}

void TimerPool::tick(uint32_t now) {
  for (;;) {
    if (m_nodes.empty()) return;
    auto first = m_nodes.begin();
    if (!seqNotOlder32(now, first->due)) return;
    auto node = m_nodes.extract(first);
    TimerNode& n = node.value();
    n.due = now - n.due > 30000u ? now : n.due + n.period;
    ITimerHandler* h = n.handler;
    m_nodes.insert(std::move(node));
    h->onTimer(now);
  }
}

}  // namespace trans
}  // namespace ostrin
