// The voice processor's residual echo estimator: per bin, how much echo power is still in a
// signal after cancellation, for the suppressor to treat as noise. From the signal's power E and
// an echo power reference (the canceller's echo prediction) it keeps a reference that rises at
// once with the echo and falls only as far as the signal allows, learns per bin how the signal's
// power relates to it while both lie in a plausible range, raises that ratio when the frame
// looks echo-dominated, and reports min(E, ratio x reference).
//
// Two banks: the AEC bank (once per hop, the winner's error and echo powers) and the residual
// echo reduction's bank (once per 20 ms), which differs in four constants and in six rules: it
// takes each frame's own unexplained share (rising keeping 0.3 of the share before, falling
// keeping half), learns no ratio on a frame of near-end talk, tracks a second reference at the
// speed of echo frames alone, taken after ten of them in a row, counts power within twice that
// second reference or twice the learnt candidates' echo as explained, and on a frame of echo
// alone estimates at least half the ratio times the learnt candidates' echo. During the first 50
// hops of the processor both assume a strong echo everywhere.
#pragma once
#include "aec/vp_buffer.h"

struct VPResidualBank {
  VPFloatBuffer errorSmooth;
  VPFloatBuffer echoSmooth;
  VPFloatBuffer ratio;
  float excessSlow = 0.f;
  float errorSlow = 0.f;
  VPFloatBuffer reference;
  float excessFast = 0.f;  // the hop's bank only
  float errorFast = 0.f;   // the hop's bank only
  // Smoothed share of power that the echo does not explain: in the residual echo reduction's
  // bank of each frame's own power, so that it falls as soon as a near-end talker stops, however
  // loud the talk was.
  float nearRatio = 0.f;
  // The residual echo reduction's bank only: a reference tracked at the speed of echo frames
  // alone, its slow sums, and how many frames in a row it has explained (at most 10).
  VPFloatBuffer echoReference;
  float echoExcessSlow = 0.f;
  float echoErrorSlow = 0.f;
  int echoFrames = 0;
};

class VPResidualEstimator {
 public:
  static constexpr int kBins = 257;

  bool Init();
  // E and echo: power spectra of 257 floats; out receives 257 floats. Nothing happens when a
  // buffer is shorter.
  void EstimateAec(const VPFloatBuffer& E, const VPFloatBuffer& echo, int frameCount, VPFloatBuffer& out) {
    Estimate(m_aec, false, E, echo, frameCount, out);
  }
  // learnt, when given: per bin the largest echo of the canceller's learnt candidates near its
  // winner (the winner's echo included).
  void EstimateReR(const VPFloatBuffer& E, const VPFloatBuffer& echo, int frameCount, VPFloatBuffer& out,
                   const VPFloatBuffer* learnt = nullptr) {
    Estimate(m_rer, true, E, echo, frameCount, out, learnt);
  }
  const VPResidualBank& Aec() const { return m_aec; }
  const VPResidualBank& ReR() const { return m_rer; }
  // Whether the residual echo reduction's last frame is explained by the echo: less than 12 % of
  // its power unexplained. (At 10 % the frames of a reverberant room's echo alone, whose tail
  // beyond the filters leaves 10 to 12 % unexplained, passed for talk, and the reduction's gates
  // stayed open to that echo for up to a second after a talk.)
  bool ReRFrameIsEcho() const { return m_rer.nearRatio < kEchoAloneShare; }
  static constexpr float kEchoAloneShare = 0.12f;
  // Whether it holds near-end talk: more than half its power unexplained.
  bool ReRFindsTalk() const { return m_rer.nearRatio > 0.5f; }

 private:
  static bool InitBank(VPResidualBank& bank);
  // The band's power beyond ten times the reference ref.
  float BeyondTenTimes(const VPFloatBuffer& E, const float* ref) const;
  void TrackEchoAlone(VPResidualBank& bank, const VPFloatBuffer& E, const float* R, float sE, float sD);
  void Estimate(VPResidualBank& bank, bool rer, const VPFloatBuffer& E, const VPFloatBuffer& echo, int frameCount,
                VPFloatBuffer& out, const VPFloatBuffer* learnt = nullptr);

  VPResidualBank m_aec;
  VPResidualBank m_rer;
  int m_bandLow = 10;
  int m_bandHigh = 48;
  int m_splitBin = 19;
  VPFloatBuffer m_working;  // R, then L
};
