// The library's one log call and its two sinks: the console line (host callback, or the debugger
// output when none is set) and the record sink installed by the log-file thread.
#pragma once
#include <atomic>

#define NV_LOG_DEBUG 1
#define NV_LOG_INFO 2
#define NV_LOG_TRACE 3
#define NV_LOG_WARNING 4
#define NV_LOG_ERROR 5
#define NV_LOG_FATAL 6

struct LogRecord {
  int level;
  int line;
  const char* function;
  const char* message;  // at most 1023 characters
  const char* time;     // "%04d-%02d-%02d %02d:%02d:%02d", local time
};

extern "C" {
typedef void (*LogLineCallback)(const char* line);
typedef void (*LogRecordSink)(LogRecord* record);
}

// level, source file, line, function name, printf format and its arguments. A function name
// given as a full signature ("int ns::C::f(int)") is reduced to its qualified name ("ns::C::f").
void Log(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

void FormatLogTime(char* buffer, int size);
void SetConsoleLogEnabled(bool on);
void SetRecordLogEnabled(bool on);
void SetConsoleLogLevel(int level);
void SetRecordLogLevel(int level);
bool IsConsoleLogEnabled();
bool IsRecordLogEnabled();
int GetConsoleLogLevel();
int GetRecordLogLevel();
// Standard error (the console sink when no host callback is set) writes only lines at or above
// this level: the setting log.stderr-level, NV_LOG_WARNING by default. The host callback gets
// every console line.
void SetStderrLogLevel(int level);
int GetStderrLogLevel();
void SetLogLineCallback(LogLineCallback cb);
void SetLogRecordSink(LogRecordSink sink);

#define NV_LOG(level, ...) ::Log((level), __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define LOGD(...) NV_LOG(NV_LOG_DEBUG, __VA_ARGS__)
#define LOGI(...) NV_LOG(NV_LOG_INFO, __VA_ARGS__)
#define LOGW(...) NV_LOG(NV_LOG_WARNING, __VA_ARGS__)
#define LOGE(...) NV_LOG(NV_LOG_ERROR, __VA_ARGS__)

// A log line that may repeat per frame, packet or call: only its first `limit` occurrences in
// the process are written.
#define NV_LOG_FIRST(limit, level, ...)                                     \
  do {                                                                      \
    static std::atomic<int> nv_log_count_{0};                               \
    if (nv_log_count_.load(std::memory_order_relaxed) < (limit) &&          \
        nv_log_count_.fetch_add(1, std::memory_order_relaxed) < (limit)) {  \
      NV_LOG(level, __VA_ARGS__);                                           \
    }                                                                       \
  } while (0)
