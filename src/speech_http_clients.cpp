// The whole-reply speech clients: file speech translation, text-to-speech and the replies of text
// translation, with their request frame, bodies, reply readers and key-value reports.
#include <cjson/cJSON.h>

#include "platform/clock.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/kv_report.h"
#include "src/speech_clients.h"
#include "src/xb_reporter.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

// These ids key the items in the shared KvReport instance. All items of one report and its closing
// FinishReport must use the same id.
constexpr int kReportSpeechTranslate = 0;
constexpr int kReportTextToSpeech = 3;
constexpr int kReportTextTranslate = 4;

// Returns the text with its surrounding quotes included, which is why the body builders add none
// of their own around a Q call.
std::string Q(const std::string& text) { return zorvan::JsonQuote(text); }

// Joins our result code and the service's own code into one report value: codes 4101 and 7 give
// "4101$7".
std::string CodePair(int code, int serviceCode) { return std::to_string(code) + "$" + std::to_string(serviceCode); }

// The end of a text-to-speech or text-translation report: "lang", "error", "cost", sent.
void FinishReplyReport(int reportId, int language, int code, int serviceCode, uint32_t cost) {
  // The caller adds its own items under the same id first, because FinishReport at the end closes
  // the report.
  KvReport& kv = KvReportImpl::GetInstance();
  kv.ReportItem(reportId, "lang", GetLangCode(language));
  kv.ReportItem(reportId, "error", CodePair(code, serviceCode).c_str());
  kv.ReportItemUInt32(reportId, "cost", cost);
  kv.FinishReport(reportId);
}

}  // namespace

// ---- the request frame ----

int SpeechHttpClient::PostRequest(const std::string& body, const std::string& token, int msTimeout) {
  // Busy is set before Post because the reply can arrive on the request's thread before Post
  // returns. Set afterwards, it could overwrite the handler's clearing and leave the client busy
  // with no request running.
  m_busy.store(true);
  m_startMs = platform::TickMs32();
  // One copy of the address serves both the request and the log line, so a region change in the
  // meantime takes effect only with the next request.
  const std::string url = m_endpoint.Url();
  m_request->SetMaxAnswerBytes(kMaxSpeechAnswerBytes);
  // Passing this as the delegate brings the reply to the derived class's onDidRecvResopnse. Each
  // failing step from here on takes back the timing and the busy flag, since no reply will come to
  // do it.
  if (m_request->InitWithURL(url.c_str(), msTimeout, this, 0) != 0) {
    LOGE("HTTPRequest InitWithURL(%s, %d, %p) failed.", url.c_str(), msTimeout, static_cast<void*>(this));
    ResetTiming();
    m_busy.store(false);
    return -1;
  }
  m_request->AddHeader("Authorization", ("Bearer " + token).c_str());
  if (m_request->SetData(body.data(), static_cast<int>(body.size())) != 0) {
    LOGE("HTTPRequest SetData(%s) failed.", body.c_str());
    ResetTiming();
    m_busy.store(false);
    return -1;
  }
  if (m_request->Post() != 0) {
    LOGE("HTTPRequest Post failed.");
    ResetTiming();
    m_busy.store(false);
    return -1;
  }
  // The reply may already have been handled by now, so nothing after a successful Post may touch
  // the request's members, here or in the callers.
  return 0;
}

// Unsigned subtraction keeps the cost right when the 32-bit tick wraps once: a start of 4294967000
// and an end of 500 give 796 ms. It must run before ResetTiming, which zeroes the start.
uint32_t SpeechHttpClient::FinishTiming() {
  m_endMs = platform::TickMs32();
  return m_endMs - m_startMs;
}

// Clears the service code too, so a report that uses it has to be built first.
void SpeechHttpClient::ResetTiming() {
  m_startMs = 0;
  m_endMs = 0;
  m_serviceCode = 0;
}

// ---- file speech translation ----

std::string SpeechTranslateHttp::BuildSpeechTranslateBody(const std::string& appId, const std::string& openId,
                                                          int sourceLanguage, int targetLanguage,
                                                          const std::string& fileId, int action) {
  // Languages and action travel as words looked up from their numbers, not as the numbers
  // themselves.
  return "{\"appid\":" + Q(appId) + ",\"openid\":" + Q(openId) + ",\"srcLang\":" + Q(GetLangCode(sourceLanguage)) +
         ",\"targetLang\":" + Q(GetLangCode(targetLanguage)) + ",\"fileId\":" + Q(fileId) +
         ", \"action\":" + Q(GetActionWord(action)) + "}";
}

int SpeechTranslateHttp::DoSpeechTranslate(const char* fileId, int sourceLanguage, int targetLanguage, int action,
                                           int msTimeout) {
  const XBAppInfo& app = XBAppInfo::GetInstance();
  // A null file id becomes an empty string, as std::string must not be built from a null pointer.
  const std::string id = fileId ? fileId : "";
  // What the reply and its report need, before the request thread exists.
  m_sourceLanguage = sourceLanguage;
  m_targetLanguage = targetLanguage;
  m_action = action;
  m_fileId = id;
  const std::string body =
      BuildSpeechTranslateBody(app.AppId(), app.OpenId(), sourceLanguage, targetLanguage, id, action);
  const std::string token = SpeechToken(SpeechTickPayload(app.AppId(), platform::TickMs32()));
  // No handler runs for a request that was not posted, so the -1 is the only sign of failure; the
  // values recorded above are dropped.
  if (PostRequest(body, token, msTimeout) != 0) {
    Reset();
    return -1;
  }
  return 0;
}

// The service code is written on failure too, so that the report can carry it. The other outputs
// are written only on success, after the required source text was found; a missing target text or
// file id just gives an empty string.
int SpeechTranslateHttp::ParseResponse(int result, const std::string& body, std::string* sourceText,
                                       std::string* targetText, std::string* targetFileId, int* duration,
                                       int* serviceCode) {
  SpeechReply reply;
  int code = reply.Parse(result, body.data(), body.size());
  if (serviceCode) *serviceCode = reply.ServiceCode();
  if (code != kSpeechSucceeded) return code;
  std::string source, target, fileId;
  if (!SpeechReply::Text(reply.Data(), "sourceText", &source)) {
    LOGE("Parse http response error, no sourceText key");
    return kSpeechBadReply;
  }
  SpeechReply::Text(reply.Data(), "targetText", &target);
  SpeechReply::Text(reply.Data(), "fileId", &fileId);
  if (sourceText) *sourceText = source;
  if (targetText) *targetText = target;
  if (targetFileId) *targetFileId = fileId;
  if (duration) *duration = SpeechReply::Int(reply.Data(), "duration");
  return kSpeechSucceeded;
}

void SpeechTranslateHttp::onDidRecvResopnse(int result, const zorvan::HttpResponse& response) {
  LOGI("Speech translate http response: %d, %s", result, response.body.c_str());
  std::string source, target, fileId;
  int duration = 0;
  const int code = ParseResponse(result, response.body, &source, &target, &fileId, &duration, &m_serviceCode);
  if (code != kSpeechSucceeded) {
    source.clear();
    target.clear();
    fileId.clear();
    duration = 0;
  }
  // Without an owner the result is not delivered, but the report and reset still run. The pointers
  // are valid only during this call. Busy still reads true inside the handler, and the handler's
  // own time counts in the cost taken below.
  if (NimbrelVoiceEngine* owner = Owner())
    owner->OnSpeechTranslate(code, source.c_str(), target.c_str(), fileId.c_str(), duration);
  const uint32_t cost = FinishTiming();
  LOGI("Speech translate http done, time eclipse:%d", static_cast<int>(cost));
  // Reads the recorded languages, action, file id and service code, so it has to come before
  // Reset.
  ReportResult(code, fileId, duration, cost);
  Reset();
  // Cleared after Reset because a new request may fill the same members once busy reads false; a
  // later reset would wipe its values.
  m_busy.store(false);
}

void SpeechTranslateHttp::ReportResult(int code, const std::string& targetFileId, int duration, uint32_t cost) {
  KvReport& kv = KvReportImpl::GetInstance();
  ReportSpeechEnv(kReportSpeechTranslate);
  ReportTextPieces(kReportSpeechTranslate, "sfid", m_fileId.c_str());
  // Source and target share one item: codes en and ja give "en$ja".
  const std::string lang = std::string(GetLangCode(m_sourceLanguage)) + "$" + GetLangCode(m_targetLanguage);
  kv.ReportItem(kReportSpeechTranslate, "lang", lang.c_str());
  kv.ReportItem(kReportSpeechTranslate, "action", GetActionWord(m_action));
  kv.ReportItem(kReportSpeechTranslate, "error", CodePair(code, m_serviceCode).c_str());
  // Both text items are sent empty; the recognized and translated texts go only to the owner.
  kv.ReportItem(kReportSpeechTranslate, "stext", "");
  kv.ReportItem(kReportSpeechTranslate, "ttext", "");
  kv.ReportItem(kReportSpeechTranslate, "tfid", zorvan::Utf8Prefix(targetFileId, 100).c_str());
  kv.ReportItemInt32(kReportSpeechTranslate, "duration", duration);
  kv.ReportItemUInt32(kReportSpeechTranslate, "cost", cost);
  kv.FinishReport(kReportSpeechTranslate);
}

void SpeechTranslateHttp::Reset() {
  ResetTiming();
  m_sourceLanguage = -1;
  m_targetLanguage = -1;
  m_action = -1;
  m_fileId.clear();
}

// ---- text-to-speech ----

std::string TTSHttp::BuildTTSBody(const std::string& appId, const std::string& openId, int language,
                                  const std::string& text, int voiceType) {
  // The language goes as a quoted code, the voice type as a bare JSON number.
  return "{\"appid\":" + Q(appId) + ",\"openid\":" + Q(openId) + ",\"lang\":" + Q(GetLangCode(language)) +
         ",\"text\":" + Q(text) + ",\"voiceType\":" + std::to_string(voiceType) + "}";
}

int TTSHttp::DoTTS(const char* text, int language, int voiceType, int msTimeout) {
  const XBAppInfo& app = XBAppInfo::GetInstance();
  m_language = language;
  m_voiceType = voiceType;
  // Kept until the reply, because the result handler is given the spoken text again along with the
  // file id.
  m_text = text ? text : "";
  const std::string body = BuildTTSBody(app.AppId(), app.OpenId(), language, m_text, voiceType);
  const std::string token = SpeechToken(SpeechTickPayload(app.AppId(), platform::TickMs32()));
  if (PostRequest(body, token, msTimeout) != 0) {
    Reset();
    return -1;
  }
  return 0;
}

int TTSHttp::ParseResponse(int result, const std::string& body, std::string* fileId, int* serviceCode) {
  SpeechReply reply;
  const int code = reply.Parse(result, body.data(), body.size());
  if (serviceCode) *serviceCode = reply.ServiceCode();
  // A successful reply without a file id still counts as success and leaves the caller's string as
  // it was.
  if (code == kSpeechSucceeded && fileId) SpeechReply::Text(reply.Data(), "fileId", fileId);
  return code;
}

void TTSHttp::onDidRecvResopnse(int result, const zorvan::HttpResponse& response) {
  LOGI("Speech translate http response: %d, %s", result, response.body.c_str());
  std::string fileId;
  const int code = ParseResponse(result, response.body, &fileId, &m_serviceCode);
  if (NimbrelVoiceEngine* owner = Owner()) owner->OnTextToSpeech(code, m_text.c_str(), m_language, fileId.c_str());
  const uint32_t cost = FinishTiming();
  LOGI("Speech translate http done, time eclipse:%d", static_cast<int>(cost));
  ReportSpeechEnv(kReportTextToSpeech);
  // The id is empty after a failure as well, since ParseResponse fills it only on success; the
  // report then has no "fid" item.
  if (!fileId.empty()) ReportTextPieces(kReportTextToSpeech, "fid", fileId.c_str());
  FinishReplyReport(kReportTextToSpeech, m_language, code, m_serviceCode, cost);
  Reset();
  m_busy.store(false);
}

void TTSHttp::Reset() {
  ResetTiming();
  m_language = -1;
  m_voiceType = -1;
  m_text.clear();
}

// ---- text translation replies ----

int TTTHttp::ParseResponse(int result, const std::string& body, std::string* targetText, int* serviceCode) {
  SpeechReply reply;
  const int code = reply.Parse(result, body.data(), body.size());
  if (serviceCode) *serviceCode = reply.ServiceCode();
  // As with text-to-speech, a missing text does not turn success into an error.
  if (code == kSpeechSucceeded && targetText) SpeechReply::Text(reply.Data(), "text", targetText);
  return code;
}

void TTTHttp::onDidRecvResopnse(int result, const zorvan::HttpResponse& response) {
  LOGI("Speech translate http response: %d, %s", result, response.body.c_str());
  std::string target;
  const int code = ParseResponse(result, response.body, &target, &m_serviceCode);
  if (NimbrelVoiceEngine* owner = Owner())
    owner->OnTextTranslate(code, m_sourceLanguage, m_sourceText.c_str(), m_targetLanguage, target.c_str());
  const uint32_t cost = FinishTiming();
  LOGI("Speech translate http done, time eclipse:%d", static_cast<int>(cost));
  ReportSpeechEnv(kReportTextTranslate);
  // The report names only the source language, while the owner is given both.
  FinishReplyReport(kReportTextTranslate, m_sourceLanguage, code, m_serviceCode, cost);
  Reset();
  m_busy.store(false);
}

void TTTHttp::Reset() {
  ResetTiming();
  m_sourceLanguage = -1;
  m_targetLanguage = -1;
  m_sourceText.clear();
}

}  // namespace nimbrel_voice
