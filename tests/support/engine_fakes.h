// Neutral stand-ins of the audio engine, the room registry and a room agent for tests of their
// users: every operation records its name and answers 0, false or null unless the fixture says
// otherwise; a test derives and overrides what it scripts.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/src/libinterface/engine.h"
#include "src/cdnv_vister.h"

namespace nvtest {

using zorvan::ICDNVisterNotify;
using zorvan::IRoomAgent;
using zorvan::IRoomAgentNotify;
using zorvan::RoomMemberInfo;
using zorvan::RoomStatBlock;
using ZorvanKiv::IMicControl;
using ZorvanKiv::INetworkSink;
using ZorvanKiv::IRecDataNotify;
using ZorvanKiv::ISpeakerControl;
using ZorvanKiv::ISpeechNotify;
using ZorvanKiv::ITTSQueue;
using ZorvanKiv::PlayFinishedCallback;

// Names of the calls in order (thread-safe).
class CallLog {
 public:
  // Appends one entry per call without removing repeats, so two StartEngine calls leave two
  // entries. The text is copied into a std::string, so the name need not outlive the call, but it
  // must not be null.
  void Record(const char* name) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_calls.push_back(name);
  }
  // Returns a copy taken under the lock, so a test can walk it while other threads go on
  // recording; calls made later do not appear in it.
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_calls;
  }
  // Compares whole names, case included, and stops at the first match. Overloads log the same
  // name, so a hit on ReceiveNetPacket or JoinTeamRoom does not tell which overload ran.
  bool Called(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mu);
    for (const auto& c : m_calls)
      if (c == name) return true;
    return false;
  }

 private:
  mutable std::mutex m_mu;
  // Across threads the order is that in which Record took the lock. No method here clears the
  // list, so it covers the object's whole life.
  std::vector<std::string> m_calls;
};

// Lets code that uses the engine interface run without audio. Calls go into the CallLog base, the
// result fields script a few return values, and some setters leave their pointer in a public
// field. The lock in CallLog covers the log only, so the other fields should be read when no other
// thread is calling the engine.
class NullSpeechEngine : public ZorvanKiv::ISpeechEngine, public CallLog {
 public:
  // The arguments of one Invoke as passed. p3 is kept as an address, so what it points to can be
  // inspected later only while the caller's memory still exists.
  struct InvokeCall {
    int id;
    intptr_t p1;
    int p2;
    void* p3;
  };

  int InitEngine() override {
    Record("InitEngine");
    return initEngineResult;
  }
  int UninitEngine() override {
    Record("UninitEngine");
    return 0;
  }
  int StartEngine() override {
    Record("StartEngine");
    return 0;
  }
  int StopEngine() override {
    Record("StopEngine");
    return 0;
  }
  // Returns 0 without writing *out, so the caller's pointer keeps the value it had before the
  // call; a test that needs a speaker control overrides this. GetMicCtrl behaves the same way.
  int GetSpeakerCtrl(ISpeakerControl** out) override {
    Record("GetSpeakerCtrl");
    return 0;
  }
  int GetMicCtrl(IMicControl** out) override {
    Record("GetMicCtrl");
    return 0;
  }
  // The requested state is stored even when enableSpeakerResult is scripted as non-zero. With a
  // result of 5, EnableSpeaker(key, true) returns 5 and IsSpeakerEnabled then answers true.
  int EnableSpeaker(const TraceKey* key, bool enable) override {
    Record("EnableSpeaker");
    speakerOn = enable;
    return enableSpeakerResult;
  }
  // Not logged, so code that polls the state adds nothing to the call list, and
  // Called("IsSpeakerEnabled") stays false.
  bool IsSpeakerEnabled() override { return speakerOn; }
  int EnableMic(const TraceKey* key, bool enable) override {
    Record("EnableMic");
    micOn = enable;
    return enableMicResult;
  }
  bool IsMicEnabled() override { return micOn; }
  bool Reserved10() override {
    Record("Reserved10");
    return false;
  }
  bool Reserved11() override {
    Record("Reserved11");
    return false;
  }
  int RegisterDeviceNotify(int ignored) override {
    Record("RegisterDeviceNotify");
    return 0;
  }
  int UnregisterDeviceNotify() override {
    Record("UnregisterDeviceNotify");
    return 0;
  }
  int GetEngineState() override {
    Record("GetEngineState");
    return 0;
  }
  int GetEngineMode() override {
    Record("GetEngineMode");
    return 0;
  }
  // Keeps the latest pointer without taking ownership, and null clears it. The fake itself never
  // calls it; a test raises engine events by calling through speechNotify, so the object must
  // still exist then.
  int SetNotify(ISpeechNotify* notify) override {
    Record("SetNotify");
    speechNotify = notify;
    return 0;
  }
  int SetGraphNotify(CProcessingGraphNotify* notify) override {
    Record("SetGraphNotify");
    graphNotify = notify;
    return 0;
  }
  int SetSpeakMode(int mode) override {
    Record("SetSpeakMode");
    return 0;
  }
  int SetNetworkSink(INetworkSink* sink) override {
    Record("SetNetworkSink");
    networkSink = sink;
    return 0;
  }
  int SetAndroidDevice(void* device, int index) override {
    Record("SetAndroidDevice");
    return 0;
  }
  // This overload with ext and extLength only logs the call. Its packet does not reach
  // receivedPackets, so a test that expects bytes there has to go through the eight-argument
  // overload or override this one.
  int ReceiveNetPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId, int a6,
                       int a7, int kind, const void* ext, int extLength) override {
    Record("ReceiveNetPacket");
    return 0;
  }
  int Reserved22(int a, int b, int c, int d, int e) override {
    Record("Reserved22");
    return 0;
  }
  int ReceiveNetPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId, int a6,
                       int a7, int kind) override {
    Record("ReceiveNetPacket");
    // The explicit length keeps zero bytes: data 00 41 00 with length 3 becomes a string of size
    // 3. It is a copy, so the caller may reuse its buffer. The length must not be negative,
    // because it would convert to a huge size_t.
    receivedPackets.push_back(std::string(static_cast<const char*>(data), length));
    return 0;
  }
  int PushLocalPacket(const void* data, int length, int kind) override {
    Record("PushLocalPacket");
    return 0;
  }
  int PushEndOfStream(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) override {
    Record("PushEndOfStream");
    return 0;
  }
  int ReceiveEOS(int value) override {
    Record("ReceiveEOS");
    return 0;
  }
  int Reserved27(int a, int b, int c, int d) override {
    Record("Reserved27");
    return 0;
  }
  int SetPacketSpan(int milliseconds) override {
    Record("SetPacketSpan");
    return 0;
  }
  int SetMemberId(int memberId) override {
    Record("SetMemberId");
    return 0;
  }
  // The switch is not remembered: after EnableVAD(true), IsVADEnabled still answers false. The
  // pitch VAD, AGC, NS and AEC pairs below behave alike, so a test of code that reads a switch
  // back overrides the getter.
  int EnableVAD(bool enable) override {
    Record("EnableVAD");
    return 0;
  }
  bool IsVADEnabled() override {
    Record("IsVADEnabled");
    return false;
  }
  int EnablePitchVAD(bool enable) override {
    Record("EnablePitchVAD");
    return 0;
  }
  bool IsPitchVADEnabled() override {
    Record("IsPitchVADEnabled");
    return false;
  }
  int EnableAGC(bool enable) override {
    Record("EnableAGC");
    return 0;
  }
  int EnablePreAGC(bool enable) override {
    Record("EnablePreAGC");
    return 0;
  }
  int EnableAgcSwitch(bool enable) override {
    Record("EnableAgcSwitch");
    return 0;
  }
  int Reserved37(int value) override {
    Record("Reserved37");
    return 0;
  }
  bool IsAGCEnabled() override {
    Record("IsAGCEnabled");
    return false;
  }
  bool IsPreAGCEnabled() override {
    Record("IsPreAGCEnabled");
    return false;
  }
  bool IsAgcSwitchEnabled() override {
    Record("IsAgcSwitchEnabled");
    return false;
  }
  bool GetReservedFlag() override {
    Record("GetReservedFlag");
    return false;
  }
  int EnableNS(bool enable) override {
    Record("EnableNS");
    return 0;
  }
  bool IsNSEnabled() override {
    Record("IsNSEnabled");
    return false;
  }
  int EnableAEC(bool enable) override {
    Record("EnableAEC");
    return 0;
  }
  bool IsAECEnabled() override {
    Record("IsAECEnabled");
    return false;
  }
  int Reserved46(int value) override {
    Record("Reserved46");
    return 0;
  }
  int SetCodec(int codec, int ignored) override {
    Record("SetCodec");
    return 0;
  }
  int SetBitRate(int bitsPerSecond, int ignored) override {
    Record("SetBitRate");
    return 0;
  }
  int SetAudioFormat(int rate, int channels) override {
    Record("SetAudioFormat");
    return 0;
  }
  int SetLoopbackViaNode(bool on) override {
    Record("SetLoopbackViaNode");
    return 0;
  }
  bool IsHookRecActive() override {
    Record("IsHookRecActive");
    return false;
  }
  int Reserved52(int value) override {
    Record("Reserved52");
    return 0;
  }
  int Reserved53(int value) override {
    Record("Reserved53");
    return 0;
  }
  int EnableLoopback(bool on) override {
    Record("EnableLoopback");
    return 0;
  }
  int CheckStereoMix() override {
    Record("CheckStereoMix");
    return 0;
  }
  void Reserved56() override { Record("Reserved56"); }
  int Reserved57(int value) override {
    Record("Reserved57");
    return 0;
  }
  int Reserved58(int value) override {
    Record("Reserved58");
    return 0;
  }
  int Reserved59(int value) override {
    Record("Reserved59");
    return 0;
  }
  int Reserved60(int value) override {
    Record("Reserved60");
    return 0;
  }
  int Reserved61(int value) override {
    Record("Reserved61");
    return 0;
  }
  int Reserved62(int value) override {
    Record("Reserved62");
    return 0;
  }
  int Reserved63(int value) override {
    Record("Reserved63");
    return 0;
  }
  int Reserved64(int a, int b, int c) override {
    Record("Reserved64");
    return 0;
  }
  int Reserved65(int a, int b, int c, int d) override {
    Record("Reserved65");
    return 0;
  }
  int SetJitterDelay(int defaultMs, int minimumMs, int maximumMs) override {
    Record("SetJitterDelay");
    return 0;
  }
  int Reserved67(int value) override {
    Record("Reserved67");
    return 0;
  }
  int Reserved68(int value) override {
    Record("Reserved68");
    return 0;
  }
  int Reserved69(int value) override {
    Record("Reserved69");
    return 0;
  }
  int Reserved70(int value) override {
    Record("Reserved70");
    return 0;
  }
  int ResetJitter() override {
    Record("ResetJitter");
    return 0;
  }
  // The 0 comes with record21 left as the caller filled it, so values read from it afterwards are
  // the caller's own; GetRunInfoStat treats record23 likewise.
  int GetSyncState(int32_t* record21) override {
    Record("GetSyncState");
    return 0;
  }
  void Reserved73() override { Record("Reserved73"); }
  int GetRunInfoStat(int32_t* record23) override {
    Record("GetRunInfoStat");
    return 0;
  }
  int ResetRunInfoStat() override {
    Record("ResetRunInfoStat");
    return 0;
  }
  // Returns 0 and leaves the buffer as it was, without even a terminator, so the caller can read
  // it as text only if it set it beforehand.
  int TakePendingText(char* buffer, int size) override {
    Record("TakePendingText");
    return 0;
  }
  void Reserved77() override { Record("Reserved77"); }
  int SetAudioSource(int apiType, int micSource, int speakerSource) override {
    Record("SetAudioSource");
    return 0;
  }
  int Reserved79(int a, int b, int c) override {
    Record("Reserved79");
    return 0;
  }
  void Reserved80() override { Record("Reserved80"); }
  void Reserved81() override { Record("Reserved81"); }
  int StopEncoderRecord() override {
    Record("StopEncoderRecord");
    return 0;
  }
  int CheckCaptureDevice() override {
    Record("CheckCaptureDevice");
    return 0;
  }
  int CheckRenderDevice() override {
    Record("CheckRenderDevice");
    return 0;
  }
  int PlayData(const void* data, int length) override {
    Record("PlayData");
    return 0;
  }
  int StopPlayData() override {
    Record("StopPlayData");
    return 0;
  }
  int EnableLoopRender(bool on) override {
    Record("EnableLoopRender");
    return 0;
  }
  bool IsLoopRenderEnabled() override {
    Record("IsLoopRenderEnabled");
    return false;
  }
  // Logs the name, stores the arguments, then asks OnInvoke for the answer. Scripting belongs in
  // OnInvoke: an override of Invoke itself would lose both records unless it called this one.
  int Invoke(int id, intptr_t p1, int p2, void* p3) override {
    Record("Invoke");
    invokes.push_back({id, p1, p2, p3});
    return OnInvoke(id, p1, p2, p3);
  }
  int SetHookRecPath(const wchar_t* path) override {
    Record("SetHookRecPath");
    return 0;
  }
  int SetHookRecMode(bool on) override {
    Record("SetHookRecMode");
    return 0;
  }
  bool IsLoopbackEnabled() override {
    Record("IsLoopbackEnabled");
    return false;
  }
  int SetRecDataNotify(IRecDataNotify* notify) override {
    Record("SetRecDataNotify");
    recDataNotify = notify;
    return 0;
  }
  int Reserved94(int a, int b, int c) override {
    Record("Reserved94");
    return 0;
  }
  // Answers false even after StartEngine returned 0; a test of code that waits for a started
  // engine overrides it.
  bool IsStarted() override {
    Record("IsStarted");
    return false;
  }
  int EnableHwlCtl(bool on) override {
    Record("EnableHwlCtl");
    return 0;
  }
  int EnableHwlCtlPro(bool on) override {
    Record("EnableHwlCtlPro");
    return 0;
  }
  bool IsHwlCtlEnabled() override {
    Record("IsHwlCtlEnabled");
    return false;
  }
  int GetPlayState() override {
    Record("GetPlayState");
    return 0;
  }
  int StopPlayFile() override {
    Record("StopPlayFile");
    return 0;
  }
  // The callback is kept, not run. Since PlayData and StopPlayData only log, a test that wants
  // playback to finish calls playCallback itself, after checking that it is not null.
  int SetPlayCallback(PlayFinishedCallback callback) override {
    Record("SetPlayCallback");
    playCallback = callback;
    return 0;
  }
  bool IsMicOn() override { return micOn; }
  int GetCodec() override {
    Record("GetCodec");
    return 0;
  }
  // Leaves speakerOn alone, so IsSpeakerEnabled does not follow this call: SetSpeakerOn(true) on a
  // fresh fake still leaves it false.
  int SetSpeakerOn(bool on) override {
    Record("SetSpeakerOn");
    return 0;
  }
  int EnableHighFilter(bool on) override {
    Record("EnableHighFilter");
    return 0;
  }
  bool IsHighFilterEnabled() override {
    Record("IsHighFilterEnabled");
    return false;
  }
  void Reserved107() override { Record("Reserved107"); }
  int EnableLumochatMode(bool on) override {
    Record("EnableLumochatMode");
    return 0;
  }
  int SetHeadSetState(int state) override {
    Record("SetHeadSetState");
    return 0;
  }
  int getAudioDeviceConnectionState() override {
    Record("getAudioDeviceConnectionState");
    return 0;
  }
  int SetBluetoothState(int state) override {
    Record("SetBluetoothState");
    return 0;
  }
  // Returns false with the buffer untouched and the reset request ignored; the four stats getters
  // after it do the same.
  bool GetEngineStats(void* buffer, bool reset) override {
    Record("GetEngineStats");
    return false;
  }
  bool GetJitterStats(void* buffer, bool reset) override {
    Record("GetJitterStats");
    return false;
  }
  bool GetMosStats(void* buffer, bool reset) override {
    Record("GetMosStats");
    return false;
  }
  bool GetCdnPackStats(void* buffer, bool reset) override {
    Record("GetCdnPackStats");
    return false;
  }
  bool GetJitterSummary(void* buffer, bool reset) override {
    Record("GetJitterSummary");
    return false;
  }
  int SetPhoneMode(int mode) override {
    Record("SetPhoneMode");
    return 0;
  }
  int CountReportResult(int result) override {
    Record("CountReportResult");
    return 0;
  }
  int GetMemberVolume(int memberId, int* percent) override {
    Record("GetMemberVolume");
    return 0;
  }
  bool SetMemberVolume(int memberId, int percent) override {
    Record("SetMemberVolume");
    return false;
  }
  int ClearMemberVolumes() override {
    Record("ClearMemberVolumes");
    return 0;
  }
  int SetSaveVoiceParam(int value) override {
    Record("SetSaveVoiceParam");
    return 0;
  }
  int StartSaveVoice() override {
    Record("StartSaveVoice");
    return 0;
  }
  int StopSaveVoice() override {
    Record("StopSaveVoice");
    return 0;
  }
  int SetRecSaveTs(int milliseconds) override {
    Record("SetRecSaveTs");
    return 0;
  }
  int GetRecSaveTs() override {
    Record("GetRecSaveTs");
    return 0;
  }
  int GetSaveVoicePlayWord() override {
    Record("GetSaveVoicePlayWord");
    return 0;
  }
  int StartPlaySaveVoiceTs(int byteOffset) override {
    Record("StartPlaySaveVoiceTs");
    return 0;
  }
  int PlayTTSVoiceStart(ITTSQueue* queue) override {
    Record("PlayTTSVoiceStart");
    return 0;
  }
  int PlayTTSVoiceStop() override {
    Record("PlayTTSVoiceStop");
    return 0;
  }

  // The answer of Invoke; 0 unless a test overrides it.
  virtual int OnInvoke(int id, intptr_t p1, int p2, void* p3) { return 0; }

  // Scripted results, returned unchanged by InitEngine, EnableMic and EnableSpeaker. They persist
  // between calls, so one set to fail goes on failing until the test resets it.
  int initEngineResult = 0;
  int enableMicResult = 0;
  int enableSpeakerResult = 0;
  bool micOn = false;
  bool speakerOn = false;
  std::vector<InvokeCall> invokes;
  std::vector<std::string> receivedPackets;
  // The captured pointers from here on are borrowed and null until their setter is called, so a
  // test checks that registration took place before calling through one.
  ZorvanKiv::ISpeechNotify* speechNotify = nullptr;
  CProcessingGraphNotify* graphNotify = nullptr;
  ZorvanKiv::INetworkSink* networkSink = nullptr;
  ZorvanKiv::IRecDataNotify* recDataNotify = nullptr;
  ZorvanKiv::PlayFinishedCallback playCallback = nullptr;
};

// Answers joins, sends and switches with 0 and the state queries with false, without moving
// between states. Two methods read fixture fields instead of logging: GetRoomName and
// GetMemberInfoText. A test that needs a joined room overrides IsJoined, IsInRoom or whichever
// query its subject asks.
class NullRoomAgent : public zorvan::IRoomAgent, public CallLog {
 public:
  explicit NullRoomAgent(std::string roomName = std::string()) : name(std::move(roomName)) {}
  virtual ~NullRoomAgent() = default;

  int SetRoomName(const char* name) override {
    Record("SetRoomName");
    return 0;
  }
  int Reset() override {
    Record("Reset");
    return 0;
  }
  // Returns 0 at once, without any notification, and IsJoined stays false afterwards. Both
  // JoinTeamRoom overloads log the same name, so the log does not show whether a token was passed.
  int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                   const char* openId, const char* roomName, int msTimeout, const char* token,
                   int64_t tokenTime) override {
    Record("JoinTeamRoom");
    return 0;
  }
  int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                   const char* openId, const char* roomName, int msTimeout) override {
    Record("JoinTeamRoom");
    return 0;
  }
  int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                       const char* openId, const char* roomName, int role, int msTimeout, const char* token,
                       int64_t tokenTime) override {
    Record("JoinNationalRoom");
    return 0;
  }
  int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                       const char* openId, const char* roomName, int role, int msTimeout) override {
    Record("JoinNationalRoom");
    return 0;
  }
  int SendVoice(const void* data, int length) override {
    Record("SendVoice");
    return 0;
  }
  // Unlike NullSpeechEngine, the agent does not keep the pointer, so a test that wants to raise
  // room events overrides this and stores it.
  int SetNotify(IRoomAgentNotify* notify) override {
    Record("SetNotify");
    return 0;
  }
  int QuitRoom(const TraceKey* key, const char* roomName, int msTimeout) override {
    Record("QuitRoom");
    return 0;
  }
  int RunReset() override {
    Record("RunReset");
    return 0;
  }
  int EnableRoomSpeaker(bool enable, const TraceKey* key) override {
    Record("EnableRoomSpeaker");
    return 0;
  }
  int EnableRoomMicrophone(const TraceKey* key, bool enable) override {
    Record("EnableRoomMicrophone");
    return 0;
  }
  int SetAudience(int count, const int* memberIds) override {
    Record("SetAudience");
    return 0;
  }
  int ChangeRole(int role) override {
    Record("ChangeRole");
    return 0;
  }
  int UpdateCoordinate(int64_t x, int64_t y, int64_t z, int64_t r) override {
    Record("UpdateCoordinate");
    return 0;
  }
  int SetRoomMode(int mode) override {
    Record("SetRoomMode");
    return 0;
  }
  int GetRoomMode() override {
    Record("GetRoomMode");
    return 0;
  }
  int SetVoiceSlot(int slot) override {
    Record("SetVoiceSlot");
    return 0;
  }
  int SetCustomID(const char* openId) override {
    Record("SetCustomID");
    return 0;
  }
  RoomStatBlock* GetStatBlock() override {
    Record("GetStatBlock");
    return nullptr;
  }
  int ForbidMemberVoice(uint32_t memberId, bool forbid) override {
    Record("ForbidMemberVoice");
    return 0;
  }
  bool IsMemberForbidden(uint32_t memberId) override {
    Record("IsMemberForbidden");
    return false;
  }
  int SetAppendCustomId(uint8_t on) override {
    Record("SetAppendCustomId");
    return 0;
  }
  int GetRoomType() override {
    Record("GetRoomType");
    return 0;
  }
  bool IsIdle() override {
    Record("IsIdle");
    return false;
  }
  bool IsJoined() override {
    Record("IsJoined");
    return false;
  }
  bool IsUseOstrin() override {
    Record("IsUseOstrin");
    return false;
  }
  int GetVoiceSlot() override {
    Record("GetVoiceSlot");
    return 0;
  }
  // The pointer belongs to name and holds until that string is changed or the agent is destroyed.
  // It is never null; an unnamed agent yields an empty text.
  const char* GetRoomName() override { return name.c_str(); }
  int SetAccessChoice(uint8_t dataFree) override {
    Record("SetAccessChoice");
    return 0;
  }
  bool IsInRoom() override {
    Record("IsInRoom");
    return false;
  }
  bool GetRoomKqos(XBReporterUnit* unit, int flag, int reset) override {
    Record("GetRoomKqos");
    return false;
  }
  bool GetKivKqos(XBReporterUnit* unit, XBReporterUnit* extended, ZorvanKiv::ISpeechEngine* engine,
                  int engineArg) override {
    Record("GetKivKqos");
    return false;
  }
  bool GetKivJBKqos(XBReporterUnit* unit, ZorvanKiv::ISpeechEngine* engine, int engineArg) override {
    Record("GetKivJBKqos");
    return false;
  }
  bool GetKivLumoKqos(XBReporterUnit* unit, ZorvanKiv::ISpeechEngine* engine, int engineArg) override {
    Record("GetKivLumoKqos");
    return false;
  }
  int TickSaveKqos(ZorvanKiv::ISpeechEngine* engine) override {
    Record("TickSaveKqos");
    return 0;
  }
  bool IsJoinStarted() override {
    Record("IsJoinStarted");
    return false;
  }
  int GetRoomMembers(RoomMemberInfo* records, int capacity) override {
    Record("GetRoomMembers");
    return 0;
  }
  int SetIsRspJoinroomBroadcast(bool on) override {
    Record("SetIsRspJoinroomBroadcast");
    return 0;
  }
  // Tells missing text from empty text: by default the result is an empty string, and only
  // hasMemberInfo = false gives null. The pointer holds until memberInfo changes.
  const char* GetMemberInfoText() override { return hasMemberInfo ? memberInfo.c_str() : nullptr; }
  int UpdateSelfInfo(const char* info) override {
    Record("UpdateSelfInfo");
    return 0;
  }
  int QueryUserInfo(int value, const char* text) override {
    Record("QueryUserInfo");
    return 0;
  }
  int EnableLumoMiniApp(bool on) override {
    Record("EnableLumoMiniApp");
    return 0;
  }
  int EnableTranslate(bool enable, int parameter, int type) override {
    Record("EnableTranslate");
    return 0;
  }
  bool IsOffline() override {
    Record("IsOffline");
    return false;
  }
  int SetKeepAliveInterval(int seconds) override {
    Record("SetKeepAliveInterval");
    return 0;
  }
  int EnableMagicVoice(bool enable, const char* magicType) override {
    Record("EnableMagicVoice");
    return 0;
  }

  std::string name;
  bool hasMemberInfo = true;
  std::string memberInfo;
};

// Looks rooms up in a map the test fills, hands out scripted talking members, and captures the
// pointers it is given. The remaining queries do not consult the map: RoomCount answers 0 and
// GetRunningRoomAgent null even when agents has entries.
class NullRoomRegistry : public zorvan::ICDNVister, public CallLog {
 public:
  virtual ~NullRoomRegistry() = default;

  IRoomAgent* GetRoomAgent(const char* name) override {
    Record("GetRoomAgent");
    // The null test comes first because find would build a std::string key from the pointer, which
    // is not allowed for null. Names match exactly: with agents holding only "a", "a" gives its
    // agent while "b" and null give nullptr.
    auto it = name ? agents.find(name) : agents.end();
    return it == agents.end() ? nullptr : it->second;
  }
  IRoomAgent* GetRunningRoomAgent(const char* name) override {
    Record("GetRunningRoomAgent");
    return nullptr;
  }
  IRoomAgent* GetSingleRoomAgent() override {
    Record("GetSingleRoomAgent");
    return nullptr;
  }
  IRoomAgent* CreateRoomAgent(int type, const char* name) override {
    Record("CreateRoomAgent");
    return nullptr;
  }
  // Neither deletes the agent nor clears the caller's pointer, and an entry in agents stays.
  // Agents thus remain the test's to free.
  int Destory(IRoomAgent*& agent) override {
    Record("Destory");
    return 0;
  }
  int Init(ZorvanKiv::ISpeechEngine* audioEngine) override {
    Record("Init");
    engine = audioEngine;
    return 0;
  }
  int InitReporter() override {
    Record("InitReporter");
    return 0;
  }
  int RoomCount() override {
    Record("RoomCount");
    return 0;
  }
  int CountJoinedRooms() override {
    Record("CountJoinedRooms");
    return 0;
  }
  // Only reports termResult; the captured engine, notify and busyProbe stay set, so a test can
  // still inspect them after a shutdown.
  int Term() override {
    Record("Term");
    return termResult;
  }
  void SetNotify(ICDNVisterNotify* visterNotify) override {
    Record("SetNotify");
    notify = visterNotify;
  }
  void SetBusyProbe(ZorvanKiv::IRSTSSend* probe) override {
    Record("SetBusyProbe");
    busyProbe = probe;
  }
  int ApplyAuthKey(const char* url, const char* appId, const char* appKey, const char* openId, int msTimeout,
                   const char* token, uint64_t tokenTime) override {
    Record("ApplyAuthKey");
    return 0;
  }
  int ApplyAuthKey(const char* url, const char* appId, const char* appKey, const char* openId, int msTimeout) override {
    Record("ApplyAuthKey");
    return 0;
  }
  int SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey, int msTimeout, int value,
                   const char* token, uint64_t tokenTime) override {
    Record("SpeechToText");
    return 0;
  }
  int SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey, int msTimeout,
                   int value) override {
    Record("SpeechToText");
    return 0;
  }
  void EnableOfflineVoiceMode(bool enable) override { Record("EnableOfflineVoiceMode"); }
  void SetRoomActive(bool active) override { Record("SetRoomActive"); }
  // heldBack and notSent are not written, so the caller's initial values stand as the result.
  void SendVoiceToAll(const void* data, int length, int* heldBack, int* notSent) override { Record("SendVoiceToAll"); }
  void SetDisableKqosFile(int value) override { Record("SetDisableKqosFile"); }
  // Copies the room's pairs to out and returns how many pairs, not words, it wrote; capacity
  // counts words. With 7, 1, 9, 2 stored and capacity 3, the first pair fits (2 <= 3) and the
  // second does not (4 > 3), so out gets 7, 1 and the result is 1.
  int GetMemberVoice(const char* roomName, uint32_t* out, int capacity) override {
    Record("GetMemberVoice");
    if (!roomName || !out) return 0;
    std::vector<uint32_t> pairs;
    // The swap empties the stored entry, so a second call answers 0 until the test fills it again;
    // pairs that did not fit are gone too. The [] lookup adds an empty entry for an unknown room.
    pairs.swap(memberVoice[roomName]);
    int n = 0;
    // Writing i + 1 < size rather than i < size - 1 keeps an empty vector out, since size() - 1
    // would wrap round. A last word without a partner is skipped, and a capacity below 2 writes
    // nothing.
    for (size_t i = 0; i + 1 < pairs.size() && (n + 1) * 2 <= capacity; i += 2, ++n) {
      out[2 * n] = pairs[i];
      out[2 * n + 1] = pairs[i + 1];
    }
    return n;
  }

  // Filled by the test and not owned: the destructor frees the map, not the agents, so each must
  // outlive its use here.
  std::map<std::string, zorvan::IRoomAgent*> agents;
  // Talking members per room as (member id, status) words; GetMemberVoice takes them.
  std::map<std::string, std::vector<uint32_t>> memberVoice;
  // Last values passed to Init, SetNotify and SetBusyProbe; null until then, and not owned.
  ZorvanKiv::ISpeechEngine* engine = nullptr;
  zorvan::ICDNVisterNotify* notify = nullptr;
  ZorvanKiv::IRSTSSend* busyProbe = nullptr;
  int termResult = 0;
};

}  // namespace nvtest
