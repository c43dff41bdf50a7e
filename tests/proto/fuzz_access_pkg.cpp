// Arbitrary datagrams through the access-server package reader, before and after deciphering;
// a package that reads is packed again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "src/proto/access_cs_pkg.h"
#include "src/proto/xb_proto_message.h"

using namespace zorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kXBPackedBufferSize) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  std::vector<uint8_t> copy(data, data + size);
  auto pkg = std::make_unique<AccessCSPkg>();
  uint32_t used = 0;
  if (pkg->Unpack(copy.data(), n, &used, 0) == 0) {
    if (used > n) abort();
    std::vector<uint8_t> again(kAccessMaxPackage);
    uint32_t packed = 0;
    if (pkg->Pack(again.data(), kAccessMaxPackage, &packed, 0) != 0) abort();
    auto back = std::make_unique<AccessCSPkg>();
    if (back->Unpack(again.data(), packed, &used, 0) != 0 || used != packed) abort();
  }
  pkg->UnpackHead(copy.data(), n, &used, 0);
  if (XBProtoMessage::UnDecryptoRC4(copy.data(), n)) pkg->Unpack(copy.data(), n, &used, 0);
  return 0;
}
