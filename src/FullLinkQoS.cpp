// The Q_* calls: the switch, the trace ids, and the formatting and posting of every event.
#include "src/FullLinkQoS.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "src/full_link_qos_collector.h"
#include "utils/src/log/log.h"

using zorvan::FlqEvent;
using zorvan::FullLinkQoSCollectorImp;

namespace {

std::atomic<bool> g_enabled{true};
std::atomic<uint32_t> g_nextTraceId{0};

inline bool On() { return g_enabled.load(std::memory_order_relaxed); }

void CopyText(char* to, const char* from) {
  std::strncpy(to, from, 255);
  to[255] = 0;
}

void Start(FlqEvent* e, uint32_t kind, const TraceKey* key) {
  e->kind = kind;
  e->value = 0;
  e->ids[0] = e->ids[1] = 0;
  e->a[0] = e->b[0] = e->c[0] = 0;
  if (key != nullptr) {
    std::memcpy(&e->key, key, sizeof(TraceKey));
    e->key.name[sizeof(e->key.name) - 1] = 0;
  } else {
    e->key.name[0] = 0;
    e->key.id = 0;
  }
}

void Format(char* to, const char* format, va_list ap) {
  std::vsnprintf(to, 256, format, ap);
  to[255] = 0;
}

void Post(const FlqEvent& e) { FullLinkQoSCollectorImp::GetInstance().PostEvent(e); }

// The caller's format and arguments into one text of the event.
#define FORMAT_INTO(text)       \
  do {                          \
    va_list ap;                 \
    va_start(ap, format);       \
    Format(text, format, ap);   \
    va_end(ap);                 \
  } while (0)

}  // namespace

TraceKey::TraceKey() { Reset(); }

TraceKey::TraceKey(const char* n, uint32_t i) : id(i) {
  std::memset(name, 0, sizeof(name));
  if (n) std::strncpy(name, n, sizeof(name) - 1);
}

TraceKey& TraceKey::Clear() {
  Reset();
  return *this;
}

void TraceKey::Reset() {
  std::memset(name, 0, sizeof(name));
  id = 0;
}

void TraceKey::ToString(char* buffer, int size) const {
  if (buffer == nullptr || size < 1) return;
  std::snprintf(buffer, static_cast<size_t>(size), "%.*s_%d", static_cast<int>(sizeof(name) - 1), name,
                static_cast<int>(id));
}

TraceKeyWithFlag::TraceKeyWithFlag(const TraceKey* k, uint8_t f) : flag(f) {
  if (k) key = *k;
}

IQoSMonitor::~IQoSMonitor() {
  LeaveStages();
  LOGE("IQoSMonitor release");
}

void IQoSMonitor::LeaveStages() { FullLinkQoSCollectorImp::ForgetMonitor(this); }

int IQoSMonitor::GetResult() const {
  const uint32_t in = m_nIn.Get(), out = m_nOut.Get();
  if (out == 0) return in > 1 ? 1 : 3;
  if (out >= in) return 5;
  if (out > static_cast<uint32_t>(in * 0.9)) return 4;
  if (out >= static_cast<uint32_t>(in * 0.6)) return 3;
  return 2;
}

void IQoSMonitor::ResetCounters() {
  m_nCalls = 0;
  m_nIn = 0;
  m_nOut = 0;
}

uint32_t Q_NewTraceId() { return g_nextTraceId.fetch_add(1000, std::memory_order_relaxed); }

bool Q_IsFLQoSEnabled() { return On(); }

void Q_EnableFLQoS(bool on) {
  LOGI("FLQ %s", on ? "enable" : "disable");
  g_enabled.store(on);
  if (!on) FullLinkQoSCollectorImp::GetInstance().ClearEvents();
}

void Q_EnableResend(bool on) {
  LOGI("FLQ %s", on ? "enable resend" : "disable resend");
  FullLinkQoSCollectorImp::GetInstance().EnableResend(on);
}

void Q_SetIntervalMs(uint32_t ms) {
  LOGI("FLQ send interval %u ms", ms);
  FullLinkQoSCollectorImp::GetInstance().SetInterval(ms);
}

void Q_Trace(const TraceKey* key, uint32_t timeoutMs, const char* format, ...) {
  if (!On() || key == nullptr || format == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvTrace, key);
  FORMAT_INTO(e.a);
  e.value = timeoutMs;
  Post(e);
}

void Q_Return(const TraceKey* key, int result, int outcome, const char* format, ...) {
  if (!On() || key == nullptr || format == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvReturn, key);
  std::snprintf(e.a, sizeof e.a, "%d", result);
  FORMAT_INTO(e.b);
  e.value = static_cast<uint32_t>(outcome);
  Post(e);
}

void Q_SubTrace(const TraceKey* key, const char* sub, const char* format, ...) {
  if (!On() || key == nullptr || sub == nullptr || format == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvSubTrace, key);
  CopyText(e.a, sub);
  FORMAT_INTO(e.b);
  Post(e);
}

void Q_SubReturn(const TraceKey* key, const char* sub, int result, int outcome, const char* format, ...) {
  if (!On() || key == nullptr || sub == nullptr || format == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvSubReturn, key);
  CopyText(e.a, sub);
  std::snprintf(e.b, sizeof e.b, "%d", result);
  FORMAT_INTO(e.c);
  e.value = static_cast<uint32_t>(outcome);
  Post(e);
}

void Q_Process(const TraceKey* key, const char* format, ...) {
  if (!On() || key == nullptr || format == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvProcess, key);
  FORMAT_INTO(e.a);
  Post(e);
}

void Q_SubProcess(const TraceKey* key, const char* sub, const char* format, ...) {
  if (!On() || key == nullptr || sub == nullptr || format == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvSubProcess, key);
  CopyText(e.a, sub);
  FORMAT_INTO(e.b);
  Post(e);
}

void Q_AttachRoomName(const TraceKey* key, const char* roomName, int kind) {
  if (!On() || key == nullptr || roomName == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvAttachRoomName, key);
  CopyText(e.a, roomName);
  e.value = static_cast<uint32_t>(kind);
  Post(e);
}

void Q_AttachRoomInfo(const TraceKey* key, const uint64_t ids[2]) {
  if (!On() || key == nullptr || ids == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvAttachRoomInfo, key);
  e.ids[0] = ids[0];
  e.ids[1] = ids[1];
  Post(e);
}

void Q_StreamStat(const char* streamName, int kind, int value) {
  if (!On() || streamName == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvStreamStat, nullptr);
  CopyText(e.a, streamName);
  e.value = static_cast<uint32_t>(kind);
  e.ids[0] = static_cast<uint32_t>(value);
  Post(e);
}

void Q_SetServerUrl(int kind, const char* url) {
  if (!On() || url == nullptr) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvSetServerUrl, nullptr);
  std::snprintf(e.a, sizeof e.a, "%s", url);
  e.value = static_cast<uint32_t>(kind);
  Post(e);
}

void Q_Tick() {
  if (!On()) return;
  FullLinkQoSCollectorImp::GetInstance().Tick();
}

void Q_RegistProc(int kind, IQoSMonitor* monitor, const char* nameFormat, int index) {
  if (!On() || monitor == nullptr || nameFormat == nullptr) return;
  char name[256];
  std::snprintf(name, sizeof name, nameFormat, index);
  FullLinkQoSCollectorImp::GetInstance().RegistProc(kind, monitor, name);
}

void Q_ThreadTick(int threadKind) {
  if (!On()) return;
  FlqEvent e;
  Start(&e, zorvan::kFlqEvThreadTick, nullptr);
  e.value = static_cast<uint32_t>(threadKind);
  Post(e);
}
