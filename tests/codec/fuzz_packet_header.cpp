// Audio packet header reader on arbitrary bytes: parse, walk every frame, parse the wrapped
// packets of version-1 packet lists again.
#include <cstddef>
#include <cstdint>

#include "engine/src/format/format.h"

namespace {

void Walk(const uint8_t* data, int size, int depth) {
  FmtFrame frm;
  if (fmt_parse(data, size, &frm) != 0) return;
  fmt_is_audio(&frm);
  fmt_is_eos(&frm);
  fmt_time_units(&frm, 160);
  const uint8_t* p = nullptr;
  int n = 0;
  const bool wrapped = frm.cVersion == 1 && frm.cType == FMT_TYPE_CMD;
  while (fmt_get_frame(&frm, &p, &n) == 0) {
    // Touch every byte so that a frame reaching past the packet is caught.
    volatile uint8_t sum = 0;
    for (int i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    if (wrapped && depth < 4) Walk(p, n, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  Walk(data, static_cast<int>(size), 0);
  return 0;
}
