// Room reverb (DSP type 17) for mono 16-bit voice: the input, delayed by a pre-delay, feeds eight
// parallel feedback comb filters with damping in their loops, whose sum passes four all-pass
// filters in series, a one-pole high-pass and a one-pole low-pass; the result, scaled by the wet
// gain, is mixed with the delayed input by the dry gain. Six modes (0..5; others fall back to 0).
//
// Built for a rate and channel count; a frame of another rate or channel count rebuilds it (every
// filter starts from silence). A build whose allocation fails is logged and leaves the reverb
// without buffers: frames pass unchanged until the next mode, rate or channel change builds it
// again (no retry per frame). Frames at 48 kHz or with two channels pass unchanged too. Frames
// longer than 20 ms are processed in 20 ms pieces. All buffers are allocated when the reverb is
// built; processing allocates nothing.
#pragma once
#include <cstdint>
#include <memory>

#include "audiodsp/dsp.h"

namespace audiodsp {

class IReverb : public IDsp {
 public:
  virtual void SetMode(int mode) = 0;

 protected:
  ~IReverb() = default;
};

// How the modes' tone-high percentage sets the wet low-pass cut-off. kBright: 100 % keeps the
// whole band (the cut-off rises with the percentage, 33 Hz at 0 % to 8.4 kHz at 100 %), as the
// modes' values ask. kFalling: the cut-off falls as the percentage rises (8.4 kHz at 0 % to 33 Hz
// at 100 %), the high-pass formula reused; kept for measurements only.
enum class ReverbTone { kBright, kFalling };

struct ReverbPreset {
  float wetDb, roomScale, reverberance, damping;
  int preDelayMs;
  float stereoDepth, toneLow, toneHigh;
  int dryDb;
};
extern const ReverbPreset kReverbPresets[6];

// The cut-offs (Hz) a preset's tone values give.
float ReverbHighPassHz(float toneLow);
float ReverbLowPassHz(float toneHigh, ReverbTone tone = ReverbTone::kBright);

class ReverbPro : public CDspWith<IReverb> {
 public:
  explicit ReverbPro(ReverbTone tone = ReverbTone::kBright);
  ~ReverbPro() override;

  void Reset() override;
  bool GetResult() override { return true; }
  bool IsEnabled() override { return true; }
  void Enable(bool) override {}
  int ProcessEx(int, int, int, int, int, int, int, int) override { return 0; }
  int Resample(const int16_t*, int, int16_t*, int, int, int, int*) override { return 0; }
  int Process(const int16_t*, int, int, int, int16_t*, int*) override { return 0; }
  // bytes is the frame's length in bytes. Always 0.
  int ProcessInPlace(int16_t* buf, int rate, int channels, int bytes) override;

  void SetMode(int mode) override;

  // For tests and measurements.
  int Mode() const { return m_nMode; }
  int PreDelay() const { return m_nPreDelay; }
  float DryGain() const { return m_fDryGain; }
  float WetGain() const;
  float Feedback() const;
  float Damping() const;
  int CombSize(int j) const;
  int BuiltRate() const { return m_nSampleRate; }  // the rate of the last build, also a failed one
  bool Built() const { return m_bInitialised; }

 protected:
  // Runs inside a build before its allocations; a std::bad_alloc thrown here fails the build as an
  // exhausted heap does. Only tests override it.
  virtual void BeforeBuildAllocation() {}

 private:
  struct Params;
  bool Build(int rate, int channels, int mode);
  void Free();
  void ProcessPiece(int16_t* buf, int n);

  ReverbTone m_tone;
  std::unique_ptr<Params> m_params;
  int32_t m_nDefaultRate = 16000;
  int32_t m_nBuiltChannels = 1;
  std::unique_ptr<float[]> m_input;  // preDelay + frameMax
  std::unique_ptr<float[]> m_wet;    // frameMax
  int32_t m_nFrameMax = 0;
  int32_t m_nPreDelay = 0;
  float m_fDryGain = 1.0f;
  int32_t m_nMode = 0;
  bool m_bBuildFailed = false;  // the last build ran out of memory (logged)
};

}  // namespace audiodsp
