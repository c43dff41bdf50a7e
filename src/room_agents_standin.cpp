// PLACEHOLDER large-room agent. The large-room agent (type 2) is not built yet: the registry
// creates this placeholder for it, so that large rooms can be created, found, driven by the task
// thread and destroyed. A join is accepted and then ends on the task thread with the
// access-server error (223); a quit ends with quit done (222); voice is refused as "not joined"
// (140). The large-room agent replaces CreateBigRoomAgent and deletes this file.
#include <cstring>

#include "src/room_agent.h"
#include "src/task_object.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

// Follows the two-step pattern of the agents: the game's calls check, set a flag and post a task,
// and the routines on the task thread finish the work and notify. m_bJoinStarted and
// m_bQuitRequested connect the two sides.
class PlaceholderRoomAgent : public RoomAgent {
 public:
  PlaceholderRoomAgent(TaskObject* task, int32_t type, MemberVoiceTable* memberVoice) : RoomAgent(task) {
    m_roomType = type;
    m_pMemberVoice = memberVoice;
  }

  int Reset() override {
    // Only the part that needs no task thread is done here; sockets, status and the join and quit
    // flags are put back by ResetRoutine.
    ClearRoomConfigVersion();
    m_voiceSlot.store(-1);
    return 0;
  }
  int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                   const char* openId, const char* roomName, int msTimeout, const char*, int64_t) override {
    // The last argument is the kind of room this entry point serves. Join compares it with the
    // agent's own type, so an agent of type 2 ignores the team room calls and takes the national
    // ones.
    return Join(key, url, businessId, businessKey, openId, roomName, msTimeout, 1);
  }
  int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                   const char* openId, const char* roomName, int msTimeout) override {
    return Join(key, url, businessId, businessKey, openId, roomName, msTimeout, 1);
  }
  int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                       const char* openId, const char* roomName, int, int msTimeout, const char*, int64_t) override {
    return Join(key, url, businessId, businessKey, openId, roomName, msTimeout, 2);
  }
  int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                       const char* openId, const char* roomName, int, int msTimeout) override {
    return Join(key, url, businessId, businessKey, openId, roomName, msTimeout, 2);
  }
  int SendVoice(const void*, int) override { return 140; }
  int QuitRoom(const TraceKey* key, const char*, int msTimeout) override {
    // A second quit gets 152 until ResetRoutine clears the flag. This test comes before the room
    // test, so a repeated quit is not answered with 140.
    if (m_bQuitRequested.load()) return 152;
    if (!IsInRoom()) return 140;
    m_bQuitRequested.store(true);
    // Stored before the task is posted, because QuitRoomRoutine hands this copy to the game.
    // Without a key the previous one stays.
    if (key != nullptr) m_quitKey = *key;
    m_pTask->Post(kTaskQuit, static_cast<int32_t>(AgentKey()), msTimeout, nullptr, 0);
    return 0;
  }
  // The room features from here on take the call, do nothing and return 0, so that callers need no
  // special case for this agent.
  int SetAudience(int, const int*) override { return 0; }
  using RoomAgent::ChangeRole;
  // Overriding one ChangeRole would hide the base class's other overloads of that name; the using
  // declaration above keeps them callable.
  int ChangeRole(int) override { return 0; }
  int UpdateCoordinate(int64_t, int64_t, int64_t, int64_t) override { return 0; }
  int GetRoomMembers(RoomMemberInfo*, int) override { return 0; }
  // An empty text instead of null, so a caller can read the result as a string.
  const char* GetMemberInfoText() override { return ""; }
  int UpdateSelfInfo(const char*) override { return 0; }
  int QueryUserInfo(int, const char*) override { return 0; }
  int EnableLumoMiniApp(bool) override { return 0; }
  int EnableTranslate(bool, int, int) override { return 0; }
  int EnableMagicVoice(bool, const char*) override { return 0; }

  void JoinRoomRoutine(int32_t, int32_t, void*) override {
    LOGE("room agents of type %d are not available in this build; join of %s refused", m_roomType,
         m_roomName.c_str());
    m_nStatus.store(STATUS_FIN);
    // Cleared before the notification, so a join that the game starts in answer to the failure is
    // not refused with 124.
    m_bJoinStarted.store(false);
    NotifyJoinResult(kRoomApiError, m_roomName.c_str(), 0);
  }
  void ResetRoutine(int32_t, int32_t, void*) override {
    // Sockets are closed on the task thread, and afterwards status, handshake and both flags are
    // back at their start values, so the agent can join again.
    cdnv_close(&m_roomSocket);
    cdnv_close(&m_secondSocket);
    m_nStatus.store(STATUS_IDLE);
    m_handshake.store(kHandshakeIdle);
    m_bJoinStarted.store(false);
    m_bQuitRequested.store(false);
  }
  void Tick(int32_t, int32_t, void*) override {}
  void QuitRoomRoutine(int32_t, int32_t, void*) override {
    // A statistics reset asked for by another thread is carried out here, on the task thread that
    // owns the block.
    m_stat.ApplyRequestedReset();
    m_nStatus.store(STATUS_FIN);
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread changes the receiver in between.
    IRoomAgentNotify* notify = m_pNotify.load();
    if (notify != nullptr) notify->OnQuitDone(&m_quitKey, kRoomQuitDone, m_roomName.c_str(), 0);
  }
  int32_t GetMemberId() override { return 0; }

 private:
  int Join(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
           const char* openId, const char* roomName, int msTimeout, int type) {
    // Checked before anything is changed, so a refused call leaves the agent as it was. The key
    // may be null.
    if (url == nullptr || businessId == nullptr || businessKey == nullptr || openId == nullptr ||
        roomName == nullptr) {
      return 122;
    }
    if (type != m_roomType) return 0;  // the other kind of room ignores the call
    // The exchange lets just one of two simultaneous joins through; the other gets 124. The flag
    // is cleared when the join ends or the agent is reset.
    if (m_bJoinStarted.exchange(true)) return 124;
    if (key != nullptr) m_joinKey = *key;
    m_nStatus.store(STATUS_JOIN);
    m_pTask->Post(kTaskJoin, static_cast<int32_t>(AgentKey()), msTimeout, nullptr, 0);
    return 0;
  }
};

}  // namespace

// Returns null when memory runs out, as the allocation does not throw. The placeholder gets no
// member voice table.
RoomAgent* CreateBigRoomAgent(TaskObject* task) {
  return new (std::nothrow) PlaceholderRoomAgent(task, kRoomTypeLarge, nullptr);
}

}  // namespace zorvan
