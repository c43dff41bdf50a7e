/*
 * Passes events between the rooms, the room registry, the audio engine and the engine object.
 * Results go straight to an engine handler on the calling thread and are dropped when the adapter
 * has no engine. Incoming voice bypasses the engine object and enters the audio engine, while
 * captured packets go the other way through SendVoiceData; each direction has its own atomic
 * switch. The adapters hold plain pointers that they do not own, so the objects behind them must
 * outlive their use here. The functions at the end give access to process-wide report state.
 */
#include "src/NimbrelVoiceAdapters.h"

#include "src/NimbrelVoiceEngine.h"
#include "src/NimbrelVoiceInstance.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

void CDNVRoomNotify::OnJoinDone(const TraceKey* key, int status, const char* roomName, int memberId) {
  if (m_pEngine) m_pEngine->OnJoinDone(key, status, roomName, memberId);
}

void CDNVRoomNotify::OnStatusUpdate(int status, const char* roomName, int memberId) {
  if (m_pEngine) m_pEngine->OnStatusUpdate(status, roomName, memberId);
}

// Drops null or empty data, and everything while the receive switch is off. The relaxed load is
// enough because the flag guards no other data; a packet already past the test is still delivered
// after the switch goes off.
void CDNVRoomNotify::OnRecvVoiceData(const void* data, int length, uint32_t streamLow, uint32_t streamHigh,
                                     int memberId, int sequence, int kind) {
  // The sequence stays with the room: the engine takes its own from the packet.
  if (m_pKiv && data && length > 0 && m_bReceive.load(std::memory_order_relaxed))
    m_pKiv->ReceiveNetPacket(data, length, streamLow, streamHigh, memberId, 0, 0, kind);
}

void CDNVRoomNotify::OnQuitDone(const TraceKey* key, int status, const char* roomName, int memberId) {
  if (m_pEngine) m_pEngine->OnQuitDone(key, status, roomName, memberId);
}

void CDNVRoomNotify::OnRoleChanged(int status, const char* roomName, int memberId, int role) {
  if (m_pEngine) m_pEngine->OnRoleChanged(status, roomName, memberId, role);
}

void CDNVRoomNotify::OnRoomMemberStatus(int status, const char* roomName, int memberId, const char* openId) {
  if (m_pEngine) m_pEngine->OnRoomMemberStatus(status, roomName, memberId, openId);
}

void CDNVRoomNotify::OnQueryUserInfo(int status, const char* roomName, const char* infoText) {
  if (m_pEngine) m_pEngine->OnQueryUserInfo(status, roomName, infoText);
}

void CDNVRoomNotify::OnLumoMemberVoice(const char* roomName, const uint16_t* memberIds, int count) {
  if (m_pEngine) m_pEngine->OnLumoMemberVoice(roomName, memberIds, count);
}

void CDNVRoomNotify::OnUpdateUserInfo(int status, const char* roomName, int memberId) {
  if (m_pEngine) m_pEngine->OnUpdateUserInfo(status, roomName, memberId);
}

void CDNVRoomNotify::UpdateMemVol_Mem(const char* openId, int memberId) {
  if (m_pEngine) m_pEngine->UpdateMemVol_Mem(openId, memberId);
}

// The last argument is not passed on, which is why it has no name here.
void CDNVRoomNotify::OnEnableTranslate(const char* roomName, int type, int error, int) {
  if (m_pEngine) m_pEngine->OnEnableTranslate(roomName, type, error);
}

void CDNVRoomNotify::OnEnableMagicVoice(const char* roomName, const char* magicType, bool enable, int error,
                                        const char* errorMessage) {
  if (m_pEngine) m_pEngine->OnEnableMagicVoice(roomName, magicType, enable, error, errorMessage);
}

void CDNVRoomNotify::OnRealTimeTranslateText(const char* roomName, uint32_t memberId, const char* sessionId,
                                             uint32_t sequence, const char* text) {
  if (m_pEngine) m_pEngine->OnRealTimeTranslateText(roomName, memberId, sessionId, sequence, text);
}

void CDNVNotify::OnApplyAuthKey(int status, const char* key, const char* address1, const char* address2,
                                const char* address3, const char* address4, const char* subBusinessId,
                                const char* miniAppId, const char* miniAppUrl) {
  if (m_pEngine)
    m_pEngine->OnApplyAuthKey(status, key, address1, address2, address3, address4, subBusinessId, miniAppId,
                              miniAppUrl);
}

void CDNVNotify::OnSTT(int status, const char* fileId, const char* text) {
  if (m_pEngine) m_pEngine->OnSTT(status, fileId, text);
}

void CDNVNotify::OnQuitFinally(const TraceKey* key, int status, const char* roomName, int memberId) {
  if (m_pEngine) m_pEngine->OnQuitFinally(key, status, roomName, memberId);
}

// The return value is 0 in every case; what became of the packet is told only through the out
// parameters. With the switch off or no engine, *bad is set to 1 if the caller gave a pointer, and
// *ignored is left untouched. Otherwise both pointers are handed to SendVoiceData.
int KivNetNotify::SendPacket(const void* data, int length, uint32_t, int, int* bad, int* ignored) {
  if (m_pEngine && m_bSend.load(std::memory_order_relaxed)) {
    m_pEngine->SendVoiceData(data, length, bad, ignored);
  } else if (bad) {
    *bad = 1;
  }
  return 0;
}

int KivNetNotify::OnSinkEvent(int) { return 0; }

// A plain function has no adapter object to hold an engine pointer, so it uses the global one. The
// pointer is loaded once into a local, so the null test and the call work on the same value.
void g_PlayAudioFile_Callback(int reason) {
  NimbrelVoiceEngine* engine = g_pEngine.load();
  if (!engine) {
    LOGW("PlayAudioFile_CallBack but g_pEngine is null");
    return;
  }
  engine->PlayAudioFileCallback(reason);
}

// The local static is built on the first call, and the language makes that step thread-safe. Later
// reads and writes of the texts are not covered by this; GetReportLock supplies the lock for them.
ReportTexts& GetReportTexts() {
  static ReportTexts texts;
  return texts;
}

platform::GuardedSection& GetReportLock() {
  static platform::GuardedSection lock(true);
  return lock;
}

// Returns the string itself, so callers both read and replace it through the reference. It is
// empty until the first assignment.
std::string& LastReportToken() {
  static std::string token;
  return token;
}

}  // namespace nimbrel_voice
