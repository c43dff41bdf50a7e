// STAND-IN for the full-link QoS collector: keeps the switches, answers the monitor grades and
// drops the traces. Replaced by the QoS subsystem.
#include <atomic>
#include <cstring>

#include "src/FullLinkQoS.h"
#include "utils/src/log/log.h"

namespace {
std::atomic<bool> g_enabled{true};
std::atomic<bool> g_resend{false};
std::atomic<uint32_t> g_intervalMs{0};
std::atomic<uint32_t> g_nextTraceId{1};
}  // namespace

// The name array has no initial value of its own, so Reset clears it here; a default key is
// therefore an empty name with id 0.
TraceKey::TraceKey() { Reset(); }

TraceKey::TraceKey(const char* n, uint32_t i) : id(i) {
  std::memset(name, 0, sizeof(name));
  // At most 255 characters are copied. strncpy writes no terminator when the source fills the
  // space, so the last zero byte left by the memset above ends the name. A null name stays empty.
  if (n) std::strncpy(name, n, sizeof(name) - 1);
}

void TraceKey::Reset() {
  std::memset(name, 0, sizeof(name));
  id = 0;
}

TraceKeyWithFlag::TraceKeyWithFlag(const TraceKey* k, uint8_t f) : flag(f) {
  // With a null k the member keeps what its default constructor gave it: an empty name and id 0.
  if (k) key = *k;
}

// Grades by the share of frames that came out. With 100 in, 100 or more out give 5, 91 to 99 give
// 4, 60 to 90 give 3, and 1 to 59 give 2. With none out the grade is 1 from two frames in, but 3
// for none or one, so an idle stage is not graded as failing. The test for zero comes first, or an
// idle stage (0 out, 0 in) would get 5.
int IQoSMonitor::GetResult() const {
  if (m_nOut == 0) return m_nIn > 1 ? 1 : 3;
  if (m_nOut >= m_nIn) return 5;
  if (m_nOut > static_cast<uint32_t>(m_nIn * 0.9)) return 4;
  if (m_nOut >= static_cast<uint32_t>(m_nIn * 0.6)) return 3;
  return 2;
}

void IQoSMonitor::ResetCounters() {
  m_nCalls = 0;
  m_nIn = 0;
  m_nOut = 0;
}

uint32_t Q_NewTraceId() { return g_nextTraceId.fetch_add(1); }
void Q_Trace(const TraceKey*, uint32_t, const char*, ...) {}
void Q_Process(const TraceKey*, const char*, ...) {}
void Q_Return(const TraceKey*, int, int, const char*, ...) {}
void Q_SubTrace(const TraceKey*, const char*, const char*, ...) {}
void Q_SubProcess(const TraceKey*, const char*, const char*, ...) {}
void Q_SubReturn(const TraceKey*, const char*, int, int, const char*, ...) {}
void Q_AttachRoomName(const TraceKey*, const char*, int) {}
void Q_AttachRoomInfo(const TraceKey*, const uint64_t*) {}
void Q_StreamStat(const char*, int, int) {}
bool Q_IsFLQoSEnabled() { return g_enabled.load(std::memory_order_relaxed); }

void Q_EnableFLQoS(bool on) {
  LOGI("FLQ %s", on ? "enable" : "disable");
  g_enabled.store(on);
}

void Q_EnableResend(bool on) {
  LOGI("FLQ %s", on ? "enable resend" : "disable resend");
  g_resend.store(on);
}

void Q_SetIntervalMs(uint32_t ms) {
  LOGI("FLQ send interval %u ms", ms);
  g_intervalMs.store(ms);
}

void Q_SetServerUrl(int, const char*) {}
void Q_Tick() {}
void Q_RegistProc(int, IQoSMonitor*, const char*, int) {}
void Q_ThreadTick(int) {}
