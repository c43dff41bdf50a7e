// The stages of the feature chain. Each is an IExtractor (kws/SpeechFeature.h): Extract takes the
// bytes of its input (raw 16-bit little-endian PCM for stages whose GetInUnit is 1, else whole
// frames of 32-bit floats) and replaces its output with what it can release now; an empty input
// is the end of the utterance (the flush), after which the stage has released everything it can
// still form. Reset starts a new utterance. Every stage keeps its storage between utterances, so
// once warm a chunk allocates nothing; an allocation failure throws std::bad_alloc, which the
// broker turns into a failed extraction.
//
// The chain FeatExtractor builds, in order:
//   ZeroHeadRemover (remove_zero) -> DiRemover (need_erase_di)
//   -> ParrallelExtractor{ PlpStaticExtractor | FBankStaticExtractor, PitchExtractor (pitch) }
//   -> DifferenceExtractor -> OnlineCms | OfflineCms | HalfOnlineCms -> Hlda (use_hlda)
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kws/SpeechFeature.h"

namespace UL_SR {
namespace FeatExtractor {

// Stages side by side on the same input; frame f of the output is frame f of every stage, glued
// in stage order. Frames one stage released beyond the others wait for them.
class ParrallelExtractor : public IExtractor {
 public:
  // -1 (stage not taken) for a null stage or one whose input unit differs from the first's.
  int AddExtractor(IExtractor* stage);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return m_inUnit; }
  int GetOutUnit() override { return m_outUnit; }
  int Reset() override;

 private:
  std::vector<std::unique_ptr<IExtractor>> m_stages;
  std::vector<std::string> m_pending;
  std::vector<int> m_frameBytes;
  int m_inUnit = 0;
  int m_outUnit = 0;
  std::string m_result;
};

// Stages one after the other. A chunk that a stage turns into nothing reaches no later stage; a
// flush reaches every stage, after the flush output of the stage before it.
class StreamExtractor : public IExtractor {
 public:
  // -1 (stage not taken) for a null stage or one whose input unit is not the last stage's output
  // unit.
  int AddExtractor(IExtractor* stage);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return m_stages.empty() ? 0 : m_stages.front()->GetInUnit(); }
  int GetOutUnit() override { return m_stages.empty() ? 0 : m_stages.back()->GetOutUnit(); }
  int Reset() override;
  size_t StageCount() const { return m_stages.size(); }
  IExtractor* Stage(size_t i) const { return m_stages[i].get(); }

 private:
  std::vector<std::unique_ptr<IExtractor>> m_stages;
  std::vector<std::string> m_results;
  std::string m_flushResult;
};

// Configuration of the static stage (the keys of the same names).
struct StaticFeatConfig {
  int frameSize = 400;         // voice_frame_size, samples
  int frameShift = 160;        // frame_rate, samples
  int samplePeriod = 625;      // src_samp_rate, 100 ns units
  int numChans = 24;           // num_chans
  int numCepCoef = 12;         // num_cep_coef
  int lpcOrder = 12;           // lpc_order
  int cepLifter = 22;          // cep_lifter
  int useHamming = 1;          // use_ham
  int usePower = 0;            // use_power
  int hamWinSize = 0;          // ham_win_size (stored only)
  float preEmphasis = 0.97f;   // pre_emphasis
  float compressFact = 0.33f;  // compress_fact
  float cepScale = 10.0f;      // cep_scale
  float lowFreq = -1.0f;       // low_fbank_freq, Hz; negative: none
  float highFreq = -1.0f;      // hi_fbank_freq, Hz; negative: none
  float warpFreq = 1.0f;       // warp_freq
  float warpLowerCutOff = 0.0f;
  float warpUpperCutOff = 0.0f;
};

// Cuts the PCM into frames of frameSize samples every frameShift samples (frame t covers samples
// t * shift .. t * shift + size - 1, cut once one sample beyond it is present; nothing is released
// by the flush) and turns each frame into static features: PLP cepstra c1..cN then c0
// (PlpStaticExtractor) or the log filter-bank channels then the log energy (FBankStaticExtractor).
class StaticFeatImpl : public IExtractor {
 public:
  // False when the configuration gives no usable filter bank (the stage must not be used then).
  bool Configure(const StaticFeatConfig& config);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 1; }
  int GetOutUnit() override { return 4 * (m_fbankMode ? m_numChans + 1 : m_numCep + 1); }
  int Reset() override;

 protected:
  explicit StaticFeatImpl(bool fbankMode) : m_fbankMode(fbankMode) {}

 private:
  void ComputeFrame(float* out);
  void FilterBank();
  void Plp();

  bool m_fbankMode;
  int m_frameSize = 0, m_shift = 0, m_lpcOrder = 0, m_numChans = 0, m_numCep = 0, m_lifter = 0;
  int m_useHamming = 0, m_hamWinSize = 0;
  float m_preEmphasis = 0, m_compress = 0, m_cepScale = 0;
  // Filter-bank layout; every vector is indexed from 1.
  int m_fftSize = 0, m_kLo = 0, m_kHi = 0;
  bool m_usePower = false;
  float m_melLo = 0;
  std::vector<float> m_centre;       // 1..C+1, mel
  std::vector<uint16_t> m_loChan;    // 1..M/2, 65535: none
  std::vector<float> m_loWeight;     // 1..M/2
  std::vector<float> m_fft;          // 1..M
  // PLP tables and work vectors.
  std::vector<float> m_loudness;     // 1..C
  std::vector<double> m_cosine;      // (p + 1) x (C + 2), row i, column j at [i * (C + 2) + j - 1]
  std::vector<float> m_lifterWindow; // 1..Nc
  std::vector<float> m_hamming;      // 1..N
  std::vector<float> m_frame;        // 1..N
  std::vector<float> m_fbank;        // 1..C
  std::vector<float> m_auditory;     // 1..C+2
  std::vector<float> m_autocorr;     // 1..p
  std::vector<float> m_predictor;    // 1..p+1
  std::vector<float> m_cepstrum;     // 1..Nc+1
  std::vector<float> m_lastOut;      // the previous frame's output
  float m_logEnergy = 0;
  // Samples not yet framed (from m_readPos on), an odd byte waiting for its partner, and the
  // frame buffer with the overlap carried between frames.
  std::vector<int16_t> m_samples;
  size_t m_readPos = 0;
  int m_strayByte = -1;
  std::vector<int16_t> m_frameBuffer;
  bool m_firstFrame = true;
  std::vector<float> m_outFrame;
};

class PlpStaticExtractor : public StaticFeatImpl {
 public:
  PlpStaticExtractor() : StaticFeatImpl(false) {}
};
class FBankStaticExtractor : public StaticFeatImpl {
 public:
  FBankStaticExtractor() : StaticFeatImpl(true) {}
};

// Appends regression coefficients of orders 1..K (window of two frames on each side) to frames
// of D values; holds back 2K frames until the flush, and an utterance of at most 2K + 4 frames
// gives none.
class DifferenceExtractor : public IExtractor {
 public:
  DifferenceExtractor(int dim, int orders);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 4 * m_dim; }
  int GetOutUnit() override { return 4 * m_dim * (m_orders + 1); }
  int Reset() override;

 private:
  float* Row(int64_t frame) { return m_store.data() + (frame - m_base) * m_width; }
  int m_dim, m_orders, m_width;
  std::vector<float> m_store;  // frames m_base .. m_frames - 1
  int64_t m_base = 0;
  int64_t m_frames = 0;        // frames received
  int64_t m_done = 0;          // frames received at the last output
};

// Running normalisation from stored initial means and variances; nothing held back.
class OnlineCms : public IExtractor {
 public:
  OnlineCms(float scale, int dim, const float* means, const float* variances);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 4 * m_dim; }
  int GetOutUnit() override { return 4 * m_dim; }
  int Reset() override;

 private:
  float m_scale;
  int m_dim;
  std::vector<float> m_initMeans, m_initVars, m_means, m_vars;
};

// Whole-utterance normalisation: every frame is held until the flush.
class OfflineCms : public IExtractor {
 public:
  explicit OfflineCms(int dim);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 4 * m_dim; }
  int GetOutUnit() override { return 4 * m_dim; }
  int Reset() override;

 private:
  int m_dim;
  std::vector<float> m_frames;
  std::vector<float> m_sum, m_sumSq;
};

// Normalisation with the statistics of the utterance up to window frames ahead; outputs lag by
// window frames until the flush.
class HalfOnlineCms : public IExtractor {
 public:
  HalfOnlineCms(int dim, int window);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 4 * m_dim; }
  int GetOutUnit() override { return 4 * m_dim; }
  int Reset() override;

 private:
  int m_dim, m_window;
  std::vector<float> m_sum, m_sumSq;
  int64_t m_output = 0, m_accumulated = 0, m_frames = 0, m_base = 0;
  std::vector<float> m_store;  // frames m_base .. m_frames - 1
};

// Projection of frames of D values to E values by a stored E x D matrix (row per output).
class Hlda : public IExtractor {
 public:
  Hlda(int inDim, int outDim, const double* matrix);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 4 * m_inDim; }
  int GetOutUnit() override { return 4 * m_outDim; }
  int Reset() override { return 0; }

 private:
  int m_inDim, m_outDim;
  std::vector<double> m_matrix;
  std::vector<float> m_inFrame, m_outFrame;
};

// Drops the flat samples at the head of an utterance (windows of 4 samples every 2 samples whose
// absolute deviation from their mean sums below 5); held flat samples are never output.
class ZeroHeadRemover : public IExtractor {
 public:
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 1; }
  int GetOutUnit() override { return 1; }
  int Reset() override;

 private:
  std::string m_pending;
  bool m_removing = true;
};

// Looks at the first 0.314 s of an utterance for a prompt tone near 1.5 kHz (8 and 16 kHz only)
// and cuts the audio up to just after it; holds back at most those 0.314 s.
class DiRemover : public IExtractor {
 public:
  explicit DiRemover(int sampleRate);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 1; }
  int GetOutUnit() override { return 1; }
  int Reset() override;
  // Bytes to cut from the head of the PCM in bytes (len bytes), 0 when no tone is found.
  int Detect(const uint8_t* pcm, int len) const;

 private:
  int m_threshold;
  int m_sampleRate;
  int m_phase = 0;
  std::string m_pending;
};

// Pitch of each frame by harmonic summation over 80 candidate frequencies, chosen over a window
// of five frames and cleaned by a 1-2-6-2-1 smoothing and a median of five.
class PitchTracker {
 public:
  // False when the geometry cannot be tracked (window longer than the transform, no hop, no
  // band).
  bool Configure(int samplePeriod, int frameSize, int frameShift);
  void Reset();
  // Feeds samples (a flush with flush set); appends the newly released track values (Hz).
  void Feed(const int16_t* samples, size_t count, bool flush, std::vector<int>* released);

 private:
  int Analyse(const int16_t* frame);

  int m_rate = 0, m_window = 0, m_hop = 0, m_fftSize = 0, m_frameSize = 0;
  float m_binWidth = 0;
  int m_bandLo = 0, m_bandHi = 0;
  std::vector<int> m_candidates;
  std::vector<int> m_candidateOf;  // frequency (Hz) -> candidate index, -1 for none
  struct Harmonic {
    int bin, lo, hi;  // the harmonic's bin; its local mean over the bins lo + 1 .. hi
    float span;       // hi - lo
    float weight;     // 0.915^(h - 1)
  };
  std::vector<Harmonic> m_harmonics;   // candidate c: m_harmonicFirst[c] .. m_harmonicFirst[c + 1] - 1
  std::vector<int> m_harmonicFirst;
  std::vector<float> m_hamming;
  std::vector<float> m_score[5];
  std::vector<int> m_best[5];
  int m_ring = 0;
  std::vector<float> m_fft, m_power, m_cumPower, m_sums, m_total;
  std::vector<int16_t> m_samples;  // samples from absolute index m_sampleBase on
  int64_t m_sampleBase = 0, m_sampleCount = 0, m_analysed = 0;
  std::vector<int> m_a, m_b, m_c;
  int64_t m_released = 0;
  bool m_flushed = false;
};

// One pitch value per frame (Hz / 100) as a 32-bit float.
class PitchExtractor : public IExtractor {
 public:
  // False as for PitchTracker::Configure.
  bool Configure(int samplePeriod, int frameSize, int frameShift);
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 1; }
  int GetOutUnit() override { return 4; }
  int Reset() override;

 private:
  PitchTracker m_tracker;
  std::vector<int16_t> m_samples;
  int m_strayByte = -1;
  std::vector<int> m_released;
};

// The real FFT of the static features: s[1..m] real input (m a power of two, at least 4) becomes
// the interleaved spectrum, bin k (1-based) at s[2k-1] + i s[2k], bin 1 the DC value; the Nyquist
// value is dropped. Exposed for the pitch tracker and the tests.
void RealFft(float* s, int m);

}  // namespace FeatExtractor
}  // namespace UL_SR
