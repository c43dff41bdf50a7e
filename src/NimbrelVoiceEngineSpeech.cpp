// The speech calls of the engine object (file speech translation, speech-to-text of a file,
// text-to-speech, streamed text-to-speech, real-time speech translation), their refusal reports,
// the encoder's frames of a translated recording, and the result handlers that turn the speech
// clients' and the audio engine's results into poll messages.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/NimbrelVoiceEngine.h"
#include "src/OfflineVoiceStatistic.h"
#include "src/kv_report.h"
#include "src/speech_request.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr int kReportSpeechTranslate = 0;
constexpr int kReportTextToSpeech = 3;

const char* OrNull(const char* text) { return text ? text : "null"; }
const char* OrEmpty(const char* text) { return text ? text : ""; }
bool IsEmpty(const char* text) { return !text || !*text; }

}  // namespace

// ---- file speech translation ----

int NimbrelVoiceEngine::SpeechTranslate(const char* fileId, SpeechLanguageType sourceLanguage,
                                        SpeechLanguageType targetLanguage, int action, int msTimeout) {
  LOGI("SpeechTranslate(%s, %d, %d, %d, %d)", OrNull(fileId), sourceLanguage, targetLanguage, action, msTimeout);
  if (!m_bInit) {
    LOGE("SpeechTranslate, please Init engine first!");
    return NV_ERR_NOT_INIT;
  }
  if (const int refused = AuthKeyCheck()) return refused;
  int result = NV_OK;
  if (!fileId) {
    LOGE("SpeechTranslate fileID is NULL.");
    result = NV_ERR_PARAM_NULL;
  } else if (TimeOutCheck(msTimeout) != NV_OK) {
    LOGE("SpeechTranslate http timeout should between 5~60 second.");
    result = NV_ERR_PARAM_NULL;
  } else if (m_speechTranslateHttp.IsBusy()) {
    LOGE("SpeechTranslate http busy, please try later.");
    result = NV_ERR_HTTP_BUSY;
  } else if (m_speechTranslateHttp.DoSpeechTranslate(zorvan::TrimString(fileId).c_str(), sourceLanguage,
                                                     targetLanguage, action, msTimeout) != 0) {
    LOGE("SpeechTranslate http error.");
    result = NV_ERR_HTTP;
  }
  if (result != NV_OK) ReportSpeechTranslateError(result, fileId, sourceLanguage, targetLanguage, action);
  return result;
}

void NimbrelVoiceEngine::ReportSpeechTranslateError(int result, const char* fileId, int sourceLanguage,
                                                    int targetLanguage, int action) {
  KvReport& kv = KvReportImpl::GetInstance();
  ReportSpeechEnv(kReportSpeechTranslate);
  ReportTextPieces(kReportSpeechTranslate, "sfid", fileId);
  const std::string lang = std::string(GetLangCode(sourceLanguage)) + "$" + GetLangCode(targetLanguage);
  kv.ReportItem(kReportSpeechTranslate, "lang", lang.c_str());
  kv.ReportItem(kReportSpeechTranslate, "action", GetActionWord(action));
  kv.ReportItem(kReportSpeechTranslate, "error", (std::to_string(result) + "$0").c_str());
  kv.FinishReport(kReportSpeechTranslate);
}

// ---- speech-to-text of a file, through the room service ----

int NimbrelVoiceEngine::SpeechToText(const char* fileId, int msTimeout, int language) {
  return SpeechToText(fileId, nullptr, 0, msTimeout, language);
}

int NimbrelVoiceEngine::SpeechToText(const char* fileId, const char* token, int timestamp, int msTimeout,
                                     int language) {
  LOGI("NimbrelVoiceEngine::SpeechToText");
  if (TimeOutCheck(msTimeout) != NV_OK) return NV_ERR_PARAM_INVALID;
  if (IsEmpty(fileId)) {
    LOGE("Error, fileid is null or empty, can't SpeechToText!");
    return NV_ERR_PARAM_NULL;
  }
  if (m_nMode != NV_MODE_TRANSLATION && m_nMode != NV_MODE_RSTT) {
    LOGE("Not in Translation or RSTT mode.");
    return NV_ERR_MODE;
  }
  // The mode is -1 until SetMode, which needs Init: this only guards a Deinit in between.
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (const int refused = AuthKeyCheck()) return refused;
  if (m_bRecording) return IsRecordingCheck();
  const std::string id = zorvan::TrimString(fileId);
  const int result =
      token ? m_pVister->SpeechToText(id.c_str(), m_strServerUrl.c_str(), m_strAppId.c_str(), m_strAppKey.c_str(),
                                      msTimeout, language, token,
                                      static_cast<uint64_t>(static_cast<int64_t>(timestamp)))
            : m_pVister->SpeechToText(id.c_str(), m_strServerUrl.c_str(), m_strAppId.c_str(), m_strAppKey.c_str(),
                                      msTimeout, language);
  if (result == zorvan::kVisterSttBusy) {
    LOGE("Already in SpeechToText processing!");
    return NV_ERR_STT_BUSY;
  }
  return NV_OK;
}

// ---- text-to-speech ----

int NimbrelVoiceEngine::TextToSpeech(const char* text, SpeechLanguageType language, int voiceType, int msTimeout) {
  LOGI("TextToSpeech(%s, %d, %d, %d)", OrNull(text), language, voiceType, msTimeout);
  if (!m_bInit) {
    LOGE("TextToSpeech, please Init engine first!");
    return NV_ERR_NOT_INIT;
  }
  if (const int refused = AuthKeyCheck()) return refused;
  int result = NV_OK;
  if (IsEmpty(text)) {
    LOGE("TextToSpeech text is NULL.");
    result = NV_ERR_PARAM_NULL;
  } else if (TimeOutCheck(msTimeout) != NV_OK) {
    LOGE("TextToSpeech http timeout should between 5~60 second.");
    result = NV_ERR_PARAM_NULL;
  } else if (m_ttsHttp.IsBusy()) {
    LOGE("TextToSpeech http busy, please try later.");
    result = NV_ERR_HTTP_BUSY;
  } else {
    // A longer text is cut to its first 255 bytes, never inside a character.
    const size_t n = strnlen(text, kMaxSpeechTextBytes + 4);
    const std::string copy(text, zorvan::Utf8PrefixLength(text, n, kMaxSpeechTextBytes));
    if (m_ttsHttp.DoTTS(copy.c_str(), language, voiceType, msTimeout) != 0) {
      LOGE("TextToSpeech http error.");
      result = NV_ERR_HTTP;
    }
  }
  if (result != NV_OK) ReportTextToSpeechError(result, language);
  return result;
}

void NimbrelVoiceEngine::ReportTextToSpeechError(int result, int language) {
  KvReport& kv = KvReportImpl::GetInstance();
  ReportSpeechEnv(kReportTextToSpeech);
  kv.ReportItem(kReportTextToSpeech, "lang", GetLangCode(language));
  kv.ReportItem(kReportTextToSpeech, "error", (std::to_string(result) + "$0").c_str());
  kv.FinishReport(kReportTextToSpeech);
}

// ---- streamed text-to-speech ----

int NimbrelVoiceEngine::TextToStreamSpeechStart(const char* text, const char* voiceType, int msTimeout) {
  LOGI("TextToStreamSpeech(%s, %s, %d)", OrNull(text), OrNull(voiceType), msTimeout);
  if (!m_bInit) {
    LOGE("TextToStreamSpeechStart, please Init engine first!");
    return NV_ERR_NOT_INIT;
  }
  if (m_nMode == NV_MODE_UNSET) {
    LOGE("TextToStreamSpeechStart, mode error");
    return NV_ERR_NOT_SUPPORTED;
  }
  if (IsEmpty(text)) {
    LOGE("TextToStreamSpeechStart, text is NULL.");
    return NV_ERR_PARAM_NULL;
  }
  if (strnlen(text, kMaxSpeechTextBytes + 1) > kMaxSpeechTextBytes) {
    LOGE("TextToStreamSpeechStart, text's length is over 255 bytes.");
    return NV_ERR_PARAM_INVALID;
  }
  if (IsEmpty(voiceType)) {
    LOGE("TextToStreamSpeechStart, voiceType is NULL.");
    return NV_ERR_PARAM_NULL;
  }
  if (TimeOutCheck(msTimeout) != NV_OK) {
    LOGE("TextToStreamSpeechStart, http timeout should between 5~60 second.");
    return NV_ERR_PARAM_NULL;
  }
  if (m_ttsStreamHttp.IsRunning()) {
    LOGE("TextToStreamSpeechStart, http busy, please try later.");
    return NV_ERR_HTTP_BUSY;
  }
  if (!m_pKiv->IsSpeakerEnabled() && m_pKiv->EnableSpeaker(nullptr, true) != 0) {
    LOGE("TextToStreamSpeechStart, EnableSpeaker failed.");
    return NV_ERR_SPEAKER;
  }
  if (m_ttsStreamHttp.StartTTSStream(text, voiceType, msTimeout) != 0) {
    LOGE("TextToStreamSpeechStart http error.");
    return NV_ERR_HTTP;
  }
  return NV_OK;
}

int NimbrelVoiceEngine::TextToStreamSpeechStop() {
  if (!m_bInit) {
    LOGE("TextToStreamSpeechStop, please Init engine first!");
    return NV_ERR_NOT_INIT;
  }
  if (m_nMode == NV_MODE_UNSET) {
    LOGE("TextToStreamSpeechStop, mode error");
    return NV_ERR_NOT_SUPPORTED;
  }
  if (!m_ttsStreamHttp.IsRunning()) {
    LOGI("TextToStreamSpeechStop, already stopped");
    return NV_OK;
  }
  if (m_ttsStreamHttp.IsStopping()) {
    LOGI("TextToStreamSpeechStop, is stopping");
    return NV_OK;
  }
  m_ttsStreamHttp.Stop();
  m_pKiv->PlayTTSVoiceStop();
  return NV_OK;
}

// ---- real-time speech translation ----

int NimbrelVoiceEngine::RSTSStartRecording(SpeechLanguageType sourceLanguage, const int* targetLanguages,
                                           int targetCount, int action, int msFlushLimit) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (!targetLanguages) return NV_ERR_PARAM_NULL;
  if (targetCount < 0 || targetCount > RSTSHttp::kMaxTargets) {
    LOGE("RSTSStartRecording, %d target languages (0 to %d are taken).", targetCount, RSTSHttp::kMaxTargets);
    return NV_ERR_PARAM_INVALID;
  }
  std::string joined;
  for (int i = 0; i < targetCount; ++i) joined += std::to_string(targetLanguages[i]) + " ";
  if (joined.size() > 127) joined.resize(127);
  LOGI("NimbrelVoiceEngine::RSTSStartRecording %d, %s, %d, %d, %d", sourceLanguage, joined.c_str(), targetCount,
       action, msFlushLimit);
  if (m_nMode != NV_MODE_RSTS) {
    LOGE("Not in RSTS mode.");
    return NV_ERR_MODE;
  }
  if (const int refused = AuthKeyCheck()) return refused;
  if (m_bRecording) return IsRecordingCheck();
  if (m_rstsHttp.IsBusy()) return NV_ERR_HTTP_BUSY;
  if (const int result = EnableOutput()) return result;
  m_rstsHttp.SetParams(sourceLanguage, targetLanguages, targetCount, action, static_cast<unsigned>(msFlushLimit));
  ZorvanKiv::IRSTSEnc* encoderSide = this;
  m_pKiv->Invoke(8709, 0, 0, encoderSide);
  LOGI("InvokCmd_RSTSStartRecord %p", static_cast<void*>(encoderSide));
  m_bRecording = true;
  return NV_OK;
}

int NimbrelVoiceEngine::RSTSStopRecording() {
  LOGI("NimbrelVoiceEngine::RSTSStopRecording");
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
  const int result = DisableOutput();
  if (result == NV_OK) m_bRecording = false;
  return result;
}

// The encoder's side (capture thread, under the encoder node's lock).
void NimbrelVoiceEngine::BeginRSTS() {
  LOGI("RSTS Start");
  m_rstsHttp.Start();
}

void NimbrelVoiceEngine::EndRSTS() {
  LOGI("RSTS Stop");
  m_rstsHttp.Stop();
}

void NimbrelVoiceEngine::RSTSProcess(const void* frame, int length) {
  static std::atomic<uint32_t> s_frames{0};
  if (s_frames.fetch_add(1) % 50 == 0) LOGD("RSTS RSTSProcess Get Frame!!!!");
  std::lock_guard<std::recursive_mutex> lock(m_rstsHttp.Lock());
  m_rstsHttp.PushFrame(frame, length);
}

// ---- result handlers (any thread: they only queue) ----

void NimbrelVoiceEngine::OnSpeechTranslate(int code, const char* sourceText, const char* targetText,
                                           const char* targetFileId, int duration) {
  LOGI("OnSpeechTranslate(ret:%d, srcText:%s, targetText:%s, targetFileID:%s, srcFileDuration:%d )", code,
       OrEmpty(sourceText), OrEmpty(targetText), OrEmpty(targetFileId), duration);
  PollMessage message;
  message.what = kMsgSpeechTranslate;
  message.arg1 = code;
  message.text = OrEmpty(sourceText);
  SetPollText(&message, std::to_string(duration) + "|" + OrEmpty(targetFileId) + "|" + OrEmpty(targetText));
  m_queue.Push(message);
}

void NimbrelVoiceEngine::OnTextToSpeech(int code, const char* text, int language, const char* fileId) {
  LOGI("OnTextToSpeech(ret:%d, text:%s, lang:%d, fileID:%s)", code, OrEmpty(text), language, OrEmpty(fileId));
  PollMessage message;
  message.what = kMsgTextToSpeech;
  message.arg1 = code;
  message.text = OrEmpty(text);
  SetPollText(&message, std::to_string(language) + "|" + OrEmpty(fileId));
  m_queue.Push(message);
}

void NimbrelVoiceEngine::OnTextTranslate(int code, int sourceLanguage, const char* sourceText, int targetLanguage,
                                         const char* targetText) {
  LOGI("OnTextTranslate(ret:%d, srcLang:%d, srcText:%s, TargetLang:%d, targetText:%s)", code, sourceLanguage,
       OrEmpty(sourceText), targetLanguage, OrEmpty(targetText));
  PollMessage message;
  message.what = kMsgTextTranslate;
  message.arg1 = code;
  message.text = OrEmpty(sourceText);
  SetPollText(&message, std::to_string(sourceLanguage) + "|" + std::to_string(targetLanguage) + "|" +
                            OrEmpty(targetText));
  m_queue.Push(message);
}

void NimbrelVoiceEngine::OnTextToStreamSpeech(int code, const char* text, int errorDetail) {
  LOGI("OnTextToStreamSpeech(ret:%d, text:%s, %d)", code, OrEmpty(text), errorDetail);
  PollMessage message;
  message.what = kMsgTextToStreamSpeech;
  message.arg1 = code;
  message.arg2 = errorDetail;
  message.text = OrEmpty(text);
  m_queue.Push(message);
}

void NimbrelVoiceEngine::OnRSTS(int code, int sourceLanguage, int targetLanguage, const char* sourceText,
                                const char* targetText, const char* targetFileId, int duration) {
  LOGI("OnRSTS(ret:%d, sourceLang: %s, targetLang:%s, srcText:%s, targetText:%s, targetFileID:%s, "
       "srcFileDuration:%d )",
       code, GetLangCode(sourceLanguage), GetLangCode(targetLanguage), OrEmpty(sourceText), OrEmpty(targetText),
       OrEmpty(targetFileId), duration);
  PollMessage message;
  message.what = kMsgRSTS;
  message.arg1 = code;
  message.text = OrEmpty(sourceText);
  // The whole texts: the session keeps them within its bound.
  const std::string data = std::to_string(sourceLanguage) + "|" + std::to_string(targetLanguage) + "|" +
                           std::to_string(duration) + "|" + OrEmpty(targetFileId) + "|" + OrEmpty(targetText);
  if (!message.SetData(data.c_str(), static_cast<int32_t>(data.size() + 1))) {
    LOGE("OnRSTS alloc error");
    return;
  }
  m_queue.Push(message);
}

// A result of a real-time speech-to-text session (the session's thread, or the capture thread for
// a time-out): message 10 with the recording path as text.
void NimbrelVoiceEngine::OnRSTT(int type, int status, const char* result, const char* recordPath,
                                uint32_t recordStartMs, uint32_t recordEndMs) {
  LOGI("OnRSTT: status:%d", status);
  PollMessage message;
  message.what = kMsgStreamSpeechToText;
  message.text = OrEmpty(recordPath);
  switch (type) {
    case 0:
      message.arg1 = NM_ON_RSTT_SUCC;
      message.arg2 = status;
      message.SetData(OrEmpty(result), static_cast<int32_t>(std::strlen(OrEmpty(result)) + 1));
      break;
    case 1:
      message.arg1 = NM_ON_RSTT_TIMEOUT;
      break;
    case 2:
      message.arg1 = NM_ON_RSTT_NO_REPLY;
      break;
    case 3:
      message.arg1 = NM_ON_RSTT_ERROR;
      break;
    default:
      break;
  }
  OfflineVoiceStatistic::GetInstance().OnSTTText(status != 0 ? status : message.arg1, recordStartMs, recordEndMs);
  m_queue.Push(message);
}

}  // namespace nimbrel_voice
