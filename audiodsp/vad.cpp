/*
 * Decides speech per frame, gathers voice probabilities over 30 ms and turns both into a gain for
 * the soft gate. ProcessInPlace first brings the detectors to the frame's format, then
 * Engine::Process runs the frame detector and, at 16 kHz, the block path. TrackDecision folds the
 * decision and the larger block probability into the state that ApplyPitchGate reads, so
 * ApplyPitchGate belongs after ProcessInPlace, once per frame. The CVadBase and FrameDetector code
 * also serves CVadPro.
 */
#include "audiodsp/vad.h"

#include <algorithm>
#include <cstring>

#include "audiodsp/fvad.h"

namespace audiodsp {

bool SoftGateGain(bool lastSilent, float probMean, float& gain) {
  if (lastSilent) {
    gain = 0.f;
    return true;
  }
  if (probMean > 0.4f) return false;
  // From a gain of 1, a mean held at 0.3 gives 0.95, 0.9 and so on, down to the floor after about
  // 14 frames. After a mute by a low mean, the floor lifts the gain straight from 0 to 0.3.
  gain = probMean < 0.15f ? 0.f : std::max(0.3f, gain - 0.05f);
  return true;
}

// --- CVadBase --------------------------------------------------------------------------------

void CVadBase::Release() {
  Uninit();
  delete this;
}

int CVadBase::EnablePitchVad(bool on) {
  if (m_nSampleRate != 16000) {
    m_bGateEnabled = false;
    return -1;
  }
  m_bGateEnabled = on;
  return 0;
}

void CVadBase::CheckFormat(int rate, int channels) {
  if (!m_bInitialised) {
    Init(rate, channels);
  } else if (rate != m_nSampleRate || channels != m_nChannels) {
    Uninit();
    Init(rate, channels);
    m_nSampleRate = rate;
    m_nChannels = channels;
    Reset();
  }
}

bool CVadBase::TrackDecision(int result, float p) {
  const bool silent = result == 0;  // a refused frame (-1) counts as speech
  const bool changed = silent != m_bLastSilent;
  if (changed) {
    m_bLastSilent = silent;
    m_mean.Restart();
  }
  m_mean.Add(p);
  return changed;
}

// Uninit has to run here, since the base destructor can no longer reach this override.
CVad::~CVad() { Uninit(); }

// --- FrameDetector ---------------------------------------------------------------------------

bool FrameDetector::Make(int atLevel, int atRate, int withChannels) {
  Free();
  level = atLevel;
  rate = atRate;
  channels = withChannels;
  vad = FvadCreate();
  if (!vad || FvadSetMode(vad, level) != 0) {
    Free();
    return false;
  }
  FvadSetSampleRate(vad, rate);
  return true;
}

void FrameDetector::Free() {
  FvadFree(vad);
  vad = nullptr;
}

int FrameDetector::ChangeLevel(int newLevel) {
  if (newLevel == level) return 0;
  if (newLevel < 0 || newLevel > 3) return -1;
  if (vad) {
    // The replacement is complete before the old instance goes, so a failure leaves the detector
    // running at its old level.
    Fvad* made = FvadCreate();
    if (!made || FvadSetMode(made, newLevel) != 0) {
      FvadFree(made);
      return -1;
    }
    FvadSetSampleRate(made, rate);
    FvadFree(vad);
    vad = made;
    ++remakes;
  }
  level = newLevel;
  return 0;
}

int FrameDetector::Decide(const int16_t* buf, int bytes) const {
  const size_t samples = static_cast<size_t>(bytes / 2);
  if (!FvadValidFrame(rate, samples)) return -1;
  return FvadProcess(vad, buf, samples);
}

// --- Engine ----------------------------------------------------------------------------------

bool CVad::Engine::MakeDetectors() {
  blockDetector = FvadCreate();
  if (!frame.Make(frame.level, frame.rate, frame.channels) || !blockDetector || FvadSetMode(blockDetector, 3) != 0 ||
      FvadSetSampleRate(blockDetector, 16000) != 0) {
    FreeDetectors();
    return false;
  }
  return true;
}

void CVad::Engine::FreeDetectors() {
  frame.Free();
  FvadFree(blockDetector);
  blockDetector = nullptr;
}

int CVad::Engine::Process(const int16_t* buf, int bytes) {
  const int result = frame.Decide(buf, bytes);
  lastMaxProb = 0.f;
  lastPitchHz = 0.f;
  if (frame.rate == 16000 && frontEnd.Initialised()) {
    const int blocks = bytes / (2 * kVadBlock);
    for (int b = 0; b < blocks; ++b) {
      const int16_t* block = buf + b * kVadBlock;
      // The ring holds the three 10 ms blocks of one analysis; after a silent one it is still full
      // and starts over here.
      if (ringFill + kVadBlock > 480) ringFill = 0;
      std::memcpy(ring + ringFill, block, sizeof(int16_t) * kVadBlock);
      ringFill += kVadBlock;
      // AddBlock sets the count only when it completes an analysis, on every third block with 80
      // samples retained, so clearing it first shows whether new features came.
      features.count = 0;
      frontEnd.AddBlock(block, features);
      if (features.count == 0) continue;
      if (features.count > 4) return -1;
      std::copy(features.rms, features.rms + 3, rms);
      if (features.silent) {
        std::fill(blockProb, blockProb + 3, 0.01f);
      } else {
        // A vote of 0.5 leaves the model's posterior unchanged in Update, while 0.01 pulls it
        // down.
        const float vote = FvadProcess(blockDetector, ring, 480) == 1 ? 0.5f : 0.01f;
        std::fill(blockProb, blockProb + 3, vote);
        ringFill = 0;
        model.Update(features, blockProb);
      }
      // With 20 ms frames from the start, the analyses end in the first block of frame 2, which
      // sets both probabilities, and in the second block of frame 3, which sets only the second. A
      // frame that ends no analysis keeps the old pair.
      if (b == 0) prob[0] = blockProb[2];
      prob[1] = blockProb[2];
    }
  }
  maxProb = std::max(prob[0], prob[1]);
  lastMaxProb = maxProb;
  lastPitchHz = features.pitchHz[2];
  return result;
}

// --- CVad ------------------------------------------------------------------------------------

int CVad::SetVadLevel(int level) {
  if (level == m_nMode) return 0;
  const int r = m_engine.frame.ChangeLevel(level);
  m_nMode = m_engine.frame.level;
  return r;
}

bool CVad::Init(int rate, int channels) {
  if (m_bInitialised) return true;
  m_engine.frame.rate = rate;
  m_engine.frame.channels = channels;
  if (!m_engine.MakeDetectors()) {
    Uninit();
    return false;
  }
  if (rate == 16000) {
    m_engine.frontEnd.Init();
    m_engine.model.history.Reset();
    m_engine.model.history.SetActive(true);
  }
  m_nSampleRate = rate;
  m_nChannels = channels;
  m_bGateEnabled = rate == 16000;
  m_bInitialised = true;
  return true;
}

void CVad::Uninit() {
  if (!m_bInitialised) {
    m_engine.FreeDetectors();  // what a failed Init may have left
    return;
  }
  m_engine.FreeDetectors();
  m_engine.frontEnd.Uninit();
  m_engine.model.history.SetActive(false);
  m_engine.model.history.Reset();
  m_bInitialised = false;
  m_bGateEnabled = true;
  m_bLastSilent = false;
  m_fGateGain = 1.f;
}

int CVad::ProcessInPlace(int16_t* buf, int rate, int channels, int bytes) {
  if (!buf || bytes < 1) return -1;
  CheckFormat(rate, channels);
  if (!m_bInitialised) return 0;
  const int result = m_engine.Process(buf, bytes);
  // A changed decision lifts the gain to 1, so a fade within speech starts from full level; with
  // the gate off the decision state stands still.
  if (m_bGateEnabled && TrackDecision(result, m_engine.maxProb)) m_fGateGain = 1.f;
  return result;
}

void CVad::ApplyPitchGate(int16_t* buf, int bytes) {
  if (!m_bGateEnabled || !buf || bytes < 2) return;
  if (!SoftGateGain(m_bLastSilent, m_mean.mean, m_fGateGain)) return;
  const int samples = bytes / 2;
  // The gain lies between 0 and 1, so the product fits 16 bits; the cast cuts toward zero, as -5
  // at 0.3 becomes -1.
  for (int i = 0; i < samples; ++i) buf[i] = static_cast<int16_t>(static_cast<float>(buf[i]) * m_fGateGain);
}

float* CVad::GetVoiceProb() { return m_bInitialised ? m_engine.prob : nullptr; }

void CVad::ShiftVoiceProb() {
  if (m_bInitialised) m_engine.prob[0] = m_engine.prob[1];
}

}  // namespace audiodsp
