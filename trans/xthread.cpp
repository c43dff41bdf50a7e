// The transport's worker thread base and its wake-up signal.
#include "trans/xthread.h"

#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

// Setting the flag under the mutex keeps a notify that lands between a waiter's test and its sleep
// from being lost.
void CSignal::notify() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flag = true;
  m_cv.notify_one();
}

void CSignal::wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_blocked = true;
  m_cv.wait(lock, [this] { return m_flag; });
  m_blocked = false;
  m_flag = false;
}

// The flag test leaves out a waiter that was notified but has not yet retaken the mutex. waitFor()
// does not touch m_blocked, so a timed wait does not count here.
bool CSignal::waiting() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_blocked && !m_flag;
}

void CSignal::reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flag = false;
}

bool CSignal::waitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // On a timeout the flag is still false, so there is nothing to clear; a timeout of 0 just polls
  // it.
  if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_flag; })) return false;
  m_flag = false;
  return true;
}

// Makes no thread yet: the loop calls the virtual step(), which needs the derived object complete.
// Names are cut to 127 characters.
XThread::XThread(const char* name, XThreadWaitMode mode) : m_mode(mode) {
  std::snprintf(m_name, sizeof(m_name), "%s", name ? name : "");
}

XThread::~XThread() { stop(); }

XThreadState XThread::state() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_state;
}

void XThread::start() {
  transLogf(1, "%s %p %s name:%s start", "[thread]", static_cast<void*>(this), "ostrin::trans::XThread::start", m_name);
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_state != kThreadStopped) {
      transLogf(4, "%s %p %d %s start failed, status %d", "[thread]", static_cast<void*>(this), 83, m_name,
                static_cast<int>(m_state));
      return;
    }
    // A thread left over from an earlier run has ended (its state is stopped): release it.
    if (m_thread.joinable()) m_thread.join();
    m_state = kThreadStarting;
  }
  try {
    m_thread = std::thread(&XThread::threadProc, this);
  } catch (...) {
    transLogf(4, "%s %p %d %s _beginthreadex failed", "[thread]", static_cast<void*>(this), 96, m_name);
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_state = kThreadStopped;  // a later stop returns, a later start tries again
    return;
  }
  // Waits with m_stateLock released, since threadProc() needs that lock before it can reach the
  // notify.
  m_startSignal.wait();
  transLogf(1, "%s %p %s name:%s end", "[thread]", static_cast<void*>(this), "ostrin::trans::XThread::start", m_name);
}

void XThread::threadProc() {
  // Stored by the thread itself and cleared after onStop(), so isCurrent() holds inside onStart(),
  // step() and onStop().
  m_threadId.store(std::this_thread::get_id());
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // A stop() may already have set kThreadStopping; overwriting it with running would keep the
    // loop alive and stop() waiting.
    if (m_state == kThreadStarting) m_state = kThreadRunning;
  }
  onStart();
  m_startSignal.notify();
  run();
  onStop();
  m_threadId.store(std::thread::id());
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_state = kThreadStopped;
}

void XThread::run() {
  for (;;) {
    if (state() != kThreadRunning) return;
    // The state is tested before the wait, not after it, so the wake-up from stop() can lead to
    // one more step() before the loop ends. With kWaitNone nothing here pauses the loop; pacing is
    // left to step().
    if (m_mode == kWaitSignal) m_signal.wait();
    step(nowMs());
  }
}

void XThread::wakeup() { m_signal.notify(); }

void XThread::stop() {
  transLogf(1, "%s %p %s name:%s start", "[thread]", static_cast<void*>(this), "ostrin::trans::XThread::stop", m_name);
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_state == kThreadStopped) {
      transLogf(1, "%s %p %s name:%s has stoped", "[thread]", static_cast<void*>(this), "ostrin::trans::XThread::stop",
                m_name);
      if (m_thread.joinable()) m_thread.join();  // ended on its own earlier
      return;
    }
    m_state = kThreadStopping;
  }
  // Must follow the state change: woken first, the thread could use up the signal, still read
  // running and block again.
  wakeup();
  waitUntilExit();
  transLogf(1, "%s %p %s name:%s waitUntilExit end", "[thread]", static_cast<void*>(this),
            "ostrin::trans::XThread::stop", m_name);
  // The stopped state is published just before the thread function returns; the join waits for the
  // real end and leaves m_thread free to be assigned or destroyed.
  if (m_thread.joinable()) m_thread.join();
  // The stop's own wake-up is left set when it found the thread between two steps: it must not
  // make a later run step before anyone woke it.
  m_signal.reset();
  transLogf(1, "%s %p %s name:%s end", "[thread]", static_cast<void*>(this), "ostrin::trans::XThread::stop", m_name);
}

void XThread::waitUntilExit() {
  uint32_t t = nowMs();
  for (;;) {
    const XThreadState s = state();
    if (s == kThreadStopped) return;
    platform::SleepMs(10);
    const uint32_t now = nowMs();
    if (seqNewer32(now, t + 1000)) {
      transLogf(3, "%s %p %s name:%s status:%u thread is looping", "[thread]", static_cast<void*>(this),
                "ostrin::trans::XThread::waitUntilExit", m_name, static_cast<unsigned>(s));
      t = now;
    }
  }
}

}  // namespace trans
}  // namespace ostrin
