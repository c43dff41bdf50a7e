// Arbitrary texts for the virtual sound card's echo-path setting.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sound/echo_path_setting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::sound::EchoPathSetting s;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (platform::sound::ParseEchoPathSetting(text, &s) && s.set && (s.delayMs > 1000 || !(s.lossDb >= 0.0f)))
    __builtin_trap();
  return 0;
}
