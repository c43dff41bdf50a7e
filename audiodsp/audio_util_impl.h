// The implementation behind GetAudioUtil. Tests make their own instances to start from a fresh
// downmix state; the library uses only the process-wide one.
#pragma once
#include "audiodsp/audio_util.h"
#include "audiodsp/loudness_equalizer.h"

namespace audioutil {

class CAudioUtil final : public IAudioUtil {
 public:
  CAudioUtil();
  ~CAudioUtil() = default;

  int ConvertChannels(const int16_t* in, int inChannels, int inBytes, int16_t* out, int* outBytes,
                      int outChannels) override;
  int MixInto(int16_t* dst, const int16_t* src, int bytes) override;
  void DownmixByEnergy(const int16_t* const* channels, int16_t* out, int channelCount,
                       int samples) override;
  void Downmix(int16_t* const* channels, int16_t* out, int channelCount, int samples,
               int rate) override;
  bool EnableLoudnessEqualizer(bool enable) override;
  bool SetChannelMap(const int* map, int count) override;
  void ApplyGain(int16_t* buf, int bytes, uint16_t gain) override;
  int16_t* Deinterleave(const int16_t* in, int16_t* first, int16_t* second, int frames) override;
  void Interleave(const int16_t* second, const int16_t* first, int16_t* out, int frames) override;
  float DbToGain(float db) override;
  float GainToDb(float gain) override;
  int MsToSamples(float ms, int rate) override;
  float SamplesToMs(int samples, int rate) override;
  int GetFreeDiskMB(const wchar_t* path) override;
  uint32_t DupWideString(const wchar_t* s, wchar_t** out) override;
  uint32_t WideToMultiByte(const wchar_t* s, char** out) override;
  int StereoToMonoDual(int16_t* buf, int bytes) override;
  int StereoToMono(int16_t* buf, int bytes) override;

  float MixGain() const { return m_fMixGain; }
  uint32_t MixCounter() const { return m_nMixCounter; }
  const LoudnessEqualizer& Equalizer() const { return m_equalizer; }

 private:
  uint32_t m_nMixCounter = 0;  // frames since the mix gain last rose
  int32_t m_nMixLevel = 0;     // mean channel RMS at the last frame with loud samples
  int32_t m_nMixRate = 16000;
  float m_fMixGain = 1.0f;
  LoudnessEqualizer m_equalizer;
  int m_channelMap[8];
  bool m_bEqualizerEnabled = true;
};

}  // namespace audioutil
