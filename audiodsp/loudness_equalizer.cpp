/*
 * Measures each channel's weighted spectrum, smooths it through two chained histories per slot,
 * and scales the channels toward the largest resulting level. ProcessBlock runs in three passes:
 * measure the present slots, age the absent ones, then apply gains. The gains must come last
 * because the target depends on the levels of all present channels. Slots keep their samples,
 * histories and last gain between blocks.
 */
#include "audiodsp/loudness_equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace audioutil {

namespace {

constexpr int kWeights = 161;

struct WeightTable {
  float w[kWeights];
  WeightTable() {
    // A-weighting (IEC 61672) pole frequencies.
    const double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217;
    auto ra = [&](double f) {
      const double f2x = f * f;
      return f4 * f4 * f2x * f2x /
             ((f2x + f1 * f1) * std::sqrt((f2x + f2 * f2) * (f2x + f3 * f3)) * (f2x + f4 * f4));
    };
    const double ref = ra(1000.0);
    for (int k = 0; k < kWeights; ++k) {
      // Bins are 50 Hz apart (16000 / 320), so 161 entries reach 8 kHz; entry 0 is 0, which
      // removes DC from the loudness.
      const double r = ra(50.0 * k) / ref;
      w[k] = static_cast<float>(r * r);
    }
  }
};

}  // namespace

const float* LoudnessEqualizer::LoudnessWeights() {
  static const WeightTable table;
  return table.w;
}

float LoudnessEqualizer::RobustLevel(const float* ring, int n, int head) {
  double sum = 0.0;
  float peak = 0.0f;  // running maximum, each new maximum stored with 0.5 added
  // Walking from newest to oldest matters only for the peak: an older value must beat the stored
  // maximum by more than 0.5, so 10, 10.4, 12 gives 10.5, then 12.5.
  for (int k = 0, i = head; k < n; ++k, i = i == 0 ? n - 1 : i - 1) {
    const float e = ring[i];
    sum += e;
    if (e > peak) peak = e + 0.5f;
  }
  if (peak <= 0.0f) return 0.0f;
  const float mean = static_cast<float>(sum / n);
  float threshold = mean;
  float level = peak;
  // Raises the threshold by a tenth of the peak-to-mean distance per round until at most half the
  // entries remain. With 20 entries of 1000 and 80 of 0, the peak is 1000.5 and the floor 500.25,
  // so the first round returns 1000.
  for (int iter = 0; iter < n / 2 - 1; ++iter) {
    threshold += (peak - mean) * 0.1f;
    const float floor = std::max(threshold, peak * 0.5f);
    double taken = 0.0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
      if (ring[i] >= floor) {
        taken += ring[i];
        ++count;
      }
    }
    level = count ? static_cast<float>(taken / count) : peak;
    if (threshold > peak * 0.9f || count <= n / 2) break;
  }
  return level;
}

LoudnessEqualizer::LoudnessEqualizer() {
  std::memset(m_slots, 0, sizeof(m_slots));
  for (Slot& s : m_slots) {
    // The histories point into their own slot's arrays, so a bytewise copy of a slot would still
    // write to the original.
    s.loudnessHistory = {s.loudness, kLoudnessHistory, 0};
    s.levelHistory = {s.levels, kLevelHistory, 0};
    s.gain = 1.0f;
  }
}

LoudnessEqualizer::~LoudnessEqualizer() {
  if (m_fft) kiss_fft_free(m_fft);
}

bool LoudnessEqualizer::EnsureReady() {
  if (m_bReady) return true;
  m_fft = kiss_fft_alloc(2 * kBlock, 0, nullptr, nullptr);
  if (!m_fft) return false;
  for (int i = 0; i < kBlock; ++i) {
    const double s = std::sin(M_PI * (i + 0.5) / (2 * kBlock));
    m_window[i] = static_cast<float>(std::sin(M_PI / 2 * s * s));
  }
  m_bReady = true;
  return true;
}

float LoudnessEqualizer::BlockLoudness(const int16_t* history) {
  for (int i = 0; i < kBlock; ++i) {
    // m_window holds only the rising half; the second half of the input uses it mirrored.
    m_fftIn[i] = {history[i] * m_window[i], 0.0f};
    m_fftIn[2 * kBlock - 1 - i] = {history[2 * kBlock - 1 - i] * m_window[i], 0.0f};
  }
  kiss_fft(m_fft, m_fftIn, m_fftOut);
  const float* weight = LoudnessWeights();
  float loudness = 0.0f;
  for (int k = 0; k < kWeights; ++k) {
    loudness += std::sqrt(m_fftOut[k].r * m_fftOut[k].r + m_fftOut[k].i * m_fftOut[k].i) * weight[k];
  }
  // The forward transform scaled by 1/n: levels on the scale of the samples.
  return loudness / (2 * kBlock);
}

int LoudnessEqualizer::ProcessBlock(int16_t* const* channels, int channelCount, int blockSize,
                                    const int* channelMap) {
  if (blockSize != kBlock || channelCount < 1 || channelCount > kSlots || !channelMap || !channels) {
    return -1;
  }
  // The whole map is checked before any slot changes, so a bad last entry cannot leave earlier
  // histories advanced.
  for (int c = 0; c < channelCount; ++c) {
    if (channelMap[c] < 0 || channelMap[c] >= kSlots || !channels[c]) return -1;
  }
  if (!EnsureReady()) return -1;

  bool present[kSlots] = {};
  float largest = 0.0f;
  for (int c = 0; c < channelCount; ++c) {
    Slot& s = m_slots[channelMap[c]];
    present[channelMap[c]] = true;
    std::memmove(s.samples, s.samples + kBlock, kBlock * sizeof(int16_t));
    std::memcpy(s.samples + kBlock, channels[c], kBlock * sizeof(int16_t));
    const float loudness = BlockLoudness(s.samples);
    s.loudnessHistory.Push(loudness);
    s.levelHistory.Push(s.loudnessHistory.Level());
    float level = s.levelHistory.Level();
    // Lets a sudden onset through the slow histories: level 100 with loudness 1000 becomes 500.
    // The histories themselves do not receive this value.
    if (level * 5.0f < loudness) level = loudness * 0.5f;
    s.level = level;
    largest = std::max(largest, level);
  }
  m_fTarget = largest > 25000.0f ? 25000.0f : std::max(500.0f, largest);

  for (int m = 0; m < kSlots; ++m) {
    if (present[m]) continue;
    Slot& s = m_slots[m];
    std::memmove(s.samples, s.samples + kBlock, kBlock * sizeof(int16_t));
    std::memset(s.samples + kBlock, 0, kBlock * sizeof(int16_t));
    // An absent slot drifts toward the target, about 0.3% per block, so a returning talker starts
    // from a level near it.
    s.level = 0.997f * s.level + 0.003f * m_fTarget;
    s.loudnessHistory.Push(s.level);
    s.levelHistory.Push(s.loudnessHistory.Level());
  }

  for (int c = 0; c < channelCount; ++c) {
    Slot& s = m_slots[channelMap[c]];
    int16_t* x = channels[c];
    float gain = 1.0f;
    // The first 300 blocks (3 s) pass at unity gain while the histories fill.
    if (m_nBlockCounter * 10 >= 3000 && m_bActive) {
      gain = std::clamp(m_fTarget / (s.level + 1e-6f), 0.5f, 10.0f);
      // A gain within 25% of the last one is held, which avoids small steps between blocks: after
      // 2.0, 2.4 stays 2.0.
      if (gain > 0.75f * s.gain && gain < 1.25f * s.gain) gain = s.gain;
      float peak = 0.0f;
      for (int i = 0; i < kBlock; ++i) peak = std::max(peak, std::fabs(x[i] * gain));
      // Limits the peak to 30000, so a gain of 4 on a sample of 10000 drops to 3; the reduced gain
      // is what the next block compares with.
      if (peak > 30000.0f) gain *= 30000.0f / peak;
    }
    s.gain = gain;
    if (gain != 1.0f) {
      for (int i = 0; i < kBlock; ++i) {
        x[i] = static_cast<int16_t>(std::clamp(x[i] * gain, -32768.0f, 32767.0f));
      }
    }
  }
  // The counter stops at 100000, which keeps the product by 10 from overflowing.
  if (m_nBlockCounter * 10 < 1000000) ++m_nBlockCounter;
  return 0;
}

}  // namespace audioutil
