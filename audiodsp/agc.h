// Gain control (DSP types 6 and 7): two gain-control cores, one per channel, behind the IDsp
// conventions. 20 ms frames at 8000, 16000, 32000, 44100 or 48000 Hz, mono or stereo, are
// converted to 16 kHz, split into channels, processed, joined and converted back.
// - The IDsp processing operations run the whole core (digital and analog stages): the render
//   side's gain control. Their sample counts are per channel.
// - ProcessAgc runs only the microphone-level emulation: the capture side's pre-gain. Its count
//   is over all channels.
// CAgcEx (type 7) adds two byte rings so that frames of any length are processed with a fixed
// delay of 3840 bytes.
#pragma once
#include <cstdint>

#include "audiodsp/agc_core.h"
#include "audiodsp/byte_ring_buffer.h"
#include "audiodsp/dsp.h"

namespace audiodsp {

class IAgc : public IDsp {
 public:
  // Target level 0..31 dB below full scale, keeping compression gain and limiter.
  virtual void SetTargetLevel(int level) = 0;
  virtual void SetConfig(int targetLevel, int compressionGain) = 0;
  virtual int GetTargetLevel() = 0;
  // In place; samples counts all channels; activity: the caller's speech flag (0 none).
  virtual int ProcessAgc(int16_t* buf, int rate, int channels, int samples, int activity) = 0;
  virtual int SetMicLevel(int level) = 0;
  virtual int GetMicLevel() = 0;
  // Switches the peak limit of the emulation and the tracked level of the digital stage.
  virtual void SetOptimization(bool on) = 0;
  virtual int GetCompressionGain() = 0;

 protected:
  ~IAgc() = default;
};

class CAgc : public CDspWith<IAgc> {
 public:
  static constexpr int kCoreFrame = 320;  // 20 ms at 16 kHz

  CAgc();
  ~CAgc() override;

  void Reset() override;
  bool GetResult() override { return m_bInitialised && m_bResult; }
  bool IsEnabled() override { return m_bInitialised && m_bEnabled; }
  void Enable(bool enable) override {
    if (m_bInitialised) m_bEnabled = enable;
  }
  int Resample(const int16_t*, int, int16_t*, int, int, int, int*) override { return 0; }
  // samples counts per channel and must be 20 ms; *outSamples: capacity in, count out.
  int Process(const int16_t* in, int rate, int channels, int samples, int16_t* out,
              int* outSamples) override;
  int ProcessInPlace(int16_t* buf, int rate, int channels, int samples) override;
  int GetStat(void* stat) override;
  void ResetStat() override;
  void SetFormat(int rate, int channels) override;
  // Per-channel hooks of the analog variant: here 0 when initialised, else -1.
  virtual int AddFarEndChannel(int channel, const int16_t* buf, int rate, int channels, int samples);
  virtual int AddNearEndChannel(int channel, int16_t* buf, int rate, int channels, int samples);

  void SetTargetLevel(int level) override;
  void SetConfig(int targetLevel, int compressionGain) override;
  int GetTargetLevel() override;
  int ProcessAgc(int16_t* buf, int rate, int channels, int samples, int activity) override;
  int SetMicLevel(int level) override {
    m_nMicLevel = level;
    return 0;
  }
  int GetMicLevel() override { return m_nMicLevel; }
  void SetOptimization(bool on) override;
  int GetCompressionGain() override;

  AgcCore* Core(int channel) { return m_cores[channel]; }
  int ChannelLevel(int channel) const { return m_channelLevel[channel]; }

 protected:
  // True for 20 ms at one of the five rates, mono or stereo.
  static bool IsFrame(int rate, int channels, int perChannel);
  // Converts a frame to 16 kHz with `converter` and splits it into m_channelBuf.
  int SplitToCore(const int16_t* in, int rate, int channels, int perChannel, IDsp* converter);
  // Joins m_channelBuf and converts it back to `rate` into out.
  int JoinFromCore(int16_t* out, int rate, int channels, int perChannel, IDsp* converter);
  void FreeAll();
  // Applies {target, compression gain, limiter} to both cores; stops at the first failure.
  void ApplyConfig(int targetLevel, int compressionGain);
  // The configuration in force (the second core's), false when either core cannot give it.
  bool ReadConfig(AgcConfig* config);

  AgcCore* m_cores[2] = {nullptr, nullptr};
  IDsp* m_toCore = nullptr;
  IDsp* m_fromCore = nullptr;
  int16_t m_channelBuf[2][kCoreFrame] = {};
  int16_t m_work[1920] = {};  // 20 ms of 48 kHz stereo
  int32_t m_nReserved = 0;
  int32_t m_nMinLevel = 0;
  int32_t m_nMaxLevel = 0;
  int32_t m_nMicLevel = 127;
  int32_t m_nAverageLevel = 0;
  int32_t m_channelLevel[2] = {0, 0};
  int32_t m_nCoreMode = kAgcModeAdaptiveDigital;
  uint8_t m_echo = 0;
  uint8_t m_saturated = 0;
  DspStatRecord m_stat = {};
};

class CAgcEx : public CAgc {
 public:
  static constexpr int kRingBytes = 3840;

  CAgcEx();
  // Clears both rings and puts the fixed delay of silence into the output ring.
  void Reset() override;
  // Any number of samples per channel, delayed by kRingBytes.
  int ProcessInPlace(int16_t* buf, int rate, int channels, int samples) override;
  int Process(const int16_t* in, int rate, int channels, int samples, int16_t* out,
              int* outSamples) override;

 private:
  ByteRingBuffer m_inRing{kRingBytes};
  ByteRingBuffer m_outRing{kRingBytes};
  int16_t m_frameBuf[kRingBytes / 2] = {};
};

}  // namespace audiodsp
