// The reader of saved Kqos packages (a saved record file's bytes before they are sent again):
// any bytes are refused or read; bytes that read pack again to exactly the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "src/proto/kqos_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QOSCSPKG* pkg = new QOSCSPKG();
  std::memset(pkg, 0, sizeof(QOSCSPKG));
  if (KqosReadPackage(data, size, pkg) != 0) return 0;
  static uint8_t out[kKqosPackageBytes];
  zorvan::OrdlBuf buf(out, sizeof out);
  if (pkg->Pack(&buf, 0) != 0 || buf.position != size || std::memcmp(out, data, size) != 0) std::abort();
  return 0;
}
