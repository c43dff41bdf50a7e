// Echo harness: far-end speech and noise bursts through an echo path with a given delay, echo
// return loss and optional soft clipping, a near end of low noise and a second voice in double
// talk. Prints far-only ERLE, convergence time, near-end loss in double talk and the time per
// 10 ms for our cancellers as the engine's echo node drives them (echo mode 1 with the sound-card
// delay the engine reports, 10 ms, and nlp mode 2; echo modes 2 and 3, the voice processor, which
// takes no delay) and, in the same run, for the echo canceller of libwebrtc-audio-processing
// (high suppression) given a delay: the true one, or one 60 ms off.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/aec/echo_runs.h"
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

Run Measure(const Scenario& s, const CancellerRun& c) {
  Run r;
  if (!c.ok) return r;
  r.fig = Evaluate(s, c.out);
  r.usPerFrame = c.usPer10ms;
  r.ok = true;
  return r;
}

#ifdef NV_HAVE_WEBRTC_APM
double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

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

void PrintRow(const std::string& name, const std::string& who, const Run& r) {
  std::string cells = "     -        -      -        -";
  if (r.ok) {
    cells = Cell(r.fig.erleDb, "%6.1f") + "  " +
            (r.fig.convergenceMs < 0 ? std::string("  never") : Cell(r.fig.convergenceMs, "%7.0f")) + " " +
            Cell(r.fig.nearLossDb, "%6.1f") + "  " + Cell(r.usPerFrame, "%7.1f");
  }
  std::printf("%-28s | %-26s | %s\n", name.c_str(), who.c_str(), cells.c_str());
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
    int anchorDelayMs;  // what the anchor is told; -1: the true delay
  };
  const Case cases[] = {
      {"delay 10 ms, ERL 6 dB", {160, 6.f, false}, -1},
      {"delay 10 ms, ERL 6, clip", {160, 6.f, true}, -1},
      {"delay 20 ms, ERL 12 dB", {320, 12.f, false}, -1},
      {"delay 40 ms, ERL 6 dB", {640, 6.f, false}, -1},
      {"delay 70 ms, ERL 6 dB", {1120, 6.f, false}, -1},
      {"delay 70 ms, told 10 ms", {1120, 6.f, false}, 10},
      {"delay 20 ms, told 80 ms", {320, 6.f, false}, 80},
      {"delay 120 ms, ERL 6 dB", {1920, 6.f, false}, -1},
      {"delay 200 ms, ERL 6 dB", {3200, 6.f, false}, -1},
      {"delay 200 ms, told 140 ms", {3200, 6.f, false}, 140},
      {"delay 300 ms, ERL 6 dB", {4800, 6.f, false}, -1},
      {"delay 400 ms, ERL 9 dB", {6400, 9.f, false}, -1},
      {"delay 500 ms, ERL 6 dB", {8000, 6.f, false}, -1},
  };
  std::printf("Echo harness, 16 kHz, %.1f s far-end speech with noise bursts, double talk from 9 s\n",
              static_cast<double>(m.farSpeech.size()) / kRate);
  std::printf(
      "ERLE: median over 100 ms far-only speech windows after convergence (dB); conv: ms from the far-end\n"
      "start to three windows at 15 dB; DT loss: second voice's attenuation in double talk (dB).\n"
      "Echo mode 1 is told 10 ms (as the engine's echo node does); modes 2 and 3 are told nothing (their\n"
      "latency, 32 and 44 ms, is taken out); the anchor is told the true delay unless the case says otherwise.\n\n");
  std::printf("%-28s | %-26s | %6s  %7s %6s  %7s\n", "case", "canceller", "ERLE", "conv", "DTloss", "us/10ms");
  for (const Case& c : cases) {
    const Scenario s = BuildScenario(m, c.path, 9.0);
    const int trueMs = c.path.delaySamples * 1000 / kRate;
    PrintRow(c.name, "mode 1 (told 10 ms)", Measure(s, RunAdaptiveCanceller(s, 10, 2)));
    PrintRow("", "mode 2", Measure(s, RunVoiceProcessor(s, 2, true)));
    PrintRow("", "mode 3", Measure(s, RunVoiceProcessor(s, 3, true)));
    Run anchor;
    const int told = c.anchorDelayMs < 0 ? trueMs : c.anchorDelayMs;
#ifdef NV_HAVE_WEBRTC_APM
    anchor = RunAnchor(s, told);
#endif
    PrintRow("", "webrtc-apm (told " + std::to_string(told) + " ms)", anchor);
    std::fflush(stdout);
  }
  return 0;
}
