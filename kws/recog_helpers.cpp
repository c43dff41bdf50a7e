// The recogniser's log lines, its text-line reader and text predicates.
#include "kws/recog_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kws {

namespace {

void PrintMessage(const char* format, ...) {
  char buffer[16384];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  std::fputs(buffer, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

RecogPrintFn RecogLog(const char* sourceName, int line, int level) {
  const char* name = sourceName ? sourceName : "";
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  switch (level) {
    case kRecogError: std::printf("ERROR(%s,%d)", name, line); break;
    case kRecogWarn: std::printf("WARN(%s,%d)", name, line); break;
    case kRecogInfo: std::printf("INFO(%s,%d)", name, line); break;
    default: break;
  }
  return &PrintMessage;
}

char* ReadTextLine(char* line, int capacity, const char** cursor) {
  if (!line || capacity <= 0) return nullptr;
  line[0] = '\0';
  if (!cursor || !*cursor) return nullptr;
  const char* p = *cursor;
  while (*p) {
    int n = 0;
    while (*p && *p != '\n' && !(p[0] == '\r' && p[1] == '\n')) {
      if (n + 1 >= capacity) {
        RecogLog(__FILE__, __LINE__, kRecogError)("the grammar length exceed the max buf len, fail");
        line[0] = '\0';
        while (*p && *p != '\n') ++p;
        *cursor = *p ? p + 1 : p;
        return nullptr;
      }
      line[n++] = *p++;
    }
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    line[n] = '\0';
    *cursor = p;
    TrimRightBlanks(line);
    if (line[0]) return line;
  }
  *cursor = p;
  return nullptr;
}

void TrimRightBlanks(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && IsBlankOrTab(text[n - 1])) text[--n] = '\0';
}

void TrimRightLineEnd(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && IsSpace(text[n - 1])) text[--n] = '\0';
}

char* SkipBlanks(char* text) {
  if (!text) return nullptr;
  while (*text && IsSpace(*text)) ++text;
  return *text ? text : nullptr;
}

char* FindBlank(char* text) {
  if (!text) return nullptr;
  while (*text && !IsSpace(*text)) ++text;
  return *text ? text : nullptr;
}

bool IsAsciiLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace kws
