// STAND-IN: the kind interfaces of DSP classes that this library does not contain yet, as the
// engine's render and capture nodes call them. This is a placeholder: each DSP issue that builds
// one of these classes declares the real interface (with every operation of its class) in its
// own header and removes the matching declaration here. Until then the factory makes none of
// these objects, so the nodes skip their processing.
// - IChangeVoc (type 18), IReverb (type 17), ITNSx (type 19): the effects issues.
// The gain control, the noise suppressor and the voice-activity detectors are built: their
// interfaces come from their own headers, included here for the nodes that include this file.
#pragma once
#include "audiodsp/agc.h"
#include "audiodsp/dsp.h"
#include "audiodsp/vad.h"
#include "audiodsp/vqe.h"

namespace audiodsp {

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
