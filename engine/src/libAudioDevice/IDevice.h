// Device control: the record of one sound device as enumeration reports it, and the interface
// through which the device manager controls volume, mute, microphone boost and the stereo-mix
// record source. Direction 0 is playback, 1 is capture, in every operation.
#pragma once
#include <cstdint>
#include <string>

#include "platform/sound/types.h"

namespace ZorvanKiv {

using GUID = platform::sound::Guid;

constexpr int kDirPlayback = 0;
constexpr int kDirCapture = 1;

struct DeviceRecord {
  std::wstring description;  // display name
  std::wstring module;       // endpoint id of the device; empty for the primary device
  GUID guid;                 // all zero when none was reported
  uint8_t hasGuid = 0;
};

class IDevice {
 public:
  virtual int GetVolume(int direction, int control, unsigned* value) = 0;  // 0..65535
  virtual int SetVolume(int direction, int control, unsigned value) = 0;
  virtual int GetMute(int direction, int control, bool* muted) = 0;
  virtual int SetMute(int direction, int control, bool mute) = 0;
  virtual int Open(int direction, const DeviceRecord* record) = 0;
  virtual int Close(int direction) = 0;
  virtual int GetMicBoost(bool* on) = 0;
  virtual int SetMicBoost(bool on) = 0;
  // level, maximum, minimum and step, in dB
  virtual int GetMicBoostInf(float info[4]) = 0;
  // sets the boost to info[0] dB
  virtual int SetMicBoostInf(const float* info) = 0;
  virtual int EnableStereoMix(bool on) = 0;
  virtual bool HasStereoMix() = 0;
  virtual ~IDevice() = default;
};

// Wide text to UTF-8 (the code-page conversions of log lines and error reports).
std::string WideToUtf8(const std::wstring& text);

}  // namespace ZorvanKiv
