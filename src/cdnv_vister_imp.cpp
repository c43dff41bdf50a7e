/*
 * Keeps the room agents in a table and drives them from one task thread. Calls from outside look
 * agents up under m_tableLock or post a task, whose handler then applies it to the agent of key
 * p1, or to every agent for 0. The ticker task posts a process task and its own successor, and
 * each process task ticks the agents, takes offline ones out of the table and advances the pending
 * requests. An agent leaves the table before it is retired, and is freed once no RoomUse is
 * running. Init registers the handlers and starts the thread, so posted work depends on it.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/src/libinterface/engine.h"
#include "engine/src/libinterface/engine_notify.h"
#include "platform/clock.h"
#include "src/cdnv_vister.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {
// OnEngineSettingsTask copies exactly this many bytes and is given no length, so a poster must
// supply at least 56.
constexpr uint32_t kEngineSettingsBytes = 56;
constexpr int kEngineSettingsCommand = 8701;
}  // namespace

ICDNVister* CDNVister::GetInstance() {
  // Function-local static: the first call is safe from any thread.
  static CDNVister* instance = new CDNVister();
  return instance;
}

int CDNVister::JoinedRoomCount() { return GetInstance()->CountJoinedRooms(); }

CDNVister::CDNVister() = default;

// The thread ends first, so no handler is using an agent while it is deleted. RoomUse is not
// consulted here, unlike in FreeRetired: no call may still hold an agent by now.
CDNVister::~CDNVister() {
  if (ThreadAlive()) TaskObject::Term();
  platform::CsLock lock(m_tableLock);
  for (auto& entry : m_agents) DeleteAgent(entry.second);
  m_agents.clear();
  for (RoomAgent* agent : m_retired) DeleteAgent(agent);
  m_retired.clear();
}

// Both resets run while the agent is still a complete object. The caller must already have taken
// the pointer out of its list, or clear the list straight afterwards.
void CDNVister::DeleteAgent(RoomAgent* agent) {
  agent->Reset();
  agent->RunReset();
  delete agent;
}

void CDNVister::Retire(RoomAgent* agent) {
  m_retired.push_back(agent);
  FreeRetired();
}

void CDNVister::FreeRetired() {
  // Any running call delays all the retired agents, not just the one it uses. A call that starts
  // after this test cannot find them by a lookup, since they have left the table.
  if (m_retired.empty() || RoomUse::AnyRunning()) return;
  for (RoomAgent* agent : m_retired) DeleteAgent(agent);
  m_retired.clear();
}

// ---- lookups ----

IRoomAgent* CDNVister::FindByName(const char* name, bool runningOnly) {
  if (name == nullptr) {
    LOGE("Room name is NULL!");
    return nullptr;
  }
  platform::CsLock lock(m_tableLock);
  for (auto& entry : m_agents) {
    RoomAgent* agent = entry.second;
    // The pointer is used after the lock is released, so the caller's RoomUse, not m_tableLock,
    // keeps the agent alive from here on.
    if (strcmp(agent->GetRoomName(), name) == 0 && (!runningOnly || agent->IsInRoom())) return agent;
  }
  return nullptr;
}

IRoomAgent* CDNVister::GetRoomAgent(const char* name) { return FindByName(name, false); }

IRoomAgent* CDNVister::GetRunningRoomAgent(const char* name) { return FindByName(name, true); }

IRoomAgent* CDNVister::GetSingleRoomAgent() {
  // Counted before the lock is taken, so the size is tested again under it; the table may have
  // changed in between, and begin() of an empty map must not be read.
  const int count = RoomCount();
  platform::CsLock lock(m_tableLock);
  if (count == 1 && m_agents.size() == 1) return m_agents.begin()->second;
  LOGE("quitroom error, not multiroom but roomnumber is:%d", count);
  for (auto& entry : m_agents) LOGE("too many room for single room, roomname:%s", entry.second->GetRoomName());
  return nullptr;
}

// The name test and the insertion share one hold of the lock, so two threads creating the same
// name end up with the same agent.
IRoomAgent* CDNVister::CreateRoomAgent(int type, const char* name) {
  if (name == nullptr) {
    LOGE("Room name is NULL!");
    return nullptr;
  }
  platform::CsLock lock(m_tableLock);
  for (auto& entry : m_agents) {
    if (strcmp(entry.second->GetRoomName(), name) == 0) {
      LOGE("Room already exists");
      // The type is not compared: asking for a team room under a large room's name returns the
      // large room.
      return entry.second;
    }
  }
  RoomAgent* agent = nullptr;
  if (type == kRoomTypeTeam) {
    agent = CreateSmallRoomAgent(this, &m_memberVoice);
  } else if (type == kRoomTypeLarge) {
    agent = CreateBigRoomAgent(this);
  } else {
    LOGE("Unvlied Agent Type");
    return nullptr;
  }
  if (agent == nullptr) {
    LOGE("Create Room Agent error !");
    return nullptr;
  }
  // Named before it enters the table, because every lookup compares GetRoomName.
  agent->SetRoomName(name);
  m_agents[agent->AgentKey()] = agent;
  return agent;
}

int CDNVister::Destory(IRoomAgent*& agent) {
  LOGI("ICDNVister::Destory(ICDNVister *vister)");
  // Stays null when the agent is not found; the task is still posted, and OnDestroyTask then logs
  // it and returns.
  DestroyPayload payload = {nullptr, 0};
  {
    // Only an agent still in the table is touched: one removed meanwhile (gone offline) is
    // already deleted.
    platform::CsLock lock(m_tableLock);
    for (auto& entry : m_agents) {
      if (static_cast<IRoomAgent*>(entry.second) == agent) {
        payload.agent = entry.second;
        payload.key = entry.first;
        break;
      }
    }
  }
  // The room's saved record file is deleted by the task (the task thread saves it: a save between
  // this call and the task would otherwise bring it back).
  if (!Post(kTaskDestroy, 0, 0, &payload, sizeof(payload))) LOGE("destroy task could not be posted");
  agent = nullptr;
  return 0;
}

int CDNVister::RoomCount() {
  platform::CsLock lock(m_tableLock);
  return static_cast<int>(m_agents.size());
}

int CDNVister::CountJoinedRooms() {
  platform::CsLock lock(m_tableLock);
  int n = 0;
  for (auto& entry : m_agents) n += entry.second->IsJoined() ? 1 : 0;
  return n;
}

// ---- life ----

int CDNVister::Init(ZorvanKiv::ISpeechEngine* engine) {
  // Stored even when the thread already runs, so a second Init replaces the engine and does
  // nothing else.
  m_engine.store(engine);
  if (ThreadAlive()) {
    LOGE("room registry already running");
    return 0;
  }
  {
    platform::CsLock lock(m_tableLock);
    // Agents left from before a Term are retired here, while no task thread exists that could be
    // using them.
    for (auto& entry : m_agents) Retire(entry.second);
    m_agents.clear();
  }
  TaskObject::Start();
  // Registered once per registry and kept over later Term and Init rounds. This comes before
  // StartThread, so the thread never takes a task whose handler is still missing.
  if (!m_handlersRegistered) {
    Register(kTaskJoin, this, &CDNVister::OnJoinTask);
    Register(kTaskReset, this, &CDNVister::OnResetTask);
    Register(kTaskProcess, this, &CDNVister::OnProcessTask);
    Register(kTaskTicker, this, &CDNVister::OnTickerTask);
    Register(kTaskReceiver, this, &CDNVister::OnReceiverTask);
    Register(kTaskQuit, this, &CDNVister::OnQuitTask);
    Register(kTaskAudience, this, &CDNVister::OnAudienceTask);
    Register(kTaskReport, this, &CDNVister::OnReportTask);
    Register(kTaskAuthKey, this, &CDNVister::OnAuthKeyTask);
    Register(kTaskSpeechToText, this, &CDNVister::OnSpeechToTextTask);
    Register(kTaskRole, this, &CDNVister::OnRoleTask);
    Register(kTaskCoordinate, this, &CDNVister::OnCoordinateTask);
    Register(kTaskDestroy, this, &CDNVister::OnDestroyTask);
    Register(kTaskEngineSettings, this, &CDNVister::OnEngineSettingsTask);
    Register(kTaskUserInfo, this, &CDNVister::OnUserInfoTask);
    m_handlersRegistered = true;
  }
  if (!StartThread()) LOGE("room task thread could not be started");
  // Starts the ticker chain. The early return above for a live thread keeps a second Init from
  // starting another chain beside it.
  Post(kTaskTicker, 0, 0, nullptr, 0);
  return 0;
}

int CDNVister::InitReporter() {
  // Posted repeatedly in normal use: joins, auth-key and speech-to-text tasks call this too.
  Post(kTaskReport, 0, 0, nullptr, 0);
  return 0;
}

int CDNVister::Term() {
  m_requests.CancelAuthKey();
  // Key 0 addresses every agent. The agents themselves stay in the table until the next Init or
  // the destructor.
  Post(kTaskReset, 0, 0, nullptr, 0);
  TaskObject::Term();
  return 0;
}

void CDNVister::SetNotify(ICDNVisterNotify* notify) {
  // There are two holders: m_notify serves the quit report of OnDestroyTask, and m_requests keeps
  // its own for the request results.
  m_notify.store(notify);
  m_requests.SetNotify(notify);
}

// Must not be called from inside RSTSFrameTick: the ticker holds this non-recursive mutex during
// that call.
void CDNVister::SetBusyProbe(ZorvanKiv::IRSTSSend* probe) {
  std::lock_guard<std::mutex> lock(m_probeMu);
  m_busyProbe = probe;
}

// ---- requests ----

int CDNVister::ApplyAuthKey(const char* url, const char* appId, const char* appKey, const char* openId,
                            int msTimeout, const char* token, uint64_t tokenTime) {
  return m_requests.ApplyAuthKey(this, url, appId, appKey, openId, msTimeout, token != nullptr ? token : "",
                                 tokenTime);
}

int CDNVister::ApplyAuthKey(const char* url, const char* appId, const char* appKey, const char* openId,
                            int msTimeout) {
  // A null token marks a request made without one; the overload with a token never passes null.
  return m_requests.ApplyAuthKey(this, url, appId, appKey, openId, msTimeout, nullptr, 0);
}

int CDNVister::SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey,
                            int msTimeout, int value, const char* token, uint64_t tokenTime) {
  return m_requests.SpeechToText(this, fileId, url, appId, appKey, msTimeout, value, token != nullptr ? token : "",
                                 tokenTime);
}

int CDNVister::SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey,
                            int msTimeout, int value) {
  return m_requests.SpeechToText(this, fileId, url, appId, appKey, msTimeout, value, nullptr, 0);
}

// ---- small operations ----

void CDNVister::EnableOfflineVoiceMode(bool enable) { LOGI("EnableOfflineVoiceMode bEnable = %d", enable ? 1 : 0); }

void CDNVister::SetRoomActive(bool active) { m_roomActive.store(active); }

void CDNVister::SendVoiceToAll(const void* data, int length, int* heldBack, int* notSent) {
  // Held through all the sends, so no agent can leave the table or be freed during the loop.
  platform::CsLock lock(m_tableLock);
  for (auto& entry : m_agents) {
    RoomAgent* agent = entry.second;
    // Rooms without a voice slot are skipped and appear in neither counter.
    if (agent->GetVoiceSlot() < 0) continue;
    const int rc = agent->SendVoice(data, length);
    if (rc == 123) {
      // The counters are added to, never zeroed, so the caller must initialise them. Three rooms
      // returning 0, 123 and 125 add one to heldBack and one to notSent.
      if (heldBack != nullptr) ++*heldBack;
    } else if (rc != 0) {
      if (notSent != nullptr) ++*notSent;
    }
  }
}

void CDNVister::SetDisableKqosFile(int value) {
  // Only while saving is on: once switched off it stays off.
  if (m_disableKqosFile.load()) return;
  // Only the value 1 switches saving off; 0 or 2 leaves it on.
  m_disableKqosFile.store(value == 1);
  LOGI("##### SetDisableKqosFile %d.", value);
}

int CDNVister::GetMemberVoice(const char* roomName, uint32_t* out, int capacity) {
  if (roomName == nullptr || out == nullptr) return 0;
  // Each member takes two entries, so a capacity of 5 allows 2 members and leaves the fifth entry
  // unused.
  return m_memberVoice.Take(roomName, out, capacity / 2);
}

// ---- task handlers (task thread) ----

void CDNVister::Select(int32_t p1, bool skipOffline, std::vector<RoomAgent*>* out) {
  // The collected pointers are used after the lock is released. That holds on the task thread,
  // which is the one that removes agents while it runs.
  out->clear();
  platform::CsLock lock(m_tableLock);
  for (auto& entry : m_agents) {
    if (p1 != 0 && entry.first != static_cast<uint32_t>(p1)) continue;
    if (skipOffline && entry.second->IsOffline()) continue;
    out->push_back(entry.second);
  }
}

// The routine runs under the table lock, so it must not add or remove agents during the loop. A
// key that is no longer in the table is passed over silently, since the agent may have gone after
// the post.
void CDNVister::RunRoomTask(RoomRoutine routine, int32_t p1, int32_t p2, void* data) {
  platform::CsLock lock(m_tableLock);
  if (p1 == 0) {
    for (auto& entry : m_agents) (entry.second->*routine)(0, p2, data);
    return;
  }
  auto it = m_agents.find(static_cast<uint32_t>(p1));
  if (it != m_agents.end()) (it->second->*routine)(p1, p2, data);
}

void CDNVister::OnJoinTask(int32_t p1, int32_t p2, void* data) {
  InitReporter();
  // Joins run outside the table lock, on agents that only this thread deletes.
  std::vector<RoomAgent*> agents;
  // Offline agents are included, unlike in OnProcessTask.
  Select(p1, false, &agents);
  for (RoomAgent* agent : agents) agent->JoinRoomRoutine(p1, p2, data);
}

void CDNVister::OnResetTask(int32_t p1, int32_t p2, void* data) {
  RunRoomTask(&ICDNVisterTask::ResetRoutine, p1, p2, data);
}
void CDNVister::OnReceiverTask(int32_t p1, int32_t p2, void* data) {
  RunRoomTask(&ICDNVisterTask::EnableReceiverRoutine, p1, p2, data);
}
void CDNVister::OnQuitTask(int32_t p1, int32_t p2, void* data) {
  RunRoomTask(&ICDNVisterTask::QuitRoomRoutine, p1, p2, data);
}
void CDNVister::OnAudienceTask(int32_t p1, int32_t p2, void* data) {
  RunRoomTask(&ICDNVisterTask::SetAudienceRoutine, p1, p2, data);
}
void CDNVister::OnRoleTask(int32_t p1, int32_t p2, void* data) {
  RunRoomTask(static_cast<RoomRoutine>(&ICDNVisterTask::ChangeRole), p1, p2, data);
}
void CDNVister::OnCoordinateTask(int32_t p1, int32_t p2, void* data) {
  RunRoomTask(&ICDNVisterTask::SyncCoordinateRoutine, p1, p2, data);
}
void CDNVister::OnUserInfoTask(int32_t p1, int32_t p2, void* data) {
  RunRoomTask(&ICDNVisterTask::QueryUserInfoRoutine, p1, p2, data);
}

void CDNVister::OnTickerTask(int32_t p1, int32_t p2, void*) {
  // The ticker's own posts use the ring's reserve, so a flood of other posts never stops it.
  if (!PostReserved(kTaskProcess, p1, p2) || !PostReserved(kTaskTicker, p1, p2)) {
    LOGE("room ticker could not be posted");
  }
  bool busy;
  {
    std::lock_guard<std::mutex> lock(m_probeMu);
    busy = m_busyProbe != nullptr && m_busyProbe->RSTSFrameTick();
  }
  bool empty;
  {
    platform::CsLock lock(m_tableLock);
    // Frees agents whose removal came while a RoomUse was running; without this they would wait
    // for the next removal.
    FreeRetired();
    empty = m_agents.empty();
  }
  // With no room and an idle probe the period is 100000 us, a sleep of 100 ms; one room or a busy
  // probe makes it 10 ms. The sleep is on the task thread, so tasks posted meanwhile wait for it
  // to end.
  const int32_t period = (empty && !busy) ? kTickerIdleUs : kTickerBusyUs;
  m_tickerPeriodUs.store(period);
  platform::SleepMs(static_cast<uint32_t>(period / 1000));
}

void CDNVister::OnProcessTask(int32_t p1, int32_t p2, void* data) {
  ReportOfflineVoiceWhenDue();
  std::vector<RoomAgent*>& agents = m_taskAgents;  // only this thread runs process tasks
  Select(p1, true, &agents);
  if (!agents.empty()) {
    ZorvanKiv::ISpeechEngine* engine = m_engine.load();
    // The begin and end calls bracket the whole pass and are skipped together when there is no
    // agent to tick.
    RoomAgent::OnBeginIterAgent(engine);
    for (RoomAgent* agent : agents) {
      // Read again for each agent, so switching saving off takes effect within a running pass.
      if (!m_disableKqosFile.load()) agent->TickSaveKqos(engine);
      agent->Tick(p1, p2, data);
    }
    RoomAgent::OnEndIterAgent();
  }
  // Comes after the loop, because it may delete agents that the list still points to. A room that
  // went offline in its Tick is removed in the same pass.
  RemoveOfflineRooms();
  m_requests.Process();
}

void CDNVister::RemoveOfflineRooms() {
  platform::CsLock lock(m_tableLock);
  for (auto it = m_agents.begin(); it != m_agents.end();) {
    RoomAgent* agent = it->second;
    if (!agent->IsOffline()) {
      ++it;
      continue;
    }
    // Erased before Retire, which may delete the agent at once; erase also returns the iterator to
    // go on with.
    it = m_agents.erase(it);
    LOGI("remove offline room, delete %p", static_cast<void*>(agent));
    Retire(agent);
  }
}

void CDNVister::OnAuthKeyTask(int32_t, int32_t, void* data) {
  // A request that arrives while another is pending is dropped, with no result reported from this
  // handler.
  if (data == nullptr || m_requests.AuthKeyPending()) return;
  InitReporter();
  m_requests.StartAuthKey(*static_cast<const AuthKeyTaskPayload*>(data));
}

void CDNVister::OnSpeechToTextTask(int32_t, int32_t, void* data) {
  if (data == nullptr || m_requests.SttPending()) return;
  InitReporter();
  m_requests.StartStt(*static_cast<const SttTaskPayload*>(data));
}

void CDNVister::OnDestroyTask(int32_t, int32_t, void* data) {
  DestroyPayload payload = {nullptr, 0};
  if (data != nullptr) memcpy(&payload, data, sizeof(payload));
  if (payload.agent == nullptr) {
    LOGE("DestoryAgent with data is NULL");
    return;
  }
  platform::CsLock lock(m_tableLock);
  auto it = m_agents.find(payload.key);
  // The posted pointer is compared but not followed, because the agent may have been freed between
  // the post and this task.
  if (it == m_agents.end() || it->second != payload.agent) {
    LOGI("DestoryAgent: the agent is no longer in the table");
    return;
  }
  RoomAgent* agent = it->second;
  // The trace key here, and the name and member id below, are copied out before Retire, after
  // which the agent may no longer exist.
  TraceKey key = agent->QuitTraceKey();
  Q_Process(&key, "Destory");
  m_agents.erase(it);
  LOGI("Destory Agent:%p with name:%s", static_cast<void*>(agent), agent->GetRoomName());
  const std::string roomName = agent->GetRoomName();
  const int memberId = agent->GetMemberId();
  Retire(agent);
  // The agent is already erased, so an empty table means this was the last room and the engine's
  // record file goes too.
  if (!m_disableKqosFile.load()) RemoveKqosFiles(roomName, m_agents.empty());
  ICDNVisterNotify* notify = m_notify.load();
  if (notify != nullptr) notify->OnQuitFinally(&key, kRoomQuitDone, roomName.c_str(), memberId);
}

void CDNVister::OnEngineSettingsTask(int32_t, int32_t, void* data) {
  ZorvanKiv::ISpeechEngine* engine = m_engine.load();
  // Without an engine the settings are dropped, not kept for a later Init.
  if (data == nullptr || engine == nullptr) return;
  uint8_t settings[kEngineSettingsBytes];
  memcpy(settings, data, sizeof(settings));
  engine->Invoke(kEngineSettingsCommand, 0, 0, settings);
}

}  // namespace zorvan
