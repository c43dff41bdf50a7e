// Arbitrary text through the base64 and hex decoders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/src/common/encodings.h"

// Results are ignored: an input counts only if it crashes or trips a sanitizer. c_str() ends the
// hex text at its first zero byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out;
  zorvan::Base64Decode(in, &out);
  zorvan::Base64UrlDecode(in);
  uint8_t buf[64];
  zorvan::HexToBytes(in.c_str(), buf, sizeof(buf));
  return 0;
}
