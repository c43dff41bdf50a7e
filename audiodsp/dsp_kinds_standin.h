// STAND-IN: the kind interfaces of the gain control, the voice changer and the reverb, as the
// engine's render node calls them. This is a placeholder: the DSP issues that build CAgc,
// CChangeVoice and ReverbPro declare the real interfaces (with every operation of their Parts)
// and replace this file. Until then the factory makes none of these objects, so the render node
// skips their processing.
#pragma once
#include "audiodsp/dsp.h"

namespace audiodsp {

class IAgc : public IDsp {
 public:
  virtual void SetTargetLevel(int level) = 0;
  virtual void SetConfig(int targetLevel, int compressionGain) = 0;
  virtual int GetTargetLevel() = 0;
  virtual int ProcessAgc(int16_t* buf, int rate, int channels, int samples, int activity) = 0;
  virtual int SetMicLevel(int level) = 0;
  virtual int GetMicLevel() = 0;
  virtual void SetOptimization(bool on) = 0;
  virtual int GetCompressionGain() = 0;

 protected:
  ~IAgc() = default;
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

}  // namespace audiodsp
