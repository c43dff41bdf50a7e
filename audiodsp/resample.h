// The sample-rate converter (DSP type 1): 16-bit PCM between rates, mono or stereo, one buffer
// per call, keeping filter state between calls so that consecutive frames join without clicks.
// The rate pair picks one of the fixed-ratio kernels or, for every other pair, the speexdsp
// resampler at quality 3.
#pragma once
#include <cstdint>

#include "audiodsp/dsp.h"
#include "audiodsp/resample_kernels.h"

namespace audiodsp {

class IResample : public IDsp {
 protected:
  ~IResample() = default;
};

// Picks the conversion for a rate pair and runs it over one channel or two.
class ResamplerEngine {
 public:
  // Per-call limit of modes whose kernel has none: 120 ms at 48 kHz, per channel.
  static constexpr int kMaxFrames = 5760;
  // Rates outside this range are refused.
  static constexpr int kMinRate = 4000;
  static constexpr int kMaxRate = 192000;

  ResamplerEngine() = default;
  ~ResamplerEngine() { Free(); }
  ResamplerEngine(const ResamplerEngine&) = delete;
  ResamplerEngine& operator=(const ResamplerEngine&) = delete;

  // Builds the states for these rates (positive) and channel count: 0, -2 for a channel count
  // other than 1 or 2, -1 when an allocation fails.
  int Setup(int inRate, int outRate, int channels);
  void Free();
  // Converts frames·channels samples; writes exactly outFrames·channels samples.
  int Run(const int16_t* in, int frames, int16_t* out, int outFrames);
  // Samples per channel that one call accepts.
  int MaxFrames() const;
  // The conversion in use (ResampleMode), -1 before a successful set-up.
  int Mode() const { return m_bReady ? m_nMode : -1; }

 private:
  int m_nChannels = 0;
  int m_nMode = -1;
  bool m_bReady = false;
  ResampleKernelState* m_kernel[2] = {nullptr, nullptr};
  void* m_speex[2] = {nullptr, nullptr};
  int16_t* m_splitIn = nullptr;   // two halves of MaxFrames
  int16_t* m_splitOut = nullptr;  // two halves of the matching output
  int m_splitOutFrames = 0;
};

class CLowResample : public CDspWith<IResample> {
 public:
  CLowResample() = default;
  ~CLowResample() override = default;

  void Reset() override {}
  // inSamples counts all channels. 0 and nothing written while disabled; -1 for a null pointer,
  // a rate outside ResamplerEngine's range, a negative or (stereo) odd count, an input longer
  // than the mode accepts or too little capacity; -2 for a channel count other than 1 or 2.
  int Resample(const int16_t* in, int inRate, int16_t* out, int outRate, int inSamples,
               int channels, int* outSamples) override;
  int Process(const int16_t*, int, int, int, int16_t*, int*) override { return 0; }
  int ProcessInPlace(int16_t*, int, int, int) override { return 0; }
  // Stores the rates and channel count, marking the states for a rebuild when any changed;
  // returns channels.
  virtual int SetRates(int inRate, int outRate, int channels);

  // The conversion in use (ResampleMode), -1 before the first successful set-up.
  int Mode() const { return m_engine.Mode(); }

 private:
  int32_t m_nOutRate = 0;
  int32_t m_nDirty = 0;
  ResamplerEngine m_engine;
};

}  // namespace audiodsp
