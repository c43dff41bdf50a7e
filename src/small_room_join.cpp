// The team-room join on the task thread: the access server's join request and reply, the room
// information, the access addresses with their time-outs and fall-over, the built-in address retry,
// and check-in one and two up to the ready message.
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
// Task thread: the join.

void SmallRoomAgent::JoinRoomRoutine(int32_t, int32_t timeoutMs, void* data) {
  LOGI("SmallRoomAgent::JoinRoomRoutine");
  if (data == nullptr) return;
  JoinRoomParam param;
  memcpy(&param, data, sizeof(param));
  if (m_bJoinRetry.load()) {
    // A join that starts (not its retry through the built-in address).
    m_stat.RestartStat();
    m_stat.m_joinRequestText = FieldText(param.roomName);
    m_stat.MarkJoin();
  }
  m_joinTimeoutMs.store(timeoutMs);
  const std::string roomName = FieldText(param.roomName);
  if (roomName != m_roomName) m_roomName = roomName;
  m_businessId = FieldText(param.businessId);
  m_openId = FieldText(param.openId);
  m_businessKey = FieldText(param.businessKey);
  m_tokenTime = static_cast<int64_t>((static_cast<uint64_t>(param.tokenTimeHigh) << 32) | param.tokenTimeLow);
  m_token = FieldText(param.token);
  m_joinKey = param.traceKey;
  const std::string url = FieldText(param.url);

  int32_t rc;
  auto known = m_resolvedUrls.find(url);
  if (known != m_resolvedUrls.end()) {
    // A join of this agent to the same URL before: the addresses resolved then are used again.
    cdnv_close(&m_secondSocket);
    m_resolvedSlots[0] = known->second.first;
    m_resolvedSlots[1] = known->second.second;
    LOGI("try join room again url:%s ip1 family:%d ip2 family::%d AF_INET6:%d", url.c_str(),
         m_resolvedSlots[0].family, m_resolvedSlots[1].family, AF_INET6);
    if (m_resolvedSlots[1].family == AF_INET) {
      rc = cdnv_connect_resolved(m_resolvedSlots[1], &m_secondSocket, kConnectTimeoutMs, 0);
      Q_Process(&m_joinKey, "Signalling, reset socket, try ipv4 %s", AddressText(m_resolvedSlots[1]).c_str());
    } else {
      rc = cdnv_connect(url.c_str(), &m_secondSocket, kConnectTimeoutMs, 0, false);
      Q_Process(&m_joinKey, "Signalling, reset socket, try ip:%s", AddressText(m_secondSocket).c_str());
    }
  } else {
    CdnvAddress slots[2];
    if (cdnv_resolve(url.c_str(), slots, 2) == 0) m_resolvedUrls[url] = std::make_pair(slots[0], slots[1]);
    m_resolvedSlots[0] = slots[0];
    m_resolvedSlots[1] = slots[1];
    LOGI("try join room url:%s ip1 family:%d ip2 family::%d AF_INET6:%d", url.c_str(), slots[0].family,
         slots[1].family, AF_INET6);
    Q_Process(&m_joinKey, "Signalling, ip1:%s ip2:%s", AddressText(slots[0]).c_str(), AddressText(slots[1]).c_str());
    rc = cdnv_connect(url.c_str(), &m_secondSocket, kConnectTimeoutMs, 0, false);
    Q_Process(&m_joinKey, "Signalling, set ip %s", AddressText(m_secondSocket).c_str());
  }
  LOGI("try join room ip family:%d", m_secondSocket.peer.family);
  if (rc != 0) {
    Q_Process(&m_joinKey, "Signalling, cdnv_connect failed, %d", rc);
    LOGE("cdnv_connect error ,rst=%d", rc);
    FailJoin(kRoomNetworkError);
    return;
  }
  if (m_bJoinRetry.load()) m_stat.m_accessUrlText.clear();
  m_joinStart = RoomStatBlock::Now();
  m_nStatus.store(STATUS_JOIN);
  Q_Process(&m_joinKey, "STATUS_JOIN");
}


void SmallRoomAgent::OnJoinStatus() {
  if (CheckJoinTimeout()) {
    LOGI("STATUS_JOIN:CheckTimeout is timeout");
    if (!m_bJoinRetry.load()) return;
    // The join timed out and config.json names a built-in address: one more join through it.
    const std::string ip = XBConfig::GetInstance().GetDefaultIp();
    Q_Process(&m_joinKey, "try build-in ip:%s", ip.c_str());
    LOGI("try join room again ip is:%s", ip.c_str());
    JoinRoomParam param;
    if (!FillJoinParam(&param, m_joinKey, m_roomName.c_str(), m_businessId.c_str(), m_businessKey.c_str(),
                       m_openId.c_str(), ip.c_str(), m_token.c_str(), m_tokenTime, kBuiltInRetryTimeoutMs)) {
      LOGE("the built-in address is longer than %d characters", static_cast<int>(sizeof(param.url) - 1));
      m_bJoinRetry.store(false);
      return;
    }
    m_joinTimeoutMs.store(kBuiltInRetryTimeoutMs);
    // Tokens and keys never go into a trace.
    Q_Process(&m_joinKey, "try with room:%s,bid:%s,uid:%s,timeout:%d", m_roomName.c_str(), m_businessId.c_str(),
              m_openId.c_str(), kBuiltInRetryTimeoutMs);
    m_bJoinRetry.store(false);
    m_joinStart = RoomStatBlock::Now();
    JoinRoomRoutine(static_cast<int32_t>(AgentKey()), kBuiltInRetryTimeoutMs, &param);
    return;
  }
  SendJoinRoomReq();
  const int r = RecvJoinRoomRsp();
  if (r == 0) {
    Q_Process(&m_joinKey, "STATUS_ROOMINFO");
    JoinRoom();
    m_nStatus.store(STATUS_ROOMINFO);
    return;
  }
  if (r < 0) return;  // nothing received yet
  Q_Process(&m_joinKey, "Dispatch failed, %d", r);
  int code;
  if (r == kRoomBusinessNotFound) {
    LOGI("OnJoinDone business not found");
    code = kRoomBusinessNotFound;
  } else {
    LOGI("OnJoinDone CDNV_ROOM_APIERR rst=%d", r);
    code = kRoomApiError;
  }
  if (Notify() == nullptr) LOGE("quit join room done and notify is null!");
  FailJoin(code);
}

void SmallRoomAgent::SendJoinRoomReq() {
  const int64_t now = GetTimeMs();
  if (m_joinSendMs != 0 && now - m_joinSendMs < kJoinResendMs) return;
  m_joinSendMs = now;
  std::unique_ptr<XBJoinRoomReq> req(new (std::nothrow)
                                         XBJoinRoomReq(m_businessId, m_businessKey, m_openId, m_roomName, kJoinKind,
                                                       m_joinKey.id));
  if (req == nullptr) return;
  if (m_tokenTime == 0) {
    if (!req->Pack()) {
      LOGE("XBJoinRoomReq pack error");
      return;
    }
  } else if (!req->PackWithToken(m_token, static_cast<uint32_t>(static_cast<uint64_t>(m_tokenTime)))) {
    LOGE("XBJoinRoomReq pack with token error");
    return;
  }
  const int32_t rc = cdnv_send(&m_secondSocket, req->GetPackedBuffer(), req->GetPackedLength(), 0, 0, 1);
  if (rc < 0 && !m_bJoinSendErrorTraced) {
    m_bJoinSendErrorTraced = true;
    Q_Process(&m_joinKey, "socket send error, %d", rc);
  }
}

int SmallRoomAgent::RecvJoinRoomRsp() {
  if (!m_recvBuffer) {
    LOGE("Main buf _buf is NULL");
    return -1;
  }
  uint8_t* buf = m_recvBuffer.get();
  int32_t packageType = 0;
  const int32_t n = cdnv_recv(&m_secondSocket, buf, kRoomRecvBufferBytes, 0, &packageType);
  if (n <= 0) return -1;
  LOGD("Recv buf with lenght %d", n);
  if (!XBProtoMessage::UnDecryptoRC4(buf, static_cast<uint32_t>(n))) {
    LOGE("XBProtoMessage::UnDecryptoRC4 error");
    return kRoomApiError;
  }
  std::unique_ptr<AccessCSPkg> rsp(new (std::nothrow) AccessCSPkg());
  if (rsp == nullptr) {
    LOGE("rsp is null");
    return 232;
  }
  uint32_t used = 0;
  if (rsp->Unpack(buf, static_cast<uint32_t>(n), &used, 0) != kOrdlOk) {
    LOGE("rsp unpack failed, buflen[%d]", n);
    return kRoomApiError;
  }
  // The command is looked at first: only a join reply's body holds the join reply's fields.
  if (rsp->stHead.wCmd != kAccessCmdJoinRoomRsp) {
    LOGE("RecvJoinRoomRsp with unexpected cmd %d", rsp->stHead.wCmd);
    return 233;
  }
  const AccessRoomRsp& body = rsp->stBody.stJoin_room_rsp;
  if (body.iErr_code == 2001) {
    LOGE("can't find the business, stBody.stJoin_room_rsp.iErr_code: %s", FieldText(body.szErr_msg).c_str());
    return kRoomBusinessNotFound;
  }
  if (body.iErr_code != 0) {
    LOGE("stBody.stJoin_room_rsp.iErr_code: %s", FieldText(body.szErr_msg).c_str());
    Q_Process(&m_joinKey, "Server error:%s", FieldText(body.szErr_msg).c_str());
    return kRoomApiError;
  }
  m_roomInfo.Clear();
  const std::string info = FieldText(body.szInfo);
  if (!ParseRoomInfo(&m_roomInfo, info.c_str())) {
    // The text carries the room key: only its size is logged.
    LOGE("parse key error with %u bytes of room information", static_cast<unsigned>(info.size()));
    return kRoomApiError;
  }
  if (m_roomInfo.m_roomType != kRoomTypeTeam) {
    LOGE("Not the small room, get room type is %d", m_roomInfo.m_roomType);
    return kRoomApiError;
  }
  if (m_roomInfo.m_accessIps.empty()) {
    LOGE("Access IP count less than zero, %d", 0);
    return kRoomApiError;
  }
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
  const uint64_t ids[2] = {m_roomId.load(), m_memberId.load()};
  Q_AttachRoomInfo(&m_joinKey, ids);
  m_checkinStartMs = GetTimeMs();
  m_addressTimeoutMs = m_joinTimeoutMs.load() / static_cast<int32_t>(m_roomInfo.m_accessIps.size());
  m_bRetryFailReported = false;
  MoveToAddress(1);
  return 0;
}

// The access address of a 1-based index, or the first zero-rating address when the facade chose
// those (and the room information lists any).
void SmallRoomAgent::MoveToAddress(int index) {
  m_accessIndex = index;
  const std::string& url = (m_bAccessChoice.load() && !m_roomInfo.m_smallMianLiuUrls.empty())
                               ? m_roomInfo.m_smallMianLiuUrls.front()
                               : m_roomInfo.m_accessIps[static_cast<size_t>(index - 1)];
  platform::CsLock lock(m_lock);  // a voice send may read it when it reconnects
  m_accessUrl = url;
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
  }
  const int32_t rc = cdnv_connect(m_accessUrl.c_str(), &m_roomSocket, kConnectTimeoutMs, 0, m_bUseTransport.load());
  if (rc != 0) {
    Q_Process(&m_joinKey, "connect CDN %s Failed", m_accessUrl.c_str());
    LOGE("cdnv_connect error ,rst=%d", rc);
    return kRoomAccessConnectFailed;
  }
  Q_Process(&m_joinKey, "connect CDN %s Ok", m_accessUrl.c_str());
  m_stat.m_roomId = m_roomId.load();
  m_stat.m_memberPair[0] = static_cast<int32_t>(m_memberId.load());
  m_stat.m_accessAddressText = m_accessUrl;
  m_stat.m_peerText = AddressText(m_roomSocket);
  return 0;
}

bool SmallRoomAgent::OnRoomInfoStatus() {
  if (CheckJoinTimeout()) {
    LOGI("STATUS_ROOMINFO: CheckTimeout is timeout");
    return false;
  }
  m_stat.m_checkinStartMs = GetTimeMs();
  CDNVProtoCheckinReq req(m_roomId.load(), m_memberId.load(), m_openId, 0, 0, m_joinKey.id, kCDNVFlavourTeam, 0, 0);
  req.SetRoomKey(m_roomKey);
  if (!req.Pack()) {
    Q_Process(&m_joinKey, "Check_1 Pack Erro");
    LOGE("Check_1 Pack Error");
    return true;
  }
  const int rc = Send(req.GetData(), static_cast<int>(req.GetLength()), 0, 0, 1);
  ++m_stat.m_checkin1Sends;
  ++m_stat.m_checkinCount;
  m_nStatus.store(STATUS_CHECK_1);
  Q_Process(&m_joinKey, "STATUS_CHECK_1");
  if (rc != 0) Q_Process(&m_joinKey, "send checkin error, %d", rc);
  return true;
}

bool SmallRoomAgent::OnCheckinStatus(bool second) {
  if (CheckJoinTimeout()) {
    if (second) {
      LOGI("STATUS_CHECK_2: CheckTimeout is timeout");
    } else {
      LOGI("STATUS_CHECK_1: CheckTimeout is timeout");
    }
    return false;
  }
  if (m_nStatus.load() == STATUS_ROOMINFO) return true;  // moved on to the next access address
  const int64_t now = GetTimeMs();
  if (m_checkinSendMs == 0 || now - m_checkinSendMs > kCheckinResendMs) SendCheckin(second);
  return true;
}

bool SmallRoomAgent::SendCheckin(bool second) {
  CDNVProtoCheckinReq req(m_roomId.load(), m_memberId.load(), m_openId, second ? m_clientIp : 0,
                          second ? m_clientPort : 0, m_joinKey.id, kCDNVFlavourTeam, 0, 0);
  req.SetRoomKey(m_roomKey);
  if (!req.Pack()) {
    LOGE("Check_2 Pack Error !");
    return false;
  }
  if (second) {
    LOGD("STATUS_CHECK_2:send checkin_2");
    ++m_stat.m_checkin2Sends;
  } else {
    LOGI("STATUS_CHECK_1:send checkin_1");
    ++m_stat.m_checkin1Sends;
  }
  ++m_stat.m_checkinCount;
  Send(req.GetData(), static_cast<int>(req.GetLength()), 0, 0, 1);
  m_checkinSendMs = GetTimeMs();
  return true;
}

bool SmallRoomAgent::CheckJoinTimeout() {
  const int32_t status = m_nStatus.load();
  const int64_t elapsed = RoomStatBlock::ElapsedMs(RoomStatBlock::Now(), m_joinStart);
  const int32_t joinTimeout = m_joinTimeoutMs.load();
  if (elapsed <= joinTimeout) {
    if (status == STATUS_CHECK_1 || status == STATUS_CHECK_2) {
      if (GetTimeMs() - m_checkinStartMs > static_cast<int64_t>(m_addressTimeoutMs) * m_accessIndex) {
        if (m_accessIndex < static_cast<int32_t>(m_roomInfo.m_accessIps.size())) {
          MoveToAddress(m_accessIndex + 1);
          JoinRoom();
          m_nStatus.store(STATUS_ROOMINFO);
        } else if (!m_bRetryFailReported) {
          m_bRetryFailReported = true;
          NotifyJoinResult(kRoomAllAccessFailed, m_roomName.c_str(), GetMemberId());
        }
      }
      return false;
    }
    if (status == STATUS_JOIN && m_bJoinRetry.load()) {
      // Half the time gone without an answer over IPv6: the URL's IPv4 address is tried instead.
      if (elapsed > joinTimeout / 2 && m_resolvedSlots[0].family == AF_INET6 &&
          m_resolvedSlots[1].family == AF_INET) {
        cdnv_close(&m_secondSocket);
        LOGI("try join room again ip1 family:%d ip2 family: is:%d", m_resolvedSlots[0].family,
             m_resolvedSlots[1].family);
        const int32_t rc = cdnv_connect_resolved(m_resolvedSlots[1], &m_secondSocket, kConnectTimeoutMs, 0);
        if (rc == 0) {
          Q_Process(&m_joinKey, "Signalling, reset socket,set ip %s", AddressText(m_resolvedSlots[1]).c_str());
        } else {
          LOGE("cdnv_connect1 failed.");
          Q_Process(&m_joinKey, "Signalling, reset socket,try ip %s failed, error:%d",
                    AddressText(m_resolvedSlots[1]).c_str(), rc);
        }
        m_bJoinRetry.store(false);
      }
    }
    return false;
  }
  if (status == STATUS_JOIN && m_bJoinRetry.load()) {
    const std::string ip = XBConfig::GetInstance().GetDefaultIp();
    LOGE("DNS join our svr timeout, and try ip");
    LOGI("try join room again ip is:%s", ip.c_str());
    if (!ip.empty()) return true;
    m_bJoinRetry.store(false);
  }
  LOGI("[SmallRoomAgent]: Timeout Once");
  m_stat.m_joinResult = 0;
  m_stat.m_joinEndMs = GetTimeMs();
  FailJoin(kRoomJoinTimeout);
  return true;
}


void SmallRoomAgent::DealCheckinRsp(const CDNVProtoCheckinRsp& rsp) {
  LOGD("SmallRoomAgent::DealCheckinRsp(CDNVProtoCheckinRsp &rsp) with client ip %u, port %u",
       rsp.m_teamBody.clientip(), rsp.m_teamBody.client_port());
  ++m_stat.m_checkinReplies;
  int32_t expected = STATUS_CHECK_1;
  if (!m_nStatus.compare_exchange_strong(expected, STATUS_CHECK_2)) return;
  Q_Process(&m_joinKey, "STATUS_CHECK_2");
  m_clientIp = rsp.m_teamBody.clientip();
  m_clientPort = rsp.m_teamBody.client_port();
}

void SmallRoomAgent::DealCheckinReady(const CDNVProtoCheckinReady& ready) {
  LOGD("SmallRoomAgent::DealCheckinReady(CDNVProtoCheckinReady &readyRsp)");
  ++m_stat.m_checkinReady;
  if (m_nStatus.load() == STATUS_CHECK_2) {
    Q_Process(&m_joinKey, "STATUS_READY");
    IRoomAgentNotify* notify = Notify();
    if (notify == nullptr) {
      LOGE("_notify is nullptr");
      return;
    }
    m_stat.m_joinResult = 1;
    m_stat.m_joinEndMs = GetTimeMs();
    m_stat.MarkJoinElapsed();
    m_handshake.store(kHandshakeJoined);
    m_nStatus.store(STATUS_READY);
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
        m_members.emplace(info.openId, info);  // only a new open id is entered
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
  }
  const int64_t now = NowSec();
  if (m_bMicOn.load()) m_stat.m_micSwitchSec = now;
  if (m_bSpeakerOn.load()) m_stat.m_speakerSwitchSec = now;
  TouchReceiveTime();
}

}  // namespace zorvan
