// Transient noise suppression (DSP type 19): removes key clicks and knocks from captured voice.
// Each 20 ms frame is processed as two 10 ms chunks by a core (TnsxCore): the click detector rates
// each chunk; a decision over three chunks with the voice probability and a periodicity measure
// picks how hard to smooth; a short-time spectral stage replaces spectral peaks that stand above
// the running spectral mean by mean-level values with random phase; and, at level 2 or more, a
// chunk judged to be a click inside voiced speech is replaced by a pitch-synchronous expansion of
// the audio before it (ClickConcealer). The output is delayed by two chunks plus the spectral
// stage's look-back (N - D samples: 96 at 16 kHz).
//
// Rates 8, 16, 32 and 48 kHz, mono. Frames of another format pass unchanged. Everything is
// allocated when a core is built (the first frame of a format builds it); processing allocates
// nothing.
#pragma once
#include <cstdint>
#include <memory>

#include "audiodsp/dsp.h"

namespace audiodsp {

class ClickDetector;
class ClickConcealer;

class ITNSx : public IDsp {
 public:
  // The voice probabilities (0 .. 1) of the first and second half of the next frame. 0.
  virtual int SetVoiceProb(const float* probs) = 0;
  // 0 and 1 suppress; 2 and more also conceal clicks inside voiced speech. 0.
  virtual int SetLevel(int level) = 0;

 protected:
  ~ITNSx() = default;
};

class TnsxCore {
 public:
  TnsxCore();
  ~TnsxCore();
  TnsxCore(const TnsxCore&) = delete;
  TnsxCore& operator=(const TnsxCore&) = delete;

  // 0, or -1 for a rate other than 8, 16, 32 or 48 kHz, channels < 1 or a failed allocation.
  int Init(int sampleRate, int detectionRate, int channels);
  // One chunk of ChunkLength() samples in place. -1 (data untouched) for null data, another
  // length, channels other than 1, another detection length, a voice probability outside 0 .. 1
  // or a core that is not initialised; else 0.
  int Process(float* data, int length, int detectionLength, float voiceProb, int level);

  int ChunkLength() const { return static_cast<int>(m_nChunk); }
  int LookBack() const { return static_cast<int>(m_nLookBack); }
  int AnalysisLength() const { return static_cast<int>(m_nAnalysis); }
  int Bins() const { return static_cast<int>(m_nBins); }
  bool Conceal() const { return m_bConceal; }
  bool StrongSmoothing() const { return m_bStrongSmoothing; }

 private:
  void UpdateBuffers(const float* chunk);
  void Decide(float vp, float r);
  void MeasurePeriodicity(const float* x, int n, double threshold, float* periodicity, bool* energetic) const;
  void Suppress();
  void Restore();

  std::unique_ptr<ClickDetector> m_detector;
  uint32_t m_nChunk = 0;      // D
  uint32_t m_nDetection = 0;  // detection chunk length
  uint32_t m_nAnalysis = 0;   // N
  uint32_t m_nLookBack = 0;   // N - D
  uint32_t m_nBins = 0;       // N / 2 + 1
  int32_t m_nChannels = 0;
  std::unique_ptr<float[]> m_in, m_out;  // N each
  std::unique_ptr<int[]> m_fftWork;
  std::unique_ptr<float[]> m_fftTable;
  std::unique_ptr<float[]> m_mean;     // M
  std::unique_ptr<float[]> m_fft;      // N + 2
  std::unique_ptr<float[]> m_magnitude;  // M
  std::unique_ptr<float[]> m_window;   // N
  float m_fSmoothedDetection = 0.0f;
  bool m_bDetectionOn = false, m_bSuppressionOn = false, m_bHardRestoration = false;
  int32_t m_nChunksSinceVoiceChange = 0;
  uint32_t m_nSeed = 182;
  std::unique_ptr<float[]> m_history;  // three chunks, oldest first
  // The per-chunk queues (voice probability, detector result) of the last chunks; they hold two
  // entries between chunks once filled.
  float m_queueProb[3] = {}, m_queueDetection[3] = {};
  int m_nQueued = 0;
  // Detector results of the last four chunks, oldest first: the three the decision looks ahead
  // over and the one before, whose tail is still inside the analysis window.
  float m_recent[4] = {};
  bool m_bStrongSmoothing = false;
  bool m_bConceal = false;
  std::unique_ptr<ClickConcealer> m_concealer;
  bool m_bReady = false;
};

class CTNSx : public CDspWith<ITNSx> {
 public:
  // Longest frame: 20 ms at 48 kHz.
  static constexpr int kMaxFrame = 960;

  CTNSx();
  ~CTNSx() override;

  void Reset() override {}
  bool GetResult() override { return m_bInitialised && m_bResult; }
  bool IsEnabled() override { return m_bInitialised && m_bEnabled; }
  void Enable(bool enable) override {
    if (m_bInitialised) m_bEnabled = enable;
  }
  int ProcessEx(int, int, int, int, int, int, int, int) override { return m_bInitialised ? 0 : -1; }
  int Resample(const int16_t*, int, int16_t*, int, int inSamples, int, int* outSamples) override;
  int Process(const int16_t*, int, int, int samples, int16_t*, int* outSamples) override;
  // samples counts the frame's 16-bit samples. 0, or -1 when the core refused the second half (a
  // refused half comes back unchanged), a null buffer or a frame longer than kMaxFrame.
  int ProcessInPlace(int16_t* buf, int rate, int channels, int samples) override;
  // Builds a new core when the rate or the channel count changes.
  void SetFormat(int rate, int channels) override;

  int SetVoiceProb(const float* probs) override;
  int SetLevel(int level) override;

  const TnsxCore* Core() const { return m_pCore.get(); }

 private:
  std::unique_ptr<TnsxCore> m_pCore;
  float m_voiceProb[2] = {1.0f, 1.0f};
  std::unique_ptr<float[]> m_work;
  int32_t m_nLevel = 0;
};

}  // namespace audiodsp
