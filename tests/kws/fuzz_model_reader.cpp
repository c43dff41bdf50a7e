// The keyword model reader: the input is a whole model file. Every section is parsed with its
// checks; a model that loads is then run over half a second of audio in engine-sized chunks and
// ended, so that odd networks, graphs and grammars also meet the decoders. List files named by a
// grammar are looked for in a folder that does not exist.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kws/DecManage.h"

namespace {

const std::vector<int16_t>& Audio() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> x(8000);
    uint32_t s = 9;
    for (size_t i = 0; i < x.size(); ++i) {
      s = s * 1664525u + 1013904223u;
      const int tone = (i / 1200) % 2 ? static_cast<int>(3000 * ((i % 18) < 9 ? 1 : -1)) : 0;
      x[i] = static_cast<int16_t>(tone + static_cast<int>(s >> 24) - 128);
    }
    return x;
  }();
  return pcm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kws::DecManage manager;
  if (manager.InitBytes(data, size, "/nonexistent-kws-fuzz-folder", "ab\nabc\n") != 0) return 0;
  if (manager.Begin() != 0) return 0;
  const std::vector<int16_t>& pcm = Audio();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  for (size_t at = 0; at + 640 <= pcm.size() * 2; at += 640) {
    if (manager.Decode(bytes + at, 640) == 1) manager.Begin();
  }
  manager.End();
  return 0;
}
