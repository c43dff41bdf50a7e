// Analog gain control (DSP type 8): the gain control run in adaptive-analog mode. Instead of a
// digital pre-gain it tells the caller which microphone volume (0..255) to set. Per 20 ms the
// caller feeds the loudspeaker frame (AddFarEndFrame), the microphone frame (ProcessAgc, then
// ProcessInPlace), reads GetRecommendedLevel and applies it to the device, and reports the
// device's own level changes with SetAnalogLevel.
#pragma once
#include <cstdint>

#include "audiodsp/agc.h"

namespace audiodsp {

class IAnlgAgc : public IAgc {
 public:
  // Clamps to 0..255.
  virtual void SetAnalogLevel(int level) = 0;
  virtual int GetAnalogLevel() = 0;
  // While set, the recommended level does not rise.
  virtual void SetEchoState(bool echo) = 0;
  // The loudspeaker frame: 20 ms, samples per channel. The frame is not changed.
  virtual int AddFarEndFrame(const int16_t* buf, int rate, int channels, int samples) = 0;
  virtual int GetRecommendedLevel() = 0;
  virtual bool IsSaturated() = 0;

 protected:
  ~IAnlgAgc() = default;
};

// Interface first: the factory hands out the object itself. Every IDsp and IAgc operation of the
// interface side forwards to the CAgc side.
class CAnlgAgc : public IAnlgAgc, public CAgc {
 public:
  CAnlgAgc();
  ~CAnlgAgc() override;

  void Reset() override { CAgc::Reset(); }
  void Release() override { CAgc::Release(); }
  bool GetResult() override { return CAgc::GetResult(); }
  bool IsEnabled() override { return CAgc::IsEnabled(); }
  void Enable(bool enable) override { CAgc::Enable(enable); }
  int ProcessEx(int a, int b, int c, int d, int e, int f, int g, int h) override {
    return CAgc::ProcessEx(a, b, c, d, e, f, g, h);
  }
  int Resample(const int16_t* in, int inRate, int16_t* out, int outRate, int inSamples, int channels,
               int* outSamples) override {
    return CAgc::Resample(in, inRate, out, outRate, inSamples, channels, outSamples);
  }
  int Process(const int16_t* in, int rate, int channels, int samples, int16_t* out, int* outSamples) override {
    return CAgc::Process(in, rate, channels, samples, out, outSamples);
  }
  int ProcessInPlace(int16_t* buf, int rate, int channels, int samples) override {
    return CAgc::ProcessInPlace(buf, rate, channels, samples);
  }
  int GetStat(void* stat) override { return CAgc::GetStat(stat); }
  void ResetStat() override { CAgc::ResetStat(); }
  int Control(int a, int b, int c, int d, int e, int f, int g) override { return CAgc::Control(a, b, c, d, e, f, g); }

  void SetTargetLevel(int level) override { CAgc::SetTargetLevel(level); }
  void SetConfig(int targetLevel, int compressionGain) override { CAgc::SetConfig(targetLevel, compressionGain); }
  int GetTargetLevel() override { return CAgc::GetTargetLevel(); }
  // The near-end (microphone) feed: samples counts per channel; activity is not used.
  int ProcessAgc(int16_t* buf, int rate, int channels, int samples, int activity) override;
  int SetMicLevel(int level) override { return CAgc::SetMicLevel(level); }
  int GetMicLevel() override { return CAgc::GetMicLevel(); }
  void SetOptimization(bool) override {}
  int GetCompressionGain() override { return CAgc::GetCompressionGain(); }

  void SetAnalogLevel(int level) override;
  int GetAnalogLevel() override { return m_bInitialised ? m_nMicLevel : -1; }
  void SetEchoState(bool echo) override { m_echo = echo ? 1 : 0; }
  int AddFarEndFrame(const int16_t* buf, int rate, int channels, int samples) override;
  int GetRecommendedLevel() override { return m_bInitialised ? m_nAverageLevel : -1; }
  bool IsSaturated() override { return m_bInitialised && m_saturated != 0; }

  virtual void SetFarEndFormat(int rate, int channels);
  virtual void SetNearEndFormat(int rate, int channels) { CAgc::SetFormat(rate, channels); }
  virtual void ResetFarEnd();

  int AddFarEndChannel(int channel, const int16_t* buf, int rate, int channels, int samples) override;
  int AddNearEndChannel(int channel, int16_t* buf, int rate, int channels, int samples) override;

 private:
  IDsp* m_farToCore = nullptr;
  int32_t m_nFarRate = 0;
  int32_t m_nFarChannels = 0;
};

}  // namespace audiodsp
