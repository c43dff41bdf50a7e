// Placeholder for the engine's device manager: the engine context owns one and selects the
// default devices when it is built. It stands in until the device-control code provides the
// real CDeviceManager, which replaces this file.
#pragma once

namespace ZorvanKiv {

class CDeviceManager {
 public:
  // direction 0 playback, 1 capture; index 0 is the default device.
  int SelectDevice(int direction, int index) {
    if (direction < 0 || direction > 1 || index < 0) return -1;
    m_selected[direction] = index;
    return 0;
  }
  int GetSelected(int direction) const { return direction == 0 || direction == 1 ? m_selected[direction] : -1; }

 private:
  int m_selected[2] = {-1, -1};
};

}  // namespace ZorvanKiv
