// Full-link QoS tracing: trace keys, the per-operation trace calls, the global switch and the
// stage monitor base that engine nodes derive from.
//
// STAND-IN: the collector behind these calls (queues, reports, sending) is not built yet. The
// switches and the monitor base behave as the rest of the library expects; the trace calls only
// validate their arguments. The QoS subsystem replaces FullLinkQoS_standin.cpp.
#pragma once
#include <cstdint>

struct TraceKey {
  char name[256];
  uint32_t id;
  TraceKey();
  TraceKey(const char* n, uint32_t i);
  void Reset();
};

#pragma pack(push, 1)
struct TraceKeyWithFlag {
  TraceKey key;
  uint8_t flag;
  TraceKeyWithFlag(const TraceKey* k, uint8_t f);
};
#pragma pack(pop)

class IQoSMonitor {
 public:
  IQoSMonitor() = default;
  virtual ~IQoSMonitor() = default;
  // The collector's periodic question: a text of the stage's counters, a grade, the call count
  // and whether the stage is idle.
  virtual void OnQoSReport(char* text, int size, int* grade, int* calls, bool* idle) {}
  // 1..5 from the in and out counters.
  int GetResult() const;
  void ResetCounters();

  uint32_t m_nCalls = 0;
  uint32_t m_nIn = 0;
  uint32_t m_nOut = 0;
};

uint32_t Q_NewTraceId();
void Q_Trace(const TraceKey* key, uint32_t timeoutMs, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Q_Process(const TraceKey* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Q_Return(const TraceKey* key, int result, int outcome, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Q_SubTrace(const TraceKey* key, const char* sub, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Q_SubProcess(const TraceKey* key, const char* sub, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Q_SubReturn(const TraceKey* key, const char* sub, int result, int outcome, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void Q_AttachRoomName(const TraceKey* key, const char* roomName, int kind);
// Attaches a room's {room id, member id} to the key's action.
void Q_AttachRoomInfo(const TraceKey* key, const uint64_t ids[2]);
// Counts one event of a room's stream statistics (the stream is named by the room).
void Q_StreamStat(const char* streamName, int kind, int value);
bool Q_IsFLQoSEnabled();
void Q_EnableFLQoS(bool on);
void Q_EnableResend(bool on);
void Q_SetIntervalMs(uint32_t ms);
void Q_SetServerUrl(int kind, const char* url);
void Q_Tick();
void Q_RegistProc(int kind, IQoSMonitor* monitor, const char* nameFormat, int index);
void Q_ThreadTick(int threadKind);
