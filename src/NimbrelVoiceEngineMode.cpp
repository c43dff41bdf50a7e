// Voice mode, engine start and stop, pause and resume, and the restart that the audio engine asks
// for.
#include "src/NimbrelVoiceAdapters.h"
#include "src/NimbrelVoiceConfig.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/OfflineVoiceStatistic.h"
#include "src/facade_trace.h"
#include "src/xb_config.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr int kDefaultCodec = 4102;
constexpr int kStartVolume = 65280;

// High quality still counts as realtime here because SetMode asks about the requested mode before
// it replaces that mode.
bool IsRealtime(int mode) { return mode == NV_MODE_REALTIME || mode == NV_MODE_HIGHQUALITY; }

}  // namespace

// Configures and starts the engine if it is not running; on a started engine it changes nothing,
// so SetMode can call it each time. Delay, format, codec and processing are set before
// StartEngine.
int NimbrelVoiceEngine::StartKiv() {
  LOGI("StartKiv");
  if (!m_pKiv) {
    LOGE("StartKiv, kiv is NULL");
    return NV_ERR_AUDIO_ENGINE;
  }
  if (!m_pKiv->IsStarted()) {
    const zorvan::XBConfig& config = zorvan::XBConfig::GetInstance();
    LOGD("[Delay]default %d, min %d, max %d", config.delay_default, config.delay_min, config.delay_max);
    m_pKiv->SetJitterDelay(config.delay_default, config.delay_min, config.delay_max);
    // The || chain stops at the first setter that fails. The engine is then not started, and the
    // next StartKiv goes through all the settings again.
    if (m_pKiv->SetAudioFormat(16000, 1) != 0 || m_pKiv->SetCodec(kDefaultCodec, 1) != 0 ||
        m_pKiv->EnableAGC(true) != 0 || m_pKiv->EnableAEC(true) != 0 || m_pKiv->EnableNS(true) != 0 ||
        m_pKiv->EnableVAD(true) != 0)
      return NV_ERR_AUDIO_ENGINE;
    m_pKiv->Invoke(5003, kStartVolume, 0, nullptr);
    LOGD("Set volume %d", kStartVolume);
    m_pKiv->StartEngine();
    // The fetched settings come last, after the fixed ones above have switched gain, echo, noise
    // and voice detection on.
    Apply3AConfig();
  }
  LOGI("StartKiv Succ");
  return NV_OK;
}

// Stops the engine but keeps the object, and succeeds even when there is none.
int NimbrelVoiceEngine::StopKiv() {
  LOGI("NimbrelVoiceEngine::StopKIV");
  if (m_pKiv) m_pKiv->StopEngine();
  return NV_OK;
}

// When no configuration can be fetched, the settings made by StartKiv stay in force.
void NimbrelVoiceEngine::Apply3AConfig() {
  Remote3AConfig config;
  if (NimbrelVoiceConfig::GetEngineInstance()->Get3AConfig(&config) == 0) Apply3AConfig(config);
}

// The parameter is not const because Invoke takes a plain pointer to config.audio. With
// useDefaults set, neither m_pVister nor the engine is touched.
void NimbrelVoiceEngine::Apply3AConfig(Remote3AConfig& config) {
  if (config.useDefaults) return;
  m_pVister->SetDisableKqosFile(config.audio.words[45]);
  if (m_pKiv) m_pKiv->Invoke(8400, 0, 0, &config.audio);
}

// Opens or shuts the voice path of the rooms and the network: both receive and send only in the
// realtime modes. The two notifiers are optional.
int NimbrelVoiceEngine::ChangeVoiceMode(int mode) {
  if (mode == NV_MODE_UNSET) {
    LOGE("changed to the unknow -1 mode, why?");
    return NV_OK;
  }
  const bool realtime = IsRealtime(mode);
  if (m_pRoomNotify) m_pRoomNotify->SetReceive(realtime);
  if (m_pNetNotify) m_pNetNotify->SetSend(realtime);
  if (mode == NV_MODE_HIGHQUALITY && m_pKiv) m_pKiv->Invoke(5004, 32000, 0, nullptr);
  return NV_OK;
}

// Checks the request, starts the engine if needed, switches the devices and stores the mode at the
// very end. It runs the start even when the mode does not change, so a repeated call can bring up
// a stopped engine.
int NimbrelVoiceEngine::SetMode(NimbrelVoiceMode requested) {
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("SetMode");
  int mode = requested;
  const int old = m_nMode;
  bool tracing = false;
  // Only a change that enters or leaves a realtime mode is traced: realtime to messages is,
  // messages to translation is not, and neither is the first mode after NV_MODE_UNSET.
  if (old != NV_MODE_UNSET && mode != old && (IsRealtime(old) || IsRealtime(mode))) {
    Q_Trace(&key, 10000, "mode:%d", mode);
    tracing = true;
  }
  if (mode == NV_MODE_TRANSLATION && !m_bTranslateAllowed) {
    LOGE("STT_RECORD/Translation is not support, please use RSTT_RECORD/RSTT mode!");
    Q_Return(&key, NV_ERR_NOT_SUPPORTED, 1, "STT_RECORD/Translation is not support, please use RSTT_RECORD/RSTT mode");
    return NV_ERR_NOT_SUPPORTED;
  }
  // Replaced before the comparison with the old mode, so a request for high quality while in
  // realtime counts as no change and leaves the devices alone.
  if (mode == NV_MODE_HIGHQUALITY) {
    LOGI("Don't use used highquality any more, so set to realtimemode");
    mode = NV_MODE_REALTIME;
  }
  LOGI("NimbrelVoiceEngine::SetMode. mode = {currentMode:%d, oldMode:%d,}", mode, old);
  if (!CheckInit()) {
    Q_Return(&key, NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  // A mode outside the table would be stored and then refuse every later call.
  if (mode < NV_MODE_REALTIME || mode > NV_MODE_RSTS) {
    LOGE("SetMode with unknown mode %d", mode);
    Q_Return(&key, NV_ERR_PARAM_INVALID, 1, "unknown mode");
    return NV_ERR_PARAM_INVALID;
  }
  if (m_pObserver) m_pObserver->OnModeChanged(old, mode);
  int result = StartKiv();
  if (result != 0) {
    Q_Return(&key, result, 1, "start kiv error");
    LOGE("Setmode Startkiv error");
    return result;
  }
  // A change during a recording would close its microphone, and in a realtime mode StopRecording
  // would be refused by MessageModeCheck.
  if (m_bRecording) {
    result = IsRecordingCheck();
    Q_Return(&key, result, 1, "is recording");
    return result;
  }
  if (mode != old) {
    result = ChangeVoiceMode(mode);
    if (result != 0) {
      Q_Return(&key, result, 1, "change failed.");
      LOGE("Change voice mode from %d to %d failed.", old, mode);
      return result;
    }
    const TraceKey* traced = tracing ? &key : nullptr;
    // The first mode after NV_MODE_UNSET leaves the devices as they are, since there is no earlier
    // mode to save from or restore to.
    if (old != NV_MODE_UNSET) {
      if (mode == NV_MODE_REALTIME) {
        // Closed first, because PlayRecordedFile may have opened the speaker in a message mode. It
        // comes back below only if it was on when realtime was left.
        m_pKiv->EnableSpeaker(traced, false);
        if (m_bMicBeforeLeave) {
          m_pKiv->EnableMic(traced, true);
          m_pKiv->Invoke(6010, 1, 0, nullptr);
        }
        if (m_bSpeakerBeforeLeave) m_pKiv->EnableSpeaker(traced, true);
      } else {
        // Saved only when leaving realtime. Going realtime, messages, translation, realtime with
        // the microphone on saves true at the first step; saving again at the second would store
        // the closed state, and the microphone would not return.
        if (old == NV_MODE_REALTIME) {
          m_bMicBeforeLeave = m_pKiv->IsMicEnabled();
          m_bSpeakerBeforeLeave = m_pKiv->IsSpeakerEnabled();
          LOGI("change voice mode from %d to %d, and mic,speak status is %d, %d", old, mode, m_bMicBeforeLeave,
               m_bSpeakerBeforeLeave);
        }
        CloseMicBody(traced);
        m_pKiv->EnableSpeaker(traced, false);
      }
    }
  }
  OfflineVoiceStatistic::GetInstance().SetVoiceMode(mode);
  m_pKiv->Invoke(5009, mode, 0, nullptr);
  if (mode == NV_MODE_REALTIME) Apply3AConfig();
  if (tracing) Q_Return(&key, 0, 5, "old mode:%d", old);
  // Stored last, so each early return above leaves the old mode in force for the other methods.
  m_nMode = mode;
  return NV_OK;
}

int NimbrelVoiceEngine::CheckPauseResume(const TraceKey* key) const {
  if (!CheckInit()) {
    Q_Return(key, NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  if (!m_pKiv) {
    Q_Return(key, NV_ERR_AUDIO_ENGINE, 1, "kiv is null");
    return NV_ERR_AUDIO_ENGINE;
  }
  return NV_OK;
}

// Remembers which devices were open, closes those and pauses the requests; Resume reads the saved
// states. A running speech stream is stopped, and Resume has no step that starts it again.
int NimbrelVoiceEngine::Pause() {
  LOGI("NimbrelVoiceEngine::Pause");
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("Pause");
  const int mode = m_nMode;
  const bool tracing = IsRealtime(mode);
  if (tracing) Q_Trace(&key, 10000, "%s", "");
  const TraceKey* traced = tracing ? &key : nullptr;
  if (const int refused = CheckPauseResume(&key)) return refused;
  if (mode < NV_MODE_REALTIME || mode > NV_MODE_RSTS) {
    Q_Return(&key, NV_ERR_AUDIO_ENGINE, 1, "mode error");
    return NV_ERR_AUDIO_ENGINE;
  }
  // A second Pause must not reach the saving below: it would record the closed devices, and Resume
  // would then open nothing.
  if (m_bPaused) {
    Q_Return(&key, 0, 4, "already paused");
    return NV_OK;
  }
  m_bPaused = true;
  m_bMicBeforePause = m_pKiv->IsMicEnabled();
  if (m_bMicBeforePause) m_pKiv->EnableMic(traced, false);
  m_bSpeakerBeforePause = m_pKiv->IsSpeakerEnabled();
  if (m_bSpeakerBeforePause) {
    if (mode == NV_MODE_REALTIME)
      SpeakerBody(traced, false);
    else
      m_pKiv->EnableSpeaker(traced, false);
  }
  m_rstsHttp.SetAppPause(true);
  if (m_ttsStreamHttp.IsRunning()) m_ttsStreamHttp.Stop();
  LOGI("NimbrelVoiceEngine::Pause Succ");
  Q_Return(&key, 0, 5, "%s", "");
  return NV_OK;
}

// Reverses Pause using the states it saved, and does nothing if the engine is not paused.
// m_bPaused is cleared only after the devices have been handled.
int NimbrelVoiceEngine::Resume() {
  LOGI("NimbrelVoiceEngine::Resume");
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("Resume");
  const int mode = m_nMode;
  const bool tracing = IsRealtime(mode);
  if (tracing) Q_Trace(&key, 10000, "%s", "");
  const TraceKey* traced = tracing ? &key : nullptr;
  if (const int refused = CheckPauseResume(&key)) return refused;
  if (!m_bPaused) {
    Q_Return(&key, 0, 5, "%s", "");
    return NV_OK;
  }
  m_rstsHttp.SetAppPause(false);
  if (m_pKiv->SetPhoneMode(0) != 0) {
    m_pKiv->Invoke(9005, 1, 0, nullptr);
    LOGI("NimbrelVoiceEngine::wait resume..\n");
    Q_Return(&key, NV_ERR_AUDIO_ENGINE, 1, "set phone mode error");
  }
  if (m_bMicBeforePause) {
    // In the message, translation and RSTT modes the microphone stays closed here; the next
    // StartRecording opens it through EnableOutput. A running capture is started again in whatever
    // mode.
    if (IsRealtime(mode) || mode == NV_MODE_RSTS) m_pKiv->EnableMic(traced, true);
    if (m_bCaptureMic) CaptureMicrophoneData(true);
  }
  if (m_bSpeakerBeforePause) {
    // Pause closed the speaker of the other modes directly (the speaker body refuses them), so it
    // is reopened the same way.
    if (mode == NV_MODE_REALTIME)
      SpeakerBody(traced, true);
    else
      m_pKiv->EnableSpeaker(traced, true);
  }
  m_bPaused = false;
  m_pKiv->Invoke(9005, 0, 0, nullptr);
  LOGI("NimbrelVoiceEngine::Resume Succ");
  Q_Return(&key, 0, 5, "%s", "");
  return NV_OK;
}

bool NimbrelVoiceEngine::IsPaused() { return m_bPaused; }

void NimbrelVoiceEngine::OnRestartRequest() {
  // An engine thread: the restart itself touches the devices and the rooms, which belong to the
  // game's thread.
  LOGI("OnRestartRequest");
  // Several requests before the game's thread looks at the flag merge into one restart.
  m_bRestartPending.store(true);
}

void NimbrelVoiceEngine::RunPendingRestart() {
  // exchange reads and clears the flag in one step, so a request that arrives during the restart
  // is kept for the next call.
  if (!m_bRestartPending.exchange(false)) return;
  // Resume returns at once when the engine is not paused, so the flag is raised to make it run its
  // steps.
  if (!m_bPaused) m_bPaused = true;
  Resume();
}

}  // namespace nimbrel_voice
