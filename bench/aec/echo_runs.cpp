/*
 * Feeds a scenario frame by frame to the adaptive canceller or to the process-wide voice
 * processor, timing the calls and collecting the output in a CancellerRun. `ok` starts false and
 * is set at the end, so an early return reads as a failed run. RunVoiceProcessor also records the
 * power before and after the linear filters for every hop, which LinearErleDb later sums over the
 * windows that Evaluate chose.
 */
#include "bench/aec/echo_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "aec/echo_canceller.h"
#include "aec/voice_processor.h"
#include "aec/voice_processor_impl.h"

namespace aecbench {
namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Truncates toward zero; the range checks come first because converting a float beyond int16_t is
// undefined.
int16_t ToPcm(float v) {
  if (v >= 32767.f) return 32767;
  if (v <= -32768.f) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

int VoiceProcessorLatency(int mode) { return mode == 3 ? 512 + 192 : 512; }

CancellerRun RunAdaptiveCanceller(const Scenario& s, int reportedDelayMs, int nlpMode) {
  CancellerRun r;
  AecInstance* aec = nullptr;
  if (AecCreate(&aec) != 0) return r;
  if (AecInit(aec, kRate, kRate, static_cast<int16_t>(nlpMode)) != 0) {
    AecFree(aec);
    return r;
  }
  r.out.assign(s.mic.size(), 0.f);
  double busy = 0;
  size_t frames = 0;
  for (size_t n = 0; n + 2 * kFrame <= s.mic.size(); n += 2 * kFrame) {
    const auto t0 = std::chrono::steady_clock::now();
    // Both far frames go in before the near frames of the same 20 ms, the order in which the
    // engine drives this mode.
    AecFeedFarEnd(aec, &s.far[n], kFrame);
    AecFeedFarEnd(aec, &s.far[n + kFrame], kFrame);
    for (int k = 0; k < 2; ++k) {
      const float* nearBand[1] = {&s.mic[n + k * kFrame]};
      float* outBand[1] = {&r.out[n + k * kFrame]};
      AecProcess(aec, nearBand, 1, outBand, kFrame, static_cast<int16_t>(reportedDelayMs), 0);
    }
    busy += Seconds(std::chrono::steady_clock::now() - t0);
    frames += 2;
  }
  AecFree(aec);
  // `frames` counts 10 ms frames, two per pass: 0.3 s of work over 3000 frames is 100 us.
  r.usPer10ms = frames ? 1e6 * busy / static_cast<double>(frames) : 0;
  r.ok = true;
  return r;
}

CancellerRun RunVoiceProcessor(const Scenario& s, int mode, bool quiet) {
  CancellerRun r;
  constexpr int kBlock = 2 * kFrame;  // 20 ms
  if (VoiceProcessorCreate(512, 160, 10) != 1) {
    VoiceProcessorDestroy();
    return r;
  }
  VoiceProcessorSetMode(mode);
  const size_t n = s.mic.size() - s.mic.size() % kBlock;
  std::vector<int16_t> nearPcm(n), farPcm(n), outPcm(n, 0);
  for (size_t i = 0; i < n; ++i) {
    nearPcm[i] = ToPcm(s.mic[i]);
    farPcm[i] = ToPcm(s.far[i]);
  }
  double busy = 0;
  bool ok = true;
  for (size_t at = 0; at < n; at += kBlock) {
    const auto t0 = std::chrono::steady_clock::now();
    // The call stands before `&& ok`, so a failed block does not stop the later ones from being
    // processed.
    ok = VoiceProcessorProcess(&nearPcm[at], &farPcm[at], kBlock, kBlock, &outPcm[at]) == kBlock && ok;
    if (mode == 3) ok = VoiceProcessorDoReR(&outPcm[at], nullptr, &outPcm[at], kBlock, nullptr) == 0 && ok;
    busy += Seconds(std::chrono::steady_clock::now() - t0);
    // The call's two hops cleaned the near frames now 2 and 1 hops old.
    const VoiceProcessor* vp = VoiceProcessorInstance();
    for (int slot = 0; slot < 2 && vp; ++slot) {
      const VPFloatBuffer& nearPower = vp->DelayEstimator()->NearPower(2 - slot);
      const VPFloatBuffer& errorPower = vp->Canceller()->ErrorPower(slot);
      double a = 0, e = 0;
      for (int k = 1; k < 256; ++k) {
        a += nearPower[k];
        e += errorPower[k];
      }
      r.linearNear.push_back(a);
      r.linearError.push_back(e);
    }
  }
  // Earlier text must leave the buffer before standard output is redirected, and the text printed
  // by the destroy call must be flushed before it is restored; otherwise lines end up on the wrong
  // side.
  std::fflush(stdout);
  const int saved = quiet ? dup(STDOUT_FILENO) : -1;
  const int sink = saved >= 0 ? open("/dev/null", O_WRONLY) : -1;
  if (sink >= 0) dup2(sink, STDOUT_FILENO);
  VoiceProcessorDestroy();
  std::fflush(stdout);
  if (sink >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(sink);
  }
  if (saved >= 0) close(saved);
  const size_t lag = static_cast<size_t>(VoiceProcessorLatency(mode));
  r.out.assign(s.mic.size(), 0.f);
  for (size_t i = 0; i + lag < n; ++i) r.out[i] = outPcm[i + lag];
  r.usPer10ms = n ? 1e6 * busy / (static_cast<double>(n) / kFrame) : 0;
  r.ok = ok;
  return r;
}

// Hop j centres on sample 160 j - 256, hence the added 256. A window starting at 16000 takes hops
// 101 to 110. Powers are summed before the ratio, so loud hops weigh more.
double LinearErleDb(const CancellerRun& run, const Figures& fig) {
  double a = 0, e = 0;
  for (size_t start : fig.windowStarts) {
    // Hop j cleaned the near window of samples 160 j - 512 .. 160 j.
    for (size_t j = (start + 256) / kFrame; j < (start + 10 * kFrame + 256) / kFrame && j < run.linearNear.size(); ++j) {
      a += run.linearNear[j];
      e += run.linearError[j];
    }
  }
  return e > 0 ? 10.0 * std::log10(a / e) : 0.0;
}

}  // namespace aecbench
