// The timer pool: firing at the due time, catch-up of late ticks, the 30 s skip, removal inside
// a handler, order, and the allocation-free steady tick.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.h"
#include "trans/timer_pool.h"

namespace ostrin {
namespace trans {
namespace {

struct Recorder : ITimerHandler {
  std::vector<uint32_t> fired;
  TimerPool* pool = nullptr;
  bool removeSelf = false;
  void onTimer(uint32_t now) override {
    fired.push_back(now);
    if (removeSelf) pool->removeTimer(this);
  }
};

TEST(TimerPool, FiresAtDueAndCatchesUp) {
  nvtest::ManualClock clock;
  TimerPool pool;
  Recorder r;
  const uint32_t d = nowMs() + 15;
  pool.addTimer(15, &r);
  pool.tick(d - 1);
  EXPECT_TRUE(r.fired.empty());
  pool.tick(d);  // now equal to due: fires
  ASSERT_EQ(r.fired.size(), 1u);
  EXPECT_EQ(pool.firstDue(), d + 15);
  r.fired.clear();
  pool.tick(d + 15 + 40);  // 40 ms late: dues d+15, d+30, d+45 fire in this tick
  EXPECT_EQ(r.fired.size(), 3u);
  EXPECT_EQ(pool.firstDue(), d + 60);
}

TEST(TimerPool, MoreThan30SecondsLateSkipsTheMissedPeriods) {
  nvtest::ManualClock clock;
  TimerPool pool;
  Recorder r;
  const uint32_t d = nowMs() + 100;
  pool.addTimer(100, &r);
  pool.tick(d + 30001);
  EXPECT_EQ(r.fired.size(), 2u);  // once late, once re-armed at now
  EXPECT_EQ(pool.firstDue(), d + 30001 + 100);
}

TEST(TimerPool, HandlerRemovingItselfDoesNotFireAgain) {
  nvtest::ManualClock clock;
  TimerPool pool;
  Recorder r;
  r.pool = &pool;
  r.removeSelf = true;
  pool.addTimer(10, &r);
  pool.tick(nowMs() + 1000);
  EXPECT_EQ(r.fired.size(), 1u);
  EXPECT_EQ(pool.size(), 0u);
}

TEST(TimerPool, OrderByDueThenAcrossTheClockWrap) {
  // 32 ms before the millisecond clock wraps.
  nvtest::ManualClock clock((0x100000000ull - 32) * 1000000ull);
  ASSERT_EQ(nowMs(), 0xFFFFFFE0u);
  TimerPool pool;
  std::vector<int> order;
  struct Tagged : ITimerHandler {
    std::vector<int>* order;
    int tag;
    TimerPool* pool;
    void onTimer(uint32_t) override {
      order->push_back(tag);
      pool->removeTimer(this);
    }
  } a, b, c, d;
  for (Tagged* t : {&a, &b, &c, &d}) {
    t->order = &order;
    t->pool = &pool;
  }
  a.tag = 1;
  b.tag = 2;
  c.tag = 3;
  d.tag = 4;
  pool.addTimer(30, &a);  // due 0xFFFFFFFE
  pool.addTimer(20, &b);  // due 0xFFFFFFF4
  pool.addTimer(48, &c);  // due 0x10, past the wrap
  pool.addTimer(40, &d);  // due 0x08
  EXPECT_EQ(pool.firstDue(), 0x08u) << "plain unsigned order: the wrapped dues sort first";
  // a and b are due, but the wrapped dues come first in the pool and are not: nothing fires.
  pool.tick(0xFFFFFFFFu);
  EXPECT_TRUE(order.empty());
  // Past the wrap everything is due: in pool order, the wrapped ones first.
  pool.tick(0x20);
  EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(pool.size(), 0u);
}

TEST(TimerPool, TimerHandlerScheduleAndCancel) {
  nvtest::ManualClock clock;
  TimerPool pool;
  struct Owner {
    int n = 0;
    void tick(uint32_t) { ++n; }
  } owner;
  {
    TimerHandler<Owner> h(&owner, &Owner::tick, &pool);
    h.schedule(15);
    h.schedule(15);  // a restart replaces the node
    EXPECT_EQ(pool.size(), 1u);
    pool.tick(nowMs() + 15);
    EXPECT_EQ(owner.n, 1);
  }  // destroyed while armed: its node goes
  EXPECT_EQ(pool.size(), 0u);
  TimerHandler<Owner> unbound;
  unbound.schedule(10);  // no pool: nothing
  unbound.onTimer(0);    // no target: nothing
  EXPECT_FALSE(unbound.armed());
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
