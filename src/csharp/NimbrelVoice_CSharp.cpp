// The exported C functions (the functions the game's C# layer binds to). Every function reaches
// the one engine object through g_nimbrelvoice and answers 4106 while NimbrelVoice_CreateInstance
// has not run; each first runs a restart that an engine thread asked for since the last call.
#include "NimbrelVoice.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/NimbrelVoiceInstance.h"
#include "src/OfflineVoiceStatistic.h"
#include "src/csharp/csharp_bridge.h"
#include "utils/src/log/log.h"

using nimbrel_voice::g_nimbrelvoice;
using nimbrel_voice::g_pEngine;
using nimbrel_voice::NimbrelVoiceEngine;

// Checks for the engine, then runs a pending restart on the calling thread before the export does
// its own work. The argument is pasted into the return statement, which lets a void export pass
// nothing. The macro expands to two statements, so it must not be the body of an unbraced if.
#define NV_REQUIRE_INSTANCE(result)        \
  if (!g_nimbrelvoice.load()) {            \
    LOGE("g_nimbrelvoice is null, error"); \
    return result;                         \
  }                                        \
  if (NimbrelVoiceEngine* engine_ = g_pEngine.load()) engine_->RunPendingRestart();

// Pastes the whole method call after the arrow. The call's commas sit inside its own parentheses,
// so the preprocessor sees one argument, and overload choice is left to the compiler. The return
// has no semicolon here; the export that uses the macro supplies it.
#define NV_FORWARD(call)                  \
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE) \
  return g_nimbrelvoice.load()->call

// The offline-message exports also record a refusal as the last API error of the statistics.
#define NV_FORWARD_MESSAGE(call)                                               \
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)                                      \
  int result = g_nimbrelvoice.load()->call;                                    \
  nimbrel_voice::OfflineVoiceStatistic::GetInstance().SetLastApiError(result); \
  return result

namespace {

// Gets back to the concrete class for the exports whose methods are called on it and not on the
// interface. The cast gives null when the global is null or holds some other implementation, so
// callers test the result.
NimbrelVoiceEngine* EngineObject() { return dynamic_cast<NimbrelVoiceEngine*>(g_nimbrelvoice.load()); }

}  // namespace

extern "C" {

// Puts the engine behind the global that the forwarding exports test. A repeated call leaves the
// stored pointer alone. The answer is NV_OK on each path; if CreateEngineOnce gives null, the
// global stays null, forwarded exports go on answering 4106, and another call here tries again.
NIMBREL_VOICE_API int NimbrelVoice_CreateInstance(void) {
  if (g_nimbrelvoice.load()) return NV_OK;
  NimbrelVoiceEngine* engine = nimbrel_voice::CreateEngineOnce();
  // The cast names the base to store because the engine has more than one: GetInstance hands out
  // the same class as an IVoiceExtensionPlugin, and the two base pointers can have different
  // addresses.
  g_nimbrelvoice.store(engine ? static_cast<nimbrel_voice::INimbrelVoiceEngine*>(engine) : nullptr);
  return NV_OK;
}

// Hands out the plugin side of the engine. The cast has to come before the conversion to void*,
// which keeps only the address and allows no later adjustment to the right base. This export
// neither tests nor sets g_nimbrelvoice, so after it alone the forwarding exports still answer
// 4106.
NIMBREL_VOICE_API void* NimbrelVoice_GetInstance(void) {
  NimbrelVoiceEngine* engine = nimbrel_voice::CreateEngineOnce();
  return engine ? static_cast<Nimbrel::ExtensionPlugin::IVoiceExtensionPlugin*>(engine) : nullptr;
}

// Leaves the engine and the global in place: beyond the instance check and a pending restart it
// does no work. Later exports still reach the same engine, and a later CreateInstance finds the
// global set and returns at once.
NIMBREL_VOICE_API int NimbrelVoice_Deinit(void) {
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)
  return NV_OK;
}

NIMBREL_VOICE_API int NimbrelVoice_SetAppInfo(const char* appId, const char* appKey, const char* openId) {
  NV_FORWARD(SetAppInfo(appId, appKey, openId));
}
NIMBREL_VOICE_API int NimbrelVoice_SetServerInfo(const char* url) { NV_FORWARD(SetServerInfo(url)); }
NIMBREL_VOICE_API int NimbrelVoice_Init(void) { NV_FORWARD(Init()); }
NIMBREL_VOICE_API int NimbrelVoice_SetMode(int mode) { NV_FORWARD(SetMode(mode)); }

NIMBREL_VOICE_API int NimbrelVoice_Poll(unsigned char* buffer, int length) {
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)
  NimbrelVoiceEngine* engine = EngineObject();
  // The macro has already tested the global, so a null here means that the object is not a
  // NimbrelVoiceEngine. The code is the same as for a missing instance; only the log line tells
  // the two apart.
  if (!engine) {
    LOGE("dynamic to NimbrelVoiceEngine point null");
    return NV_ERR_NO_INSTANCE;
  }
  return engine->Poll(buffer, length);
}

NIMBREL_VOICE_API int NimbrelVoice_Pause(void) { NV_FORWARD(Pause()); }
NIMBREL_VOICE_API int NimbrelVoice_Resume(void) { NV_FORWARD(Resume()); }
NIMBREL_VOICE_API int NimbrelVoice_invoke(int command, int p1, int p2, void* pointer) {
  NV_FORWARD(invoke(command, p1, p2, pointer));
}

NIMBREL_VOICE_API int NimbrelVoice_EnableLog(bool enable) {
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)
  g_nimbrelvoice.load()->EnableLog(enable);
  // Stands for a call that was passed on: nothing the engine may report reaches the caller.
  // SetDataFree and EnableCivilVoice answer the same way.
  return NV_OK;
}

NIMBREL_VOICE_API int NimbrelVoice_SetDataFree(bool enable) {
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)
  g_nimbrelvoice.load()->SetDataFree(enable);
  return NV_OK;
}

// Real-time rooms
NIMBREL_VOICE_API int NimbrelVoice_JoinTeamRoom(const char* roomName, int msTimeout) {
  NV_FORWARD(JoinTeamRoom(roomName, msTimeout));
}
// C linkage allows no overloads, so the token form needs an exported name of its own. Both names
// end in JoinTeamRoom, where the compiler picks the overload by the arguments: two for the plain
// form, four here.
NIMBREL_VOICE_API int NimbrelVoice_JoinTeamRoom_Token(const char* roomName, const char* token, int timestamp,
                                                      int msTimeout) {
  NV_FORWARD(JoinTeamRoom(roomName, token, timestamp, msTimeout));
}
NIMBREL_VOICE_API int NimbrelVoice_JoinRangeRoom(const char* roomName, int msTimeout) {
  NV_FORWARD(JoinRangeRoom(roomName, msTimeout));
}
NIMBREL_VOICE_API int NimbrelVoice_JoinNationalRoom(const char* roomName, int role, int msTimeout) {
  NV_FORWARD(JoinNationalRoom(roomName, role, msTimeout));
}
NIMBREL_VOICE_API int NimbrelVoice_JoinNationalRoom_Token(const char* roomName, int role, const char* token,
                                                          int timestamp, int msTimeout) {
  NV_FORWARD(JoinNationalRoom(roomName, role, token, timestamp, msTimeout));
}
// The role comes first and the room second, the reverse of the JoinNationalRoom exports; the
// binding has to keep each export's own order.
NIMBREL_VOICE_API int NimbrelVoice_ChangeRole(int role, const char* roomName) {
  NV_FORWARD(ChangeRole(role, roomName));
}
NIMBREL_VOICE_API int NimbrelVoice_QuitRoom(const char* roomName, int msTimeout) {
  NV_FORWARD(QuitRoom(roomName, msTimeout));
}
NIMBREL_VOICE_API int NimbrelVoice_UpdateCoordinate(const char* roomName, int64_t x, int64_t y, int64_t z, int64_t r) {
  NV_FORWARD(UpdateCoordinate(roomName, x, y, z, r));
}
NIMBREL_VOICE_API int NimbrelVoice_EnableMultiRoom(bool enable) { NV_FORWARD(EnableMultiRoom(enable)); }
NIMBREL_VOICE_API int NimbrelVoice_EnableRoomMicrophone(const char* roomName, bool enable) {
  NV_FORWARD(EnableRoomMicrophone(roomName, enable));
}
NIMBREL_VOICE_API int NimbrelVoice_EnableRoomSpeaker(const char* roomName, bool enable) {
  NV_FORWARD(EnableRoomSpeaker(roomName, enable));
}

NIMBREL_VOICE_API int NimbrelVoice_QueryRoomName(char* buffer, int length, int index) {
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)
  NimbrelVoiceEngine* engine = EngineObject();
  return engine ? engine->QueryRoomName(buffer, length, index) : 0;
}

NIMBREL_VOICE_API int NimbrelVoice_ForbidMemberVoice(int memberId, bool forbid, const char* roomName) {
  NV_FORWARD(ForbidMemberVoice(memberId, forbid, roomName));
}
NIMBREL_VOICE_API int NimbrelVoice_SetAudience(int* memberIds, int count, const char* roomName) {
  NV_FORWARD(SetAudience(memberIds, count, roomName));
}

// Returns a number of members, not a status, so 4106 from the instance check arrives in the same
// int. With a short buffer the number can exceed the entries written; the used-byte count at its
// start shows how far to read.
NIMBREL_VOICE_API int NimbrelVoice_GetRoomMembers(const char* roomName, unsigned char* buffer, int length) {
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)
  return nimbrel_voice::WriteRoomMembers(g_nimbrelvoice.load(), roomName, buffer, length);
}

// Microphone, speaker, devices, levels, effects and detection
NIMBREL_VOICE_API int NimbrelVoice_OpenMic(void) { NV_FORWARD(OpenMic()); }
NIMBREL_VOICE_API int NimbrelVoice_CloseMic(void) { NV_FORWARD(CloseMic()); }
NIMBREL_VOICE_API int NimbrelVoice_OpenSpeaker(void) { NV_FORWARD(OpenSpeaker()); }
NIMBREL_VOICE_API int NimbrelVoice_CloseSpeaker(void) { NV_FORWARD(CloseSpeaker()); }
NIMBREL_VOICE_API int NimbrelVoice_EnableSpeakerOn(bool enable) { NV_FORWARD(EnableSpeakerOn(enable)); }
// The level and the missing-instance code share one int, as in the other getters here, so a caller
// has to rule out 4106 before using the value.
NIMBREL_VOICE_API int NimbrelVoice_GetMicLevel(bool fadeOut) { NV_FORWARD(GetMicLevel(fadeOut)); }
NIMBREL_VOICE_API int NimbrelVoice_GetSpeakerLevel(void) { NV_FORWARD(GetSpeakerLevel()); }
NIMBREL_VOICE_API int NimbrelVoice_TestMic(void) { NV_FORWARD(TestMic()); }
// Turns the engine's answer into exactly 1 or 0. Since 4106 is also non-zero, a caller has to
// compare with 1 and not merely test for non-zero.
NIMBREL_VOICE_API int NimbrelVoice_IsSpeaking(void) {
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)
  return g_nimbrelvoice.load()->IsSpeaking() ? 1 : 0;
}
NIMBREL_VOICE_API int NimbrelVoice_GetMicState(void) { NV_FORWARD(GetMicState()); }
NIMBREL_VOICE_API int NimbrelVoice_GetSpeakerState(void) { NV_FORWARD(GetSpeakerState()); }
NIMBREL_VOICE_API int NimbrelVoice_SetMicVol(int volume) { NV_FORWARD(SetMicVolume(volume)); }
NIMBREL_VOICE_API int NimbrelVoice_SetSpeakerVolume(int volume) { NV_FORWARD(SetSpeakerVolume(volume)); }
NIMBREL_VOICE_API int NimbrelVoice_GetMuteResult(void) { NV_FORWARD(GetMuteResult()); }
NIMBREL_VOICE_API int NimbrelVoice_CheckDeviceMuteState(void) { NV_FORWARD(CheckDeviceMuteState()); }
NIMBREL_VOICE_API int NimbrelVoice_GetAudioDeviceConnectionState(void) { NV_FORWARD(getAudioDeviceConnectionState()); }
// Has no result to give, so the macro's argument is left empty and its check becomes a plain
// return. Without an instance the caller sees nothing; only the log shows it.
NIMBREL_VOICE_API void NimbrelVoice_EnableBluetoothSCO(bool enable) {
  NV_REQUIRE_INSTANCE()
  g_nimbrelvoice.load()->EnableBluetoothSCO(enable);
}
NIMBREL_VOICE_API int NimbrelVoice_SetVoiceEffects(int mode) { NV_FORWARD(SetVoiceEffects(mode)); }
NIMBREL_VOICE_API int NimbrelVoice_EnableReverb(bool enable) { NV_FORWARD(EnableReverb(enable)); }
NIMBREL_VOICE_API int NimbrelVoice_SetReverbMode(int mode) { NV_FORWARD(SetReverbMode(mode)); }
NIMBREL_VOICE_API int NimbrelVoice_GetVoiceIdentify(void) { NV_FORWARD(GetVoiceIdentify()); }
NIMBREL_VOICE_API int NimbrelVoice_SetPlayerVolume(const char* playerId, int volume) {
  NV_FORWARD(SetPlayerVolume(playerId, volume));
}
// Trades the engine's out-parameter for a return value. The engine's own result is dropped, and
// 100 is the answer whenever the engine writes no volume.
NIMBREL_VOICE_API int NimbrelVoice_GetPlayerVolume(const char* playerId) {
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)
  int volume = 100;
  g_nimbrelvoice.load()->GetPlayerVolume(playerId, &volume);
  return volume;
}
NIMBREL_VOICE_API int NimbrelVoice_SetBitRate(int bitRate) { NV_FORWARD(SetBitRate(bitRate)); }
NIMBREL_VOICE_API int NimbrelVoice_EnableCivilVoice(bool enable) {
  NV_REQUIRE_INSTANCE(NV_ERR_NO_INSTANCE)
  g_nimbrelvoice.load()->EnableCivilVoice(enable);
  return NV_OK;
}
NIMBREL_VOICE_API int NimbrelVoice_SetCivilBinPath(const char* path) { NV_FORWARD(SetCivilBinPath(path)); }
NIMBREL_VOICE_API int NimbrelVoice_EnableKeyWordsDetect(bool enable) { NV_FORWARD(EnableKeyWordsDetect(enable)); }
// The enum crosses the C boundary by value, so the binding has to pass an integer of the enum's
// own size; the same goes for the SpeechLanguageType parameters further down.
NIMBREL_VOICE_API int NimbrelVoice_EnableTranslate(const char* roomName, bool enable, int parameter,
                                                   RealTimeTranslateType type) {
  NV_FORWARD(EnableTranslate(roomName, enable, parameter, type));
}
NIMBREL_VOICE_API int NimbrelVoice_EnableMagicVoice(const char* roomName, const char* magicType, bool enable) {
  NV_FORWARD(EnableMagicVoice(roomName, magicType, enable));
}
NIMBREL_VOICE_API int NimbrelVoice_SetReporterInfoForAbord(const unsigned int* memberIds, int count) {
  NV_FORWARD(SetReporterInfoForAbord(memberIds, count));
}

// Background music
NIMBREL_VOICE_API int NimbrelVoice_SetBGMPath(const char* path) { NV_FORWARD(SetBGMPath(path)); }
NIMBREL_VOICE_API int NimbrelVoice_StartBGMPlay(void) { NV_FORWARD(StartBGMPlay()); }
NIMBREL_VOICE_API int NimbrelVoice_StopBGMPlay(void) { NV_FORWARD(StopBGMPlay()); }
NIMBREL_VOICE_API int NimbrelVoice_PauseBGMPlay(void) { NV_FORWARD(PauseBGMPlay()); }
NIMBREL_VOICE_API int NimbrelVoice_ResumeBGMPlay(void) { NV_FORWARD(ResumeBGMPlay()); }
NIMBREL_VOICE_API int NimbrelVoice_SetBGMVol(int volume) { NV_FORWARD(SetBGMVol(volume)); }
NIMBREL_VOICE_API int NimbrelVoice_EnableNativeBGMPlay(bool enable) { NV_FORWARD(EnableNativeBGMPlay(enable)); }
NIMBREL_VOICE_API int NimbrelVoice_GetBGMPlayState(void) { NV_FORWARD(GetBGMPlayState()); }

// Offline voice messages
NIMBREL_VOICE_API int NimbrelVoice_ApplyMessageKey(int msTimeout) { NV_FORWARD_MESSAGE(ApplyMessageKey(msTimeout)); }
// Selects the overload with token and timestamp. As with each export of this group, the result
// goes to SetLastApiError whatever its value and is then returned unchanged. Without an instance
// the macro returns earlier, so that 4106 is not recorded.
NIMBREL_VOICE_API int NimbrelVoice_ApplyMessageKey_Token(const char* token, int timestamp, int msTimeout) {
  NV_FORWARD_MESSAGE(ApplyMessageKey(token, timestamp, msTimeout));
}
NIMBREL_VOICE_API int NimbrelVoice_StartRecording(const char* filePath, bool flag) {
  NV_FORWARD_MESSAGE(StartRecording(filePath, flag));
}
NIMBREL_VOICE_API int NimbrelVoice_StopRecording(void) { NV_FORWARD_MESSAGE(StopRecording()); }
NIMBREL_VOICE_API int NimbrelVoice_UploadRecordedFile(const char* filePath, int msTimeout, bool permanent) {
  NV_FORWARD_MESSAGE(UploadRecordedFile(filePath, msTimeout, permanent));
}
// Both leading parameters are C strings, so a swapped pair would still compile: the file id comes
// first, the file path second.
NIMBREL_VOICE_API int NimbrelVoice_DownloadRecordedFile(const char* fileId, const char* filePath, int msTimeout,
                                                        bool permanent) {
  NV_FORWARD_MESSAGE(DownloadRecordedFile(fileId, filePath, msTimeout, permanent));
}
NIMBREL_VOICE_API int NimbrelVoice_PlayRecordedFile(const char* filePath) {
  NV_FORWARD_MESSAGE(PlayRecordedFile(filePath));
}
NIMBREL_VOICE_API int NimbrelVoice_StopPlayFile(void) { NV_FORWARD_MESSAGE(StopPlayFile()); }

// Other message, saved-voice and report calls
NIMBREL_VOICE_API int NimbrelVoice_GetFileParam(const char* filePath, unsigned int* bytes, float* seconds) {
  NV_FORWARD(GetFileParam(filePath, bytes, seconds));
}
NIMBREL_VOICE_API int NimbrelVoice_StartSaveVoice(void) { NV_FORWARD(StartSaveVoice()); }
NIMBREL_VOICE_API int NimbrelVoice_StopSaveVoice(void) { NV_FORWARD(StopSaveVoice()); }
NIMBREL_VOICE_API int NimbrelVoice_SetRecSaveTs(int timestamp) { NV_FORWARD(SetRecSaveTs(timestamp)); }
NIMBREL_VOICE_API int NimbrelVoice_SetPlayFileIndex(const char* fileId, int fileIndex) {
  NV_FORWARD(SetPlayFileIndex(fileId, fileIndex));
}
NIMBREL_VOICE_API int NimbrelVoice_StartPlaySaveVoiceTs(int timestamp) { NV_FORWARD(StartPlaySaveVoiceTs(timestamp)); }
NIMBREL_VOICE_API int NimbrelVoice_StopPlaySaveVoice(void) { NV_FORWARD(StopPlaySaveVoice()); }
NIMBREL_VOICE_API int NimbrelVoice_DelAllSaveVoiceFile(const char* fileId, int fileIndex) {
  NV_FORWARD(DelAllSaveVoiceFile(fileId, fileIndex));
}
NIMBREL_VOICE_API int NimbrelVoice_SetReportBufferTime(int seconds) { NV_FORWARD(SetReportBufferTime(seconds)); }
NIMBREL_VOICE_API int NimbrelVoice_SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds,
                                                         int count) {
  NV_FORWARD(SetReportedPlayerInfo(openIds, memberIds, count));
}
NIMBREL_VOICE_API int NimbrelVoice_ReportPlayer(const char** openIds, int count, const char* extra) {
  NV_FORWARD(ReportPlayer(openIds, count, extra));
}

// Speech services and messaging-app members
NIMBREL_VOICE_API int NimbrelVoice_SpeechToText(const char* fileId, int msTimeout, int language) {
  NV_FORWARD(SpeechToText(fileId, msTimeout, language));
}
NIMBREL_VOICE_API int NimbrelVoice_SpeechToText_Token(const char* fileId, const char* token, int timestamp,
                                                      int msTimeout, int language) {
  NV_FORWARD(SpeechToText(fileId, token, timestamp, msTimeout, language));
}
// Source and target have the same enum type, so the compiler can't catch a swap; the source comes
// first. The time-out is last here, whereas SpeechToText ends with the language.
NIMBREL_VOICE_API int NimbrelVoice_SpeechTranslate(const char* fileId, SpeechLanguageType sourceLanguage,
                                                   SpeechLanguageType targetLanguage, int action, int msTimeout) {
  NV_FORWARD(SpeechTranslate(fileId, sourceLanguage, targetLanguage, action, msTimeout));
}
NIMBREL_VOICE_API int NimbrelVoice_TextToSpeech(const char* text, SpeechLanguageType language, int voiceType,
                                                int msTimeout) {
  NV_FORWARD(TextToSpeech(text, language, voiceType, msTimeout));
}
NIMBREL_VOICE_API int NimbrelVoice_TextToStreamSpeechStart(const char* text, const char* voiceType, int msTimeout) {
  NV_FORWARD(TextToStreamSpeechStart(text, voiceType, msTimeout));
}
NIMBREL_VOICE_API int NimbrelVoice_TextToStreamSpeechStop(void) { NV_FORWARD(TextToStreamSpeechStop()); }
// The source language is the enum, but the targets are a plain int array with its own count, so
// the binding needs two different marshalling forms.
NIMBREL_VOICE_API int NimbrelVoice_RSTSStartRecording(SpeechLanguageType sourceLanguage, const int* targetLanguages,
                                                      int targetCount, int action, int msFlushLimit) {
  NV_FORWARD(RSTSStartRecording(sourceLanguage, targetLanguages, targetCount, action, msFlushLimit));
}
NIMBREL_VOICE_API int NimbrelVoice_RSTSStopRecording(void) { NV_FORWARD(RSTSStopRecording()); }
NIMBREL_VOICE_API int NimbrelVoice_QueryLumoMembers(const char* roomName) { NV_FORWARD(QueryLumoMembers(roomName)); }
NIMBREL_VOICE_API int NimbrelVoice_QueryUserInfo(const char* roomName, int value, const char* text) {
  NV_FORWARD(QueryUserInfo(roomName, value, text));
}
NIMBREL_VOICE_API int NimbrelVoice_EnableLumoMiniApp(const char* roomName, bool enable) {
  NV_FORWARD(EnableLumoMiniApp(roomName, enable));
}
NIMBREL_VOICE_API int NimbrelVoice_UpdateSelfInfo(const char* roomName, const char* info) {
  NV_FORWARD(UpdateSelfInfo(roomName, info));
}

}  // extern "C"
