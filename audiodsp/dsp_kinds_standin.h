// STAND-IN: the kind interfaces of DSP classes that this library does not contain yet, as the
// engine's render and capture nodes call them. This is a placeholder: each DSP issue that builds
// one of these classes declares the real interface (with every operation of its class) in its
// own header and removes the matching declaration here. Until then the factory makes none of
// these objects, so the nodes skip their processing.
// - IVqe (noise suppressor, type 0), IVad (voice activity, types 3 and 20): the noise-suppression
//   and voice-activity issue.
// - IChangeVoc (type 18), IReverb (type 17), ITNSx (type 19): the effects issues.
// The gain control is built: its interface comes from agc.h.
#pragma once
#include "audiodsp/agc.h"
#include "audiodsp/dsp.h"

namespace audiodsp {

class IVqe : public IDsp {
 public:
  // Selector 0 sets the suppression mode (0 normal, 1 strong); -2 for anything else.
  virtual int SetMode(int selector, int value) = 0;

 protected:
  ~IVqe() = default;
};

class IVad : public IDsp {
 public:
  virtual int SetVadLevel(int level) = 0;
  virtual bool Init(int rate, int channels) = 0;
  virtual void Uninit() = 0;
  virtual int EnablePitchVad(bool on) = 0;
  virtual void ApplyPitchGate(int16_t* buf, int bytes) = 0;
  // The two newest block probabilities, or null.
  virtual float* GetVoiceProb() = 0;
  virtual void ShiftVoiceProb() = 0;
  virtual int SetPitchVadLevel(int level) = 0;
  virtual void GetPitchGateStats(int* percent, int* clipped, int* counted) = 0;
  virtual void CheckFormat(int rate, int channels) = 0;

 protected:
  ~IVad() = default;
};

class IChangeVoc : public IDsp {
 public:
  virtual void SetTempo(int percent) = 0;
  virtual void SetRate(int percent) = 0;
  virtual void SetPitch(int semitones) = 0;
  virtual bool Init(int sampleRate, int channels) = 0;
  virtual bool HasFrame() = 0;

 protected:
  ~IChangeVoc() = default;
};

class IReverb : public IDsp {
 public:
  virtual void SetMode(int mode) = 0;

 protected:
  ~IReverb() = default;
};

class ITNSx : public IDsp {
 public:
  virtual int SetVoiceProb(const float* probs) = 0;
  virtual int SetLevel(int level) = 0;

 protected:
  ~ITNSx() = default;
};

}  // namespace audiodsp
