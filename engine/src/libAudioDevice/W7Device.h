// Device control through the endpoint interfaces of the sound system: endpoint volume, this
// process's audio session on the playback endpoint, the microphone-boost part of the capture
// topology, and the notification client that reports endpoint changes to the engine.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "engine/src/libAudioDevice/IDevice.h"
#include "engine/src/libinterface/engine_event_sink.h"
#include "platform/critical_section.h"
#include "platform/sound/card.h"

namespace ZorvanKiv {

// Engine events sent by the notifier: (event, data flow, address of the endpoint's GUID text).
constexpr int32_t kEventDeviceActive = 29;
constexpr int32_t kEventDeviceUnusable = 30;
constexpr int32_t kEventDefaultDevice = 31;

// Reports endpoints that became active (29) or unusable (30) and new default console endpoints
// (31) to the engine's event sink, on the sound system's notification thread. Reference
// counted: Release at 0 destroys it.
class CDeviceNotificationW7 : public platform::sound::INotificationClient {
 public:
  CDeviceNotificationW7();
  int32_t QueryInterface(const platform::sound::Guid& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t OnDeviceStateChanged(const wchar_t* id, uint32_t newState) override;
  int32_t OnDeviceAdded(const wchar_t* id) override;
  int32_t OnDeviceRemoved(const wchar_t* id) override;
  int32_t OnDefaultDeviceChanged(platform::sound::Flow flow, platform::sound::Role role, const wchar_t* id) override;
  int32_t OnPropertyValueChanged(const wchar_t* id) override;

  int Register();
  int Unregister();
  bool IsRegistered() const { return m_registered.load(); }
  void SetSink(IEngineEventSink* sink);

 private:
  ~CDeviceNotificationW7() override;
  int32_t Report(int32_t eventId, const wchar_t* id);

  std::atomic<uint32_t> m_refCount{1};
  platform::sound::SoundCard* m_enumerator;
  platform::CriticalSection m_lock;
  std::atomic<IEngineEventSink*> m_sink{nullptr};
  std::atomic<bool> m_registered{false};
};

class CW7Device : public IDevice {
 public:
  CW7Device();
  ~CW7Device() override;
  int GetVolume(int direction, int control, unsigned* value) override;
  int SetVolume(int direction, int control, unsigned value) override;
  int GetMute(int direction, int control, bool* muted) override;
  int SetMute(int direction, int control, bool mute) override;
  int Open(int direction, const DeviceRecord* record) override;
  int Close(int direction) override;
  int GetMicBoost(bool* on) override;
  int SetMicBoost(bool on) override;
  int GetMicBoostInf(float info[4]) override;
  int SetMicBoostInf(const float* info) override;
  int EnableStereoMix(bool on) override;
  bool HasStereoMix() override;

  int SetDuckingOptOut(bool optOut);
  int RegisterNotification(void* pointer);
  int UnregisterNotification();
  int GetMicBoostLevel(float* level);

 private:
  int InitWASAPIBoost(const std::wstring& endpoint);

  platform::sound::SoundCard* m_enumerator;
  // The interfaces of the opened endpoints: an endpoint id stands for each one obtained.
  std::wstring m_renderVolume;
  std::wstring m_sessionVolume;
  std::wstring m_sessionControl;
  std::wstring m_captureVolume;
  std::unique_ptr<platform::sound::PartLevel> m_boostLevel;
  std::unique_ptr<platform::sound::PartAgc> m_boostAgc;
  CDeviceNotificationW7* m_notification;
};

// The six names of a microphone-boost part or switch (case-sensitive substring match).
bool HasBoostName(const std::wstring& name);

}  // namespace ZorvanKiv
