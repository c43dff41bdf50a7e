// The capture pre-processing node "MicDataProcess": the voice-processing stage of the capture
// graph. Every captured 20 ms frame runs, in this order: stereo-to-mono (when asked), the
// high-pass filter, echo cancellation (the member CAEC), noise suppression, residual echo
// reduction, voice change, reverb, voice activity detection, pitch detection, transient-noise
// suppression, pitch-gated muting, end-of-talk detection, the software gain and the level report;
// then the frame goes to output 0. The DSP objects come from the DSP factory and are made on
// first use; one that cannot be made is skipped (and tried again later). In messaging-app mode
// the pre-gain control runs first and the placeholder sink is fed.
//
// All operations run on the capture thread; the placeholder sink has its own lock.
#pragma once
#include <cstdint>

#include "audiodsp/dsp.h"
#include "engine/src/framework/aec_node.h"
#include "engine/src/framework/aud_rnd.h"
#include "engine/src/framework/ec_far_end.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/framework/yin_pitch.h"
#include "engine/src/utils/engine_notify.h"
#include "engine/src/utils/ring_buffer.h"
#include "src/FullLinkQoS.h"

namespace audiodsp {
class IVad;
}

namespace ZorvanKiv {

// The second-order fixed-point high-pass filter of the capture path (cut-off near 80 Hz), one
// state per channel of the interleaved samples.
class CaptureHighPass {
 public:
  static constexpr int kMaxChannels = 8;
  void Reset();
  void Process(int16_t* pcm, int samples, int channels, int rate);

 private:
  struct State {
    int16_t x1 = 0, x2 = 0;
    int16_t y1Hi = 0, y1Lo = 0, y2Hi = 0, y2Lo = 0;
  };
  State m_state[kMaxChannels];
};

class CMicDataProcess : public TNode, public IQoSMonitor {
 public:
  // How the node makes its DSP objects (the DSP library's factory unless replaced).
  using DspFactory = int (*)(int type, audiodsp::IDsp** out);

  CMicDataProcess();
  ~CMicDataProcess() override;

  // -1 for a null buffer or an unsupported format; otherwise 0 (also when the frame is held back
  // by the voice changer or dropped after the end of talk).
  int Process(CDatBuf* buf) override;
  // Frames that the voice changer still holds: the capture thread calls this while
  // IsHaveMoreData answers true.
  int ProcessCVData();
  bool IsHaveMoreData();
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  void SetFarEnd(CECFarEnd* farEnd);
  void SetRenderNode(CAudRnd* rnd) {
    if (rnd) m_pRender = rnd;
  }
  // The render node went away (the capture thread's lock is held).
  void DropRenderNode() { m_pRender = nullptr; }
  void SetMicLevelSink(CProcessingGraphNotify* sink) {
    if (sink) m_pLevelSink = sink;
  }
  PlaceholderSink* GetPlaceholderSink() { return &m_placeholder; }
  CAEC* GetAec() { return &m_aec; }
  void SetDspFactory(DspFactory factory) { m_pFactory = factory ? factory : &audiodsp::CreateDsp; }

  void SetFormat(int rate, int channels);
  int GetSampleRate() const { return m_nSampleRate; }
  int GetChannels() const { return m_nChannels; }
  // Probability x 100 and the two further figures of the voice-activity detector.
  void GetVadInfo(int out[3]) const;
  // 2: too few voiced frames; 0: mostly pitch above 200 Hz; 1: mostly below; -1: even.
  int GetVoiceIdentify() const;
  // Microphone on and the last frame judged voice.
  bool IsSpeaking() const;
  bool InEndOfTalk() const { return m_bEndOfTalk; }

 private:
  // The frame stages after the echo and noise stages, shared by Process and ProcessCVData:
  // reverb, voice activity, pitch, transient noise, gate and end of talk. False when the frame
  // is dropped (end-of-talk state).
  bool ProcessTail(CDatBuf* buf, int16_t* pcm, int bytes, bool withPitchAndTns);
  void Emit(CDatBuf* buf);
  void ReleaseDsps();
  void ReleaseEffects();
  audiodsp::IDsp* Make(int type, const char* what);

  void AecStage(CDatBuf* buf);
  bool EchoStageActive() const;
  void NsProcess(int16_t* pcm, int bytes);
  void ResidualEcho(int16_t* pcm, int bytes);
  void PreAgc(int16_t* pcm, int bytes, bool flag);
  void SetAgcOptimizationEnable(bool on);
  int ChangeVocProcess(int16_t* pcm, int bytes, int capacity);
  void ReverbProcess(int16_t* pcm, int bytes);
  audiodsp::IVad* PitchVad();
  int VadProcess(int16_t* pcm, int bytes);
  void VoiceProbProcess(int16_t* pcm, int bytes);
  void TransientNs(int16_t* pcm, int bytes);
  int AudioProcessForVadEnd(bool voice);
  void PitchStage(const int16_t* pcm, int bytes);
  void MicLevelReport(const int16_t* pcm, int samples);
  void FillStat();
  void ResetStat();

  void EnableVad(bool on);
  void EnablePitchVad(bool on);
  void SetVadLevel(int level);
  void SetPitchVadLevel(int level);
  void SetVoicePitch(int pitch);
  void SetVoiceTempo(int tempo);
  void SetReverbMode(int mode);
  bool CreateChangeVoc();

  DspFactory m_pFactory = &audiodsp::CreateDsp;
  int m_nSampleRate = 0;
  int m_nChannels = 0;
  int m_nFrameSamples = 0;

  // Switches.
  bool m_bNs = false, m_bVad = false, m_bPreAgc = false, m_bAec = false, m_bStereoToMono = false;
  bool m_bHighFilter = false, m_bChangeVoice = false, m_bReverb = false, m_bPitchDetect = false;
  bool m_bPitchVad = true, m_bLumochat = false;
  bool m_bLumochatNs = true, m_bLumochatAgc = true, m_bLumochatAec = true;
  bool m_bPreAgcEnable = true, m_bAgcSwitchEnable = false, m_bIosAecEnable = false;
  bool m_bRnnVad = false, m_bMicLevel = false, m_bMicPeak = false, m_bHwPro = false, m_bOption5019 = false;

  // Settings.
  float m_fGain = 1.0f;
  int m_nReportLevel = 0;
  int m_nTnsMode = -1;
  int m_nTnsLevel = 0;
  int m_nSilenceWindow = 5;
  int m_nReverbMode = 0;
  int m_nPitch = 0;
  int m_nTempo = 0;
  int m_nLevelPeriod = 10;
  int m_lumoPair1[2] = {0, 12};
  int m_lumoPair2[2] = {3, 7};
  bool m_lumoPair1Set[2] = {false, false};
  int m_lumoAecMode = 0, m_lumoNsMode = 0;

  // DSP objects (IDsp pointers of their kinds).
  audiodsp::IDsp* m_pNs = nullptr;
  audiodsp::IDsp* m_pPitchVad = nullptr;
  audiodsp::IDsp* m_pAgc = nullptr;
  bool m_bAgcOptimization = false;
  audiodsp::IDsp* m_pProbVad = nullptr;
  audiodsp::IDsp* m_pTns = nullptr;
  audiodsp::IDsp* m_pChangeVoc = nullptr;
  audiodsp::IDsp* m_pReverb = nullptr;

  CAEC m_aec;
  CECFarEnd* m_pFarEnd = nullptr;
  CAudRnd* m_pRender = nullptr;
  CaptureHighPass m_highPass;

  YinPitch m_pitch;
  uint32_t m_nPitchFrames = 0, m_nVoicedFrames = 0, m_nPitchHigh = 0, m_nPitchInRange = 0;

  bool m_bLastVoice = true;
  int m_nSilentFrames = 0;
  bool m_bEndOfTalk = false;
  int m_vadOut[3] = {0, 0, 0};
  float m_voiceProb[2] = {1.0f, 1.0f};
  float m_echoGains[CAEC::kGainBins] = {};

  // Microphone level report.
  int m_nLevelAverage = 0, m_nLevelPeak = 0, m_nLevelFrames = 0;
  int m_nLastAverage = 0, m_nLastPeak = 0, m_nBelowLevel = 0;
  CProcessingGraphNotify* m_pLevelSink = nullptr;

  // Counters.
  uint32_t m_nFrames = 0, m_nStereoFrames = 0, m_nBadFormats = 0;
  QoSCount m_nPower, m_nSilence, m_nEos, m_nBad;

  PlaceholderSink m_placeholder;
};

}  // namespace ZorvanKiv
