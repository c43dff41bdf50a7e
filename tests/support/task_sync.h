// A task of the test's own on a task thread (the room registry's): RoundTrip posts it and waits
// until it has run, so that every task posted before the call has run too. With the registry's
// ticker, which keeps one ticker task (posting the next process and ticker tasks) queued or
// running, two round trips in a row show that a process task and a ticker task that began after
// the first call have both run: the check that a tick changed nothing waits for that, not for a
// fixed time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "src/task_object.h"

namespace nvtest {

class TaskSync {
 public:
  static constexpr int32_t kTaskId = 9001;  // no task of the library's own
  // Registers the task (one TaskSync per task object: a second registration is ignored).
  explicit TaskSync(zorvan::TaskObject& tasks) : m_tasks(tasks) { tasks.Register(kTaskId, this, &TaskSync::Run); }
  // A task still queued after a round trip that timed out is waited for (bounded).
  ~TaskSync() {
    std::unique_lock<std::mutex> lock(m_mu);
    m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_ran >= m_posted; });
  }
  TaskSync(const TaskSync&) = delete;
  TaskSync& operator=(const TaskSync&) = delete;

  bool RoundTrip(int timeoutMs = 5000) {
    uint64_t want;
    {
      std::lock_guard<std::mutex> lock(m_mu);
      want = ++m_posted;
    }
    if (!m_tasks.Post(kTaskId, 0, 0, nullptr, 0)) return false;
    std::unique_lock<std::mutex> lock(m_mu);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ran >= want; });
  }
  // A process and a ticker task that began after the call have run.
  bool Ticked(int timeoutMs = 5000) { return RoundTrip(timeoutMs) && RoundTrip(timeoutMs); }

 private:
  void Run(int32_t, int32_t, void*) {
    std::lock_guard<std::mutex> lock(m_mu);
    ++m_ran;
    m_cv.notify_all();
  }
  zorvan::TaskObject& m_tasks;
  std::mutex m_mu;
  std::condition_variable m_cv;
  uint64_t m_posted = 0;
  uint64_t m_ran = 0;
};

}  // namespace nvtest
