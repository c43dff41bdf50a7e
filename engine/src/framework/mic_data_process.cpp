/*
 * Runs captured 16-bit PCM frames through a chain of in-place stages and passes the result to the
 * next node. Process() takes a frame through high-pass filter, echo, noise and gain stages, voice
 * changer, reverb, voice detection, transient suppression and volume, then Emit() sends it on.
 * DoCmd() sets the switches and levels that the frame path reads. Most DSP objects are made at
 * first use and dropped when the format changes, so settings that must outlive them are kept in
 * members. ProcessCVData() drains audio the voice changer still holds and shares the last stages
 * with Process() through ProcessTail().
 */
#include "engine/src/framework/mic_data_process.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audiodsp/agc.h"
#include "audiodsp/audio_util.h"
#include "audiodsp/change_voice.h"
#include "audiodsp/reverb.h"
#include "audiodsp/tnsx.h"
#include "audiodsp/vad.h"
#include "audiodsp/vqe.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/pcm_node_util.h"
#include "engine/src/utils/ctx.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

// Low grades in a row, counted by GetStat(). It is one count for the whole process, shared by all
// node objects, hence atomic.
std::atomic<int> g_lowGradeStreak{0};

// Gives null both for a null object and for one that lacks the interface, so callers need a single
// check.
template <class Kind>
Kind* As(audiodsp::IDsp* d) {
  return d ? dynamic_cast<Kind*>(d) : nullptr;
}

// Takes the pointer by reference and clears it, because a null pointer is what makes the stages
// create their DSP again at next use.
void ReleaseDsp(audiodsp::IDsp*& d) {
  if (d) d->Release();
  d = nullptr;
}

}  // namespace

// ---- high-pass filter ----

void CaptureHighPass::Reset() {
  for (State& s : m_state) s = State();
}

// Second-order filter, run in place on interleaved samples with separate history for each channel.
// A refused call leaves both samples and history untouched.
void CaptureHighPass::Process(int16_t* pcm, int samples, int channels, int rate) {
  if (!pcm || channels < 1 || channels > kMaxChannels || samples < channels) return;
  // (b0, b1, b2, a1, a2) in Q12 / Q14.
  const bool narrow = rate == 8000;
  // b0 + b1 + b2 is zero in both sets (3798 - 7596 + 3798), so a constant offset in the input is
  // cancelled.
  const int32_t b0 = narrow ? 3798 : 4012, b1 = narrow ? -7596 : -8024, b2 = narrow ? 3798 : 4012;
  const int32_t a1 = narrow ? 7807 : 8002, a2 = narrow ? -3733 : -3913;
  const int frames = samples / channels;
  for (int c = 0; c < channels; ++c) {
    // The state in locals: the 16-bit output stores could otherwise alias it, and every sample
    // would wait for it to pass through memory.
    State s = m_state[c];
    for (int i = 0; i < frames; ++i) {
      int16_t& v = pcm[i * channels + c];
      // t is the output scaled by 4096. Past outputs are kept split into two 16-bit halves, and
      // this line adds the share of the low halves; line by line the sum stays at that same scale.
      int64_t t = (static_cast<int64_t>(a1) * s.y1Lo + static_cast<int64_t>(a2) * s.y2Lo) >> 14;
      // Clearing the lowest bit makes the term equal to 2 * (product >> 15), the rounding that
      // goes with the factor 2 on the high halves below.
      t &= ~static_cast<int64_t>(1);
      t += 2 * (static_cast<int64_t>(a1) * s.y1Hi + static_cast<int64_t>(a2) * s.y2Hi);
      t += static_cast<int64_t>(b0) * v + static_cast<int64_t>(b1) * s.x1 + static_cast<int64_t>(b2) * s.x2;
      // The history must move before the output is written, since v refers to the buffer and still
      // holds the input here.
      s.x2 = s.x1;
      s.x1 = v;
      s.y2Hi = s.y1Hi;
      s.y2Lo = s.y1Lo;
      // Splits t into t / 8192 and a remainder times 4. For t = 10000 the high half is 1 and the
      // low half is 1808 * 4 = 7232. This keeps the fraction that the 16-bit output loses, which
      // the feedback needs for low frequencies.
      s.y1Hi = static_cast<int16_t>(t >> 13);
      s.y1Lo = static_cast<int16_t>((t & 8191) * 4);
      // Adding 2048 rounds to nearest before the shift by 12. The clamp limits are -32768 * 4096
      // and 32768 * 4096 - 1, so the result saturates at the 16-bit range instead of wrapping.
      v = static_cast<int16_t>(std::clamp<int64_t>(t + 2048, -134217728, 134217727) >> 12);
    }
    m_state[c] = s;
  }
}

// ---- the node ----

CMicDataProcess::CMicDataProcess() : TNode(NodeName::kMicDataProcess) {}

CMicDataProcess::~CMicDataProcess() {
  LeaveStages();
  ReleaseDsps();
  m_aec.Release();
}

void CMicDataProcess::SetFarEnd(CECFarEnd* farEnd) {
  m_pFarEnd = farEnd;
  m_aec.SetFarEnd(farEnd);
}

// Called for the format command and by Process() whenever a frame arrives in a new format. Filter
// and pitch history go too, as they belong to the old sample rate.
void CMicDataProcess::SetFormat(int rate, int channels) {
  if (rate != m_nSampleRate || channels != m_nChannels) {
    // Every DSP is made again for the new format.
    ReleaseDsps();
    m_highPass.Reset();
    m_pitch.Reset();
  }
  m_nSampleRate = rate;
  m_nChannels = channels;
  // Samples in 20 ms over all channels: 48000 Hz stereo gives 48000 * 2 * 20 / 1000 = 1920. The
  // 64-bit product keeps large values from overflowing before the division.
  m_nFrameSamples = static_cast<int>(static_cast<int64_t>(rate) * channels * 20 / 1000);
}

void CMicDataProcess::ReleaseEffects() {
  ReleaseDsp(m_pReverb);
  ReleaseDsp(m_pChangeVoc);
}

void CMicDataProcess::ReleaseDsps() {
  ReleaseDsp(m_pNs);
  ReleaseDsp(m_pPitchVad);
  ReleaseDsp(m_pAgc);
  ReleaseDsp(m_pProbVad);
  ReleaseDsp(m_pTns);
  ReleaseEffects();
}

// Returns null on failure, even if the factory reported an error and still set the pointer. The
// caller stores the result and gives it up with ReleaseDsp(); a stage left with null tries again
// on its next frame.
audiodsp::IDsp* CMicDataProcess::Make(int type, const char* what) {
  audiodsp::IDsp* d = nullptr;
  if (m_pFactory(type, &d) != 0) d = nullptr;
  if (!d) NV_LOG_FIRST(10, NV_LOG_ERROR, "CMicDataProcess::Create %s error.\n", what);
  return d;
}

// Copies the three gate figures stored by the last successful VadProcess() call.
void CMicDataProcess::GetVadInfo(int out[3]) const {
  if (out) std::memcpy(out, m_vadOut, sizeof(m_vadOut));
}

// Judges the recording from the PitchStage() counts: 2 if under a tenth of the frames were voiced,
// 0 if pitches above 200 Hz prevail, 1 if lower ones do, -1 on a tie. With 100 frames, 9 voiced
// ones give 90 < 100 and so 2, while 10 go on to the pitch comparison. No frames at all give -1.
int CMicDataProcess::GetVoiceIdentify() const {
  if (static_cast<uint64_t>(m_nVoicedFrames) * 10 < m_nPitchFrames) return 2;
  if (m_nPitchHigh > m_nPitchInRange) return 0;
  if (m_nPitchHigh < m_nPitchInRange) return 1;
  return -1;
}

// m_bLastVoice is set to true when no detector ran, so without voice detection this follows the
// microphone switch alone.
bool CMicDataProcess::IsSpeaking() const {
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  return st && st->micOn.load() && m_bLastVoice;
}

// ---- echo, noise and gain stages ----

bool CMicDataProcess::EchoStageActive() const {
  if (!m_bAec) return false;
  if (!m_pRender || m_pRender->QueryRenderSwitch()) return true;
  Audio3AConfig* cfg = m_pCtx ? m_pCtx->GetDeviceConfig() : nullptr;
  return cfg && Load3AWord(cfg, 49) == 1;  // an external audio engine plays
}

// Checked on every frame, so a canceller that is no longer needed is released here and not at the
// moment the switch changes.
void CMicDataProcess::AecStage(CDatBuf* buf) {
  if (m_aec.GetCtx() != m_pCtx) m_aec.SetEngineCtx(m_pCtx);  // its echo mode is in the device record
  if (EchoStageActive())
    m_aec.Process(buf);
  else if (m_aec.IsInited())
    m_aec.Release();
}

// Passes a sample count, as PreAgc() and TransientNs() do, whereas reverb, voice changer and both
// voice detectors are given bytes. Keep the two apart when adding a stage.
void CMicDataProcess::NsProcess(int16_t* pcm, int bytes) {
  if (!pcm || bytes < 1) return;
  if (!m_pNs && !(m_pNs = Make(audiodsp::kDspNoiseSuppression, "Ns"))) return;
  m_pNs->ProcessInPlace(pcm, m_nSampleRate, m_nChannels, bytes / 2);  // the suppressor counts all channels
}

// The gains are set back to 1.0 before each call so that nothing from the previous frame carries
// over.
void CMicDataProcess::ResidualEcho(int16_t* pcm, int bytes) {
  std::fill(std::begin(m_echoGains), std::end(m_echoGains), 1.0f);
  m_aec.DoVpReR(pcm, 0, bytes, m_echoGains);
}

// Makes sure an AGC with the wanted optimization setting exists. An instance made with the other
// setting is replaced and not switched over; one that already fits is left alone, together with
// its configuration.
void CMicDataProcess::SetAgcOptimizationEnable(bool on) {
  bool recreated = false;
  if (m_pAgc && m_bAgcOptimization != on) {
    ReleaseDsp(m_pAgc);
    recreated = true;
  }
  if (m_pAgc) return;
  if (!(m_pAgc = Make(audiodsp::kDspAgc, "Agc"))) return;
  if (auto* agc = As<audiodsp::IAgc>(m_pAgc)) {
    agc->SetOptimization(on);
    if (!on) agc->SetConfig(5, 12);
  }
  // Stored only after creation succeeded, so the flag describes the instance that exists.
  m_bAgcOptimization = on;
  LOGI(recreated ? "CMicDataProcess::SetAgcOptimizationEnable,bEnable=%d,m_bEnableAgcLumochat=%d (recreat)"
                 : "CMicDataProcess::SetAgcOptimizationEnable,bEnable=%d,m_bEnableAgcLumochat=%d",
       on ? 1 : 0, m_bLumochatAgc ? 1 : 0);
}

// Needs both member switches and the caller's flag. Process() calls it only in lumochat mode, so
// there the AGC is wanted with optimization off, and one made earlier with it on is replaced at
// the first such frame.
void CMicDataProcess::PreAgc(int16_t* pcm, int bytes, bool flag) {
  if (!m_bPreAgc || !m_bPreAgcEnable || !flag) return;
  SetAgcOptimizationEnable(!m_bLumochat);
  auto* agc = As<audiodsp::IAgc>(m_pAgc);
  if (!agc) return;
  if (agc->ProcessAgc(pcm, m_nSampleRate, m_nChannels, bytes / 2, 1) != 0)
    NV_LOG_FIRST(20, NV_LOG_ERROR, "##### AGC preprocess error.\n");
}

// ---- effects ----

bool CMicDataProcess::CreateChangeVoc() {
  if (!(m_pChangeVoc = Make(audiodsp::kDspChangeVoice, "ChangeVoc"))) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "CMicDataProcess::Create ChangeVoc error.,\n");
    return false;
  }
  auto* cv = As<audiodsp::IChangeVoc>(m_pChangeVoc);
  if (!cv) {
    LOGE("CMicDataProcess::Create pChangeVoc error.,\n");
    ReleaseDsp(m_pChangeVoc);
    return false;
  }
  if (!cv->Init(m_nSampleRate, m_nChannels)) {
    LOGE("CMicDataProcess::Init ChangeVoc error..\n");
    ReleaseDsp(m_pChangeVoc);
    return false;
  }
  // The chosen voice stays in force across a new voice changer.
  if (m_nPitch != 0) cv->SetPitch(m_nPitch);
  if (m_nTempo != 0) cv->SetTempo(m_nTempo);
  return true;
}

// Returns the bytes now in the frame, which can differ from the number passed in. The result is
// capped at the buffer's capacity because the caller uses it as the new length.
int CMicDataProcess::ChangeVocProcess(int16_t* pcm, int bytes, int capacity) {
  // A voice changer that cannot be made leaves the frame as it is.
  if (!m_pChangeVoc && !CreateChangeVoc()) return bytes;
  int r = m_pChangeVoc->ProcessInPlace(pcm, m_nSampleRate, m_nChannels, bytes);
  return std::min(r, capacity);
}

// True means the voice changer has a further frame ready, which ProcessCVData() can fetch without
// new input.
bool CMicDataProcess::IsHaveMoreData() {
  if (!m_bChangeVoice || !m_pChangeVoc) return false;
  auto* cv = As<audiodsp::IChangeVoc>(m_pChangeVoc);
  if (!cv) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "CMicDataProcess::IsHaveMoreData pChangeVoc error.,\n");
    return false;
  }
  return cv->HasFrame();
}

void CMicDataProcess::ReverbProcess(int16_t* pcm, int bytes) {
  if (!m_pReverb) {
    if (!(m_pReverb = Make(audiodsp::kDspReverb, "Reverb"))) return;
    // The mode may have been chosen while no reverb existed, so a new one is given the stored
    // mode.
    if (auto* rv = As<audiodsp::IReverb>(m_pReverb)) rv->SetMode(m_nReverbMode);
  }
  m_pReverb->ProcessInPlace(pcm, m_nSampleRate, m_nChannels, bytes);
}

void CMicDataProcess::SetReverbMode(int mode) {
  if (mode != m_nReverbMode && m_pReverb) {
    m_pReverb->Reset();
    if (auto* rv = As<audiodsp::IReverb>(m_pReverb)) rv->SetMode(mode);
  }
  m_nReverbMode = mode;
  LOGI("CMicDataProcess::ENG_EVT_SET_REVERB_MODE m_ReverbMode=%d", mode);
}

// With the effect on, a missing voice changer is created first, still with the old pitch, and then
// gets the new one after a reset. With the effect off the value is only stored, for
// CreateChangeVoc() to apply to a new instance.
void CMicDataProcess::SetVoicePitch(int pitch) {
  LOGI("CMicDataProcess::ENG_EVT_SET_VOICE_PITCH pitch= %d,src pitch = %d.\n", pitch, m_nPitch);
  if (m_bChangeVoice && (m_pChangeVoc || CreateChangeVoc()) && pitch != m_nPitch) {
    if (auto* cv = As<audiodsp::IChangeVoc>(m_pChangeVoc)) {
      m_pChangeVoc->Reset();
      cv->SetPitch(pitch);
    }
  }
  // Must follow the comparison above, which needs the previous pitch to see a change.
  m_nPitch = pitch;
  LOGI("CMicDataProcess::ENG_EVT_SET_VOICE_PITCH Set Pitch...... ok..\n");
}

void CMicDataProcess::SetVoiceTempo(int tempo) {
  LOGI("CMicDataProcess::ENG_EVT_SET_TEMPO SET Tempo = %d, srctempo = %d.\n", tempo, m_nTempo);
  if (m_bChangeVoice && (m_pChangeVoc || CreateChangeVoc()) && tempo != m_nTempo) {
    if (auto* cv = As<audiodsp::IChangeVoc>(m_pChangeVoc)) {
      m_pChangeVoc->Reset();
      cv->SetTempo(tempo);
    }
  }
  m_nTempo = tempo;
  LOGI("CMicDataProcess::ENG_EVT_SET_TEMPO Set Tempo...... ok..\n");
}

// ---- voice activity ----

audiodsp::IVad* CMicDataProcess::PitchVad() {
  if (!m_pPitchVad) {
    if (!(m_pPitchVad = Make(audiodsp::kDspPitchVad, "PitchVad"))) return nullptr;
    auto* v = As<audiodsp::IVad>(m_pPitchVad);
    if (!v || !v->Init(m_nSampleRate, m_nChannels)) {
      NV_LOG_FIRST(10, NV_LOG_ERROR, "CMicProcess::Init Vad error.\n");
      ReleaseDsp(m_pPitchVad);
      return nullptr;
    }
    v->SetVadLevel(1);
    v->EnablePitchVad(m_bPitchVad);
    return v;
  }
  return As<audiodsp::IVad>(m_pPitchVad);
}

// ProcessTail() treats only a result of 0 as silence. The -1 given when the detector cannot be
// made therefore counts as voice, and a failing detector does not end the talk.
int CMicDataProcess::VadProcess(int16_t* pcm, int bytes) {
  if (!pcm || bytes < 1) return -1;
  audiodsp::IVad* v = PitchVad();
  if (!v) return -1;
  int r = m_pPitchVad->ProcessInPlace(pcm, m_nSampleRate, m_nChannels, bytes);
  v->GetPitchGateStats(&m_vadOut[0], &m_vadOut[1], &m_vadOut[2]);
  return r;
}

void CMicDataProcess::EnableVad(bool on) {
  // Only a real change restarts the silence count; repeating the command in the middle of a talk
  // has no effect on it.
  if (on != m_bVad) {
    LOGI("CMicDataProcess::EnableVad bEnable=%d", on ? 1 : 0);
    m_bEndOfTalk = false;
    m_nSilentFrames = 0;
  }
  m_bVad = on;
}

void CMicDataProcess::EnablePitchVad(bool on) {
  if (audiodsp::IVad* v = PitchVad()) v->EnablePitchVad(on);
}

void CMicDataProcess::SetVadLevel(int level) {
  if (audiodsp::IVad* v = PitchVad()) v->SetVadLevel(level);
}

void CMicDataProcess::SetPitchVadLevel(int level) {
  if (audiodsp::IVad* v = PitchVad()) v->SetPitchVadLevel(level);
}

// Uses a second detector, separate from PitchVad(), to fill the two probabilities that
// TransientNs() reads, so it has to run first on the same frame. Without probabilities from the
// detector both become 1.0.
void CMicDataProcess::VoiceProbProcess(int16_t* pcm, int bytes) {
  if (!m_pProbVad) {
    if (!(m_pProbVad = Make(audiodsp::kDspVad, "Vad"))) return;
    auto* v = As<audiodsp::IVad>(m_pProbVad);
    if (!v || !v->Init(m_nSampleRate, m_nChannels)) {
      NV_LOG_FIRST(10, NV_LOG_ERROR, "CMicProcess::Init Vad error.\n");
      ReleaseDsp(m_pProbVad);
      return;
    }
    v->SetVadLevel(1);
  }
  auto* v = As<audiodsp::IVad>(m_pProbVad);
  if (!v) return;
  m_pProbVad->ProcessInPlace(pcm, m_nSampleRate, m_nChannels, bytes);
  const float* p = v->GetVoiceProb();
  m_voiceProb[0] = p ? p[0] : 1.0f;
  m_voiceProb[1] = p ? p[1] : 1.0f;
  // The values are copied out before this call, as it moves the detector's stored probabilities
  // on.
  v->ShiftVoiceProb();
}

void CMicDataProcess::TransientNs(int16_t* pcm, int bytes) {
  if (!m_pTns && !(m_pTns = Make(audiodsp::kDspTransientNs, "TNSx"))) return;
  auto* t = As<audiodsp::ITNSx>(m_pTns);
  if (!t) return;
  t->SetVoiceProb(m_voiceProb);
  t->SetLevel(m_nTnsLevel);
  m_pTns->ProcessInPlace(pcm, m_nSampleRate, m_nChannels, bytes / 2);
}

// Returns 1 on the single frame that ends a talk, otherwise 0. With a window of 50, silent frames
// 1 to 50 give 0, the 51st gives 1, and later ones give 0 while m_bEndOfTalk stays set. A voiced
// frame clears both the count and the flag.
int CMicDataProcess::AudioProcessForVadEnd(bool voice) {
  if (!m_bVad) {
    m_bEndOfTalk = false;
    m_nSilentFrames = 0;
    return 0;
  }
  if (voice) {
    m_nSilentFrames = 0;
    m_bEndOfTalk = false;
    return 0;
  }
  ++m_nSilentFrames;
  if (m_nSilentFrames > m_nSilenceWindow && !m_bEndOfTalk) {
    m_bEndOfTalk = true;  // once per talk spurt
    return 1;
  }
  return 0;
}

// Gathers the counts for GetVoiceIdentify(). Every frame raises the total, but only voiced ones
// are searched for pitch, so m_bLastVoice must already be set for this frame.
void CMicDataProcess::PitchStage(const int16_t* pcm, int bytes) {
  ++m_nPitchFrames;
  if (!m_bLastVoice) return;
  ++m_nVoicedFrames;
  const int samples = bytes / 2;
  // The detector is sized for one frame length and is set up again when that changes, for example
  // after the voice changer returned a frame of another size.
  if (!m_pitch.IsInited() || m_pitch.FrameSamples() != samples) m_pitch.Init(samples, m_nSampleRate);
  const float hz = m_pitch.Detect(pcm);
  // Exactly 200 Hz falls in the lower group. A result of 0 or less found no pitch and is left out
  // of both groups.
  if (hz > 200.0f)
    ++m_nPitchHigh;
  else if (hz > 0.0f)
    ++m_nPitchInRange;
}

// ---- level report and statistics ----

void CMicDataProcess::MicLevelReport(const int16_t* pcm, int samples) {
  ++m_nLevelFrames;
  int64_t sum = 0;
  int peak = 0;
  for (int i = 0; i < samples; ++i) {
    // Widened to int first, since the absolute value of -32768 does not fit in 16 bits.
    const int a = std::abs(static_cast<int>(pcm[i]));
    sum += a;
    peak = std::max(peak, a);
  }
  const int mean = samples > 0 ? static_cast<int>(sum / samples) : 0;
  m_nLevelPeak = std::max(m_nLevelPeak, peak);
  // A running average that halves the weight of older frames each time: 100 before and a frame
  // mean of 300 give 200.
  m_nLevelAverage = (mean + m_nLevelAverage) / 2;
  if (m_nLevelFrames <= m_nLevelPeriod || !m_pLevelSink) return;
  if (m_bMicPeak) {
    if (m_nLevelPeak > m_nLastPeak) {
      m_nLastPeak = m_nLevelPeak;
      m_pLevelSink->onUpdateMicLevel(std::min(m_nLevelPeak, 10000));
      m_nLevelPeak = 0;
    } else {
      // After a reported peak of 5000, a period with 3000 only restarts the frame count. The peak
      // is not cleared, so the report after the next period covers the maximum of both.
      if (++m_nBelowLevel < 2) {
        m_nLevelFrames = 0;
        return;
      }
      m_pLevelSink->onUpdateMicLevel(std::min(m_nLevelPeak, 10000));
      m_nLevelPeak = 0;
      // With the reference back at 0, any later sound counts as a rise and is reported after one
      // period.
      m_nLastPeak = 0;
    }
  } else {
    if (m_nLevelAverage > m_nLastAverage) {
      m_nLastAverage = std::min(m_nLevelAverage, 10000);
      m_pLevelSink->onUpdateMicLevel(m_nLevelAverage);
    } else {
      if (++m_nBelowLevel < 2) {
        m_nLevelFrames = 0;
        return;
      }
      m_pLevelSink->onUpdateMicLevel(std::min(m_nLevelAverage, 10000));
      m_nLastAverage = 0;
    }
    m_nLevelAverage = 0;
  }
  m_nBelowLevel = 0;
  m_nLevelFrames = 0;
}

void CMicDataProcess::FillStat() {
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  if (m_nReportLevel <= 0 || !st || st->testMode.load()) return;
  // Ties a DSP to its statistics slots. The AGC entry {2, 5} writes duration[1] and value[4], as
  // the slots count from 1.
  struct Source {
    audiodsp::IDsp* dsp;
    int duration, value;  // slots of the algorithm statistics area, counted from 1
  } sources[] = {{m_pAgc, 2, 5}, {m_pPitchVad, 4, 4}};
  for (const Source& s : sources) {
    audiodsp::DspStatRecord rec = {};
    if (!s.dsp || s.dsp->GetStat(&rec) != 0) continue;
    st->algoStat.duration[s.duration - 1] = static_cast<uint32_t>(rec.frames * rec.value);
    if (m_nReportLevel >= 3) {
      float level = 0.0f;
      // The record carries the level as raw bytes in its reserved area, so it is copied out and
      // not read through a cast pointer.
      std::memcpy(&level, rec.reserved, sizeof(level));
      st->algoStat.value[s.value - 1] = level;
    }
  }
}

void CMicDataProcess::ResetStat() {
  if (m_nReportLevel <= 0) return;
  if (m_pAgc) m_pAgc->ResetStat();
  if (m_pPitchVad) m_pPitchVad->ResetStat();
}

// Reports the interval since the last call and then starts a new one, so each reader takes the
// figures away from any other. A call without a text buffer returns early and clears nothing.
void CMicDataProcess::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!text || size <= 0) return;
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = m_nIn == 0 && m_nOut == 0 && m_nPower == 0 && m_nBad == 0 && m_nEos == 0;
  std::snprintf(text, static_cast<size_t>(size), "power:%u,silence:%u,bad:%u,eos:%u$in:%u,out:%u", m_nPower.Get(),
                m_nSilence.Get(), m_nBad.Get(), m_nEos.Get(), m_nIn.Get(), m_nOut.Get());
  int g;
  // The grade compares frames sent with loud frames received. For 100 loud frames, 85 sent give 5,
  // 70 give 4 and 30 give 3. Under 10 loud frames there is too little to judge, so the grade is 3
  // and the streak is left as it is.
  if (m_nPower < 10) {
    g = 3;
  } else if (m_nOut > 0.8 * m_nPower) {
    g = 5;
  } else if (m_nOut > 0.6 * m_nPower) {
    g = 4;
  } else if (m_nOut > 0.1 * m_nPower) {
    g = 3;
  } else {
    int streak = ++g_lowGradeStreak;
    // The grade sinks only if the low result persists: 3 the first time, 2 for the second and
    // third, 1 from the fourth on.
    g = streak == 1 ? 3 : streak <= 3 ? 2 : 1;
  }
  if (m_nPower >= 10 && m_nOut > 0.1 * m_nPower) g_lowGradeStreak.store(0);
  if (grade) *grade = g;
  m_nPower = 0;
  m_nSilence = 0;
  m_nBad = 0;
  m_nEos = 0;
  ResetCounters();
}

// ---- frames ----

void CMicDataProcess::Emit(CDatBuf* buf) {
  if (buf->GetFlags() & DBF_EOS)
    ++m_nEos;
  else
    ++m_nOut;
  Output(kOutputData, 0, buf);
}

// Returns false when the frame must be dropped. The order matters: detection sets m_bLastVoice,
// which the pitch and end-of-talk steps read, and the pitch gate relies on the detector having
// seen this frame.
bool CMicDataProcess::ProcessTail(CDatBuf* buf, int16_t* pcm, int bytes, bool withPitchAndTns) {
  if (m_bReverb) ReverbProcess(pcm, bytes);
  m_bLastVoice = true;
  // Detection also runs for pitch counting alone, but then silence never drops a frame, since that
  // part depends on m_bVad.
  if ((m_bVad || m_bPitchDetect) && VadProcess(pcm, bytes) == 0) m_bLastVoice = false;
  if (withPitchAndTns) {
    if (m_bPitchDetect) PitchStage(pcm, bytes);
    if (m_nTnsMode == 0 && m_nTnsLevel >= 1) {
      VoiceProbProcess(pcm, bytes);
      TransientNs(pcm, bytes);
    }
  }
  if (m_bVad && m_bPitchVad) {
    if (auto* v = As<audiodsp::IVad>(m_pPitchVad)) v->ApplyPitchGate(pcm, bytes);
  }
  if (m_bVad) {
    if (AudioProcessForVadEnd(m_bLastVoice) == 1) {
      LOGI("CMicDataProcess::Process EOS");
      // The frame that ends the talk is turned into an empty end mark and still sent. The silent
      // frames after it are dropped until voice returns.
      buf->SetLength(0);
      buf->SetFlags(DBF_EOS);
    } else if (m_bEndOfTalk) {
      ++m_nSilence;
      return false;
    }
  }
  return true;
}

// Returns -1 for a missing buffer, bad format or empty frame. A frame held back by the voice
// changer or dropped as silence is a normal result and returns 0.
int CMicDataProcess::Process(CDatBuf* buf) {
  ++m_nCalls;
  if (!buf) return -1;
  if (buf->GetFlags() & DBF_EOS) {
    ++m_nEos;
    Output(kOutputData, 0, buf);
    return 0;
  }
  ++m_nIn;
  const int rate = buf->GetSampleRate(), channels = buf->GetChannels();
  if (!IsValidPcmFormat(rate, channels)) {
    ++m_nBadFormats;
    ++m_nBad;
    return -1;
  }
  if (rate != m_nSampleRate || channels != m_nChannels) SetFormat(rate, channels);
  int16_t* pcm = reinterpret_cast<int16_t*>(buf->Data());
  int bytes = buf->Length();
  if (!pcm || bytes <= 0) {
    ++m_nBad;
    return -1;
  }
  ++m_nFrames;

  // A multiple of 4 bytes means whole left and right pairs of 16-bit samples. The frame goes on as
  // two channels afterwards, so neither length nor format changes.
  if (m_bStereoToMono && channels == 2 && bytes % 4 == 0) {
    if (audioutil::IAudioUtil* util = audioutil::GetAudioUtil()) util->StereoToMonoDual(pcm, bytes);
    ++m_nStereoFrames;
  }
  // Counts frames with an RMS of at least 601, measured on the input before any stage changes it.
  // GetStat() bases its grade on this count, which stays 0 while the check is disabled.
  if (Q_IsFLQoSEnabled()) {
    int64_t squares = 0;
    const int n = bytes / 2;
    for (int i = 0; i < n; ++i) squares += static_cast<int64_t>(pcm[i]) * pcm[i];
    if (n > 0 && std::sqrt(static_cast<double>(squares) / n) >= 601.0) ++m_nPower;
  }
  m_highPass.Process(pcm, bytes / 2, channels, rate);

  if (!m_bLumochat) {
    // Decided once before the stages run, so the residual pass, which follows noise suppression,
    // matches what AecStage() did.
    const bool echo = EchoStageActive();
    AecStage(buf);
    if (m_bNs) NsProcess(pcm, bytes);
    if (echo) ResidualEcho(pcm, bytes);
    NV_LOG_FIRST(10, NV_LOG_INFO, "CMicDataProcess::Nimvoice_aec=%d,Nimvoice_ns=%d,Nimvoice_agc=%d", echo ? 1 : 0,
                 m_bNs ? 1 : 0, m_bPreAgc ? 1 : 0);
  } else {
    // In this mode the node's own gain and noise stages run only while the matching lumochat flag
    // is off. Its own canceller runs only if there is a far end whose lumochat echo switch is off.
    if (!m_bLumochatAgc) PreAgc(pcm, bytes, !m_bAgcSwitchEnable);
    const bool farAecOff = m_pFarEnd && !m_pFarEnd->GetLumochatAec();
    if (farAecOff)
      AecStage(buf);
    else if (m_aec.IsInited())
      m_aec.Release();
    if (!m_bLumochatNs) NsProcess(pcm, bytes);
    if (farAecOff && !m_bLumochatAec) ResidualEcho(pcm, bytes);
    if (!m_placeholder.IsStarted()) m_placeholder.Start(rate, 20);
    m_placeholder.Notify(bytes);
    NV_LOG_FIRST(10, NV_LOG_INFO, "CMicDataProcess::lumochat_aec=%d,lumochat_ns=%d,lumochat_agc=%d",
                 m_bLumochatAec ? 1 : 0, m_bLumochatNs ? 1 : 0, m_bLumochatAgc ? 1 : 0);
  }

  if (m_bChangeVoice) {
    const int r = ChangeVocProcess(pcm, bytes, buf->GetCapacity());
    if (r < 1) return 0;  // the voice changer holds the frame back
    if (r != bytes) {
      // The later stages and the receiver go by the buffer's length, so it has to follow the size
      // the voice changer returned.
      buf->SetLength(r);
      bytes = r;
    }
  }
  if (!ProcessTail(buf, pcm, bytes, true)) return 0;
  // Volume comes after detection so that it does not shift the voice decision, and before the
  // level report so that the report shows what is sent. The length is read again because an end
  // mark has set it to 0.
  if (m_fGain != 1.0f) ScaleSamples(pcm, buf->Length() / 2, m_fGain);
  if (m_bMicLevel) MicLevelReport(pcm, buf->Length() / 2);
  Emit(buf);
  return 0;
}

// Calls the voice changer with 0 input bytes to fetch what it still holds. This audio went through
// the earlier stages in Process(), so only the tail runs, without pitch counting and transient
// suppression. An empty result sends nothing and returns 0.
int CMicDataProcess::ProcessCVData() {
  if (!m_bChangeVoice || !m_pChangeVoc) return 0;
  CDatBuf* buf = nullptr;
  if (GetBuf(&buf) != 0 || !buf) {
    ++m_nBad;
    return -1;
  }
  int16_t* pcm = reinterpret_cast<int16_t*>(buf->Data());
  const int capacity = buf->GetCapacity();
  std::memset(pcm, 0, static_cast<size_t>(capacity));
  int r = m_pChangeVoc->ProcessInPlace(pcm, m_nSampleRate, m_nChannels, 0);
  // The result becomes a buffer length, so a negative return turns into 0 and a large one stops at
  // the capacity.
  r = std::clamp(r, 0, capacity);
  buf->SetLength(r);
  buf->SetFormatPair(m_nSampleRate, m_nChannels);
  if (r > 0 && ProcessTail(buf, pcm, r, false)) {
    if (m_fGain != 1.0f) ScaleSamples(pcm, buf->Length() / 2, m_fGain);
    Emit(buf);
  }
  // Reached whether or not the frame was sent, so the buffer taken above is given back on each
  // path.
  buf->Release();
  return 0;
}

// ---- commands ----

int CMicDataProcess::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  LOGI("CMicDataProcess::DoCmd node name=%s,pCmd->szCmdTo=%s, pCmd->nCmdID=%d", GetName(), cmd->to, cmd->cmdId);
  if (CompareNodeName(cmd->to, GetName()) != 0) {
    Output(kOutputCmd, 0, buf);
    return 0;
  }
  const bool on = cmd->param.bValue != 0;
  const int32_t value = cmd->param.nValue;
  switch (cmd->cmdId) {
    case ENG_EVT_SET_FORMAT: {
      const int rate = CmdDataInt(*cmd, 0), channels = CmdDataInt(*cmd, 1);
      SetFormat(rate, channels);
      LOGI("CMicDataProcess::DoCmd SetFormat nSampleRate=%d,nChannels=%d", rate, channels);
      break;
    }
    case ENG_EVT_ENABLE_NS:
      m_bNs = on;
      break;
    case ENG_EVT_ENABLE_VAD:
      EnableVad(on);
      break;
    case ENG_EVT_ENABLE_PITCH_VAD:
      // Set before the call, because a detector created inside it takes its setting from this
      // member.
      m_bPitchVad = on;
      EnablePitchVad(on);
      break;
    case ENG_EVT_ENABLE_AGC:
      m_bPreAgc = on;
      break;
    case ENG_EVT_ENABLE_PRE_AGC:
      LOGI("CMicDataProcess::m_bPreAgcEnable only changes on android, m_bPreAgcEnable=%d\n", m_bPreAgcEnable ? 1 : 0);
      break;
    case ENG_EVT_ENABLE_AGC_SWITCH:
      m_bAgcSwitchEnable = on;
      LOGI("CMicDataProcess::m_bAgcSwitchEnable set to.%d.\n", on ? 1 : 0);
      break;
    case 4027:  // the other platform's echo switch: stored only
      m_bIosAecEnable = on;
      LOGI("CMicDataProcess::m_bIosAecEnable set to.%d.\n", on ? 1 : 0);
      break;
    case ENG_EVT_SET_MIC_PROCESS:
      m_bStereoToMono = on;
      break;
    case ENG_EVT_SET_MIC_BOOST: {
      // A payload too short for a float leaves 1.0, which resets the volume to neutral. NaN,
      // infinite and negative values are refused and the former gain stays.
      float gain = 1.0f;
      if (cmd->param.data.len >= sizeof(gain)) std::memcpy(&gain, cmd->param.data.bytes, sizeof(gain));
      if (std::isfinite(gain) && gain >= 0.0f)
        m_fGain = gain;
      else
        LOGE("CMicDataProcess::DoCmd software gain %f refused", static_cast<double>(gain));
      break;
    }
    case ENG_EVT_ENABLE_AEC:
      if (m_bLumochat && on != m_bLumochatAec) {
        if (!m_placeholder.IsStarted()) m_placeholder.StartDefault();
        m_bLumochatAec = on;
        LOGI("debug: enable lumochat-aec to %d", on ? 1 : 0);
      }
      if (on != m_bAec) {
        m_aec.SetEnable(on);
        m_bAec = on;
      }
      break;
    case ENG_EVT_SET_STAT_PARA:
      // Read as a signed byte: 0xFF becomes -1, which FillStat() and ResetStat() treat as switched
      // off, like 0.
      m_nReportLevel = cmd->param.data.len >= 1 ? static_cast<int8_t>(cmd->param.data.bytes[0]) : 0;
      LOGI("MicDataProcess::doCmd | SetRpt %d", m_nReportLevel);
      break;
    case ENG_EVT_FILL_STAT:
      FillStat();
      break;
    case ENG_EVT_RESET_STAT:
      ResetStat();
      break;
    case ENG_EVT_START_RECORD:
      m_pitch.Reset();
      // Clearing the counts here makes GetVoiceIdentify() speak for this recording only. Stopping
      // leaves them in place, so the result can be read afterwards.
      m_nPitchFrames = m_nVoicedFrames = m_nPitchHigh = m_nPitchInRange = 0;
      m_bPitchDetect = true;
      break;
    case ENG_EVT_STOP_RECORD:
      m_bPitchDetect = false;
      break;
    case ENG_EVT_ENABLE_HWL_CTL:
      m_bOption5019 = on;
      break;
    case ENG_EVT_ENABLE_HWL_CTL_PRO:
      m_bHwPro = on;
      LOGI("CMicDataProcess::Enable HWPRO ...%d.\n", on ? 1 : 0);
      break;
    case ENG_EVT_SET_TRANSIENT_MODE:
      m_nTnsMode = value;
      LOGI("####### MICDATAPROCESS:: mode = %d.\n", value);
      break;
    case 5025:  // pre-gain strength
      if (m_bPreAgc) {
        if (!m_pAgc && (m_pAgc = Make(audiodsp::kDspAgc, "Agc"))) {
          if (auto* agc = As<audiodsp::IAgc>(m_pAgc)) agc->SetOptimization(!m_bLumochat);
          // Records how this instance was made, so that SetAgcOptimizationEnable() can tell
          // whether it may be kept.
          m_bAgcOptimization = !m_bLumochat;
        }
        if (auto* agc = As<audiodsp::IAgc>(m_pAgc)) agc->SetConfig(on ? 1 : 2, 60);
      }
      break;
    case ENG_EVT_ENABLE_REVERB:
      m_bReverb = on;
      LOGI("CMicDataProcess::ENG_EVT_ENABLE_REVERB bEnable=%d", on ? 1 : 0);
      break;
    case ENG_EVT_SET_REVERB_MODE:
      SetReverbMode(value);
      break;
    case ENG_EVT_ENABLE_CHANGE_VOICE:
      m_bChangeVoice = on;
      LOGI("CMicDataProcess::ENG_EVT_ENABLE_CHANGE_VOICE bEnable=%d", on ? 1 : 0);
      break;
    case ENG_EVT_SET_VOICE_PITCH:
      SetVoicePitch(value);
      break;
    case ENG_EVT_SET_VOICE_TEMPO:
      SetVoiceTempo(value);
      break;
    case ENG_EVT_ENABLE_HIGH_FILTER:
      m_bHighFilter = on;
      LOGI("CMicDataProcess::ENG_EVT_ENABLE_HIGH_FILTER bEnable=%d", on ? 1 : 0);
      break;
    case ENG_EVT_RELEASE_EFFECTS:
      ReleaseEffects();
      // Switches and stored values are cleared along with the objects; otherwise the next frame
      // would create the effects again with the old settings.
      m_bReverb = m_bChangeVoice = false;
      m_nReverbMode = m_nPitch = m_nTempo = 0;
      break;
    case ENG_EVT_ENABLE_LUMOCHAT_AEC:
      if (m_bLumochat) {
        m_placeholder.Notify(on ? 1 : 0);
        if (m_pFarEnd) m_pFarEnd->SetLumochatAec(on);
        m_bLumochatAec = on;
      }
      LOGI("debug: enable lumochat-aec to %d", on ? 1 : 0);
      break;
    case ENG_EVT_ENABLE_LUMOCHAT_AGC:
      m_bLumochatAgc = on;
      LOGI("CMicDataProcess::m_bEnableAgcLumochat set to %d", on ? 1 : 0);
      break;
    case ENG_EVT_ENABLE_LUMOCHAT_NS:
      if (m_bLumochat) {
        m_bLumochatNs = on;
        LOGI("CMicDataProcess:: m_bEnableNsLumochat set to %d", on ? 1 : 0);
      }
      break;
    case ENG_EVT_ENABLE_LUMOCHAT_MODE:
      if (!on)
        m_placeholder.Stop();
      else if (!m_placeholder.IsStarted())
        m_placeholder.Start(16000, 20);
      m_bLumochat = on;
      if (m_pFarEnd) m_pFarEnd->SetLumochatMode(on);
      LOGI("MicDataProcess::enable lumochat %d..\n", on ? 1 : 0);
      break;
    case ENG_EVT_SET_AGC_TARGET:
    case ENG_EVT_SET_AGC_COMPRESS: {
      const int i = cmd->cmdId == ENG_EVT_SET_AGC_TARGET ? 0 : 1;
      m_lumoPair1[i] = value;
      m_lumoPair1Set[i] = true;
      break;
    }
    case ENG_EVT_SET_AEC_MODE_CHAT:
    case ENG_EVT_SET_NS_MODE_CHAT: {
      // Values outside 0 to 4 fall back to 1: 4 is kept, 5 and -1 both become 1.
      const int v = value < 0 || value > 4 ? 1 : value;
      (cmd->cmdId == ENG_EVT_SET_AEC_MODE_CHAT ? m_lumoAecMode : m_lumoNsMode) = v;
      if (m_bLumochat) m_placeholder.Notify(v);
      break;
    }
    case ENG_EVT_SET_AGC_TARGET_LUMOCHAT:
    case ENG_EVT_SET_AGC_COMPRESS_LUMOCHAT:
      m_lumoPair2[cmd->cmdId == ENG_EVT_SET_AGC_TARGET_LUMOCHAT ? 0 : 1] = value;
      // Both values are sent each time, whichever of the two the command changed.
      if (m_bLumochat) m_placeholder.Notify(m_lumoPair2[0], m_lumoPair2[1]);
      break;
    case ENG_EVT_SET_VAD_LEVEL:
      SetVadLevel(value);
      break;
    case ENG_EVT_SET_NS_LEVEL:
      if (!m_pNs) m_pNs = Make(audiodsp::kDspNoiseSuppression, "Ns");
      if (auto* ns = As<audiodsp::IVqe>(m_pNs)) ns->SetMode(0, value);
      break;
    case 5067:  // detector level of an existing pitch VAD
      if (auto* v = As<audiodsp::IVad>(m_pPitchVad)) v->SetVadLevel(value);
      break;
    case ENG_EVT_SET_VADSILENCEWND:
      // Counted in frames. With 0 the first silent frame already ends the talk, since 1 > 0.
      if (value >= 0 && value <= 100)
        m_nSilenceWindow = value;
      else
        LOGI("MicDataProcess::DoCmd ENG_EVT_SET_VADSILENCEWND nWnd=%d, is invalid\n", value);
      break;
    case ENG_EVT_SET_TRANSIENT_LEVEL:
      // Here bValue carries a level and not a switch; ProcessTail() runs transient suppression
      // from 1 upwards.
      m_nTnsLevel = cmd->param.bValue;
      LOGI("MicDataProcess:: Set Transient Noise Level%d.", m_nTnsLevel);
      break;
    case ENG_EVT_SET_PITCH_VAD_LEVEL:
      SetPitchVadLevel(value);
      break;
    case ENG_EVT_ENABLE_RNNVAD:
      m_bRnnVad = on;
      LOGI("CMicDataProcess::ENG_EVT_ENABLE_RNNVAD bEnable=%d", on ? 1 : 0);
      break;
    case ENG_EVT_SET_RNN_VAD_MODE:
      LOGI("CMicDataProcess::ENG_EVT_SET_RNN_VAD_MODE mode=%d", cmd->param.bValue);
      break;
    case ENG_EVT_ENABLE_MIC_LEVEL:
      m_bMicLevel = on;
      break;
    case ENG_EVT_ENABLE_MIC_PEAK:
      m_bMicPeak = on;
      break;
    case ENG_EVT_SET_MIC_HOLD_TIME:
      // Converts milliseconds to 20 ms frames: 200 gives 10, so a report is due on the 11th frame.
      // Values below 20 give 0, which makes one due on every frame.
      if (value > 0) m_nLevelPeriod = value / 20;
      break;
    case ENG_EVT_ENABLE_LUMOCHAT_HW:
      if (m_bLumochat) m_placeholder.Notify(on ? 1 : 0);
      break;
    case ENG_EVT_NS_BIN_PATH: {
      // One byte longer than the largest payload and zero-filled, so the copied path is always
      // terminated.
      char path[kCmdMaxData + 1] = {};
      const size_t n = std::min<size_t>(cmd->param.data.len, kCmdMaxData);
      std::memcpy(path, cmd->param.data.bytes, n);
      LOGI("MicDataProcess::ns bin path %s.%d\n", path, static_cast<int>(n));
      break;
    }
    default:
      return -1;
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

}  // namespace ZorvanKiv
