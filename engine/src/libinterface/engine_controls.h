// The engine's device-facing controls for the capture (microphone) and playback (speaker)
// directions. Results: 0 success, -1 failure, kEngineMissing for a null output pointer or a
// missing device manager or engine.
#pragma once
#include <cstdint>

#include "engine/src/libinterface/device_desc.h"

namespace ZorvanKiv {

// As a signed number this is -2147483647. A test for a negative result catches it together with
// -1, while a comparison with -1 misses it.
constexpr int32_t kEngineMissing = static_cast<int32_t>(0x80000001u);

// The protected, non-virtual destructor keeps holders of this interface from deleting the object;
// its lifetime belongs to the implementation.
class IMicControl {
 public:
  virtual int GetDeviceCount(int* count) = 0;
  virtual int DescribeDevice(int index, DeviceDesc* out) = 0;
  virtual int SelectDeviceById(const wchar_t* id) = 0;
  virtual int SelectDevice(int index) = 0;
  virtual int GetSelectedDevice(int* index) = 0;
  virtual int GetVolume(int* volume) = 0;
  virtual int SetVolume(int volume) = 0;
  virtual int GetLevel(int* level) = 0;
  virtual int Reserved8(int value) = 0;
  virtual int SetMuteState(int handle, bool mute) = 0;
  virtual int IsReady() = 0;
  virtual int GetMicBoost(int* value) = 0;
  virtual int SetMicBoost(bool on) = 0;
  virtual int SetMicBoostInf(float a, float b, float c, float d) = 0;
  // The number in the name is the position counted from 0: GetDeviceCount is 0, IsReady is 10 and
  // this is 14. An operation inserted above would make the names wrong.
  virtual int IsReady14(int value) = 0;
  virtual int IsReady15(int value) = 0;
  virtual int IsReady16(int value) = 0;
  virtual int GetMicProcessFlag(int ignored) = 0;
  virtual int SetMicProcessFlag(int flag) = 0;
  virtual int SetMicBoostLevel(float level) = 0;

 protected:
  ~IMicControl() = default;
};

// Follows the order of IMicControl up to IsReady, but Reserved8 takes a pointer here instead of an
// int, so the two interfaces are not interchangeable.
class ISpeakerControl {
 public:
  virtual int GetDeviceCount(int* count) = 0;
  virtual int DescribeDevice(int index, DeviceDesc* out) = 0;
  virtual int SelectDeviceById(const wchar_t* id) = 0;
  virtual int SelectDevice(int index) = 0;
  virtual int GetSelectedDevice(int* index) = 0;
  virtual int GetVolume(int* volume) = 0;
  virtual int SetVolume(int volume) = 0;
  virtual int GetLevel(int* level) = 0;
  virtual int Reserved8(void* pointer) = 0;
  virtual int SetMuteState(int handle, bool mute) = 0;
  virtual int IsReady() = 0;

 protected:
  ~ISpeakerControl() = default;
};

}  // namespace ZorvanKiv
