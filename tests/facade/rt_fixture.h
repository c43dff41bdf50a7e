// The real-time facade against scripted stand-ins: an audio engine with device controls and
// answerable commands, a room registry that makes scripted agents and runs the final quit, and
// the engine object with its room bookkeeping exposed.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/engine_fakes.h"

namespace nvtest {

// One device list for either direction.
class FakeDeviceControl : public ZorvanKiv::IMicControl, public ZorvanKiv::ISpeakerControl {
 public:
  std::vector<std::pair<std::wstring, std::wstring>> devices;  // (id, name)
  // Written only by SelectDeviceById; a choice by index does not change it.
  std::wstring selectedId;
  // Index into devices, or -1 while nothing has been chosen. It is not adjusted when a test edits
  // the list.
  int selected = -1;

  int GetDeviceCount(int* count) override {
    *count = static_cast<int>(devices.size());
    return 0;
  }
  int DescribeDevice(int index, ZorvanKiv::DeviceDesc* out) override;
  int SelectDeviceById(const wchar_t* id) override;
  int SelectDevice(int index) override;
  int GetSelectedDevice(int* index) override;
  // Reports success without writing the value, so the caller keeps whatever it had put there;
  // GetLevel and GetMicBoost do the same.
  int GetVolume(int*) override { return 0; }
  int SetVolume(int) override { return 0; }
  int GetLevel(int*) override { return 0; }
  int Reserved8(int) override { return 0; }
  int Reserved8(void*) override { return 0; }
  int SetMuteState(int, bool) override { return 0; }
  int IsReady() override { return 1; }
  int GetMicBoost(int*) override { return 0; }
  int SetMicBoost(bool) override { return 0; }
  int SetMicBoostInf(float, float, float, float) override { return 0; }
  int IsReady14(int) override { return 0; }
  int IsReady15(int) override { return 0; }
  int IsReady16(int) override { return 0; }
  int GetMicProcessFlag(int) override { return 0; }
  int SetMicProcessFlag(int) override { return 0; }
  int SetMicBoostLevel(float) override { return 0; }
};

// Stands in for the audio engine: the overrides store what the facade passed in and return results
// that a test sets in the public fields. Several also call the base class.
class ScriptedEngine : public NullSpeechEngine {
 public:
  int StartEngine() override {
    started = true;
    return NullSpeechEngine::StartEngine();
  }
  int StopEngine() override {
    started = false;
    return NullSpeechEngine::StopEngine();
  }
  bool IsStarted() override { return started; }
  int SetAudioFormat(int rate, int channels) override {
    // The base class result is dropped, so a test can make the call fail through audioFormatResult
    // although the base still saw it. SetPhoneMode works the same way.
    NullSpeechEngine::SetAudioFormat(rate, channels);
    return audioFormatResult;
  }
  int GetMicCtrl(IMicControl** out) override {
    *out = hasControls ? &mic : nullptr;
    // The result is 0 even when hasControls is false and the pointer is null, so a caller has to
    // check the pointer as well.
    return 0;
  }
  int GetSpeakerCtrl(ISpeakerControl** out) override {
    *out = hasControls ? &speaker : nullptr;
    return 0;
  }
  bool SetMemberVolume(int memberId, int percent) override {
    // Appended in call order with repeats kept, so a test sees each change and not just the last
    // volume of a member.
    memberVolumes.emplace_back(memberId, percent);
    return true;
  }
  int SetMemberId(int memberId) override {
    ownMemberId = memberId;
    return NullSpeechEngine::SetMemberId(memberId);
  }
  int SetPhoneMode(int mode) override {
    NullSpeechEngine::SetPhoneMode(mode);
    return phoneModeResult;
  }
  bool IsLoopRenderEnabled() override { return loopRender; }
  int OnInvoke(int id, intptr_t, int, void*) override {
    // Commands without an entry succeed with 0; a test makes one fail by storing another value
    // under its id in answers.
    auto it = answers.find(id);
    return it == answers.end() ? 0 : it->second;
  }
  // The (first integer) of every Invoke of a command, in order.
  std::vector<intptr_t> Values(int id) const {
    // With first integers 1 for 6115, 1 for 7000 and then 0 for 6115, Values(6115) gives {1, 0}.
    std::vector<intptr_t> out;
    for (const auto& call : invokes)
      if (call.id == id) out.push_back(call.p1);
    return out;
  }

  bool started = false;
  int audioFormatResult = 0;
  int phoneModeResult = 0;
  bool hasControls = true;
  bool loopRender = false;
  // Stays -1 until the facade passes a member id on, which the tests expect after a successful
  // join.
  int ownMemberId = -1;
  // Two separate objects, so the microphone and speaker have their own lists and selections.
  FakeDeviceControl mic, speaker;
  std::map<int, int> answers;  // Invoke results by command
  std::vector<std::pair<int, int>> memberVolumes;
};

// A room that never touches the network. Its calls note their arguments and return at once with
// the scripted results, and nothing further happens until a test sets joined and reports an
// outcome through notify.
class ScriptedAgent : public NullRoomAgent {
 public:
  explicit ScriptedAgent(std::string roomName, int type) : NullRoomAgent(std::move(roomName)), roomType(type) {}

  int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                   const char* openId, const char* roomName, int msTimeout, const char* token,
                   int64_t tokenTime) override;
  int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                   const char* openId, const char* roomName, int msTimeout) override;
  int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                       const char* openId, const char* roomName, int role, int msTimeout, const char* token,
                       int64_t tokenTime) override;
  int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                       const char* openId, const char* roomName, int role, int msTimeout) override;
  int SetNotify(IRoomAgentNotify* n) override {
    Record("SetNotify");
    // Not owned. Tests call the facade's room handlers through this pointer, from their own thread
    // or from one that plays the registry's task thread.
    notify = n;
    return 0;
  }
  int SetCustomID(const char* id) override {
    Record("SetCustomID");
    customId = id ? id : "(null)";
    return 0;
  }
  int QuitRoom(const TraceKey* key, const char* roomName, int msTimeout) override {
    Record("QuitRoom");
    // Copied, because the key is needed again after this call returns: Destory hands quitKey to
    // OnQuitFinally. A null key leaves the earlier value.
    if (key) quitKey = *key;
    return quitResult;
  }
  int SendVoice(const void*, int) override {
    Record("SendVoice");
    // The rooms test shows how the facade counts this result: 0 raises neither counter, 123 counts
    // as held back and 140 as not sent.
    return sendResult;
  }
  int EnableRoomSpeaker(bool enable, const TraceKey*) override {
    // The flag is part of the recorded name, so a test can ask for the switch-off alone with
    // "EnableRoomSpeaker(0)".
    Record(enable ? "EnableRoomSpeaker(1)" : "EnableRoomSpeaker(0)");
    return 0;
  }
  int ChangeRole(int role) override {
    Record("ChangeRole");
    return roleResult;
  }
  int SetRoomMode(int mode) override {
    roomMode = mode;
    return 0;
  }
  int GetRoomMode() override { return roomMode; }
  int SetVoiceSlot(int s) override {
    slot = s;
    return 0;
  }
  int GetVoiceSlot() override { return slot; }
  int ForbidMemberVoice(uint32_t memberId, bool forbid) override {
    if (forbid) forbidden.push_back(memberId);
    return 0;
  }
  bool IsMemberForbidden(uint32_t memberId) override {
    for (uint32_t id : forbidden)
      if (id == memberId) return true;
    return false;
  }
  int SetAppendCustomId(uint8_t on) override {
    appendCustomId = on;
    return 0;
  }
  int SetAudience(int count, const int* ids) override {
    // Replaces the whole list instead of adding to it; ids must point to at least count entries.
    audience.assign(ids, ids + count);
    return 0;
  }
  int GetRoomType() override { return roomType; }
  bool IsJoined() override { return joined; }
  bool IsUseOstrin() override { return useTransport; }
  int SetKeepAliveInterval(int seconds) override {
    heartbeat = seconds;
    return 0;
  }
  int GetRoomMembers(RoomMemberInfo* records, int capacity) override;
  int QueryUserInfo(int, const char*) override { return queryResult; }
  bool GetRoomKqos(XBReporterUnit*, int flag, int) override {
    // The join result test looks for "GetRoomKqos(1)" after its mark to see whether a failed join
    // made a link report: 220 does, 420 does not.
    Record(flag ? "GetRoomKqos(1)" : "GetRoomKqos(0)");
    return true;
  }
  bool GetKivKqos(XBReporterUnit*, XBReporterUnit* extended, ZorvanKiv::ISpeechEngine*, int) override {
    // Records only whether a second unit was passed; neither unit is filled.
    Record(extended ? "GetKivKqos(ex)" : "GetKivKqos");
    return true;
  }

  // What the join calls received.
  std::string joinUrl, joinAppId, joinAppKey, joinOpenId, joinRoom, joinToken;
  // joinRole stays -1 until a national join, as team joins carry no role.
  int joinTimeout = 0, joinRole = -1;
  int64_t joinTokenTime = 0;
  // What the matching calls return, 0 for success. The facade translates other values: a
  // joinResult of 124 becomes NV_ERR_JOIN_REFUSED, while a quitResult of 140 still gives 0.
  int joinResult = 0, quitResult = 0, roleResult = 0, sendResult = 0, queryResult = 0;
  bool joined = false;
  // When this is true at a successful join, the facade follows the configured value of command
  // 7000 with a 0.
  bool useTransport = false;
  // Has no default because the constructor sets it; a test may change it before reporting a join.
  int roomType;
  // Starts at 1; a range join through the facade sets it to 5.
  int roomMode = 1;
  // The room's index in multi-room mode, 0 to 15, or -1 without one, as for the 17th room.
  int slot = -1;
  int heartbeat = 0;
  int appendCustomId = 0;
  IRoomAgentNotify* notify = nullptr;
  std::string customId;
  TraceKey quitKey;
  std::vector<uint32_t> forbidden;
  std::vector<int> audience;
  std::vector<RoomMemberInfo> members;
};

// Keeps two maps: agents holds the rooms registered now, as plain pointers, while owned holds the
// objects. Clearing agents or destroying a room therefore leaves the agent readable for the test.
class ScriptedRegistry : public NullRoomRegistry {
 public:
  IRoomAgent* CreateRoomAgent(int type, const char* name) override;
  // Each registered room counts as running, whether or not its agent has joined.
  IRoomAgent* GetRunningRoomAgent(const char* name) override { return GetRoomAgent(name); }
  // Null with no room and also with two or more, so a caller cannot pick one of several by
  // accident. Quitting an unknown name in single-room mode ends up at this room.
  IRoomAgent* GetSingleRoomAgent() override { return agents.size() == 1 ? agents.begin()->second : nullptr; }
  int RoomCount() override { return static_cast<int>(agents.size()); }
  // Removes the agent at once and reports the final quit, as the task thread does.
  int Destory(IRoomAgent*& agent) override;
  void SetRoomActive(bool active) override { roomActive = active; }
  void SendVoiceToAll(const void*, int, int* heldBack, int* notSent) override {
    Record("SendVoiceToAll");
    // Adds one per call, not per room, and leaves notSent alone. The counters come in the opposite
    // order to SendVoiceData, so a swap in the facade would show up in the test.
    ++*heldBack;
  }
  void SetDisableKqosFile(int value) override { kqosValues.push_back(value); }

  ScriptedAgent* Agent(const std::string& name) {
    // Searches owned and not agents, so a room is still found after its removal, when GetRoomAgent
    // already gives null. A name that was never created gives null.
    auto it = owned.find(name);
    return it == owned.end() ? nullptr : it->second.get();
  }

  std::map<std::string, std::unique_ptr<ScriptedAgent>> owned;  // every agent ever made
  bool roomActive = false;
  // One entry per call, so its length shows how often the configuration was applied.
  std::vector<int> kqosValues;
  // The type from the latest CreateRoomAgent call: 1 for a team join, 2 for a national one.
  int createdType = 0;
};

// The engine object with its room bookkeeping in reach.
class RtEngine : public TestEngine {
 public:
  using TestEngine::TestEngine;
  using NimbrelVoiceEngine::m_bCaptureMic;
  using NimbrelVoiceEngine::m_bConfigStateReported;
  using NimbrelVoiceEngine::m_bPaused;
  using NimbrelVoiceEngine::m_bRecording;
  using NimbrelVoiceEngine::m_nAgentCount;
  using NimbrelVoiceEngine::m_nRealtimeState;
  using NimbrelVoiceEngine::m_nRole;
  using NimbrelVoiceEngine::m_pNetNotify;
  using NimbrelVoiceEngine::m_pRoomNotify;
  using NimbrelVoiceEngine::m_rstsHttp;
  using NimbrelVoiceEngine::ReportConfigState;
};

// Gives each test a fresh registry, engine and callback recorder. A test usually calls
// InitRealtime, then JoinTeam, and reads the callbacks with PollAll.
class RtFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // SetAppInfo, Init and SetNotify over a ScriptedEngine (`kiv`).
  void InitEngine();
  // InitEngine and SetMode(0).
  void InitRealtime();
  // A team room joined through the facade and reported joined by its agent (member id 7).
  ScriptedAgent* JoinTeam(const std::string& name);
  // The answer of the configuration service to the facade's fetcher (a "3AConfig" JSON object).
  static void AnswerConfig(const std::string& json);
  // Polls until the queue is empty; the recorded callbacks since the last call.
  std::vector<std::string> PollAll();

  // The engine is built with a pointer to this registry, so it has to outlive the engine.
  ScriptedRegistry registry;
  // Null until InitEngine, and replaced by each further call to it; the fixture never deletes it.
  ScriptedEngine* kiv = nullptr;
  std::unique_ptr<RtEngine> engine;
  RecordingNotify notify;
  // How many entries of notify.calls PollAll has already returned.
  size_t seen = 0;
};

}  // namespace nvtest
