// The voice processor's object behind the C entry points of voice_processor.h: the frame
// pipeline (buffering into 512-sample windows, the per-hop analysis, synthesis) and the residual
// echo reduction of echo mode 3. Tests drive it directly.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "aec/voice_processor.h"
#include "aec/vp_buffer.h"
#include "aec/vp_delay_estimator.h"
#include "aec/vp_echocanceling.h"
#include "aec/vp_residual_estimator.h"
#include "aec/vp_suppressor.h"

class VoiceProcessor {
 public:
  static constexpr int kBins = 257;
  static constexpr int kDelays = 80;
  static constexpr int kReRFrame = 320;
  static constexpr int kMaxCandidates = 18;  // delays evaluated on a hop, at most
  // A learnt candidate's echo counts for the residual reduction when its residual is within this
  // factor of the winner's.
  static constexpr float kNearWinner = 2.f;

  VoiceProcessor(int window, int hop, int poolParam);
  virtual ~VoiceProcessor();
  VoiceProcessor(const VoiceProcessor&) = delete;
  VoiceProcessor& operator=(const VoiceProcessor&) = delete;

  // Builds everything: the buffer pool first (it becomes the process-wide pool). The text is not
  // interpreted. false when a part cannot be built (then Release undoes what was).
  bool Init(const char* config);
  // Frees every part and every buffer, then the pool.
  void Release();

  int Process(const int16_t* nearEnd, const int16_t* farEnd, int n, int capacity, int16_t* out);
  void SetMode(int mode) { m_mode = mode; }
  int Mode() const { return m_mode; }
  bool IsReREnabled() const { return m_mode != 2; }
  int EchoStat() const { return m_echoStat; }

  // The residual echo reduction of 320 samples x into 320 samples y (whole numbers in the int16
  // range). It is the three steps below in order.
  void ReduceResidualEcho(const float* x, float* y);
  // Steps of the residual echo reduction: the input history moves on by 320 samples and its
  // flat-top windowed spectrum goes to spectrum (257 bins) ...
  void ReRAnalyse(const float* x, VPComplexBuffer& spectrum);
  // ... the final gains for that spectrum (no bin below the floor of 0.02) ...
  void ReRGains(const VPComplexBuffer& spectrum, VPFloatBuffer& gains);
  // ... and the weighted spectrum back to 320 samples by overlap-add.
  void ReRSynthesize(VPComplexBuffer& spectrum, const VPFloatBuffer& gains, float* y);

  // Inspection for tests.
  int FrameCount() const { return m_frameCount; }
  int Fill() const { return m_fill; }
  const VPFloatBuffer& LastGains() const { return m_finalGains; }      // the last hop's final gains
  const VPFloatBuffer& LastSuppressorGains() const { return m_gains; }  // before the mode weighting
  const VPFloatBuffer& LastReREcho() const { return *m_rerEchoUsed; }  // the residual reduction's echo
  // Per bin the largest echo of the last hop's learnt candidates near the winner (echo mode 3).
  const VPFloatBuffer& LastLearntEcho() const { return m_learntEchoPowers[m_slot]; }
  // Whether the residual reduction takes its input for the processor's output frame before the
  // latest (a stage between the two, as the engine's noise suppression, holds a frame back).
  bool ReRInputLagsAFrame() const { return m_rerLagScore > 0.f; }
  int LastBestDelay() const { return m_bestDelay; }
  int LastCandidateCount() const { return m_candidateCount; }
  const VPDelayEstimator* DelayEstimator() const { return m_delayEstimator.get(); }
  const VPEchocanceling* Canceller() const { return m_canceller.get(); }
  const VPResidualEstimator* ResidualEstimator() const { return m_residualEstimator.get(); }

  // The final gains of the residual echo reduction never fall below this (just under 0.02).
  static constexpr float kReRFloor = 0.019999980926513672f;

 private:
  void AppendInput(const int16_t* nearEnd, const int16_t* farEnd, int k);
  // The residual reduction's echo reference for the frame that follows the coming call: the echo
  // the last call's two hops found (a blend, the later hop weighing more); the reference before
  // it is kept for the frame before.
  void KeepEchoForReR();
  // The last 640 output samples are kept; Process appends what it wrote.
  void KeepOutput(const int16_t* out, int n);
  // The echo the last call's two hops found, a blend in which the later hop weighs more.
  void BlendLastEcho(VPFloatBuffer& into) const;
  // Into the slot's learnt echo: per bin the larger of the winner's echo power and the echo of
  // each of the first `learnt` kept candidates whose residual lies within kNearWinner of best.
  void KeepLearntEcho(int learnt, float best, int slot);
  // The echo reference for the reduction's input x: the latest output frame's, or the one
  // before's when x holds that frame (decided over frames by which of the two x matches). After a
  // frame of echo alone, per bin the larger of it and the reference of the frame after.
  const VPFloatBuffer& ReREchoFor(const float* x);
  int AnalyseHop(int& capacity, int16_t*& out, int remaining);
  int SynthesizeHop(VPFloatBuffer& frame, VPFloatBuffer& overlap, int16_t* out);

  std::unique_ptr<VPBufferPool> m_pool;  // built first, released last
  VPFloatBuffer m_rerInput;
  VPWindowSet m_rerWindows;
  std::unique_ptr<VPEchocanceling> m_canceller;
  std::unique_ptr<VPSuppressor> m_suppressor;
  std::unique_ptr<VPResidualEstimator> m_residualEstimator;
  int m_frameCount = 0;
  int m_slot = 0;
  int m_echoStat = 0;
  int m_window;
  int m_hop;
  VPFloatBuffer m_rerOverlap;
  std::unique_ptr<VPWindowSet> m_windows;
  int m_taps = 3;
  int m_coherenceFrames = 3;
  int m_nearIndex = 1;
  int m_poolParam;
  int m_fill = 0;
  std::unique_ptr<VPBufferList<float>> m_analysisWindows;  // 0 near, 1 far
  VPFloatBuffer m_outputOverlap;
  std::unique_ptr<VPDelayEstimator> m_delayEstimator;
  int m_mode = 0;  // unset until Init

  // Work buffers (built once by Init, reused every hop).
  VPComplexBuffer m_error, m_echo, m_bestError, m_bestEcho;
  VPFloatBuffer m_errorPower, m_residual, m_gains, m_finalGains, m_frame;
  VPFloatBuffer m_rerPower, m_rerEcho, m_rerResidual, m_rerGains, m_rerWork;
  VPFloatBuffer m_rerEchoBefore;                  // the reference of the output frame before
  VPFloatBuffer m_rerEchoLater;                   // work: the reference of the frame after
  VPFloatBuffer m_rerEchoOnset;                   // work: the larger of the two
  const VPFloatBuffer* m_rerEchoUsed = &m_rerEcho;  // the one the last reduction took
  // The learnt candidates' echo (KeepLearntEcho): each evaluated learnt candidate's echo power and
  // residual on this hop, the result per slot, and its blends for the reduction's frames like
  // m_rerEcho and m_rerEchoBefore.
  VPBufferList<float> m_candidateEchoPowers;
  float m_candidateResiduals[kMaxCandidates] = {};
  VPBufferList<float> m_learntEchoPowers;
  VPFloatBuffer m_rerLearnt, m_rerLearntBefore;
  const VPFloatBuffer* m_rerLearntUsed = &m_rerLearnt;
  int16_t m_recentOutput[2 * kReRFrame] = {};     // the frame before, then the latest
  float m_rerLagScore = 0.f;                      // above 0: the input holds the frame before
  VPComplexBuffer m_rerSpectrum;
  int m_bestDelay = 0;
  int m_candidateCount = 0;
};

// Held by every C entry point (the instance is process-wide).
std::mutex& VoiceProcessorEntryLock();
