// The echo harness's material and figures: far-end speech (espeak-ng) with noise bursts played
// through an echo path (delay, a short decaying impulse response or a reverberant room's, echo
// return loss, far-end level, optional soft clipping), a near end of white noise plus a second
// voice in double-talk segments, and the figures taken from a canceller's output: far-only ERLE
// (median, 10th percentile and energy-weighted), convergence time, near-end loss in double talk,
// and the ERLE before and after each of several double-talk bursts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace aecbench {

constexpr int kRate = 16000;
constexpr int kFrame = 160;  // 10 ms

// Renders text with espeak-ng and converts it to 16 kHz mono with sox, in the given folder.
// Empty when either program fails.
std::vector<float> SpeakText(const std::string& text, const std::string& voice, const std::string& dir,
                             const std::string& name);

struct Material {
  std::vector<float> farSpeech;  // speech with noise bursts between the sentences
  std::vector<uint8_t> farBurst; // per sample of farSpeech: 1 inside a noise burst
  std::vector<float> nearSpeech;  // the second voice's sentences joined
  std::vector<std::vector<float>> nearSentences;
};
// The harness's speech: a far-end talker and a second (near-end) voice. short_ gives a few seconds.
Material MakeMaterial(const std::string& dir, bool shortForm);

struct EchoPath {
  int delaySamples = 160;
  float erlDb = 6.f;      // echo return loss: far power over echo power
  bool softClip = false;  // loudspeaker overdriven
  int tailMs = 30;        // length of the decaying part of the impulse response
  uint32_t seed = 1;
  // A reverberant room instead of the short tail: reflections as exponentially decaying noise,
  // 60 dB down after rt60Ms (and cut there), as much energy in them as in the direct sound.
  int rt60Ms = 0;
  // The reverberant room with a direct path, six early reflections 3 to 39 ms after it and a
  // diffuse tail (decaying noise that builds up over the first 10 ms, as much energy in it as in
  // the direct sound) in place of decaying noise alone.
  bool earlyReflections = false;
  float farGainDb = 0.f;  // the far end's level against the material's (peaks at 16000)
  float noiseRms = 10.f;  // white noise at the microphone (10: about -70 dBFS)
};

// The white noise's RMS for a level in dB against full scale (32768).
float NoiseRmsOfDbfs(double dbfs);

struct Scenario {
  std::vector<float> far;        // played far end
  std::vector<float> echo;       // echo at the microphone
  std::vector<float> nearVoice;  // second voice (double talk)
  std::vector<float> mic;        // echo + noise + near voice
  std::vector<uint8_t> echoActive;   // per 10 ms frame
  std::vector<uint8_t> nearActive;   // per 10 ms frame
  std::vector<uint8_t> burstActive;  // per 10 ms frame: a far-end noise burst plays
  size_t farStart = 0;               // first sample of far-end activity
  // The second voice's talk spurts: first and last sample + 1 of each (first voiced 10 ms frame
  // to the end of the last one).
  std::vector<std::pair<size_t, size_t>> talkSpurts;
};

// Timeline: far end (speech and noise bursts) from 0.5 s; the second voice talks over it from
// doubleTalkStart for the rest of its length, then the far end goes on alone.
Scenario BuildScenario(const Material& m, const EchoPath& path, double doubleTalkStartS);
// Double-talk bursts: the far end from 0.5 s, its material played again after itself until
// farUntilS; the second voice says sentence i % count from burstStartsS[i].
Scenario BuildBurstScenario(const Material& m, const EchoPath& path, const std::vector<double>& burstStartsS,
                            double farUntilS);

struct Figures {
  // Over 100 ms far-only speech windows after convergence: the median ERLE, its 10th percentile
  // and the energy-weighted ERLE (all the windows' microphone energy over all their output
  // energy, which the loudest windows rule: what a listener hears most).
  double erleDb = 0;
  double erleP10Db = 0;
  double erleEnergyDb = 0;
  // The energy-weighted ERLE split: windows while the far end talks alone, and windows in the
  // pauses of the second voice while it talks (between its words, where a canceller that spares
  // it in double talk still holds back).
  double erleEnergyAloneDb = 0;
  double erleEnergyPausesDb = 0;
  int pauseWindows = 0;
  std::vector<size_t> windowStarts;  // first sample of each window counted
  double convergenceMs = -1; // from the far-end start; -1 when never reached
  double nearLossDb = 0;     // attenuation of the second voice in double talk
  int erleWindows = 0;
};
Figures Evaluate(const Scenario& s, const std::vector<float>& out);

// The scenario with the far end silent: no far end, no echo, the same second voice and noise at
// the microphone; its frames keep the scenario's marks (the double talk is the same span).
Scenario WithFarEndSilent(const Scenario& s);
// The loss of the second voice in double talk that the echo handling costs it: the loss of
// Figures::nearLossDb minus the same canceller's loss of it with the far end silent (outSilent,
// its output over WithFarEndSilent), which takes out what its other stages (noise suppression,
// high-pass, gain control) cost the voice whether or not there is echo.
double EchoDoubleTalkLossDb(const Scenario& s, const std::vector<float>& out, const std::vector<float>& outSilent);

// The ERLE around the second voice's talk spurts, energy-weighted over the far-only windows of a
// span (as Figures counts them): before the first spurt (from 2 s after the far end starts) and
// in the 2 s after each spurt ends. A span without such a window gives 0 and counts nothing.
struct BurstFigures {
  double beforeDb = 0;
  std::vector<double> afterDb;  // per talk spurt
  double worstAfterDb = 0;      // the lowest of afterDb
};
BurstFigures EvaluateBursts(const Scenario& s, const std::vector<float>& out);

}  // namespace aecbench
