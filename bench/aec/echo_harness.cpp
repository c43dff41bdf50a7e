// Echo harness: far-end speech and noise bursts through an echo path with a given delay, echo
// return loss and optional soft clipping, a near end of low noise and a second voice in double
// talk. Prints far-only ERLE, convergence time, near-end loss in double talk and the time per
// 10 ms frame for our canceller (driven as the engine's echo node drives it: two far frames then
// two near frames per 20 ms, a reported delay of 10 ms, nlp mode 2) and, in the same run, for the
// echo canceller of libwebrtc-audio-processing with its stream delay set to the true delay.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "aec/echo_canceller.h"
#include "bench/aec/echo_scenario.h"

#ifdef NV_HAVE_WEBRTC_APM
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

using namespace aecbench;

namespace {

struct Run {
  Figures fig;
  double usPerFrame = 0;
  bool ok = false;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

Run RunOurs(const Scenario& s, int nlpMode) {
  Run r;
  AecInstance* aec = nullptr;
  if (AecCreate(&aec) != 0) return r;
  if (AecInit(aec, kRate, kRate, static_cast<int16_t>(nlpMode)) != 0) {
    AecFree(aec);
    return r;
  }
  std::vector<float> out(s.mic.size());
  double busy = 0;
  size_t frames = 0;
  for (size_t n = 0; n + 2 * kFrame <= s.mic.size(); n += 2 * kFrame) {
    const auto t0 = std::chrono::steady_clock::now();
    AecFeedFarEnd(aec, &s.far[n], kFrame);
    AecFeedFarEnd(aec, &s.far[n + kFrame], kFrame);
    for (int k = 0; k < 2; ++k) {
      const float* nearBand[1] = {&s.mic[n + k * kFrame]};
      float* outBand[1] = {&out[n + k * kFrame]};
      AecProcess(aec, nearBand, 1, outBand, kFrame, 10, 0);
    }
    busy += Seconds(std::chrono::steady_clock::now() - t0);
    frames += 2;
  }
  AecFree(aec);
  r.fig = Evaluate(s, out);
  r.usPerFrame = 1e6 * busy / static_cast<double>(frames);
  r.ok = true;
  return r;
}

#ifdef NV_HAVE_WEBRTC_APM
int16_t ToPcm(float v) { return static_cast<int16_t>(std::lrint(std::fmax(-32768.f, std::fmin(32767.f, v)))); }

Run RunAnchor(const Scenario& s, int delayMs) {
  Run r;
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  if (!apm) return r;
  apm->echo_cancellation()->Enable(true);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  apm->echo_cancellation()->enable_metrics(true);
  webrtc::AudioFrame farFrame, nearFrame;
  std::vector<float> out(s.mic.size());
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
    apm->AnalyzeReverseStream(&farFrame);
    apm->set_stream_delay_ms(delayMs);
    apm->ProcessStream(&nearFrame);
    busy += Seconds(std::chrono::steady_clock::now() - t0);
    for (int i = 0; i < kFrame; ++i) out[n + i] = nearFrame.data_[i];
    ++frames;
  }
  r.fig = Evaluate(s, out);
  r.usPerFrame = 1e6 * busy / static_cast<double>(frames);
  r.ok = true;
  return r;
}
#endif

std::string Cell(double v, const char* fmt) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), fmt, v);
  return buf;
}

void PrintRow(const std::string& name, const Run& ours, const Run& anchor) {
  auto part = [](const Run& r) {
    if (!r.ok) return std::string("      -       -       -      -");
    return Cell(r.fig.erleDb, "%6.1f") + "  " +
           (r.fig.convergenceMs < 0 ? std::string("  never") : Cell(r.fig.convergenceMs, "%7.0f")) + " " +
           Cell(r.fig.nearLossDb, "%6.1f") + "  " + Cell(r.usPerFrame, "%6.1f");
  };
  std::printf("%-26s | %s | %s\n", name.c_str(), part(ours).c_str(), part(anchor).c_str());
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/nv_echo_harness_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) {
    std::fprintf(stderr, "echo harness: no temporary folder\n");
    return 1;
  }
  const Material m = MakeMaterial(dir, false);
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  if (m.farSpeech.empty()) {
    std::fprintf(stderr, "echo harness: espeak-ng or sox failed\n");
    return 1;
  }

  struct Case {
    const char* name;
    EchoPath path;
  };
  const Case cases[] = {
      {"delay 5 ms, ERL 6 dB", {80, 6.f, false}},
      {"delay 10 ms, ERL 6 dB", {160, 6.f, false}},
      {"delay 10 ms, ERL 12 dB", {160, 12.f, false}},
      {"delay 10 ms, ERL 6, clip", {160, 6.f, true}},
      {"delay 15 ms, ERL 9 dB", {240, 9.f, false}},
      {"delay 20 ms, ERL 6 dB", {320, 6.f, false}},
      {"delay 30 ms, ERL 6 dB", {480, 6.f, false}},
      {"delay 40 ms, ERL 6 dB", {640, 6.f, false}},
      {"delay 60 ms, ERL 6 dB", {960, 6.f, false}},
  };
  std::printf("Echo harness, 16 kHz, %.1f s far-end speech with noise bursts, double talk from 9 s\n",
              static_cast<double>(m.farSpeech.size()) / kRate);
  std::printf("ERLE: median over 100 ms far-only speech windows after convergence (dB); conv: ms from the far-end\n"
              "start to three windows at 15 dB; DT loss: second voice's attenuation in double talk (dB)\n\n");
  std::printf("%-26s | %-31s | %-31s\n", "", "ours (nlp 2, reported 10 ms)", "webrtc-audio-processing (high)");
  std::printf("%-26s | %6s  %7s %6s  %6s | %6s  %7s %6s  %6s\n", "case", "ERLE", "conv", "DTloss", "us/10ms", "ERLE",
              "conv", "DTloss", "us/10ms");
  for (const Case& c : cases) {
    const Scenario s = BuildScenario(m, c.path, 9.0);
    const Run ours = RunOurs(s, 2);
    Run anchor;
#ifdef NV_HAVE_WEBRTC_APM
    anchor = RunAnchor(s, c.path.delaySamples * 1000 / kRate);
#endif
    PrintRow(c.name, ours, anchor);
  }
  return 0;
}
