// The legacy multimedia mixer of the virtual sound card: mixer devices with destination lines
// (speakers, headphones, wave-in), the source lines of each destination and the controls of
// every line (volume, mute, on/off, loudness, the wave-in multiplexer that picks the recording
// source). A test describes the cards it wants with Configure and reads the state back with
// Snapshot; the device layer sees it through the handle-based calls. The model holds values
// only; it does not act on the streams.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound/types.h"

namespace platform {
namespace sound {

// Results (positive error numbers).
constexpr uint32_t kMixerOk = 0;
constexpr uint32_t kMixerError = 1;
constexpr uint32_t kMixerBadDeviceId = 2;
constexpr uint32_t kMixerInvalidHandle = 5;
constexpr uint32_t kMixerInvalidParam = 11;
constexpr uint32_t kMixerInvalidLine = 1024;
constexpr uint32_t kMixerInvalidControl = 1025;

// Component types of destination and source lines.
constexpr uint32_t kLineSpeakers = 4;
constexpr uint32_t kLineHeadphones = 5;
constexpr uint32_t kLineWaveIn = 7;
constexpr uint32_t kLineSrcLine = 0x1002;
constexpr uint32_t kLineSrcMicrophone = 0x1003;
constexpr uint32_t kLineSrcCompactDisc = 0x1005;
constexpr uint32_t kLineSrcWaveOut = 0x1008;
constexpr uint32_t kLineSrcAnalog = 0x100A;

// Control types.
constexpr uint32_t kControlVolume = 0x50030001;
constexpr uint32_t kControlMute = 0x20010002;
constexpr uint32_t kControlOnOff = 0x20010001;
constexpr uint32_t kControlLoudness = 0x20010004;
constexpr uint32_t kControlMux = 0x70010001;

struct MixerLineInfo {
  uint32_t destination = 0;
  uint32_t source = 0;
  uint32_t lineId = 0;
  uint32_t flags = 0;
  uint32_t user = 0;
  uint32_t componentType = 0;
  uint32_t channels = 0;
  uint32_t connections = 0;  // sources of a destination
  uint32_t controls = 0;
  std::wstring shortName;
  std::wstring name;
  std::wstring targetProduct;  // product name of the device behind the line
};

struct MixerControlInfo {
  uint32_t controlId = 0;
  uint32_t type = 0;
  uint32_t items = 0;  // multiplexer: number of items
  std::wstring name;
};

struct MixerItem {
  std::wstring name;
  uint32_t lineId = 0;
};

class LegacyMixer {
 public:
  struct Control {
    uint32_t type = 0;
    std::wstring name;
    int32_t value = 0;       // multiplexer: index of the selected source of the destination
    bool failReads = false;  // reading the value fails
  };
  struct Line {
    uint32_t componentType = 0;
    std::wstring name;
    std::vector<Control> controls;
    std::vector<Line> sources;  // destinations only
  };
  struct Device {
    std::wstring productName;
    std::vector<Line> destinations;
  };

  // Replaces the model. The wave devices name the mixer behind the default playback and
  // recording wave devices (-1: none). Open handles become invalid.
  void Configure(std::vector<Device> devices, int waveOutDevice, int waveInDevice);
  bool Snapshot(int device, Device* out);

  uint32_t DeviceCount();
  uint32_t Open(uint32_t device, uint32_t* handle);
  // The mixer of the default wave device of the flow, opened with a 16-bit PCM format.
  uint32_t OpenForWave(Flow flow, const WaveFormat& format, uint32_t* handle);
  uint32_t Close(uint32_t handle);
  uint32_t GetDestinationCount(uint32_t handle, uint32_t* count);
  uint32_t GetDestination(uint32_t handle, uint32_t destination, MixerLineInfo* out);
  uint32_t GetSource(uint32_t handle, uint32_t destination, uint32_t source, MixerLineInfo* out);
  uint32_t GetLineControls(uint32_t handle, uint32_t lineId, std::vector<MixerControlInfo>* out);
  uint32_t GetControlValue(uint32_t handle, uint32_t controlId, int32_t* value);
  uint32_t SetControlValue(uint32_t handle, uint32_t controlId, int32_t value);
  uint32_t GetMuxItems(uint32_t handle, uint32_t controlId, std::vector<MixerItem>* items);
  uint32_t GetMuxValues(uint32_t handle, uint32_t controlId, std::vector<int32_t>* values);
  uint32_t SetMuxValues(uint32_t handle, uint32_t controlId, const std::vector<int32_t>& values);

 private:
  struct Opened {
    uint32_t handle;
    int device;
  };
  int DeviceOf(uint32_t handle) const;
  Line* FindLine(int device, uint32_t lineId, uint32_t* dest);
  Control* FindControl(int device, uint32_t controlId, uint32_t* dest, Line** line);
  static void Describe(const Device& dev, const Line& line, uint32_t dest, uint32_t source, bool isSource,
                       MixerLineInfo* out);

  std::mutex m_mu;
  std::vector<Device> m_devices;
  int m_waveOut = -1;
  int m_waveIn = -1;
  std::vector<Opened> m_open;
  uint32_t m_nextHandle = 1;
};

// Line ids: a destination's id is its index; a source's id is ((source + 1) << 16) | destination.
// Control ids: ((line id) << 8) | (control index + 1) (at most 255 controls per line).

}  // namespace sound
}  // namespace platform
