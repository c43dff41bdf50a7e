// The keyword model reader: the input is a whole model file, written where the recogniser looks
// for it (a folder of this process's own), so that opening and reading the file are fuzzed with
// the parsing. Every section is parsed with its checks; a model that loads is then run over half a
// second of audio in engine-sized chunks and ended, so that odd networks, graphs and grammars also
// meet the decoders. List files named by a grammar are looked for in the same folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kws/DecManage.h"

namespace {

constexpr const char* kModelName = "model.bin";

std::string g_folder;

void RemoveFolder() {
  std::remove((g_folder + "/" + kModelName).c_str());
  ::rmdir(g_folder.c_str());
}

const std::string& Folder() {
  if (g_folder.empty()) {
    char name[] = "/tmp/kws-fuzz-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    g_folder = name;
    std::atexit(RemoveFolder);
  }
  return g_folder;
}

bool WriteModel(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen((Folder() + "/" + kModelName).c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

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
  if (!WriteModel(data, size)) return 0;
  kws::DecManage manager;
  if (manager.Init(Folder().c_str(), kModelName, "ab\nabc\n") != 0) return 0;
  if (manager.Begin() != 0) return 0;
  const std::vector<int16_t>& pcm = Audio();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  for (size_t at = 0; at + 640 <= pcm.size() * 2; at += 640) {
    if (manager.Decode(bytes + at, 640) == 1) manager.Begin();
  }
  manager.End();
  return 0;
}
