// The message key of offline voice messages, asked of the room registry, and the two registry
// results that answer through the poll queue: the message key and the speech-to-text of a file.
#include <cstring>

#include "src/NimbrelVoiceEngine.h"
#include "src/facade_trace.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

// The time-outs of the message client and the saved-voice client, and the open id under which
// the reporters upload.
constexpr int kMessageTimeoutMs = 60000;
constexpr int kSavedVoiceTimeoutMs = 15000;
constexpr const char kReporterOpenId[] = "NimvoiceReporter";

}  // namespace

int NimbrelVoiceEngine::ApplyMessageKey(int msTimeout) {
  LOGI("NimbrelVoiceEngine::ApplyMessageKey");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return StartMessageKey(nullptr, 0, msTimeout);
}

int NimbrelVoiceEngine::ApplyMessageKey(const char* token, int timestamp, int msTimeout) {
  LOGI("NimbrelVoiceEngine::ApplyMessageKey");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (!m_bAuthKeyRequested.load() && token == nullptr) {
    LOGE("NimbrelVoiceEngine::ApplyMessageKey token is NULL");
    return NV_ERR_PARAM_NULL;
  }
  return StartMessageKey(token, static_cast<uint64_t>(static_cast<int64_t>(timestamp)), msTimeout);
}

int NimbrelVoiceEngine::StartMessageKey(const char* token, uint64_t tokenTime, int msTimeout) {
  if (m_bAuthKeyRequested.load()) {
    LOGE("ApplyMessageKey applying");
    return NV_OK;
  }
  if (TimeOutCheck(msTimeout) != NV_OK) return NV_ERR_PARAM_INVALID;
  m_bAuthKeyRequested.store(true);
  const int rc = token != nullptr ? m_pVister->ApplyAuthKey(m_strServerUrl.c_str(), m_strAppId.c_str(),
                                                            m_strAppKey.c_str(), m_strOpenId.c_str(), msTimeout,
                                                            token, tokenTime)
                                  : m_pVister->ApplyAuthKey(m_strServerUrl.c_str(), m_strAppId.c_str(),
                                                            m_strAppKey.c_str(), m_strOpenId.c_str(), msTimeout);
  if (rc != 0) {
    LOGE("ApplyMessageKey error");
    m_bAuthKeyRequested.store(false);
    return NV_ERR_MESSAGE_KEY;
  }
  return NV_OK;
}

// Room task thread. The key itself is never logged.
void NimbrelVoiceEngine::OnApplyAuthKey(int status, const char* key, const char* address1, const char* address2,
                                        const char* address3, const char* address4, const char* subBusinessId,
                                        const char* miniAppId, const char* miniAppUrl) {
  LOGI("OnApplyAuthKey, status=%d, ip0=%s,ip1=%s,ip2=%s,ip3=%s,lumoappid=%s, lumourl=%s", status, Text(address1),
       Text(address2), Text(address3), Text(address4), Text(miniAppId), Text(miniAppUrl));
  {
    const std::string netType = zorvan::GetNetworkTypeText();
    platform::GuardedLock lock(m_engineLock);
    m_strNetType = netType;
  }
  m_bAuthKeyRequested.store(false);
  PollMessage message;
  message.what = kMsgApplyMessageKey;
  switch (status) {
    case 322: {
      LOGE("OnApplyAuthKey Succ");
      message.arg1 = NM_ON_MESSAGE_KEY_APPLIED;
      // The key is a byte string that ends at its first zero.
      const int keyLength = key ? static_cast<int>(strnlen(key, 512)) : 0;
      m_voiceHttp.SetAuthkey(key, keyLength);
      m_voiceHttp.SetServiceInfo(address1, address2, address3, address4, kMessageTimeoutMs);
      m_saveVoiceHttp.SetAuthkey(key, keyLength);
      m_saveVoiceHttp.SetServiceInfo(address1, address2, address3, address4, kSavedVoiceTimeoutMs);
      m_bAuthKey.store(true);
      break;
    }
    case 320:
      LOGE("OnApplyAuthKey timeout");
      message.arg1 = NM_ON_MESSAGE_KEY_TIMEOUT;
      break;
    case 420:
      LOGE("OnApplyAuthKey network error");
      message.arg1 = NM_ON_NETWORK_ERROR;
      break;
    case 321:
      LOGE("OnApplyAuthKey CDNV_ATUH_APIERR");
      message.arg1 = NM_ON_MESSAGE_KEY_SVR_ERR;
      break;
    case 421:
      LOGE("OnApplyAuthKey business not found");
      message.arg1 = NM_ON_BUSINESS_NOT_FOUND;
      break;
    default:
      LOGE("OnApplyAuthKey error, status=%d", status);
      message.arg1 = NM_ON_UNKNOWN_ERROR;
      break;
  }
  m_queue.Push(message);
  // The civil-voice reporter uploads through the same store.
  m_civilReporter.Client().CopyServiceInfo(m_voiceHttp);
  m_civilReporter.Client().SetOpenId(kReporterOpenId);
}

// Room task thread: the file id is the message's text, the recognised text (with its zero) its
// data on success.
void NimbrelVoiceEngine::OnSTT(int status, const char* fileId, const char* text) {
  LOGI("OnSTT: status:%d", status);
  PollMessage message;
  message.what = kMsgSpeechToText;
  message.text = fileId != nullptr ? fileId : "";
  switch (status) {
    case 332:
      message.arg1 = NM_ON_STT_SUCC;
      if (text != nullptr) message.SetData(text, static_cast<int32_t>(strlen(text) + 1));
      break;
    case 331:
      message.arg1 = NM_ON_STT_TIMEOUT;
      break;
    case 330:
      message.arg1 = NM_ON_STT_SVR_ERR;
      break;
    case 421:
      message.arg1 = NM_ON_BUSINESS_NOT_FOUND;
      break;
    default:
      break;  // 420 has no code of its own: the message keeps 0
  }
  m_queue.Push(message);
}

}  // namespace nimbrel_voice
