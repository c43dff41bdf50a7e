/*
 * Builds the test signals: clean speech of two talkers with an activity label per 10 ms, a babble
 * track of equal length, and noises that are scaled and added at a chosen SNR. MakeVoiceMaterial
 * comes first, since MakeNoise takes length, rate and babble from its result and MixAtSnr takes
 * speech and labels. Labels are computed on the clean speech before noise is added, so they hold
 * for every mix. The same labels choose the frames that define speech power, which keeps pauses
 * from lowering the level the SNR refers to.
 */
#include "voice_material.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "bench_signal.h"

namespace dspbench {
namespace {

const std::vector<std::string> kTalkerA = {
    "Hold the bridge until the second team arrives, then fall back to the north gate.",
    "I see three of them behind the tower. Watch your left side and keep moving.",
    "Nice shot. Reload now, and meet me at the supply drop before the storm closes in.",
    "We have twenty seconds left on the clock, so push together on my signal.",
};
const std::vector<std::string> kTalkerB = {
    "Copy that, I am on my way with the medical kit and two extra shields.",
    "Wait, there is another squad coming over the hill right now.",
    "Cover me while I open the door. Three, two, one, go.",
    "Good game everyone. Same team for the next round?",
};
const std::vector<std::string> kBabble = {
    "The weather in the mountains changes quickly, so always carry a warm jacket and some water.",
    "Our meeting moved to Thursday afternoon because half of the team is travelling this week.",
    "She ordered the soup of the day, a slice of bread and a large glass of orange juice.",
    "Turn left at the second traffic light and the museum will be on your right hand side.",
    "Remember to save your progress before the boss fight, the checkpoint is far behind.",
    "The library closes at nine, but the reading room stays open for students until midnight.",
};
// Indexed together with kBabble, so it needs a voice for every sentence there.
const char* const kBabbleVoices[] = {"en-us", "en-gb", "en+f2", "en+m3", "en-gb-scotland", "en+f4"};

// Per 10 ms frame: active when the frame's rms lies within 40 dB of the loud frames (the 95th
// percentile); gaps of less than 80 ms inside speech are bridged.
std::vector<uint8_t> Labels(const std::vector<int16_t>& x, int rate) {
  // At 16000 Hz a frame is 160 samples; samples after the last whole frame get no label.
  const size_t f = rate / 100, frames = x.size() / f;
  std::vector<double> rms(frames);
  for (size_t i = 0; i < frames; ++i) {
    double e = 0;
    for (size_t k = 0; k < f; ++k) e += double(x[i * f + k]) * x[i * f + k];
    rms[i] = std::sqrt(e / f);
  }
  std::vector<double> sorted = rms;
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted.empty() ? 0 : sorted[sorted.size() * 95 / 100];
  std::vector<uint8_t> a(frames);
  // A factor of 0.01 in amplitude is 40 dB. With loud at 5000, frames above 50 are active. The
  // strict comparison leaves an all-zero signal inactive.
  for (size_t i = 0; i < frames; ++i) a[i] = rms[i] > loud * 0.01;
  size_t last = SIZE_MAX;
  for (size_t i = 0; i < frames; ++i) {
    if (!a[i]) continue;
    // With the last active frame at 10, activity at 18 fills the 7 frames between (70 ms), while
    // activity at 19 leaves a gap of 8 (80 ms) open. Only frames behind i are written, so the scan
    // is not affected.
    if (last != SIZE_MAX && i - last > 1 && i - last <= 8) std::fill(a.begin() + last, a.begin() + i, 1);
    last = i;
  }
  return a;
}

double Power(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return n ? e / n : 0;
}

void ScalePeak(std::vector<int16_t>& x, double peak) {
  // Starting at 1 avoids a division by zero for silence. Taking the magnitude as int lets -32768
  // become 32768.
  int m = 1;
  for (int16_t v : x) m = std::max(m, std::abs(static_cast<int>(v)));
  for (int16_t& v : x) v = static_cast<int16_t>(std::lround(v * peak / m));
}

}  // namespace

VoiceMaterial MakeVoiceMaterial(int rate) {
  VoiceMaterial m;
  m.rate = rate;
  std::vector<bool> pause;
  std::vector<int16_t> a = EspeakSpeech(kTalkerA, rate, 0.8, &pause, "en");
  std::vector<int16_t> b = EspeakSpeech(kTalkerB, rate, 0.8, &pause, "en+f3");
  // Empty speech is the failure signal that callers test for.
  if (a.empty() || b.empty()) return m;
  ScalePeak(a, 20000);
  ScalePeak(b, 20000);
  // The zeros are part of the labelled signal, so speech and labels stay aligned, and these 50
  // frames count as inactive.
  m.speech.assign(rate / 2, 0);  // a lead-in for the estimators
  m.speech.insert(m.speech.end(), a.begin(), a.end());
  m.speech.insert(m.speech.end(), b.begin(), b.end());
  m.active = Labels(m.speech, rate);
  // Babble: six other talkers, each looped from its own offset.
  std::vector<double> sum(m.speech.size(), 0.0);
  for (size_t t = 0; t < kBabble.size(); ++t) {
    // Each talker says its own sentence and the next one, wrapping round: the last of the six says
    // sentences 5 and 0.
    std::vector<int16_t> talker = EspeakSpeech({kBabble[t], kBabble[(t + 1) % kBabble.size()]}, rate, 0.2, &pause,
                                               kBabbleVoices[t]);
    // One missing voice discards everything, speech included, so the caller sees an empty result
    // instead of thinner babble.
    if (talker.empty()) return VoiceMaterial();
    ScalePeak(talker, 10000);
    // Talker t starts t sixths into its own loop, which keeps the talkers from all beginning at
    // once.
    const size_t offset = talker.size() * t / kBabble.size();
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += talker[(i + offset) % talker.size()];
  }
  m.babble.resize(sum.size());
  // Six peaks of 10000 can reach 60000, which the division brings down to 24000, within 16 bits.
  for (size_t i = 0; i < sum.size(); ++i) m.babble[i] = static_cast<int16_t>(std::clamp(sum[i] / 2.5, -32768.0, 32767.0));
  return m;
}

const char* NoiseName(NoiseKind kind) {
  switch (kind) {
    case NoiseKind::kWhite: return "white";
    case NoiseKind::kPink: return "pink";
    case NoiseKind::kBabble: return "babble";
    case NoiseKind::kHum: return "hum 50 Hz";
  }
  return "";
}

// The same kind, material and seed give the same samples; babble and hum do not depend on the
// seed. The absolute level is not important for MixAtSnr, which measures it and rescales.
std::vector<int16_t> MakeNoise(NoiseKind kind, const VoiceMaterial& m, uint32_t seed) {
  const size_t n = m.speech.size();
  std::vector<int16_t> out(n);
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 3000);
  // State of the pink filter, which must persist from sample to sample.
  double b0 = 0, b1 = 0, b2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    switch (kind) {
      case NoiseKind::kWhite: v = g(rng); break;
      case NoiseKind::kPink: {
        const double w = g(rng);  // Kellet's economy pink filter
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        v = (b0 + b1 + b2 + w * 0.1848) * 0.5;
        break;
      }
      case NoiseKind::kBabble: v = m.babble[i]; break;
      case NoiseKind::kHum: {
        const double t = static_cast<double>(i) / m.rate;
        for (int k = 1; k <= 5; ++k) v += 3000.0 / k * std::sin(2 * M_PI * 50 * k * t + 0.7 * k);
        break;
      }
    }
    // lround returns long, so the limits carry the l suffix to give clamp a single type.
    out[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768l, 32767l));
  }
  return out;
}

double ActiveSpeechPower(const VoiceMaterial& m) {
  // Must match the frame length in Labels, or the labels would point at the wrong samples.
  const size_t f = m.rate / 100;
  double speech = 0;
  size_t frames = 0;
  for (size_t i = 0; i < m.active.size(); ++i) {
    if (!m.active[i]) continue;
    speech += Power(m.speech.data() + i * f, f);
    ++frames;
  }
  // Without active frames the result is 0, not a division by zero.
  return speech / std::max<size_t>(1, frames);
}

std::vector<int16_t> MixAtSnr(const VoiceMaterial& m, const std::vector<int16_t>& noise, double snrDb) {
  const double speech = ActiveSpeechPower(m);
  // The noise is brought to the speech power divided by 10^(SNR/10). At 10 dB, speech power 1e6
  // and noise power 9e6 give a target of 1e5 and a gain of about 0.105. The lower limit of 1e-9
  // protects against silent noise.
  const double gain = std::sqrt(speech / std::pow(10.0, snrDb / 10) / std::max(1e-9, Power(noise.data(), noise.size())));
  std::vector<int16_t> out(m.speech.size());
  // The noise is read over the full length of the speech, so it must be at least as long.
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(std::clamp(std::lround(m.speech[i] + gain * noise[i]), -32768l, 32767l));
  }
  return out;
}

}  // namespace dspbench
