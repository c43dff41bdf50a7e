// Joining and leaving rooms, role changes, coordinates, multi-room mode with its agent table and
// per-room switches, the remote configuration request before joins, and the routing of captured
// voice packets to the rooms.
//
// Locking: the room lock (m_engineLock) guards the current agents, the multi-room table and the
// handlers' texts. The game's thread takes it only around those fields and around calls into an
// agent that merely post or store (never around calls into the registry or the audio engine, whose
// own locks the registry's task thread may hold while it calls the handlers).
#include <cstring>

#include "src/NimbrelVoiceAdapters.h"
#include "src/NimbrelVoiceConfig.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/facade_trace.h"
#include "src/room_stat_block.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

// Takes the engine into rooms and out of them, and passes captured voice on to them. The join
// overloads all end in StartJoin, which checks the call, gets an agent from the registry and
// starts the join on it; QuitRoom closes microphone and speaker along with the last room. In
// single-room mode m_nRealtimeState gates the steps: a team or national join needs 0, quitting and
// sending need 2, and a quit sets 3. Multi-room mode relies on the agent table and its count
// instead. An NV_OK from a join means that the agent took the request; StartJoin itself never sets
// state 2.
constexpr int kTeamRoomKind = 1;
constexpr int kNationalRoomKind = 2;
constexpr int kRangeRoomMode = 5;
constexpr int kAgentNotInRoom = 140;
constexpr int kAgentQuitting = 152;
constexpr int kAgentMicOff = 123;

// Tokens are secrets: traces show only whether one was given.
const char* MaskedToken(const char* token) { return token && *token ? "***" : ""; }

}  // namespace

// Both ends are allowed: 5000 and 60000 pass, 4999 and 60001 are refused.
int NimbrelVoiceEngine::TimeOutCheck(int msTimeout) {
  if (msTimeout >= 5000 && msTimeout <= 60000) return NV_OK;
  LOGE("The timeout is not invalid, please set a timeout in 5000 - 60000");
  return NV_ERR_PARAM_INVALID;
}

int NimbrelVoiceEngine::RealTimeModeCheck() {
  if (m_nMode == NV_MODE_REALTIME || m_nMode == NV_MODE_HIGHQUALITY) return NV_OK;
  LOGE("Not in RealTime or HIGHQUALITY mode.");
  return NV_ERR_MODE;
}

// Makes no test of its own, so call it only once a recording is known to be running.
int NimbrelVoiceEngine::IsRecordingCheck() {
  LOGE("Should stop last recording first.");
  return NV_ERR_RECORDING;
}

// Runs before a join asks for its agent. A record that has already arrived is only applied to the
// registry; otherwise a request goes out, and its time is stored for ReportConfigState to measure
// against.
void NimbrelVoiceEngine::Check3AConfig() {
  NimbrelVoiceConfig* config = NimbrelVoiceConfig::GetEngineInstance();
  Remote3AConfig record;
  if (config->Get3AConfig(&record) == 0 && record.received) {
    m_pVister->SetDisableKqosFile(record.audio.words[45]);
    return;
  }
  // The counter is compared before it is raised, so the calls that see 0, 1 and 2 send a request
  // and the fourth returns here.
  if (m_n3AAttempts++ >= 3) return;
  LOGI("Update3AConfig send request");
  config->Update3AConfig(m_nRegion, m_strAppId, m_strOpenId, m_strOsDesc);
  m_n3ARequestMs.store(zorvan::GetTimeMs());
}

// Runs the five join forms through one sequence: trace, checks, configuration request, audio
// start, agent, join. The trace is opened first so that refused calls are recorded too, and each
// refusal closes it with Q_Return before returning; a new exit must do the same. After an accepted
// join nothing is closed here, because the key has been passed on to the agent.
int NimbrelVoiceEngine::StartJoin(JoinForm form, TraceKey* key, const char* roomName, int role, const char* token,
                                  int64_t tokenTime, int msTimeout) {
  zorvan::RoomUse use;
  const bool national = form == kJoinNational || form == kJoinNationalToken;
  const bool team = form == kJoinTeam || form == kJoinTeamToken;
  const char* name = national ? "JoinNationalRoom" : (form == kJoinRange ? "JoinRangeRoom" : "JoinTeamRoom");
  switch (form) {
    case kJoinTeam:
    case kJoinRange:
      Q_Trace(key, DoubleTimeout(msTimeout), "id:%d,room:%s,timeout:%d", key->id, Text(roomName), msTimeout);
      break;
    case kJoinTeamToken:
      Q_Trace(key, DoubleTimeout(msTimeout), "id:%d,token:%s,room:%s,timeout:%d", key->id, MaskedToken(token),
              Text(roomName), msTimeout);
      break;
    case kJoinNational:
      Q_Trace(key, DoubleTimeout(msTimeout), "id:%d,room:%s,role:%d,timeout:%d", key->id, Text(roomName), role,
              msTimeout);
      break;
    case kJoinNationalToken:
      Q_Trace(key, DoubleTimeout(msTimeout), "id:%d,token:%s,room:%s,role:%d,timeout:%d", key->id,
              MaskedToken(token), Text(roomName), role, msTimeout);
      break;
  }
  Q_AttachRoomName(key, roomName, national ? 3 : (form == kJoinRange ? 2 : 1));
  if (!CheckInit()) {
    Q_Return(key, NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  if (RealTimeModeCheck() != NV_OK) {
    Q_Return(key, NV_ERR_MODE, 1, "mode error, current mode:%d", m_nMode.load());
    return NV_ERR_MODE;
  }
  if (TimeOutCheck(msTimeout) != NV_OK) {
    Q_Return(key, NV_ERR_PARAM_INVALID, 1, "timeout invalid, input timeout:%d", msTimeout);
    return NV_ERR_PARAM_INVALID;
  }
  // Refused before an agent is made: the agent would refuse them too, and stay registered.
  if (TooLongForRoom(roomName) || TooLongForRoom(token)) {
    LOGE("NimbrelVoiceEngine::%s room name or token longer than %d characters", name, static_cast<int>(kMaxRoomText));
    Q_Return(key, NV_ERR_PARAM_INVALID, 1, "room name or token too long");
    return NV_ERR_PARAM_INVALID;
  }
  switch (form) {
    case kJoinTeam:
      LOGI("JoinTeamRoom room name is: %s", Text(roomName));
      break;
    case kJoinTeamToken:
      LOGI("JoinTeamRoom with token room name is: %s", Text(roomName));
      break;
    case kJoinRange:
      LOGI("JoinRangeRoom room name is: %s", Text(roomName));
      break;
    case kJoinNational:
      LOGI("JoinNationalRoom room name is: %s, role is: %d", Text(roomName), role);
      break;
    case kJoinNationalToken:
      LOGI("JoinNationalRoom with token room name is: %s, role is: %d", Text(roomName), role);
      break;
  }
  const int state = m_nRealtimeState;
  // A national join needs state 0 in both modes, a team join only outside multi-room mode, and a
  // range join is not held back by the state at all.
  if ((national || (team && !m_bMultiRoom)) && state != 0) {
    LOGE("NimbrelVoiceEngine::%s State Not in Init, realtimeState=%d", name, state);
    Q_Return(key, NV_ERR_REALTIME_STATE, 1, "state should be %d, currecnt is:realtimeState=%d", 0, state);
    return NV_ERR_REALTIME_STATE;
  }
  // An empty name is refused as a null one: every game that passed it would share one room.
  if (!roomName || !*roomName) {
    LOGE("NimbrelVoiceEngine::%s room name is %s", name, roomName ? "empty" : "NULL");
    Q_Return(key, NV_ERR_CREATE_ROOM, 1, "find room agent failed");
    return NV_ERR_CREATE_ROOM;
  }
  Check3AConfig();
  StartKiv();
  // A range room is created as a team room; what sets it apart is the room mode given to it after
  // the join is accepted.
  zorvan::IRoomAgent* agent = m_pVister->CreateRoomAgent(national ? kNationalRoomKind : kTeamRoomKind, roomName);
  if (!agent) {
    LOGE("NimbrelVoiceEngine::%s create room error.", name);
    Q_Return(key, NV_ERR_CREATE_ROOM, 1, "find room agent failed");
    return NV_ERR_CREATE_ROOM;
  }
  // The agent handed back may already be in its room. Leaving before the setters below keeps a
  // second join from changing the settings of a live room.
  if (agent->IsJoined()) {
    LOGE("NimbrelVoiceEngine::%s already in room.", name);
    Q_Return(key, NV_ERR_ALREADY_IN_ROOM, 1, "already in room");
    return NV_ERR_ALREADY_IN_ROOM;
  }
  // Attached before the join starts, so that even an early answer finds its receiver.
  agent->SetNotify(m_pRoomNotify);
  agent->SetCustomID(m_strOpenId.c_str());
  agent->SetAccessChoice(m_bDataFree ? 1 : 0);
  if (team) agent->SetIsRspJoinroomBroadcast(m_bJoinBroadcast);
  m_nJoinKind = national ? 2 : 1;
  if (national) m_nRole = role;

  const char* url = m_strServerUrl.c_str();
  const char* appId = m_strAppId.c_str();
  const char* appKey = m_strAppKey.c_str();
  const char* openId = m_strOpenId.c_str();
  int result;
  switch (form) {
    case kJoinTeamToken:
      result = agent->JoinTeamRoom(key, url, appId, appKey, openId, roomName, msTimeout, token, tokenTime);
      break;
    case kJoinNational:
      result = agent->JoinNationalRoom(key, url, appId, appKey, openId, roomName, role, msTimeout);
      break;
    case kJoinNationalToken:
      result = agent->JoinNationalRoom(key, url, appId, appKey, openId, roomName, role, msTimeout, token, tokenTime);
      break;
    default:
      result = agent->JoinTeamRoom(key, url, appId, appKey, openId, roomName, msTimeout);
      break;
  }
  if (result != 0) {
    if (form == kJoinTeam || form == kJoinNationalToken) LOGE("JoinTeamRoom error %d: ", result);
    Q_Return(key, NV_ERR_JOIN_REFUSED, 1, "agent join room failed");
    if (national) m_nRealtimeState = 0;
    return NV_ERR_JOIN_REFUSED;
  }
  // National joins end here; the range mode, the appended id and the state reset below concern
  // team and range rooms only.
  if (national) return NV_OK;
  if (form == kJoinRange) agent->SetRoomMode(kRangeRoomMode);
  // In multi-room mode each sent packet carries the player's id, so that every room knows whose
  // voice it is.
  if (m_bMultiRoom)
    agent->SetAppendCustomId(1);
  else
    m_nRealtimeState = 0;
  return NV_OK;
}

// The counter is a function-local static, so each overload numbers its own calls even though both
// trace under the same name.
int NimbrelVoiceEngine::JoinTeamRoom(const char* roomName, int msTimeout) {
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("JoinTeamRoom");
  return StartJoin(kJoinTeam, &key, roomName, 0, nullptr, 0, msTimeout);
}

int NimbrelVoiceEngine::JoinTeamRoom(const char* roomName, const char* token, int timestamp, int msTimeout) {
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("JoinTeamRoom");
  return StartJoin(kJoinTeamToken, &key, roomName, 0, token, timestamp, msTimeout);
}

int NimbrelVoiceEngine::JoinRangeRoom(const char* roomName, int msTimeout) {
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("JoinRangeRoom");
  return StartJoin(kJoinRange, &key, roomName, 0, nullptr, 0, msTimeout);
}

int NimbrelVoiceEngine::JoinNationalRoom(const char* roomName, int role, int msTimeout) {
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("JoinNationalRoom");
  return StartJoin(kJoinNational, &key, roomName, role, nullptr, 0, msTimeout);
}

int NimbrelVoiceEngine::JoinNationalRoom(const char* roomName, int role, const char* token, int timestamp,
                                         int msTimeout) {
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("JoinNationalRoom");
  return StartJoin(kJoinNationalToken, &key, roomName, role, token, timestamp, msTimeout);
}

// Works in a fixed order: state report, lookup of the agent, statistics and audio shutdown if this
// was the last room, then the agent's own quit. The statistics are collected first because the
// agent is still in the room they describe. Multi-room mode skips the state check and depends on
// the lookup alone.
int NimbrelVoiceEngine::QuitRoom(const char* roomName, int msTimeout) {
  zorvan::RoomUse use;
  LOGI("NimbrelVoiceEngine::QuitRoom, roomName:%s", Text(roomName));
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("QuitRoom");
  Q_Trace(&key, DoubleTimeout(msTimeout), "room:%s,timeout:%d", Text(roomName), msTimeout);
  Q_AttachRoomName(&key, roomName, 0);
  if (!CheckInit()) {
    Q_Return(&key, NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  if (TimeOutCheck(msTimeout) != NV_OK) {
    Q_Return(&key, NV_ERR_PARAM_INVALID, 1, "timeout invalid, input timeout:%d", msTimeout);
    return NV_ERR_PARAM_INVALID;
  }
  if (m_nMode == NV_MODE_HIGHQUALITY) {
    LOGI("quitroom in HIGHQUALITY mode, enablemic false, enablesendvoice resume to init true");
    m_pKiv->EnableMic(&key, false);
    if (m_pNetNotify) m_pNetNotify->SetSend(true);
  }
  const bool multiRoom = m_bMultiRoom;
  const int state = m_nRealtimeState;
  if (!multiRoom && state != 2) {
    LOGE("QuitRoom, but not in room, roomstatus=%d", state);
    Q_Return(&key, NV_ERR_REALTIME_STATE, 1, "state should be %d, currecnt is:realtimeState=%d", 2, state);
    return NV_ERR_REALTIME_STATE;
  }
  // Only the engine's first configuration report counts, so a quit that comes before any
  // configuration answer uses it up, with field 0 set to 1 instead of 2.
  ReportConfigState(false, 0);
  zorvan::IRoomAgent* agent = m_pVister->GetRunningRoomAgent(roomName);
  // With a single room the name is not decisive: if the lookup by name misses, the one existing
  // agent is taken and quit anyway.
  if (!agent && !multiRoom) {
    LOGI("Quit room, not multiable mode, and try getsingleroomagent");
    agent = m_pVister->GetSingleRoomAgent();
  }
  if (!agent) {
    LOGE("Quit Room %s but not exist, so can not quit force room", Text(roomName));
    Q_Return(&key, NV_ERR_ROOM_NOT_EXIST, 1, "cannot find room");
    return NV_ERR_ROOM_NOT_EXIST;
  }
  const bool joined = agent->IsJoined();
  if (joined) ReportCDNV(agent, false);

  // A single room is its own last room. In multi-room mode the agent leaves the table first and
  // the count is read afterwards: with two rooms, the first quit leaves 1 and keeps the audio
  // running, the second leaves 0 and shuts it down.
  bool lastRoom = true;
  if (multiRoom) {
    ReleaseAgentIndex(agent);
    platform::GuardedLock lock(m_engineLock);
    lastRoom = m_nAgentCount == 0;
  }
  if (lastRoom) {
    CloseMicBody(&key);
    SpeakerBody(&key, false);
    if (!m_bCaptureMic) StopKiv();
    if (multiRoom) ClearPlayerVolumes();
    if (joined) {
      ReportKiv(agent);
      ReportKivJBStat(agent);
      ReportLumoData(agent);
    }
    // State 3 makes a second QuitRoom fail its check for 2, and it stops SendVoiceData, which
    // needs 2 as well.
    if (!multiRoom) m_nRealtimeState = 3;
    m_pKiv->Invoke(6115, 0, 0, nullptr);
    m_pVister->SetRoomActive(false);
  }
  if (multiRoom) {
    // The room's task thread writes the statistics: it resets them when it runs the quit.
    zorvan::RoomStatBlock* stat = agent->GetStatBlock();
    if (stat) stat->RequestReset();
  }

  // Uses the agent's own room name, because the caller's may differ when the agent came from
  // GetSingleRoomAgent.
  const int result = agent->QuitRoom(&key, agent->GetRoomName(), msTimeout);
  switch (result) {
    case 0:
      if (!multiRoom) ForgetCurrentAgents();
      return NV_OK;
    // Being out of the room already, or on the way out, is what the caller wanted, so both cases
    // return NV_OK and the agent's code goes to the trace only.
    case kAgentNotInRoom:
      Q_Return(&key, result, 2, "room state is not in.");
      return NV_OK;
    case kAgentQuitting:
      Q_Return(&key, result, 2, "room state is quiting.");
      return NV_OK;
    default:
      Q_Return(&key, NV_ERR_ROOM_NOT_EXIST, 1, "invalid roomname");
      return NV_ERR_QUIT_REFUSED;
  }
}

// Changes the role in the current national room; roomName serves only the log and the trace. The
// new role is stored before the room is looked for, so it stays in m_nRole even when there is no
// such room or the agent refuses.
int NimbrelVoiceEngine::ChangeRole(int role, const char* roomName) {
  zorvan::RoomUse use;
  LOGI("NimbrelVoiceEngine::ChangeRole to %d", role);
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("ChangeRole");
  Q_Trace(&key, 1000, "room:%s,role:%d", Text(roomName), role);
  if (!CheckInit()) {
    Q_Return(&key, NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  m_nRole = role;
  // Asked before the lock is taken, since the registry must not be called while the room lock is
  // held.
  const int rooms = m_pVister->RoomCount();
  platform::GuardedLock lock(m_engineLock);
  if (!m_pNationalAgent || rooms == 0) {
    LOGE("ChangeRole in %s but the room is not exist", Text(roomName));
    Q_Return(&key, NV_ERR_ROOM_NOT_EXIST, 2, "cannot find room");
    return NV_ERR_ROOM_NOT_EXIST;
  }
  const int result = m_pNationalAgent->ChangeRole(role);
  if (result == 0) {
    Q_Return(&key, 0, 5, "%s", "");
    return NV_OK;
  }
  if (result == kAgentNotInRoom) {
    Q_Return(&key, result, 2, "state is not in");
    return NV_ERR_ROLE_STATE;
  }
  LOGE("Change Role Error: %d", result);
  Q_Return(&key, result, 2, "%s", "");
  return NV_ERR_CHANGE_ROLE;
}

int NimbrelVoiceEngine::UpdateCoordinate(const char* roomName, int64_t x, int64_t y, int64_t z, int64_t r) {
  zorvan::RoomUse use;
  LOGI("NimbrelVoiceEngine::UpdateCoordinate");
  zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName);
  if (!agent) {
    LOGE("UpdateCoordinate from room %s but not exist", Text(roomName));
    return NV_ERR_ROOM_NOT_EXIST;
  }
  agent->UpdateCoordinate(x, y, z, r);
  return NV_OK;
}

// The mode may change only when idle and without rooms, because joining and quitting choose their
// bookkeeping by this flag. A room entered in one mode and left in the other would be removed from
// the wrong place.
int NimbrelVoiceEngine::EnableMultiRoom(bool enable) {
  zorvan::RoomUse use;
  LOGI("NimbrelVoiceEngine::EnableMultiRoom");
  const int state = m_nRealtimeState;
  if (state != 0) {
    LOGE("NimbrelVoiceEngine::EnableMultiRoom State Not in Init, realtimeState=%d", state);
    return NV_ERR_REALTIME_STATE;
  }
  // The state alone does not tell: StartJoin leaves it untouched for team joins in multi-room
  // mode, so the registered rooms are counted too.
  if (m_pVister->RoomCount() >= 1) {
    LOGE("NimbrelVoiceEngine::EnableMultiRoom failed, already in the room, cannot set mult-room flag");
    return NV_ERR_ALREADY_IN_ROOM;
  }
  m_bMultiRoom = enable;
  return NV_OK;
}

namespace {

// The per-room microphone (true) or speaker (false) switch of multi-room mode.
int EnableRoomSwitch(ZorvanKiv::ISpeechEngine* audioEngine, zorvan::ICDNVister* registry, bool multiRoom,
                     bool microphone, TraceKey* key, const char* roomName, bool enable) {
  const char* name = microphone ? "EnableRoomMicrophone" : "EnableRoomSpeaker";
  Q_Trace(key, 3000, "room:%s, enable:%d", Text(roomName), enable);
  // The audio engine is only tested for presence; the switching itself is done by the agent.
  if (!audioEngine) {
    Q_Return(key, NV_ERR_AUDIO_ENGINE, 1, "kiv is null");
    LOGE("%s engine is null", name);
    return NV_ERR_PARAM_NULL;
  }
  if (!multiRoom) {
    Q_Return(key, NV_ERR_REALTIME_STATE, 1, "should open multi room");
    LOGE("Should open multi room");
    return NV_ERR_REALTIME_STATE;
  }
  LOGI("%s %s to %d", name, Text(roomName), enable);
  zorvan::IRoomAgent* agent = registry->GetRoomAgent(roomName);
  if (!agent) {
    Q_Return(key, NV_ERR_ROOM_NOT_EXIST, 1, "find room agent failed");
    LOGE("Room %s not exist", Text(roomName));
    return NV_ERR_ROOM_NOT_EXIST;
  }
  // The two agent calls take the key and the flag in opposite order.
  if (microphone)
    agent->EnableRoomMicrophone(key, enable);
  else
    agent->EnableRoomSpeaker(enable, key);
  Q_Return(key, 0, 5, "%s", "");
  return NV_OK;
}

}  // namespace

int NimbrelVoiceEngine::EnableRoomMicrophone(const char* roomName, bool enable) {
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("EnableRoomMicrophone");
  return EnableRoomSwitch(m_pKiv, m_pVister, m_bMultiRoom, true, &key, roomName, enable);
}

int NimbrelVoiceEngine::EnableRoomSpeaker(const char* roomName, bool enable) {
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("EnableRoomSpeaker");
  return EnableRoomSwitch(m_pKiv, m_pVister, m_bMultiRoom, false, &key, roomName, enable);
}

// Finds the agent's slot in the table or gives it one. A repeated call returns the existing slot
// and leaves the count alone. With slots 0 and 2 taken, a new agent gets 1. A null agent or a full
// table gives -1, and nothing is changed.
int NimbrelVoiceEngine::IndexAgent(zorvan::IRoomAgent* agent) {
  if (!agent) return -1;
  platform::GuardedLock lock(m_engineLock);
  int free = -1;
  for (int i = 0; i < kMaxRooms; ++i) {
    if (m_agents[i] == agent) return i;
    // The first gap is only remembered, not filled at once, because the agent may still be found
    // further on, behind a slot that a quit has freed.
    if (!m_agents[i] && free < 0) free = i;
  }
  if (free < 0) {
    LOGW("Agents is full for MAX_AGENTS %d", kMaxRooms);
    return -1;
  }
  m_agents[free] = agent;
  const char* name = agent->GetRoomName();
  m_roomNames[free] = name ? name : "";
  // ReleaseAgentIndex reads this number back to find the entry without a search.
  agent->SetVoiceSlot(free);
  ++m_nAgentCount;
  return free;
}

// The slot number stays with the agent after a release, so the table entry is compared with the
// agent before it is cleared. A second call therefore neither lowers the count again nor removes
// another agent that has since taken the slot.
void NimbrelVoiceEngine::ReleaseAgentIndex(zorvan::IRoomAgent* agent) {
  if (!agent) return;
  const int index = agent->GetVoiceSlot();
  if (index < 0 || index >= kMaxRooms) return;
  platform::GuardedLock lock(m_engineLock);
  if (m_nAgentCount > 0 && m_agents[index] == agent) {
    --m_nAgentCount;
    m_agents[index] = nullptr;
    m_roomNames[index].clear();
  }
}

// Removes the agent from the single-room pointers and from the table. The agent is only compared,
// never dereferenced, so its slot number is not used and the whole table is searched. An entry
// also goes if just its room name matches, even when the agent is null; without a name only the
// pointer counts.
void NimbrelVoiceEngine::ForgetAgent(zorvan::IRoomAgent* agent, const char* roomName) {
  platform::GuardedLock lock(m_engineLock);
  if (agent && m_pTeamAgent == agent) m_pTeamAgent = nullptr;
  if (agent && m_pNationalAgent == agent) m_pNationalAgent = nullptr;
  for (int i = 0; i < kMaxRooms; ++i) {
    if (!m_agents[i]) continue;
    if (m_agents[i] == agent || (roomName && m_roomNames[i] == roomName)) {
      m_agents[i] = nullptr;
      m_roomNames[i].clear();
      if (m_nAgentCount > 0) --m_nAgentCount;
    }
  }
}

// Clears only the single-room pointers; entries in the multi-room table are left to
// ReleaseAgentIndex and ForgetAgent.
void NimbrelVoiceEngine::ForgetCurrentAgents() {
  platform::GuardedLock lock(m_engineLock);
  m_pTeamAgent = nullptr;
  m_pNationalAgent = nullptr;
}

// Passes one packet to the registry in multi-room mode, otherwise to the current agents that are
// joined. Either output may be null. In single-room mode notSent starts at 1 and is cleared by the
// first agent that takes or holds back the packet, while heldBack is only ever raised, so the
// caller has to start it at 0.
void NimbrelVoiceEngine::SendVoiceData(const void* data, int length, int* notSent, int* heldBack) {
  zorvan::RoomUse use;
  int unusedNotSent = 0, unusedHeldBack = 0;
  if (!notSent) notSent = &unusedNotSent;
  if (!heldBack) heldBack = &unusedHeldBack;
  if (m_bMultiRoom) {
    // The registry takes the two outputs in the reverse of this method's order.
    m_pVister->SendVoiceToAll(data, length, heldBack, notSent);
    return;
  }
  *notSent = 1;
  if (m_nRealtimeState != 2) return;
  // The room lock keeps a room that is being handed to the registry for removal from being used
  // here at the same time (the quit and offline handlers drop it under this lock first).
  platform::GuardedLock lock(m_engineLock);
  for (zorvan::IRoomAgent* agent : {m_pTeamAgent, m_pNationalAgent}) {
    if (!agent || !agent->IsJoined()) continue;
    // One agent is enough to clear notSent, and a failure of the other does not set it again:
    // results 0 and 123 give notSent 0 and heldBack 1.
    const int result = agent->SendVoice(data, length);
    if (result == 0) {
      *notSent = 0;
    } else if (result == kAgentMicOff) {
      *notSent = 0;
      *heldBack = 1;
    }
  }
}

}  // namespace nimbrel_voice
