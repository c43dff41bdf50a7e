/*
 * Runs a routine or an overridden SysThreadProc on its own thread; Start and the destructor first
 * go through EndPrevious, which joins or detaches the earlier thread.
 */
#include "utils/src/thread/sys_thread.h"

#include "platform/sync.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

CSysThread::~CSysThread() {
  EndPrevious();
  m_routine = nullptr;
}

void CSysThread::EndPrevious() {
  if (!m_thread.Held()) return;
  // Restarted or destroyed from inside its own routine: a thread cannot join itself, so it is
  // detached.
  if (m_thread.IsCurrent()) {
    m_thread.Detach();
    return;
  }
  if (!m_thread.Join(m_endWaitMs)) {
    LOGE("thread did not end within %u ms; detaching it", m_endWaitMs);
    m_thread.Detach();
  }
}

int CSysThread::Start(Routine routine, void* arg) {
  EndPrevious();
  m_routine = routine;
  m_arg = arg;
  bool ok = m_thread.Start([this]() -> int { return SysThreadProc(); });
  return ok ? 0 : 1;
}

int CSysThread::SysThreadProc() {
  if (m_routine) return m_routine(m_arg);
  return 0;
}

void CSysThread::WaitForEnd() {
  // Called on the thread itself this returns at once, since that wait could never finish.
  if (m_thread.Held() && !m_thread.IsCurrent()) m_thread.Join(platform::kInfinite);
}

}  // namespace ZorvanKiv
