// The join that team rooms and large rooms share: the game's join and quit calls, and on the task
// thread the join routine, the join state with its request, reply and built-in address retry, the
// check-ins with the per-address time-outs and fall-over, check-in ready, the verify answer, the
// quit requests, the offline rule and the receive loop.
#include <netinet/in.h>

#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "src/proto/access_cs_pkg.h"
#include "src/proto/cdnv_proto_checkin.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "src/proto/cdnv_proto_verify.h"
#include "src/proto/wire_bytes.h"
#include "src/proto/xb_proto_message.h"
#include "src/room_agent.h"
#include "src/task_object.h"
#include "src/time_of_day.h"
#include "src/xb_config.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr int64_t kJoinResendMs = 2000;
constexpr int64_t kCheckinResendMs = 200;
constexpr int32_t kBuiltInRetryTimeoutMs = 5000;
constexpr int kMaxDatagramsPerTick = 101;

// Process-wide: the first voice send and every hundredth logged.
std::atomic<uint64_t> g_voiceSendCalls{0};

// Copies a text with its zero into a cleared field; false when it does not fit.
template <size_t N>
bool CopyText(char (&field)[N], const char* text) {
  const size_t n = strlen(text);
  if (n >= N) return false;
  memcpy(field, text, n + 1);
  return true;
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

bool FillJoinParam(JoinRoomParam* param, const TraceKey& key, const char* roomName, const char* businessId,
                   const char* businessKey, const char* openId, const char* url, const char* token,
                   int64_t tokenTime, uint32_t timeoutMs, uint32_t role) {
  *param = JoinRoomParam{};
  param->traceKey = key;
  if (!CopyText(param->roomName, roomName) || !CopyText(param->businessId, businessId) ||
      !CopyText(param->businessKey, businessKey) || !CopyText(param->openId, openId) || !CopyText(param->url, url) ||
      !CopyText(param->token, token)) {
    return false;
  }
  param->timeoutMs = timeoutMs;
  param->role = role;
  param->tokenTimeLow = static_cast<uint32_t>(static_cast<uint64_t>(tokenTime));
  param->tokenTimeHigh = static_cast<uint32_t>(static_cast<uint64_t>(tokenTime) >> 32);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Game's thread.

int RoomAgent::StartJoinCall(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                             const char* openId, const char* roomName, int msTimeout, const char* token,
                             int64_t tokenTime, uint32_t role) {
  TraceKey none;
  const TraceKey* k = key != nullptr ? key : &none;
  Q_SubTrace(k, "RoomAgent", "url:%s,bid:%s,uid:%s,room:%s", url ? url : "", businessId ? businessId : "",
             openId ? openId : "", roomName ? roomName : "");
  if (roomName == nullptr || businessId == nullptr || businessKey == nullptr || openId == nullptr ||
      url == nullptr || token == nullptr) {
    LOGE("%s with NULL roomName", m_form.joinCall);
    Q_SubReturn(k, "RoomAgent", kRoomNullArgument, 1, "invalid param");
    return kRoomNullArgument;
  }
  LOGI("%s %s", m_form.joinCall, roomName);
  if (m_bJoinStarted.load()) {
    LOGE("Alread in Room");
    Q_SubReturn(k, "RoomAgent", kRoomAlreadyJoining, 2, "alread in room");
    return kRoomAlreadyJoining;
  }
  JoinRoomParam param;
  if (!FillJoinParam(&param, *k, roomName, businessId, businessKey, openId, url, token, tokenTime,
                     static_cast<uint32_t>(msTimeout), role)) {
    LOGE("%s with a text longer than %d characters", m_form.joinCall, static_cast<int>(sizeof(param.url) - 1));
    Q_SubReturn(k, "RoomAgent", kRoomNullArgument, 1, "invalid param");
    return kRoomNullArgument;
  }
  if (m_bJoinStarted.exchange(true)) {
    LOGE("Alread in Room");
    Q_SubReturn(k, "RoomAgent", kRoomAlreadyJoining, 2, "alread in room");
    return kRoomAlreadyJoining;
  }
  // Only atomics are touched here: the statistics block and the join start belong to the task
  // thread, which may still be resetting the room after an earlier join.
  m_bJoinRetry.store(true);
  if (!m_pTask->Post(kTaskJoin, static_cast<int32_t>(AgentKey()), msTimeout, &param, sizeof(param))) {
    // Nothing would ever answer this join: refuse it here, so that the game can try again.
    LOGE("%s %s: the join task could not be posted", m_form.joinCall, roomName);
    m_bJoinStarted.store(false);
    Q_SubReturn(k, "RoomAgent", -1, 2, "task not posted");
    return -1;
  }
  Q_SubReturn(k, "RoomAgent", 0, 5, "%s", "");
  return 0;
}

int RoomAgent::StartQuitCall(const TraceKey* key, const char* roomName, int msTimeout) {
  TraceKey none;
  const TraceKey* k = key != nullptr ? key : &none;
  Q_SubTrace(k, "RoomAgent", "room:%s", roomName ? roomName : "");
  const uint64_t ids[2] = {m_roomId.load(), m_memberId.load()};
  Q_AttachRoomInfo(k, ids);
  LOGI("%s::QuitRoom()", m_form.agentName);
  if (roomName == nullptr) {
    LOGE("%s::QuitRoom with null", m_form.agentName);
    Q_SubReturn(k, "RoomAgent", kRoomNullArgument, 2, "roomname is null");
    return kRoomNullArgument;
  }
  if (!m_bJoinStarted.load()) {
    Q_SubReturn(k, "RoomAgent", kRoomNotJoined, 2, "state is not in");
    LOGE("Quit %s room but not in", m_form.roomKind);
    return kRoomNotJoined;
  }
  if (m_bQuitRequested.exchange(true)) {
    Q_SubReturn(k, "RoomAgent", kRoomQuitRunning, 2, "state is quiting");
    return kRoomQuitRunning;
  }
  if (!m_pTask->Post(kTaskQuit, static_cast<int32_t>(AgentKey()), msTimeout, k, sizeof(TraceKey))) {
    LOGE("%s::QuitRoom: the quit task could not be posted", m_form.agentName);
    m_bQuitRequested.store(false);
    Q_SubReturn(k, "RoomAgent", -1, 2, "task not posted");
    return -1;
  }
  Q_SubReturn(k, "RoomAgent", 0, 5, "%s", "");
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Task thread: the join routine and the join state.

void RoomAgent::JoinRoomRoutine(int32_t, int32_t timeoutMs, void* data) {
  LOGI("%s::JoinRoomRoutine", m_form.agentName);
  if (data == nullptr) return;
  JoinRoomParam param;
  memcpy(&param, data, sizeof(param));
  if (m_bJoinRetry.load()) {
    // A join that starts (not its retry through the built-in address).
    platform::CsLock lock(m_lock);  // a report of the room may copy the statistics block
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
  m_role = param.role;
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
  if (m_bJoinRetry.load()) {
    platform::CsLock lock(m_lock);
    m_stat.m_accessUrlText.clear();
  }
  m_joinStart = RoomStatBlock::Now();
  m_nStatus.store(STATUS_JOIN);
  Q_Process(&m_joinKey, "STATUS_JOIN");
}

void RoomAgent::FailJoin(int code) {
  m_nStatus.store(STATUS_FIN);
  m_stat.MarkJoinElapsed();
  m_handshake.store(kHandshakeIdle);
  NotifyJoinResult(code, m_roomName.c_str(), GetMemberId());
  ResetRoutine(0, 0, nullptr);
}

bool RoomAgent::BeginTick(std::atomic<uint64_t>* ticks, int32_t* status) {
  if (ticks->fetch_add(1) % 1000 == 0) LOGI("[%s]:Tick CMD Do Once *1000 ", m_form.agentName);
  Q_StreamStat(m_roomName.c_str(), 0, 0);
  if (!IsJoinStarted()) return false;
  if (!DoLiveCheck()) return false;
  *status = m_nStatus.load();
  if (*status == STATUS_QUIT) {
    OnQuitStatus();
    return false;
  }
  return RunJoinSteps();
}

bool RoomAgent::RunJoinSteps() {
  switch (m_nStatus.load()) {
    case STATUS_JOIN:
      OnJoinStatus();
      return false;
    case STATUS_ROOMINFO:
      return OnRoomInfoStatus();
    case STATUS_CHECK_1:
      return OnCheckinStatus(false);
    case STATUS_CHECK_2:
      return OnCheckinStatus(true);
    default:
      return true;
  }
}

void RoomAgent::OnJoinStatus() {
  if (CheckJoinTimeout()) {
    LOGI("STATUS_JOIN:CheckTimeout is timeout");
    if (!m_bJoinRetry.load()) return;
    // The join timed out and config.json names a built-in address: one more join through it.
    const std::string ip = XBConfig::GetInstance().GetDefaultIp();
    Q_Process(&m_joinKey, "try build-in ip:%s", ip.c_str());
    LOGI("try join room again ip is:%s", ip.c_str());
    JoinRoomParam param;
    if (!FillJoinParam(&param, m_joinKey, m_roomName.c_str(), m_businessId.c_str(), m_businessKey.c_str(),
                       m_openId.c_str(), ip.c_str(), m_token.c_str(), m_tokenTime, kBuiltInRetryTimeoutMs, m_role)) {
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
  SendJoinRequest();
  const int r = RecvJoinReply();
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
  if (Notify() == nullptr) LOGE("quit join %s room done and notify is null!", m_form.roomKind);
  FailJoin(code);
}

bool RoomAgent::JoinRequestDue() {
  const int64_t now = GetTimeMs();
  if (m_joinSendMs != 0 && now - m_joinSendMs < kJoinResendMs) return false;
  m_joinSendMs = now;
  return true;
}

void RoomAgent::SendJoinPackage(XBProtoMessage* request, const char* requestName) {
  if (request == nullptr) return;
  if (m_tokenTime == 0) {
    if (!request->Pack()) {
      LOGE("%s pack error", requestName);
      return;
    }
  } else if (!request->PackWithToken(m_token, static_cast<uint32_t>(static_cast<uint64_t>(m_tokenTime)))) {
    LOGE("%s pack with token error", requestName);
    return;
  }
  const int32_t rc = cdnv_send(&m_secondSocket, request->GetPackedBuffer(), request->GetPackedLength(), 0, 0, 1);
  if (rc < 0 && !m_bJoinSendErrorTraced) {
    m_bJoinSendErrorTraced = true;
    Q_Process(&m_joinKey, "socket send error, %d", rc);
  }
}

int RoomAgent::ReadJoinReply() {
  if (!m_recvBuffer) {
    LOGE("Main buf _buf is NULL");
    return -1;
  }
  uint8_t* buf = m_recvBuffer.get();
  int32_t packageType = 0;
  const int32_t n = cdnv_recv(&m_secondSocket, buf, kRoomRecvBufferBytes, 0, &packageType);
  if (n <= 0) return -1;
  LOGD("Recv buf with lenght %d", n);
  if (m_form.decipherReply && !XBProtoMessage::UnDecryptoRC4(buf, static_cast<uint32_t>(n))) {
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
  if (rsp->stHead.wCmd != m_form.replyCmd) {
    LOGE("%s with unexpected cmd %d", m_form.replyReader, rsp->stHead.wCmd);
    return m_form.unexpectedReply;
  }
  const AccessRoomRsp& body = m_form.replyCmd == kAccessCmdJoinLargeRoomRsp ? rsp->stBody.stJoin_largeroom_rsp
                                                                            : rsp->stBody.stJoin_room_rsp;
  if (body.iErr_code == 2001) {
    LOGE("can't find the business, stBody.%s.iErr_code: %s", m_form.replyBody, FieldText(body.szErr_msg).c_str());
    return kRoomBusinessNotFound;
  }
  if (body.iErr_code != 0) {
    LOGE("stBody.%s.iErr_code: %s", m_form.replyBody, FieldText(body.szErr_msg).c_str());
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
  if (m_roomInfo.m_roomType != m_form.roomType) {
    LOGE("Not the %s room, get room type is %d", m_form.roomKind, m_roomInfo.m_roomType);
    return kRoomApiError;
  }
  if (m_roomInfo.m_accessIps.empty()) {
    LOGE("Access IP count less than zero, %d", 0);
    return kRoomApiError;
  }
  return 0;
}

void RoomAgent::StartCheckins() {
  const uint64_t ids[2] = {m_roomId.load(), m_memberId.load()};
  Q_AttachRoomInfo(&m_joinKey, ids);
  m_checkinStartMs = GetTimeMs();
  m_addressTimeoutMs = m_joinTimeoutMs.load() / static_cast<int32_t>(m_roomInfo.m_accessIps.size());
  m_bRetryFailReported = false;
  MoveToAddress(1);
}

// The access address of a 1-based index, or the first zero-rating address when the facade chose
// those (and the room information lists any).
void RoomAgent::MoveToAddress(int index) {
  m_accessIndex = index;
  const std::string& url = (m_bAccessChoice.load() && !m_roomInfo.m_smallMianLiuUrls.empty())
                               ? m_roomInfo.m_smallMianLiuUrls.front()
                               : m_roomInfo.m_accessIps[static_cast<size_t>(index - 1)];
  platform::CsLock lock(m_lock);  // a voice send may read it when it reconnects
  m_accessUrl = url;
}

int RoomAgent::ConnectAccessAddress() {
  const int32_t rc = cdnv_connect(m_accessUrl.c_str(), &m_roomSocket, kConnectTimeoutMs, 0, m_bUseTransport.load());
  if (rc != 0) {
    Q_Process(&m_joinKey, "connect CDN %s Failed", m_accessUrl.c_str());
    LOGE("cdnv_connect error ,rst=%d", rc);
    return kRoomAccessConnectFailed;
  }
  Q_Process(&m_joinKey, "connect CDN %s Ok", m_accessUrl.c_str());
  platform::CsLock lock(m_lock);  // a report of the room may copy the statistics block
  m_stat.m_roomId = m_roomId.load();
  m_stat.m_memberPair[0] = static_cast<int32_t>(m_memberId.load());
  m_stat.m_accessAddressText = m_accessUrl;
  m_stat.m_peerText = AddressText(m_roomSocket);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Task thread: the check-ins.

bool RoomAgent::OnRoomInfoStatus() {
  if (CheckJoinTimeout()) {
    LOGI("STATUS_ROOMINFO: CheckTimeout is timeout");
    return false;
  }
  m_stat.m_checkinStartMs = GetTimeMs();
  CDNVProtoCheckinReq req(m_roomId.load(), m_memberId.load(), m_openId, 0, 0, m_joinKey.id, m_form.flavour, m_busId,
                          m_role);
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

bool RoomAgent::OnCheckinStatus(bool second) {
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

bool RoomAgent::SendCheckin(bool second) {
  CDNVProtoCheckinReq req(m_roomId.load(), m_memberId.load(), m_openId, second ? m_clientIp : 0,
                          second ? m_clientPort : 0, m_joinKey.id, m_form.flavour, m_busId, m_role);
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

bool RoomAgent::CheckJoinTimeout() {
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
  LOGI("[%s]: Timeout Once", m_form.agentName);
  m_stat.m_joinResult = 0;
  m_stat.m_joinEndMs = GetTimeMs();
  FailJoin(kRoomJoinTimeout);
  return true;
}

void RoomAgent::DealCheckinReply(uint32_t clientIp, uint32_t clientPort) {
  LOGD("%s::DealCheckinRsp(CDNVProtoCheckinRsp &rsp) with client ip %u, port %u", m_form.agentName, clientIp,
       clientPort);
  ++m_stat.m_checkinReplies;
  int32_t expected = STATUS_CHECK_1;
  if (!m_nStatus.compare_exchange_strong(expected, STATUS_CHECK_2)) return;
  Q_Process(&m_joinKey, "STATUS_CHECK_2");
  m_clientIp = clientIp;
  m_clientPort = clientPort;
}

bool RoomAgent::BeginCheckinReady() {
  LOGD("%s::DealCheckinReady(CDNVProtoCheckinReady &readyRsp)", m_form.agentName);
  ++m_stat.m_checkinReady;
  if (m_nStatus.load() != STATUS_CHECK_2) return false;
  Q_Process(&m_joinKey, "STATUS_READY");
  if (Notify() == nullptr) {
    LOGE("_notify is nullptr");
    return false;
  }
  m_stat.m_joinResult = 1;
  m_stat.m_joinEndMs = GetTimeMs();
  m_stat.MarkJoinElapsed();
  m_handshake.store(kHandshakeJoined);
  m_nStatus.store(STATUS_READY);
  return true;
}

void RoomAgent::EndCheckinReady() {
  const int64_t now = RoomStatBlock::NowSeconds();
  if (m_bMicOn.load()) m_stat.m_micSwitchSec = now;
  if (m_bSpeakerOn.load()) m_stat.m_speakerSwitchSec = now;
  TouchReceiveTime();
}

void RoomAgent::AnswerVerify(uint32_t clientIp, uint32_t clientPort) {
  m_clientIp = clientIp;
  m_clientPort = clientPort;
  int32_t expected = STATUS_RECEIVER;
  m_nStatus.compare_exchange_strong(expected, STATUS_VERIFIED);
  LOGI("Verify with ip:%d port %d", static_cast<int>(m_clientIp), static_cast<int>(m_clientPort));
  CDNVProtoVerifyRsp rsp(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort, NextRoomSignalSeq(),
                         m_form.flavour, m_busId);
  SendSignal(&rsp);
}

int RoomAgent::SendSignal(CDNVProtoSignal* packet) {
  packet->SetRoomKey(m_roomKey);
  if (!packet->Pack()) return kRoomBadBuffer;
  return Send(packet->GetData(), static_cast<int>(packet->GetLength()), 0, 0, 1);
}

// ---------------------------------------------------------------------------------------------
// Task thread: quit, the offline rule, the receive loop and the reset.

void RoomAgent::SendQuitRequests(bool largeRoom) {
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<XBQuitRoomReq> req(
        largeRoom ? new (std::nothrow) XBQuitLargeRoomReq(m_businessId, m_businessKey, m_openId, m_roomName,
                                                          m_memberId.load())
                  : new (std::nothrow) XBQuitRoomReq(m_businessId, m_businessKey, m_openId, m_roomName,
                                                     m_memberId.load()));
    if (req == nullptr || !req->Pack()) {
      LOGE("%s pack error", largeRoom ? "XBQuitLargeRoomReq" : "XBQuitRoomReq");
      break;
    }
    cdnv_send(&m_secondSocket, req->GetPackedBuffer(), req->GetPackedLength(), 0, 0, 1);
  }
}

void RoomAgent::EnterQuitStatus(int32_t timeoutMs) {
  Q_Process(&m_quitKey, "STATUS_QUIT");
  m_quitTimeoutMs = timeoutMs;
  m_nStatus.store(STATUS_QUIT);
  m_handshake.store(kHandshakeIdle);
}

bool RoomAgent::CheckOffline() {
  if (!IsSilentTooLong()) return true;
  m_nStatus.store(STATUS_FIN);
  m_handshake.store(kHandshakeIdle);
  IRoomAgentNotify* notify = Notify();
  if (notify != nullptr) {
    notify->OnStatusUpdate(kRoomOffline, m_roomName.c_str(), GetMemberId());
  } else {
    LOGE("CDN offline and notify is null!");
  }
  LOGI("room %p offline", static_cast<void*>(this));
  MarkOffline();
  ResetRoutine(0, 0, nullptr);
  return false;
}

bool RoomAgent::DoSockRecv(int* length) {
  if (!m_recvBuffer) {
    LOGE("Main buf _buf is NULL");
    return false;
  }
  *length = kRoomRecvBufferBytes;
  if (Recv(m_recvBuffer.get(), length, 0, &m_lastPackageType) != 0 || *length <= 0) return false;  // nothing read
  LOGD("Recv buf with lenght %d", *length);
  const int32_t status = m_nStatus.load();
  if (IsJoinedStatus(status) || status == STATUS_ROLE_REQ) TouchReceiveTime();
  return true;
}

bool RoomAgent::SplitRoomDatagram(const uint8_t* data, int length, uint16_t signalMagic, CDNVPacketView* view) {
  const char* stream = m_roomName.c_str();
  Q_StreamStat(stream, 3, 0);
  if (CDNVProtoMgr::SplitDatagram(data, static_cast<uint32_t>(length), view)) return true;
  // A prefix, head or data header that does not fit the datagram.
  Q_StreamStat(stream, 2, 0);
  if (length >= 2 && GetBE16(data) == signalMagic) {
    NV_LOG_FIRST(20, 5, "CDNVProtoMgr::UnpackMagicHead Error!");
  } else {
    NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackDataPkg");
  }
  m_unrecognised.fetch_add(1);
  return false;
}

bool RoomAgent::ReadSignalHead(const CDNVPacketView& view, google::protobuf::MessageLite* head) {
  if (!CDNVProtoMgr::UnpackSignalHead(view.head, static_cast<int32_t>(view.headLength), head)) {
    Q_StreamStat(m_roomName.c_str(), 2, 0);
    NV_LOG_FIRST(20, 5, "CDNVProtoMgr::UnpackSignalHead Error!");
    m_unrecognised.fetch_add(1);
    return false;
  }
  ++m_stat.m_signalReceived;
  return true;
}

int RoomAgent::VoiceSendRefusal(const void* data, int length, int maxLength, bool sending) {
  const char* stream = m_roomName.c_str();
  Q_StreamStat(stream, 101, 0);
  if (!m_bMicOn.load()) {
    Q_StreamStat(stream, 104, 0);
    return kRoomMicrophoneOff;
  }
  if (g_voiceSendCalls.fetch_add(1) % 100 == 0) LOGI("%s::Send 100 Voice Packages", m_form.agentName);
  if (!sending) {
    Q_StreamStat(stream, 104, 0);
    LOGD("Unkonw Status for send voice!status is %d", m_nStatus.load());
    return kRoomNotJoined;
  }
  if (data == nullptr || length < 1 || length > maxLength) {
    Q_StreamStat(stream, 102, 0);
    LOGE("buf or len error !");
    return kRoomBadBuffer;
  }
  return 0;
}

void RoomAgent::CountVoiceSent(int length, int streamCode) {
  Q_StreamStat(m_roomName.c_str(), streamCode, 0);
  ++m_stat.m_secondSendCount;
  m_stat.m_lastVoiceSendSec = RoomStatBlock::NowSeconds();
  if (length >= 4) ++m_stat.m_voiceSent;
}

void RoomAgent::ReceiveDatagrams() {
  // A burst of voice is drained; any other datagram ends the tick's reading.
  for (int handled = 0; handled < kMaxDatagramsPerTick; ++handled) {
    int length = 0;
    if (!DoSockRecv(&length)) return;
    HandleDatagram(m_recvBuffer.get(), length);
    if (!m_bContinueRecv) return;
  }
}

void RoomAgent::ResetJoinState() {
  cdnv_close(&m_roomSocket);
  cdnv_close(&m_secondSocket);
  m_nStatus.store(STATUS_IDLE);
  m_memberId.store(0);
  m_roomKey = 0;
  m_clientIp = 0;
  m_clientPort = 0;
  m_role = 0;
  m_joinTimeoutMs.store(0);
  m_quitTimeoutMs = 0;
  m_roomId.store(0);
  // The room name stays: it is the name under which the registry finds this agent.
  m_openId.clear();
  {
    platform::CsLock lock(m_lock);
    m_accessUrl.clear();
  }
  m_handshake.store(kHandshakeIdle);
  m_customIdHashes.clear();
  m_stat.ResetStat();
  m_joinSendMs = 0;
  m_accessIndex = 0;
  m_addressTimeoutMs = 0;
  m_signalSeq.store(0);
  m_voiceSeq.store(0);
}

}  // namespace zorvan
