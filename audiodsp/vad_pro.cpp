/*
 * Mutes whole frames whose voice probability stays low. ProcessInPlace gets the decision and the
 * frame's best probability from the engine and updates the running mean; ApplyPitchGate then hands
 * these to PitchGate::Step, which moves the hangover and the onset counts and says whether to zero
 * the buffer. Each frame needs the two calls in that order, once each. The engine is made by Init
 * and deleted by Uninit, while the thresholds and statistics in m_gate outlast it.
 */
#include "audiodsp/vad_pro.h"

#include <algorithm>
#include <cstring>
#include <new>


namespace audiodsp {

// --- The gate --------------------------------------------------------------------------------

bool PitchGate::Step(bool gateEnabled, bool lastSilent, float probMean, float p, bool initialised) {
  if (gateEnabled) {
    if (lastSilent || !(probMean > meanThreshold || p >= instantThreshold)) {
      // Hangover: the gate stays open for the remaining frames, and a frame of some voice
      // probability during speech renews it.
      if (--hangover <= 0) {
        // A full count of 25 lets 24 such frames through and closes the gate on the 25th. Held at
        // 0, it keeps the gate closed until a frame passes the voice test above.
        hangover = 0;
        gateOpen = 0;
      } else {
        gateOpen = 1;
        if (!lastSilent && p > reopenThreshold) hangover = kHangover;
      }
    } else {
      hangover = kHangover;
      gateOpen = 1;
    }
  }
  // Onset statistics: a stretch of speech that became confidently voiced counts; its muted
  // frames count as clipped when the confident frame came within its first five frames.
  const bool f = lastSilent;
  if (!f) {
    ++segSpeech;
    if (gateOpen == 0) {
      ++segMuted;
    } else if (p > 0.9f) {
      segConfident = true;
      if (segSpeech < 6 && segMuted > 0) segClipped = 1;
    }
  }
  const bool open = initialised && gateOpen == 1;
  // A stretch ends when the gate closes or speech stops. If 30 speech frames had the first one
  // muted and the second one confident, the totals grow by 30 and 1; from zero that is 3.33
  // percent.
  if ((prevOpen && !open) || (!prevSilent && f)) {
    if (segConfident) {
      countedTotal += segSpeech;
      if (segClipped == 1) clippedTotal += segMuted;
    }
    segMuted = segSpeech = segClipped = 0;
    segConfident = false;
  }
  prevSilent = f;
  prevOpen = open;
  // The small term keeps the result at 0 while nothing has been counted.
  clippedPercent = static_cast<float>(clippedTotal / (countedTotal + 1e-6) * 100.0);
  return gateEnabled && gateOpen == 0;
}

bool PitchGate::SetLevel(int level) {
  static const float kLevels[5][3] = {
      {0.2f, 0.2f, 0.1f}, {0.3f, 0.6f, 0.1f}, {0.4f, 0.7f, 0.2f}, {0.4f, 0.8f, 0.3f}, {0.5f, 0.9f, 0.8f}};
  if (level < 1 || level > 5) return false;
  meanThreshold = kLevels[level - 1][0];
  instantThreshold = kLevels[level - 1][1];
  reopenThreshold = kLevels[level - 1][2];
  return true;
}

// --- Engine ----------------------------------------------------------------------------------

struct CVadPro::Engine {
  Engine() : frontEnd(240), model(100.f) {}

  bool Make(int level, int rate, int channels) {
    if (!detector.Make(level, rate, channels)) return false;
    if (rate == 16000) {
      frontEnd.Init();
      model.history.SetActive(true);
    }
    return true;
  }

  int Process(const int16_t* buf, int bytes, bool pitchOn) {
    const int result = detector.Decide(buf, bytes);
    if (!pitchOn || detector.rate != 16000) return result;
    // The front end takes every whole 10 ms block; each chunk of at most 20 ms then updates the
    // model with the newest features (the feature count is never reset).
    const int blocks = bytes / (2 * kVadBlock);
    float best = 0.f;
    for (int b = 0; b < blocks; b += 2) {
      const int chunk = std::min(2, blocks - b);
      // With 240 samples retained, an analysis completes on every second block, so with 10 ms
      // frames every other call works from the earlier features.
      for (int i = 0; i < chunk; ++i) frontEnd.AddBlock(buf + (b + i) * kVadBlock, features);
      std::copy(features.rms, features.rms + 3, rms);
      // A refused frame has still fed the front end, which keeps its audio continuous, but it
      // changes neither the model nor maxProb.
      if (result < 0) continue;
      // In Update, 0.5 leaves the model's posterior as it is, while 0.01 turns even the highest
      // one, 0.99, into 0.5.
      std::fill(prob, prob + 3, result == 0 ? 0.01f : 0.5f);
      if (features.count > 0 && !features.silent) model.Update(features, prob);
      for (int k = 0; k < features.count; ++k) best = std::max(best, prob[k]);
    }
    if (result >= 0) maxProb = best;
    return result;
  }

  float prob[3] = {0.f, 0.f, 0.f};
  float rms[3] = {0.f, 0.f, 0.f};
  float maxProb = 1.f;
  VadFrontEnd frontEnd;
  VadFeatures features;
  VoiceProbModel model;
  FrameDetector detector;
};

// --- CVadPro ---------------------------------------------------------------------------------

CVadPro::~CVadPro() { Uninit(); }

int CVadPro::DetectorLevel() const { return m_pEngine ? m_pEngine->detector.level : -1; }

float CVadPro::MaxProb() const { return m_pEngine ? m_pEngine->maxProb : 0.f; }

int CVadPro::SetVadLevel(int level) {
  if (level == m_nMode) return 0;
  m_nMode = level;
  // Without an engine the level is only stored, for the detector that Init makes later.
  if (!m_pEngine) return -1;
  return m_pEngine->detector.ChangeLevel(level);
}

bool CVadPro::Init(int rate, int channels) {
  if (m_bInitialised) return true;
  if (!m_pEngine) m_pEngine = new (std::nothrow) Engine();
  if (!m_pEngine) return false;
  // A new engine's detector runs at the level in force (3 until a valid level is set).
  const int level = m_nMode >= 0 && m_nMode <= 3 ? m_nMode : 3;
  if (!m_pEngine->Make(level, rate, channels)) {
    Uninit();
    return false;
  }
  m_nSampleRate = rate;
  m_nChannels = channels;
  m_bGateEnabled = rate == 16000;
  m_bInitialised = true;
  return true;
}

void CVadPro::Uninit() {
  delete m_pEngine;  // also what a failed Init left
  // Cleared because MaxProb and ApplyPitchGate test it, and because the destructor runs Uninit
  // again after Release.
  m_pEngine = nullptr;
  if (m_bInitialised) {
    m_bInitialised = false;
    m_bGateEnabled = true;
    m_bLastSilent = false;
  }
  m_gate.gateOpen = 1;
}

int CVadPro::SetPitchVadLevel(int level) {
  if (!m_gate.SetLevel(level)) return -1;
  m_nLevel = level;
  return 0;
}

void CVadPro::GetPitchGateStats(int* percent, int* clipped, int* counted) {
  if (percent) *percent = static_cast<int>(m_gate.clippedPercent * 100.f);
  if (clipped) *clipped = m_gate.clippedTotal;
  if (counted) *counted = m_gate.countedTotal;
}

int CVadPro::ProcessInPlace(int16_t* buf, int rate, int channels, int bytes) {
  if (!buf || bytes < 1) return -1;
  CheckFormat(rate, channels);
  if (!m_bInitialised) return -1;
  const int result = m_pEngine->Process(buf, bytes, m_bGateEnabled);
  if (m_bGateEnabled) {
    const float p = m_pEngine->maxProb;
    if (TrackDecision(result, p)) m_gate.gateOpen = 1;
    if (p >= m_gate.instantThreshold) {
      // A confident frame replaces the mean and its sum: at 10 frames and p = 0.9 the sum becomes
      // 9, and a next p of 0.1 gives 9.1 / 11, about 0.83, so one weak frame barely lowers the
      // mean.
      m_mean.mean = p;
      m_mean.sum = static_cast<float>(m_mean.count) * p;
    }
  }
  return result;
}

void CVadPro::ApplyPitchGate(int16_t* buf, int bytes) {
  const float p = m_pEngine ? m_pEngine->maxProb : 0.f;
  // Step stands first in the condition so that the hangover and the statistics advance even when
  // there is no buffer to mute.
  if (m_gate.Step(m_bGateEnabled, m_bLastSilent, m_mean.mean, p, m_bInitialised) && buf && bytes > 0) {
    std::memset(buf, 0, static_cast<size_t>(bytes));
  }
}

}  // namespace audiodsp
