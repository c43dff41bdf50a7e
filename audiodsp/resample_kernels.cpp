/*
 * Chooses a conversion kernel for a rate pair and runs it over one channel. Most kernels raise the
 * rate by a whole factor, low-pass the result and push each high-rate value into a Decimator,
 * which thins the stream, saturates it and pads the end of the output. The x2 and /2 kernels write
 * their output directly from two all-pass branches. Filter history lives in ResampleKernelState,
 * while the Decimator's counters start afresh with each call, so calls made of whole groups join
 * evenly. The chained modes first bring their input to the rate that another mode's stage expects.
 */
#include "audiodsp/resample_kernels.h"

#include <algorithm>

namespace audiodsp {

namespace {

// The limits are tested before the cast because converting a double outside the int16_t range is
// undefined. 40000.0 gives 32767, and -3.9 gives -3.
inline int16_t Saturate(double v) {
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);  // truncates toward zero
}

// Cascade sections (1 - b z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2), computed in double, state
// stored as float.
struct CascadeCoefficients {
  // How many entries of each array are in use; the five-section set leaves the sixth at zero.
  int sections;
  double b[6], a1[6], a2[6];
};

const CascadeCoefficients kC5 = {
    5,
    {0.985948882232349, 1.810370495392624, 1.893088863773444, 1.913413849283077,
     1.919257503219984},
    {-1.788478896346632, -1.838241359819506, -1.883980136736367, -1.909159250961991,
     -1.922402607890576},
    {0.804425926427147, 0.875821877662251, 0.941271093957679, 0.976767910826348,
     0.994024307612668}};

// Used for 48000 to 44100; the other cascade modes share the five-section set.
const CascadeCoefficients kC6 = {
    6,
    {1.068915153597405, 1.830441640334926, 1.905181758240285, 1.923787594866918,
     1.929779326483562, 1.931671026329562},
    {-1.796267627630315, -1.846017145371561, -1.891659616954614, -1.916197496106963,
     -1.927211233950262, -1.932534272238306},
    {0.810866906620043, 0.879413467523868, 0.942278978145113, 0.976008008983729,
     0.990961582289274, 0.997711586093531}};

inline double RunCascade(const CascadeCoefficients& c, float (*s)[3], double x) {
  for (int i = 0; i < c.sections; ++i) {
    const double p = s[i][0], q = s[i][1], r = s[i][2];
    const double y = q + x;
    // Prepares the feedback part for the next sample: p and r are the previous input and output,
    // so one call later they count as two samples old. The section's output then becomes the input
    // of the next section.
    s[i][1] = static_cast<float>(p - c.b[i] * x - c.a1[i] * y - c.a2[i] * r);
    s[i][0] = static_cast<float>(x);
    s[i][2] = static_cast<float>(y);
    x = y;
  }
  return x;
}

// All-pass section y = a x + s; s = x - a y.
inline float AllPass(float a, float& s, float x) {
  const float y = a * x + s;
  s = x - a * y;
  return y;
}

// Biquad with denominator 1 - 0.7194 z^-1 + 0.3859 z^-2.
inline float Biquad(const float b[3], float* s, float x) {
  const float y = b[0] * x + s[0];
  // s[0] has to take the old s[1] before the next line replaces it.
  s[0] = b[1] * x + 0.7194f * y + s[1];
  s[1] = b[2] * x - 0.3859f * y;
  return y;
}

const float kDown3Taps[3] = {0.1538f, 0.2865f, 0.1538f};
// About three times the /3 taps, which makes up for two of every three inputs being zero.
const float kUp3Taps[3] = {0.4613f, 0.8594f, 0.4613f};

// x12 FIR (mode 8), taps on x[c-2] .. x[c+2] with c two samples behind the newest input.
const float kUp12[12][5] = {
    {-0.1891f, 0.5855f, 0.667f, -0.1776f, 0.0754f}, {-0.1894f, 0.4976f, 0.7396f, -0.1542f, 0.053f},
    {-0.1797f, 0.406f, 0.8007f, -0.1184f, 0.0257f}, {-0.1614f, 0.3138f, 0.8485f, -0.0705f, -0.0054f},
    {-0.1362f, 0.2235f, 0.8812f, -0.011f, -0.0388f}, {-0.1061f, 0.1378f, 0.8979f, 0.059f, -0.073f},
    {-0.073f, 0.059f, 0.8979f, 0.1378f, -0.1061f},  {-0.0388f, -0.011f, 0.8812f, 0.2235f, -0.1362f},
    {-0.0054f, -0.0705f, 0.8485f, 0.3138f, -0.1614f}, {0.0257f, -0.1184f, 0.8007f, 0.406f, -0.1797f},
    {0.053f, -0.1542f, 0.7396f, 0.4976f, -0.1894f}, {0.0754f, -0.1776f, 0.667f, 0.5855f, -0.1891f}};
// x4 FIR (mode 12), taps on x[n-2], x[n-1], x[n].
const float kUp4[4][3] = {{0.4647f, 0.7807f, -0.2011f},
                          {0.1358f, 0.974f, -0.1039f},
                          {-0.1039f, 0.974f, 0.1358f},
                          {-0.2011f, 0.7807f, 0.4647f}};
// x2 FIR (mode 13), taps on x[c-2] .. x[c+4] with c four samples behind the newest input.
const float kUp2Fir[2][7] = {{0.0548f, -0.1445f, 0.3701f, 0.7847f, -0.0443f, -0.026f, 0.0269f},
                             {0.0269f, -0.026f, -0.0443f, 0.7847f, 0.3701f, -0.1445f, 0.0548f}};

// Fills out[written .. count) with the last written sample (0 when none was written).
inline void PadWithLast(int16_t* out, int written, int count) {
  if (written >= count) return;
  std::fill(out + written, out + count, written > 0 ? out[written - 1] : int16_t{0});
}

// Takes high-rate values in order and keeps every factor-th (starting with the first), scaled.
// With dropLast the 441st value of every group of 441 (counted from the start of the call) is
// dropped first.
class Decimator {
 public:
  Decimator(int16_t* out, int count, int factor, double gain, bool dropLast)
      : m_out(out), m_count(count), m_factor(factor), m_gain(gain), m_dropLast(dropLast) {}

  void Push(double v) {
    if (m_dropLast) {
      // A dropped value returns before m_phase moves, so the choice of every factor-th value runs
      // on as if it had not existed. At x12, 441 inputs give 5292 values, 12 are dropped, and 5280
      // / 11 leaves 480 outputs.
      if (m_group == 440) {
        m_group = 0;
        return;
      }
      ++m_group;
    }
    // Once the output is full, values are discarded but still counted, so the caller's filters can
    // run over the rest of the input and keep their history current.
    if (m_phase == 0 && m_written < m_count) m_out[m_written++] = Saturate(v * m_gain);
    if (++m_phase == m_factor) m_phase = 0;
  }

  // Fills what whole blocks did not reach with the last output.
  void Finish() { PadWithLast(m_out, m_written, m_count); }

 private:
  int16_t* m_out;
  int m_count;
  int m_factor;
  double m_gain;
  bool m_dropLast;
  int m_written = 0;
  int m_group = 0;
  int m_phase = 0;
};

// The x12 FIR stage of mode 8: each input gives twelve values into the decimator.
inline void Up12Push(ResampleKernelState* st, Decimator& dec, int16_t x) {
  const float w[5] = {float(st->fir12[0]), float(st->fir12[1]), float(st->fir12[2]),
                      float(st->fir12[3]), float(x)};
  for (const auto& taps : kUp12) {
    dec.Push(taps[0] * w[0] + taps[1] * w[1] + taps[2] * w[2] + taps[3] * w[3] + taps[4] * w[4]);
  }
  // Shifted after all twelve values are out, since they share one window; the oldest input leaves.
  st->fir12[0] = st->fir12[1];
  st->fir12[1] = st->fir12[2];
  st->fir12[2] = st->fir12[3];
  st->fir12[3] = x;
}

// One block of 40 inputs of modes 2, 3 and 9: each input and ten zeros through the cascade
// (440 values), preceded by the last value of the previous block.
inline void Up11Block(const CascadeCoefficients& c, ResampleKernelState* st, Decimator& dec,
                      const int16_t* in) {
  // The repeat turns 440 values into 441. With every 4th kept, four blocks, 160 inputs at 16000,
  // give exactly 441 outputs; with every 12th kept, 160 inputs at 48000 give 147.
  dec.Push(st->lastValue);
  double v = 0.0;
  for (int i = 0; i < 40; ++i) {
    v = RunCascade(c, st->cascade, in[i]);
    dec.Push(v);
    for (int z = 0; z < 10; ++z) {
      v = RunCascade(c, st->cascade, 0.0);
      dec.Push(v);
    }
  }
  st->lastValue = static_cast<float>(v);
}

void Up2(ResampleKernelState* st, const int16_t* in, int n, int16_t* out) {
  float* s = st->allpass;
  for (int i = 0; i < n; ++i) {
    const float x = in[i];
    // Both branches filter the same input, each through two sections with their own state: s[0]
    // and s[1] make the even outputs, s[2] and s[3] the odd ones.
    out[2 * i] = Saturate(AllPass(0.6653f, s[1], AllPass(0.1248f, s[0], x)));
    out[2 * i + 1] = Saturate(AllPass(0.8924f, s[3], AllPass(0.3942f, s[2], x)));
  }
}

}  // namespace

int SelectResampleMode(int inRate, int outRate) {
  const int hi = std::max(inRate, outRate), lo = std::min(inRate, outRate);
  const bool up = outRate > inRate;
  // Comes before the modulo, which would otherwise divide by zero.
  if (lo <= 0) return kResampleGeneral;
  // Whole ratios are settled here. Equal rates have ratio 1 and go to the general resampler, as
  // does 44100 to 11025 with ratio 4.
  if (hi % lo == 0) {
    switch (hi / lo) {
      case 2: return up ? kResampleUp2 : kResampleDown2;
      case 3: return up ? kResampleUp3 : kResampleDown3;
      default: return kResampleGeneral;
    }
  }
  // The remaining pairs count in the listed direction alone: 11025 to 48000 has a kernel, 48000 to
  // 11025 has none.
  if (inRate == 44100 && outRate == 8000) return kResample44To8;
  if (inRate == 44100 && outRate == 16000) return kResample44To16;
  if (inRate == 44100 && outRate == 48000) return kResample44To48;
  if (inRate == 48000 && outRate == 44100) return kResample48To44;
  if (inRate == 22050 && outRate == 48000) return kResample22To48;
  if (inRate == 8000 && outRate == 44100) return kResample8To44;
  if (inRate == 11025 && outRate == 48000) return kResample11To48;
  if (inRate == 16000 && outRate == 44100) return kResample16To44;
  return kResampleGeneral;
}

// A chained mode's limit follows from the stage it feeds: 460 inputs doubled are the 920 of 16000
// to 44100, and 660 times 4 or 1321 times 2 stay within the 2643 of 44100 to 48000.
int ResampleKernelLimit(int mode) {
  switch (mode) {
    case kResample16To44: return 920;
    case kResample8To44: return 460;
    case kResample44To8: return 5292;
    case kResample44To16: return 2646;
    case kResample44To48: return 2643;
    case kResample48To44: return 2840;
    case kResample11To48: return 660;
    case kResample22To48: return 1321;
    default: return 0;
  }
}

void RunResampleKernel(int mode, ResampleKernelState* st, const int16_t* in, int n, int16_t* out,
                       int outCount) {
  switch (mode) {
    case kResampleUp2: {
      // Each input writes two samples, so an odd outCount of 7 takes 3 inputs and leaves the last
      // place to the padding.
      const int frames = std::min(n, outCount / 2);
      Up2(st, in, frames, out);
      PadWithLast(out, 2 * frames, outCount);
      return;
    }
    case kResampleDown2: {
      float* s = st->allpass;
      const int pairs = std::min(n / 2, outCount);
      for (int i = 0; i < pairs; ++i) {
        const float e = AllPass(0.6653f, s[1], AllPass(0.1248f, s[0], in[2 * i]));
        // The second branch gets the sample just before the even one. For n = 4 the pairs are s[4]
        // with in[0] and in[1] with in[2], while in[3] is saved for the next call.
        const float odd = i ? in[2 * i - 1] : s[4];
        const float o = AllPass(0.8924f, s[3], AllPass(0.3942f, s[2], odd));
        out[i] = Saturate(0.5 * (static_cast<double>(e) + o));
      }
      if (n > 0) s[4] = in[n - 1];
      PadWithLast(out, pairs, outCount);
      return;
    }
    case kResampleDown3: {
      Decimator dec(out, outCount, 3, 1.0, false);
      for (int i = 0; i < n; ++i) dec.Push(Biquad(kDown3Taps, st->biquad, in[i]));
      dec.Finish();
      return;
    }
    case kResampleUp3: {
      // Factor 1 keeps every value, so the Decimator serves here as a writer that saturates and
      // stops at outCount.
      Decimator dec(out, outCount, 1, 1.0, false);
      for (int i = 0; i < n; ++i) {
        dec.Push(Biquad(kUp3Taps, st->biquad, in[i]));
        dec.Push(Biquad(kUp3Taps, st->biquad, 0.0f));
        dec.Push(Biquad(kUp3Taps, st->biquad, 0.0f));
      }
      dec.Finish();
      return;
    }
    case kResample44To16:
    case kResample44To8: {
      const int zeros = mode == kResample44To16 ? 3 : 1;
      // The gains are 0.0011 times the upsampling factor, 4 or 2 here and 11 in the x11 modes,
      // because stuffed zeros thin the signal by that factor. At x4, 441 inputs give 1764 values,
      // 1760 after the drops, and 160 outputs.
      Decimator dec(out, outCount, 11, mode == kResample44To16 ? 0.0044 : 0.0022, true);
      for (int i = 0; i < n; ++i) {
        dec.Push(RunCascade(kC5, st->cascade, in[i]));
        for (int z = 0; z < zeros; ++z) dec.Push(RunCascade(kC5, st->cascade, 0.0));
      }
      dec.Finish();
      return;
    }
    case kResample16To44:
    case kResample48To44: {
      const CascadeCoefficients& c = mode == kResample16To44 ? kC5 : kC6;
      Decimator dec(out, outCount, mode == kResample16To44 ? 4 : 12, 0.0121, false);
      // Works in whole blocks of 40: with n = 100, 80 inputs are filtered, the last 20 do not
      // enter the history, and Finish fills the remaining outputs.
      for (int b = 0; b + 40 <= n; b += 40) Up11Block(c, st, dec, in + b);
      dec.Finish();
      return;
    }
    case kResample8To44: {
      Decimator dec(out, outCount, 4, 0.0121, false);
      int16_t doubled[40];
      for (int b = 0; b + 20 <= n; b += 20) {
        // 20 inputs become the 40 that one block needs. Up2 uses the all-pass state and the block
        // the cascade, so the two histories do not collide.
        Up2(st, in + b, 20, doubled);
        Up11Block(kC5, st, dec, doubled);
      }
      dec.Finish();
      return;
    }
    case kResample44To48: {
      Decimator dec(out, outCount, 11, 1.0, true);
      for (int i = 0; i < n; ++i) Up12Push(st, dec, in[i]);
      dec.Finish();
      return;
    }
    case kResample11To48: {
      Decimator dec(out, outCount, 11, 1.0, true);
      for (int i = 0; i < n; ++i) {
        const float w[3] = {float(st->fir[0]), float(st->fir[1]), float(in[i])};
        // Each of the four values is cut to 16 bits before the x12 stage, whose history holds
        // int16_t. In all, 441 inputs give 1920 outputs.
        for (const auto& taps : kUp4) Up12Push(st, dec, Saturate(taps[0] * w[0] + taps[1] * w[1] + taps[2] * w[2]));
        st->fir[0] = st->fir[1];
        st->fir[1] = in[i];
      }
      dec.Finish();
      return;
    }
    case kResample22To48: {
      Decimator dec(out, outCount, 11, 1.0, true);
      for (int i = 0; i < n; ++i) {
        float w[7];
        for (int j = 0; j < 6; ++j) w[j] = st->fir[j];
        w[6] = in[i];
        for (const auto& taps : kUp2Fir) {
          float v = 0.0f;
          for (int j = 0; j < 7; ++j) v += taps[j] * w[j];
          Up12Push(st, dec, Saturate(v));
        }
        // The ranges overlap, which std::copy allows when moving towards the front. The newest
        // input then takes the last place.
        std::copy(st->fir + 1, st->fir + 6, st->fir);
        st->fir[5] = in[i];
      }
      dec.Finish();
      return;
    }
    default:
      // Modes without a kernel, the general one among them, give silence, so the output is still
      // fully written.
      std::fill(out, out + outCount, int16_t{0});
      return;
  }
}

}  // namespace audiodsp
