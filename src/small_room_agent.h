// The agent of team rooms and range rooms (room type 1): its part of the join that RoomAgent runs
// (the team-room join request and reply, the enciphered signalling, the transport's link fields,
// the member list of check-in ready), the quit and the reset; the dispatch of the access address's
// signalling and the member list it keeps current; the range room's coordinates; and the room's
// voice, sent from the engine's thread and received on the task thread.
//
// Threads: the IRoomAgent calls run on the game's thread and only touch flags, the statistics
// block and the join start before they post their task; SendVoice runs on the engine's capture
// thread (and on the task thread for the RTT probe answers); everything else runs on the room task
// thread. Words that cross threads are atomics; the member map and the own member information
// are under the agent lock, the audience and the avatar map under their own locks. A voice packet
// is built on the sending thread's stack for each call, and the room socket's lock serialises its
// sends against a close or reconnect.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "platform/critical_section.h"
#include "src/proto/cdnv_proto_checkin.h"
#include "src/proto/cdnv_proto_data.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "src/proto/cdnv_proto_stat.h"
#include "src/proto/cdnv_proto_verify.h"
#include "src/room_agent.h"

namespace zorvan {

// Member statuses of the member synchronisation.
constexpr uint32_t kMemberJoining = 519;
constexpr uint32_t kMemberInRoom = 520;
constexpr uint32_t kMemberGone = 521;

// The RTT probe carried as a 15-byte voice payload: kind (1 request, 2 reply), the requester's
// member id, the probe sequence and the requester's send time in ms (all little-endian).
constexpr int kRttProbeBytes = 15;

class SmallRoomAgent : public RoomAgent {
 public:
  SmallRoomAgent(TaskObject* task, MemberVoiceTable* memberVoice);
  ~SmallRoomAgent() override;

  // ---- IRoomAgent ----
  int Reset() override;
  // The join and quit calls of RoomAgent (StartJoinCall, StartQuitCall).
  int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                   const char* openId, const char* roomName, int msTimeout, const char* token,
                   int64_t tokenTime) override;
  int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                   const char* openId, const char* roomName, int msTimeout) override;
  int JoinNationalRoom(const TraceKey*, const char*, const char*, const char*, const char*, const char*, int, int,
                       const char*, int64_t) override {
    return 0;
  }
  int JoinNationalRoom(const TraceKey*, const char*, const char*, const char*, const char*, const char*, int,
                       int) override {
    return 0;
  }
  // 0 sent, 123 microphone off, 140 not joined, 132 bad buffer or no room for the custom id,
  // otherwise the room socket's send error (120, 131).
  int SendVoice(const void* data, int length) override;
  int QuitRoom(const TraceKey* key, const char* roomName, int msTimeout) override;
  // Ids outside 0..1023 are skipped, at most 1024 kept; a count of 0 sends to the whole room.
  int SetAudience(int count, const int* memberIds) override;
  int ChangeRole(int role) override;
  int UpdateCoordinate(int64_t x, int64_t y, int64_t z, int64_t r) override;
  bool IsUseOstrin() override;
  int GetRoomMembers(RoomMemberInfo* records, int capacity) override;
  // The messaging-app members (small_room_services.cpp). The text of the avatar map: each
  // member's entry text in member-id order, joined by "$"; it stays valid until the next call.
  const char* GetMemberInfoText() override;
  // 122 for a null text; otherwise the text is uploaded at the next tick (and every 10 s after).
  int UpdateSelfInfo(const char* info) override;
  // 180 while the messaging-app flag is clear, 122 for a null open id (or one too long for a task),
  // -1 when the task could not be posted; otherwise the query goes out from the task thread.
  int QueryUserInfo(int memberId, const char* openId) override;
  int EnableLumoMiniApp(bool on) override;
  // Live translation: type 1 text, 2 speech, 3 both (RoomAgent::SetTranslate).
  int EnableTranslate(bool enable, int language, int type) override;
  // A null or empty type is logged and changes nothing.
  int EnableMagicVoice(bool enable, const char* magicType) override;

  // ---- ICDNVisterTask (task thread) ----
  void ResetRoutine(int32_t p1, int32_t p2, void* data) override;
  void Tick(int32_t p1, int32_t p2, void* data) override;
  void EnableReceiverRoutine(int32_t p1, int32_t enable, void* data) override;
  void SetAudienceRoutine(int32_t p1, int32_t count, void* data) override;
  void QuitRoomRoutine(int32_t p1, int32_t timeoutMs, void* data) override;
  void ChangeRole(int32_t p1, int32_t p2, void* data) override;
  void SyncCoordinateRoutine(int32_t p1, int32_t p2, void* data) override;
  // Task 26: asks the service for one member's information (p2 the member id, data the open id
  // text with its zero, or null).
  void QueryUserInfoRoutine(int32_t p1, int32_t memberId, void* data) override;
  // Connects the room socket to the current access address (the transport's link fields set
  // first): 0, or 134 when it failed.
  int JoinRoom() override;

  // Task thread: one datagram of the access address through the packet dispatcher.
  void HandleDatagram(const uint8_t* data, int length) override;

  // The most members the avatar map keeps (what a room query asks the service for).
  static constexpr size_t kMaxAvatars = 1000;
  // The most entries the member map keeps, the player's own included: a room's member ids lie in
  // 0..1023 (the audience's range), so a room has no more members.
  static constexpr size_t kMaxMembers = 1024;

 protected:
  // After a redirect of the room configuration: the statistics request goes out at once.
  void OnRedirected() override { SendStatPacket(); }
  // Team rooms report a magic-voice reply that answers a request, and otherwise only a change
  // that the service made (error code 0).
  bool ReportsEveryMagicVoiceReply() const override { return false; }

 private:
  // The join request and reply of a team room.
  void SendJoinRequest() override;
  int RecvJoinReply() override;
  void OnQuitStatus() override;

  // Signalling dispatch and the periodic steps.
  bool DoLiveCheck() override;
  void DealWithCDNPkg(const uint8_t* data, int length);
  void DealWithSignal(const CDNVPacketView& view);
  void DealWithData(const CDNVPacketView& view, uint16_t magic);
  void DealCheckinRsp(const CDNVProtoCheckinRsp& rsp);
  void DealCheckinReady(const CDNVProtoCheckinReady& ready);
  void DealVerifyReq(const CDNVProtoVerifyReq& req);
  void DealStatRsp(const CDNVProtoStatRsp& rsp);
  void DealSynchroMemInfo(const da::voip::client_2_access::VoipClient2AccessHead& head,
                          const da::voip::client_2_access::SynchronizeMemInfo& body);
  void CheckMemberSilence(int64_t now);
  // Enters a member whose open id is not in the map yet, unless the map holds `limit` entries
  // already: then the member is left out (logged once until the map is emptied) and false is
  // returned. Under m_lock.
  bool EnterMember(const RoomMemberInfo& info, size_t limit);
  // The statistics request every keep-alive interval; SendStatPacket sends one now.
  void SendStatRequest();
  void SendStatPacket();
  void ResendAudioOpen();
  void DoSyncCoordinate();
  void SyncCoordinate();
  void SendSynchroMemInfo(uint32_t status, const da::voip::client_2_access::MemInfo* destination);

  // Voice.
  void DealDataPkg(const CDNVProtoDataPkg& pkt, uint16_t magic);
  void DeliverVoice(const CDNVProtoDataPkg& pkt, uint32_t target, const std::string& customId);
  void SendRTTReq();
  void dealRTTRsp(uint32_t sender, const uint8_t* payload, int length);

  // Avatars (small_room_services.cpp), while the messaging-app flag is set: the room query every
  // 5 s (entries not seen for 16 s leave the map first) and the upload of the own member
  // information every 10 s; the service's replies.
  void DoAvatarRoomQuery(int64_t nowMs);
  void DoAvatarUpload(int64_t nowMs);
  void DealWithAvatarPkg(const uint8_t* data, int length);
  void ClearAvatars();

  // Current RTT probe (task thread).
  uint32_t m_probeSeq = 0;
  int64_t m_probeTimeMs = 0;
  int64_t m_lastStatSec = 0;
  StatTime m_lastCoordinateSync = {0, 0};
  // Audience ids in network order; read by the sending thread, set on the task thread.
  platform::CriticalSection m_audienceLock;
  int32_t m_audienceCount = 0;
  uint16_t m_audience[1024];
  int64_t m_lastProbeSec = 0;
  std::atomic<bool> m_bNeedSyncCoordinate{false};
  std::atomic<int64_t> m_x{0}, m_y{0}, m_z{0}, m_r{0};
  int64_t m_ownStatusSec = 0;     // last own-status broadcast, 0 when stopped
  int64_t m_silenceCheckSec = 0;  // member-silence check start, 0 when stopped
  std::map<std::string, RoomMemberInfo> m_members;  // under m_lock; holds the player too
  bool m_bMembersFullLogged = false;                 // under m_lock
  std::atomic<bool> m_bLumoMiniApp{false};
  std::string m_selfInfo;  // under m_lock
  // Avatars: the times of the last upload (cleared by the game's UpdateSelfInfo) and of the last
  // room query, in ms; the room-query counter (sent as the query's session id); the map of member
  // id to {last seen in whole seconds, entry text} and the text GetMemberInfoText last built.
  std::atomic<int64_t> m_lastAvatarUploadMs{0};
  int64_t m_lastAvatarQueryMs = 0;
  uint32_t m_avatarQueryCounter = 1;
  platform::CriticalSection m_avatarLock;
  std::map<uint64_t, std::pair<int64_t, std::string>> m_avatars;  // under m_avatarLock
  std::string m_memberInfoText;                                   // under m_avatarLock
  uint32_t m_lastRecvSeq = 0;
  bool m_bHaveRecvSeq = false;
};

}  // namespace zorvan
