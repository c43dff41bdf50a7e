// The voice processor's C entry points, its frame pipeline and its per-hop analysis and
// synthesis (echo modes 2 and 3).
#include "aec/voice_processor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "aec/voice_processor_impl.h"

namespace {

std::atomic<VoiceProcessor*> g_instance{nullptr};
std::mutex g_entryLock;

constexpr int kSupportedWindow = 512;  // the band layouts are built for 512-point spectra

int16_t ToSample(float v) {
  if (!(v > -32768.f)) return v != v ? 0 : -32768;  // not a number gives 0
  if (v >= 32767.f) return 32767;
  return static_cast<int16_t>(v);  // truncation toward zero
}

void CopyInto(VPComplexBuffer& to, const VPComplexBuffer& from) {
  std::memcpy(to.data(), from.data(), sizeof(VPComplex) * static_cast<size_t>(std::min(to.length(), from.length())));
}

}  // namespace

VoiceProcessor::VoiceProcessor(int window, int hop, int poolParam)
    : m_window(window), m_hop(hop), m_poolParam(poolParam) {}

VoiceProcessor::~VoiceProcessor() { Release(); }

bool VoiceProcessor::Init(const char*) {
  if (m_pool) return false;  // built once
  if (m_window != kSupportedWindow || m_hop < 1 || m_hop > m_window / 2) return false;
  m_pool.reset(new VPBufferPool(m_poolParam));
  VPBufferPool::SetGlobal(m_pool.get());
  m_frameCount = 0;
  m_slot = 0;
  m_echoStat = 0;
  m_taps = 3;
  m_coherenceFrames = 3;
  m_nearIndex = 1;
  m_mode = 3;

  m_analysisWindows.reset(new VPBufferList<float>());
  m_analysisWindows->reshape(2, m_window);
  m_analysisWindows->zero();
  m_fill = m_window - m_hop;
  m_rerOverlap.resize(m_window);
  m_outputOverlap.resize(m_window);
  m_rerOverlap.zero();
  m_outputOverlap.zero();

  const int step = std::min((m_window / 2 - 32) / 31, 3);
  m_delayEstimator.reset(new VPDelayEstimator(m_window, m_hop, 32, step));
  bool ok = m_delayEstimator->Init("");

  m_rerInput.resize(512);
  m_rerInput.zero();
  m_rerWindows.Build(512);
  m_windows.reset(new VPWindowSet());
  m_windows->Build(512);

  m_canceller.reset(new VPEchocanceling(m_window, m_hop, kDelays, m_taps, m_coherenceFrames, m_nearIndex));
  m_suppressor.reset(new VPSuppressor());
  m_residualEstimator.reset(new VPResidualEstimator());

  for (VPComplexBuffer* b : {&m_error, &m_echo, &m_bestError, &m_bestEcho, &m_rerSpectrum}) b->resize(kBins);
  for (VPFloatBuffer* b : {&m_errorPower, &m_residual, &m_gains, &m_finalGains, &m_rerPower, &m_rerEcho,
                           &m_rerEchoBefore, &m_rerEchoLater, &m_rerEchoOnset, &m_rerResidual, &m_rerGains,
                           &m_rerLearnt, &m_rerLearntBefore})
    b->resize(kBins);
  m_candidateEchoPowers.reshape(kMaxCandidates, kBins);
  m_learntEchoPowers.reshape(2, kBins);
  m_learntEchoPowers.zero();
  m_rerLearnt.zero();
  m_rerLearntBefore.zero();
  m_rerLearntUsed = &m_rerLearnt;
  m_frame.resize(m_window);
  m_rerWork.resize(512);
  m_finalGains.zero();
  m_gains.zero();
  m_rerEcho.zero();  // no echo found before the first call
  m_rerEchoBefore.zero();
  m_rerEchoUsed = &m_rerEcho;
  std::memset(m_recentOutput, 0, sizeof(m_recentOutput));
  m_rerLagScore = 0.f;

  ok = m_canceller->Init() && ok;
  ok = m_residualEstimator->Init() && ok;
  ok = m_suppressor->Init(16000) == 0 && ok;
  ok = ok && !m_analysisWindows->operator[](1).empty() && !m_outputOverlap.empty() && !m_rerOverlap.empty() &&
       !m_rerInput.empty() && m_rerWindows.length() == 512 && m_windows->length() == 512 && !m_frame.empty() &&
       !m_rerWork.empty() && !m_rerSpectrum.empty() && !m_rerGains.empty() && !m_rerEchoOnset.empty() &&
       !m_rerLearntBefore.empty() && m_candidateEchoPowers.count() == kMaxCandidates &&
       !m_candidateEchoPowers[kMaxCandidates - 1].empty() && !m_learntEchoPowers[1].empty();
  if (!ok) Release();
  return ok;
}

void VoiceProcessor::Release() {
  m_rerOverlap.reset();
  m_outputOverlap.reset();
  m_analysisWindows.reset();
  m_windows.reset();
  m_canceller.reset();
  m_suppressor.reset();
  m_delayEstimator.reset();
  m_residualEstimator.reset();
  // Every buffer goes before the pool that holds its storage.
  m_rerInput.reset();
  m_rerWindows.Reset();
  for (VPComplexBuffer* b : {&m_error, &m_echo, &m_bestError, &m_bestEcho, &m_rerSpectrum}) b->reset();
  for (VPFloatBuffer* b : {&m_errorPower, &m_residual, &m_gains, &m_finalGains, &m_frame, &m_rerPower, &m_rerEcho,
                           &m_rerEchoBefore, &m_rerEchoLater, &m_rerEchoOnset, &m_rerResidual, &m_rerGains, &m_rerWork,
                           &m_rerLearnt, &m_rerLearntBefore})
    b->reset();
  m_candidateEchoPowers.reset();
  m_learntEchoPowers.reset();
  m_pool.reset();
  m_fill = 0;
}

void VoiceProcessor::AppendInput(const int16_t* nearEnd, const int16_t* farEnd, int k) {
  float* n = (*m_analysisWindows)[0].data() + m_fill;
  float* f = (*m_analysisWindows)[1].data() + m_fill;
  for (int i = 0; i < k; ++i) {
    n[i] = nearEnd[i];
    f[i] = farEnd[i];
  }
  m_fill += k;
}

int VoiceProcessor::Process(const int16_t* nearEnd, const int16_t* farEnd, int n, int capacity, int16_t* out) {
  if (!nearEnd || !farEnd || !out || !m_delayEstimator) return -1;
  if (IsReREnabled()) KeepEchoForReR();
  const int16_t* const written = out;
  int total = 0;
  while (m_fill + n >= m_window) {
    const int k = m_window - m_fill;
    AppendInput(nearEnd, farEnd, k);
    nearEnd += k;
    farEnd += k;
    n -= k;
    m_slot = n == 0 ? 1 : 0;
    if (capacity < m_hop) {  // the complete windows wait for the next call
      KeepOutput(written, total);
      return -1;
    }
    total += AnalyseHop(capacity, out, n);
    for (int w = 0; w < 2; ++w) {
      float* x = (*m_analysisWindows)[w].data();
      std::memmove(x, x + m_hop, sizeof(float) * static_cast<size_t>(m_window - m_hop));
    }
    m_fill = m_window - m_hop;
  }
  if (n > 0) AppendInput(nearEnd, farEnd, n);
  KeepOutput(written, total);
  return total;
}

int VoiceProcessor::AnalyseHop(int& capacity, int16_t*& out, int) {
  m_frameCount = m_frameCount > 200 ? 200 : m_frameCount + 1;
  VPDelayEstimator& est = *m_delayEstimator;
  est.Update((*m_analysisWindows)[0], (*m_analysisWindows)[1]);

  // Candidate delays, the canceller for each, the best one kept.
  bool marked[kDelays];
  const VPFloatBuffer& smoothed = est.SmoothedScores();
  const int most = m_canceller->MostAdapted();
  const int standIn = smoothed[VPDelayEstimator::kLags] > 0.f ? 0 : most;
  const int keep = m_canceller->AdaptedHops(most) >= kLearntHops ? most : -1;
  m_candidateCount = VPSelectCandidates(est.Scores(), smoothed, marked, standIn, keep);
  VPFrameList nearList;
  nearList.count = std::max(m_coherenceFrames, 3);
  for (int i = 0; i < nearList.count; ++i) {
    nearList.spectra[i] = &est.NearSpectrum(i);
    nearList.powers[i] = &est.NearPower(i);
  }
  const float nearEnergy = m_canceller->BandEnergy(*nearList.spectra[m_nearIndex]);
  // Echo mode 3: the filters hold while the residual reduction hears the second voice, and the
  // learnt candidates' echo goes to the reduction beside the winner's.
  const bool reduce = IsReREnabled();
  m_canceller->SetNearTalk(reduce && m_residualEstimator->ReRFindsTalk());
  int learnt = 0;
  bool found = false;
  VPDelayCandidate best;
  for (int d = 0; d < kDelays; ++d) {
    if (!marked[d]) continue;
    VPFrameList farList;
    farList.count = std::max(m_nearIndex + m_taps, nearList.count);
    for (int i = 0; i < farList.count; ++i) {
      farList.spectra[i] = &est.FarSpectrum(d + i);
      farList.powers[i] = &est.FarPower(d + i);
    }
    VPDelayCandidate c;
    c.residual = m_canceller->EvaluateDelay(nearList, farList, d, m_error, m_echo);
    if (c.residual < 0.f) continue;
    c.standing = m_canceller->Standing(d, c.residual, nearEnergy);
    c.echo = m_canceller->BandEnergy(m_echo);
    if (reduce && c.standing == VPStanding::kLearnt && learnt < kMaxCandidates) {
      float* p = m_candidateEchoPowers[learnt].data();
      for (int k = 0; k < kBins; ++k) p[k] = m_echo[k].re * m_echo[k].re + m_echo[k].im * m_echo[k].im;
      m_candidateResiduals[learnt++] = c.residual;
    }
    if (!found || VPDisplaces(c, best)) {
      found = true;
      best = c;
      m_bestDelay = d;
      CopyInto(m_bestError, m_error);
      CopyInto(m_bestEcho, m_echo);
    }
  }
  if (!found) {  // no delay could be evaluated: the near frame passes to the post-filter
    CopyInto(m_bestError, *nearList.spectra[m_nearIndex]);
    m_bestEcho.zero();
  }
  m_canceller->Commit(nearList, m_bestError, m_bestEcho, m_slot);
  if (reduce) KeepLearntEcho(found ? learnt : 0, best.residual, m_slot);

  // Residual echo, suppression gains, the mode's weighting.
  std::memcpy(m_errorPower.data(), m_canceller->ErrorPower(m_slot).data(), sizeof(float) * kBins);
  m_residualEstimator->EstimateAec(m_errorPower, m_canceller->EchoPower(m_slot), m_frameCount, m_residual);
  m_suppressor->ComputeGainsAec(m_errorPower, m_residual, m_gains);
  m_gains[kBins - 1] = 0.f;
  const float w = m_mode == 2 ? 1.f : 0.3f;
  for (int k = 0; k < kBins; ++k) {
    m_finalGains[k] = w * m_gains[k] + (1.f - w);
    m_bestError[k].re *= m_finalGains[k];
    m_bestError[k].im *= m_finalGains[k];
  }
  VPRealIfftInto(m_bestError.data(), kBins, m_frame.data());
  SynthesizeHop(m_frame, m_outputOverlap, out);
  out += m_hop;
  capacity -= m_hop;
  return m_hop;
}

// The winner is the filter that leaves the least residual over the whole band; another learnt
// filter that fits the hop nearly as well can hold echo that the winner misses in some bins (a
// filter that adapted little there). Taking only the winner's echo, the residual reduction took
// the echo in those bins for the second voice and opened its gates to it: one 100 ms window of
// such echo, 20 dB above the rest, cost a room up to 4.6 dB of its energy-weighted ERLE, and more
// often with less noise at the microphone, which no longer covered it.
void VoiceProcessor::KeepLearntEcho(int learnt, float best, int slot) {
  VPLargestNearEcho(m_canceller->EchoPower(slot), m_candidateEchoPowers, m_candidateResiduals, learnt, best,
                    kNearWinner, m_learntEchoPowers[slot]);
}

int VoiceProcessor::SynthesizeHop(VPFloatBuffer& frame, VPFloatBuffer& overlap, int16_t* out) {
  // The frame is windowed in place and then becomes the overlap memory (the old memory becomes
  // the work buffer).
  float* y = frame.data();
  const float* w2 = m_windows->Window(VPWindowSet::kW2).data();
  for (int i = 0; i < m_window; ++i) y[i] *= w2[i];
  for (int i = 0; i < m_window - m_hop; ++i) y[i] += overlap[m_hop + i];
  const float scale = static_cast<float>(2 * m_hop) / static_cast<float>(m_window);
  for (int i = 0; i < m_hop; ++i) out[i] = ToSample(y[i] * scale);
  overlap.swap(frame);
  return m_hop;
}

// ---- C entry points ----

// The engine makes these calls from its capture thread only; the lock keeps the one instance
// whole should two engines of a process (or a host) call at the same time.
std::mutex& VoiceProcessorEntryLock() { return g_entryLock; }

extern "C" {

int VoiceProcessorCreate(int window, int hop, int poolParam) {
  std::lock_guard<std::mutex> g(g_entryLock);
  if (g_instance.load(std::memory_order_acquire)) return 1;
  VoiceProcessor* vp = new VoiceProcessor(window, hop, poolParam);
  g_instance.store(vp, std::memory_order_release);
  return vp->Init("") ? 1 : 0;
}

void VoiceProcessorSetMode(int mode) {
  std::lock_guard<std::mutex> g(g_entryLock);
  if (VoiceProcessor* vp = g_instance.load(std::memory_order_acquire)) vp->SetMode(mode);
}

int VoiceProcessorProcess(const int16_t* nearEnd, const int16_t* farEnd, int n, int capacity, int16_t* out) {
  std::lock_guard<std::mutex> g(g_entryLock);
  VoiceProcessor* vp = g_instance.load(std::memory_order_acquire);
  return vp ? vp->Process(nearEnd, farEnd, n, capacity, out) : -1;
}

int VoiceProcessorGetEchoStat(void) {
  std::lock_guard<std::mutex> g(g_entryLock);
  VoiceProcessor* vp = g_instance.load(std::memory_order_acquire);
  return vp ? vp->EchoStat() : 0;
}

int VoiceProcessorIsReREnabled(void) {
  std::lock_guard<std::mutex> g(g_entryLock);
  VoiceProcessor* vp = g_instance.load(std::memory_order_acquire);
  return vp && vp->IsReREnabled() ? 1 : 0;
}

void VoiceProcessorDestroy(void) {
  std::lock_guard<std::mutex> g(g_entryLock);
  VoiceProcessor* vp = g_instance.exchange(nullptr, std::memory_order_acq_rel);
  if (!vp) return;
  vp->Release();
  delete vp;
}

}  // extern "C"

VoiceProcessor* VoiceProcessorInstance(void) { return g_instance.load(std::memory_order_acquire); }
