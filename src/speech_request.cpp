// The shared parts of the speech-service clients: addresses, codes, tokens and reply reading.
#include "src/speech_request.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <vector>

#include "src/PollMessage.h"
#include "src/kv_report.h"
#include "src/region_table.h"
#include "src/xb_reporter.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr const char* kLangCodes[] = {"zh", "en", "ja", "ko", "de", "fr", "es", "it",
                                      "tr", "ru", "pt", "vi", "id", "ms", "th", "zh-TW"};
constexpr const char* kActionWords[] = {"stt", "speechTranslate", "sts"};

}  // namespace

const char* GetLangCode(int language) {
  return language >= 0 && language < static_cast<int>(sizeof(kLangCodes) / sizeof(kLangCodes[0]))
             ? kLangCodes[language]
             : "";
}

const char* GetActionWord(int action) {
  return action >= 0 && action < static_cast<int>(sizeof(kActionWords) / sizeof(kActionWords[0]))
             ? kActionWords[action]
             : "";
}

std::string SpeechServiceHost() { return zorvan::GetSetting("speech.host", "speech.nimbrelvoice.net"); }

int SpeechServicePort() {
  const int64_t port = zorvan::GetSettingInt("speech.port", 443);
  return port > 0 && port <= 65535 ? static_cast<int>(port) : 443;
}

bool IsSpeechRegionWord(const char* region) {
  if (!region) return false;
  if (std::strcmp(region, "cn") == 0 || std::strcmp(region, "capi") == 0) return true;
  for (const RegionEntry& entry : kRegionTable)
    if (std::strcmp(region, entry.code) == 0) return true;
  return false;
}

// ---- endpoint ----

namespace {

std::string BuildUrl(const std::string& host, int port, bool withPort, const std::string& path) {
  std::string url = "https://" + host;
  if (withPort || port != 443) url += ":" + std::to_string(port);
  return url + path;
}

}  // namespace

SpeechEndpoint::SpeechEndpoint(const char* path, bool withPort)
    : m_host(SpeechServiceHost()), m_port(SpeechServicePort()), m_path(path ? path : "") {
  m_url = BuildUrl(m_host, m_port, withPort, m_path);
}

bool SpeechEndpoint::SetRegion(const char* region, const char* regionPath) {
  if (!region) return true;
  std::lock_guard<std::mutex> lock(m_mu);
  if (!IsSpeechRegionWord(region)) {
    LOGE("speech service region \"%s\" is not known, the address stays %s", region, m_url.c_str());
    return false;
  }
  const std::string path = regionPath ? regionPath : m_path;
  const bool home = std::strcmp(region, "cn") == 0 || std::strcmp(region, "capi") == 0;
  m_url = BuildUrl(home ? m_host : std::string(region) + "." + m_host, m_port, true, path);
  m_region = region;
  return true;
}

std::string SpeechEndpoint::Url() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_url;
}

std::string SpeechEndpoint::Region() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_region;
}

// ---- token ----

std::string SpeechTickPayload(const std::string& appId, uint32_t tickMs) {
  return "{\"appId\":" + zorvan::JsonQuote(appId) + ",\"ts\":" + std::to_string(static_cast<int32_t>(tickMs)) + "}";
}

std::string SpeechExpiryPayload(const std::string& appId, int64_t seconds) {
  return "{\"appId\":" + zorvan::JsonQuote(appId) +
         ",\"exp\":" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(seconds))) + "}";
}

std::string SpeechToken(const std::string& payload) {
  const std::string token = zorvan::Hs256Token(payload, XBAppInfo::GetInstance().AppKey());
  const size_t dot = token.find('.');
  const size_t second = token.find('.', dot + 1);
  LOGD("base64 header:%s\n", token.substr(0, dot).c_str());
  LOGD("base64 body:%s\n", token.substr(dot + 1, second - dot - 1).c_str());
  return token;
}

// ---- replies ----

SpeechReply::~SpeechReply() { cJSON_Delete(m_root); }

int SpeechReply::Parse(int transferResult, const char* body, size_t length, bool logServiceError) {
  cJSON_Delete(m_root);
  m_root = nullptr;
  m_data = nullptr;
  m_serviceCode = 0;
  if (transferResult != 0) {
    LOGE("Http request failed, %d", transferResult);
    return kSpeechTransferFailed;
  }
  m_root = body && length > 0 ? cJSON_ParseWithLength(body, length) : nullptr;
  if (!m_root) {
    LOGE("Parse http response error, invalid json");
    return kSpeechBadReply;
  }
  const cJSON* retCode = cJSON_GetObjectItemCaseSensitive(m_root, "retCode");
  if (!cJSON_IsNumber(retCode)) {
    LOGE("Parse http response error, no retCode key");
    return kSpeechBadReply;
  }
  if (retCode->valueint != 0) {
    if (logServiceError) LOGE("translate ret code is not 0");
    m_serviceCode = retCode->valueint;
    return kSpeechServiceError;
  }
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(m_root, "data");
  if (!cJSON_IsObject(data)) {
    LOGE("Parse http response error, no data key");
    return kSpeechBadReply;
  }
  m_data = data;
  return kSpeechSucceeded;
}

bool SpeechReply::Text(const cJSON* object, const char* key, std::string* out) {
  const cJSON* item = object ? cJSON_GetObjectItemCaseSensitive(object, key) : nullptr;
  if (!cJSON_IsString(item) || !item->valuestring) return false;
  if (out) *out = item->valuestring;
  return true;
}

int SpeechReply::Int(const cJSON* object, const char* key) {
  const cJSON* item = object ? cJSON_GetObjectItemCaseSensitive(object, key) : nullptr;
  return cJSON_IsNumber(item) ? item->valueint : 0;
}

// ---- poll texts and reports ----

void SetPollText(PollMessage* message, const std::string& text) {
  const std::string cut = zorvan::Utf8Prefix(text, kMaxPollTextBytes);
  message->SetData(cut.c_str(), static_cast<int32_t>(cut.size() + 1));
}

void ReportSpeechEnv(int reportId) {
  KvReportImpl::GetInstance().ReportItem(reportId, "env", BuildReportDeviceText().c_str());
}

void ReportTextPieces(int reportId, const char* keyBase, const char* text) {
  std::vector<std::string> pieces;
  SplitReportText(text, &pieces);
  for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
    const std::string key = std::string(keyBase) + std::to_string(i + 1);
    KvReportImpl::GetInstance().ReportItem(reportId, key.c_str(), pieces[i].c_str());
  }
}

}  // namespace nimbrel_voice
