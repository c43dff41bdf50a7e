/*
 * Runs two library echo cancellers over a scenario's far-end and microphone signals and returns
 * the output, the processing time per 10 ms and a success flag. Both runs convert the float
 * samples to 16-bit PCM, feed whole frames in order and time only the library calls. Samples after
 * the last whole frame stay zero in the output, which keeps the microphone's length.
 */
#include "bench/aec/echo_anchors.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace aecbench {
namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Clamps before rounding, because a value outside 16 bits would not survive the cast: 40000
// becomes 32767.
int16_t ToPcm(float v) { return static_cast<int16_t>(std::lrint(std::fmax(-32768.f, std::fmin(32767.f, v)))); }

}  // namespace

// The far signal must be at least as long as the microphone's, since both are read at the same
// index. Any early return leaves ok false, even when part of the output is already filled.
CancellerRun RunWebrtcApm(const Scenario& s, int delayMs, bool highSuppression) {
  CancellerRun r;
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  if (!apm) return r;
  if (apm->high_pass_filter()->Enable(true) != 0 || apm->echo_cancellation()->Enable(true) != 0) return r;
  if (apm->echo_cancellation()->set_suppression_level(highSuppression ? webrtc::EchoCancellation::kHighSuppression
                                                                      : webrtc::EchoCancellation::kModerateSuppression) != 0)
    return r;
  webrtc::AudioFrame farFrame, nearFrame;
  r.out.assign(s.mic.size(), 0.f);
  double busy = 0;
  size_t frames = 0;
  for (size_t n = 0; n + kFrame <= s.mic.size(); n += kFrame) {
    for (webrtc::AudioFrame* f : {&farFrame, &nearFrame}) {
      f->sample_rate_hz_ = kRate;
      f->num_channels_ = 1;
      f->samples_per_channel_ = kFrame;
    }
    for (int i = 0; i < kFrame; ++i) {
      farFrame.data_[i] = ToPcm(s.far[n + i]);
      nearFrame.data_[i] = ToPcm(s.mic[n + i]);
    }
    const auto t0 = std::chrono::steady_clock::now();
    // The far frame goes in before the microphone frame that may hold its echo, and the delay is
    // told again before each ProcessStream, as the library expects while echo cancellation is on.
    if (apm->AnalyzeReverseStream(&farFrame) != 0) return r;
    apm->set_stream_delay_ms(delayMs);
    if (apm->ProcessStream(&nearFrame) != 0) return r;
    busy += Seconds(std::chrono::steady_clock::now() - t0);
    for (int i = 0; i < kFrame; ++i) r.out[n + i] = nearFrame.data_[i];
    ++frames;
  }
  r.usPer10ms = frames ? 1e6 * busy / static_cast<double>(frames) : 0;
  r.ok = true;
  return r;
}

CancellerRun RunSpeexdsp(const Scenario& s, int alignMs, int tailMs) {
  CancellerRun r;
  constexpr int kSpeexFrame = 2 * kFrame;  // 20 ms, as speexdsp's manual advises
  int rate = kRate;
  // The tail is passed in samples: 200 ms at 16 kHz is 3200.
  SpeexEchoState* echo = speex_echo_state_init(kSpeexFrame, tailMs * kRate / 1000);
  SpeexPreprocessState* pre = echo ? speex_preprocess_state_init(kSpeexFrame, kRate) : nullptr;
  // A null pre covers both failures; only an echo state that was made needs freeing.
  if (!pre) {
    if (echo) speex_echo_state_destroy(echo);
    return r;
  }
  // The echo state assumes 8 kHz until it is told the rate.
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  // Lets the preprocessor take its residual echo estimate from the canceller, so it has to run
  // after the canceller on each frame.
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  const size_t align = static_cast<size_t>(alignMs) * kRate / 1000;
  const size_t n = s.mic.size() - s.mic.size() % kSpeexFrame;
  std::vector<int16_t> mic(n), far(n, 0), out(n, 0);
  for (size_t i = 0; i < n; ++i) {
    mic[i] = ToPcm(s.mic[i]);
    // Delays the far end behind leading silence: with 120 ms, far[1920] takes s.far[0] and the
    // samples before it stay zero.
    if (i >= align) far[i] = ToPcm(s.far[i - align]);
  }
  double busy = 0;
  for (size_t at = 0; at < n; at += kSpeexFrame) {
    const auto t0 = std::chrono::steady_clock::now();
    speex_echo_cancellation(echo, &mic[at], &far[at], &out[at]);
    speex_preprocess_run(pre, &out[at]);
    busy += Seconds(std::chrono::steady_clock::now() - t0);
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  r.out.assign(s.mic.size(), 0.f);
  // Moves the output one frame earlier, so out[320] lands at 0 and the last frame's place stays
  // zero. Adding on the left of the test avoids an unsigned wrap when n is 0.
  for (size_t i = 0; i + kSpeexFrame < n; ++i) r.out[i] = out[i + kSpeexFrame];
  // Divides by the number of 10 ms blocks, not of 20 ms frames: 16000 samples count as 100.
  r.usPer10ms = n ? 1e6 * busy / (static_cast<double>(n) / kFrame) : 0;
  r.ok = true;
  return r;
}

// Hashes bit patterns, so 0 and -0 give different digests; shifting the bytes out low end first
// makes the result independent of the machine's byte order.
uint64_t Digest(const CancellerRun& r) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the samples' bits
  for (float v : r.out) {
    uint32_t bits;
    static_assert(sizeof(bits) == sizeof(v), "float is 32 bits");
    std::memcpy(&bits, &v, sizeof(bits));
    for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
  }
  return h;
}

}  // namespace aecbench
