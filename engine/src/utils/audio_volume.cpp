#include "engine/src/utils/audio_volume.h"

#include <cstdlib>

#include "utils/src/log/log.h"

namespace ZorvanKiv {

int CAudioVolume::UpdateMeter(const int16_t* pcm, int bytes) {
  if (!pcm || bytes <= 0) {
    NV_LOG_FIRST(20, NV_LOG_INFO, "[CAudioVolume][UpdateMeter] error buf is NULL\n");
    return -1;
  }
  int64_t sum = 0;
  for (int i = 0, n = bytes / 2; i < n; ++i) sum += std::abs(static_cast<int32_t>(pcm[i]));
  m_nLevel = static_cast<int32_t>(2.0f * static_cast<float>(sum) / static_cast<float>(bytes));
  return 0;
}

int CAudioVolume::GetLevel(int* out) {
  if (!out) return -1;
  int32_t level = static_cast<int32_t>(0.9 * m_nLevel + 0.09999999999999998 * m_nFloor);
  m_nLevel = level;
  float twice = 2.0f * static_cast<float>(level);
  *out = twice > 65535.0f ? 65535 : static_cast<int>(twice);
  return 0;
}

void CAudioVolume::ResetMeter() {
  m_nLevel = 0;
  m_nFloor = 0;
  m_reserved[1] = 0;
}

}  // namespace ZorvanKiv
