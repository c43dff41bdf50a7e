// The voice processor's frequency-domain echo canceller. The echo delay is unknown and may
// change, so instead of one long adaptive filter it keeps a short filter for each of 80
// candidate delays (in hops of 10 ms): 3 taps of one hop each, per bin of the 257-bin spectra.
// A coefficient is a smoothed error-to-far cross-spectrum over a smoothed far power (a per-bin
// least-squares estimate), adapted with a step driven by the near/far coherence at that delay;
// bins and hops where the far end does not explain the near end are not adapted at all.
//
// Per hop the processor picks 1 to 18 candidate delays from the delay estimator's scores and
// the filter that adapted on the most hops once it is learnt (VPSelectCandidates), runs
// EvaluateDelay for each (the lowest residual energy wins, the lower delay on a tie, as far as
// VPDisplaces lets a filter still learning displace a learnt one) and hands the winner to Commit,
// which records its powers in the hop's slot and limits its error to 1.2 times the near power
// per bin.
//
// Frame lists: the near list holds the near frames of this hop and the two before it (index 0
// the newest); the far list for delay d the far frames d..d+3 hops before the newest. The
// canceller cleans near frame `nearIndex` (1: the previous hop's), so the taps of delay d lie d,
// d + 1 and d + 2 hops before the cleaned frame.
#pragma once
#include <cstdint>
#include <vector>

#include "aec/vp_buffer.h"

struct VPFrameList {
  static constexpr int kMax = 5;
  int count = 0;
  const VPComplexBuffer* spectra[kMax] = {};
  const VPFloatBuffer* powers[kMax] = {};
};

// How far a delay's filter has learnt the echo: never adapted (it predicts no echo at all),
// still learning, or learnt: adapted on kLearntHops hops, or explaining at least half of the near
// frame's energy on this hop. A filter's first adapting hops fit the frames they see (from
// nothing, its estimate is that hop's own near-to-far ratio), a second voice's as well as an
// echo's; one that removes half of the frame has found an echo there (in a reverberant room's
// echo alone, such fits of the tail beyond the learnt filters take out echo).
enum class VPStanding { kNever, kLearning, kLearnt };
constexpr int kLearntHops = 5;

// One candidate of the hop's delay choice: its filter's standing, its residual energy and the
// energy of its echo estimate (both over the residual band).
struct VPDelayCandidate {
  VPStanding standing = VPStanding::kNever;
  float residual = 0.f;
  float echo = 0.f;
};

// Whether candidate a displaces b, the best of the hop so far. Between equal standings the lower
// residual wins. A filter that never adapted displaces none that has. A filter still learning
// displaces a learnt one only with a lower residual and an echo estimate at least as large: one
// that has adapted on a hop or two predicts little, and its lower residual means only that the
// learnt filters misfit the hop; handed to the suppression, its small echo estimate lets the
// echo through (a filter 650 ms out in an RT60 400 ms room, adapted once, predicted 20 dB too
// little and opened the gates to the echo once the noise no longer covered it).
bool VPDisplaces(const VPDelayCandidate& a, const VPDelayCandidate& b);

// Marks the candidate delays from the instantaneous scores I and the smoothed scores S (82
// entries each: 80 lags, maximum, lag of the maximum). Returns how many were marked (1..18).
// standIn takes the smoothed maximum's place while S holds no maximum (the estimator smooths
// from the first strong instantaneous peak on; until then S's lag 0 stands for no delay at all):
// the processor hands the delay whose filter adapted on the most hops (MostAdapted). keep, when
// 0 or more, is marked besides all the others (the processor's most adapted filter once it is
// learnt), so that the filter that has cancelled the echo longest stays in the choice on hops
// where the scores' peaks have drifted off it.
int VPSelectCandidates(const VPFloatBuffer& instant, const VPFloatBuffer& smoothed, bool marked[80],
                       int standIn = 0, int keep = -1);

// Per bin into `into` the larger of the winner's echo power and those of the first `count` of
// `echoes` whose residual (residuals[i]) is at most `factor` times `best`, the winner's.
void VPLargestNearEcho(const VPFloatBuffer& winner, const VPBufferList<float>& echoes, const float* residuals,
                       int count, float best, float factor, VPFloatBuffer& into);

class VPEchocanceling {
 public:
  VPEchocanceling(int window, int hop, int delays, int taps, int coherenceFrames, int nearIndex);
  virtual ~VPEchocanceling() = default;

  // Sizes and zeroes the filters, cross-spectra, far powers and the per-slot powers.
  bool Init();
  // Fills error and echo (half + 1 bins each) for delay d and returns the residual energy over
  // bins 16..239; -1 (nothing written) when a buffer is wrongly sized or a list too short.
  float EvaluateDelay(const VPFrameList& nearList, const VPFrameList& farList, int d, VPComplexBuffer& error,
                      VPComplexBuffer& echo);
  // Coherence per bin into out (half + 1 floats), the overall coherence in element 0; all zero
  // when the overall coherence is 0.8 or less.
  void Coherence(const VPFrameList& nearList, const VPFrameList& farList, float* out) const;
  // Adapts delay d's taps and predicts its echo; returns the residual energy.
  float Adapt(const float* coherence, const VPFrameList& nearList, const VPFrameList& farList, int d,
              VPComplexBuffer& error, VPComplexBuffer& echo);
  // Near-end talk: while the residual echo reduction finds the second voice in its last frame, a
  // delay adapts only on hops whose overall coherence reaches kTalkCoherence. Above the 0.8 of the
  // coherence alone, a talker's weaker moments and bins let the filters adapt on hops that held
  // the second voice, and the canceller's output, the error of the filters just adapted, kept up
  // to 0.32 less of that voice there: about 1 dB of the second voice was lost in double talk
  // before any suppression. Echo alone well above the microphone's noise is coherent beyond 0.9,
  // so a changed path is still learnt while the reduction takes its echo for talk.
  static constexpr float kTalkCoherence = 0.9f;
  void SetNearTalk(bool talk) { m_nearTalk = talk; }
  bool NearTalk() const { return m_nearTalk; }
  // Records the winner's powers in the slot (0 or 1) and limits its error.
  void Commit(const VPFrameList& nearList, VPComplexBuffer& error, const VPComplexBuffer& echo, int slot);

  const VPFloatBuffer& ErrorPower(int slot) const { return m_errorPowers[slot]; }
  const VPFloatBuffer& EchoPower(int slot) const { return m_echoPowers[slot]; }
  const VPComplexBuffer& Filter(int d, int tap) const { return m_filters[d][tap]; }
  // Whether delay d's filter ever adapted (a filter that never did predicts no echo at all).
  bool Adapted(int d) const { return AdaptedHops(d) != 0; }
  // The hops on which delay d's filter adapted, counted up to 255.
  int AdaptedHops(int d) const { return d >= 0 && d < static_cast<int>(m_adapted.size()) ? m_adapted[d] : 0; }
  // The delay whose filter adapted on the most hops (the lowest of equal ones), 0 while none did.
  int MostAdapted() const;
  // Delay d's standing on this hop, from its residual and the near frame's energy over the
  // residual band (BandEnergy of the near frame).
  VPStanding Standing(int d, float residual, float nearEnergy) const;
  // A spectrum's energy over the residual band (the bins EvaluateDelay's residual sums).
  float BandEnergy(const VPComplexBuffer& x) const;
  int Bins() const { return m_half + 1; }

 private:
  VPBufferList<float> m_errorPowers;
  VPBufferList<float> m_echoPowers;
  float m_overallThreshold = 0.8f;
  float m_binThreshold = 0.75f;
  int m_coherenceLow = 40, m_coherenceHigh = 120;
  int m_residualLow = 16, m_residualHigh = 240;
  VPBufferGrid<VPComplex> m_filters;
  VPBufferGrid<VPComplex> m_crossSpectra;
  VPBufferGrid<float> m_farPowers;
  int m_delays;
  int m_taps;
  int m_coherenceFrames;
  int m_nearIndex;
  [[maybe_unused]] int m_window;  // kept with the hop it was built for
  [[maybe_unused]] int m_hop;
  int m_half;
  VPFloatBuffer m_coherence;  // work: one delay's coherence
  std::vector<uint8_t> m_adapted;  // per delay: the hops its filter adapted on, up to 255
  bool m_nearTalk = false;
};
