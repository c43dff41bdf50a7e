// Voice-activity benchmark at 16 kHz, 20 ms frames, on speech of two espeak-ng talkers (clean,
// and with white, pink and babble noise at 20, 10, 5 and 0 dB SNR), against reference labels from
// the clean speech: hit rate, false-alarm rate, onset clipping and hangover of
// - the voice-activity detector of libwebrtc-audio-processing at modes 1 and 3 (its own calls),
// - our frame decision at level 1 (as the capture node sets it; it must equal the library's),
// - our block voice probability of type 3 (probability >= 0.5 per 10 ms block),
// - our pitch gate of type 20 at gate levels 1 and 3 (frame passed, not muted);
// and digests of our decisions and of the probabilities behind them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audiodsp/vad.h"
#include "audiodsp/vad_pro.h"
#include "audiodsp/webrtc_vad_core.h"
#include "bench_signal.h"
#include "voice_material.h"

namespace {

using dspbench::NoiseKind;
using dspbench::VoiceMaterial;

constexpr int kRate = 16000, kFrame = 320;

// Decisions per 10 ms block for a whole signal.
using Decisions = std::vector<uint8_t>;

// FNV-1a digests over every condition of what our detectors decided (the frame decision, the
// gate's open or muted state, the block decisions) and, bit for bit, of the probabilities behind
// them: a faster build shows that it decides the same.
struct Digest {
  uint32_t h = 2166136261u;
  void Add(uint32_t v) {
    for (int b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xffu)) * 16777619u;
  }
  void Add(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof(u));
    Add(u);
  }
};
Digest g_decisions, g_probabilities;

Decisions RunLibrary(const std::vector<int16_t>& x, int mode) {
  WebRtcVadInst* vad = WebRtcVad_Create();
  WebRtcVad_Init(vad);
  WebRtcVad_set_mode(vad, mode);
  Decisions d;
  for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) {
    const uint8_t r = WebRtcVad_Process(vad, kRate, x.data() + at, kFrame) == 1;
    d.push_back(r);
    d.push_back(r);
  }
  WebRtcVad_Free(vad);
  return d;
}

// Our type 3 as the capture node drives it: Init, level 1; per frame the decision, then the two
// block probabilities.
void RunVad(const std::vector<int16_t>& x, Decisions* frame, Decisions* prob) {
  audiodsp::IDsp* dsp = nullptr;
  audiodsp::CreateDsp(audiodsp::kDspVad, &dsp);
  auto* vad = dynamic_cast<audiodsp::IVad*>(dsp);
  vad->Init(kRate, 1);
  vad->SetVadLevel(1);
  for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) {
    std::vector<int16_t> f(x.begin() + at, x.begin() + at + kFrame);
    const int result = dsp->ProcessInPlace(f.data(), kRate, 1, 2 * kFrame);
    const uint8_t r = result != 0;
    frame->push_back(r);
    frame->push_back(r);
    const float* p = vad->GetVoiceProb();
    prob->push_back(p && p[0] >= 0.5f);
    prob->push_back(p && p[1] >= 0.5f);
    g_decisions.Add(static_cast<uint32_t>(result + 1) | (prob->end()[-2] << 2) | (prob->back() << 3));
    if (p) {
      g_probabilities.Add(p[0]);
      g_probabilities.Add(p[1]);
    }
    vad->ShiftVoiceProb();
  }
  dsp->Release();
}

// Our type 20 as the capture node drives it with the pitch switch on.
Decisions RunGate(const std::vector<int16_t>& x, int gateLevel) {
  audiodsp::IDsp* dsp = nullptr;
  audiodsp::CreateDsp(audiodsp::kDspPitchVad, &dsp);
  auto* vad = dynamic_cast<audiodsp::IVad*>(dsp);
  vad->Init(kRate, 1);
  vad->SetVadLevel(1);
  vad->EnablePitchVad(true);
  vad->SetPitchVadLevel(gateLevel);
  Decisions d;
  for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) {
    std::vector<int16_t> f(x.begin() + at, x.begin() + at + kFrame);
    const int result = dsp->ProcessInPlace(f.data(), kRate, 1, 2 * kFrame);
    vad->ApplyPitchGate(f.data(), 2 * kFrame);
    const auto* pro = dynamic_cast<audiodsp::CVadPro*>(dsp);
    const uint8_t r = pro->Gate().gateOpen == 1;
    g_decisions.Add(static_cast<uint32_t>(result + 1) | (static_cast<uint32_t>(r) << 2));
    g_probabilities.Add(pro->MaxProb());
    g_probabilities.Add(pro->ProbMeanValue());
    d.push_back(r);
    d.push_back(r);
  }
  dsp->Release();
  return d;
}

struct Figures {
  double hit = 0, falseAlarm = 0, onsetMs = 0, hangoverMs = 0;
};

// Per 10 ms block. Segments: runs of active labels of at least 100 ms. Onset clipping: blocks
// from a segment's start to its first detection (the whole segment when never detected).
// Hangover: detected blocks right after a segment's end (up to 1 s). False alarms: detections
// among the inactive blocks more than 300 ms after a segment end.
Figures Score(const std::vector<uint8_t>& ref, const Decisions& d) {
  const size_t n = std::min(ref.size(), d.size());
  size_t speech = 0, hits = 0, quiet = 0, alarms = 0, segments = 0, onset = 0, hang = 0;
  size_t sinceEnd = 1000;
  for (size_t i = 0; i < n;) {
    if (!ref[i]) {
      if (sinceEnd > 30) {
        ++quiet;
        alarms += d[i];
      }
      ++sinceEnd;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && ref[j]) ++j;
    for (size_t k = i; k < j; ++k) hits += d[k];
    speech += j - i;
    if (j - i >= 10) {
      ++segments;
      size_t k = i;
      while (k < j && !d[k]) ++k;
      onset += k - i;
      size_t h = j;
      while (h < n && h < j + 100 && !ref[h] && d[h]) ++h;
      hang += h - j;
    }
    sinceEnd = 0;
    i = j;
  }
  Figures f;
  f.hit = speech ? 100.0 * hits / speech : 0;
  f.falseAlarm = quiet ? 100.0 * alarms / quiet : 0;
  f.onsetMs = segments ? 10.0 * onset / segments : 0;
  f.hangoverMs = segments ? 10.0 * hang / segments : 0;
  return f;
}

const char* const kNames[] = {"webrtc vad 1", "webrtc vad 3", "ours frame 1", "ours prob 3", "ours gate 1",
                              "ours gate 3"};
constexpr int kDetectors = 6;

}  // namespace

int main() {
  const VoiceMaterial m = dspbench::MakeVoiceMaterial(kRate);
  if (m.speech.empty()) {
    std::printf("espeak-ng or sox is missing: no material\n");
    return 1;
  }
  std::printf("Material: %.1f s of speech (two talkers, %.0f %% active), 16 kHz, 20 ms frames.\n",
              m.speech.size() / double(kRate), 100.0 * std::count(m.active.begin(), m.active.end(), 1) / m.active.size());
  struct Condition {
    NoiseKind kind;
    double snr;  // 99: clean
  };
  std::vector<Condition> conditions = {{NoiseKind::kWhite, 99}};
  for (double snr : {20.0, 10.0, 5.0, 0.0}) {
    for (NoiseKind k : {NoiseKind::kWhite, NoiseKind::kPink, NoiseKind::kBabble}) conditions.push_back({k, snr});
  }
  bool identical = true;
  double busy[kDetectors] = {};
  std::printf("\n| condition       |");
  for (const char* n : kNames) std::printf(" %-25s |", n);
  std::printf("\n|                 |");
  for (int i = 0; i < kDetectors; ++i) std::printf(" %5s %5s %6s %6s |", "hit%", "fa%", "onset", "hang");
  std::printf("\n|-----------------|");
  for (int i = 0; i < kDetectors; ++i) std::printf("---------------------------|");
  std::printf("\n");
  for (size_t c = 0; c < conditions.size(); ++c) {
    const Condition& cond = conditions[c];
    const std::vector<int16_t> x =
        cond.snr > 90 ? m.speech : dspbench::MixAtSnr(m, dspbench::MakeNoise(cond.kind, m, 11 + static_cast<uint32_t>(c)), cond.snr);
    Decisions d[kDetectors];
    double t = dspbench::NowUs();
    d[0] = RunLibrary(x, 1);
    busy[0] += dspbench::NowUs() - t;
    t = dspbench::NowUs();
    d[1] = RunLibrary(x, 3);
    busy[1] += dspbench::NowUs() - t;
    t = dspbench::NowUs();
    RunVad(x, &d[2], &d[3]);
    busy[2] += dspbench::NowUs() - t;
    busy[3] = busy[2];
    t = dspbench::NowUs();
    d[4] = RunGate(x, 1);
    busy[4] += dspbench::NowUs() - t;
    t = dspbench::NowUs();
    d[5] = RunGate(x, 3);
    busy[5] += dspbench::NowUs() - t;
    identical = identical && d[0] == d[2];
    char name[32];
    if (cond.snr > 90) {
      std::snprintf(name, sizeof(name), "clean");
    } else {
      std::snprintf(name, sizeof(name), "%s %2.0f dB", dspbench::NoiseName(cond.kind), cond.snr);
    }
    std::printf("| %-15s |", name);
    for (int i = 0; i < kDetectors; ++i) {
      const Figures f = Score(m.active, d[i]);
      std::printf(" %5.1f %5.1f %6.0f %6.0f |", f.hit, f.falseAlarm, f.onsetMs, f.hangoverMs);
    }
    std::printf("\n");
  }
  const double frames = static_cast<double>(conditions.size() * (m.speech.size() / kFrame));
  std::printf("\nonset and hang in ms. Our frame decisions %s the library's on every frame.\n",
              identical ? "equal" : "DIFFER FROM");
  std::printf("Time per 20 ms frame (us): library vad %.1f, ours type 3 (decision and probability) %.1f, "
              "ours type 20 with the gate %.1f\n",
              busy[0] / frames, busy[2] / frames, busy[4] / frames);
  std::printf("Digests over every condition of our decisions (frame, block and gate) %08x and of the probabilities\n"
              "behind them %08x.\n",
              g_decisions.h, g_probabilities.h);
  return identical ? 0 : 1;
}
