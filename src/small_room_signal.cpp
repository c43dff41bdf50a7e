// The team room's signalling on the task thread: the live check, the receive loop and the
// dispatch of the access address's datagrams, the member synchronisation, the statistics request,
// the receiver and the range room's coordinates.
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "src/proto/cdnv_proto_coordinate.h"
#include "src/proto/cdnv_proto_reciver.h"
#include "src/proto/cdnv_proto_synchromeminfo.h"
#include "src/proto/wire_bytes.h"
#include "src/small_room_agent.h"
#include "src/small_room_agent_detail.h"
#include "utils/src/log/log.h"

namespace zorvan {

using namespace small_room;
namespace pb = da::voip::client_2_access;

// ---------------------------------------------------------------------------------------------
// Receive and dispatch.

bool SmallRoomAgent::DoLiveCheck() {
  // Before the room is joined there is nothing to watch, so the check passes. Afterwards the
  // result is that of CheckOffline.
  if (!IsJoinedStatus(m_nStatus.load())) return true;
  const int64_t now = NowSec();
  // Zero means that no status has been sent yet. In whole seconds "more than 3" first holds at 4,
  // so with frequent calls the player's status goes out about every four seconds.
  if (m_ownStatusSec != 0 && now - m_ownStatusSec > kOwnStatusSec) {
    m_ownStatusSec = now;
    SendSynchroMemInfo(kMemberInRoom, nullptr);
  }
  // The mark is set at check-in ready and not moved here: it gives the listed members ten seconds
  // to speak up, after which the silence check runs on every call. A member last heard at second 0
  // whose statuses at 4 and 8 are both lost is dropped at 11, before the one due at 12.
  if (m_silenceCheckSec != 0 && now - m_silenceCheckSec > kMemberSilenceSec) CheckMemberSilence(now);
  return CheckOffline();
}

void SmallRoomAgent::CheckMemberSilence(int64_t now) {
  // The silent members are copied here under the lock and reported after its release, so the
  // callback does not run with m_lock held.
  std::vector<RoomMemberInfo> gone;
  {
    platform::CsLock lock(m_lock);
    const uint32_t self = m_memberId.load();
    for (auto it = m_members.begin(); it != m_members.end();) {
      RoomMemberInfo& m = it->second;
      // The player's own entry is spared because nothing here keeps its lastSeen fresh; without
      // the exception the player could drop out of the list after ten seconds.
      if (m.memberId != self && m.memberId != kNoMemberId && m.status == kMemberInRoom &&
          now - m.lastSeen > kMemberSilenceSec) {
        // The status is changed before the copy is taken, and the copy before the erase, which
        // ends the life of the reference m.
        m.status = kMemberGone;
        gone.push_back(m);
        it = m_members.erase(it);
      } else {
        ++it;
      }
    }
  }
  IRoomAgentNotify* notify = Notify();
  // By now the members are out of the map, whether or not there is anyone to tell.
  if (notify == nullptr) return;
  for (const RoomMemberInfo& m : gone) {
    notify->OnRoomMemberStatus(kMemberGone, m_roomName.c_str(), static_cast<int>(m.memberId), m.openId.c_str());
  }
}

void SmallRoomAgent::HandleDatagram(const uint8_t* data, int length) {
  // Cleared for each datagram; DealWithData sets it again once a voice head has been unpacked.
  m_bContinueRecv = false;
  Q_StreamStat(m_roomName.c_str(), 1, 0);
  if (data == nullptr || length <= 0) return;
  // Room packets carry a two-byte big-endian magic and service packets a four-byte little-endian
  // tag, so each test needs its own minimum length. A single byte counts as magic 0.
  const uint16_t magic = length >= 2 ? GetBE16(data) : 0;
  if (magic == kCDNVMagicTeamSignal || magic == kCDNVMagicTeamData || magic == kCDNVMagicTeamDataTargets) {
    DealWithCDNPkg(data, length);
    return;
  }
  // In-room service replies: the avatars are the team room's own, the others RoomAgent's.
  if (length >= 4 && GetLE32(data) == kServiceTagAvatar) {
    DealWithAvatarPkg(data, length);
    return;
  }
  if (HandleServicePacket(data, length)) return;
  m_unrecognised.fetch_add(1);
}

void SmallRoomAgent::DealWithCDNPkg(const uint8_t* data, int length) {
  CDNVPacketView view;
  if (!SplitRoomDatagram(data, length, kCDNVMagicTeamSignal, &view)) return;
  switch (view.kind) {
    case CDNVPacketKind::kTeamSignal:
      DealWithSignal(view);
      return;
    case CDNVPacketKind::kTeamData:
      DealWithData(view, kCDNVMagicTeamData);
      return;
    case CDNVPacketKind::kTeamDataTargets:
      // The magic goes along because it changes the handling: with named targets DealWithData
      // reports their ids to the facade, and DealDataPkg delivers ordinary voice under kAllMembers
      // instead of the sender's id.
      DealWithData(view, kCDNVMagicTeamDataTargets);
      return;
    default:
      Q_StreamStat(m_roomName.c_str(), 2, 0);
      NV_LOG_FIRST(20, 5, "DealWithCDNPkg Get A package with error magic number!");
      m_unrecognised.fetch_add(1);
      return;
  }
}

void SmallRoomAgent::DealWithSignal(const CDNVPacketView& view) {
  const char* stream = m_roomName.c_str();
  pb::VoipClient2AccessHead head;
  if (!ReadSignalHead(view, &head)) return;
  // Only a nonzero code is kept, so a later good message does not wipe the last error. The message
  // itself is still handled below.
  if (head.error_no() != 0) m_stat.m_lastSignalValue = head.error_no();
  const uint8_t* body = view.body;
  const int32_t bodyLength = static_cast<int32_t>(view.bodyLength);
  // The unpackers take the 64-bit room key in two halves: 0x1122334455667788 gives low 0x55667788
  // and high 0x11223344. The key comes from the join reply, so that has to be read before any
  // signal body can be unpacked.
  const uint32_t keyLow = static_cast<uint32_t>(m_roomKey);
  const uint32_t keyHigh = static_cast<uint32_t>(m_roomKey >> 32);
  switch (head.cmdtype()) {
    case pb::VOIP_CMD_CHECKIN_RSP: {
      LOGI("Got VOIP_CMD_CHECKIN_RSP Package");
      CDNVProtoCheckinRsp rsp;
      if (!CDNVProtoMgr::UnpackCheckinRsp(body, bodyLength, &rsp.m_teamBody, keyLow, keyHigh)) {
        Q_StreamStat(stream, 2, 0);
        LOGE("CDNVProtoMgr::UnpackCheckinRsp Error!");
        return;
      }
      rsp.m_teamHead = head;
      DealCheckinRsp(rsp);
      return;
    }
    case pb::VOIP_CMD_CHECKIN_READY: {
      LOGI("Got VOIP_CMD_CHECKIN_READY Package");
      // ResendAudioOpen reads zero as "nothing sent yet", so its first open request does not wait
      // out the 200 ms left over from a check-in. This happens before the body is unpacked and
      // therefore holds even if that fails.
      m_checkinSendMs = 0;
      CDNVProtoCheckinReady ready;
      if (!CDNVProtoMgr::UnpackCheckinReady(body, bodyLength, &ready.m_teamBody, keyLow, keyHigh)) {
        Q_StreamStat(stream, 2, 0);
        LOGE(" CDNVProtoMgr::UnpackCheckinReady Error");
        return;
      }
      ready.m_teamHead = head;
      DealCheckinReady(ready);
      return;
    }
    case pb::VOIP_CMD_VERIFY_REQ: {
      LOGI("Got VOIP_CMD_VERIFY_REQ Package");
      CDNVProtoVerifyReq req;
      if (!CDNVProtoMgr::UnpackVerifyReq(body, bodyLength, &req.m_teamBody, keyLow, keyHigh)) {
        Q_StreamStat(stream, 2, 0);
        LOGE(" CDNVProtoMgr::UnpackVerifyReq Error");
        return;
      }
      req.m_teamHead = head;
      DealVerifyReq(req);
      return;
    }
    case pb::VOIP_CMD_CYCLE_STAT_RSP: {
      CDNVProtoStatRsp rsp;
      if (!CDNVProtoMgr::UnpackStatRsp(body, bodyLength, &rsp.m_teamBody, keyLow, keyHigh)) {
        Q_StreamStat(stream, 2, 0);
        NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackStatRsp Error");
        return;
      }
      DealStatRsp(rsp);
      return;
    }
    case pb::VOIP_CMD_AUDIO_OPEN_RSP: {
      LOGI("Got VOIP_CMD_AUDIO_OPEN_RSP Package");
      CDNVProtoOpenVoiceRsp rsp;
      if (!CDNVProtoMgr::UnpackOpenVoiceRsp(body, bodyLength, &rsp.m_teamBody, keyLow, keyHigh)) {
        Q_StreamStat(stream, 2, 0);
        LOGE(" CDNVProtoMgr::UnpackOpenVoiceRsp Error");
        return;
      }
      // No field of the body is used, but it has to unpack with the room key before the status
      // moves on.
      m_nStatus.store(STATUS_READY);
      return;
    }
    case pb::VOIP_CMD_AUDIO_CLOSE_RSP:
      LOGI("Get Message da::voip::client_2_access::VOIP_CMD_AUDIO_CLOSE_RSP");
      return;
    case pb::VOIP_CMD_COORDINATE_RSP:
      LOGD("Get Message da::voip::client_2_access::VOIP_CMD_COORDINATE_RSP");
      return;
    case pb::VOIP_CMD_SYNCHRONIZE_MEMINFO: {
      pb::SynchronizeMemInfo sync;
      if (!CDNVProtoMgr::UnpackSynchroMemInfo(body, bodyLength, &sync, keyLow, keyHigh)) {
        Q_StreamStat(stream, 2, 0);
        NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackSynchroMemInfo Error");
        return;
      }
      DealSynchroMemInfo(head, sync);
      return;
    }
    default:
      NV_LOG_FIRST(20, 5, "Error Signal Message!");
      Q_StreamStat(stream, 2, 0);
      m_unrecognised.fetch_add(1);
      return;
  }
}

void SmallRoomAgent::DealVerifyReq(const CDNVProtoVerifyReq& req) {
  AnswerVerify(req.m_teamBody.clientip(), req.m_teamBody.client_port());
}

void SmallRoomAgent::DealStatRsp(const CDNVProtoStatRsp& rsp) {
  LOGD("up rate is %d", static_cast<int>(rsp.m_teamBody.uplossrate()));
  // Paired with m_statTime when the next request is built: SendStatPacket reports the round trip
  // of the previous exchange, not of its own.
  m_stat.m_statReplyTime = RoomStatBlock::Now();
}

// The open id is the key of the member list, and the member id may change under it. What to report
// and whether to answer is decided under the lock but carried out after it, from local copies,
// since the entry may be gone by then.
void SmallRoomAgent::DealSynchroMemInfo(const pb::VoipClient2AccessHead& head, const pb::SynchronizeMemInfo& body) {
  const uint32_t memberId = head.memberid();
  const std::string openId = head.uin();
  const uint32_t status = body.status();
  // A message without a source member leaves the address at 0.
  const uint64_t ipport = body.has_src_member() ? body.src_member().member_ipport() : 0;
  const int64_t now = NowSec();
  bool report = false;
  bool answer = false;
  {
    platform::CsLock lock(m_lock);
    auto it = m_members.find(openId);
    if (it != m_members.end()) {
      RoomMemberInfo& m = it->second;
      // A repeated status merely refreshes lastSeen. If a member listed with id 5 now comes with
      // id 9, the entry is updated and the game is told.
      if (m.memberId != memberId || m.status != status) {
        LOGI("syncmeminfo update openid=%s, oldmemid=%d, nowmemid=%d, oldstatus=%d, nowstatus=%d", openId.c_str(),
             static_cast<int>(m.memberId), static_cast<int>(memberId), static_cast<int>(m.status),
             static_cast<int>(status));
        m.memberId = memberId;
        m.status = status;
        m.memberIpPort = ipport;
        report = true;
      }
      m.lastSeen = now;
      // The erase comes last because m refers into the erased entry.
      if (status == kMemberGone) m_members.erase(it);
    } else {
      LOGI("syncmeminfo insert openid=%s, memid=%d, ipport=%llu", openId.c_str(), static_cast<int>(memberId),
           static_cast<unsigned long long>(ipport));
      // Only a newcomer not yet listed is answered, and only while that reply is switched on. It
      // is answered even if the full map then leaves it out.
      answer = status == kMemberJoining && m_bJoinBroadcastReply.load();
      report = true;
      if (status == kMemberJoining || status == kMemberInRoom) {
        RoomMemberInfo info;
        info.memberId = memberId;
        info.lastSeen = now;
        info.openId = openId;
        // Stored as in the room even when it says it is joining. Its next in-room status is then
        // no change and is not reported a second time, and CheckMemberSilence, which looks only at
        // this status, covers it from the start.
        info.status = kMemberInRoom;
        info.memberIpPort = ipport;
        // A member the full map leaves out is not reported either: the game hears only of
        // members that GetRoomMembers lists.
        report = EnterMember(info, kMaxMembers);
      }
    }
  }
  if (answer) {
    LOGI("syncmeminfo send inroom for recv joinroom info");
    pb::MemInfo destination;
    destination.set_memberid(memberId);
    destination.set_member_ipport(ipport);
    // The answer counts as the player's regular status, so DoLiveCheck starts its interval afresh
    // from here.
    m_ownStatusSec = now;
    // Without a source member there is no address to reply to, so the status goes out with no
    // destination named.
    SendSynchroMemInfo(kMemberInRoom, body.has_src_member() ? &destination : nullptr);
  }
  IRoomAgentNotify* notify = Notify();
  if (report && notify != nullptr) {
    notify->OnRoomMemberStatus(static_cast<int>(status), m_roomName.c_str(), static_cast<int>(memberId),
                               openId.c_str());
  }
}

// The caller must hold m_lock. An open id already listed returns true with its entry untouched,
// even when the list is full; the limit applies to new ones only.
bool SmallRoomAgent::EnterMember(const RoomMemberInfo& info, size_t limit) {
  if (m_members.count(info.openId) != 0) return true;
  if (m_members.size() >= limit) {
    // Logged once, since a left-out member keeps sending its status and would fill the log.
    if (!m_bMembersFullLogged) {
      LOGW("room %s: member list full (%zu members), open id %s and later newcomers left out", m_roomName.c_str(),
           m_members.size(), info.openId.c_str());
      m_bMembersFullLogged = true;
    }
    return false;
  }
  m_members.emplace(info.openId, info);
  return true;
}

void SmallRoomAgent::SendSynchroMemInfo(uint32_t status, const pb::MemInfo* destination) {
  CDNVProtoSynchroMemInfo pkt(m_roomId.load(), m_memberId.load(), m_openId, NextSignalSeq(), kCDNVFlavourTeam, 0);
  pkt.m_teamBody.set_status(status);
  // The destination is copied into the packet, so the caller may pass a local object.
  if (destination != nullptr) *pkt.m_teamBody.add_dst_member() = *destination;
  SendSignal(&pkt);
}

void SmallRoomAgent::SendStatRequest() {
  const int64_t now = NowSec();
  // The first test caps the rate at one request a second even when the keep-alive period is 0.
  // With a period of 5 and the last request at second 100, 104 is too early and 105 sends.
  if (now == m_lastStatSec || now - m_lastStatSec < m_keepAliveSec.load()) return;
  SendStatPacket();
  // Moved on even if packing or sending failed, so a failure is retried a period later and not on
  // the next call.
  m_lastStatSec = now;
}

void SmallRoomAgent::SendStatPacket() {
  CDNVProtoStatReq req(m_roomId.load(), m_memberId.load(), m_openId, 0, 0, NextRoomSignalSeq());
  // Both times still belong to the previous request here, so this must come before m_statTime is
  // overwritten below.
  req.m_teamBody.set_rtt(static_cast<uint32_t>(m_stat.AddRtt(m_stat.m_statReplyTime, m_stat.m_statTime)));
  req.m_teamBody.set_lossrate(m_stat.TakeLossRate());
  req.SetRoomKey(m_roomKey);
  if (req.Pack()) {
    // Taken after packing, so that the time spent on it does not count towards the round trip.
    m_stat.m_statTime = RoomStatBlock::Now();
    if (Send(req.GetData(), static_cast<int>(req.GetLength()), 0, 0, 1) == 0) Q_StreamStat(m_roomName.c_str(), 103, 0);
  }
}

void SmallRoomAgent::ResendAudioOpen() {
  const int64_t now = GetTimeMs();
  // Zero lets the first request through at once; later ones need more than 200 ms since the last.
  if (m_checkinSendMs != 0 && now - m_checkinSendMs <= kCheckinResendMs) return;
  CDNVProtoOpenVoiceReq req(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort, m_receiverKey.id,
                            kCDNVFlavourTeam, 0);
  SendSignal(&req);
  m_checkinSendMs = now;
}

void SmallRoomAgent::EnableReceiverRoutine(int32_t, int32_t enable, void* data) {
  // Before a join has started the call has no effect, and the key passed with it is not kept.
  if (!m_bJoinStarted.load()) return;
  const char* text = enable ? "enable" : "disable";
  if (data != nullptr) {
    // The key is copied byte by byte from the task payload, so its name is closed by hand before
    // it is used as text. Without a payload the key of the last call stays in use.
    memcpy(&m_receiverKey, data, sizeof(m_receiverKey));
    m_receiverKey.name[sizeof(m_receiverKey.name) - 1] = '\0';
    Q_SubReturn(&m_receiverKey, "EnableReciver", 0, 5, "%s", text);
  }
  // Switching off sends its request at once and leaves the status alone. Switching on sends
  // nothing here: it moves the status to STATUS_RECEIVER, from which the first voice packet leads
  // to STATUS_VERIFIED or the open reply to STATUS_READY.
  if (!enable) {
    CDNVProtoCloseVoiceReqReq req(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort,
                                  m_receiverKey.id, kCDNVFlavourTeam, 0);
    SendSignal(&req);
    return;
  }
  // While the room is still joining, or is leaving or ended, the status must stay as it is;
  // STATUS_RECEIVER would throw it out of that sequence.
  const int32_t status = m_nStatus.load();
  if (!IsStatus(status, {STATUS_IDLE, STATUS_JOIN, STATUS_ROOMINFO, STATUS_CHECK_1, STATUS_CHECK_2, STATUS_QUIT,
                         STATUS_FIN, STATUS_ENDED})) {
    m_nStatus.store(STATUS_RECEIVER);
  }
}

void SmallRoomAgent::SetAudienceRoutine(int32_t, int32_t count, void* data) {
  // The count is held between 0 and 1024: -1 becomes 0 and 2000 becomes 1024. A missing list
  // counts as empty.
  int n = count < 0 ? 0 : (count > kMaxAudience ? kMaxAudience : count);
  if (data == nullptr) n = 0;
  // SendVoice reads the list and its count under the same lock, so a packet is not built from a
  // half-written audience.
  platform::CsLock lock(m_audienceLock);
  for (int i = 0; i < n; ++i) {
    uint16_t id;
    // Copied with memcpy because the payload need not be aligned for uint16_t. The ids are kept in
    // network byte order, so id 1 is held as the bytes 00 01.
    memcpy(&id, static_cast<const uint8_t*>(data) + 2 * i, sizeof(id));
    m_audience[i] = htons(id);
  }
  // Entries past the count keep old ids but are not read. A count of 0 makes SendVoice send plain
  // packets that name nobody.
  m_audienceCount = n;
}

void SmallRoomAgent::ChangeRole(int32_t, int32_t, void*) { LOGI("Should not change role on small room"); }

void SmallRoomAgent::DoSyncCoordinate() {
  if (m_roomMode.load() != 5) return;
  const int32_t status = m_nStatus.load();
  if (status == STATUS_IDLE || status == STATUS_CHECK_1 || status == STATUS_CHECK_2) return;
  const StatTime now = RoomStatBlock::Now();
  const int64_t elapsed = MsOf(now) - MsOf(m_lastCoordinateSync);
  // A flagged change waits for 500 ms since the last sending, an unchanged position for 3000 ms.
  // With the last one at 10000 ms, a change at 10200 goes out at 10500; without a change the next
  // is due at 13000.
  if (m_bNeedSyncCoordinate.load()) {
    // Returning before the flag is cleared keeps the change pending for a later call.
    if (elapsed < kCoordinateUpdateMs) return;
    LOGD("SyncCoordinate with needSyncCoord_");
    // Cleared before the coordinates are read, so a change flagged during the sending stays marked
    // for the next round.
    m_bNeedSyncCoordinate.store(false);
  } else {
    if (elapsed < kCoordinatePeriodMs) return;
    LOGD("SyncCoordinate with 3 second");
  }
  SyncCoordinate();
  m_lastCoordinateSync = now;
}

// Sends at once, outside the intervals of DoSyncCoordinate, and leaves their clock untouched.
void SmallRoomAgent::SyncCoordinateRoutine(int32_t, int32_t, void*) { SyncCoordinate(); }

void SmallRoomAgent::SyncCoordinate() {
  CDNVProtoCoordinateReq req(m_roomId.load(), m_memberId.load(), m_openId, NextRoomSignalSeq(), m_x.load(),
                             m_y.load(), m_z.load(), m_r.load());
  req.SetRoomKey(m_roomKey);
  if (!req.Pack()) {
    LOGE("CDNVProtoCoordinateReq Pack Error !");
    return;
  }
  // The result is not looked at: in the periodic sending the next position makes up for a lost
  // one.
  Send(req.GetData(), static_cast<int>(req.GetLength()), 0, 0, 1);
}

}  // namespace zorvan
