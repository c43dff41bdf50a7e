// The engine's one view of the sound devices: the playback and capture lists as enumeration
// reports them (cached, refreshed when the system reports a change), the selected device of
// each direction, the device-control object (volume, mute, microphone boost, stereo mix) and
// the notifier that tells the engine about endpoint changes.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/src/libAudioDevice/IDevice.h"
#include "engine/src/libinterface/device_desc.h"
#include "engine/src/libinterface/engine_event_sink.h"
#include "platform/critical_section.h"

namespace ZorvanKiv {

class CDeviceNotificationW7;

class CDeviceManager {
 public:
  // The system version this platform reports: the modern device path.
  static constexpr uint32_t kSystemMajorVersion = 10;

  CDeviceManager();
  // For a given system major version: below 6 the mixer device and the timed list refresh.
  explicit CDeviceManager(uint32_t majorVersion);
  ~CDeviceManager();
  CDeviceManager(const CDeviceManager&) = delete;
  CDeviceManager& operator=(const CDeviceManager&) = delete;

  // Lists and descriptions. The list comes back as a copy taken under the list lock.
  std::vector<DeviceRecord> GetDeviceList(int direction);
  int GetDeviceCount(int direction, int* count);
  int DescribeDevice(int direction, int index, DeviceDesc* out);
  // name and id each hold 256 characters.
  int GetDeviceInfo(int direction, int index, wchar_t* name, wchar_t* id);
  static int GuidToText(const GUID& guid, wchar_t* out);
  int GetDeviceNameByGuid(int direction, const GUID* guid, std::wstring* name);
  int CountRealDevices(int direction);
  static int FindNonMicName(const wchar_t* description);
  bool HasConexantCapture();

  // Selection.
  int SelectDevice(int direction, int index);
  int OpenSelected(int direction, const DeviceRecord* record);
  int SelectRenderDeviceById(const wchar_t* id);
  int GetSelectedDevice(int direction, int* index);
  int GetSelectedDeviceGuid(int direction, GUID* guid);
  bool IsSelectedDevicePresent(int direction);
  bool IsSelectedDeviceDefault(int direction);
  bool ForgetRemovedDevice(int direction, const wchar_t* idText);
  int InvalidateDeviceLists();

  // Control.
  int GetVolume(int direction, int control, unsigned* value);
  int SetVolume(int direction, int control, unsigned value);
  int GetMute(int direction, int control, bool* muted);
  int SetMute(int direction, int control, bool mute);
  int GetMicBoost(bool* on);
  int SetMicBoost(bool on);
  int SetMicBoostInf(const float* info);
  int SetMicBoostLevel(float level);
  int EnableStereoMix(bool on);
  bool HasStereoMix();
  int DisableDucking();

  // Notifications.
  int SetEventSink(IEngineEventSink* sink);
  int RegisterNotification(int value);
  int UnregisterNotification();

  // The text a device node reports with an error: the selected device's name (at most 256
  // bytes), the rate, "<node>::<step>", the result, the error number and whether the system is
  // version 6 or later ("<device>##<rate>##<node>::<step>##ReturnVal=..##LastErrNo=..##IsWin7=..").
  std::string NodeErrorText(int direction, const char* node, const char* step, int rate, int result, int err);

 private:
  void CreatePlatformDevice();
  int EnumerateDevices(int direction, std::vector<DeviceRecord>* list);
  static bool OnDeviceEnumerated(const GUID* guid, const wchar_t* description, const wchar_t* module, void* context);
  void Refresh(int direction);

  CDeviceNotificationW7* m_eventNotifier = nullptr;
  std::unique_ptr<IDevice> m_platformDevice;
  uint32_t m_majorVersion = 0;
  uint32_t m_renderRefreshTime = 0;
  std::vector<DeviceRecord> m_renderList;
  std::atomic<int> m_selectedRender{0};
  uint32_t m_captureRefreshTime = 0;
  std::vector<DeviceRecord> m_captureList;
  std::atomic<int> m_selectedCapture{0};
  DeviceRecord m_currentRender;
  DeviceRecord m_currentCapture;
  bool m_captureListDirty = true;
  bool m_renderListDirty = true;
  platform::CriticalSection m_listLock;
  // Held around every call into the platform device: a reopen (device restart on the utility
  // thread) replaces the endpoint and boost part that the game's control calls use.
  platform::CriticalSection m_deviceMutex;
};

// Applies the user's audio settings to the sound card (the first device manager of the process
// does so): "audio.in" names a WAV file that the default microphone plays in a loop, "audio.out"
// a WAV file into which the default speaker's output is written as it plays, "audio.echo-path"
// ("DELAY_MS,LOSS_DB") an acoustic path from the default speaker into the default microphone, and
// "audio.backend" chooses the sound card (ChooseAudioBackend).
void ApplyUserAudioSettings();

// "virtual": the virtual sound card; "pulse": the sound server's devices (those of the PulseAudio
// server that the environment names), also while it does not answer yet; "auto": the sound
// server when one answers now, else the virtual card. What only the virtual card has (audio.in,
// audio.out, audio.echo-path) keeps it whatever the backend says.
void ChooseAudioBackend(const std::string& backend, bool filesAsked);

}  // namespace ZorvanKiv
