// The reader of saved Kqos packages (a saved record file's bytes before they are sent again):
// any bytes are refused or read, and bytes that read pack again to exactly the same bytes. Each
// input is tried as it is and, so that the body's coder is reached at once, also as the body
// behind a valid head of command 5.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "src/proto/kqos_package.h"

namespace {

void Check(const uint8_t* data, size_t size) {
  static QOSCSPKG* pkg = new QOSCSPKG();
  std::memset(pkg, 0, sizeof(QOSCSPKG));
  if (KqosReadPackage(data, size, pkg) != 0) return;
  static uint8_t out[kKqosPackageBytes];
  zorvan::OrdlBuf buf(out, sizeof out);
  if (pkg->Pack(&buf, 0) != 0 || buf.position != size || std::memcmp(out, data, size) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (size + kKqosHeadLength > kKqosPackageBytes) return 0;
  static uint8_t framed[kKqosPackageBytes];
  const uint8_t head[kKqosHeadLength] = {0x75, 0x72, 0, 16, static_cast<uint8_t>(size >> 8),
                                         static_cast<uint8_t>(size), 0, 5, 0, 0, 0, 10, 0, 0, 0, 1};
  std::memcpy(framed, head, sizeof head);
  if (size > 0) std::memcpy(framed + kKqosHeadLength, data, size);
  Check(framed, size + kKqosHeadLength);
  return 0;
}
