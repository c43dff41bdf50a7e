// Full-link QoS tracing: the calls through which the facade, the rooms and the audio engine report
// to the full-link QoS collector (src/full_link_qos_collector.h), the key of a traced operation,
// and the base through which engine nodes expose their frame counters.
//
//   TraceKey key("SetMode", id);                    // id from a counter seeded by Q_NewTraceId
//   Q_Trace(&key, 10000, "mode:%d", mode);          // opens the operation (time-out in ms)
//   Q_SubTrace(&key, "OpenMic", "%s", "");          // a step inside it ...
//   Q_SubReturn(&key, "OpenMic", 0, 5, "%s", "");   // ... and its result (value: grade 1..5)
//   Q_Return(&key, 0, 5, "old mode:%d", old);       // result code, grade, text
//
// Every call checks the process-wide switch first: while it is off (Q_EnableFLQoS(false)) a call
// returns at once, formats nothing, allocates nothing and takes no lock. While it is on, the call
// formats its texts on the caller's thread (printf rules, at most 255 characters) and posts one
// event to the collector's queue under the queue's lock; a posted event allocates nothing once
// the queue has grown to its working size. The collector applies the events later, on the thread
// that calls Q_Tick (the log-file thread). A null key, format, sub name, room name, stream name or
// url makes a call do nothing.
//
// Trace texts travel to an outside server: callers never put tokens, keys or room keys in them.
#pragma once
#include <atomic>
#include <cstdint>

struct TraceKey {
  char name[256];
  uint32_t id;
  TraceKey();
  TraceKey(const char* n, uint32_t i);
  TraceKey& Clear();
  void Reset();
  // "<name>_<id>" into the caller's buffer (cut to its size).
  void ToString(char* buffer, int size) const;
};

#pragma pack(push, 1)
struct TraceKeyWithFlag {
  TraceKey key;
  uint8_t flag;
  TraceKeyWithFlag(const TraceKey* k, uint8_t f);
};
#pragma pack(pop)

// A stage's counter: raised by the engine thread that runs the node, read and reset by the
// collector's thread when it asks the node for its report. Relaxed: a count orders nothing.
class QoSCount {
 public:
  QoSCount() = default;
  QoSCount(const QoSCount&) = delete;
  QoSCount& operator=(const QoSCount&) = delete;
  uint32_t Get() const { return m_value.load(std::memory_order_relaxed); }
  operator uint32_t() const { return Get(); }
  QoSCount& operator=(uint32_t value) {
    m_value.store(value, std::memory_order_relaxed);
    return *this;
  }
  QoSCount& operator++() {
    m_value.fetch_add(1, std::memory_order_relaxed);
    return *this;
  }
  QoSCount& operator+=(uint32_t n) {
    m_value.fetch_add(n, std::memory_order_relaxed);
    return *this;
  }
  // One less, unless it is 0 (a count taken back, as a frame counted in that turns out to be an
  // end of stream; a report may have reset it meanwhile).
  void TakeBack() {
    uint32_t v = m_value.load(std::memory_order_relaxed);
    while (v > 0 && !m_value.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) {
    }
  }

 private:
  std::atomic<uint32_t> m_value{0};
};

// Base of the engine nodes that the collector asks for a stage report at every report interval.
// A node registers itself with Q_RegistProc under its stage name (a later registration of the
// same stage replaces it). A report asks the nodes under the collectors' monitor lock: a node
// leaves every stage it holds (LeaveStages, under that lock) first thing in its destructor, so
// that a report asks it whole or not at all; the base's destructor leaves too, for monitors
// without a destructor of their own.
class IQoSMonitor {
 public:
  IQoSMonitor() = default;
  virtual ~IQoSMonitor();
  // The collector's question (on its thread): the stage's statistics text into `text` (`size`
  // bytes, 1024 from the collector), a grade of the 1..5 scale (0: nothing to report), a value,
  // and whether to leave the stage out of this report.
  virtual void GetStat(char* text, int size, int* grade, int* value, bool* skip) = 0;
  // 1..5 from frames in (m_nIn) and frames out (m_nOut).
  int GetResult() const;
  void ResetCounters();

  QoSCount m_nCalls;
  QoSCount m_nIn;   // frames in
  QoSCount m_nOut;  // frames out

 protected:
  // Leaves every collector's stages that this monitor holds; waits for a report that is asking
  // the stages. Returns at once when none holds it.
  void LeaveStages();
};

// Returns the trace-id counter and advances it by 1000 (0, 1000, 2000, ...).
uint32_t Q_NewTraceId();
void Q_Trace(const TraceKey* key, uint32_t timeoutMs, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Q_Process(const TraceKey* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
// `result`: the operation's result code (sent as the return value); `outcome`: its grade 1..5.
void Q_Return(const TraceKey* key, int result, int outcome, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Q_SubTrace(const TraceKey* key, const char* sub, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Q_SubProcess(const TraceKey* key, const char* sub, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Q_SubReturn(const TraceKey* key, const char* sub, int result, int outcome, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Attaches a room name and a room type (1 team, 2 range, 3 large; other values: no type).
void Q_AttachRoomName(const TraceKey* key, const char* roomName, int kind);
// Attaches a room's {room id, member id} to the key's action.
void Q_AttachRoomInfo(const TraceKey* key, const uint64_t ids[2]);
// Counts one event of a room's stream statistics (the stream is named by the room): kinds 1..5
// downstream (total, bad, cdn, ignore, in), 6 a received sequence number (`value`), 101..105
// upstream (total, bad, heartbeat, ignore, out).
void Q_StreamStat(const char* streamName, int kind, int value);
bool Q_IsFLQoSEnabled();
// Switching off also empties the collector's event queues.
void Q_EnableFLQoS(bool on);
// These two reach the collector whatever the switch (from the thread that ticks it).
void Q_EnableResend(bool on);
void Q_SetIntervalMs(uint32_t ms);
// Url kind 1 or 2 (the built-in server of region 156 or of the others; empty url), or 3 with the
// remotely configured "udp://host:port".
void Q_SetServerUrl(int kind, const char* url);
// One collector tick while the switch is on (the log-file thread, every 20 ms).
void Q_Tick();
// Registers a node under the stage name `nameFormat` (with `index` for "%d"): kind 1 upstream,
// 2 downstream.
void Q_RegistProc(int kind, IQoSMonitor* monitor, const char* nameFormat, int index);
// Counts one tick of the capture (1), render (2) or utility (3) thread.
void Q_ThreadTick(int threadKind);
