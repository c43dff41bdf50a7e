// The voice changer (DSP type 18): shifts the pitch of mono 16-bit voice (in semitones) and
// changes its tempo (in percent), in place, one whole 20 ms frame out per call at most.
//
// CChangeVoice wraps SoundTouch, which chains the rate stage (RateTransposer, resampling) and the
// tempo stage (TDStretch, overlap-add): a pitch shift of n semitones resamples by 2^(n/12) and
// stretches by the inverse, so the duration stays; a tempo change only stretches; a rate change
// only resamples. The rate stage always runs at the lower rate: before the stretch when the
// effective rate is 1.0 or less, after it above.
//
// ProcessInPlace(buf, rate, channels, bytes) appends the frame and returns the byte count of the
// frame it wrote back into buf (frameBytes, 20 ms at the rate in force), 0 while too little output
// is waiting (buf as handed in), or -1 (buf as handed in) for a null buffer, a negative length, a
// rate outside 4000..47999 or a channel count other than 1, or a frame the input block cannot
// take. Frames at 48 kHz or with two channels pass unchanged (the result is the length handed in).
// A frame at another rate than the one in force sets the stages up for it and makes the output
// frames 20 ms at that rate. A setting that would make the effective rate or tempo zero, negative,
// or leave 1/32 .. 32 is ignored. Nothing is allocated per frame.
#pragma once
#include <cstdint>

#include "audiodsp/dsp.h"
#include "audiodsp/rate_transposer.h"
#include "audiodsp/td_stretch.h"

namespace audiodsp {

class IChangeVoc : public IDsp {
 public:
  virtual void SetTempo(int percent) = 0;
  virtual void SetRate(int percent) = 0;
  virtual void SetPitch(int semitones) = 0;
  // channels 1 or 2, rate 4000..48000; else false and nothing changes.
  virtual bool Init(int sampleRate, int channels) = 0;
  // A whole frame is waiting.
  virtual bool HasFrame() = 0;

 protected:
  ~IChangeVoc() = default;
};

}  // namespace audiodsp

class SoundTouch {
 public:
  SoundTouch();
  virtual ~SoundTouch() = default;

  // false (nothing changes) when the value would make an effective value unusable.
  bool SetRateSetting(float rate);
  bool SetTempoSetting(float tempo);
  bool SetPitchSetting(float pitch);
  void SetChannels(int channels);
  void SetSampleRate(int rate) { m_stretch.SetSampleRate(rate); }
  void ClearOverlap() { m_stretch.ClearOverlap(); }
  // false (nothing appended) when the input block cannot take n samples.
  bool PushInput(const int16_t* samples, int n);
  // -1 for a null dest or bytes <= 0; 0 when fewer than bytes / 2 samples wait; else copies them
  // out and returns their byte count.
  int PullFrame(int16_t* dest, int bytes);
  void RunStages();
  int Waiting() const { return m_output.Count(); }

  float EffectiveRate() const { return m_fEffectiveRate; }
  float EffectiveTempo() const { return m_fEffectiveTempo; }
  RateTransposer& RateStage() { return m_rate; }
  TDStretch& StretchStage() { return m_stretch; }

 private:
  bool UpdateEffective(float rate, float tempo, float pitch);

  RateTransposer m_rate;
  TDStretch m_stretch;
  float m_fRateSetting = 1.0f, m_fTempoSetting = 1.0f, m_fPitchSetting = 1.0f;
  int32_t m_nChannels = 0;
  float m_fEffectiveRate = 0.0f, m_fEffectiveTempo = 0.0f;
  SampleBlock m_output;
};

namespace audiodsp {

class CChangeVoice : public CDspWith<IChangeVoc> {
 public:
  CChangeVoice() = default;
  ~CChangeVoice() override = default;

  void Reset() override;
  bool GetResult() override { return m_bInitialised && m_bResult; }
  bool IsEnabled() override { return m_bInitialised && m_bEnabled; }
  void Enable(bool enable) override {
    if (m_bInitialised) m_bEnabled = enable;
  }
  int ProcessEx(int, int, int, int, int, int, int, int) override { return 0; }
  int Resample(const int16_t*, int, int16_t*, int, int, int, int*) override { return 0; }
  int Process(const int16_t*, int, int, int, int16_t*, int*) override { return 0; }
  int ProcessInPlace(int16_t* buf, int rate, int channels, int bytes) override;

  void SetTempo(int percent) override;
  void SetRate(int percent) override;
  void SetPitch(int semitones) override;
  bool Init(int sampleRate, int channels) override;
  bool HasFrame() override { return 2 * m_engine.Waiting() >= m_nFrameBytes; }

  int FrameBytes() const { return m_nFrameBytes; }
  SoundTouch& Engine() { return m_engine; }

 private:
  SoundTouch m_engine;
  int32_t m_nInitRate = 16000;
  int32_t m_nInitChannels = 1;
  int32_t m_nFrameBytes = 640;
};

}  // namespace audiodsp
