// The one object behind the public surface. It owns the audio engine and the notify adapters,
// keeps the set-up state, the room bookkeeping and the queue of results that Poll drains.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "INimbrelVoiceEngine.h"
#include "IVoiceExtensionPlugin.h"
#include "engine/src/libinterface/engine.h"
#include "platform/critical_section.h"
#include "src/NimbrelVoiceConfig.h"
#include "src/NimbrelVoiceHttp.h"
#include "src/NimbrelVoiceReportPlayer.h"
#include "src/PollMessage.h"
#include "src/cdnv_vister.h"
#include "src/speech_clients.h"
#include "src/time_of_day.h"

namespace nimbrel_voice {

class KivNetNotify;
class CDNVRoomNotify;
class CDNVNotify;

// Poll message codes (what): the public numbers of NimbrelVoice.h.
enum PollMessageCode {
  kMsgJoinRoom = NV_MSG_JOIN_ROOM,
  kMsgQuitRoom = NV_MSG_QUIT_ROOM,
  kMsgUpload = NV_MSG_UPLOAD,
  kMsgDownload = NV_MSG_DOWNLOAD,
  kMsgMemberVoice = NV_MSG_MEMBER_VOICE,
  kMsgApplyMessageKey = NV_MSG_APPLY_MESSAGE_KEY,
  kMsgPlayFileDone = NV_MSG_PLAY_FILE_DONE,
  kMsgSpeechToText = NV_MSG_SPEECH_TO_TEXT,
  kMsgStatusUpdate = NV_MSG_STATUS_UPDATE,
  kMsgStreamSpeechToText = NV_MSG_STREAM_SPEECH_TO_TEXT,
  kMsgRoleChanged = NV_MSG_ROLE_CHANGED,
  kMsgDeviceEvent = NV_MSG_DEVICE_EVENT,
  kMsgMuteSwitch = NV_MSG_MUTE_SWITCH,
  kMsgReportPlayer = NV_MSG_REPORT_PLAYER,
  kMsgCheckReport = NV_MSG_CHECK_REPORT,
  kMsgSaveRecFileIndex = NV_MSG_SAVE_REC_FILE_INDEX,
  kMsgRoomMemberInfo = NV_MSG_ROOM_MEMBER_INFO,
  kMsgSpeechTranslate = NV_MSG_SPEECH_TRANSLATE,
  kMsgRSTS = NV_MSG_RSTS,
  kMsgTextToSpeech = NV_MSG_TEXT_TO_SPEECH,
  kMsgTextTranslate = NV_MSG_TEXT_TRANSLATE,
  kMsgQueryLumoMembers = NV_MSG_QUERY_LUMO_MEMBERS,
  kMsgQueryUserInfo = NV_MSG_QUERY_USER_INFO,
  kMsgLumoMemberVoice = NV_MSG_LUMO_MEMBER_VOICE,
  kMsgUpdateUserInfo = NV_MSG_UPDATE_USER_INFO,
  kMsgKeywordReport = NV_MSG_KEYWORD_REPORT,
  kMsgEnableTranslate = NV_MSG_ENABLE_TRANSLATE,
  kMsgMicLevel = NV_MSG_MIC_LEVEL,
  kMsgEnableMagicVoice = NV_MSG_ENABLE_MAGIC_VOICE,
  kMsgRealTimeTranslateText = NV_MSG_REAL_TIME_TRANSLATE_TEXT,
  kMsgTextToStreamSpeech = NV_MSG_TEXT_TO_STREAM_SPEECH,
};

// The multi-room agent table has 16 slots.
constexpr int kMaxRooms = 16;
// The longest room name, server URL, application id, application key, open id or token that a
// room agent takes for a join (longer ones it refuses, with the agent already registered).
constexpr size_t kMaxRoomText = 511;
inline bool TooLongForRoom(const char* text) { return text && strnlen(text, kMaxRoomText + 1) > kMaxRoomText; }
// Words of the member-voice buffer: 50 (member id, status) pairs.
constexpr int kMemberVoiceWords = 100;

// Parses the region from the start of a server URL: "udp://" + a country code + "." gives that
// country; "udp://capi." gives ("capi", 156); "udp://sgp." gives ("sg", 702); otherwise ("cn", 156).
void ParseServerUrl(const char* url, std::string* regionWord, int* regionCode);

// The headset and Bluetooth states as last given by the game; Init hands the ones set before it
// to the audio engine.
extern std::atomic<uint8_t> g_headsetState;
extern std::atomic<uint8_t> g_bluetoothState;

class NimbrelVoiceEngine : public ZorvanKiv::IRSTTNotify,
                           public INimbrelVoiceEngine,
                           public Nimbrel::ExtensionPlugin::IVoiceExtensionPlugin,
                           public CProcessingGraphNotify,
                           public NimbrelVoiceConfigNotify,
                           public ZorvanKiv::IRecDataNotify,
                           public ZorvanKiv::IRSTSEnc,
                           public ZorvanKiv::ISpeechNotify {
 public:
  NimbrelVoiceEngine();
  // Never runs in the library (the engine lives until the process ends); releases what the
  // object created for hosts and tests that make their own.
  virtual ~NimbrelVoiceEngine();
  NimbrelVoiceEngine(const NimbrelVoiceEngine&) = delete;
  NimbrelVoiceEngine& operator=(const NimbrelVoiceEngine&) = delete;

  static const char* GetSdkVersion();

  // ZorvanKiv::IRSTTNotify
  void OnRSTT(int type, int status, const char* result, const char* recordPath, uint32_t recordStartMs,
              uint32_t recordEndMs) override;

  // The class's own operations, in this order.
  // The C# bridge: writes the next message into the caller's buffer (0), nothing to deliver
  // (4108), or a missing, empty or too small buffer (4101; the message stays queued).
  virtual int Poll(unsigned char* buffer, int length);
  virtual int Deinit();
  virtual int SetMaxMessageLength(int msTime);
  virtual int CaptureMicrophoneData(bool on);
  virtual int CheckReportedState(const char* openId);
  virtual int GetDeviceCount(int kind);
  virtual int DescribleDevice(int kind, int index, char* buffer1024);
  virtual int SelectDevice(int kind, const char* deviceId);
  virtual int SelectDeviceByIndex(int kind, int index);
  virtual int GetSelDevice(int kind, int* out);
  virtual int EnableLoopRender(bool on);
  virtual void IsEnableLoopRender(bool* out);
  virtual bool UpdateMemVol_Mem(const char* openId, int memberId);
  virtual bool ClearPlayerVolumes();

  // INimbrelVoiceEngineExtension
  int EnableMultiRoom(bool enable) override;
  int EnableRoomMicrophone(const char* roomName, bool enable) override;
  int EnableRoomSpeaker(const char* roomName, bool enable) override;
  int SetBGMPath(const char* path) override;
  int EnableNativeBGMPlay(bool enable) override;
  int StartBGMPlay() override;
  int SetBGMVol(int volume) override;
  int PauseBGMPlay() override;
  int ResumeBGMPlay() override;
  int GetBGMPlayState() override;
  int StopBGMPlay() override;
  int JoinTeamRoomWithToken(const char* roomName, const char* token, int timestamp, int msTimeout) override;
  int JoinNationalRoomWithToken(const char* roomName, int role, const char* token, int timestamp,
                                int msTimeout) override;
  int ApplyMessageKeyWithToken(const char* token, int timestamp, int msTimeout) override;
  int SpeechToTextWithToken(const char* fileId, const char* token, int timestamp, int msTimeout,
                            int language) override;
  int EnableSpeakerOn(bool enable) override;
  int SetMicVolume(int volume) override;
  int SetSpeakerVolume(int volume) override;
  int GetMicLevel(bool fadeOut) override;
  int GetSpeakerLevel() override;
  int GetMicState() override;
  int GetSpeakerState() override;
  int TestMic() override;
  bool IsSpeaking() override;
  int SetHeadSetState(int state) override;
  int SetBluetoothState(int state) override;
  void EnableBluetoothSCO(bool enable) override;
  void OnDeviceEvent(int type, const char* text) override;
  int getAudioDeviceConnectionState() override;
  int CheckDeviceMuteState() override;
  int GetMuteResult() override;
  int SetVoiceEffects(int mode) override;
  int EnableReverb(bool enable) override;
  int SetReverbMode(int mode) override;
  int GetVoiceIdentify() override;
  int SetServerInfo(const char* url) override;
  int SetBitRate(int bitRate) override;
  int SetDataFree(bool enable) override;
  int SetLogCallBack(NimbrelVoiceLogCallback callback) override;
  void EnableLog(bool enable) override;
  int SetAudience(int* memberIds, int count, const char* roomName) override;
  int ForbidMemberVoice(int memberId, bool forbid, const char* roomName) override;
  int GetFileParam(const char* filePath, unsigned int* bytes, float* seconds) override;
  int SetReportBufferTime(int seconds) override;
  int SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds, int count) override;
  int ReportPlayer(const char** openIds, int count, const char* extra) override;
  int StartSaveVoice() override;
  int StopSaveVoice() override;
  int SetRecSaveTs(int timestamp) override;
  int SetPlayFileIndex(const char* fileId, int fileIndex) override;
  int StartPlaySaveVoiceTs(int timestamp) override;
  int StopPlaySaveVoice() override;
  int DelAllSaveVoiceFile(const char* fileId, int fileIndex) override;
  int GetRoomMembers(const char* roomName, NimbrelVoiceRoomMember* members, int capacity) override;
  int EnableCivilVoice(bool enable) override;
  int SpeechTranslate(const char* fileId, SpeechLanguageType sourceLanguage, SpeechLanguageType targetLanguage,
                      int action, int msTimeout) override;
  int TextToSpeech(const char* text, SpeechLanguageType language, int voiceType, int msTimeout) override;
  int TextToStreamSpeechStart(const char* text, const char* voiceType, int msTimeout) override;
  int TextToStreamSpeechStop() override;
  int RSTSStartRecording(SpeechLanguageType sourceLanguage, const int* targetLanguages, int targetCount, int action,
                         int msFlushLimit) override;
  int RSTSStopRecording() override;
  int invoke(int command, int p1, int p2, void* pointer) override;
  int EnableLumoMiniApp(const char* roomName, bool enable) override;
  int QueryLumoMembers(const char* roomName) override;
  int QueryUserInfo(const char* roomName, int value, const char* text) override;
  int UpdateSelfInfo(const char* roomName, const char* info) override;
  int SetCivilBinPath(const char* path) override;
  int SetPlayerVolume(const char* playerId, int volume) override;
  int GetPlayerVolume(const char* playerId, int* volume) override;
  int EnableKeyWordsDetect(bool enable) override;
  int EnableTranslate(const char* roomName, bool enable, int parameter, RealTimeTranslateType type) override;
  int EnableMagicVoice(const char* roomName, const char* magicType, bool enable) override;
  bool IsPaused() override;
  bool IsMemberBeForbidVoice(int memberId) override;
  int GetMicVolume(int* volume) override;
  int GetSpeakerVolume(int* volume) override;
  bool IsMicOpen() override;
  bool IsSpeakerOpen() override;
  int Uninit() override;
  int SetReporterInfoForAbord(const unsigned int* memberIds, int count) override;

  // INimbrelVoiceEngine
  int SetAppInfo(const char* appId, const char* appKey, const char* openId) override;
  int Init() override;
  int SetNotify(INimbrelVoiceNotify* notify) override;
  int SetMode(NimbrelVoiceMode mode) override;
  int Poll() override;
  int Pause() override;
  int Resume() override;
  int JoinTeamRoom(const char* roomName, const char* token, int timestamp, int msTimeout) override;
  int JoinTeamRoom(const char* roomName, int msTimeout) override;
  int JoinRangeRoom(const char* roomName, int msTimeout) override;
  int JoinNationalRoom(const char* roomName, int role, const char* token, int timestamp, int msTimeout) override;
  int JoinNationalRoom(const char* roomName, int role, int msTimeout) override;
  int UpdateCoordinate(const char* roomName, int64_t x, int64_t y, int64_t z, int64_t r) override;
  int ChangeRole(int role, const char* roomName) override;
  int OpenMic() override;
  int CloseMic() override;
  int OpenSpeaker() override;
  int CloseSpeaker() override;
  int QuitRoom(const char* roomName, int msTimeout) override;
  int ApplyMessageKey(const char* token, int timestamp, int msTimeout) override;
  int ApplyMessageKey(int msTimeout) override;
  int StartRecording(const char* filePath, bool flag) override;
  int StopRecording() override;
  int UploadRecordedFile(const char* filePath, int msTimeout, bool permanent) override;
  int DownloadRecordedFile(const char* fileId, const char* filePath, int msTimeout, bool permanent) override;
  int PlayRecordedFile(const char* filePath) override;
  int StopPlayFile() override;
  int SpeechToText(const char* fileId, const char* token, int timestamp, int msTimeout, int language) override;
  int SpeechToText(const char* fileId, int msTimeout, int language) override;

  // Nimbrel::ExtensionPlugin::IVoiceExtensionPlugin (QuitRoom, the microphone and speaker
  // operations and SetMode are the ones above).
  const char* GetVersion() override;
  void SetObserver(Nimbrel::ExtensionPlugin::IExtensionPluginObserver* observer) override;
  int JoinNationalRoom(const char* roomName, int msTimeout) override;
  int GetMode() override;
  int ChangeRole(int role) override;

  // CProcessingGraphNotify
  void OnMuteSwitchResult(int result) override;
  void onReportKeyWords(bool found) override;
  void onDeviceEvent(int type, const char* text) override;
  void onUpdateMicLevel(int level) override;
  void OnRestartRequest() override;

  // NimbrelVoiceConfigNotify: the outcome of a remote audio configuration request.
  void OnConfig(int code) override;

  // ZorvanKiv::IRecDataNotify
  void OnRecNodeData(const void* data, int length, int index) override;

  // ZorvanKiv::IRSTSEnc
  void BeginRSTS() override;
  void RSTSProcess(const void* frame, int length) override;
  void EndRSTS() override;

  // ZorvanKiv::ISpeechNotify
  int SpeechNotify(int eventId, int p1, intptr_t p2, int reserved) override;

  // Result handlers, called by the adapters on the registry's, the engine's and HTTP threads.
  void OnJoinDone(const TraceKey* key, int status, const char* roomName, int memberId);
  void OnStatusUpdate(int status, const char* roomName, int memberId);
  void OnQuitDone(const TraceKey* key, int status, const char* roomName, int memberId);
  void OnQuitFinally(const TraceKey* key, int status, const char* roomName, int memberId);
  void OnRoleChanged(int status, const char* roomName, int memberId, int role);
  void OnRoomMemberStatus(int status, const char* roomName, int memberId, const char* openId);
  void OnQueryUserInfo(int status, const char* roomName, const char* infoText);
  void OnLumoMemberVoice(const char* roomName, const uint16_t* memberIds, int count);
  void OnUpdateUserInfo(int status, const char* roomName, int memberId);
  void OnEnableTranslate(const char* roomName, int type, int error);
  void OnEnableMagicVoice(const char* roomName, const char* magicType, bool enable, int error,
                          const char* errorMessage);
  void OnRealTimeTranslateText(const char* roomName, uint32_t memberId, const char* sessionId, uint32_t sequence,
                               const char* text);
  void OnApplyAuthKey(int status, const char* key, const char* address1, const char* address2, const char* address3,
                      const char* address4, const char* subBusinessId, const char* miniAppId,
                      const char* miniAppUrl);
  void OnSTT(int status, const char* fileId, const char* text);
  // Results of the speech clients (their request and render threads): one poll message each.
  void OnSpeechTranslate(int code, const char* sourceText, const char* targetText, const char* targetFileId,
                         int duration);
  void OnTextToSpeech(int code, const char* text, int language, const char* fileId);
  void OnTextTranslate(int code, int sourceLanguage, const char* sourceText, int targetLanguage,
                       const char* targetText);
  void OnTextToStreamSpeech(int code, const char* text, int errorDetail);
  // One target language of a finished real-time speech translation session (its task thread).
  void OnRSTS(int code, int sourceLanguage, int targetLanguage, const char* sourceText, const char* targetText,
              const char* targetFileId, int duration);
  // A captured packet for the rooms (the engine's send path). The network sink's out-values:
  // *notSent = 1 when no room took the packet, *heldBack counts rooms whose microphone is off.
  void SendVoiceData(const void* data, int length, int* notSent, int* heldBack);
  // The end of a played file (an audio engine thread; reason 0, or kPlayFileFailed for a file
  // that could not be played): OnPlayRecordedFile, or the next saved-voice segment, which the
  // next Poll starts on the game's thread.
  void PlayAudioFileCallback(int reason = 0);
  // Finished transfers of the message clients (HTTP threads): channel state, client kind, file
  // index.
  void OnUploadDone(int state, int kind, int fileIndex);
  void OnDownloadDone(int state, int kind, int fileIndex);
  // Results of the player reporters: message 14 (code, answer body) and 15 (code, open id, body).
  void OnReportPlayer(int code, const char* text, int length);
  void OnCheckReported(int code, const char* openId, const char* body);
  // The message client, whose key and addresses the reporters copy.
  CNimbrelVoiceHttp& MessageClient() { return m_voiceHttp; }

  // The name of the multi-room slot `index` with a zero after it: its length, or 0 when multi-room
  // is off, the slot is empty or the buffer is not longer than the name.
  int QueryRoomName(char* buffer, int length, int index);

  // The queue that Poll drains; any thread may push.
  CLockedQueue& Queue() { return m_queue; }
  ZorvanKiv::ISpeechEngine* AudioEngine() const { return m_pKiv; }
  bool IsInitialised() const { return m_bInit; }
  // A restart that an engine thread asked for (OnRestartRequest) runs here, on the game's thread:
  // every export and both Poll forms call this first.
  void RunPendingRestart();

 protected:
  // The retry of a failed upload or download on the message client's current address: 0 when it
  // was posted.
  virtual int RetryMessageTransfer(bool upload);
  // Routes the facade to another room registry (hosts embedding their own, tests).
  void UseRoomRegistry(zorvan::ICDNVister* registry) { m_pVister = registry; }
  // What the destructor does: the audio engines stop and go (their threads joined) before the
  // adapters they call. A class derived from this one calls it from its own destructor, while the
  // object is still whole for the engine threads that call it back. Runs once; later calls do
  // nothing.
  void Teardown();

  int SetRegion(const char* regionWord, int regionCode);
  // Level-5 log and 4105 when Init has not run.
  bool CheckInit() const;
  // The member-voice report of the callback poll, and the member-voice message of the buffer poll.
  void ReportMemberVoice();
  // The buffer poll with an empty queue in real-time mode: the member-voice message written, or
  // held when the buffer is too small (4101). A held message is never written as it stood: the
  // next one is built from its pairs with what changed since laid over them (a member that
  // stopped talking meanwhile is not lost, nor one that started reported as silent).
  int PollMemberVoice(unsigned char* buffer, int length);
  // Takes the talking members into the held pairs (per room, a room's status replacing the held
  // one of the same member) and builds the message from them; false when nobody is in them.
  // Under m_heldVoiceLock.
  bool BuildMemberVoiceMessage(PollMessage* message);
  // The talking members of the current single-room room into `words` (kMemberVoiceWords): the
  // number of pairs, or -1 without a current room; `roomName` (when not null) gets the room's
  // name. TakeSlotName copies the name of a multi-room slot (false for an empty slot). Each poll
  // uses words and names of its own, so that polls on several game threads at once do not share
  // them.
  int TakeSingleRoomVoice(uint32_t* words, std::string* roomName = nullptr);
  bool TakeSlotName(int slot, std::string* roomName);
  // The last joined room's name and member id, read under the room lock.
  void CurrentRoom(std::string* roomName, int* memberId);
  // The retry rule of failed uploads (code 3) and downloads (4): true when a retry was posted
  // and the message is dropped.
  bool RetryFailedTransfer(const PollMessage& message);
  // Posts a player report whose voice has been uploaded (code 14).
  void PostPlayerReport();
  void DispatchMessage(const PollMessage& message);
  // The buffer poll's treatment of a popped message before it is written: false when the message
  // is consumed without being written.
  bool PrepareBridgeMessage(PollMessage* message);
  void NotifyObserverOfJoin(const PollMessage& message);
  void ForgetCurrentAgents();

  // Voice mode and engine start.
  int StartKiv();
  int StopKiv();
  int ChangeVoiceMode(int mode);
  // The checks that open Pause and Resume (init, audio engine): 0, or the refusal with its trace
  // ended.
  int CheckPauseResume(const TraceKey* key) const;
  // A received remote configuration without its defaults flag: word 45 to the registry, the audio
  // block to the engine (command 8400). The first form applies the configuration received so far.
  void Apply3AConfig();
  void Apply3AConfig(Remote3AConfig& config);

  // Rooms.
  enum JoinForm { kJoinTeam, kJoinTeamToken, kJoinRange, kJoinNational, kJoinNationalToken };
  int StartJoin(JoinForm form, TraceKey* key, const char* roomName, int role, const char* token,
                int64_t tokenTime, int msTimeout);
  int TimeOutCheck(int msTimeout);
  int RealTimeModeCheck();
  int IsRecordingCheck();
  void Check3AConfig();
  int IndexAgent(zorvan::IRoomAgent* agent);
  void ReleaseAgentIndex(zorvan::IRoomAgent* agent);
  // Drops an agent that is going away from the current agents and the multi-room table (under
  // the room lock), so that no pointer to it survives its removal by the registry.
  void ForgetAgent(zorvan::IRoomAgent* agent, const char* roomName);

  // The bodies of the microphone and speaker switches (key null: no sub-trace).
  int OpenMicBody(const TraceKey* key);
  int CloseMicBody(const TraceKey* key);
  int SpeakerBody(const TraceKey* key, bool on);

  // Room statistics and the configuration-state report.
  bool SampleReport();
  void ReportKiv(zorvan::IRoomAgent* agent);
  void ReportLumoData(zorvan::IRoomAgent* agent);
  void ReportKivJBStat(zorvan::IRoomAgent* agent);
  void ReportCDNV(zorvan::IRoomAgent* agent, bool flag);
  void ReportConfigState(bool afterAnswer, int code);

  // Offline messages: the checks of the message calls (0 or their refusal), the microphone of a
  // recording, and the code of a channel state (0, 12294 busy, 20483 failed or unusable answer).
  int MessageModeCheck();
  int AuthKeyCheck();
  bool IsPathAccess(const char* filePath);
  int EnableOutput();
  int DisableOutput();
  int HttpErrToVoiceErr(int state);
  // Logs a channel's state before a transfer: true when it is busy.
  bool IsChannelBusy(int state);
  // The checks that open an upload or a download (init, mode, key, recording, time-out).
  int TransferChecks(int msTimeout);
  // Counts a permanent upload of the open id: false when its limit is reached.
  bool CheckPermanentFileNum();

  // Saved voice: segment uploads and downloads through the saved-voice client and the segment
  // files "<folder>/<file id>_<index>.voice".
  int UploadRecData(const void* data, int length, int index);
  int DownloadRecData(const char* fileId, const char* filePath, int index);
  void DownSaveVoiceWithIndex(int index);
  std::string GetFullFileNameWithIndex(int index);
  int GetFullFileNamewithFileidAndFileIndex(const char* fileId, int index, std::string* path);
  int CheckFileIndexExists(int index);
  // The next saved-voice segment that a finished playback asked for (game's thread, from Poll).
  void RunPendingPlayback();

  // The key-value reports of refused or failed file speech translation and text-to-speech calls.
  void ReportSpeechTranslateError(int result, const char* fileId, int sourceLanguage, int targetLanguage,
                                  int action);
  void ReportTextToSpeechError(int result, int language);

  // Civil-voice detection and the magic-voice key-value report.
  int StartCivilDetect();
  void ReportMagicVoice(int code, const char* roomName, const char* magicType, bool enable, int64_t costSeconds,
                        bool resultForm);

  // Set-up state. The real-time state: 0 idle, 2 in a room, 3 quitting.
  std::atomic<int> m_nRealtimeState{0};
  INimbrelVoiceNotify* m_pNotify = nullptr;
  bool m_bAppInfo = false;
  bool m_bInit = false;
  std::atomic<int> m_nMode{NV_MODE_UNSET};
  bool m_bRecording = false;
  std::string m_strUploadFilePath, m_strUploadFileId, m_strDownloadFilePath, m_strDownloadFileId;
  std::string m_strPlayFilePath;
  // key applied / key applying: written on the room task thread, read on the game's thread.
  std::atomic<bool> m_bAuthKey{false}, m_bAuthKeyRequested{false};
  bool m_bPlayingFile = false;
  std::atomic<bool> m_bPaused{false};
  CLockedQueue m_queue;
  std::string m_strServerUrl;
  ZorvanKiv::ISpeechEngine* m_pKiv = nullptr;
  KivNetNotify* m_pNetNotify = nullptr;
  CDNVRoomNotify* m_pRoomNotify = nullptr;
  CDNVNotify* m_pVisterNotify = nullptr;
  CNimbrelVoiceHttp m_voiceHttp{0};
  CNimbrelVoiceHttp m_saveVoiceHttp{1};
  // Offline messages: the microphone was opened for a recording; permanent uploads per open id.
  bool m_bMicForMessages = false;
  std::map<std::string, int> m_permanentCounts;
  // Saved voice: file ids by segment index (under their lock), the segment being played, and
  // whether a saved playback runs and a finished segment waits for the next one.
  platform::GuardedSection m_fileIndexLock{true};
  std::map<int, std::string> m_fileIndexMap;
  std::atomic<int> m_nPlayFileIndex{0};
  std::atomic<bool> m_bSavedPlayback{false};
  std::atomic<bool> m_bNextSegmentPending{false};
  std::string m_strOsDesc;
  std::string m_strNetType = "Unknown";
  // The last joined room and member id, and the network type text: under the room lock.
  std::string m_strRoomName;
  int m_nMemberId = -1;
  std::atomic<int> m_nRole{0};
  std::string m_strOpenId, m_strAppId, m_strAppKey;
  int m_nRegion = 156;
  Nimbrel::ExtensionPlugin::IVoiceExtensionPluginObserver* m_pObserver = nullptr;

  // Room bookkeeping under the room lock (m_engineLock): the multi-room agent table and its names,
  // the current agents, the per-player volumes and the room whose members they are looked up in,
  // and the translation filter.
  zorvan::IRoomAgent* m_agents[kMaxRooms] = {nullptr};
  std::string m_roomNames[kMaxRooms];
  // The member-voice pairs (member id, status) of the buffer poll, per room slot (slot 0 in
  // single-room mode) with the room they came from: filled from the rooms' tables by each build,
  // emptied once a message of them was written (PollMemberVoice). Under m_heldVoiceLock, which
  // is taken before the room lock.
  struct HeldMemberVoice {
    std::string room;
    std::vector<uint32_t> words;
  };
  HeldMemberVoice m_heldVoice[kMaxRooms];
  platform::CriticalSection m_heldVoiceLock;
  zorvan::IRoomAgent* m_pTeamAgent = nullptr;
  zorvan::IRoomAgent* m_pNationalAgent = nullptr;
  int m_nAgentCount = 0;
  struct PlayerVolume {
    int memberId = -1;
    int volume = 100;
  };
  std::map<std::string, PlayerVolume> m_playerVolumes;
  std::string m_strPlayerVolumeRoom;
  std::vector<uint32_t> m_translateFilter;
  uint32_t m_nTranslateFilterTime = 0;  // multimedia-timer ms of the first text after the filter was set
  std::atomic<bool> m_bMultiRoom{false};
  bool m_bDataFree = false;
  bool m_bJoinBroadcast = true;
  bool m_bTranslateAllowed = false;
  int m_nMessageSetting = 1;  // invoke 7002: permanent uploads allowed per open id
  int m_nJoinKind = 3;         // 1 after a team or range join call, 2 after a national one

  // Microphone and speaker around mode changes and pauses, and the game's capture switch.
  bool m_bMicBeforeLeave = false, m_bSpeakerBeforeLeave = false;
  bool m_bMicBeforePause = false, m_bSpeakerBeforePause = false;
  bool m_bCaptureMic = false;
  bool m_bSaveVoice = false;  // saved voice running: the microphone opens without voice detection
  std::atomic<bool> m_bRestartPending{false};

  // The remote configuration requests before joins and the configuration-state report.
  int m_n3AAttempts = 0;
  std::atomic<int64_t> m_n3ARequestMs{0};  // wall-clock ms of the last request
  std::atomic<bool> m_bConfigStateReported{false};
  std::atomic<int32_t> m_configWords[2] = {{-1}, {-1}};

  std::atomic<int64_t> m_nMagicVoiceRequestTime{0};  // seconds since 1970
  std::atomic<bool> m_bCivilVoice{false};

  SpeechTranslateHttp m_speechTranslateHttp;
  TTSHttp m_ttsHttp;
  TTTHttp m_tttHttp;
  RSTSHttp m_rstsHttp;
  TTSStreamHttp m_ttsStreamHttp;

  platform::GuardedSection m_engineLock{true};
  NimbrelVoiceReportPlayer m_reportPlayer;
  NimbrelVoiceReportPlayer m_civilReporter;
  int m_nMicVolume = 100;
  int m_nSpeakerVolume = 100;

  zorvan::ICDNVister* m_pVister;

 private:
  // The common part of both ApplyMessageKey forms after their own checks (token null: plain).
  int StartMessageKey(const char* token, uint64_t tokenTime, int msTimeout);
  // Audio engines and adapters of earlier Init calls: kept alive, as the rooms and engine threads
  // may still hold them, and released only with the object.
  std::vector<std::unique_ptr<ZorvanKiv::ISpeechEngine>> m_engines;
  std::vector<KivNetNotify*> m_netNotifies;
  std::vector<CDNVRoomNotify*> m_roomNotifies;
  std::vector<CDNVNotify*> m_visterNotifies;
};

}  // namespace nimbrel_voice
