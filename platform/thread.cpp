#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace platform {

struct Thread::State {
  std::function<int()> body;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int exitCode = 0;
  std::thread th;
  std::thread::id id;
};

Thread::Thread() = default;

Thread::~Thread() { Detach(); }

bool Thread::Start(std::function<int()> body) {
  if (m_state) return false;
  auto st = std::make_shared<State>();
  st->body = std::move(body);
  Event started;
  try {
    st->th = std::thread([st, &started] {
      started.Set();
      int rc = st->body ? st->body() : 0;
      std::lock_guard<std::mutex> g(st->mu);
      st->exitCode = rc;
      st->done = true;
      st->cv.notify_all();
    });
  } catch (...) {
    return false;
  }
  st->id = st->th.get_id();
  started.Wait();
  m_state = std::move(st);
  return true;
}

bool Thread::Join(uint32_t timeoutMs) {
  if (!m_state) return true;
  if (IsCurrent()) return false;
  {
    std::unique_lock<std::mutex> lk(m_state->mu);
    auto ended = [this] { return m_state->done; };
    if (timeoutMs == kInfinite)
      m_state->cv.wait(lk, ended);
    else if (!m_state->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ended))
      return false;
  }
  if (m_state->th.joinable()) m_state->th.join();
  m_lastExit = m_state->exitCode;
  m_state.reset();
  return true;
}

void Thread::Detach() {
  if (!m_state) return;
  if (m_state->th.joinable()) {
    if (IsCurrent())
      m_state->th.detach();
    else {
      bool done;
      {
        std::lock_guard<std::mutex> g(m_state->mu);
        done = m_state->done;
      }
      if (done)
        m_state->th.join();
      else
        m_state->th.detach();
    }
  }
  m_state.reset();
}

bool Thread::Running() const {
  if (!m_state) return false;
  std::lock_guard<std::mutex> g(m_state->mu);
  return !m_state->done;
}

int Thread::ExitCode() const {
  if (!m_state) return m_lastExit;
  std::lock_guard<std::mutex> g(m_state->mu);
  return m_state->exitCode;
}

bool Thread::IsCurrent() const { return m_state && m_state->id == std::this_thread::get_id(); }

void SetCurrentThreadPriority(int priority) {
  if (priority >= 15) {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) == 0) return;
  }
  // Fall back to the nice value: only lowering is allowed without privileges.
  (void)priority;
}

void SetCurrentThreadName(const char* name) {
  if (!name) return;
  char buf[16];
  std::strncpy(buf, name, sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = 0;
  pthread_setname_np(pthread_self(), buf);
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

}  // namespace platform
