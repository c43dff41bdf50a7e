// Pitch-synchronous expansion: continues a signal history by one pitch period per Produce call.
// The first Produce after Restart analyses the history's last 256 * fm samples (fm = rate / 8000):
// three candidate pitch lags from a 4 kHz autocorrelation, refined by least distortion; two
// expansion vectors (the last period and the one before, level-matched); a 6th-order all-pole
// filter and gain for the unvoiced part; how periodic the history is (the voice mix factor) and
// how fast to mute. Each period cycles through the three lags, cross-fades from voiced towards
// unvoiced, mutes progressively from period to period and, on the first periods, smooths the join
// with the history's end (which it rewrites). 16/32-bit fixed point throughout; one channel is
// analysed (the history's channel 0) and every channel gets the same period.
//
// Rates 8, 16, 32 and 48 kHz; the history must hold at least 256 * fm samples. Work arrays live on
// the stack, sized for 48 kHz; only the expansion vectors and the caller's output hold heap storage.
#pragma once
#include <cstdint>

#include "audiodsp/audio_vector.h"
#include "audiodsp/fixed_point.h"

namespace audiodsp {

// The excitation of the unvoiced part: a fixed white table (mean about 0, rms 8192) read with a
// seed that advances by an increment.
class NoiseSequence {
 public:
  static constexpr int kTableSize = 256;
  static const int16_t kTable[kTableSize];

  NoiseSequence(uint32_t seed = 777, int16_t increment = 1) : m_seed(seed), m_increment(increment) {}
  void Generate(int16_t* out, int n);
  void RaiseIncrement(int k) { m_increment = static_cast<int16_t>((m_increment + k) & (kTableSize - 1)); }
  void SetIncrement(int16_t increment) { m_increment = increment; }

 private:
  uint32_t m_seed;
  int16_t m_increment;
};

// A background-noise model per channel. Nothing trains it here, so it stays uninitialised and
// its contribution to an expansion is silence; the expansion only sets its mute factors.
class BackgroundNoise {
 public:
  static constexpr int kMaxChannels = 2;
  explicit BackgroundNoise(int channels) : m_channels(channels) {}
  virtual ~BackgroundNoise() = default;
  int Channels() const { return m_channels; }
  bool Initialised() const { return m_bInitialised; }
  void SetMuteFactor(int channel, int16_t value) { m_muteFactor[channel] = value; }

 private:
  int m_channels;
  int16_t m_muteFactor[kMaxChannels] = {};
  bool m_bInitialised = false;
};

class Expand {
 public:
  static constexpr int kMaxChannels = 2;

  Expand(BackgroundNoise* noise, SyncBuffer* history, NoiseSequence* noiseSource, int sampleRate, int channels);
  virtual ~Expand() = default;

  // The next Produce analyses the history again.
  virtual void Restart();
  // Replaces the first period-length samples of each channel of output (growing it, never
  // shrinking it) with the next period. Always 0.
  virtual int Produce(AudioMultiVector* output);
  virtual void PrepareForNormal();
  virtual void PrepareForMerge();
  virtual int OverlapSize() const { return m_nOverlapLength; }

  // For tests: the state after the analysis.
  int Lag(int i) const { return m_lags[i]; }
  int MaxLag() const { return m_nMaxLag; }
  int ConsecutiveExpands() const { return m_nConsecutiveExpands; }
  int16_t VoiceMixFactor(int c = 0) const { return m_state[c].voiceMixFactor; }
  int16_t MuteFactor(int c = 0) const { return m_state[c].muteFactor; }
  const int16_t* ArFilter(int c = 0) const { return m_state[c].arFilter; }

 private:
  struct Channel {
    int16_t muteFactor = 16384;  // Q14
    int16_t arFilter[kLpcOrder + 1] = {};
    int16_t arFilterState[kLpcOrder] = {};
    int16_t arGain = 0;
    int16_t arGainScale = 0;
    int16_t voiceMixFactor = 0;         // Q14
    int16_t currentVoiceMixFactor = 0;  // Q14
    AudioVector expandVector0, expandVector1;
    bool onset = false;
    int32_t muteSlope = 0;  // Q20
  };
  // Largest period plus overlap at 48 kHz, and the excitation length it may need.
  static constexpr int kMaxPeriod = 120 * 6 + 30;
  static constexpr int kMaxRandom = 2 * kMaxPeriod;

  void StartPeriod();
  void Analyse(int16_t* random);
  void LagCorrelation(const int16_t* audio, int length, int16_t* corr) const;
  void MakeRandom(int16_t* random, int n);

  NoiseSequence* m_pNoiseSource;
  SyncBuffer* m_pHistory;
  bool m_bFirstExpand = true;
  int m_nSampleRate;
  int m_nChannels;
  int m_nConsecutiveExpands = 0;
  BackgroundNoise* m_pNoise;
  int m_nOverlapLength;
  int m_nMaxLag = 0;
  int m_lags[3] = {};
  int m_nLagDirection = 0;
  int m_nLagIndex = 0;
  bool m_bStopMuting = false;
  int m_nExpandDuration = 0;
  Channel m_state[kMaxChannels];
};

}  // namespace audiodsp
