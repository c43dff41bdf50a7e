// PLACEHOLDER message-store client: it keeps its identity, engine and channel bookkeeping, but
// no transfer can be posted yet (Upload and Download answer -1). The message-store client
// replaces this file.
#include "src/NimbrelVoiceHttp.h"

#include "utils/src/log/log.h"

namespace nimbrel_voice {

CNimbrelVoiceHttp::CNimbrelVoiceHttp(int kind) : m_kind(kind) {}

void CNimbrelVoiceHttp::SetOpenId(const char* openId) {
  if (openId) m_openId = openId;
}

std::string CNimbrelVoiceHttp::OpenId() const { return m_openId; }

void CNimbrelVoiceHttp::SetVoiceEngine(NimbrelVoiceEngine* engine) {
  if (!engine) {
    LOGE("CNimbrelVoiceHttp::SetVoiceEngine is NULL!!!");
    return;
  }
  m_engine.store(engine);
}

int CNimbrelVoiceHttp::Upload(const void*, int, bool, int, bool) {
  LOGE("message uploads are not available yet");
  return -1;
}

int CNimbrelVoiceHttp::Download(const char*, const char*, bool, int, bool) {
  LOGE("message downloads are not available yet");
  return -1;
}

}  // namespace nimbrel_voice
