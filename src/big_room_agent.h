// The agent of large rooms (room type 2): rooms of speakers and an audience. It runs the join of
// RoomAgent with the large-room request and reply and plain large-room signalling (flavour 2, the
// room's cdn business id in every head, the player's role in check-in and exit), keeps the room
// alive with a heartbeat every 3 s, changes the player's role, quits with three exit requests to
// the access address before the two quit requests to the access server, dispatches what the
// access address sends (signalling replies, voice, the in-room service replies) and sends the
// engine's voice.
//
// A large room keeps no member list, no coordinates, no audience and no avatars (it carries many
// members: the only list it keeps is the game's forbidden members, bounded by the base).
//
// Threads: JoinNationalRoom, QuitRoom, ChangeRole, the speaker switch, EnableTranslate and
// EnableMagicVoice run on the game's thread and only touch atomics (and the magic-voice type under
// the agent lock) before they post a task or leave a request for the next tick; SendVoice runs on
// the engine's capture thread and reads the status, the microphone switch and the room's ids;
// everything else runs on the room task thread.
//
// Roles: a role change is taken only while the room is joined (ready, or another role request
// waiting); during the join it is refused with 140, so the room never looks joined before its
// check-in ends.
#pragma once
#include <atomic>
#include <cstdint>

#include "src/proto/cdnv_proto_data.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "src/room_agent.h"

namespace zorvan {

// Results of OnRoleChanged.
constexpr int kRoleChanged = 500;          // also for the reply error -8172
constexpr int kRoleRefusedFull = 502;      // the reply error -11606
constexpr int kRoleRefused = 504;          // any other reply error
constexpr int32_t kRoleErrorFull = -11606;
constexpr int32_t kRoleErrorKept = -8172;

class BigRoomAgent : public RoomAgent {
 public:
  explicit BigRoomAgent(TaskObject* task);
  ~BigRoomAgent() override;

  // ---- IRoomAgent ----
  int Reset() override;
  int JoinTeamRoom(const TraceKey*, const char*, const char*, const char*, const char*, const char*, int,
                   const char*, int64_t) override {
    return 0;
  }
  int JoinTeamRoom(const TraceKey*, const char*, const char*, const char*, const char*, const char*, int) override {
    return 0;
  }
  // The join call of RoomAgent (StartJoinCall) with the player's role.
  int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                       const char* openId, const char* roomName, int role, int msTimeout, const char* token,
                       int64_t tokenTime) override;
  int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                       const char* openId, const char* roomName, int role, int msTimeout) override;
  // 0 sent, 123 microphone off, 140 not joined (voice goes out while ready or while a role
  // request waits), 132 bad buffer or a packet longer than a datagram, 125 pack error, otherwise
  // the room socket's send error (120, 131).
  int SendVoice(const void* data, int length) override;
  int QuitRoom(const TraceKey* key, const char* roomName, int msTimeout) override;
  int SetAudience(int, const int*) override { return 0; }
  // 0 accepted (OnRoleChanged follows when the server answers), 140 not joined (also during the
  // join and the quit), -1 the task could not be posted.
  int ChangeRole(int role) override;
  int UpdateCoordinate(int64_t, int64_t, int64_t, int64_t) override { return 0; }
  bool IsUseOstrin() override { return false; }
  int GetRoomMembers(RoomMemberInfo*, int) override { return 0; }
  const char* GetMemberInfoText() override { return ""; }
  int UpdateSelfInfo(const char*) override { return 0; }
  int QueryUserInfo(int, const char*) override { return 0; }
  int EnableLumoMiniApp(bool) override { return 0; }
  int EnableTranslate(bool enable, int language, int type) override;
  int EnableMagicVoice(bool enable, const char* magicType) override;

  // ---- ICDNVisterTask (task thread) ----
  void ResetRoutine(int32_t p1, int32_t p2, void* data) override;
  void Tick(int32_t p1, int32_t p2, void* data) override;
  // Task 15: three audio open (or close) requests; the status does not change.
  void EnableReceiverRoutine(int32_t p1, int32_t enable, void* data) override;
  void QuitRoomRoutine(int32_t p1, int32_t timeoutMs, void* data) override;
  // Task 22: the role request starts, while the room is joined.
  void ChangeRole(int32_t p1, int32_t role, void* data) override;
  using RoomAgent::ChangeRole;
  // Connects the room socket (plain UDP) to the current access address: 0, or 134.
  int JoinRoom() override;

  // Task thread: one datagram of the access address by its first bytes (large-room signalling,
  // voice, in-room service replies). Safe for any bytes.
  void HandleDatagram(const uint8_t* data, int length) override;

  // ---- observers ----
  uint32_t Role() const { return m_role; }  // task thread

 protected:
  void SendJoinRequest() override;
  int RecvJoinReply() override;
  void OnRedirected() override { SendHeartBeat(); }

 private:
  bool DoLiveCheck() override;
  void OnQuitStatus() override;
  void DoHeartBeat();
  void SendHeartBeat();
  void RenewRole();
  void OnRole();
  void DealWithCDNPkg(const uint8_t* data, int length);
  void DealWithSignal(const CDNVPacketView& view);
  void DealWithData(const CDNVPacketView& view);
  void DealCheckinReady();
  void DealRoleRsp(uint32_t role, int32_t errorNo);
  void DealDataPkg(const CDNVProtoDataPkg& pkt);

  // Role request (task thread): the role asked for, when the request (window) started, when it was
  // last sent (0: not yet) and the last renewal of a request for role 1 (whole seconds).
  uint32_t m_pendingRole = 0;
  int64_t m_roleStartMs = 0;
  int64_t m_roleSendMs = 0;
  int64_t m_roleRenewSec = 0;
  // Heartbeat and quit (task thread, whole seconds).
  int64_t m_lastHeartbeatSec = 0;
  int64_t m_quitSec = 0;
};

}  // namespace zorvan
