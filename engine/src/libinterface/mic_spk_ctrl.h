// The engine's device-facing controls: CMicCtrl for the capture direction, CSpkCtrl for the
// playback direction. Both are members of the engine; the facade reaches them through
// GetMicCtrl and GetSpeakerCtrl. They list and select devices, read and set line volumes, mute
// and the microphone boost through the device manager, read the level meters of the engine
// context, and after a device change re-apply the engine's switches.
//
// Results: 0 success, -1 failure, kEngineMissing for a null output pointer or a missing device
// manager or engine. Failures count client error codes in the engine (reported when the engine
// goes away); an "XP-only" count is made only on systems below major version 6.
#pragma once
#include <cstdint>

#include "engine/src/libinterface/engine_controls.h"

namespace ZorvanKiv {

class CEngine;
class CDeviceManager;

// Capture-direction control. Line numbers 0..2 are the capture lines of the device manager.
class CMicCtrl final : public IMicControl {
 public:
  CMicCtrl();
  // Caches the engine's device manager; null detaches.
  void Attach(CEngine* engine);

  int GetDeviceCount(int* count) override;
  int DescribeDevice(int index, DeviceDesc* out) override;
  int SelectDeviceById(const wchar_t* id) override;
  int SelectDevice(int index) override;
  int GetSelectedDevice(int* index) override;
  int GetVolume(int* volume) override;
  int SetVolume(int volume) override;
  int GetLevel(int* level) override;
  int Reserved8(int) override { return 0; }
  int SetMuteState(int handle, bool mute) override;
  int IsReady() override;
  int GetMicBoost(int* value) override;
  int SetMicBoost(bool on) override;
  int SetMicBoostInf(float a, float b, float c, float d) override;
  int IsReady14(int) override { return IsReady(); }
  int IsReady15(int) override { return IsReady(); }
  int IsReady16(int) override { return IsReady(); }
  int GetMicProcessFlag(int ignored) override;
  int SetMicProcessFlag(int flag) override;
  int SetMicBoostLevel(float level) override;

 private:
  CDeviceManager* m_pDeviceManager = nullptr;
  CEngine* m_pEngine = nullptr;
};

// Playback-direction control. Lines 0 and 1 are the playback lines of the device manager.
class CSpkCtrl final : public ISpeakerControl {
 public:
  CSpkCtrl();
  void Attach(CEngine* engine);

  int GetDeviceCount(int* count) override;
  int DescribeDevice(int index, DeviceDesc* out) override;
  int SelectDeviceById(const wchar_t* id) override;
  int SelectDevice(int index) override;
  int GetSelectedDevice(int* index) override;
  int GetVolume(int* volume) override;
  int SetVolume(int volume) override;
  int GetLevel(int* level) override;
  int Reserved8(void* pointer) override;
  int SetMuteState(int handle, bool mute) override;
  int IsReady() override;

 private:
  CDeviceManager* m_pDeviceManager = nullptr;
  CEngine* m_pEngine = nullptr;
};

}  // namespace ZorvanKiv
