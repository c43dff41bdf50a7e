#include "platform/debug_output.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace platform {

void OutputDebugText(const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace platform
