/*
 * Checks the lifetime rules of CSysThread with real threads: a new Start first waits for the
 * previous run, and a run that outlasts the end wait is logged and left to finish by itself. The
 * subclasses loop in SysThreadProc until the test raises a flag, so the test decides when a run
 * may end. Counters and flags are atomics because the test thread reads them while runs are
 * active.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/test_support.h"
#include "utils/src/thread/sys_thread.h"

namespace {

using ZorvanKiv::CSysThread;

// Each run waits for the test's release.
class CountingThread : public CSysThread {
 public:
  std::atomic<int> runs{0};
  std::atomic<int> active{0};
  // Highest number of runs seen inside at once; 1 at the end shows that the two did not overlap.
  std::atomic<int> maxActive{0};
  // Stays true once raised, so the second run passes straight through the loop.
  std::atomic<bool> release{false};
  int SysThreadProc() override {
    int now = ++active;
    if (now > maxActive) maxActive = now;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++runs;
    --active;
    return 0;
  }
};

TEST(SysThread, StartTwiceJoinsTheFirstBeforeTheSecond) {
  CountingThread t;
  ASSERT_EQ(t.Start(), 0);
  std::atomic<bool> started{false};
  // Published by the second thread before it calls Start, so the test knows which thread to watch
  // for blocking.
  std::atomic<int> tid{0};
  std::thread second([&] {
    tid.store(nvtest::CurrentThreadId());
    t.Start();
    started.store(true);
  });
  // The second start waits for the first run, which has not ended.
  EXPECT_TRUE(nvtest::WaitUntilBlocked(tid, [&] { return started.load() || t.active.load() > 1; }));
  EXPECT_FALSE(started.load());
  t.release.store(true);
  second.join();
  // The join only shows that the second Start has returned; its run must also end before the
  // counters are read and the object goes away.
  t.WaitForEnd();
  EXPECT_EQ(t.runs.load(), 2);
  EXPECT_EQ(t.maxActive.load(), 1);
}

int Routine(void* arg) {
  static_cast<std::atomic<int>*>(arg)->fetch_add(7);
  return 3;
}

TEST(SysThread, DefaultProcRunsTheRoutineOrNothing) {
  std::atomic<int> v{0};
  CSysThread t;
  ASSERT_EQ(t.Start(&Routine, &v), 0);
  t.WaitForEnd();
  EXPECT_EQ(v.load(), 7);
  ASSERT_EQ(t.Start(), 0);  // no routine: ends at once
  t.WaitForEnd();
  EXPECT_FALSE(t.IsRunning());
}

// Counts the stuck runs that have already copied the flag's address. It lives outside the class
// because a run may outlast its object.
std::atomic<int> entered{0};

class StuckThread : public CSysThread {
 public:
  // Limits the wait for a previous run to 50 ms, both in a second Start and at destruction.
  explicit StuckThread(std::atomic<bool>* release) : m_release(release) { SetEndWaitMs(50); }
  ~StuckThread() override {}
  int SysThreadProc() override {
    // Touches only the shared flag, never this object, so it may outlive its owner.
    std::atomic<bool>* r = m_release;
    ++entered;
    while (!r->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }

 private:
  std::atomic<bool>* m_release;
};

TEST(SysThread, AThreadThatDoesNotEndIsLoggedAndDetachedNotKilled) {
  // Static, because detached runs still read it after the thread object is gone.
  static std::atomic<bool> release{false};
  nvtest::LogCapture capture;
  {
    StuckThread t(&release);
    ASSERT_EQ(t.Start(), 0);
    ASSERT_EQ(t.Start(), 0);  // the first is left running after the bounded wait
    while (entered.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(capture.Contains("did not end"));
    // Emptied so that the message found after the block must come from the destruction and not
    // from the second Start.
    capture.Clear();
  }
  EXPECT_TRUE(capture.Contains("did not end"));
  release = true;
  // The runs poll every 5 ms, so this gives both time to see the flag and leave.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
