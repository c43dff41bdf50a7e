// Voice-effects benchmark, ours beside the anchors in the same run:
// - the voice changer (type 18) beside Debian's SoundTouch with the same settings (sequence 40 ms,
//   seek window 15 ms, overlap 8 ms, 64-tap anti-alias filter, full search): pitch accuracy (the
//   measured F0 ratio against 2^(n/12)), tempo duration accuracy (output over input against
//   1 / tempo) and microseconds per 20 ms frame, at 16 and 44.1 kHz;
// - each reverb mode (type 17) beside sox's reverb with the same parameters (reverberance,
//   HF damping, room scale, stereo depth, pre-delay, wet gain): RT60 of the wet impulse response
//   (Schroeder integration, T20 extrapolated) and the wet level over speech (wet energy over
//   input energy, broadband and above 300 Hz), plus the wet low-pass cut-off of both tone
//   mappings and the wet level the falling one would give.
// SoundTouch and sox are anchors here only; the library links neither.
#include <SoundTouch.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audiodsp/change_voice.h"
#include "audiodsp/reverb.h"
#include "bench_signal.h"

namespace {

constexpr double kF0 = 150.0;

std::vector<int16_t> Harmonic(size_t n, double f0, int rate) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * f0 * h * i / rate + 0.3 * h) / h;
    x[i] = static_cast<int16_t>(v * 6000);
  }
  return x;
}

// F0 by the normalised autocorrelation: the first lag within 3 % of the best, parabola-refined;
// the median over 100 ms windows of the middle half.
double MedianF0(const std::vector<int16_t>& x, int rate) {
  const size_t win = rate / 10;
  const int lo = rate / 1000, hi = rate / 60;
  std::vector<double> f;
  for (size_t at = x.size() / 4; at + win + hi + 2 < x.size() * 3 / 4; at += win) {
    std::vector<double> r(hi + 2);
    double best = 0;
    for (int lag = lo; lag <= hi + 1; ++lag) {
      double c = 0, e1 = 0, e2 = 0;
      for (size_t i = at; i < at + win; ++i) {
        c += static_cast<double>(x[i]) * x[i + lag];
        e1 += static_cast<double>(x[i]) * x[i];
        e2 += static_cast<double>(x[i + lag]) * x[i + lag];
      }
      best = std::max(best, r[lag] = c / std::sqrt(e1 * e2 + 1));
    }
    int lag = lo + 1;
    while (lag < hi && !(r[lag] >= 0.97 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])) ++lag;
    const double d = r[lag - 1] - 2 * r[lag] + r[lag + 1];
    f.push_back(rate / (lag + (d != 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / d : 0.0)));
  }
  if (f.empty()) return 0;
  std::nth_element(f.begin(), f.begin() + f.size() / 2, f.end());
  return f[f.size() / 2];
}

struct ChangerResult {
  std::vector<int16_t> out;
  double usPerFrame = 0;
};

ChangerResult RunOurs(const std::vector<int16_t>& x, int rate, int pitch, int tempo) {
  audiodsp::IDsp* dsp = nullptr;
  audiodsp::CreateDsp(audiodsp::kDspChangeVoice, &dsp);
  auto* cv = dynamic_cast<audiodsp::IChangeVoc*>(dsp);
  cv->Init(rate, 1);
  cv->SetPitch(pitch);
  cv->SetTempo(tempo);
  const int frame = rate / 50;
  std::vector<int16_t> buf(frame);
  ChangerResult r;
  double busy = 0;
  int frames = 0;
  for (size_t at = 0; at + frame <= x.size(); at += frame, ++frames) {
    std::copy(x.begin() + at, x.begin() + at + frame, buf.begin());
    const double t0 = dspbench::NowUs();
    int got = dsp->ProcessInPlace(buf.data(), rate, 1, 2 * frame);
    busy += dspbench::NowUs() - t0;
    while (got > 0) {
      r.out.insert(r.out.end(), buf.begin(), buf.begin() + got / 2);
      const double t1 = dspbench::NowUs();
      got = cv->HasFrame() ? dsp->ProcessInPlace(buf.data(), rate, 1, 0) : 0;
      busy += dspbench::NowUs() - t1;
    }
  }
  r.usPerFrame = busy / frames;
  dsp->Release();
  return r;
}

ChangerResult RunSoundTouch(const std::vector<int16_t>& x, int rate, int pitch, int tempo) {
  soundtouch::SoundTouch st;
  st.setSampleRate(rate);
  st.setChannels(1);
  st.setSetting(SETTING_SEQUENCE_MS, 40);
  st.setSetting(SETTING_SEEKWINDOW_MS, 15);
  st.setSetting(SETTING_OVERLAP_MS, 8);
  st.setSetting(SETTING_USE_AA_FILTER, 1);
  st.setSetting(SETTING_AA_FILTER_LENGTH, 64);
  st.setSetting(SETTING_USE_QUICKSEEK, 0);
  st.setPitchSemiTones(pitch);
  st.setTempoChange(tempo);
  const int frame = rate / 50;
  std::vector<float> in(frame), out(8 * frame);
  ChangerResult r;
  double busy = 0;
  int frames = 0;
  for (size_t at = 0; at + frame <= x.size(); at += frame, ++frames) {
    const double t0 = dspbench::NowUs();
    for (int i = 0; i < frame; ++i) in[i] = x[at + i] / 32768.0f;
    st.putSamples(in.data(), frame);
    unsigned got;
    while ((got = st.receiveSamples(out.data(), out.size())) > 0) {
      for (unsigned i = 0; i < got; ++i)
        r.out.push_back(static_cast<int16_t>(std::clamp(out[i] * 32768.0f, -32768.0f, 32767.0f)));
    }
    busy += dspbench::NowUs() - t0;
  }
  r.usPerFrame = busy / frames;
  return r;
}

void ChangerTable(int rate) {
  const std::vector<int16_t> x = Harmonic(static_cast<size_t>(rate) * 6, kF0, rate);
  const double f0In = MedianF0(x, rate);
  std::printf("\nVoice changer at %d Hz (%.0f Hz harmonic input, 6 s; input F0 measured %.2f Hz)\n", rate, kF0, f0In);
  std::printf("%-16s | %-34s | %-34s\n", "", "ours (type 18)", "SoundTouch");
  std::printf("%-16s | %9s %9s %7s %6s | %9s %9s %7s %6s\n", "pitch, tempo", "F0 ratio", "pitch err", "dur err", "us/fr",
              "F0 ratio", "pitch err", "dur err", "us/fr");
  const struct {
    int pitch, tempo;
  } rows[] = {{-10, 0}, {-9, 0}, {-3, 0}, {4, 0}, {7, 0}, {9, 0}, {12, 0}, {0, -50}, {0, -30},
              {0, -10}, {0, 30},  {-10, -30}, {-9, -50}, {-3, -30}, {7, 30}};
  for (const auto& row : rows) {
    const double want = std::pow(2.0, row.pitch / 12.0), wantDuration = 1.0 / (1.0 + row.tempo / 100.0);
    std::printf("%+4d st %+4d %%   |", row.pitch, row.tempo);
    for (int which = 0; which < 2; ++which) {
      const ChangerResult r = which == 0 ? RunOurs(x, rate, row.pitch, row.tempo) : RunSoundTouch(x, rate, row.pitch, row.tempo);
      const double ratio = MedianF0(r.out, rate) / f0In;
      const double duration = static_cast<double>(r.out.size()) / x.size();
      std::printf(" %9.4f %8.2f%% %6.2f%% %6.1f |", ratio, 100 * (ratio / want - 1), 100 * (duration / wantDuration - 1),
                  r.usPerFrame);
    }
    std::printf("\n");
  }
}

// ---- reverb ----

std::string TempDir() {
  char folder[] = "/tmp/nv-effects-bench-XXXXXX";
  return mkdtemp(folder) ? folder : "";
}

bool WriteRaw(const std::string& path, const std::vector<int16_t>& x) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * 2));
  return static_cast<bool>(f);
}

std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> x(b.size() / 2);
  std::memcpy(x.data(), b.data(), x.size() * 2);
  return x;
}

// sox's reverb, wet only, over x at 16 kHz; empty when sox is missing. sox takes wet gains of
// -10 .. 10 dB: beyond them its (linear) wet output is to be scaled by *rest.
std::vector<int16_t> SoxWet(const std::string& dir, const std::vector<int16_t>& x, const audiodsp::ReverbPreset& p,
                            double* rest) {
  const std::string in = dir + "/in.raw", out = dir + "/out.raw";
  WriteRaw(in, x);
  char args[256];
  const float wet = std::clamp(p.wetDb, -10.0f, 10.0f);
  std::snprintf(args, sizeof(args), "reverb -w %g %g %g %g %d %g", p.reverberance, p.damping, p.roomScale, p.stereoDepth,
                p.preDelayMs, wet);
  const std::string fmt = "-t raw -r 16000 -c 1 -b 16 -e signed-integer";
  const std::string cmd = "sox -R " + fmt + " '" + in + "' " + fmt + " '" + out + "' " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<int16_t> y = ReadRaw(out);
  *rest = std::pow(10.0, (p.wetDb - wet) / 20.0);
  unlink(in.c_str());
  unlink(out.c_str());
  return y;
}

// Ours over x at 16 kHz: the wet part as it appears in the output (output less the dry path).
std::vector<int16_t> OursWet(const std::vector<int16_t>& x, int mode, audiodsp::ReverbTone tone, double* usPerFrame) {
  audiodsp::ReverbPro rv(tone);
  rv.SetMode(mode);
  std::vector<int16_t> y = x;
  double busy = 0;
  int frames = 0;
  for (size_t at = 0; at + 320 <= y.size(); at += 320, ++frames) {
    const double t0 = dspbench::NowUs();
    rv.ProcessInPlace(y.data() + at, 16000, 1, 640);
    busy += dspbench::NowUs() - t0;
  }
  if (usPerFrame) *usPerFrame = busy / frames;
  for (size_t i = 0; i < y.size(); ++i) {
    const long src = static_cast<long>(i) - rv.PreDelay();
    const double dry = src >= 0 ? x[src] * rv.DryGain() : 0.0;
    y[i] = static_cast<int16_t>(std::clamp(y[i] - dry, -32768.0, 32767.0));
  }
  return y;
}

// RT60 of an impulse response: Schroeder's backward integral, the -5 .. -25 dB line extrapolated.
double Rt60(const std::vector<int16_t>& h, int rate) {
  std::vector<double> edc(h.size() + 1, 0.0);
  for (size_t i = h.size(); i-- > 0;) edc[i] = edc[i + 1] + static_cast<double>(h[i]) * h[i];
  if (edc[0] <= 0) return 0;
  size_t a = 0, b = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    const double db = 10 * std::log10(edc[i] / edc[0] + 1e-30);
    if (!a && db <= -5) a = i;
    if (!b && db <= -25) {
      b = i;
      break;
    }
  }
  if (!a || b <= a) return 0;
  return 3.0 * static_cast<double>(b - a) / rate;  // 20 dB of decay, times 3
}

struct Band {
  double a = std::exp(-2 * M_PI * 300 / 16000.0), x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double Run(double v) {
    y1 = a * (y1 + v - x1), x1 = v;
    y2 = a * (y2 + y1 - x2), x2 = y1;
    return y2;
  }
};

// Wet (times gain) over input energy in dB, broadband and above 300 Hz.
void WetLevel(const std::vector<int16_t>& x, const std::vector<int16_t>& wet, double* all, double* voiceBand,
              double gain = 1.0) {
  double ew = 0, ex = 0, bw = 0, bx = 0;
  Band fw, fx;
  for (size_t i = 0; i < x.size() && i < wet.size(); ++i) {
    ew += static_cast<double>(wet[i]) * wet[i];
    ex += static_cast<double>(x[i]) * x[i];
    const double w = fw.Run(wet[i]), v = fx.Run(x[i]);
    bw += w * w, bx += v * v;
  }
  *all = 10 * std::log10((gain * gain * ew + 1e-9) / (ex + 1e-9));
  *voiceBand = 10 * std::log10((gain * gain * bw + 1e-9) / (bx + 1e-9));
}

void ReverbTable() {
  const std::string dir = TempDir();
  std::vector<bool> pause;
  std::vector<int16_t> speech = dspbench::EspeakSpeech(
      {"The quick brown fox jumps over the lazy dog.", "Shall we meet at the bridge before the game starts?"}, 16000,
      0.6, &pause);
  const bool espeak = !speech.empty();
  if (!espeak) {
    speech = Harmonic(16000 * 4, kF0, 16000);
    for (size_t i = 0; i < speech.size(); ++i)
      if ((i / 4000) % 2) speech[i] = 0;
  }
  speech.resize(speech.size() / 320 * 320 + 320 * 100, 0);  // room for the tail
  std::vector<int16_t> impulse(16000 * 4, 0);
  impulse[320] = 32000;

  std::printf("\nReverb at 16 kHz (wet level over %s: wet energy over input energy; voice band: above 300 Hz)\n",
              espeak ? "espeak-ng speech" : "harmonic bursts (espeak-ng missing)");
  std::printf("%-5s | %-13s | %-29s | %-24s | %-21s\n", "", "low-pass Hz", "ours (bright tone mapping)", "sox reverb -w",
              "falling mapping");
  std::printf("%-5s | %6s %6s | %6s %9s %7s %5s | %6s %9s %7s | %9s %7s\n", "mode", "bright", "fall", "RT60 s", "wet dB",
              "band dB", "us/fr", "RT60 s", "wet dB", "band dB", "wet dB", "band dB");
  for (int mode = 0; mode < 6; ++mode) {
    const audiodsp::ReverbPreset& p = audiodsp::kReverbPresets[mode];
    double us = 0, wa, wb, sa = 0, sb = 0, fa, fb;
    const std::vector<int16_t> ourIr = OursWet(impulse, mode, audiodsp::ReverbTone::kBright, nullptr);
    const std::vector<int16_t> ourWet = OursWet(speech, mode, audiodsp::ReverbTone::kBright, &us);
    const std::vector<int16_t> fallWet = OursWet(speech, mode, audiodsp::ReverbTone::kFalling, nullptr);
    WetLevel(speech, ourWet, &wa, &wb);
    WetLevel(speech, fallWet, &fa, &fb);
    double rest = 1.0;
    const std::vector<int16_t> soxIr = dir.empty() ? std::vector<int16_t>() : SoxWet(dir, impulse, p, &rest);
    const std::vector<int16_t> soxWet = dir.empty() ? std::vector<int16_t>() : SoxWet(dir, speech, p, &rest);
    if (!soxWet.empty()) WetLevel(speech, soxWet, &sa, &sb, rest);
    std::printf("%-5d | %6.0f %6.0f | %6.2f %9.1f %7.1f %5.1f |", mode, audiodsp::ReverbLowPassHz(p.toneHigh),
                audiodsp::ReverbLowPassHz(p.toneHigh, audiodsp::ReverbTone::kFalling), Rt60(ourIr, 16000), wa, wb, us);
    if (soxIr.empty())
      std::printf(" %6s %9s %7s |", "-", "-", "-");
    else
      std::printf(" %6.2f %9.1f %7.1f |", Rt60(soxIr, 16000), sa, sb);
    std::printf(" %9.1f %7.1f\n", fa, fb);
  }
  std::printf("(high-pass: tone low 100 %% -> %.1f Hz, 50 %% -> %.1f Hz; sox has no tone or dry-gain settings)\n",
              audiodsp::ReverbHighPassHz(100), audiodsp::ReverbHighPassHz(50));
  if (!dir.empty()) rmdir(dir.c_str());
}

}  // namespace

int main() {
  ChangerTable(16000);
  ChangerTable(44100);
  ReverbTable();
  return 0;
}
