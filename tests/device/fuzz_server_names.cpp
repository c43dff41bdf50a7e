// Device names come from the sound server: any bytes must become wide text without reading past
// their end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sound/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at its first zero byte
  volatile size_t n = platform::sound::WideFromUtf8(text.c_str()).size();
  (void)n;
  return 0;
}
