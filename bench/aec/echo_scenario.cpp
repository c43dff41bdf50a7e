/*
 * Makes the test signals and measures what a canceller left of them. MakeMaterial synthesises
 * speech with espeak-ng and sox; Build lays it out on a time line, passes the far end through a
 * simulated room and sums echo, second voice and noise into the microphone signal, marking the
 * frames in which each is active. Evaluate and EvaluateBursts use those marks to pick windows with
 * echo alone, and NearLossDb uses them to pick double talk. Outputs must already be lined up with
 * the microphone signal, because the windows compare the same sample positions in both.
 */
#include "bench/aec/echo_scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "aec/real_transform.h"

namespace aecbench {
namespace {

const char* const kFarTexts[] = {
    "Hold the bridge until the second team arrives, then fall back to the north gate.",
    "I see three of them behind the tower. Watch your left side and keep moving.",
    "Nice shot. Reload now, and meet me at the supply drop before the storm closes in.",
    "We have twenty seconds left on the clock, so push together on my signal.",
};
const char* const kNearTexts[] = {
    "Copy that, I am on my way with the medical kit and two extra shields.",
    "Wait, wait, there is another squad coming over the hill right now.",
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The last, short read ends the loop after its samples have been taken through gcount. A file that
// cannot be opened gives an empty vector, which callers treat as failure.
std::vector<float> ReadRaw16(const std::string& path) {
  std::vector<float> out;
  std::ifstream f(path, std::ios::binary);
  int16_t buf[4096];
  while (f) {
    f.read(reinterpret_cast<char*>(buf), sizeof(buf));
    const std::streamsize n = f.gcount() / 2;
    for (std::streamsize i = 0; i < n; ++i) out.push_back(static_cast<float>(buf[i]));
  }
  return out;
}

// Scales so that the largest magnitude equals `peak`: 8000 brought to 16000 doubles all samples.
// Silence is left alone to avoid dividing by zero.
void NormalisePeak(std::vector<float>& x, float peak) {
  float m = 0.f;
  for (float v : x) m = std::max(m, std::fabs(v));
  if (m > 0.f) {
    for (float& v : x) v *= peak / m;
  }
}

// The sum of squares, not a mean, so energies compare directly only over equal lengths.
double Energy(const float* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// The gap follows the last part too, so material played again after itself keeps a pause at the
// seam. Signals and masks stay aligned only when joined with the same gap.
template <typename T>
std::vector<T> Join(const std::vector<std::vector<T>>& parts, size_t gap) {
  std::vector<T> out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), gap, T(0));
  }
  return out;
}

// y[i] = sum over k of h[k] x[i - k] for i < x.size(), by overlap-add of FFT blocks.
std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h) {
  int n = 1024;
  while (n < 4 * static_cast<int>(h.size()) && n < 65536) n *= 2;
  const nvfft::RealTransform* fft = nvfft::RealTransform::Get(n);
  // The longest block whose convolution still fits in n samples; a longer one would wrap around
  // into its own start. A response of 6401 samples gives n = 32768 and blocks of 26368.
  const int block = n - static_cast<int>(h.size()) + 1;
  std::vector<float> y(x.size(), 0.f);
  // Without a transform of this size, or with a response longer than n, the result is all zeros.
  if (!fft || block < 1) return y;
  const int bins = n / 2 + 1;
  std::vector<nvfft::Complex> H(bins), X(bins);
  std::vector<float> buf(n, 0.f);
  std::copy(h.begin(), h.end(), buf.begin());
  fft->Forward(buf.data(), H.data());
  for (size_t at = 0; at < x.size(); at += block) {
    const size_t m = std::min(static_cast<size_t>(block), x.size() - at);
    // Clears what the previous inverse transform left, so that the block is followed by zeros.
    std::fill(buf.begin(), buf.end(), 0.f);
    std::copy(x.begin() + at, x.begin() + at + m, buf.begin());
    fft->Forward(buf.data(), X.data());
    for (int k = 0; k < bins; ++k) {
      const nvfft::Complex a = X[k], b = H[k];
      X[k] = {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }
    fft->Inverse(X.data(), buf.data());
    // Each block's tail runs into the next block and is added there. The division by n undoes the
    // scaling of the forward and inverse pair.
    for (size_t i = 0; i < static_cast<size_t>(n) && at + i < y.size(); ++i) y[at + i] += buf[i] / n;
  }
  return y;
}

}  // namespace

std::vector<float> SpeakText(const std::string& text, const std::string& voice, const std::string& dir,
                             const std::string& name) {
  const std::string txt = dir + "/" + name + ".txt";
  const std::string wav = dir + "/" + name + ".wav";
  const std::string raw = dir + "/" + name + ".raw";
  {
    // The inner scope closes the file, and so writes it out, before espeak-ng reads it.
    std::ofstream t(txt);
    t << text << "\n";
  }
  const std::string speak = "espeak-ng -v " + Quote(voice) + " -s 165 -w " + Quote(wav) + " -f " + Quote(txt) +
                            " >/dev/null 2>&1";
  // -R makes sox repeatable, so any dither it adds is the same from run to run.
  const std::string convert =
      "sox -R " + Quote(wav) + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + Quote(raw) + " >/dev/null 2>&1";
  if (std::system(speak.c_str()) != 0 || std::system(convert.c_str()) != 0) return {};
  return ReadRaw16(raw);
}

// A failed synthesis returns an empty Material. The far parts alternate sentence and noise burst,
// and burstMask grows in step with them, sample for sample.
Material MakeMaterial(const std::string& dir, bool shortForm) {
  Material m;
  const size_t farCount = shortForm ? 2 : 4;
  const size_t nearCount = shortForm ? 1 : 2;
  std::vector<std::vector<float>> far, near;
  std::vector<std::vector<uint8_t>> burstMask;
  // The fixed seed gives the same noise bursts in every run.
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.f, 1.f);
  for (size_t i = 0; i < farCount; ++i) {
    auto s = SpeakText(kFarTexts[i], "en-us", dir, "far" + std::to_string(i));
    if (s.empty()) return {};
    NormalisePeak(s, 16000.f);
    burstMask.emplace_back(s.size(), 0);
    far.push_back(std::move(s));
    // A burst of noise (a door, an explosion in the game) after each sentence.
    std::vector<float> burst(kRate * 3 / 10);
    for (size_t k = 0; k < burst.size(); ++k) {
      const float env = std::sin(3.14159265f * static_cast<float>(k) / static_cast<float>(burst.size()));
      burst[k] = 4000.f * env * g(rng);
    }
    burstMask.emplace_back(burst.size(), 1);
    far.push_back(std::move(burst));
  }
  for (size_t i = 0; i < nearCount; ++i) {
    auto s = SpeakText(kNearTexts[i], "en-gb+f3", dir, "near" + std::to_string(i));
    if (s.empty()) return {};
    NormalisePeak(s, 12000.f);
    near.push_back(std::move(s));
  }
  // Kept apart from the joined nearSpeech, because a burst scenario starts one sentence at a time.
  m.nearSentences = near;
  m.farSpeech = Join(far, kRate / 5);
  m.farBurst = Join(burstMask, kRate / 5);
  m.nearSpeech = Join(near, kRate / 4);
  return m;
}

// Relative to a full scale of 32768: -65 dBFS gives an RMS of about 18.4, and -85 a tenth of it.
float NoiseRmsOfDbfs(double dbfs) { return static_cast<float>(32768.0 * std::pow(10.0, dbfs / 20.0)); }

namespace {

// The room's impulse response (without the delay): the direct sound at 0, then reflections
// decaying by 60 dB over the RT60, as much energy in the reflections as in the direct sound, and
// with early reflections six of them 3 to 39 ms after the direct sound besides.
std::vector<float> RoomResponse(const EchoPath& path, std::mt19937& rng) {
  std::normal_distribution<float> g(0.f, 1.f);
  const int tail = path.rt60Ms * kRate / 1000;
  std::vector<float> h(tail + 1, 0.f);
  h[0] = 1.f;
  double reflected = 0;
  for (int n = 1; n <= tail; ++n) {
    // The exponent falls from 0 to -3 over the tail, so the amplitude ends at a thousandth, which
    // is 60 dB down; halfway it is 30 dB down.
    h[n] = static_cast<float>(std::pow(10.0, -3.0 * n / tail)) * g(rng);
    // The diffuse tail of the room with early reflections builds up over 10 ms.
    if (path.earlyReflections) h[n] *= static_cast<float>(1.0 - std::exp(-n / (0.010 * kRate)));
    reflected += static_cast<double>(h[n]) * h[n];
  }
  // Brings the reflections' energy to 1, that of the direct sound h[0].
  const float r = static_cast<float>(1.0 / std::sqrt(reflected));
  for (int n = 1; n <= tail; ++n) h[n] *= r;
  if (path.earlyReflections) {
    // Samples 48 to 624 at 16 kHz, cut to the tail for a short room. The range needs a tail of at
    // least 48 samples.
    std::uniform_int_distribution<int> at(3 * kRate / 1000, std::min(39 * kRate / 1000, tail));
    std::uniform_real_distribution<float> size(0.35f, 0.7f);
    for (int i = 0; i < 6; ++i) {
      const int n = at(rng);
      const float sign = g(rng) < 0.f ? -1.f : 1.f;
      // Added after the normalisation, so these come on top of the diffuse energy; two that fall
      // on one sample add up.
      h[n] += sign * size(rng) * static_cast<float>(std::pow(10.0, -3.0 * n / tail));
    }
  }
  return h;
}

// Where the second voice speaks: from which sample, which samples.
struct Talk {
  size_t start;
  const std::vector<float>* speech;
};

// The far end (the material from 0.5 s, played again after itself until farUntil) through the
// echo path, the second voice's talks and the microphone's noise.
Scenario Build(const Material& m, const EchoPath& path, const std::vector<Talk>& talks, size_t farUntil) {
  Scenario s;
  const size_t lead = kRate / 2;
  const size_t farEnd = std::max(lead + m.farSpeech.size(), farUntil);
  size_t total = farEnd;
  for (const Talk& t : talks) total = std::max(total, t.start + t.speech->size());
  // Leaves half a second after the last sound, then trims to whole frames. With everything over by
  // 30 s this is 480000 + 8000 = 488000 samples, or 3050 frames.
  total += kRate / 2;
  total -= total % kFrame;
  s.far.assign(total, 0.f);
  std::vector<uint8_t> burst(total, 0);
  // Steps by the length of the material, so farSpeech must not be empty when farUntil lies beyond
  // the lead.
  for (size_t at = lead; at < farEnd; at += m.farSpeech.size()) {
    const size_t n = std::min(m.farSpeech.size(), farEnd - at);
    std::copy(m.farSpeech.begin(), m.farSpeech.begin() + n, s.far.begin() + at);
    std::copy(m.farBurst.begin(), m.farBurst.begin() + n, burst.begin() + at);
  }
  s.farStart = lead;

  if (path.farGainDb != 0.f) {
    const float g = static_cast<float>(std::pow(10.0, path.farGainDb / 20.0));
    for (float& v : s.far) v *= g;
  }

  // Loudspeaker, optionally driven into soft clipping.
  std::vector<float> played = s.far;
  if (path.softClip) {
    // Just the played signal is bent, while s.far stays linear: the canceller's reference does not
    // contain the distortion. An input of 9000 comes out at about 6850.
    for (float& v : played) v = 9000.f * std::tanh(v / 9000.f);
  }

  // The room is drawn from this generator before the noise, so one seed gives the same room at
  // every noise level, which makes the levels comparable room by room.
  std::mt19937 rng(path.seed);
  std::normal_distribution<float> g(0.f, 1.f);
  if (path.rt60Ms > 0) {
    const std::vector<float> wet = Convolve(played, RoomResponse(path, rng));
    s.echo.assign(total, 0.f);
    // The delay is a plain shift; the samples before it stay 0.
    for (size_t i = path.delaySamples; i < total; ++i) s.echo[i] = wet[i - path.delaySamples];
  } else {
    // Impulse response: the direct path after the delay, then decaying reflections.
    const int tail = path.tailMs * kRate / 1000;
    std::vector<float> h(path.delaySamples + tail + 1, 0.f);
    h[path.delaySamples] = 1.f;
    for (int n = 1; n <= tail; ++n) h[path.delaySamples + n] = 0.5f * std::exp(-n / 96.f) * g(rng);

    s.echo.assign(total, 0.f);
    for (size_t i = 0; i < total; ++i) {
      double acc = 0;
      const size_t kmax = std::min(h.size(), i + 1);
      // Starts at the delay because h is zero before it; kmax keeps i - k from going below 0.
      for (size_t k = path.delaySamples; k < kmax; ++k) acc += h[k] * played[i - k];
      s.echo[i] = static_cast<float>(acc);
    }
  }
  const double farE = Energy(s.far.data(), total);
  const double echoE = Energy(s.echo.data(), total);
  // Sets the echo's total energy erlDb below that of the far end, whatever the room or the
  // clipping did to it. At 8 dB the echo keeps about 0.16 of the energy.
  const float scale = static_cast<float>(std::sqrt(farE / echoE * std::pow(10.0, -path.erlDb / 10.0)));
  for (float& v : s.echo) v *= scale;

  s.nearVoice.assign(total, 0.f);
  for (const Talk& t : talks) {
    if (t.start >= total) continue;
    const size_t n = std::min(t.speech->size(), total - t.start);
    std::copy(t.speech->begin(), t.speech->begin() + n, s.nearVoice.begin() + t.start);
  }

  std::normal_distribution<float> noise(0.f, path.noiseRms);
  s.mic.resize(total);
  // WithFarEndSilent subtracts the echo from this sum again, so the echo must go in unaltered.
  for (size_t i = 0; i < total; ++i) s.mic[i] = s.echo[i] + s.nearVoice[i] + noise(rng);

  const size_t frames = total / kFrame;
  s.echoActive.resize(frames);
  s.nearActive.resize(frames);
  s.burstActive.assign(frames, 0);
  for (size_t i = 0; i < total; ++i) {
    // One burst sample is enough to mark the whole frame.
    if (burst[i]) s.burstActive[i / kFrame] = 1;
  }
  // Compared with a frame's summed energy, this amounts to an RMS of 100.
  const double threshold = kFrame * 100.0 * 100.0;  // 20 dB above the harness's usual noise
  for (size_t f = 0; f < frames; ++f) {
    s.echoActive[f] = Energy(&s.echo[f * kFrame], kFrame) > threshold;
    s.nearActive[f] = Energy(&s.nearVoice[f * kFrame], kFrame) > threshold;
  }
  // Narrows each talk to its first and last active frames, so leading and trailing silence is not
  // counted. For a talk from 8 s, active from frame 803 to 1100, the spurt is samples 128480 to
  // 176160. A talk with no active frame adds none.
  for (const Talk& t : talks) {
    size_t first = 0, last = 0;
    for (size_t f = t.start / kFrame; f < frames && f * kFrame < t.start + t.speech->size(); ++f) {
      if (!s.nearActive[f]) continue;
      // `last` is at least 1 once a frame was active, so 0 means none so far, even when the first
      // one is frame 0.
      if (last == 0) first = f;
      last = f + 1;
    }
    if (last > 0) s.talkSpurts.emplace_back(first * kFrame, last * kFrame);
  }
  return s;
}

}  // namespace

Scenario BuildScenario(const Material& m, const EchoPath& path, double doubleTalkStartS) {
  // A farUntil of 0 plays the far speech a single time.
  return Build(m, path, {{static_cast<size_t>(doubleTalkStartS * kRate), &m.nearSpeech}}, 0);
}

Scenario BuildBurstScenario(const Material& m, const EchoPath& path, const std::vector<double>& burstStartsS,
                            double farUntilS) {
  std::vector<Talk> talks;
  for (size_t i = 0; i < burstStartsS.size() && !m.nearSentences.empty(); ++i)
    talks.push_back({static_cast<size_t>(burstStartsS[i] * kRate), &m.nearSentences[i % m.nearSentences.size()]});
  return Build(m, path, talks, static_cast<size_t>(farUntilS * kRate));
}

namespace {

constexpr size_t kWindow = 10;  // 100 ms

struct Win {
  size_t start;
  double erle;
  double mic, out;  // energies
};

// The far-only speech windows: echo of speech in most of the window, the second voice silent
// around it, no far-end noise burst.
std::vector<Win> FarOnlyWindows(const Scenario& s, const std::vector<float>& out) {
  const size_t frames = s.echoActive.size();
  std::vector<Win> wins;
  for (size_t w = 0; w + kWindow <= frames; w += kWindow) {
    int active = 0;
    bool other = false;
    for (size_t f = w; f < w + kWindow; ++f) {
      active += s.echoActive[f];
      other = other || s.nearActive[f] || s.burstActive[f];
    }
    if (other || active < 5) continue;
    // A voice ending in the frame just before may still ring in the output, so this window is left
    // out.
    if (w > 0 && s.nearActive[w - 1]) continue;
    const size_t a = w * kFrame;
    const double mic = Energy(&s.mic[a], kWindow * kFrame);
    // The small addition keeps the ratio finite when the output is fully silent.
    const double o = Energy(&out[a], kWindow * kFrame) + 1e-3;
    wins.push_back({a, 10.0 * std::log10(mic / o), mic, o});
  }
  return wins;
}

// Near-end loss: the output projected on the second voice over double-talk frames, at the lag
// where the two line up best.
double NearLossDb(const Scenario& s, const std::vector<float>& out) {
  const size_t frames = s.echoActive.size();
  std::vector<size_t> dt;
  for (size_t f = 0; f < frames; ++f) {
    if (s.nearActive[f] && s.echoActive[f]) dt.push_back(f);
  }
  if (dt.empty()) return 0;
  double bestCorr = 0;
  double vv = 0;
  for (int lag = 0; lag <= 320; ++lag) {
    double c = 0;
    double v2 = 0;
    for (size_t f : dt) {
      for (size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) {
        if (i + lag >= out.size()) break;
        c += static_cast<double>(out[i + lag]) * s.nearVoice[i];
        // Summed anew per lag, since a larger lag can run past the end of the output and drop
        // samples.
        v2 += static_cast<double>(s.nearVoice[i]) * s.nearVoice[i];
      }
    }
    if (c > bestCorr) {
      bestCorr = c;
      vv = v2;
    }
  }
  const double gain = vv > 0 ? bestCorr / vv : 0;
  return gain > 1e-6 ? -20.0 * std::log10(gain) : 120.0;
}

}  // namespace

Figures Evaluate(const Scenario& s, const std::vector<float>& out) {
  Figures fig;
  const size_t frames = s.echoActive.size();
  const std::vector<Win> wins = FarOnlyWindows(s, out);

  // Convergence: the end of the first three consecutive far-only speech windows at 15 dB or more.
  size_t convergedAt = s.farStart + kRate;
  int run = 0;
  for (const Win& w : wins) {
    // Consecutive in the list of far-only windows, so skipped stretches in between do not break
    // the run.
    run = w.erle >= 15.0 ? run + 1 : 0;
    if (run == 3) {
      const size_t end = w.start + kWindow * kFrame;
      fig.convergenceMs = 1000.0 * static_cast<double>(end - s.farStart) / kRate;
      // The figures start no earlier than 1 s after the far end, however fast the convergence: a
      // third window ending at 16000 gives 500 ms, yet counting starts at 24000. If the run never
      // converges, counting starts there as well.
      convergedAt = std::max(end, convergedAt);
      break;
    }
  }
  // The span in which the second voice talks: windows inside it fall in its pauses.
  size_t talkFrom = frames, talkTo = 0;
  for (size_t f = 0; f < frames; ++f) {
    if (s.nearActive[f]) {
      talkFrom = std::min(talkFrom, f);
      talkTo = f + 1;
    }
  }
  std::vector<double> after;
  double micSum[2] = {0, 0}, outSum[2] = {0, 0};  // outside the span, in it
  for (const Win& w : wins) {
    if (w.start < convergedAt) continue;
    after.push_back(w.erle);
    fig.windowStarts.push_back(w.start);
    const size_t f = w.start / kFrame;
    const int inPause = f >= talkFrom && f < talkTo;
    micSum[inPause] += w.mic;
    outSum[inPause] += w.out;
    fig.pauseWindows += inPause;
  }
  fig.erleWindows = static_cast<int>(after.size());
  if (!after.empty()) {
    std::sort(after.begin(), after.end());
    // Each window counts once here; with 50 windows these are entries 25 and 5 of the sorted list.
    fig.erleDb = after[after.size() / 2];
    fig.erleP10Db = after[after.size() / 10];
    // Energies are summed before the ratio, so loud echo dominates: energies of 100 against 1 and
    // 1 against 1 give 17 dB, not the average of 10.
    fig.erleEnergyDb = 10.0 * std::log10((micSum[0] + micSum[1]) / (outSum[0] + outSum[1]));
    if (outSum[0] > 0) fig.erleEnergyAloneDb = 10.0 * std::log10(micSum[0] / outSum[0]);
    if (outSum[1] > 0) fig.erleEnergyPausesDb = 10.0 * std::log10(micSum[1] / outSum[1]);
  }

  fig.nearLossDb = NearLossDb(s, out);
  return fig;
}

// The activity marks are left as they were, so they still describe the scenario with echo.
Scenario WithFarEndSilent(const Scenario& s) {
  Scenario q = s;
  std::fill(q.far.begin(), q.far.end(), 0.f);
  std::fill(q.echo.begin(), q.echo.end(), 0.f);
  for (size_t i = 0; i < q.mic.size(); ++i) q.mic[i] = s.mic[i] - s.echo[i];
  return q;
}

double EchoDoubleTalkLossDb(const Scenario& s, const std::vector<float>& out, const std::vector<float>& outSilent) {
  // Both losses use s, hence the same double-talk frames and voice; the part common to both runs,
  // such as noise suppression, cancels in the difference.
  return NearLossDb(s, out) - NearLossDb(s, outSilent);
}

BurstFigures EvaluateBursts(const Scenario& s, const std::vector<float>& out) {
  BurstFigures fig;
  const std::vector<Win> wins = FarOnlyWindows(s, out);
  // Counts windows that lie wholly inside the span. A span without any gives 0 dB, which also
  // pulls down worstAfterDb.
  auto span = [&](size_t from, size_t to) {
    double mic = 0, o = 0;
    for (const Win& w : wins) {
      if (w.start >= from && w.start + kWindow * kFrame <= to) {
        mic += w.mic;
        o += w.out;
      }
    }
    return o > 0 ? 10.0 * std::log10(mic / o) : 0.0;
  };
  if (s.talkSpurts.empty()) return fig;
  // Starts 2 s after the far end, leaving time to converge. The first spurt must be the earliest,
  // so burst starts are to be given in ascending order.
  fig.beforeDb = span(s.farStart + 2 * kRate, s.talkSpurts[0].first);
  for (const auto& t : s.talkSpurts) fig.afterDb.push_back(span(t.second, t.second + 2 * kRate));
  fig.worstAfterDb = *std::min_element(fig.afterDb.begin(), fig.afterDb.end());
  return fig;
}

}  // namespace aecbench
