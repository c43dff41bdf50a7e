// Voice files come from the game (messages it recorded, downloaded or was handed): any first
// bytes, with any file size behind them, are told apart without reading past what was given.
// The first 8 bytes of an input are the file's size beyond its head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/src/framework/voice_file.h"

using ZorvanKiv::VoiceFileFormat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t beyond = 0;
  if (size >= sizeof beyond) {
    std::memcpy(&beyond, data, sizeof beyond);
    data += sizeof beyond;
    size -= sizeof beyond;
  }
  beyond %= 1ull << 40;
  // A copy of exactly the given bytes, so that a read past them is seen.
  std::vector<uint8_t> head(data, data + size);
  for (uint64_t fileSize : {static_cast<uint64_t>(size), size + beyond}) {
    const VoiceFileFormat f = ZorvanKiv::ReadVoiceFileHead(head.data(), head.size(), fileSize);
    const bool records = f.kind == VoiceFileFormat::kOpus || f.kind == VoiceFileFormat::kSpeex;
    if ((f.kind == VoiceFileFormat::kNone) != (f.refusal != VoiceFileFormat::kAccepted)) std::abort();
    if (records != (f.recordSize > 0) || f.recordSize > 256) std::abort();
    if (f.effectByte && f.kind != VoiceFileFormat::kSpeex) std::abort();
    if (ZorvanKiv::HoldsWholeRecords(f, fileSize) && records &&
        (fileSize < static_cast<uint64_t>(f.recordSize) || fileSize % f.recordSize > 1))
      std::abort();
  }
  return 0;
}
