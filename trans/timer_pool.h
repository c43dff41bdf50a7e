// The transport's timers: one pool per transport, ticked by the event thread at most once per
// loop step and only when more than 10 ms have passed since its previous tick. Timers are
// periodic: each firing re-arms the timer before its handler runs, so a handler may remove
// itself (or add and remove others) inside its call.
//
// - addTimer(period, h): one more node for h, due at now + period (period at least 1 ms).
// - removeTimer(h): every node of h goes.
// - tick(now): fires every timer whose due has come (seqNotOlder32(now, due)), in pool order
//   (due ascending by plain unsigned value, then handler address, then insertion order). A timer
//   late by up to 30000 ms fires once for each period that has passed; later than that it fires
//   once, is re-armed at now, fires once more, and continues at now + period.
// Everything runs on the event thread; nothing here locks. A steady tick allocates nothing (a
// fired node is moved, not re-made).
#pragma once
#include <cstdint>
#include <set>

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

class ITimerHandler {
 public:
  virtual ~ITimerHandler() = default;
  virtual void onTimer(uint32_t now) = 0;
};

class TimerNode {
 public:
  TimerNode(uint32_t due, uint32_t period, ITimerHandler* handler) : due(due), period(period), handler(handler) {}
  virtual ~TimerNode() = default;
  uint32_t due;
  uint32_t period;
  ITimerHandler* handler;
  bool operator<(const TimerNode& o) const {
    if (due != o.due) return due < o.due;
    return std::less<const ITimerHandler*>()(handler, o.handler);
  }
};

class TimerPool {
 public:
  TimerPool() = default;
  virtual ~TimerPool() = default;  // discards every node; the handlers are left alone
  TimerPool(const TimerPool&) = delete;
  TimerPool& operator=(const TimerPool&) = delete;

  void addTimer(uint32_t period, ITimerHandler* h);
  void removeTimer(ITimerHandler* h);
  void tick(uint32_t now);
  size_t size() const { return m_nodes.size(); }
  // The earliest due, for tests; 0 when empty.
  uint32_t firstDue() const { return m_nodes.empty() ? 0 : m_nodes.begin()->due; }

 private:
  std::multiset<TimerNode> m_nodes;
};

// Binds a timer to a member operation of an owner. The owner arms it with schedule() and cancels
// it with cancel(); the destructor cancels a timer still armed.
template <class T>
class TimerHandler : public ITimerHandler {
 public:
  using Operation = void (T::*)(uint32_t);
  TimerHandler() = default;
  TimerHandler(T* target, Operation op, TimerPool* pool) : m_target(target), m_op(op), m_pool(pool) {}
  ~TimerHandler() override { cancel(); }
  TimerHandler(const TimerHandler&) = delete;
  TimerHandler& operator=(const TimerHandler&) = delete;

  void bind(T* target, Operation op, TimerPool* pool) {
    m_target = target;
    m_op = op;
    m_pool = pool;
  }
  void onTimer(uint32_t now) override {
    if (m_target && m_op) (m_target->*m_op)(now);
  }
  // Arms the timer: removes its nodes, adds one with `period`. Nothing without a pool.
  void schedule(uint32_t period) {
    if (!m_pool) return;
    m_armed = true;
    m_pool->removeTimer(this);
    m_pool->addTimer(period, this);
  }
  void cancel() {
    if (m_armed && m_pool) m_pool->removeTimer(this);
    m_armed = false;
  }
  bool armed() const { return m_armed; }
  TimerPool* pool() const { return m_pool; }

 private:
  bool m_armed = false;
  T* m_target = nullptr;
  Operation m_op = nullptr;
  TimerPool* m_pool = nullptr;
};

}  // namespace trans
}  // namespace ostrin
