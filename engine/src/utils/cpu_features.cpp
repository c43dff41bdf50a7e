#include "engine/src/utils/cpu_features.h"

#include <mutex>

#include "platform/cpu_features.h"

namespace ZorvanKiv {

namespace {

platform::CpuFeatureWords CpuWords() {
  static std::once_flag once;
  static platform::CpuFeatureWords words;
  std::call_once(once, [] { words = platform::ReadCpuFeatureWords(); });
  return words;
}

int EdxBit(int bit) { return static_cast<int>((CpuWords().edx >> bit) & 1u); }

}  // namespace

int CpuHasMmx() { return EdxBit(23); }
int CpuHasSse() { return EdxBit(25); }
int CpuHasSse2() { return EdxBit(26); }

}  // namespace ZorvanKiv
