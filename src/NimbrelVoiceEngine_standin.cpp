// PLACEHOLDER operations of the engine object whose behaviour is not built yet: the voice modes
// and pause, rooms and their result handlers, microphone and speaker, devices and volumes,
// effects, background music, room members, live translation and detection, offline messages,
// saved voice and player reports. Each makes the initialisation check of every operation, logs
// at level 5 that it is not available yet and refuses with 4109 (a getter answers false, -1 or
// the value it would have without a room). Handlers called from other threads only log (the
// first ten times). Each operation moves to its own file as it is built.
#include "src/NimbrelVoiceEngine.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

#define NV_PENDING()                          \
  do {                                        \
    if (!CheckInit()) return NV_ERR_NOT_INIT; \
    LOGE("not available yet");                \
    return NV_ERR_NOT_SUPPORTED;              \
  } while (0)

#define NV_PENDING_VALUE(value)                 \
  do {                                          \
    if (CheckInit()) LOGE("not available yet"); \
    return value;                               \
  } while (0)

#define NV_PENDING_HANDLER() NV_LOG_FIRST(10, NV_LOG_ERROR, "not available yet")

// The class's own operations.
int NimbrelVoiceEngine::SetMaxMessageLength(int) { NV_PENDING(); }
int NimbrelVoiceEngine::CaptureMicrophoneData(bool) { NV_PENDING(); }
int NimbrelVoiceEngine::CheckReportedState(const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::GetDeviceCount(int) { NV_PENDING(); }
int NimbrelVoiceEngine::DescribleDevice(int, int, char*) { NV_PENDING(); }
int NimbrelVoiceEngine::SelectDevice(int, const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::SelectDeviceByIndex(int, int) { NV_PENDING(); }
int NimbrelVoiceEngine::GetSelDevice(int, int*) { NV_PENDING(); }
int NimbrelVoiceEngine::EnableLoopRender(bool) { NV_PENDING(); }
void NimbrelVoiceEngine::IsEnableLoopRender(bool* out) {
  if (out) *out = false;
}
bool NimbrelVoiceEngine::UpdateMemVol_Mem(const char*, int) {
  NV_PENDING_HANDLER();
  return false;
}
bool NimbrelVoiceEngine::ClearPlayerVolumes() { return true; }

// Rooms, microphone, speaker, devices, effects, background music, members and detection.
int NimbrelVoiceEngine::EnableMultiRoom(bool) { NV_PENDING(); }
int NimbrelVoiceEngine::EnableRoomMicrophone(const char*, bool) { NV_PENDING(); }
int NimbrelVoiceEngine::EnableRoomSpeaker(const char*, bool) { NV_PENDING(); }
int NimbrelVoiceEngine::SetBGMPath(const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::EnableNativeBGMPlay(bool) { NV_PENDING(); }
int NimbrelVoiceEngine::StartBGMPlay() { NV_PENDING(); }
int NimbrelVoiceEngine::SetBGMVol(int) { NV_PENDING(); }
int NimbrelVoiceEngine::PauseBGMPlay() { NV_PENDING(); }
int NimbrelVoiceEngine::ResumeBGMPlay() { NV_PENDING(); }
int NimbrelVoiceEngine::GetBGMPlayState() { NV_PENDING(); }
int NimbrelVoiceEngine::StopBGMPlay() { NV_PENDING(); }
int NimbrelVoiceEngine::EnableSpeakerOn(bool) { NV_PENDING(); }
int NimbrelVoiceEngine::SetMicVolume(int) { NV_PENDING(); }
int NimbrelVoiceEngine::SetSpeakerVolume(int) { NV_PENDING(); }
int NimbrelVoiceEngine::GetMicLevel(bool) { NV_PENDING(); }
int NimbrelVoiceEngine::GetSpeakerLevel() { NV_PENDING(); }
int NimbrelVoiceEngine::GetMicState() { NV_PENDING(); }
int NimbrelVoiceEngine::GetSpeakerState() { NV_PENDING(); }
int NimbrelVoiceEngine::TestMic() { NV_PENDING(); }
bool NimbrelVoiceEngine::IsSpeaking() { NV_PENDING_VALUE(false); }
int NimbrelVoiceEngine::SetHeadSetState(int) { NV_PENDING(); }
int NimbrelVoiceEngine::SetBluetoothState(int) { NV_PENDING(); }
void NimbrelVoiceEngine::EnableBluetoothSCO(bool) {
  if (CheckInit()) LOGE("not available yet");
}
void NimbrelVoiceEngine::OnDeviceEvent(int, const char*) {
  if (CheckInit()) LOGE("not available yet");
}
int NimbrelVoiceEngine::getAudioDeviceConnectionState() { NV_PENDING_VALUE(0); }
int NimbrelVoiceEngine::CheckDeviceMuteState() { NV_PENDING(); }
int NimbrelVoiceEngine::GetMuteResult() { NV_PENDING_VALUE(-1); }
int NimbrelVoiceEngine::SetVoiceEffects(int) { NV_PENDING(); }
int NimbrelVoiceEngine::EnableReverb(bool) { NV_PENDING(); }
int NimbrelVoiceEngine::SetReverbMode(int) { NV_PENDING(); }
int NimbrelVoiceEngine::GetVoiceIdentify() { NV_PENDING(); }
int NimbrelVoiceEngine::SetAudience(int*, int, const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::ForbidMemberVoice(int, bool, const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::GetRoomMembers(const char*, NimbrelVoiceRoomMember*, int) { NV_PENDING_VALUE(-1); }
int NimbrelVoiceEngine::EnableCivilVoice(bool) { NV_PENDING(); }
int NimbrelVoiceEngine::EnableLumoMiniApp(const char*, bool) { NV_PENDING(); }
int NimbrelVoiceEngine::QueryLumoMembers(const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::QueryUserInfo(const char*, int, const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::UpdateSelfInfo(const char*, const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::SetCivilBinPath(const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::SetPlayerVolume(const char*, int) { NV_PENDING(); }
int NimbrelVoiceEngine::GetPlayerVolume(const char*, int*) { NV_PENDING(); }
int NimbrelVoiceEngine::EnableKeyWordsDetect(bool) { NV_PENDING(); }
int NimbrelVoiceEngine::EnableTranslate(const char*, bool, int, RealTimeTranslateType) { NV_PENDING(); }
int NimbrelVoiceEngine::EnableMagicVoice(const char*, const char*, bool) { NV_PENDING(); }
bool NimbrelVoiceEngine::IsPaused() { return m_bPaused; }
bool NimbrelVoiceEngine::IsMemberBeForbidVoice(int) { NV_PENDING_VALUE(false); }
int NimbrelVoiceEngine::GetMicVolume(int*) { NV_PENDING(); }
int NimbrelVoiceEngine::GetSpeakerVolume(int*) { NV_PENDING(); }
bool NimbrelVoiceEngine::IsMicOpen() { NV_PENDING_VALUE(false); }
bool NimbrelVoiceEngine::IsSpeakerOpen() { NV_PENDING_VALUE(false); }
int NimbrelVoiceEngine::SetReporterInfoForAbord(const unsigned int*, int) { NV_PENDING(); }

// Offline messages, saved voice and player reports.
int NimbrelVoiceEngine::GetFileParam(const char*, unsigned int*, float*) { NV_PENDING(); }
int NimbrelVoiceEngine::SetReportBufferTime(int) { NV_PENDING(); }
int NimbrelVoiceEngine::SetReportedPlayerInfo(const char**, const unsigned int*, int) { NV_PENDING(); }
int NimbrelVoiceEngine::ReportPlayer(const char**, int, const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::StartSaveVoice() { NV_PENDING(); }
int NimbrelVoiceEngine::StopSaveVoice() { NV_PENDING(); }
int NimbrelVoiceEngine::SetRecSaveTs(int) { NV_PENDING(); }
int NimbrelVoiceEngine::SetPlayFileIndex(const char*, int) { NV_PENDING(); }
int NimbrelVoiceEngine::StartPlaySaveVoiceTs(int) { NV_PENDING(); }
int NimbrelVoiceEngine::StopPlaySaveVoice() { NV_PENDING(); }
int NimbrelVoiceEngine::DelAllSaveVoiceFile(const char*, int) { NV_PENDING(); }
int NimbrelVoiceEngine::StartRecording(const char*, bool) { NV_PENDING(); }
int NimbrelVoiceEngine::StopRecording() { NV_PENDING(); }
int NimbrelVoiceEngine::UploadRecordedFile(const char*, int, bool) { NV_PENDING(); }
int NimbrelVoiceEngine::DownloadRecordedFile(const char*, const char*, int, bool) { NV_PENDING(); }
int NimbrelVoiceEngine::PlayRecordedFile(const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::StopPlayFile() { NV_PENDING(); }

// Modes, pause and rooms.
int NimbrelVoiceEngine::SetMode(NimbrelVoiceMode) { NV_PENDING(); }
int NimbrelVoiceEngine::Pause() { NV_PENDING(); }
int NimbrelVoiceEngine::Resume() { NV_PENDING(); }
int NimbrelVoiceEngine::JoinTeamRoom(const char*, const char*, int, int) { NV_PENDING(); }
int NimbrelVoiceEngine::JoinTeamRoom(const char*, int) { NV_PENDING(); }
int NimbrelVoiceEngine::JoinRangeRoom(const char*, int) { NV_PENDING(); }
int NimbrelVoiceEngine::JoinNationalRoom(const char*, int, const char*, int, int) { NV_PENDING(); }
int NimbrelVoiceEngine::JoinNationalRoom(const char*, int, int) { NV_PENDING(); }
int NimbrelVoiceEngine::UpdateCoordinate(const char*, int64_t, int64_t, int64_t, int64_t) { NV_PENDING(); }
int NimbrelVoiceEngine::ChangeRole(int, const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::OpenMic() { NV_PENDING(); }
int NimbrelVoiceEngine::CloseMic() { NV_PENDING(); }
int NimbrelVoiceEngine::OpenSpeaker() { NV_PENDING(); }
int NimbrelVoiceEngine::CloseSpeaker() { NV_PENDING(); }
int NimbrelVoiceEngine::QuitRoom(const char*, int) { NV_PENDING(); }

// Callbacks of the audio engine.
void NimbrelVoiceEngine::OnMuteSwitchResult(int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::onReportKeyWords(bool) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::onDeviceEvent(int, const char*) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::onUpdateMicLevel(int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnRestartRequest() { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnConfig(int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnRecNodeData(const void*, int, int) { NV_PENDING_HANDLER(); }
int NimbrelVoiceEngine::SpeechNotify(int, int, intptr_t, int) { return 0; }

// Result handlers of the rooms, the registry and the message clients.
void NimbrelVoiceEngine::OnJoinDone(const TraceKey*, int, const char*, int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnStatusUpdate(int, const char*, int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnQuitDone(const TraceKey*, int, const char*, int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnQuitFinally(const TraceKey*, int, const char*, int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnRoleChanged(int, const char*, int, int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnRoomMemberStatus(int, const char*, int, const char*) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnQueryUserInfo(int, const char*, const char*) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnLumoMemberVoice(const char*, const uint16_t*, int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnUpdateUserInfo(int, const char*, int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnEnableTranslate(const char*, int, int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnEnableMagicVoice(const char*, const char*, bool, int, const char*) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::OnRealTimeTranslateText(const char*, uint32_t, const char*, uint32_t, const char*) {
  NV_PENDING_HANDLER();
}
void NimbrelVoiceEngine::SendVoiceData(const void*, int, int* firstFlag, int*) {
  NV_PENDING_HANDLER();
  if (firstFlag) *firstFlag = 1;
}
void NimbrelVoiceEngine::PlayAudioFileCallback() { NV_PENDING_HANDLER(); }

}  // namespace nimbrel_voice
