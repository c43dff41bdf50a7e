// The voice-probability machine of the voice-activity classes: a front end that high-pass
// filters 16 kHz mono audio into a 35 ms analysis buffer and measures, for the three newest 10 ms
// sub-frames, the rms level, the pitch gain and frequency and the first peak of the spectral
// envelope; and a model that turns these features into a posterior probability of voice with two
// Gaussian mixtures, a gate on plausible feature ranges, the frame detector's vote and a slowly
// adapting prior.
#pragma once
#include <cstdint>

#include "audiodsp/pitch_features.h"

namespace audiodsp {

constexpr int kVadBlock = 160;    // 10 ms at 16 kHz
constexpr int kVadBuffer = 560;   // 35 ms
constexpr int kVadFftSize = 512;

// Below this log pitch gain a sub-frame is unvoiced whatever its other features say.
constexpr float kVoicelessLogPitchGain = -2.f;

struct VadFeatures {
  float logPitchGain[4] = {};
  float pitchHz[4] = {};
  float spectralPeakHz[4] = {};  // 0 where the log pitch gain is below kVoicelessLogPitchGain
  float rms[4] = {};
  int count = 0;  // sub-frames of the newest analysis: 3, or 0
  bool silent = false;
};

// Second-order high-pass (about -3 dB at 50 Hz) with 16-bit input history:
// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, added left to right.
struct HighPassBiquad {
  static constexpr float b0 = 0.974827f, b1 = -1.949650f, b2 = 0.974827f, a1 = -1.971999f, a2 = 0.972457f;
  int16_t x1 = 0, x2 = 0;
  float y1 = 0.f, y2 = 0.f;
  float Run(int16_t x);
  // The same in two parts, for a block: the feed-forward sums b0 x + b1 x1 + b2 x2 of n samples
  // (which need no output and run four at a time), then per sample the recursion.
  void FeedForward(const int16_t* x, int n, float* out);
  float Recur(float feedForward) {
    const float y = feedForward - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

class VadFrontEnd {
 public:
  // retained: past samples kept at the start of the buffer after each analysis (80 or 240).
  explicit VadFrontEnd(int retained);

  // Marks the front end ready; filter memories and the buffer are kept.
  void Init();
  void Uninit() { m_bInitialised = false; }
  bool Initialised() const { return m_bInitialised; }

  // Takes one 10 ms block for the buffer and, when the buffer is full, filters the new blocks into
  // it and analyses it into features (count 3). 0, or -1 when the buffer has no room or the front
  // end is not ready.
  int AddBlock(const int16_t* block, VadFeatures& features);
  int WritePos() const { return m_nWritePos; }

  // The first peak of the spectral envelope of sub-frame k (0..2) of the buffer, in Hz.
  float SpectralPeakHz(int k);
  float* Buffer() { return m_buffer; }

 private:
  void Analyse(VadFeatures& features);

  const int m_nRetained;
  HighPassBiquad m_highPass;
  float m_buffer[kVadBuffer] = {};  // filtered; past the retained samples only after an analysis
  int16_t m_raw[kVadBuffer - 80] = {};  // the blocks since the last analysis, unfiltered
  int m_nWritePos;
  PitchFeatureState m_pitch;
  float m_fCarriedPeak = 0.f;  // the last analysis's last segment peak, when it is the next first
  bool m_bPeakCarried = false;
  float m_fCarriedRms = 0.f;  // the last analysis's last sub-frame rms, when it is the next first
  bool m_bRmsCarried = false;
  bool m_bInitialised = false;
};

// The first peak of the spectral envelope 1/|A|^2 of the prediction polynomial
// A(z) = a[0] + a[1] z^-1 + ... + a[16] z^-16 on the bins of a 512-point transform (31.25 Hz
// apart), in Hz: the first bin below both neighbours of |A|^2, refined by a parabola through the
// envelope's three values there. None below bin 255: 8000 when bin 255 lies below bin 254 and
// the 8 kHz term, else 0.
float EnvelopePeakHz(const float* a);

// Gaussian mixture: per component a log weight (normalisation included), a mean vector and a
// row-major precision matrix.
struct GmmParameters {
  int dimension;
  int components;
  const double* logWeights;
  const double* means;       // components x dimension
  const double* precisions;  // components x dimension x dimension
};
// sum_k exp(logWeight_k - 0.5 (x - mean_k)' P_k (x - mean_k)); -1 for more than 10 dimensions.
double EvaluateGmm(const double* x, const GmmParameters& gmm);
const GmmParameters& SpeechGmm();
const GmmParameters& NoiseGmm();

// The last 500 posteriors with their running sum.
class ProbHistory {
 public:
  static constexpr int kLength = 500;
  void Reset();
  void SetActive(bool active) { m_bActive = active; }
  bool Active() const { return m_bActive; }
  // -1 when the history is not in use.
  int Insert(float value);
  // Values at distance 0 (the newest) and beyond.
  float Get(int distance) const;
  int Count() const { return m_bFull ? kLength : m_nIndex; }
  float Sum() const { return m_fSum; }
  // A burst of at most `width` high values closed by low values (below threshold) on both sides
  // is set to zero; only when the newest value is low, and only with width + 2 values present.
  void RemoveTransient(int width, float threshold);
  // Mean of the stored values (0 when empty).
  float Mean() const;

 private:
  void Set(int distance, float value);
  float m_values[kLength] = {};
  int m_nIndex = 0;
  bool m_bFull = false;
  float m_fSum = 0.f;
  bool m_bActive = false;
};

class VoiceProbModel {
 public:
  explicit VoiceProbModel(float lowPeakHz) : m_fLowPeak(lowPeakHz) {}
  // prob[0..count) enters with the detector's vote (0.5 speech, 0.01 none) and leaves with the
  // combined posterior; -1 when the history refuses an insertion.
  int Update(const VadFeatures& features, float* prob);
  // The likelihood-ratio posterior of one feature vector, limited to 0.01..0.99.
  float Posterior(float logPitchGain, float peakHz, float pitchHz) const;

  float prior = 0.3f;
  ProbHistory history;

 private:
  const float m_fLowPeak;
};

}  // namespace audiodsp
