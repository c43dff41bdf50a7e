// NimbrelVoice: the C++ interface.
//
// GetVoiceEngine() returns the library's one engine object as nimbrel_voice::INimbrelVoiceEngine;
// the game derives from nimbrel_voice::INimbrelVoiceNotify and hands an instance to SetNotify.
// The library calls the notify only from Poll, on the thread that calls Poll.
//
// Both classes are called through their virtual tables: the order of their operations is part of
// the binary interface and never changes. Codes and shared types are those of NimbrelVoice.h.
#ifndef NIMBREL_VOICE_ENGINE_INTERFACE_H
#define NIMBREL_VOICE_ENGINE_INTERFACE_H

#include <stdint.h>

#include "NimbrelVoice.h"

namespace nimbrel_voice {

// The game's receiving end for results. A derived class that overrides one OnMemberVoice form
// hides the other from calls made through the derived type, unless it overrides both or adds a
// using declaration.
class NIMBREL_VOICE_API INimbrelVoiceNotify {
 public:
  INimbrelVoiceNotify();
  INimbrelVoiceNotify(const INimbrelVoiceNotify& other);
  INimbrelVoiceNotify& operator=(const INimbrelVoiceNotify& other);
  // The virtual destructor is declared ahead of the callbacks and so comes before them in the
  // virtual table; moving it would shift their slots.
  virtual ~INimbrelVoiceNotify();

  // Every callback has a default body: the two OnMemberVoice forms do nothing, the others log
  // that the game has not implemented them. Override what the game needs.
  virtual void OnJoinRoom(NimbrelVoiceCompleteCode code, const char* roomName, int memberId);
  virtual void OnMemberVoice(const char* roomName, unsigned int memberId, int status);
  // The poll message behind this form carries pairs of member id and status, and count counts
  // pairs: with count 3, members holds six words, the id of pair i at 2 * i and its status at 2 *
  // i + 1.
  virtual void OnMemberVoice(const unsigned int* members, int count);
  virtual void OnRoleChanged(NimbrelVoiceCompleteCode code, const char* roomName, int memberId, int role);
  virtual void OnStatusUpdate(NimbrelVoiceCompleteCode code, const char* roomName, int memberId);
  virtual void OnQuitRoom(NimbrelVoiceCompleteCode code, const char* roomName);
  // Compare the code with the NM_ON_ constants only. 12289 means here that the key was received,
  // while the same number returned by ApplyMessageKey means the request failed to start.
  virtual void OnApplyMessageKey(NimbrelVoiceCompleteCode code);
  virtual void OnRecording(const unsigned char* data, unsigned int length);
  // Success is 12293, which as a call result stands for a failed upload. The fileId given here is
  // what DownloadRecordedFile, SpeechToText and SpeechTranslate take.
  virtual void OnUploadFile(NimbrelVoiceCompleteCode code, const char* filePath, const char* fileId);
  virtual void OnDownloadFile(NimbrelVoiceCompleteCode code, const char* filePath, const char* fileId);
  // 12297 reports playback to the end and 4099 a file that could not be played.
  virtual void OnPlayRecordedFile(NimbrelVoiceCompleteCode code, const char* filePath);
  virtual void OnSpeechToText(NimbrelVoiceCompleteCode code, const char* fileId, const char* result);
  virtual void OnStreamSpeechToText(NimbrelVoiceCompleteCode code, int error, const char* result,
                                    const char* voicePath);
  // NV_EVENT_CAPTURE_LOST and NV_EVENT_RENDER_LOST also follow ordinary stops, such as closing the
  // microphone or speaker, so neither is proof of a device fault.
  virtual void OnEvent(NimbrelVoiceEvent event, const char* info);
  virtual void OnMuteSwitchResult(int result);
  // Three poll messages end here: the report's result, its check and keyword detection. The code
  // has to be read to tell them apart, for example 24577 for an answer of the report service and
  // 24580 for no keyword.
  virtual void OnReportPlayer(NimbrelVoiceCompleteCode code, const char* info);
  // The fileId and fileIndex pair names one saved-voice file, in the form that SetPlayFileIndex
  // and DelAllSaveVoiceFile accept.
  virtual void OnSaveRecFileIndex(NimbrelVoiceCompleteCode code, const char* fileId, int fileIndex);
  virtual void OnRoomMemberInfo(NimbrelVoiceCompleteCode code, const char* roomName, int memberId,
                                const char* openId);
  virtual void OnSpeechTranslate(NimbrelVoiceCompleteCode code, const char* sourceText, const char* translatedText,
                                 const char* translatedFileId, int duration);
  // Runs once per target language, so a recording started with three targets can bring three
  // calls, told apart by targetLanguage.
  virtual void OnRSTS(NimbrelVoiceCompleteCode code, SpeechLanguageType sourceLanguage,
                      SpeechLanguageType targetLanguage, const char* sourceText, const char* translatedText,
                      const char* translatedFileId, int duration);
  virtual void OnTextToSpeech(NimbrelVoiceCompleteCode code, const char* text, SpeechLanguageType language,
                              const char* fileId);
  // The record's memberId is 0xFFFFFFFF when unknown, so check it before using it as an id.
  virtual void OnQueryUserInfo(NimbrelVoiceCompleteCode code, const char* roomName, const LumoMemberInfo* member);
  virtual void OnLumoMemberVoice(const char* roomName, const unsigned int* members, int count);
  virtual void OnQueryLumoMembers(NimbrelVoiceCompleteCode code, const char* roomName, const LumoMemberInfo* members,
                                  int count);
  virtual void OnUpdateUserInfo(NimbrelVoiceCompleteCode code, const char* roomName, unsigned int memberId);
  virtual void OnUpdateMicLevel(int level);
  virtual void OnEnableTranslate(NimbrelVoiceCompleteCode code, const char* roomName, RealTimeTranslateType type);
  virtual void OnRealTimeTranslateText(const char* roomName, unsigned int memberId, const char* sessionId,
                                       unsigned int sequence, const char* text);
  virtual void OnEnableMagicVoice(NimbrelVoiceCompleteCode code, const char* roomName, const char* magicType,
                                  bool enable);
  // Code 4096 covers both speech played to its end and speech stopped by TextToStreamSpeechStop;
  // 4101 means it failed.
  virtual void OnTextToStreamSpeech(NimbrelVoiceCompleteCode code, const char* text, int error);
};

// The first eighty operations of the engine interface.
class INimbrelVoiceEngineExtension {
 public:
  // Has to come before the first join. The per-room microphone and speaker switches below are
  // meant for this mode.
  virtual int EnableMultiRoom(bool enable) = 0;
  virtual int EnableRoomMicrophone(const char* roomName, bool enable) = 0;
  virtual int EnableRoomSpeaker(const char* roomName, bool enable) = 0;
  virtual int SetBGMPath(const char* path) = 0;
  virtual int EnableNativeBGMPlay(bool enable) = 0;
  virtual int StartBGMPlay() = 0;
  virtual int SetBGMVol(int volume) = 0;
  virtual int PauseBGMPlay() = 0;
  virtual int ResumeBGMPlay() = 0;
  virtual int GetBGMPlayState() = 0;
  virtual int StopBGMPlay() = 0;
  // The second entries of the token forms; each forwards to the token form further down.
  virtual int JoinTeamRoomWithToken(const char* roomName, const char* token, int timestamp, int msTimeout) = 0;
  // Role is 1 for a speaker and 2 for audience.
  virtual int JoinNationalRoomWithToken(const char* roomName, int role, const char* token, int timestamp,
                                        int msTimeout) = 0;
  virtual int ApplyMessageKeyWithToken(const char* token, int timestamp, int msTimeout) = 0;
  virtual int SpeechToTextWithToken(const char* fileId, const char* token, int timestamp, int msTimeout,
                                    int language) = 0;
  virtual int EnableSpeakerOn(bool enable) = 0;
  // The range is 0 to 1000 percent with 100 as the default, so values above 100 boost the signal;
  // the speaker volume below tops out at 100.
  virtual int SetMicVolume(int volume) = 0;
  virtual int SetSpeakerVolume(int volume) = 0;
  // Level and error share the return value: 0 to 100 is a level, while 4105 means not initialised.
  virtual int GetMicLevel(bool fadeOut) = 0;
  virtual int GetSpeakerLevel() = 0;
  virtual int GetMicState() = 0;
  virtual int GetSpeakerState() = 0;
  virtual int TestMic() = 0;
  virtual bool IsSpeaking() = 0;
  virtual int SetHeadSetState(int state) = 0;
  virtual int SetBluetoothState(int state) = 0;
  virtual void EnableBluetoothSCO(bool enable) = 0;
  // Hands a device event of the game to the library's device-event handling.
  virtual void OnDeviceEvent(int type, const char* text) = 0;
  virtual int getAudioDeviceConnectionState() = 0;
  virtual int CheckDeviceMuteState() = 0;
  virtual int GetMuteResult() = 0;
  // Presets are 0 to 8, and both -1 and 9 switch the effects off.
  virtual int SetVoiceEffects(int mode) = 0;
  virtual int EnableReverb(bool enable) = 0;
  virtual int SetReverbMode(int mode) = 0;
  virtual int GetVoiceIdentify() = 0;
  virtual int SetServerInfo(const char* url) = 0;
  virtual int SetBitRate(int bitRate) = 0;
  virtual int SetDataFree(bool enable) = 0;
  virtual int SetLogCallBack(NimbrelVoiceLogCallback callback) = 0;
  virtual void EnableLog(bool enable) = 0;
  virtual int SetAudience(int* memberIds, int count, const char* roomName) = 0;
  virtual int ForbidMemberVoice(int memberId, bool forbid, const char* roomName) = 0;
  virtual int GetFileParam(const char* filePath, unsigned int* bytes, float* seconds) = 0;
  virtual int SetReportBufferTime(int seconds) = 0;
  // The two arrays run in parallel under one count: openIds[i] and memberIds[i] describe the same
  // player, so each needs count entries.
  virtual int SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds, int count) = 0;
  virtual int ReportPlayer(const char** openIds, int count, const char* extra) = 0;
  virtual int StartSaveVoice() = 0;
  virtual int StopSaveVoice() = 0;
  virtual int SetRecSaveTs(int timestamp) = 0;
  // 40961 is not a final failure: the file was not on disk and its download has started. 40962
  // means there is no file for that index.
  virtual int SetPlayFileIndex(const char* fileId, int fileIndex) = 0;
  virtual int StartPlaySaveVoiceTs(int timestamp) = 0;
  virtual int StopPlaySaveVoice() = 0;
  virtual int DelAllSaveVoiceFile(const char* fileId, int fileIndex) = 0;
  // With members null: the member count. Otherwise fills up to capacity records and returns the
  // number written; -1 when the room does not exist or capacity is too small.
  virtual int GetRoomMembers(const char* roomName, NimbrelVoiceRoomMember* members, int capacity) = 0;
  virtual int EnableCivilVoice(bool enable) = 0;
  virtual int SpeechTranslate(const char* fileId, SpeechLanguageType sourceLanguage, SpeechLanguageType targetLanguage,
                              int action, int msTimeout) = 0;
  virtual int TextToSpeech(const char* text, SpeechLanguageType language, int voiceType, int msTimeout) = 0;
  // The text is limited to 255 bytes, not characters, so multi-byte UTF-8 text reaches the limit
  // sooner.
  virtual int TextToStreamSpeechStart(const char* text, const char* voiceType, int msTimeout) = 0;
  virtual int TextToStreamSpeechStop() = 0;
  // targetLanguages holds targetCount entries, at most 16. The call needs voice mode 5, and is
  // refused with 12294 while the previous session still awaits its last reply.
  virtual int RSTSStartRecording(SpeechLanguageType sourceLanguage, const int* targetLanguages, int targetCount,
                                 int action, int msFlushLimit) = 0;
  virtual int RSTSStopRecording() = 0;
  // The command decides what pointer must refer to, and no size is passed along.
  // NV_INVOKE_DEVICE_RECORD needs 70 int32, NV_INVOKE_ENGINE_COUNTERS 62 and
  // NV_INVOKE_JITTER_SUMMARY 9.
  virtual int invoke(int command, int p1, int p2, void* pointer) = 0;
  virtual int EnableLumoMiniApp(const char* roomName, bool enable) = 0;
  virtual int QueryLumoMembers(const char* roomName) = 0;
  virtual int QueryUserInfo(const char* roomName, int value, const char* text) = 0;
  virtual int UpdateSelfInfo(const char* roomName, const char* info) = 0;
  virtual int SetCivilBinPath(const char* path) = 0;
  virtual int SetPlayerVolume(const char* playerId, int volume) = 0;
  // Delivers the volume through the pointer, unlike the C function of the same purpose, which
  // returns it.
  virtual int GetPlayerVolume(const char* playerId, int* volume) = 0;
  virtual int EnableKeyWordsDetect(bool enable) = 0;
  virtual int EnableTranslate(const char* roomName, bool enable, int parameter, RealTimeTranslateType type) = 0;
  virtual int EnableMagicVoice(const char* roomName, const char* magicType, bool enable) = 0;
  virtual bool IsPaused() = 0;
  virtual bool IsMemberBeForbidVoice(int memberId) = 0;
  virtual int GetMicVolume(int* volume) = 0;
  virtual int GetSpeakerVolume(int* volume) = 0;
  virtual bool IsMicOpen() = 0;
  virtual bool IsSpeakerOpen() = 0;
  virtual int Uninit() = 0;
  virtual int SetReporterInfoForAbord(const unsigned int* memberIds, int count) = 0;

 protected:
  // Protected and non-virtual, so a caller cannot delete the engine through this type and the
  // destructor takes no slot in the virtual table.
  ~INimbrelVoiceEngineExtension() = default;
};

// Inherited operations fill the front of the virtual table, so an operation added to the base
// would shift all those declared here.
class INimbrelVoiceEngine : public INimbrelVoiceEngineExtension {
 public:
  // Comes before Init, which otherwise answers 4098. SetMode follows Init, and Poll then has to
  // run regularly for results to arrive.
  virtual int SetAppInfo(const char* appId, const char* appKey, const char* openId) = 0;
  virtual int Init() = 0;
  // Poll calls into this object, so it has to stay alive for as long as Poll may still use it.
  virtual int SetNotify(INimbrelVoiceNotify* notify) = 0;
  // NV_MODE_HIGHQUALITY is stored as NV_MODE_REALTIME, so the two behave as one mode afterwards.
  virtual int SetMode(NimbrelVoiceMode mode) = 0;
  // Reports the talking members and delivers at most one queued result to the notify.
  virtual int Poll() = 0;
  virtual int Pause() = 0;
  virtual int Resume() = 0;
  // A return of 0 only says that the join has started; OnJoinRoom brings the outcome. The time-out
  // has to lie between 5000 and 60000 ms.
  virtual int JoinTeamRoom(const char* roomName, const char* token, int timestamp, int msTimeout) = 0;
  virtual int JoinTeamRoom(const char* roomName, int msTimeout) = 0;
  virtual int JoinRangeRoom(const char* roomName, int msTimeout) = 0;
  virtual int JoinNationalRoom(const char* roomName, int role, const char* token, int timestamp, int msTimeout) = 0;
  virtual int JoinNationalRoom(const char* roomName, int role, int msTimeout) = 0;
  virtual int UpdateCoordinate(const char* roomName, int64_t x, int64_t y, int64_t z, int64_t r) = 0;
  // The role comes first here and the room name second, the reverse of JoinNationalRoom.
  virtual int ChangeRole(int role, const char* roomName) = 0;
  virtual int OpenMic() = 0;
  virtual int CloseMic() = 0;
  virtual int OpenSpeaker() = 0;
  virtual int CloseSpeaker() = 0;
  virtual int QuitRoom(const char* roomName, int msTimeout) = 0;
  virtual int ApplyMessageKey(const char* token, int timestamp, int msTimeout) = 0;
  virtual int ApplyMessageKey(int msTimeout) = 0;
  virtual int StartRecording(const char* filePath, bool flag) = 0;
  virtual int StopRecording() = 0;
  virtual int UploadRecordedFile(const char* filePath, int msTimeout, bool permanent) = 0;
  virtual int DownloadRecordedFile(const char* fileId, const char* filePath, int msTimeout, bool permanent) = 0;
  virtual int PlayRecordedFile(const char* filePath) = 0;
  virtual int StopPlayFile() = 0;
  virtual int SpeechToText(const char* fileId, const char* token, int timestamp, int msTimeout, int language) = 0;
  // msTimeout and language are both plain integers, so swapping them still compiles. The token
  // form above has the same order at its end.
  virtual int SpeechToText(const char* fileId, int msTimeout, int language) = 0;

 protected:
  ~INimbrelVoiceEngine() = default;
};

}  // namespace nimbrel_voice

extern "C" {
// The engine object, created on first call (never destroyed); null only when it cannot be
// allocated. A game that later uses the C functions must still call NimbrelVoice_CreateInstance.
NIMBREL_VOICE_API nimbrel_voice::INimbrelVoiceEngine* GetVoiceEngine();
// The engine object when it exists; creates nothing.
NIMBREL_VOICE_API nimbrel_voice::INimbrelVoiceEngine* GetVoiceEngine_OrNull();
}

#endif  // NIMBREL_VOICE_ENGINE_INTERFACE_H
