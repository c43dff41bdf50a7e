// PLACEHOLDER real-time speech translation: the streaming speech services replace this file. The
// client keeps its pause switch and no session starts: RSTSStartRecording makes its checks in the
// order the game relies on (initialised, targets, mode, message key, recording, busy) and then
// reports that the request cannot be started; the encoder's frames are ignored.
#include <mutex>

#include "src/NimbrelVoiceEngine.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

int RSTSHttp::Prepare(int, const int*, int, int, int) { return -1; }
int RSTSHttp::Stop() { return 0; }

void RSTSHttp::SetAppPause(bool paused) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  LOGI("RSTS SetAppPause %d", paused);
  m_appPaused = paused;
}

bool RSTSHttp::IsAppPaused() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_appPaused;
}

bool RSTSHttp::RSTSFrameTick() { return false; }

int NimbrelVoiceEngine::RSTSStartRecording(SpeechLanguageType sourceLanguage, const int* targetLanguages,
                                           int targetCount, int action, int msFlushLimit) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (!targetLanguages) return NV_ERR_PARAM_NULL;
  if (m_nMode != NV_MODE_RSTS) {
    LOGE("Not in RSTS mode.");
    return NV_ERR_MODE;
  }
  if (!m_bAuthKey) {
    LOGE("Should ApplyMessageKey first.");
    return NV_ERR_NEED_MESSAGE_KEY;
  }
  if (m_bRecording) {
    LOGE("Should stop last recording first.");
    return NV_ERR_RECORDING;
  }
  if (m_rstsHttp.IsBusy()) {
    LOGE("RSTS http busy, please try later.");
    return NV_ERR_HTTP_BUSY;
  }
  if (m_rstsHttp.Prepare(sourceLanguage, targetLanguages, targetCount, action, msFlushLimit) != 0) {
    LOGE("real-time speech translation is not available yet");
    return NV_ERR_HTTP;
  }
  m_pKiv->Invoke(8709, 0, 0, static_cast<ZorvanKiv::IRSTSEnc*>(this));
  m_bRecording = true;
  return NV_OK;
}

int NimbrelVoiceEngine::RSTSStopRecording() {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (m_nMode != NV_MODE_RSTS) {
    LOGE("Not in RSTS mode.");
    return NV_ERR_MODE;
  }
  if (!m_bRecording) {
    LOGI("You have not call RSTSStartRecording.");
    return NV_OK;
  }
  m_pKiv->Invoke(8710, 0, 0, nullptr);
  int result = m_rstsHttp.Stop();
  if (result == 0) m_bRecording = false;
  return result;
}

void NimbrelVoiceEngine::BeginRSTS() {
  NV_LOG_FIRST(10, NV_LOG_ERROR, "real-time speech translation is not available yet");
}
void NimbrelVoiceEngine::RSTSProcess(const void*, int) {}
void NimbrelVoiceEngine::EndRSTS() {}

}  // namespace nimbrel_voice
