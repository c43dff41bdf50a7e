// A level meter: written with each frame by one thread, read (and decayed) by another.
#pragma once
#include <cstdint>

#include "engine/src/utils/shared_word.h"

namespace ZorvanKiv {

class CAudioVolume {
 public:
  // Level = mean absolute sample of the frame (truncated). -1 for a null frame or bytes <= 0.
  int UpdateMeter(const int16_t* pcm, int bytes);
  // Lowers the level by 10 % toward the floor and reports min(2 x level, 65535). -1 for null.
  int GetLevel(int* out);
  void ResetMeter();
  int PeekLevel() const { return m_nLevel; }

 private:
  int32_t m_reserved[4] = {};
  SharedWord<int32_t> m_nState{3};
  SharedWord<int32_t> m_nLevel{0};
  SharedWord<int32_t> m_nFloor{0};
};

static_assert(sizeof(CAudioVolume) == 28, "a meter is 28 bytes");

}  // namespace ZorvanKiv
