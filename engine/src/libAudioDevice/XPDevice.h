// Device control through the legacy multimedia mixer: the volume and mute of the playback
// destination line and of the recording lines, the microphone boost switches, the choice of
// the recording source, and a stereo-mix mode in which the card's playback mix (the microphone
// played through the speakers included) becomes the recording source.
#pragma once
#include <cstdint>

#include "engine/src/libAudioDevice/IDevice.h"
#include "platform/sound/mixer.h"

namespace ZorvanKiv {

class CXPDevice : public IDevice {
 public:
  CXPDevice();
  ~CXPDevice() override;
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

 private:
  using Line = platform::sound::MixerLineInfo;  // a line with no controls is absent

  int OpenRender(const DeviceRecord* record);
  int OpenCapture(const DeviceRecord* record);
  void CloseRender();
  void CloseCapture();
  int StartStereoMix();
  int StopStereoMix();
  bool StereoMixUsable() const;
  const Line* LineFor(int direction, int control) const;
  uint32_t MixerFor(int direction) const { return direction == kDirPlayback ? m_renderMixer : m_captureMixer; }
  // Reads (write false) or writes the boost switches of a line of one of the given types.
  int BoostSwitches(uint32_t mixer, const Line& line, bool mixOrAnalog, bool write, bool* on);
  int ReadFirst(uint32_t mixer, const Line& line, uint32_t type, int32_t* value);
  int WriteFirst(uint32_t mixer, const Line& line, uint32_t type, int32_t value);
  int SelectSource(uint32_t lineId);
  void LogSources(const char* prefix, uint32_t mixer, const Line& dest);

  platform::sound::LegacyMixer& m_mixer;
  uint32_t m_renderMixer = 0;
  Line m_renderLine;
  Line m_renderMicLine;
  Line m_renderFrontMicLine;
  uint32_t m_captureMixer = 0;
  Line m_captureLine;
  Line m_captureMicLine;
  int32_t m_micSourceId = -2;
  Line m_captureFrontMicLine;
  Line m_stereoMixLine;
  int m_stereoMixEnabled = 0;
};

}  // namespace ZorvanKiv
