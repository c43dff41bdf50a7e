#include "utils/src/log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/critical_section.h"
#include "platform/debug_output.h"
#include "utils/src/common/settings.h"

namespace {

std::atomic<bool> g_consoleOn{true};
std::atomic<int> g_consoleLevel{1};
std::atomic<bool> g_recordOn{false};
std::atomic<int> g_recordLevel{1};
// Lines that go to standard error (no host callback set) pass one more level: the setting
// log.stderr-level, warnings and errors by default, so that a game's console is not flooded.
constexpr int kUnread = -1;
std::atomic<int> g_stderrLevel{kUnread};
LogLineCallback g_lineCallback = nullptr;  // under the log lock
LogRecordSink g_recordSink = nullptr;      // under the log lock

platform::GuardedSection& LogLock() {
  // Built on first use (before any other static may log) and never destroyed, so logging from
  // static destructors stays safe.
  static platform::GuardedSection* s = new platform::GuardedSection(true);
  return *s;
}

char g_lineBuffer[1300];  // shared console line, only under the log lock

// "int ns::C::f(int) const" -> "ns::C::f"; plain names pass unchanged.
const char* QualifiedName(const char* fn, char* buf, size_t size) {
  const char* paren = std::strchr(fn, '(');
  if (!paren) return fn;
  // Walk back from the parenthesis to the start of the name (a space outside template brackets).
  const char* end = paren;
  const char* p = end;
  int depth = 0;
  while (p > fn) {
    char c = p[-1];
    if (c == '>') ++depth;
    else if (c == '<') --depth;
    else if (c == ' ' && depth <= 0) break;
    --p;
  }
  if (*p == '*' || *p == '&') ++p;
  size_t n = static_cast<size_t>(end - p);
  if (n == 0) return fn;
  if (n >= size) n = size - 1;
  std::memcpy(buf, p, n);
  buf[n] = 0;
  return buf;
}

int StderrLevel() {
  int level = g_stderrLevel.load(std::memory_order_relaxed);
  if (level == kUnread) {
    level = static_cast<int>(zorvan::GetSettingInt("log.stderr-level", NV_LOG_WARNING));
    int expected = kUnread;
    if (!g_stderrLevel.compare_exchange_strong(expected, level, std::memory_order_relaxed)) level = expected;
  }
  return level;
}

}  // namespace

void FormatLogTime(char* buffer, int size) {
  if (!buffer || size < 1) return;
  std::tm tm{};
  platform::LocalTime(&tm);
  std::snprintf(buffer, static_cast<size_t>(size), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Log(int level, const char* file, int line, const char* function, const char* format, ...) {
  if (!file || !function || !format) return;
  const bool console = g_consoleOn.load(std::memory_order_relaxed) &&
                       level >= g_consoleLevel.load(std::memory_order_relaxed);
  const bool record = g_recordOn.load(std::memory_order_relaxed) &&
                      level >= g_recordLevel.load(std::memory_order_relaxed);
  if (!console && !record) return;

  char message[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(message, sizeof(message), format, ap);
  va_end(ap);
  if (n < 0) message[0] = 0;

  char nameBuf[256];
  const char* name = QualifiedName(function, nameBuf, sizeof(nameBuf));

  if (console) {
    platform::GuardedLock lock(LogLock());
    if (g_lineCallback) {
      std::snprintf(g_lineBuffer, sizeof(g_lineBuffer), "[%s(%d) %s()]:%s", file, line, name, message);
      g_lineCallback(g_lineBuffer);
    } else if (level >= StderrLevel()) {
      std::snprintf(g_lineBuffer, sizeof(g_lineBuffer), "[%s(%d) %s()]:%s", file, line, name, message);
      platform::OutputDebugText(g_lineBuffer);
      platform::OutputDebugText("\n");
    }
  }
  if (record) {
    platform::GuardedLock lock(LogLock());
    if (g_recordSink) {
      char when[128] = {0};
      FormatLogTime(when, sizeof(when));
      LogRecord rec{level, line, name, message, when};
      g_recordSink(&rec);
    }
  }
}

void SetConsoleLogEnabled(bool on) { g_consoleOn.store(on, std::memory_order_relaxed); }
void SetRecordLogEnabled(bool on) { g_recordOn.store(on, std::memory_order_relaxed); }
void SetConsoleLogLevel(int level) { g_consoleLevel.store(level, std::memory_order_relaxed); }
void SetRecordLogLevel(int level) { g_recordLevel.store(level, std::memory_order_relaxed); }
bool IsConsoleLogEnabled() { return g_consoleOn.load(std::memory_order_relaxed); }
bool IsRecordLogEnabled() { return g_recordOn.load(std::memory_order_relaxed); }
int GetConsoleLogLevel() { return g_consoleLevel.load(std::memory_order_relaxed); }
int GetRecordLogLevel() { return g_recordLevel.load(std::memory_order_relaxed); }
void SetStderrLogLevel(int level) { g_stderrLevel.store(level, std::memory_order_relaxed); }
int GetStderrLogLevel() { return StderrLevel(); }

void SetLogLineCallback(LogLineCallback cb) {
  platform::GuardedLock lock(LogLock());
  g_lineCallback = cb;
}

void SetLogRecordSink(LogRecordSink sink) {
  platform::GuardedLock lock(LogLock());
  g_recordSink = sink;
}
