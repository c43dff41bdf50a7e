// The keyword recogniser's own helpers: its log lines (standard output, never the library's
// log), the text-line reader of its in-memory texts, small text predicates and the zeroed
// allocations its loaders use.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kws {

// Levels of RecogLog: 0 "ERROR(file,line)", 1 "WARN(file,line)", 2 "INFO(file,line)"; any other
// level writes the message without a prefix.
enum { kRecogError = 0, kRecogWarn = 1, kRecogInfo = 2 };
using RecogPrintFn = void (*)(const char* format, ...);
// Writes the prefix to standard output and returns the function that formats the message (at
// most 16383 characters) and writes it followed by "\n":
//   RecogLog(__FILE__, __LINE__, kRecogError)("open the resource file %s fail", path);
RecogPrintFn RecogLog(const char* sourceName, int line, int level);

// Takes the next non-empty line out of the NUL-terminated text at *cursor into line (capacity
// bytes, terminated): a line ends at LF or CR LF, trailing blanks and tabs are stripped, lines
// that are then empty are skipped, and *cursor moves past the line end. Returns line, or null at
// the end of the text, for a null cursor or text, and (after logging an ERROR and emptying line)
// for a line of capacity characters or more.
char* ReadTextLine(char* line, int capacity, const char** cursor);

void TrimRightBlanks(char* text);    // trailing blanks and tabs
void TrimRightLineEnd(char* text);   // trailing CR, LF, blanks and tabs
char* SkipBlanks(char* text);        // first character that is no blank, tab, CR or LF; null at the end
char* FindBlank(char* text);         // first blank, tab, CR or LF; null at the end
bool IsAsciiLetter(int c);           // A-Z, a-z

// One zeroed block of rows x columns elements and a zeroed array of row pointers into it (row 0
// points at the start of the block); null when a count is not positive, the size overflows or
// the memory cannot be had. Free2D frees both (null does nothing).
template <class T>
T** Alloc2D(int rows, int columns) {
  if (rows <= 0 || columns <= 0) return nullptr;
  const size_t r = static_cast<size_t>(rows), c = static_cast<size_t>(columns);
  if (c > static_cast<size_t>(-1) / sizeof(T) / r) return nullptr;
  T* block = static_cast<T*>(std::calloc(r * c, sizeof(T)));
  if (!block) return nullptr;
  T** index = static_cast<T**>(std::calloc(r, sizeof(T*)));
  if (!index) {
    std::free(block);
    return nullptr;
  }
  for (size_t i = 0; i < r; ++i) index[i] = block + i * c;
  return index;
}
template <class T>
void Free2D(T** rows) {
  if (!rows) return;
  std::free(rows[0]);
  std::free(rows);
}

// A zeroed node of a plain type, null when the memory cannot be had; freed with delete.
template <class T>
T* CallocTyped() {
  return new (std::nothrow) T();
}

}  // namespace kws
