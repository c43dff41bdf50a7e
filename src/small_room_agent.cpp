// The team-room agent: its construction, the calls of the game's thread, the quit, the reset and
// the tick that drives everything else.
#include "src/small_room_agent.h"

#include <cstring>
#include <memory>
#include <new>

#include "src/proto/access_cs_pkg.h"
#include "src/small_room_agent_detail.h"
#include "src/task_object.h"
#include "utils/src/log/log.h"

namespace zorvan {

using namespace small_room;
namespace pb = da::voip::client_2_access;

namespace {

// The initialiser is positional, so the values must stay in the field order of RoomJoinForm. The
// constructor hands this object to RoomAgent, whose shared join code works from it.
const RoomJoinForm kTeamJoinForm = {"SmallRoomAgent",  "JoinTeamRoom", "RecvJoinRoomRsp",
                                    "stJoin_room_rsp", "small",        kAccessCmdJoinRoomRsp,
                                    233,               kRoomTypeTeam,  true,
                                    kCDNVFlavourTeam};

// Process-wide: the first tick and every thousandth logged.
std::atomic<uint64_t> g_tickCount{0};

}  // namespace

SmallRoomAgent::SmallRoomAgent(TaskObject* task, MemberVoiceTable* memberVoice) : RoomAgent(task, kTeamJoinForm) {
  m_roomType = kRoomTypeTeam;
  m_pMemberVoice = memberVoice;
  memset(m_audience, 0, sizeof(m_audience));
}

// The clearing runs in this body because the members of this class still exist here; by the time
// the base destructor runs they are already destroyed.
SmallRoomAgent::~SmallRoomAgent() { ClearForDestruction(); }

// ---------------------------------------------------------------------------------------------
// Game's thread.

int SmallRoomAgent::Reset() {
  // Game's thread: only the configuration version and the voice slot are dropped here. Members,
  // audience and avatars belong to the task thread and are cleared in ResetRoutine.
  ClearRoomConfigVersion();
  m_voiceSlot.store(-1);
  return 0;
}

int SmallRoomAgent::JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId,
                                 const char* businessKey, const char* openId, const char* roomName, int msTimeout,
                                 const char* token, int64_t tokenTime) {
  return StartJoinCall(key, url, businessId, businessKey, openId, roomName, msTimeout, token, tokenTime, 0);
}

int SmallRoomAgent::JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId,
                                 const char* businessKey, const char* openId, const char* roomName, int msTimeout) {
  return StartJoinCall(key, url, businessId, businessKey, openId, roomName, msTimeout, "", 0, 0);
}

int SmallRoomAgent::QuitRoom(const TraceKey* key, const char* roomName, int msTimeout) {
  return StartQuitCall(key, roomName, msTimeout);
}

int SmallRoomAgent::SetAudience(int count, const int* memberIds) {
  // The pointer is checked even for a count of 0, so a caller that wants the whole room again must
  // still pass a non-null array.
  if (memberIds == nullptr || count < 0) return kRoomNullArgument;
  uint16_t kept[kMaxAudience];
  int n = 0;
  // A skipped id takes no slot, and the limit counts kept ids, not the ids read: {5, -1, 7} gives
  // n = 2 with kept = {5, 7}, posted as 4 bytes.
  for (int i = 0; i < count && n < kMaxAudience; ++i) {
    if (memberIds[i] >= 0 && memberIds[i] <= kMaxAudienceId) kept[n++] = static_cast<uint16_t>(memberIds[i]);
  }
  if (!m_pTask->Post(kTaskAudience, static_cast<int32_t>(AgentKey()), n, kept,
                     static_cast<uint32_t>(n) * sizeof(uint16_t))) {
    LOGE("room %s: audience task could not be posted", m_roomName.c_str());
  }
  return 0;
}

int SmallRoomAgent::ChangeRole(int) {
  LOGI("SmallRoomAgent need not change role !!");
  return 0;
}

int SmallRoomAgent::UpdateCoordinate(int64_t x, int64_t y, int64_t z, int64_t r) {
  // The coordinates are stored before the flag, so a thread that sees the flag set by this call
  // reads these values or later ones.
  m_x.store(x);
  m_y.store(y);
  m_z.store(z);
  m_r.store(r);
  m_bNeedSyncCoordinate.store(true);
  return 0;
}

bool SmallRoomAgent::IsUseOstrin() { return m_bUseTransport.load(); }

int SmallRoomAgent::GetRoomMembers(RoomMemberInfo* records, int capacity) {
  platform::CsLock lock(m_lock);
  const int count = static_cast<int>(m_members.size());
  // A null array or a capacity of 0 asks only for the count. The room can grow between that call
  // and the next, so the second call may still return -1; in that case no record is written. With
  // 3 members, a capacity of 2 gives -1 and a capacity of 5 fills 3 records and returns 3.
  if (records == nullptr || capacity == 0) return count;
  if (capacity < count) {
    LOGE("RoomMemberInfo not enough len");
    return -1;
  }
  int i = 0;
  for (const auto& entry : m_members) {
    records[i].memberId = entry.second.memberId;
    records[i].lastSeen = entry.second.lastSeen;
    records[i].openId = entry.second.openId;
    records[i].status = entry.second.status;
    ++i;
  }
  return count;
}

void SmallRoomAgent::ResetRoutine(int32_t, int32_t, void*) {
  platform::CsLock lock(m_lock);
  if (m_pMemberVoice != nullptr) m_pMemberVoice->Clear(m_roomName);
  ResetJoinState();
  m_businessId.clear();
  m_businessKey.clear();
  {
    // Taken while m_lock is held; code that needs both locks must take them in this order or risk
    // a deadlock.
    platform::CsLock audience(m_audienceLock);
    m_audienceCount = 0;
  }
  m_members.clear();
  m_bMembersFullLogged = false;
  m_bLumoMiniApp.store(false);
  m_selfInfo.clear();
  m_lastAvatarQueryMs = 0;
  m_avatarQueryCounter = 1;
  ClearAvatars();
  // Last: a join or quit call of the game sees the room free only once the reset is over (a join
  // accepted earlier would be lost to the reset).
  m_bQuitRequested.store(false);
  m_bJoinStarted.store(false);
}

void SmallRoomAgent::QuitRoomRoutine(int32_t, int32_t timeoutMs, void* data) {
  if (data == nullptr) return;
  m_stat.ApplyRequestedReset();  // the game's multi-room quit
  // The data must hold a whole key. It is copied into a member because OnQuitStatus still needs it
  // after this task has ended, and the forced terminator keeps the name usable as a C string.
  memcpy(&m_quitKey, data, sizeof(m_quitKey));
  m_quitKey.name[sizeof(m_quitKey.name) - 1] = '\0';
  SendQuitRequests(false);
  EnterQuitStatus(timeoutMs);
  {
    platform::CsLock audience(m_audienceLock);
    m_audienceCount = 0;
  }
  m_customIdHashes.clear();
  {
    // Unlike in ResetRoutine, the audience lock has been released by now, so the two are not
    // nested here.
    platform::CsLock lock(m_lock);
    m_members.clear();
    m_bMembersFullLogged = false;
    m_selfInfo.clear();
  }
  ClearAvatars();
}

void SmallRoomAgent::OnQuitStatus() {
  // The status is final before the game is notified, so a callback that looks at it finds the quit
  // finished. Without a notify object only the report is dropped; the broadcast and the status
  // change have already happened.
  m_nStatus.store(STATUS_FIN);
  Q_Process(&m_quitKey, "STATUS_FIN");
  LOGI("synchromeminfo quit room");
  SendSynchroMemInfo(kMemberGone, nullptr);
  m_ownStatusSec = 0;
  IRoomAgentNotify* notify = Notify();
  if (notify == nullptr) {
    LOGE("quit room done and notify is null!");
    return;
  }
  notify->OnQuitDone(&m_quitKey, kRoomQuitDone, m_roomName.c_str(), GetMemberId());
}

// ---------------------------------------------------------------------------------------------
// The tick.

void SmallRoomAgent::Tick(int32_t, int32_t, void*) {
  int32_t status = STATUS_IDLE;
  // BeginTick fills in the status and decides whether this tick does any work; on false nothing
  // below runs, receiving included.
  if (!BeginTick(&g_tickCount, &status)) return;
  if (status == STATUS_RECEIVER) ResendAudioOpen();
  RunServices();
  SendStatRequest();
  DoSyncCoordinate();
  SendRTTReq();
  if (m_bLumoMiniApp.load()) {
    // One clock reading serves both avatar steps, so their intervals are measured from the same
    // moment.
    const int64_t now = GetTimeMs();
    DoAvatarRoomQuery(now);
    DoAvatarUpload(now);
  }
  ReceiveDatagrams();
}


RoomAgent* CreateSmallRoomAgent(TaskObject* task, MemberVoiceTable* memberVoice) {
  // A failed allocation gives null instead of an exception, so the caller must check the result,
  // which it then owns.
  return new (std::nothrow) SmallRoomAgent(task, memberVoice);
}

}  // namespace zorvan
