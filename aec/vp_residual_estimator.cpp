// The voice processor's residual echo estimator.
#include "aec/vp_residual_estimator.h"

#include <algorithm>

namespace {

constexpr float kSlowKeep = 0.987f;

// The tracking speed from the slow sums of the band's power and of its power beyond ten times the
// working reference.
float TrackingSpeed(float excessSlow, float errorSlow) {
  return 0.65f * excessSlow / std::max(errorSlow, 1e-7f) + 0.3f;
}

// A tracked reference at speed a: it rises at once to the working reference R, falls as far as
// the signal E allows (bins 1..last).
void TrackReference(float* ref, const float* R, const VPFloatBuffer& E, float a, int last) {
  for (int k = 1; k <= last; ++k) {
    ref[k] = (1.f - a) * ref[k] + a * R[k];
    ref[k] -= a * std::max(ref[k] - E[k], 0.f);
    ref[k] = std::max(ref[k], R[k]);
  }
}

}  // namespace

float VPResidualEstimator::BeyondTenTimes(const VPFloatBuffer& E, const float* ref) const {
  float beyond = 0.f;
  for (int k = m_bandLow; k < m_bandHigh; ++k) beyond += std::max(E[k] - 10.f * ref[k], 0.f);
  return beyond;
}

bool VPResidualEstimator::InitBank(VPResidualBank& bank) {
  bool ok = true;
  for (VPFloatBuffer* b : {&bank.errorSmooth, &bank.echoSmooth, &bank.ratio, &bank.reference, &bank.echoReference}) {
    b->resize(kBins);
    b->zero();
    ok = ok && b->length() == kBins;
  }
  bank.excessSlow = bank.errorSlow = bank.excessFast = bank.errorFast = bank.nearRatio = 0.f;
  bank.echoExcessSlow = bank.echoErrorSlow = 0.f;
  bank.echoFrames = 0;
  return ok;
}

bool VPResidualEstimator::Init() {
  m_working.resize(kBins);
  const bool a = InitBank(m_aec);
  const bool r = InitBank(m_rer);
  return a && r && m_working.length() == kBins;
}

// The slow sums that set the tracking speed take in every frame, so that a talk, which dominates
// them, lets the tracked reference follow the canceller's echo at once while it lasts; but they
// keep its power for seconds after it (at 20 dB above the echo, seven), the reference meanwhile
// forgets the echo of the frames before within a frame or two, and the room's reverberant tail
// beyond the filters passed for talk and held the reduction's gates open to it. Beside them the
// bank tracks a second reference at the speed of sums of echo frames alone (those that reference
// explains, more than 70 % of their power within ten times it), and once ten such frames have come in
// a row (200 ms: longer than most pauses between words) the tracked reference takes its value.
void VPResidualEstimator::TrackEchoAlone(VPResidualBank& bank, const VPFloatBuffer& E, const float* R, float sE,
                                         float sD) {
  constexpr int kLast = kBins - 2;
  constexpr int kFramesInARow = 10;
  if (bank.echoReference.length() < kBins) return;
  float* S = bank.echoReference.data();
  TrackReference(S, R, E, TrackingSpeed(bank.echoExcessSlow, bank.echoErrorSlow), kLast);
  if (BeyondTenTimes(E, S) / std::max(sE, 1e-7f) < 0.3f) {
    bank.echoErrorSlow = kSlowKeep * bank.echoErrorSlow + (1.f - kSlowKeep) * sE;
    bank.echoExcessSlow = kSlowKeep * bank.echoExcessSlow + (1.f - kSlowKeep) * sD;
    if (bank.echoFrames < kFramesInARow) ++bank.echoFrames;
  } else {
    bank.echoFrames = 0;
  }
  if (bank.echoFrames >= kFramesInARow) {
    float* ref = bank.reference.data();
    for (int k = 1; k <= kLast; ++k) ref[k] = S[k];
  }
}

void VPResidualEstimator::Estimate(VPResidualBank& bank, bool rer, const VPFloatBuffer& E, const VPFloatBuffer& echo,
                                   int frameCount, VPFloatBuffer& out, const VPFloatBuffer* learnt) {
  if (E.length() < kBins || echo.length() < kBins || out.length() < kBins || m_working.length() < kBins ||
      bank.reference.length() < kBins || (rer && bank.echoReference.length() < kBins))
    return;
  const float* C = rer && learnt && learnt->length() >= kBins ? learnt->data() : nullptr;
  constexpr int kLast = kBins - 2;  // bins 1..255 are estimated
  // 1. The working reference: inflated during the first 50 hops.
  float* R = m_working.data();
  for (int k = 1; k <= kLast; ++k) R[k] = frameCount < 50 ? 100.f * echo[k] + 100.f : echo[k];

  // 2.-4. How much of the band's power the echo does not explain sets the tracking speed.
  float sE = 0.f, sD = 0.f;
  for (int k = m_bandLow; k < m_bandHigh; ++k) {
    sE += E[k];
    sD += std::max(E[k] - 10.f * R[k], 0.f);
  }
  bank.errorSlow = kSlowKeep * bank.errorSlow + (1.f - kSlowKeep) * sE;
  bank.excessSlow = kSlowKeep * bank.excessSlow + (1.f - kSlowKeep) * sD;
  const float a = TrackingSpeed(bank.excessSlow, bank.errorSlow);

  // 5. The tracked reference rises at once, falls as far as the signal allows.
  float* ref = bank.reference.data();
  TrackReference(ref, R, E, a, kLast);
  if (rer) TrackEchoAlone(bank, E, R, sE, sD);

  // 6. The ratio of signal to reference, learnt while both are plausible. The residual echo
  // reduction's bank does not learn it on a frame of near-end talk, one whose band holds more than
  // half its power beyond ten times the tracked reference: in the bins where the talk is weak its
  // power lies within three times the echo's, the ratio learnt the talk there as echo, and in
  // double talk the reduction then took the second voice's weaker bins and quieter frames for
  // echo and suppressed them.
  bool talk = false;
  if (rer) {
    talk = BeyondTenTimes(E, ref) >= 0.5f * sE && sE > 0.f;
  }
  const float keep = 0.95f, take = 1.f - 0.95f;
  for (int k = 1; k <= kLast; ++k) {
    if (!talk && 0.0316f * ref[k] < E[k] && E[k] < 3.f * ref[k]) {
      bank.errorSmooth[k] = take * E[k] + keep * bank.errorSmooth[k];
      bank.echoSmooth[k] = take * ref[k] + keep * bank.echoSmooth[k];
      bank.ratio[k] = bank.errorSmooth[k] / std::max(bank.echoSmooth[k], 1e-7f);
    } else {
      bank.errorSmooth[k] *= 0.987f;
      bank.echoSmooth[k] *= 0.987f;
    }
  }

  // 7.-9. The share of power that the tracked reference does not explain. The hop's bank takes it
  // of fast-smoothed sums. The residual echo reduction's bank takes each frame's own share and
  // smooths that: the share of smoothed sums held a loud talker's share long after the talk (both
  // sums keep its power until the frames since outweigh it, 0.3 to 0.6 s after talk 20 dB above
  // the echo, twice as long at this bank's one call per 20 ms), and the echo came back through
  // the reduction meanwhile. (The hop's bank keeps its sums: in echo mode 2 its suppression is the
  // only one, and the sums' memory of loud echo frames is what holds down the room's reverberant
  // tails between them.)
  //
  // The reduction's bank counts as explained, besides eight times the tracked reference, twice
  // the reference of echo frames alone. Through a talk the tracked reference follows the
  // canceller's echo at once, and when the talk stops it holds only the echo the filters predict,
  // not the room's tail beyond them: the tail passed for talk until ten echo frames had come in a
  // row, and the gates stayed open to it for the first 200 ms after every talk. The reference of
  // echo frames alone still holds the echo of the frames before the talk's end. So does twice the
  // largest echo of the canceller's learnt candidates (C): where the winner misses the echo in
  // some bins, a filter that fits the hop nearly as well holds it, and no filter predicts the
  // second voice.
  const float* alone = bank.echoReference.data();
  float sE2 = 0.f, sD2 = 0.f;
  for (int k = m_bandLow; k < m_bandHigh; ++k) {
    sE2 += E[k];
    float explained = rer ? std::max(8.f * ref[k], 2.f * alone[k]) : 10.f * ref[k];
    if (C) explained = std::max(explained, 2.f * C[k]);
    sD2 += std::max(E[k] - explained, 0.f);
  }
  if (rer) {
    // Smoothed at 0.7 either way, the share took two frames to pass 0.4 at a talk's onset, and
    // six (120 ms) to fall under the echo-alone mark after it: the gates stayed open to the echo
    // for the first 100 to 200 ms after every talk, and opened late on each word after a pause.
    // It rises keeping 0.3 of the share before and falls keeping half.
    const float share = sD2 / std::max(sE2, 1e-7f);
    const float kept = share > bank.nearRatio ? 0.3f : 0.5f;
    bank.nearRatio = (1.f - kept) * share + kept * bank.nearRatio;
  } else {
    const float fast = 1.f - 0.85f;
    bank.excessFast = 0.85f * bank.excessFast + fast * sD2;
    bank.errorFast = 0.85f * bank.errorFast + fast * sE2;
    bank.nearRatio = 0.3f * bank.excessFast / std::max(bank.errorFast, 1e-7f) + 0.7f * bank.nearRatio;
  }

  // 10. Echo-dominated frames raise the working ratio, the more the smaller the share of power the
  // echo does not explain. Below a share of 0.1 the boost of 0.1 stays and a term growing to the
  // share of 0 adds to it (that term alone would give the most echo-dominated frames, most frames
  // of far-end speech, a tenth of the boost of frames just above 0.1).
  float* L = m_working.data();
  for (int k = 1; k <= kLast; ++k) L[k] = bank.ratio[k];
  const float nr = bank.nearRatio;
  if (nr < 0.4f) {
    const float t = nr > 0.1f ? (0.4f - nr) / 0.3f : 1.f;
    const float below = nr > 0.1f ? 0.f : (0.1f - nr) * (rer ? 25.f : 100.f) / 12.6f;
    const float low = (rer ? t : 10.f * t) + below;
    const float high = (rer ? 3.f * t : 15.f * t) + below;
    for (int k = 1; k <= kLast; ++k) L[k] += k < m_splitBin ? low : high;
  }

  // 11. Never more than the signal itself. On a frame of echo alone the reduction's bank also
  // estimates at least half the ratio times the learnt candidates' echo: the tracked reference
  // follows the winner's echo, and in the bins that the winner misses the suppression, with no
  // noise at the microphone to cover them, opened to that echo however surely the frame was echo.
  for (int k = 1; k <= kLast; ++k) out[k] = std::min(E[k], L[k] * ref[k]);
  if (C && bank.nearRatio < kEchoAloneShare)
    for (int k = 1; k <= kLast; ++k) out[k] = std::max(out[k], std::min(E[k], 0.5f * L[k] * C[k]));
  out[0] = E[0];
  out[kBins - 1] = E[kBins - 1];
}
