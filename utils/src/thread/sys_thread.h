// Minimal thread object: a derived class overrides SysThreadProc (or passes a routine) and calls
// Start. Restarting or destroying waits a bounded time for the previous thread; a thread that
// does not end in time is logged and let go, never killed.
#pragma once
#include <cstdint>

#include "platform/thread.h"

namespace ZorvanKiv {

class CSysThread {
 public:
  typedef int (*Routine)(void* arg);

  CSysThread() = default;
  virtual ~CSysThread();
  CSysThread(const CSysThread&) = delete;
  CSysThread& operator=(const CSysThread&) = delete;

  // 0 when the new thread exists, 1 when creating it failed.
  int Start(Routine routine = nullptr, void* arg = nullptr);
  virtual int SysThreadProc();

  // Waits without limit for the current thread to end (the owner's own stop path).
  void WaitForEnd();
  bool IsRunning() const { return m_thread.Running(); }
  bool IsThreadCurrent() const { return m_thread.IsCurrent(); }

 protected:
  // The bounded wait of Start and the destructor; 30000 ms unless a test shortens it.
  void SetEndWaitMs(uint32_t ms) { m_endWaitMs = ms; }

 private:
  void EndPrevious();

  platform::Thread m_thread;
  Routine m_routine = nullptr;
  void* m_arg = nullptr;
  uint32_t m_endWaitMs = 30000;
};

}  // namespace ZorvanKiv
