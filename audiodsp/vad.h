// Voice activity (DSP type 3): a yes/no speech decision per frame from the frame detector, and
// at 16 kHz a smoothed probability of voice per 10 ms block from the voice-probability machine,
// with a soft gain gate that attenuates audio of low voice probability. IVad is also the
// interface of the pitch-aware detector (vad_pro.h).
#pragma once
#include <cstdint>

#include "audiodsp/dsp.h"
#include "audiodsp/voice_prob.h"

namespace audiodsp {

struct Fvad;

class IVad : public IDsp {
 public:
  // Aggressiveness 0..3 of the frame detector.
  virtual int SetVadLevel(int level) = 0;
  // Makes the detectors for this format; false when they cannot be made.
  virtual bool Init(int rate, int channels) = 0;
  // Releases the detectors and keeps the object.
  virtual void Uninit() = 0;
  // Switches the probability gate (16 kHz only; -1 at another rate).
  virtual int EnablePitchVad(bool on) = 0;
  // Attenuates or mutes bytes/2 samples of buf from the gate state.
  virtual void ApplyPitchGate(int16_t* buf, int bytes) = 0;
  // The two newest block probabilities, or null.
  virtual float* GetVoiceProb() = 0;
  // Copies the second probability over the first.
  virtual void ShiftVoiceProb() = 0;
  virtual int SetPitchVadLevel(int level) = 0;
  // Gate statistics: clipped onsets in hundredths of a percent, clipped frames, counted frames.
  virtual void GetPitchGateStats(int* percent, int* clipped, int* counted) = 0;
  // Makes or remakes the detectors when the format changes.
  virtual void CheckFormat(int rate, int channels) = 0;

 protected:
  ~IVad() = default;
};

// The running mean of the frames' maximum probability since the last change of the decision.
struct ProbMean {
  float sum = 0.f;
  int count = 0;
  float mean = 0.f;
  void Restart() { *this = ProbMean(); }
  void Add(float p) {
    ++count;
    sum += p;
    mean = sum / static_cast<float>(count);
  }
};

// The frame detector of both classes: an instance at a level (3 unless changed), with the rate
// and channel count it was made for (a rate the detector does not know is remembered all the
// same; its frames are refused).
struct FrameDetector {
  Fvad* vad = nullptr;
  int level = 3;
  int rate = 16000;
  int channels = 1;
  int remakes = 0;  // instances made by level changes

  FrameDetector() = default;
  FrameDetector(const FrameDetector&) = delete;
  FrameDetector& operator=(const FrameDetector&) = delete;
  ~FrameDetector() { Free(); }
  bool Make(int atLevel, int atRate, int withChannels);
  void Free();
  // Same level: 0. Outside 0..3 or a failed instance: -1 (the level stays). Else the instance,
  // when there is one, is remade at the new level and 0 returned.
  int ChangeLevel(int newLevel);
  // 1 speech, 0 none, -1 for a frame length the detector refuses at its rate.
  int Decide(const int16_t* buf, int bytes) const;
};

// The soft gate's gain from the decision and the probability mean: muted after a decision of no
// speech or below 0.15, untouched above 0.4, else falling by 0.05 per frame down to 0.3.
// Returns false when the frame is left untouched.
bool SoftGateGain(bool lastSilent, float probMean, float& gain);

// What both voice-activity classes share: the IDsp operations that do nothing, the enabled flag,
// the format, the gate switch and the running mean of the frame decisions.
class CVadBase : public IVad {
 public:
  void Reset() override {}
  void Release() override;
  bool GetResult() override { return false; }
  bool IsEnabled() override { return m_bEnabled; }
  void Enable(bool enable) override { m_bEnabled = enable; }
  int ProcessEx(int, int, int, int, int, int, int, int) override { return 0; }
  int Resample(const int16_t*, int, int16_t*, int, int, int, int*) override { return 0; }
  int Process(const int16_t*, int, int, int, int16_t*, int*) override { return 0; }
  int GetStat(void*) override { return -1; }
  void ResetStat() override {}
  int Control(int, int, int, int, int, int, int) override { return 0; }

  int EnablePitchVad(bool on) override;
  void CheckFormat(int rate, int channels) override;

  bool Initialised() const { return m_bInitialised; }
  bool GateEnabled() const { return m_bGateEnabled; }
  int Mode() const { return m_nMode; }
  float ProbMeanValue() const { return m_mean.mean; }

 protected:
  virtual ~CVadBase() = default;
  // With the gate on: restarts the mean when the decision (0 no speech, else speech) changed,
  // then adds p. Returns true when it restarted.
  bool TrackDecision(int result, float p);

  int32_t m_nMode = 3;
  int32_t m_nSampleRate = 16000;
  int32_t m_nChannels = 1;
  bool m_bGateEnabled = true;
  bool m_bLastSilent = false;
  ProbMean m_mean;
  bool m_bInitialised = false;
  bool m_bEnabled = false;
};

class CVad : public CVadBase {
 public:
  CVad() = default;
  ~CVad() override;

  // bytes counts bytes (two per sample). 1 speech, 0 no speech (also when the object could not
  // be initialised), -1 for a null buffer, a length below 1 or a frame length the frame
  // detector refuses (10, 20 or 30 ms at 8, 16, 32 or 48 kHz). The buffer is never modified.
  int ProcessInPlace(int16_t* buf, int rate, int channels, int bytes) override;

  int SetVadLevel(int level) override;
  bool Init(int rate, int channels) override;
  void Uninit() override;
  void ApplyPitchGate(int16_t* buf, int bytes) override;
  float* GetVoiceProb() override;
  void ShiftVoiceProb() override;
  int SetPitchVadLevel(int) override { return 0; }
  void GetPitchGateStats(int*, int*, int*) override {}

  // For tests and the benchmark.
  int DetectorLevel() const { return m_engine.frame.level; }
  float MaxProb() const { return m_engine.maxProb; }
  float GateGain() const { return m_fGateGain; }
  const VadFeatures& Features() const { return m_engine.features; }
  const VoiceProbModel& Model() const { return m_engine.model; }
  int DetectorRemakes() const { return m_engine.frame.remakes; }

 private:
  struct Engine {
    Engine() : frontEnd(80), model(200.f) {}
    int Process(const int16_t* buf, int bytes);
    bool MakeDetectors();
    void FreeDetectors();

    VadFrontEnd frontEnd;
    VadFeatures features;
    VoiceProbModel model;
    float blockProb[3] = {0.f, 0.f, 0.f};
    float rms[3] = {0.f, 0.f, 0.f};
    float maxProb = 1.f;
    float prob[2] = {1.f, 1.f};  // prob0, prob1
    Fvad* blockDetector = nullptr;
    int16_t ring[480] = {};
    int ringFill = 0;
    FrameDetector frame;
    float lastMaxProb = 0.f;
    float lastPitchHz = 0.f;
  };

  Engine m_engine;
  float m_fGateGain = 1.f;
};

}  // namespace audiodsp
