// Music files come from the game: any bytes in a file named .aac must be refused or played
// without reading outside a buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/src/framework/aud_cap_play_bgm.h"
#include "utils/src/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/nv_fuzz_bgm_" + std::to_string(getpid()) + ".aac";
  SetConsoleLogLevel(6);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ZorvanKiv::CAudCapPlayBGM bgm;
  bgm.SetCapFormat(16000, 1);
  bgm.SetPlayPath(path.c_str());
  bgm.PlayBgm(true);
  for (int i = 0; i < 8; ++i) bgm.Process(nullptr);
  std::remove(path.c_str());
  return 0;
}
