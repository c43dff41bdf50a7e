// The voice processor's residual echo reduction (echo mode 3): a second suppression stage on the
// cancelled and noise-suppressed 20 ms frame, with its own 512-sample flat-top frames (hop 320,
// one per call) and the echo powers the canceller found for the two hops of the same 20 ms. Its
// output lags its input by 192 samples.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "aec/voice_processor_impl.h"

namespace {

constexpr int kFrameLength = 512;
constexpr int kHop = VoiceProcessor::kReRFrame;  // 320
constexpr int kOverlap = kFrameLength - kHop;   // 192

float Whole(float v) {
  if (!(v > -32768.f)) return v != v ? 0.f : -32768.f;
  if (v >= 32767.f) return 32767.f;
  return static_cast<float>(static_cast<int>(v));  // truncation toward zero
}

// The echo of a call's two hops for the reduction's frame: the later hop weighs more.
void Blend(const VPFloatBuffer& late, const VPFloatBuffer& early, VPFloatBuffer& into) {
  for (int k = 0; k < VoiceProcessor::kBins; ++k) into[k] = 0.6f * late[k] + 0.4f * early[k];
}

}  // namespace

void VoiceProcessor::ReRAnalyse(const float* x, VPComplexBuffer& spectrum) {
  float* in = m_rerInput.data();
  std::memmove(in, in + kHop, sizeof(float) * kOverlap);
  std::memcpy(in + kOverlap, x, sizeof(float) * kHop);
  const float* w3 = m_rerWindows.Window(VPWindowSet::kW3).data();
  float* work = m_rerWork.data();
  for (int i = 0; i < kFrameLength; ++i) work[i] = in[i] * w3[i];
  VPRealFftInto(work, kFrameLength, spectrum.data());
}

void VoiceProcessor::BlendLastEcho(VPFloatBuffer& into) const {
  Blend(m_canceller->EchoPower(1), m_canceller->EchoPower(0), into);
}

// A frame here holds the canceller's output of one call, which lags the windows that call's hops
// analysed (by the synthesis overlap), plus this stage's own overlap: its audio is what the hops
// of the call before analysed, 18 ms earlier than the hops that have just run. Their echo is the
// frame's reference; the latest hops' echo would already have fallen at the end of every far-end
// passage while the frame still holds it (at an onset it is the larger: see ReREchoFor).
void VoiceProcessor::KeepEchoForReR() {
  if (!m_canceller || m_rerEcho.length() < kBins || m_rerEchoBefore.length() < kBins) return;
  m_rerEchoBefore.swap(m_rerEcho);
  BlendLastEcho(m_rerEcho);
  if (m_rerLearnt.length() < kBins || m_rerLearntBefore.length() < kBins || m_learntEchoPowers.count() < 2) return;
  m_rerLearntBefore.swap(m_rerLearnt);
  Blend(m_learntEchoPowers[1], m_learntEchoPowers[0], m_rerLearnt);
}

void VoiceProcessor::KeepOutput(const int16_t* out, int n) {
  constexpr int kKept = 2 * kReRFrame;
  if (!out || n <= 0) return;
  if (n >= kKept) {
    std::memcpy(m_recentOutput, out + n - kKept, sizeof(m_recentOutput));
    return;
  }
  std::memmove(m_recentOutput, m_recentOutput + n, sizeof(int16_t) * static_cast<size_t>(kKept - n));
  std::memcpy(m_recentOutput + kKept - n, out, sizeof(int16_t) * static_cast<size_t>(n));
}

// The engine runs its noise suppression between the processor and this reduction, and that
// suppression hands on each frame one call late: the reduction then holds the processor's output
// frame before the latest, and the echo of the latest (20 ms later audio) had fallen at the end of
// every far-end passage while the frame still held the echo. Which frame the input holds is told
// by which of the two it matches (normalised correlation), smoothed over frames that hold sound;
// without the suppression the input is the latest frame itself.
const VPFloatBuffer& VoiceProcessor::ReREchoFor(const float* x) {
  const int16_t* before = m_recentOutput;
  const int16_t* latest = m_recentOutput + kReRFrame;
  double xx = 0, xb = 0, xl = 0, bb = 0, ll = 0;
  for (int i = 0; i < kReRFrame; ++i) {
    const double v = x[i], b = before[i], l = latest[i];
    xx += v * v;
    xb += v * b;
    xl += v * l;
    bb += b * b;
    ll += l * l;
  }
  constexpr double kSound = kReRFrame * 100.0;  // 10 on the sample scale: about -70 dBFS
  if (xx > kSound && (bb > kSound || ll > kSound)) {
    const double matchBefore = xb * xb / (xx * bb + 1e-9), matchLatest = xl * xl / (xx * ll + 1e-9);
    m_rerLagScore = 0.9f * m_rerLagScore + 0.1f * static_cast<float>(matchBefore - matchLatest);
  }
  const bool late = m_rerLagScore > 0.f;
  m_rerLearntUsed = late ? &m_rerLearntBefore : &m_rerLearnt;
  const VPFloatBuffer& held = late ? m_rerEchoBefore : m_rerEcho;
  if (!m_residualEstimator || !m_residualEstimator->ReRFrameIsEcho() || m_rerEchoOnset.length() < kBins ||
      m_rerEchoLater.length() < kBins)
    return held;
  // The frame's newer audio is the older audio of the hops after: where the far end starts a
  // syllable there, only their echo holds it, and with the reference above alone the onset passed
  // the reduction almost whole (a far-end syllable in an RT60 400 ms room, 25 dB less suppressed
  // for one frame). After echo alone the frame takes per bin the larger of the two; in and right
  // after a talk, whose frames are not echo alone, the later echo would take more of the second
  // voice than it takes of the echo.
  if (!late) BlendLastEcho(m_rerEchoLater);
  const VPFloatBuffer& later = late ? m_rerEcho : m_rerEchoLater;
  for (int k = 0; k < kBins; ++k) m_rerEchoOnset[k] = std::max(held[k], later[k]);
  return m_rerEchoOnset;
}

void VoiceProcessor::ReRGains(const VPComplexBuffer& spectrum, VPFloatBuffer& gains) {
  for (int k = 0; k < kBins; ++k) m_rerPower[k] = spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
  m_residualEstimator->EstimateReR(m_rerPower, *m_rerEchoUsed, m_frameCount, m_rerResidual, m_rerLearntUsed);
  m_suppressor->ComputeGainsReR(m_rerPower, m_rerResidual, gains, m_residualEstimator->ReRFrameIsEcho());
  gains[kBins - 1] = 0.f;
  for (int k = 0; k < kBins; ++k) gains[k] = 0.98f * gains[k] + kReRFloor;
}

void VoiceProcessor::ReRSynthesize(VPComplexBuffer& spectrum, const VPFloatBuffer& gains, float* y) {
  for (int k = 0; k < kBins; ++k) {
    spectrum[k].re *= gains[k];
    spectrum[k].im *= gains[k];
  }
  float* z = m_rerWork.data();
  VPRealIfftInto(spectrum.data(), kBins, z);
  const float* w4 = m_rerWindows.Window(VPWindowSet::kW4).data();
  for (int i = 0; i < kFrameLength; ++i) z[i] *= w4[i];
  for (int i = 0; i < kOverlap; ++i) z[i] += m_rerOverlap[kHop + i];
  const float scale = 2.f * 255.f / 512.f;
  for (int i = 0; i < kHop; ++i) y[i] = Whole(z[i] * scale);
  m_rerOverlap.swap(m_rerWork);
}

void VoiceProcessor::ReduceResidualEcho(const float* x, float* y) {
  m_rerEchoUsed = &ReREchoFor(x);
  ReRAnalyse(x, m_rerSpectrum);
  ReRGains(m_rerSpectrum, m_rerGains);
  ReRSynthesize(m_rerSpectrum, m_rerGains, y);
}

extern "C" int VoiceProcessorDoReR(const int16_t* in, const void*, int16_t* out, int n, const float*) {
  std::lock_guard<std::mutex> g(VoiceProcessorEntryLock());
  VoiceProcessor* vp = VoiceProcessorInstance();
  if (!vp || !vp->IsReREnabled()) return 0;
  if (n != kHop || !in || !out || !vp->Canceller()) return -1;
  float x[kHop], y[kHop];
  for (int i = 0; i < kHop; ++i) x[i] = in[i];
  vp->ReduceResidualEcho(x, y);
  for (int i = 0; i < kHop; ++i) out[i] = static_cast<int16_t>(y[i]);
  return 0;
}
