// A joinable thread with a start latch and a timed join. A thread is never killed: when it does
// not end within the join's time-out the caller decides (normally: log and Detach).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class Thread {
 public:
  Thread();
  ~Thread();  // detaches a thread that is still running (never blocks, never kills)
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts body on a new thread and returns once the thread is running. False when the thread
  // could not be created or one is already held.
  bool Start(std::function<int()> body);
  // Waits up to timeoutMs (kInfinite = forever) for the thread to end; true when it ended (the
  // handle is then released). False when it is still running.
  bool Join(uint32_t timeoutMs);
  // Lets a running thread go; its state stays alive until it ends.
  void Detach();
  bool Running() const;
  bool Held() const { return m_state != nullptr; }
  int ExitCode() const;
  bool IsCurrent() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
  int m_lastExit = 0;
};

// Best effort: 15 is the time-critical priority, 0 normal. Unprivileged processes may not raise
// priority; that is not an error.
void SetCurrentThreadPriority(int priority);
// Names the calling thread for debuggers (at most 15 characters are kept).
void SetCurrentThreadName(const char* name);
uint64_t CurrentThreadId();

}  // namespace platform
