// Sample-rate converter benchmark: for each conversion mode, the SNR of stepped sine sweeps
// through the pass band, the rejection of aliases (down) or images (up), and the time per 20 ms
// frame, beside the speexdsp resampler at quality 3 and 10 on the same input in the same run.
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audiodsp/resample.h"
#include "bench_signal.h"

namespace {

using dspbench::Tone;

// Common face of the converters under test, so Measure can drive them by the same path. Run is not
// const, because an implementation may carry filter state from one call to the next.
class Converter {
 public:
  virtual ~Converter() = default;
  // Converts in in calls of `frame` samples; the outputs joined.
  virtual std::vector<int16_t> Run(const std::vector<int16_t>& in, int frame) = 0;
};

class Ours : public Converter {
 public:
  Ours(int inRate, int outRate) : m_in(inRate), m_out(outRate) { audiodsp::CreateDsp(audiodsp::kDspResample, &m_dsp); }
  // The object from CreateDsp is owned here and given back through Release, not delete.
  ~Ours() override { m_dsp->Release(); }
  std::vector<int16_t> Run(const std::vector<int16_t>& in, int frame) override {
    // Room for one converted frame plus 8 spare samples: 320 samples from 16000 to 44100 give 882,
    // so the buffer holds 890. The size_t cast keeps the product out of int arithmetic.
    std::vector<int16_t> all, out(static_cast<size_t>(frame) * m_out / m_in + 8);
    all.reserve(in.size() * m_out / m_in + 16);
    // Whole frames only; a shorter remainder at the end is dropped.
    for (size_t at = 0; at + frame <= in.size(); at += frame) {
      // Goes in as the capacity of out and comes back as the number of samples written, so it must
      // be set again before each call.
      int count = static_cast<int>(out.size());
      // An error ends the run, and the caller gets what was converted so far.
      if (m_dsp->Resample(in.data() + at, m_in, out.data(), m_out, frame, 1, &count) != 0) break;
      all.insert(all.end(), out.begin(), out.begin() + count);
    }
    return all;
  }
  int Mode() { return dynamic_cast<audiodsp::CLowResample*>(m_dsp)->Mode(); }

 private:
  int m_in, m_out;
  audiodsp::IDsp* m_dsp = nullptr;
};

class Speex : public Converter {
 public:
  Speex(int inRate, int outRate, int quality) : m_in(inRate), m_out(outRate) {
    int err = 0;
    m_st = speex_resampler_init_frac(1, inRate, outRate, inRate, outRate, quality, &err);
  }
  ~Speex() override { speex_resampler_destroy(m_st); }
  std::vector<int16_t> Run(const std::vector<int16_t>& in, int frame) override {
    std::vector<int16_t> all, out(static_cast<size_t>(frame) * m_out / m_in + 8);
    all.reserve(in.size() * m_out / m_in + 16);
    for (size_t at = 0; at + frame <= in.size(); at += frame) {
      // Both lengths are in-out arguments: samples offered and room available before the call,
      // samples consumed and written after it. The room is the exact ratio rather than the buffer
      // size, so 882 samples from 44100 to 8000 ask for 160.
      spx_uint32_t inLen = frame, outLen = static_cast<spx_uint32_t>(static_cast<int64_t>(frame) * m_out / m_in);
      speex_resampler_process_int(m_st, 0, in.data() + at, &inLen, out.data(), &outLen);
      all.insert(all.end(), out.begin(), out.begin() + outLen);
    }
    return all;
  }

 private:
  int m_in, m_out;
  SpeexResamplerState* m_st;
};

struct Figures {
  // The minima start at 1e9 so that the first measured value replaces them.
  double snrMean = 0, snrMin = 1e9, rejection = 1e9, usPerFrame = 0;
};

// kind 0: ours, 1: speex q3, 2: speex q10.
std::unique_ptr<Converter> Make(int kind, int inRate, int outRate) {
  if (kind == 0) return std::make_unique<Ours>(inRate, outRate);
  return std::make_unique<Speex>(inRate, outRate, kind == 1 ? 3 : 10);
}

// Every tone gets a newly made converter, so no filter history leaks from one tone into the next.
// Quality comes first, then speed on a separate signal.
Figures Measure(int kind, int inRate, int outRate, int frame) {
  Figures f;
  const double lowNyq = std::min(inRate, outRate) / 2.0, inNyq = inRate / 2.0, outNyq = outRate / 2.0;
  const int seconds = inRate;  // one second of input per tone
  // The first 100 ms of output are left out of the figures, so the start-up of the filter does not
  // count as error.
  const int settle = outRate / 10;
  const int tones = 8;
  for (int t = 0; t < tones; ++t) {
    // Tones are spaced by a constant ratio. From 16000 to 8000 the lower Nyquist is 4000, so they
    // run from 200 to 3200 Hz in steps of about 1.49: 200, 297 and so on.
    const double freq = 200.0 * std::pow(0.8 * lowNyq / 200.0, t / double(tones - 1));
    std::vector<int16_t> out = Make(kind, inRate, outRate)->Run(Tone(seconds, freq, inRate, 10000), frame);
    const double snr = dspbench::SineFitSnrDb(out, settle, freq, outRate);
    f.snrMean += snr / tones;
    f.snrMin = std::min(f.snrMin, snr);
    if (outRate > inRate) {  // images above the input band
      // The band starts 2% above the input Nyquist, which leaves its edge out: from 8000 to 16000
      // it covers 4080 to 8000 Hz.
      const double share = dspbench::BandShare(out, settle, outRate, inNyq * 1.02, outNyq);
      // The 1e-15 keeps the logarithm finite when no image is found and caps the figure near 150
      // dB.
      f.rejection = std::min(f.rejection, -10 * std::log10(share + 1e-15));
    }
  }
  if (outRate < inRate) {  // aliases of tones above the output band
    // The second bound matters when the rates are close. From 48000 to 44100, 1.25 x 22050 would
    // lie above the input Nyquist of 24000, so the sweep starts at 22050 + 0.4 x 1950 = 22830 Hz.
    const double lo = std::min(1.25 * outNyq, outNyq + 0.4 * (inNyq - outNyq));
    const double hi = outNyq + 0.95 * (inNyq - outNyq);
    for (int t = 0; t < 6; ++t) {
      const double freq = lo + (hi - lo) * t / 5.0;
      const std::vector<int16_t> in = Tone(seconds, freq, inRate, 10000);
      std::vector<int16_t> out = Make(kind, inRate, outRate)->Run(in, frame);
      // The output cannot represent these tones, so whatever power is left in it counts as alias.
      // The small addend avoids dividing by zero when the output is silent.
      const double r = 10 * std::log10(dspbench::Power(in, 0) / (dspbench::Power(out, settle) + 1e-9));
      f.rejection = std::min(f.rejection, r);
    }
  }
  // With equal rates neither branch above ran; NAN replaces the 1e9 start value and is printed as
  // a dash.
  if (outRate == inRate) f.rejection = NAN;
  // Speed: ten seconds of a three-tone mix, best of three runs.
  std::vector<int16_t> mix(10 * inRate);
  for (int i = 0; i < 10 * inRate; ++i) {
    // The three sines add up to 12000 at most, so the cast cannot overflow, and 2750 Hz fits below
    // the Nyquist of even the 8000 Hz input.
    mix[i] = static_cast<int16_t>(4000 * (std::sin(2 * M_PI * 310.0 * i / inRate) + std::sin(2 * M_PI * 1130.0 * i / inRate) +
                                          std::sin(2 * M_PI * 2750.0 * i / inRate)));
  }
  double best = 1e18;
  for (int run = 0; run < 3; ++run) {
    // Construction stays outside the timed span, so filter set-up is not charged to the frames.
    auto c = Make(kind, inRate, outRate);
    const double t0 = dspbench::NowUs();
    // Storing the size in a volatile keeps the conversion from being optimized away.
    volatile size_t sink = c->Run(mix, frame).size();
    (void)sink;
    best = std::min(best, dspbench::NowUs() - t0);
  }
  // Ten seconds hold 500 frames of 20 ms. The divisor stays the same at 11025 Hz, where each call
  // carries 40 ms.
  const double frames20ms = 10.0 * 50.0;
  f.usPerFrame = best / frames20ms;
  return f;
}

std::string Cell(double v, const char* fmt) {
  if (std::isnan(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// NAN fails the comparison and so reaches Cell, which turns it into the dash.
std::string Rejection(double v) { return v > 120 ? ">120" : Cell(v, "%.1f"); }

}  // namespace

int main() {
  const int pairs[][2] = {{8000, 16000},  {16000, 8000},  {16000, 44100}, {8000, 44100},  {44100, 8000},
                          {44100, 16000}, {48000, 16000}, {16000, 48000}, {44100, 48000}, {48000, 44100},
                          {11025, 48000}, {22050, 48000}, {16000, 16000}, {48000, 8000},  {32000, 48000},
                          {44100, 32000}};
  std::printf("Sample-rate converter: ours beside speexdsp quality 3 and 10, same input, mono.\n");
  std::printf("SNR: 8 tones from 200 Hz to 0.8 x the lower Nyquist, 1 s each at amplitude 10000, residual after a\n"
              "best-fit sine (mean / worst). Rejection: worst alias (down: 6 tones from min(1.25 x out-Nyquist, 40%% into\n"
              "the stop band) to 95%% of the way to the input Nyquist) or worst image share above the input band (up). Time: microseconds per 20 ms frame.\n\n");
  std::printf("| rates | mode | SNR dB ours | SNR dB q3 | SNR dB q10 | rejection dB ours | q3 | q10 | us/frame ours | q3 | q10 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& p : pairs) {
    const int inRate = p[0], outRate = p[1];
    // 11025 / 50 is not whole, so that rate uses 441 samples per call.
    const int frame = inRate % 50 == 0 ? inRate / 50 : inRate / 25;  // 20 ms, or 40 ms at 11025 Hz
    Figures f[3];
    for (int k = 0; k < 3; ++k) f[k] = Measure(k, inRate, outRate, frame);
    const int mode = Ours(inRate, outRate).Mode() < 0 ? audiodsp::SelectResampleMode(inRate, outRate) : 0;
    // The strings returned by Cell and Rejection are temporaries that live until the end of this
    // statement, which keeps their c_str() pointers valid during the print.
    std::printf("| %d -> %d | %d | %s / %s | %s / %s | %s / %s | %s | %s | %s | %s | %s | %s |\n", inRate, outRate, mode,
                Cell(f[0].snrMean, "%.1f").c_str(), Cell(f[0].snrMin, "%.1f").c_str(), Cell(f[1].snrMean, "%.1f").c_str(),
                Cell(f[1].snrMin, "%.1f").c_str(), Cell(f[2].snrMean, "%.1f").c_str(), Cell(f[2].snrMin, "%.1f").c_str(),
                Rejection(f[0].rejection).c_str(), Rejection(f[1].rejection).c_str(), Rejection(f[2].rejection).c_str(),
                Cell(f[0].usPerFrame, "%.2f").c_str(), Cell(f[1].usPerFrame, "%.2f").c_str(), Cell(f[2].usPerFrame, "%.2f").c_str());
  }
  return 0;
}
