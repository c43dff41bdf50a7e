// The team room's part of the join on the task thread: its join request and the reading of the
// reply (room ids, room key, transport switch), the connection of the room socket with the
// transport's link fields, and the member list of check-in ready.
#include <netinet/in.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "src/proto/access_cs_pkg.h"
#include "src/proto/xb_proto_message.h"
#include "src/small_room_agent.h"
#include "src/small_room_agent_detail.h"
#include "src/xb_config.h"
#include "utils/src/log/log.h"

namespace zorvan {

using namespace small_room;
namespace pb = da::voip::client_2_access;

// ---------------------------------------------------------------------------------------------
// Task thread: the team room's part of the join (RoomAgent runs the rest).

void SmallRoomAgent::SendJoinRequest() {
  if (!JoinRequestDue()) return;
  std::unique_ptr<XBJoinRoomReq> req(new (std::nothrow)
                                         XBJoinRoomReq(m_businessId, m_businessKey, m_openId, m_roomName, kJoinKind,
                                                       m_joinKey.id));
  SendJoinPackage(req.get(), "XBJoinRoomReq");
}

int SmallRoomAgent::RecvJoinReply() {
  const int r = ReadJoinReply();
  if (r != 0) return r;
  m_roomId.store(m_roomInfo.m_roomId);
  m_memberId.store(static_cast<uint32_t>(m_roomInfo.m_memberId) & 0xFFFFu);
  m_roomKey = m_roomInfo.m_roomKey;
  m_bUseTransport.store(m_roomInfo.m_switchOstrin);
  m_stat.m_roomInfoFlag = m_roomInfo.m_switchOstrin ? 1 : 0;
  std::string addresses;
  for (size_t i = 0; i < m_roomInfo.m_accessIps.size(); ++i) addresses += (i ? "," : "") + m_roomInfo.m_accessIps[i];
  // The room key is never written to a trace or a log.
  Q_Process(&m_joinKey, "RoomInfo:%s,roomid:%" PRIu64 ",memberid:%u,ostrin:%d", addresses.c_str(),
            m_roomInfo.m_roomId, m_memberId.load(), m_roomInfo.m_switchOstrin ? 1 : 0);
  StartCheckins();
  return 0;
}

int SmallRoomAgent::JoinRoom() {
  LOGI("[SmallRoomAgent::JoinRoom]:Arg openid %s and url is %s,roomID is %" PRIu64 ", memberID %u",
       m_openId.c_str(), m_accessUrl.c_str(), m_roomId.load(), m_memberId.load());
  {
    platform::GuardedLock guard(m_roomSocket.lock);
    TransParams& t = m_roomSocket.transParams;
    t.roomId = m_roomId.load();
    t.memberId = static_cast<uint16_t>(m_memberId.load());
    snprintf(t.openId, sizeof(t.openId), "%s", m_openId.c_str());
    t.netType = TransportNetType();
    t.deviceType = kDeviceType;
    t.serverCount = 0;  // the room's own servers: a transport's speed tests send nowhere else
    for (const auto* urls : {&m_roomInfo.m_accessIps, &m_roomInfo.m_smallMianLiuUrls}) t.AddServers(*urls);
  }
  return ConnectAccessAddress();
}

void SmallRoomAgent::DealCheckinRsp(const CDNVProtoCheckinRsp& rsp) {
  DealCheckinReply(rsp.m_teamBody.clientip(), rsp.m_teamBody.client_port());
}

void SmallRoomAgent::DealCheckinReady(const CDNVProtoCheckinReady& ready) {
  if (BeginCheckinReady()) {
    const int64_t now = NowSec();
    {
      platform::CsLock lock(m_lock);
      LOGI("join room init membercount=%d", ready.m_teamBody.mem_list_size());
      for (const pb::MemInfo& m : ready.m_teamBody.mem_list()) {
        RoomMemberInfo info;
        info.memberId = m.memberid();
        info.lastSeen = now;
        info.openId = m.uin();
        info.status = kMemberInRoom;
        info.memberIpPort = m.member_ipport();
        EnterMember(info, kMaxMembers - 1);  // only a new open id; the player's place stays free
      }
      RoomMemberInfo self;
      self.memberId = m_memberId.load();
      self.lastSeen = now;
      self.openId = m_openId;
      self.status = kMemberInRoom;
      m_members[m_openId] = self;
    }
    NotifyJoinResult(kRoomJoined, m_roomName.c_str(), GetMemberId());
    LOGI("synchromeminfo join room");
    SendSynchroMemInfo(kMemberJoining, nullptr);
    m_ownStatusSec = now;
    m_silenceCheckSec = now;
  } else if (m_nStatus.load() == STATUS_CHECK_2) {
    return;  // no notify: the room stays in check-in two until the join time-out
  }
  EndCheckinReady();
}

}  // namespace zorvan
