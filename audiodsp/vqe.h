// The noise suppressor (DSP type 0): checks rate, channel count and block length, makes the
// noise-suppression core for the block length and rate in force, folds stereo to mono around it
// and keeps a statistics record tagged "DSP_NS". One core frame per call.
#pragma once
#include <cstdint>

#include "audiodsp/dsp.h"

namespace audiodsp {

class NsCore;

class IVqe : public IDsp {
 public:
  // selector 0 only (else -2, nothing changes): stores value as the mode, 0 normal and any other
  // value strong; returns 0 for 0 and 1 and -2 for another value (which stays in force).
  virtual int SetMode(int selector, int value) = 0;

 protected:
  ~IVqe() = default;
};

// The interface of a fixed-point suppressor kind that this library does not make: the noise
// suppressor is not one, so a downcast of it to INsx yields null.
class INsx : public IDsp {
 protected:
  ~INsx() = default;
};

class CVqe : public CDspWith<IVqe> {
 public:
  // Longest block accepted, per channel (120 ms at 48 kHz).
  static constexpr int kMaxFrames = 5760;

  CVqe();
  ~CVqe() override;

  void Reset() override {}
  // samples counts all channels. 0 and nothing done while disabled; -1 for a null buffer; -2 for
  // a channel count other than 1 or 2, a count below 1 or above kMaxFrames per channel, a rate
  // other than 8, 16, 32 or 48 kHz, a count that is not a whole number of 10 ms, or a core that
  // could not be made. The buffer is left as it was on every failure.
  int ProcessInPlace(int16_t* buf, int rate, int channels, int samples) override;
  // As ProcessInPlace from in into out (*outSamples: capacity on entry), without counting the
  // block; 44.1 kHz is accepted too and any even count replaces the 10 ms rule.
  int Process(const int16_t* in, int rate, int channels, int samples, int16_t* out,
              int* outSamples) override;
  int ProcessEx(int, int, int, int, int, int, int, int) override { return 0; }
  int Resample(const int16_t*, int, int16_t*, int, int, int, int*) override { return 0; }
  int GetStat(void* stat) override;
  void ResetStat() override;
  int Control(int, int, int, int, int, int, int) override { return 0; }
  void SetFormat(int rate, int channels) override;

  int SetMode(int selector, int value) override;

  // For tests: the core in use (null before the first block) and the mode.
  const NsCore* Core() const { return m_pCore; }
  int Mode() const { return m_nMode; }

 private:
  bool MakeCore();
  void RunCore(int16_t* buf, int samples);

  bool m_bFormatChanged = false;
  NsCore* m_pCore = nullptr;
  int16_t* m_pMono = nullptr;  // blockSamples / 2, two channels only
  int32_t m_nMode = 0;
  int32_t m_nBlockSamples = 0;
  DspStatRecord m_stat;
};

}  // namespace audiodsp
