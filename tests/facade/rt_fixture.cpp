/*
 * Plays the audio devices, rooms and registry for the real-time facade, and holds the helpers that
 * drive the facade through them. A join call only stores its arguments and returns a scripted
 * result; the outcome comes later, when JoinTeam or a test calls the agent's notify. The facade
 * queues the resulting callbacks, and PollAll delivers and returns them. The init helpers register
 * the scripted engine before they start the facade.
 */
#include "tests/facade/rt_fixture.h"

#include <algorithm>
#include <cwchar>

#include "src/NimbrelVoiceConfig.h"
#include "tests/support/config_service.h"
#include "utils/src/common/settings.h"

namespace nvtest {

int FakeDeviceControl::DescribeDevice(int index, ZorvanKiv::DeviceDesc* out) {
  if (index < 0 || index >= static_cast<int>(devices.size()) || !out) return -1;
  std::wcsncpy(out->id, devices[index].first.c_str(), 256);
  std::wcsncpy(out->name, devices[index].second.c_str(), 256);
  return 0;
}

int FakeDeviceControl::SelectDeviceById(const wchar_t* id) {
  // The first entry with this id wins. Without a match, both selected and selectedId keep their
  // earlier values.
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].first == id) {
      selectedId = id;
      selected = static_cast<int>(i);
      return 0;
    }
  }
  return -1;
}

int FakeDeviceControl::SelectDevice(int index) {
  if (index < 0 || index >= static_cast<int>(devices.size())) return -1;
  // selectedId is left alone here, so it still names the last device that was chosen by id.
  selected = index;
  return 0;
}

int FakeDeviceControl::GetSelectedDevice(int* index) {
  if (!index) return ZorvanKiv::kEngineMissing;
  *index = selected;
  return 0;
}

namespace {
std::string Str(const char* text) { return text ? text : "(null)"; }
}  // namespace

int ScriptedAgent::JoinTeamRoom(const TraceKey*, const char* url, const char* businessId, const char* businessKey,
                                const char* openId, const char* roomName, int msTimeout, const char* token,
                                int64_t tokenTime) {
  // The "(token)" suffix lets a test tell which overload the facade called.
  Record("JoinTeamRoom(token)");
  joinUrl = Str(url);
  joinAppId = Str(businessId);
  joinAppKey = Str(businessKey);
  joinOpenId = Str(openId);
  joinRoom = Str(roomName);
  joinTimeout = msTimeout;
  joinToken = Str(token);
  joinTokenTime = tokenTime;
  return joinResult;
}

int ScriptedAgent::JoinTeamRoom(const TraceKey*, const char* url, const char* businessId, const char* businessKey,
                                const char* openId, const char* roomName, int msTimeout) {
  // joinToken and joinTokenTime are not touched here, so they keep what an earlier token join left
  // in them.
  Record("JoinTeamRoom");
  joinUrl = Str(url);
  joinAppId = Str(businessId);
  joinAppKey = Str(businessKey);
  joinOpenId = Str(openId);
  joinRoom = Str(roomName);
  joinTimeout = msTimeout;
  return joinResult;
}

int ScriptedAgent::JoinNationalRoom(const TraceKey*, const char*, const char*, const char*, const char*,
                                    const char* roomName, int role, int msTimeout, const char* token,
                                    int64_t tokenTime) {
  // The address, application and open id arguments are ignored, so joinUrl, joinAppId, joinAppKey
  // and joinOpenId say nothing about a national join.
  Record("JoinNationalRoom(token)");
  joinRoom = Str(roomName);
  joinRole = role;
  joinTimeout = msTimeout;
  joinToken = Str(token);
  joinTokenTime = tokenTime;
  return joinResult;
}

int ScriptedAgent::JoinNationalRoom(const TraceKey*, const char*, const char*, const char*, const char*,
                                    const char* roomName, int role, int msTimeout) {
  Record("JoinNationalRoom");
  joinRoom = Str(roomName);
  joinRole = role;
  joinTimeout = msTimeout;
  return joinResult;
}

int ScriptedAgent::GetRoomMembers(RoomMemberInfo* records, int capacity) {
  // A null buffer asks for the count alone. With three members, a capacity of 2 gives -1 and
  // copies nothing, while 3 or more copies them and returns 3.
  if (!records) return static_cast<int>(members.size());
  if (capacity < static_cast<int>(members.size())) return -1;
  std::copy(members.begin(), members.end(), records);
  return static_cast<int>(members.size());
}

IRoomAgent* ScriptedRegistry::CreateRoomAgent(int type, const char* name) {
  // The call and its type are noted before the checks, so refused requests show up as well.
  Record("CreateRoomAgent");
  createdType = type;
  if (!name || (type != 1 && type != 2)) return nullptr;
  auto it = agents.find(name);
  // A name that is still registered gets its existing agent back, whatever type is asked for now.
  if (it != agents.end()) return it->second;
  // After Destory the same name gets a fresh agent, and this reset deletes the old one; pointers
  // taken before that must not be used again.
  owned[name].reset(new ScriptedAgent(name, type));
  agents[name] = owned[name].get();
  return agents[name];
}

int ScriptedRegistry::Destory(IRoomAgent*& agent) {
  Record("Destory");
  ScriptedAgent* gone = static_cast<ScriptedAgent*>(agent);
  agent = nullptr;
  if (!gone) return 0;
  // The entry goes before the notification, so a handler that looks the room up finds it gone. The
  // object itself stays alive in owned, which keeps its quitKey and name valid for the call below.
  agents.erase(gone->name);
  if (notify) notify->OnQuitFinally(&gone->quitKey, zorvan::kRoomQuitDone, gone->name.c_str(), 7);
  return 0;
}

void RtFacadeTest::SetUp() {
  // A configuration request must never leave the machine; and the fetcher holds an answer
  // without items already, so that joins send none (an answer arriving on its HTTP thread would
  // race with the test's end).
  zorvan::SetSetting("config.service-url", "https://127.0.0.1:9/config");
  zorvan::HttpResponse response;
  response.status = 200;
  response.body = "[1,\"ConfigService:GetConfig\",2,1,{\"success\":{\"rec\":{}}}]";
  nimbrel_voice::NimbrelVoiceConfig::GetEngineInstance()->RecvResponse(0, response);
  engine.reset(new RtEngine(&registry));
}

void RtFacadeTest::TearDown() {
  // The engine goes first, while the registry and notify it was given still exist. Left to the
  // fixture's destructor it would outlive notify, which is declared after it.
  engine.reset();
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
  zorvan::ClearAllSettings();
}

void RtFacadeTest::InitEngine() {
  kiv = new ScriptedEngine();
  SetNextSpeechEngine(kiv);
  // A failed ASSERT leaves only this helper; the test that called it carries on.
  ASSERT_EQ(engine->SetAppInfo("app", "key", "player"), 0);
  ASSERT_EQ(engine->Init(), 0);
  ASSERT_EQ(engine->SetNotify(&notify), 0);
}

void RtFacadeTest::InitRealtime() {
  InitEngine();
  ASSERT_EQ(engine->SetMode(NV_MODE_REALTIME), 0);
}

ScriptedAgent* RtFacadeTest::JoinTeam(const std::string& name) {
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(engine->JoinTeamRoom(name.c_str(), 10000), 0);
  ScriptedAgent* agent = registry.Agent(name);
  if (!agent || !agent->notify) {
    ADD_FAILURE() << "no agent for " << name;
    return agent;
  }
  // Set before the report, so that the agent already answers IsJoined with true while the facade
  // handles the result.
  agent->joined = true;
  TraceKey key("JoinTeamRoom", 1);
  // Runs the handler on the calling thread. The OnJoinRoom callback stays queued, so tests that
  // look at later callbacks call PollAll once to take it out.
  agent->notify->OnJoinDone(&key, zorvan::kRoomJoined, name.c_str(), 7);
  return agent;
}

void RtFacadeTest::AnswerConfig(const std::string& json) {
  zorvan::HttpResponse response;
  response.status = 200;
  response.body = ConfigReply3A(json);
  // Goes in by the same call as the empty answer from SetUp; a test that wants the values applied
  // at start calls this before InitRealtime.
  nimbrel_voice::NimbrelVoiceConfig::GetEngineInstance()->RecvResponse(0, response);
}

std::vector<std::string> RtFacadeTest::PollAll() {
  while (!engine->Queue().IsEmpty()) engine->Poll();
  // seen counts the callbacks already handed out: with three recorded and seen at 2, only the
  // third is returned.
  std::vector<std::string> out(notify.calls.begin() + static_cast<long>(seen), notify.calls.end());
  seen = notify.calls.size();
  return out;
}

}  // namespace nvtest
