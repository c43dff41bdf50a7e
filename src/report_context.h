// The process-wide texts and numbers that the room and engine quality reports carry: written by
// the facade's Init and SetRegion, read by the report fillers on other threads.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

namespace zorvan {

class ReportContext {
 public:
  static ReportContext& Get();

  struct Texts {
    std::string osDescription;
    std::string networkText;
    std::string bundleId;
    std::string sdkVersion;
    std::string kqosPath;  // folder of the saved QoS records
  };

  void SetTexts(const Texts& texts);
  Texts GetTexts() const;
  void SetRegion(int region) { m_region.store(region); }
  int GetRegion() const { return m_region.load(); }

  // The facade's device handlers: device event 11 flags a headset, 21 a Bluetooth device; the
  // type of the last event below 22; the last mute-switch result. The engine report reads them.
  void OnDeviceEvent(int type) {
    if (type == 11) m_headsetSeen.store(true);
    if (type == 21) m_bluetoothSeen.store(true);
    if (type < 22) m_lastDeviceEvent.store(type);
  }
  void SetMuteSwitchResult(int result) { m_muteResult.store(result); }
  bool HeadsetSeen() const { return m_headsetSeen.load(); }
  bool BluetoothSeen() const { return m_bluetoothSeen.load(); }
  int LastDeviceEvent() const { return m_lastDeviceEvent.load(); }
  int MuteSwitchResult() const { return m_muteResult.load(); }

 private:
  ReportContext() = default;
  mutable std::mutex m_mu;
  Texts m_texts;
  std::atomic<int> m_region{156};
  std::atomic<bool> m_headsetSeen{false};
  std::atomic<bool> m_bluetoothSeen{false};
  std::atomic<int> m_lastDeviceEvent{0};
  std::atomic<int> m_muteResult{0};
};

}  // namespace zorvan
