// The engine object's creation, the exported C++ getters and the exported notify base class
// with its default callbacks.
#include <mutex>
#include <new>

#include "src/NimbrelVoiceEngine.h"
#include "src/NimbrelVoiceInstance.h"
#include "src/ThreadLogFile.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

// Read without a lock by the getters below and by the play-finished callback, which is why it is
// atomic. It stays null until CreateEngineOnce has a finished object.
std::atomic<NimbrelVoiceEngine*> g_pEngine{nullptr};
std::atomic<INimbrelVoiceEngine*> g_nimbrelvoice{nullptr};

// Hands out the single engine object, creating it on the first call. Once the object exists, the
// load on this first line answers without the mutex. When creation fails the result is null and
// the pointer stays null, so the next call tries again.
NimbrelVoiceEngine* CreateEngineOnce() {
  if (NimbrelVoiceEngine* engine = g_pEngine.load()) return engine;
  // The first askers may come from several threads at once: one of them creates the object.
  static std::mutex creation;
  // Held over the whole construction: other first callers wait here until the object is ready or
  // has failed.
  std::lock_guard<std::mutex> lock(creation);
  // Second look, now under the lock. A thread that waited above finds the object the other thread
  // made; without this test it would build a second engine and overwrite the pointer to the first.
  if (NimbrelVoiceEngine* engine = g_pEngine.load()) return engine;
  // The log-file thread is asked to start before the constructor runs. A retry after a failed
  // creation comes through here again, so Start may be called more than once.
  CThreadLogFile::GetInstance()->Start();
  NimbrelVoiceEngine* engine = nullptr;
  try {
    // The nothrow form turns a failed allocation of the object itself into null, but the
    // constructor can still throw, for example when a member allocates. The catch turns that into
    // null too, so no exception from the construction reaches callers of the exported C functions.
    engine = new (std::nothrow) NimbrelVoiceEngine();
  } catch (...) {
    engine = nullptr;
  }
  // Stored only after the constructor has returned: a reader that takes no lock sees either null
  // or a completely built engine.
  g_pEngine.store(engine);
  return engine;
}

// The name must be a string literal, because it is joined to the message by the concatenation of
// adjacent literals; a variable would not compile.
#define NV_NOT_IMPLEMENTED(name) LOGE("[Error]:Should implement INimbrelVoiceNotify with " name)

INimbrelVoiceNotify::INimbrelVoiceNotify() = default;
// Takes nothing from the source; the assignment below likewise leaves the target as it is.
INimbrelVoiceNotify::INimbrelVoiceNotify(const INimbrelVoiceNotify&) {}
INimbrelVoiceNotify& INimbrelVoiceNotify::operator=(const INimbrelVoiceNotify&) { return *this; }
INimbrelVoiceNotify::~INimbrelVoiceNotify() = default;

// The defaults from here on serve an application that has not overridden a callback: most ignore
// their arguments and log the name of the callback, so a result that nobody handles shows up in
// the log.
void INimbrelVoiceNotify::OnJoinRoom(NimbrelVoiceCompleteCode, const char*, int) { NV_NOT_IMPLEMENTED("OnJoinRoom"); }
// Both OnMemberVoice overloads do nothing and log nothing, so an application may override just one
// of them, or neither, without errors in the log.
void INimbrelVoiceNotify::OnMemberVoice(const char*, unsigned int, int) {}
void INimbrelVoiceNotify::OnMemberVoice(const unsigned int*, int) {}
void INimbrelVoiceNotify::OnRoleChanged(NimbrelVoiceCompleteCode, const char*, int, int) {
  NV_NOT_IMPLEMENTED("OnRoleChanged");
}
void INimbrelVoiceNotify::OnStatusUpdate(NimbrelVoiceCompleteCode, const char*, int) {
  NV_NOT_IMPLEMENTED("OnStatusUpdate");
}
void INimbrelVoiceNotify::OnQuitRoom(NimbrelVoiceCompleteCode, const char*) { NV_NOT_IMPLEMENTED("OnQuitRoom"); }
void INimbrelVoiceNotify::OnApplyMessageKey(NimbrelVoiceCompleteCode) { NV_NOT_IMPLEMENTED("OnApplyMessageKey"); }
void INimbrelVoiceNotify::OnRecording(const unsigned char*, unsigned int) { NV_NOT_IMPLEMENTED("OnRecording"); }
void INimbrelVoiceNotify::OnUploadFile(NimbrelVoiceCompleteCode, const char*, const char*) {
  NV_NOT_IMPLEMENTED("OnUploadFile");
}
void INimbrelVoiceNotify::OnDownloadFile(NimbrelVoiceCompleteCode, const char*, const char*) {
  NV_NOT_IMPLEMENTED("OnDownloadFile");
}
void INimbrelVoiceNotify::OnPlayRecordedFile(NimbrelVoiceCompleteCode, const char*) {
  NV_NOT_IMPLEMENTED("OnPlayRecordedFile");
}
void INimbrelVoiceNotify::OnSpeechToText(NimbrelVoiceCompleteCode, const char*, const char*) {
  NV_NOT_IMPLEMENTED("OnSpeechToText");
}
void INimbrelVoiceNotify::OnStreamSpeechToText(NimbrelVoiceCompleteCode, int, const char*, const char*) {
  NV_NOT_IMPLEMENTED("OnStreamSpeechToText");
}
void INimbrelVoiceNotify::OnEvent(NimbrelVoiceEvent, const char*) { NV_NOT_IMPLEMENTED("OnEvent"); }
void INimbrelVoiceNotify::OnMuteSwitchResult(int) { NV_NOT_IMPLEMENTED("OnMuteSwitchResult(int)"); }
void INimbrelVoiceNotify::OnReportPlayer(NimbrelVoiceCompleteCode, const char*) {
  NV_NOT_IMPLEMENTED("OnReportPlayer(int, const char*)");
}
void INimbrelVoiceNotify::OnSaveRecFileIndex(NimbrelVoiceCompleteCode, const char*, int) {
  NV_NOT_IMPLEMENTED("OnSaveRecFileIndex(int)");
}
// Logs the values it received, unlike the other defaults. The two texts are replaced by "" when
// null, since a null argument for %s is undefined in printf-style formatting.
void INimbrelVoiceNotify::OnRoomMemberInfo(NimbrelVoiceCompleteCode code, const char* roomName, int memberId,
                                           const char* openId) {
  LOGE("[Error]:Should implement OnRoomMemberInfo code=%d, roomName=%s,memberid=%d, openid=%s", code,
       roomName ? roomName : "", memberId, openId ? openId : "");
}
void INimbrelVoiceNotify::OnSpeechTranslate(NimbrelVoiceCompleteCode, const char*, const char*, const char*, int) {
  NV_NOT_IMPLEMENTED("OnSpeechTranslate(int, const char*, const char*, const char*, int)");
}
void INimbrelVoiceNotify::OnRSTS(NimbrelVoiceCompleteCode, SpeechLanguageType, SpeechLanguageType, const char*,
                                 const char*, const char*, int) {
  NV_NOT_IMPLEMENTED("OnRSTS(int, int, int, const char*, const char*, const char*, int)");
}
void INimbrelVoiceNotify::OnTextToSpeech(NimbrelVoiceCompleteCode, const char*, SpeechLanguageType, const char*) {
  NV_NOT_IMPLEMENTED("OnTextToSpeech(int, const char*, int, int)");
}
void INimbrelVoiceNotify::OnQueryUserInfo(NimbrelVoiceCompleteCode, const char*, const LumoMemberInfo*) {
  NV_NOT_IMPLEMENTED("OnQueryUserInfo");
}
void INimbrelVoiceNotify::OnLumoMemberVoice(const char*, const unsigned int*, int) {
  NV_NOT_IMPLEMENTED("OnLumoMemberVoice");
}
void INimbrelVoiceNotify::OnQueryLumoMembers(NimbrelVoiceCompleteCode, const char*, const LumoMemberInfo*, int) {
  NV_NOT_IMPLEMENTED("OnQueryLumoMembers");
}
void INimbrelVoiceNotify::OnUpdateUserInfo(NimbrelVoiceCompleteCode, const char*, unsigned int) {
  NV_NOT_IMPLEMENTED("OnUpdateUserInfo");
}
void INimbrelVoiceNotify::OnUpdateMicLevel(int) { NV_NOT_IMPLEMENTED("OnUpdateMicLevel"); }
void INimbrelVoiceNotify::OnEnableTranslate(NimbrelVoiceCompleteCode, const char*, RealTimeTranslateType) {
  NV_NOT_IMPLEMENTED("OnEnableTranslate");
}
void INimbrelVoiceNotify::OnRealTimeTranslateText(const char*, unsigned int, const char*, unsigned int, const char*) {
  NV_NOT_IMPLEMENTED("OnRealTimeTranslateText");
}
void INimbrelVoiceNotify::OnEnableMagicVoice(NimbrelVoiceCompleteCode, const char*, const char*, bool) {
  NV_NOT_IMPLEMENTED("OnEnableMagicVoice");
}
void INimbrelVoiceNotify::OnTextToStreamSpeech(NimbrelVoiceCompleteCode, const char*, int) {
  NV_NOT_IMPLEMENTED("OnTextToStreamSpeech(int, const char*, int)");
}

}  // namespace nimbrel_voice

using nimbrel_voice::g_pEngine;

extern "C" {

// Creates the engine on the first call, so that call can take as long as the constructor does. The
// result is null when creation failed, so callers must test it; a later call may succeed. C
// linkage keeps the exported name unmangled.
NIMBREL_VOICE_API nimbrel_voice::INimbrelVoiceEngine* GetVoiceEngine() {
  nimbrel_voice::NimbrelVoiceEngine* engine = nimbrel_voice::CreateEngineOnce();
  return engine ? static_cast<nimbrel_voice::INimbrelVoiceEngine*>(engine) : nullptr;
}

// Only looks: it never creates the engine or waits for a creation in progress. Null means that no
// engine has been finished yet.
NIMBREL_VOICE_API nimbrel_voice::INimbrelVoiceEngine* GetVoiceEngine_OrNull() {
  nimbrel_voice::NimbrelVoiceEngine* engine = g_pEngine.load();
  return engine ? static_cast<nimbrel_voice::INimbrelVoiceEngine*>(engine) : nullptr;
}

}  // extern "C"
