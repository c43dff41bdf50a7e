// XThread: the base of the transport's two threads (the event thread and the network thread), a
// named thread with a synchronous start, a synchronous stop and a loop that alternates a wait,
// chosen by its wait mode, with one call of the derived class's step. CSignal is the wake-up
// signal that other threads raise to end a wait early.
//
// Life: construct (name, mode) -> start() -> {wakeup() from any thread} -> stop() -> start() ...
// - start() returns after the new thread has run onStart() (or at once when the thread could not
//   be made, logged "_beginthreadex failed"); on a thread that is not stopped it logs
//   "start failed" and changes nothing.
// - stop() returns after the thread has run onStop() and ended; on a stopped thread it logs
//   "has stoped". It must not be called on the thread itself. It waits as long as the thread
//   runs (logging "thread is looping" once a second): the thread's step uses the object, so it is
//   never detached from it, and never killed.
// - The destructor stops the thread. Derived classes call stop() in their own destructor, before
//   their members go.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace ostrin {
namespace trans {

// A one-shot wake-up flag with automatic reset: a notify with no waiter stays pending until the
// next wait; several notifies before a wait count as one.
class CSignal {
 public:
  virtual ~CSignal() = default;
  void notify();
  void wait();
  // Waits at most timeoutMs; true when the flag was set (and is now cleared).
  bool waitFor(uint32_t timeoutMs);
  void reset();  // clears a wake-up nobody waited for
  // A thread is blocked in wait() with no wake-up pending (for tests: the loop is idle).
  bool waiting() const;

 private:
  bool m_flag = false;
  bool m_blocked = false;  // under m_mutex
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
};

enum XThreadState : uint32_t { kThreadStarting = 0, kThreadRunning = 1, kThreadStopping = 2, kThreadStopped = 3 };
enum XThreadWaitMode : uint32_t { kWaitNone = 0, kWaitSignal = 2 };

class XThread {
 public:
  XThread(const char* name, XThreadWaitMode mode);
  virtual ~XThread();
  XThread(const XThread&) = delete;
  XThread& operator=(const XThread&) = delete;

  void start();
  void stop();
  void wakeup();
  void waitUntilExit();
  XThreadState state() const;
  // A mode-2 loop blocked in its wait with no wake-up pending (for tests).
  bool idle() const { return m_mode == kWaitSignal && m_signal.waiting(); }
  const char* name() const { return m_name; }
  bool isCurrent() const { return std::this_thread::get_id() == m_threadId.load(); }

 protected:
  virtual void onStart() {}
  virtual void step(uint32_t now) = 0;
  virtual void onStop() {}

 private:
  void threadProc();
  void run();

  mutable std::mutex m_stateLock;
  XThreadState m_state = kThreadStopped;
  XThreadWaitMode m_mode;
  char m_name[128];
  CSignal m_signal;       // the loop's wake-up (mode 2)
  CSignal m_startSignal;  // releases the starter; separate, so the loop can never take it
  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{};
};

}  // namespace trans
}  // namespace ostrin
