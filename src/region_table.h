// The region table of server URLs (two-letter code, ISO 3166-1 numeric code).
#pragma once

namespace nimbrel_voice {

struct RegionEntry {
  const char* code;
  int number;
};

constexpr int kRegionTableSize = 250;
extern const RegionEntry kRegionTable[kRegionTableSize];

}  // namespace nimbrel_voice
