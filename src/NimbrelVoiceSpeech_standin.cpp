// PLACEHOLDER speech services. The engine object's speech calls make their checks in the order
// the game relies on (initialised, arguments, mode, message key, busy) and then report that the
// request cannot be started, because no speech client can reach a service yet; the speech
// results (OnSTT, OnRSTT and the streaming faces) are only logged. The clients keep their owner,
// region and pause switch. The speech services replace this file.
#include <cstring>
#include <mutex>

#include "src/NimbrelVoiceEngine.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

// Keeps the pointer under the client's mutex, the one that also guards the region, the busy flag
// and the pause switch.
void SpeechClient::SetOwner(NimbrelVoiceEngine* owner) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_owner = owner;
}

NimbrelVoiceEngine* SpeechClient::Owner() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_owner;
}

// A null word is stored as an empty region, because assigning a null pointer to a std::string is
// undefined.
void SpeechClient::SetRegion(const char* regionWord) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_region = regionWord ? regionWord : "";
}

// Returns a copy made under the lock, so the caller's text is not affected by a later SetRegion.
std::string SpeechClient::Region() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_region;
}

// A snapshot only: the lock is released on return, so a false answer does not reserve the client
// for the caller.
bool SpeechClient::IsBusy() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_busy;
}

// Any non-zero result makes the engine's calls answer NV_ERR_HTTP, so these fail after all
// argument and state checks have run.
int SpeechTranslateHttp::Request(const char*, int, int, int, int) { return -1; }
int TTSHttp::Request(const char*, int, int, int) { return -1; }
int TTSStreamHttp::Request(const char*, const char*, int) { return -1; }
// Being constantly false, this never triggers the busy branch of TextToStreamSpeechStart.
bool TTSStreamHttp::IsRunning() const { return false; }
void TTSStreamHttp::Stop() {}
// The failure stops RSTSStartRecording before it touches the audio engine or sets m_bRecording.
int RSTSHttp::Prepare(int, const int*, int, int, int) { return -1; }
// Zero lets RSTSStopRecording clear m_bRecording.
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

namespace {

// Milliseconds, both ends included: 5000 and 60000 pass, 4999 and 60001 do not.
bool TimeoutInRange(int msTimeout) { return msTimeout >= 5000 && msTimeout <= 60000; }
// The null test must come first, as the second half reads the first character.
bool IsEmpty(const char* text) { return !text || !*text; }

}  // namespace

// The null token selects the request form without token and timestamp in the call below.
int NimbrelVoiceEngine::SpeechToText(const char* fileId, int msTimeout, int language) {
  return SpeechToText(fileId, nullptr, 0, msTimeout, language);
}

// Checks run from the cheapest state to the request itself, and the first failure decides the
// code: an empty file id in the wrong mode gives NV_ERR_PARAM_NULL, not NV_ERR_MODE. Both
// translation and RSTT mode are accepted.
int NimbrelVoiceEngine::SpeechToText(const char* fileId, const char* token, int timestamp, int msTimeout,
                                     int language) {
  LOGI("NimbrelVoiceEngine::SpeechToText");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (IsEmpty(fileId)) {
    LOGE("Error, fileid is null or empty, can't SpeechToText!");
    return NV_ERR_PARAM_NULL;
  }
  if (!TimeoutInRange(msTimeout)) {
    LOGE("The timeout is not invalid, please set a timeout in 5000 - 60000");
    return NV_ERR_PARAM_INVALID;
  }
  if (m_nMode != NV_MODE_TRANSLATION && m_nMode != NV_MODE_RSTT) {
    LOGE("Not in Translation or RSTT mode.");
    return NV_ERR_MODE;
  }
  if (!m_bAuthKey) {
    LOGE("Should ApplyMessageKey first.");
    return NV_ERR_NEED_MESSAGE_KEY;
  }
  // Only a null token drops the token and timestamp; an empty one is still passed on. The
  // timestamp is sign-extended, so -1 would arrive as the largest 64-bit value.
  int result = token ? m_pVister->SpeechToText(fileId, m_strServerUrl.c_str(), m_strAppId.c_str(), m_strAppKey.c_str(),
                                               msTimeout, language, token,
                                               static_cast<uint64_t>(static_cast<int64_t>(timestamp)))
                     : m_pVister->SpeechToText(fileId, m_strServerUrl.c_str(), m_strAppId.c_str(), m_strAppKey.c_str(),
                                               msTimeout, language);
  if (result == zorvan::kVisterSttBusy) {
    LOGE("Already in SpeechToText processing!");
    return NV_ERR_STT_BUSY;
  }
  return NV_OK;
}

namespace {

// The checks of the two request calls, in order: initialised, message key, argument, time-out,
// client busy; 0 when the request may be started.
int CheckSpeechRequest(const char* call, bool initialised, bool messageKey, const char* argument,
                       const char* nullArgumentText, int msTimeout, const SpeechClient& client) {
  if (!initialised) {
    LOGE("%s, please Init engine first!", call);
    return NV_ERR_NOT_INIT;
  }
  if (!messageKey) {
    LOGE("Should ApplyMessageKey first.");
    return NV_ERR_NEED_MESSAGE_KEY;
  }
  // Null and empty arguments get the same answer, so an empty text is refused here, unlike in
  // TextToStreamSpeechStart.
  if (IsEmpty(argument)) {
    LOGE("%s", nullArgumentText);
    return NV_ERR_PARAM_NULL;
  }
  if (!TimeoutInRange(msTimeout)) {
    LOGE("%s http timeout should between 5~60 second.", call);
    return NV_ERR_PARAM_NULL;
  }
  // Tested last, so a bad argument is reported as such even while the client is busy.
  if (client.IsBusy()) {
    LOGE("%s http busy, please try later.", call);
    return NV_ERR_HTTP_BUSY;
  }
  // Must remain zero, because the callers treat any non-zero result as a refusal.
  return NV_OK;
}

}  // namespace

// Passes the shared checks with the file id as the argument and its own client for the busy test,
// then hands the request to that client. The speech mode is not looked at.
int NimbrelVoiceEngine::SpeechTranslate(const char* fileId, SpeechLanguageType sourceLanguage,
                                        SpeechLanguageType targetLanguage, int action, int msTimeout) {
  int refused = CheckSpeechRequest("SpeechTranslate", m_bInit, m_bAuthKey, fileId, "SpeechTranslate fileID is NULL.",
                                   msTimeout, m_speechTranslateHttp);
  if (refused) return refused;
  if (m_speechTranslateHttp.Request(fileId, sourceLanguage, targetLanguage, action, msTimeout) != 0) {
    LOGE("SpeechTranslate http error.");
    return NV_ERR_HTTP;
  }
  return NV_OK;
}

// Same path as SpeechTranslate, but with the text as the checked argument and m_ttsHttp as the
// client.
int NimbrelVoiceEngine::TextToSpeech(const char* text, SpeechLanguageType language, int voiceType, int msTimeout) {
  int refused =
      CheckSpeechRequest("TextToSpeech", m_bInit, m_bAuthKey, text, "TextToSpeech text is NULL.", msTimeout, m_ttsHttp);
  if (refused) return refused;
  if (m_ttsHttp.Request(text, language, voiceType, msTimeout) != 0) {
    LOGE("TextToSpeech http error.");
    return NV_ERR_HTTP;
  }
  return NV_OK;
}

// Has its own checks instead of CheckSpeechRequest: it needs a mode to be set but no message key,
// accepts an empty text, and hands msTimeout on without a range test.
int NimbrelVoiceEngine::TextToStreamSpeechStart(const char* text, const char* voiceType, int msTimeout) {
  if (!m_bInit) {
    LOGE("TextToStreamSpeechStart, please Init engine first!");
    return NV_ERR_NOT_INIT;
  }
  if (m_nMode == NV_MODE_UNSET) {
    LOGE("TextToStreamSpeechStart, mode error");
    return NV_ERR_NOT_SUPPORTED;
  }
  if (!text) {
    LOGE("TextToStreamSpeechStart, text is NULL.");
    return NV_ERR_PARAM_NULL;
  }
  // Counts bytes, not characters, and relies on the null test above. In UTF-8, 85 three-byte
  // characters make 255 bytes and pass; 86 make 258 and are refused.
  if (std::strlen(text) > 255) {
    LOGE("TextToStreamSpeechStart, text's length is over 255 bytes.");
    return NV_ERR_PARAM_INVALID;
  }
  if (!voiceType) {
    LOGE("TextToStreamSpeechStart, voiceType is NULL.");
    return NV_ERR_PARAM_NULL;
  }
  if (m_ttsStreamHttp.IsRunning()) {
    LOGE("TextToStreamSpeechStart, http busy, please try later.");
    return NV_ERR_HTTP_BUSY;
  }
  if (m_ttsStreamHttp.Request(text, voiceType, msTimeout) != 0) {
    LOGE("TextToStreamSpeechStart http error.");
    return NV_ERR_HTTP;
  }
  return NV_OK;
}

// Needs initialisation and a mode like the start call, but does not ask whether a stream is
// running, so stopping twice gives NV_OK both times.
int NimbrelVoiceEngine::TextToStreamSpeechStop() {
  if (!m_bInit) {
    LOGE("TextToStreamSpeechStop, please Init engine first!");
    return NV_ERR_NOT_INIT;
  }
  if (m_nMode == NV_MODE_UNSET) {
    LOGE("TextToStreamSpeechStop, mode error");
    return NV_ERR_NOT_SUPPORTED;
  }
  m_ttsStreamHttp.Stop();
  return NV_OK;
}

// Starts in three steps: all refusals, then Prepare on the client, then the audio engine. Nothing
// is changed until Prepare has succeeded, so a refused start needs no undoing.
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
  // The cast selects the IRSTSEnc part of this object, whose address can differ from this when a
  // class has several bases; the explicit cast must stay.
  m_pKiv->Invoke(8709, 0, 0, static_cast<ZorvanKiv::IRSTSEnc*>(this));
  // Set last; from here on another start is refused with NV_ERR_RECORDING until a stop succeeds.
  m_bRecording = true;
  return NV_OK;
}

int NimbrelVoiceEngine::RSTSStopRecording() {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (m_nMode != NV_MODE_RSTS) {
    LOGE("Not in RSTS mode.");
    return NV_ERR_MODE;
  }
  // Stopping without a recording counts as success, so a repeated stop does no harm.
  if (!m_bRecording) {
    LOGI("You have not call RSTSStartRecording.");
    return NV_OK;
  }
  m_pKiv->Invoke(8710, 0, 0, nullptr);
  int result = m_rstsHttp.Stop();
  // If the client fails to stop, the flag stays set: the game can call stop again, and a new start
  // is still refused.
  if (result == 0) m_bRecording = false;
  return result;
}

// Only the status is used, for the log; the texts and times are dropped and nothing is queued for
// the game.
void NimbrelVoiceEngine::OnRSTT(int, int status, const char*, const char*, uint32_t, uint32_t) {
  NV_LOG_FIRST(10, NV_LOG_ERROR, "real-time speech-to-text results are not available yet (status %d)", status);
}

void NimbrelVoiceEngine::BeginRSTS() {
  NV_LOG_FIRST(10, NV_LOG_ERROR, "real-time speech translation is not available yet");
}
// Audio handed in here is discarded.
void NimbrelVoiceEngine::RSTSProcess(const void*, int) {}
void NimbrelVoiceEngine::EndRSTS() {}

}  // namespace nimbrel_voice
