// Pitch features of the voice-probability front end: for each of the three newest 10 ms
// sub-frames of 16 kHz speech, how strongly periodic the signal is (log pitch gain) and at what
// pitch (Hz). A band-split pre-filter halves 30 ms of input into an 8 kHz lower band; a pitch
// estimator finds four lags and pitch gains on 7.5 ms sub-frames (normalised-correlation lag
// search on a perceptually weighted signal, then Gauss-Newton optimisation of the gains of a
// fractional-lag pitch predictor on the whitened signal); a 4-to-3 interpolation maps them onto
// the three 10 ms sub-frames. Single precision throughout.
#pragma once

namespace audiodsp {

constexpr int kPitchInput = 480;  // 30 ms at 16 kHz
constexpr int kPitchFrame = 240;  // 30 ms at 8 kHz
constexpr int kPitchSubframes = 4;
constexpr int kPitchLookahead = 24;
constexpr int kPitchMinLag = 20;
constexpr int kPitchMaxLag = 140;
constexpr int kPitchHistory = 190;
constexpr int kPitchLpcOrder = 8;  // of the weighting filter
constexpr float kPitchMaxGain = 0.45f;

// The input filters of the pitch analysis, two 16 kHz samples in, one 8 kHz sample out:
// - the half-band split: a high-pass pre-filter, then even and odd samples through cascaded
//   first-order all-pass sections whose sum and difference are the lower and upper band (the
//   estimator reads only the lower band's look-ahead form, the newest band samples, which is all
//   that is made);
// - the estimator's second-order high-pass of that band (its first step).
// Step runs one output sample, so that a caller can run its own filter in the same loop: the
// recursions of independent filters then overlap. The state is a value, to be held in locals.
struct PitchInputFilter {
  float hp0 = 0.f, hp1 = 0.f;    // pre-filter memories
  float even0 = 0.f, even1 = 0.f;  // all-pass memories of the even branch (0.0347, 0.3826)
  float odd0 = 0.f, odd1 = 0.f;    // and of the odd branch (0.1544, 0.744)
  float lastOdd = 0.f;             // the odd branch's one-sample delay
  float x1 = 0.f, x2 = 0.f, y1 = 0.f, y2 = 0.f;  // high-pass memories

  float Step(float in0, float in1) {
    float y[2];
    const float in[2] = {in0, in1};
    for (int p = 0; p < 2; ++p) {
      const float x = in[p];
      y[p] = x - 0.05101826f * hp0 + 0.05015484f * hp1;
      const float s0 = x + 1.9489596f * hp0 - 0.94984514f * hp1;
      hp1 = hp0;
      hp0 = s0;
    }
    const float e = AllPass(AllPass(y[0], 0.0347f, even0), 0.3826f, even1);
    const float o = AllPass(AllPass(lastOdd, 0.1544f, odd0), 0.744f, odd1);
    lastOdd = y[1];
    const float x = 0.5f * (e + o);
    const float out = x - 1.99524591718270f * x1 + 0.996004f * x2 + 1.86864659625574f * y1 - 0.8836f * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = out;
    return out;
  }

 private:
  // One first-order all-pass section, y = a x + x[n-1] - a y[n-1], in the form with one memory.
  static float AllPass(float x, float a, float& m) {
    const float y = m + a * x;
    m = x - a * y;
    return y;
  }
};

// The estimator works 24 samples behind its input: the frame of four 60-sample sub-frames ends
// where the newest 24 input samples (the look-ahead) begin.
struct PitchFilterState {
  float history[kPitchHistory] = {};  // whitened signal before the frame
  float prevLag = 50.f;
  float prevGain = 0.f;
};

struct PitchEstimatorState {
  // High-passed input before the frame (order samples) and the previous look-ahead, in order.
  float input[kPitchLpcOrder + kPitchLookahead] = {};
  float weightMemory[kPitchLpcOrder] = {};  // recursive part of the weighting filter
  // Weighted signal before the frame, for the lag search (oldest first).
  float weighted[2 * kPitchMaxLag + 8] = {};
  PitchFilterState filter;
  float window[kPitchFrame] = {};  // LPC analysis window
  bool ready = false;
};
void InitPitchEstimator(PitchEstimatorState& state);
// in: the newest 240 samples of the high-passed lower band (PitchInputFilter). lags in 8 kHz
// samples within 20..140, gains within 0..0.45.
void PitchEstimator(const float* in, PitchEstimatorState& state, float* lags, float* gains);

// The recursive part of the weighting filter, 1 / A(z / 0.5) with A(z) = a[0] + a[1] z^-1 + ... +
// a[8] z^-8 (a[0] = 1): out[k] = in[k] - sum_i a[i] 0.5^i out[k - i] for k < n; memory holds the
// eight outputs before in[0], newest first, and is advanced.
void WeightingRecursion(const float* in, int n, const float* a, float* memory, float* out);

// The initial lag search's bias toward the previous lag (both in samples of the decimated
// signal), with d = ln(lag / prevLag): 1 + strength exp(-30 d^2), strength within 0..0.2.
float PreviousLagBias(int lag, float prevLag, float strength);

// The initial lag search's joint choice over the two half frames: c0 and c1 hold their
// normalised correlations (at least 0) at the decimated lags 10..70 (c[t - 10]); the pair (t0, t1)
// with |t0 - t1| <= 2 of the largest sum c0 b(t0) + c1 b(t1), b(t) = PreviousLagBias(t, prevDec,
// strength) (1 where both halves' correlations are 0), the first in ascending t0, then t1, of
// equal sums. lags: t0, t1.
void JointLagSearch(const float* c0, const float* c1, float prevDec, float strength, int* lags);

// The eight taps of the pitch predictor's fractional delay of f/8 sample (f = 0..7), over offsets
// -3..4: s(m + f/8) = sum_j taps[j] s[m - 3 + j].
const float* PitchInterpolationTaps(int f);

// The lag track of the pitch predictor over frame and look-ahead from the four sub-frame lags
// (within 20..140 samples): across sub-frame k the lag moves from the previous sub-frame's (before
// the first, prevLag) to lags[k], lag = from + (i + 1) / 60 (lags[k] - from) at its sample i,
// unless it jumps (lags[k] above 1.5 or below 0.67 times the previous: jump[k], the lag is lags[k]
// throughout); the look-ahead has lags[3]. lagEighths[0..264): 8 lag rounded, halves up.
void PitchLagTrack(const float* lags, float prevLag, int* lagEighths, bool* jump);

// The estimator's pitch predictions of the whitened signal x (x[0] the frame's first sample,
// kPitchHistory samples of history before it) for samples 0..count (count <= kPitchFrame +
// kPitchLookahead): the signal at n - lag, lag = lagEighths[n] / 8 (within 20..140 samples),
// interpolated by an eight-tap fractional delay and smoothed over five neighbours by the damping
// filter (-0.07, 0.25, 0.64, 0.25, -0.07).
void PitchPredictions(const float* x, const int* lagEighths, int count, float* pred);

// The normal equations of the estimator's gain optimisation. The gain at sample n of the frame and
// look-ahead mixes the gains of the sub-frames: across sub-frame k it moves from g_{k-1} (share
// 1 - alpha, g_{-1} the previous frame's gain) to g_k (share alpha = (i + 1) / 60 at the
// sub-frame's sample i), or is g_k alone where jump[k] (a lag jump), and in the look-ahead it is
// g_3. With u_j(n) = share_j(n) pred(n) and r(n) = wf(n) - u_{-1}(n) prevGain: R[j] = sum r u_j,
// Q[i][j] = sum u_i u_j (i, j = 0..3) and energy = 1e-3 + sum wf^2, each in double, its terms
// added in ascending n.
struct PitchGainSystem {
  double R[4];
  double Q[4][4];
  double energy;
};
void CollectGainSystem(const float* wf, const float* pred, const bool* jump, float prevGain, PitchGainSystem& sys);

struct PitchFeatureState {
  PitchInputFilter input;
  PitchEstimatorState estimator;
  float prevLogGain = -2.f;  // interpolation memories
  float prevLag = 50.f;
};
void InitPitchFeatures(PitchFeatureState& state);
// in: the newest 480 samples at 16 kHz. Writes three log gains and three pitch frequencies.
void PitchFeatures(const float* in, PitchFeatureState& state, float* logPitchGain, float* pitchHz);
// The same from the input filters' 240 output samples (for a caller that ran state.input itself).
void PitchFeaturesOfFiltered(const float* filtered, PitchFeatureState& state, float* logPitchGain, float* pitchHz);

// 4-to-3 interpolation with memory: out[0] = m/6 + 5 in[0]/6, out[1] = 5 in[1]/6 + in[2]/6,
// out[2] = (in[2] + in[3])/2, then m = in[3].
void InterpolateFourToThree(const float* in, float& memory, float* out);

}  // namespace audiodsp
