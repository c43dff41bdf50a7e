// Speed of the keyword recogniser's feature front end at 16 kHz: microseconds per 10 ms of audio
// for every 16 kHz feature type of the built-in base configuration, fed as the engine feeds it
// (640-byte chunks, one flush per utterance of 10 s), and for the static and pitch stages alone.
// Anchors in the same run, on the same audio:
// - the MFCC front end of CMU Sphinx (libsphinxbase: 16 kHz, 25.6 ms frames every 10 ms,
//   40 mel filters, 13 cepstra; benchmark only, never linked into the library), and
// - a plain log mel filter bank made here with kiss_fft (512-point real FFT, Hamming window,
//   40 triangular filters, log), the least a filter-bank front end computes.
#include <kiss_fftr.h>
#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_signal.h"
#include "kws/FeatureExtract.h"
#include "kws/SpeechFeatureStages.h"
#include "kws/prop_tree.h"
#include "kws/resource_file.h"

namespace {

// Material builds one minute of 16-bit audio, and Bytes gives the same samples as raw bytes for
// the engine's interface. FrontEnd, Stage, Sphinx and PlainFilterBank each do their setup first,
// then hand PerTenMs a closure that runs over the whole minute, so building tables and handles
// stays out of the times. main measures the two anchors before the rest, because every printed row
// is divided by their results.
constexpr int kRate = 16000;
constexpr int kChunk = 640;                 // bytes: 20 ms, as the engine feeds the recogniser
constexpr int kUtterance = kRate * 10;      // samples: the front end is reset every 10 s
// Each timed loop adds some output here. Volatile accesses must be carried out, so the optimiser
// cannot drop the work as unused.
volatile float g_sink = 0;

// Sets *speech to say whether real speech was available. Either source is repeated and cut to
// exactly 60 s, which is 960000 samples or six whole utterances.
std::vector<int16_t> Material(bool* speech) {
  std::vector<bool> pause;
  std::vector<int16_t> x = dspbench::EspeakSpeech(
      {"Open the door to the northern tower.", "Seven players joined the red team before the match began.",
       "Keep your voice down, the guards can hear us.", "Switch to the second weapon and cover the bridge."},
      kRate, 0.3, &pause);
  *speech = !x.empty();
  if (x.empty()) {
    // The fixed seed makes the fallback signal the same in every run.
    uint32_t s = 1;
    x.resize(kRate * 8);
    for (size_t i = 0; i < x.size(); ++i) {
      // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
      s = s * 1664525u + 1013904223u;
      double v = 0;
      // Nineteen harmonics of 140 Hz falling as 1/h; the highest, 2660 Hz, is well below the 8 kHz
      // limit.
      for (int h = 1; h < 20; ++h) v += std::sin(2 * M_PI * h * 140.0 * i / kRate) / h;
      // The top byte of s gives noise from -128 to 127. The harmonic sum stays below 1.86 in size,
      // so the sample stays under about 5700 and fits 16 bits.
      x[i] = static_cast<int16_t>(3000 * v + static_cast<int>(s >> 24) - 128);
    }
  }
  std::vector<int16_t> minute;
  while (minute.size() < static_cast<size_t>(kRate) * 60) minute.insert(minute.end(), x.begin(), x.end());
  minute.resize(static_cast<size_t>(kRate) * 60);
  return minute;
}

std::string Bytes(const std::vector<int16_t>& x) { return std::string(reinterpret_cast<const char*>(x.data()), x.size() * 2); }

// Best of several passes over the whole material, in microseconds per 10 ms of audio.
template <class F>
double PerTenMs(F pass, size_t samples, int passes = 5) {
  // Untimed, so first-use costs such as cold caches and buffer growth do not count.
  pass();  // warm
  double best = 1e30;
  for (int i = 0; i < passes; ++i) {
    const double t0 = dspbench::NowUs();
    pass();
    // The minimum is kept because interruptions can only make a pass longer.
    best = std::min(best, dspbench::NowUs() - t0);
  }
  // 10 ms is 160 samples, so the minute counts as 6000 units: a best pass of 60000 us gives 10 us.
  return best / (static_cast<double>(samples) / (kRate / 100));
}

// Returns -1 and leaves *dimOut untouched if the handle cannot be made. FE_Init must have
// succeeded before.
double FrontEnd(const char* type, const std::string& pcm, int* dimOut) {
  base_tools::prop_tree user;
  base_tools::configure::load_configure_str(&user, "[Feature.feature]\nremove_zero = 0\n");
  const std::string name = type;
  // Size of the vector before any Hlda reduction, read from the type's name: ..._Hlda_Online_39
  // starts from 52, ..._Hlda_Online_42 from 56.
  const int full = name.find("FBank") == 0 ? 120 : (name.find("_52") != std::string::npos || name.find("_39") != std::string::npos) ? 52 : 56;
  kws::ResourceWriter w;
  // Types that are both Online and Hlda get this block first and the matrix after it; the order is
  // part of the layout.
  if (name.find("Online") != std::string::npos) {
    w.PutU32(0);
    w.PutU16(static_cast<uint16_t>(full));
    w.PutU16(0);
    for (int i = 0; i < full; ++i) w.PutF32(0.0f);
    for (int i = 0; i < full; ++i) w.PutF32(1.0f);
  }
  if (name.find("Hlda") != std::string::npos) {
    const int out = full == 52 ? 39 : 42;
    w.PutU32(0);
    w.PutU32(static_cast<uint32_t>(full));
    w.PutU32(static_cast<uint32_t>(out));
    // Made-up values are enough, since only the time is measured; the matrix size is what must
    // match, for example 56 * 42 = 2352 doubles.
    for (int i = 0; i < full * out; ++i) w.PutF64(std::sin(0.1 * i) / full);
  }
  kws::ResourceFile file;
  // Offline types without Hlda get an empty resource.
  file.Assign(w.Bytes().data(), w.Bytes().size());
  HSEG_HANDLE h = nullptr;
  if (FE_GetHandle(&h, type, &user, "/Feature.feature", &file) != 0) {
    std::fprintf(stderr, "cannot make %s\n", type);
    return -1;
  }
  FeatParam param{};
  FE_GetFeatParam(h, &param);
  *dimOut = param.frameBytes / 4;
  const size_t utterance = static_cast<size_t>(kUtterance) * 2;
  const double us = PerTenMs(
      [&] {
        for (size_t u = 0; u < pcm.size(); u += utterance) {
          FE_InitHandle(h);
          const FeatFrames* f = nullptr;
          const size_t end = std::min(pcm.size(), u + utterance);
          // A full utterance is 320000 bytes, or 500 chunks; a tail shorter than a chunk would be
          // skipped.
          for (size_t at = u; at + kChunk <= end; at += kChunk) {
            FE_Extract(h, pcm.data() + at, kChunk, &f, 0);
            if (f && f->count) g_sink = g_sink + f->data[0];
          }
          // The flush takes no audio, only the end flag, and its cost is part of the time.
          FE_Extract(h, nullptr, 0, &f, 1);
          if (f && f->count) g_sink = g_sink + f->data[0];
        }
      },
      pcm.size() / 2);
  FE_ReleaseHandle(&h);
  return us;
}

// Unlike FrontEnd, resets once per pass and treats the minute as one stream, with no flush. The
// copy of each chunk into the input string is timed too.
double Stage(UL_SR::FeatExtractor::IExtractor& stage, const std::string& pcm) {
  std::string in, out;
  return PerTenMs(
      [&] {
        stage.Reset();
        for (size_t at = 0; at + kChunk <= pcm.size(); at += kChunk) {
          in.assign(pcm, at, kChunk);
          stage.Extract(in, out);
          if (!out.empty()) g_sink = g_sink + static_cast<float>(out[0]);
        }
      },
      pcm.size() / 2);
}

// Returns -1 if the front end cannot be made, which main's ratio column allows for.
double Sphinx(const std::vector<int16_t>& x) {
  err_set_logfp(nullptr);
  cmd_ln_t* config = cmd_ln_init(nullptr, fe_get_args(), 1, "-samprate", "16000", "-dither", "no", nullptr);
  fe_t* fe = config ? fe_init_auto_r(config) : nullptr;
  if (!fe) return -1;
  const int cep = fe_get_output_size(fe);
  std::vector<mfcc_t> storage(static_cast<size_t>(cep) * 8);
  std::vector<mfcc_t*> rows(8);
  // The library writes cepstra through row pointers, so storage must not be resized after this.
  for (int i = 0; i < 8; ++i) rows[i] = storage.data() + i * cep;
  const double us = PerTenMs(
      [&] {
        for (size_t u = 0; u < x.size(); u += kUtterance) {
          fe_start_utt(fe);
          const size_t end = std::min(x.size(), u + kUtterance);
          for (size_t at = u; at + kChunk / 2 <= end; at += kChunk / 2) {
            const int16* p = x.data() + at;
            size_t n = kChunk / 2;
            while (n > 0) {
              // In: the rows free; out: the frames written. It must be set again before each call,
              // while p and n are moved on by the call until the chunk is used up.
              int32 frames = 8;
              fe_process_frames(fe, &p, &n, rows.data(), &frames, nullptr);
              if (frames) g_sink = g_sink + static_cast<float>(rows[0][0]);
            }
          }
          int32 last = 0;
          fe_end_utt(fe, rows[0], &last);
        }
      },
      x.size());
  fe_free(fe);
  cmd_ln_free_r(config);
  return us;
}

double PlainFilterBank(const std::vector<int16_t>& x) {
  const int n = 400, shift = 160, m = 512, chans = 40;
  kiss_fftr_cfg cfg = kiss_fftr_alloc(m, 0, nullptr, nullptr);
  // Only the first 400 values of frame are ever rewritten; the other 112 stay zero and pad the FFT
  // input.
  std::vector<float> window(n), frame(m, 0.0f), power(m / 2 + 1), out(chans);
  std::vector<kiss_fft_cpx> spec(m / 2 + 1);
  for (int i = 0; i < n; ++i) window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * i / (n - 1)));
  auto mel = [](double hz) { return 1127.0 * std::log(1 + hz / 700.0); };
  // Per bin: its lower channel and weight.
  std::vector<int> lower(m / 2 + 1);
  std::vector<float> weight(m / 2 + 1);
  const double top = mel(kRate / 2.0);
  for (int k = 0; k <= m / 2; ++k) {
    // Position on a mel scale where channel centres lie at 1 to 40 and the band edges at 0 and 41.
    // Bin 32 (1000 Hz) falls at about 14.44, so lower is 14 and weight 0.56: channel 14 gets 56%
    // of its power and channel 15 the other 44%.
    const double pos = mel(k * static_cast<double>(kRate) / m) / top * (chans + 1);
    lower[k] = static_cast<int>(pos);
    weight[k] = static_cast<float>(1.0 - (pos - lower[k]));
  }
  const double us = PerTenMs(
      [&] {
        for (size_t at = 0; at + n <= x.size(); at += shift) {
          for (int i = 0; i < n; ++i) frame[i] = x[at + i] * window[i];
          kiss_fftr(cfg, frame.data(), spec.data());
          std::fill(out.begin(), out.end(), 0.0f);
          for (int k = 1; k < m / 2; ++k) {
            const float e = spec[k].r * spec[k].r + spec[k].i * spec[k].i;
            const int c = lower[k];
            // Position 0 has no channel below it and position 40 none above, so these two tests
            // keep the index inside out.
            if (c >= 1 && c <= chans) out[c - 1] += weight[k] * e;
            if (c < chans) out[c] += (1.0f - weight[k]) * e;
          }
          // The floor of 1 keeps silence from giving log(0); the smallest output is 0.
          for (float& v : out) v = std::log(std::max(v, 1.0f));
          g_sink = g_sink + out[0];
        }
      },
      x.size());
  kiss_fftr_free(cfg);
  return us;
}

}  // namespace

int main() {
  bool speech = false;
  const std::vector<int16_t> x = Material(&speech);
  const std::string pcm = Bytes(x);
  std::printf("Feature front end at 16 kHz: %zu s of %s, 640-byte chunks, reset every 10 s; best of 5 passes\n",
              x.size() / kRate, speech ? "espeak-ng speech" : "a synthetic voiced signal (espeak-ng or sox missing)");
  const double sphinx = Sphinx(x);
  const double plain = PlainFilterBank(x);
  std::printf("\n%-44s %6s %12s %10s %10s\n", "front end", "dim", "us / 10 ms", "x Sphinx", "x plain");
  auto row = [&](const char* name, int dim, double us) {
    // A failed Sphinx anchor shows as 0.00 in its ratio column instead of a negative ratio.
    std::printf("%-44s %6d %12.2f %10.2f %10.2f\n", name, dim, us, sphinx > 0 ? us / sphinx : 0.0, us / plain);
  };
  row("anchor: CMU Sphinx MFCC (sphinxbase fe)", 13, sphinx);
  row("anchor: plain log mel filter bank (kiss_fft)", 40, plain);
  // Comes before the first FrontEnd call, which needs it to make handles.
  if (FE_Init(nullptr) != 0) return 1;
  const char* types[] = {
      "FBank_16k_E_Pitch_Diff2_Offline_120", "FBank_16k_E_Pitch_Diff2_Online_120", "PLP_16k_E_Pitch_Diff3_Offline_56",
      "PLP_16k_E_Pitch_Diff3_Online_56",     "PLP_16k_E_Pitch_Diff3_Online_52",    "PLP_16k_E_Pitch_Diff3_Hlda_Offline_42",
      "PLP_16k_E_Pitch_Diff3_Hlda_Online_42", "PLP_16k_E_Pitch_Diff3_Hlda_Online_39",
  };
  for (const char* type : types) {
    int dim = 0;
    const double us = FrontEnd(type, pcm, &dim);
    row(type, dim, us);
  }
  UL_SR::FeatExtractor::StaticFeatConfig plp;
  UL_SR::FeatExtractor::StaticFeatConfig fbank;
  fbank.numChans = 39;
  fbank.usePower = 1;
  UL_SR::FeatExtractor::PlpStaticExtractor plpStage;
  UL_SR::FeatExtractor::FBankStaticExtractor fbankStage;
  UL_SR::FeatExtractor::PitchExtractor pitchStage;
  plpStage.Configure(plp);
  fbankStage.Configure(fbank);
  pitchStage.Configure(625, 400, 160);
  // The dimensions in these three rows are literals, not read from the stages, so they must be
  // kept in step with the configurations above.
  row("stage: PLP static features alone", 13, Stage(plpStage, pcm));
  row("stage: log filter bank alone", 40, Stage(fbankStage, pcm));
  row("stage: pitch alone", 1, Stage(pitchStage, pcm));
  FE_ReleaseNames();
  return 0;
}
