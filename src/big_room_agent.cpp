// The large-room agent: its construction, the calls of the game's thread, its part of the join,
// the tick, the heartbeat, role changes, the quit and the reset.
#include "src/big_room_agent.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "src/proto/access_cs_pkg.h"
#include "src/proto/cdnv_proto_live.h"
#include "src/proto/xb_proto_message.h"
#include "src/task_object.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

const RoomJoinForm kLargeJoinForm = {"BigRoomAgent",         "JoinNationalRoom", "RecvJoinLargeRoomRsp",
                                     "stJoin_largeroom_rsp", "large",            kAccessCmdJoinLargeRoomRsp,
                                     kRoomApiError,          kRoomTypeLarge,     false,
                                     kCDNVFlavourLive};

constexpr int kJoinKind = 3;
constexpr int64_t kHeartbeatSec = 3;
constexpr int64_t kRoleWindowMs = 2001;
constexpr int64_t kRoleResendMs = 100;
constexpr int64_t kRoleRenewSec = 2;
constexpr int kExitRequests = 3;

// Process-wide: the first tick and every thousandth logged.
std::atomic<uint64_t> g_tickCount{0};
// The role replies' logs: the first and every hundredth.
std::atomic<uint32_t> g_roleReplies{0};
std::atomic<uint32_t> g_roleErrors{0};

int64_t NowSec() { return RoomStatBlock::NowSeconds(); }

}  // namespace

BigRoomAgent::BigRoomAgent(TaskObject* task) : RoomAgent(task, kLargeJoinForm) {
  m_roomType = kRoomTypeLarge;
  if (!m_recvBuffer) LOGE("recvbuf_  malloc error");
}

BigRoomAgent::~BigRoomAgent() { ClearForDestruction(); }

// ---------------------------------------------------------------------------------------------
// Game's thread.

int BigRoomAgent::Reset() {
  // The registry's removal of the room (task thread): the process-wide configuration version goes
  // with the room that set it.
  ClearRoomConfigVersion();
  platform::CsLock lock(m_lock);  // a report of the room may copy the statistics block
  m_stat.ResetStat();
  return 0;
}

int BigRoomAgent::JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId,
                                   const char* businessKey, const char* openId, const char* roomName, int role,
                                   int msTimeout, const char* token, int64_t tokenTime) {
  return StartJoinCall(key, url, businessId, businessKey, openId, roomName, msTimeout, token, tokenTime,
                       static_cast<uint32_t>(role));
}

int BigRoomAgent::JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId,
                                   const char* businessKey, const char* openId, const char* roomName, int role,
                                   int msTimeout) {
  return StartJoinCall(key, url, businessId, businessKey, openId, roomName, msTimeout, "", 0,
                       static_cast<uint32_t>(role));
}

int BigRoomAgent::QuitRoom(const TraceKey* key, const char* roomName, int msTimeout) {
  return StartQuitCall(key, roomName, msTimeout);
}

int BigRoomAgent::ChangeRole(int role) {
  LOGI("BigRoomAgent::ChangeRole to %d", role);
  // Only a joined room changes roles: a request during the join would end the join's steps and
  // make the room look ready without a check-in.
  const int32_t status = m_nStatus.load();
  if (!m_bJoinStarted.load() || m_bQuitRequested.load() || !IsJoined() ||
      !IsStatus(status, {STATUS_READY, STATUS_ROLE_REQ})) {
    LOGI("BigRoomAgent::ChangeRole refused: the room is not joined (status %d)", status);
    return kRoomNotJoined;
  }
  if (!m_pTask->Post(kTaskRole, static_cast<int32_t>(AgentKey()), role, nullptr, 0)) {
    LOGE("BigRoomAgent::ChangeRole: the role task could not be posted");
    return -1;
  }
  return 0;
}

int BigRoomAgent::EnableTranslate(bool enable, int language, int type) {
  SetTranslate(enable, language, type);
  return 0;
}

int BigRoomAgent::EnableMagicVoice(bool enable, const char* magicType) {
  SetMagicVoice(enable, magicType);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Task thread: the large room's part of the join (RoomAgent runs the rest).

void BigRoomAgent::SendJoinRequest() {
  if (!JoinRequestDue()) return;
  std::unique_ptr<XBJoinLargeRoomReq> req(new (std::nothrow) XBJoinLargeRoomReq(
      m_businessId, m_businessKey, m_openId, m_roomName, kJoinKind, m_role, m_joinKey.id));
  SendJoinPackage(req.get(), "XBJoinLargeRoomReq");
}

int BigRoomAgent::RecvJoinReply() {
  const int r = ReadJoinReply();
  if (r != 0) return r;
  m_roomId.store(m_roomInfo.m_roomId);
  m_memberId.store(static_cast<uint32_t>(m_roomInfo.m_memberId) & 0xFFFFu);
  m_roomKey = m_roomInfo.m_roomKey;  // kept for the statistics; large-room bodies are plain
  m_busId = static_cast<uint32_t>(m_roomInfo.m_cdnBusinessId);
  std::string addresses;
  for (size_t i = 0; i < m_roomInfo.m_accessIps.size(); ++i) addresses += (i ? "," : "") + m_roomInfo.m_accessIps[i];
  // The room key is never written to a trace or a log.
  Q_Process(&m_joinKey, "RoomInfo:%s,roomid:%" PRIu64 ",memberid:%u", addresses.c_str(), m_roomInfo.m_roomId,
            m_memberId.load());
  StartCheckins();
  return 0;
}

int BigRoomAgent::JoinRoom() {
  LOGI("[BigRoomAgent::JoinRoom]:Arg openid %s and url is %s,roomID is %" PRIu64
       ", memberID %u, timeout %d, role %u, business %u",
       m_openId.c_str(), m_accessUrl.c_str(), m_roomId.load(), m_memberId.load(), m_addressTimeoutMs, m_role,
       m_busId.load());
  return ConnectAccessAddress();  // plain UDP: large rooms never use the transport
}

// ---------------------------------------------------------------------------------------------
// Task thread: the tick.

void BigRoomAgent::Tick(int32_t, int32_t, void*) {
  int32_t status = STATUS_IDLE;
  if (!BeginTick(&g_tickCount, &status)) return;
  if (status == STATUS_ROLE_REQ) {
    RenewRole();
    OnRole();
  }
  RunServices();
  DoHeartBeat();
  ReceiveDatagrams();
}

// A room waiting for a role reply is as joined as a ready one: the offline rule holds there too
// (a silent server would otherwise keep a request for role 1 open for ever).
bool BigRoomAgent::DoLiveCheck() {
  const int32_t status = m_nStatus.load();
  if (status != STATUS_READY && status != STATUS_ROLE_REQ) return true;
  return CheckOffline();
}

void BigRoomAgent::DoHeartBeat() {
  const int64_t now = NowSec();
  if (now == m_lastHeartbeatSec || now - m_lastHeartbeatSec < kHeartbeatSec) return;
  SendHeartBeat();
  m_lastHeartbeatSec = now;
}

void BigRoomAgent::SendHeartBeat() {
  CDNVProtoHBReq req(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort, NextRoomSignalSeq(),
                     kCDNVFlavourLive, m_busId);
  if (!req.Pack()) {
    LOGE("HeartBeat Pack Error");
  } else if (Send(req.GetData(), static_cast<int>(req.GetLength()), 500, 0, 1) == 0) {
    Q_StreamStat(m_roomName.c_str(), 103, 0);
  }
  m_stat.m_statTime = RoomStatBlock::Now();
}

// ---------------------------------------------------------------------------------------------
// Task thread: roles.

void BigRoomAgent::ChangeRole(int32_t, int32_t role, void*) {
  LOGI("BigRoomAgent::ChangeRole");
  // Checked again here: the room may have left the joined statuses since the call.
  const int32_t status = m_nStatus.load();
  if (!m_bJoinStarted.load() || !IsJoined() || !IsStatus(status, {STATUS_READY, STATUS_ROLE_REQ})) {
    LOGI("BigRoomAgent::ChangeRole to %d dropped in status %d", role, status);
    return;
  }
  m_pendingRole = static_cast<uint32_t>(role);
  m_roleStartMs = GetTimeMs();
  m_nStatus.store(STATUS_ROLE_REQ);
}

// A request for role 1 stays open until its reply comes: its window starts again at least every
// 2 s (whole seconds), before the 2001 ms of the window are over.
void BigRoomAgent::RenewRole() {
  const int64_t now = NowSec();
  if (m_handshake.load() != kHandshakeJoined || m_pendingRole != 1 || now - m_roleRenewSec < kRoleRenewSec) return;
  m_roleStartMs = GetTimeMs();
  m_roleRenewSec = now;
}

void BigRoomAgent::OnRole() {
  const int64_t now = GetTimeMs();
  if (std::llabs(now - m_roleStartMs) >= kRoleWindowMs) {
    m_nStatus.store(STATUS_READY);  // no reply in time: back to ready, without a notification
    return;
  }
  if (m_roleSendMs != 0 && now - m_roleSendMs <= kRoleResendMs) return;
  LOGD("STATUS_ROLE_REQ:send role request!");
  CDNVProtoRoleReq req(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort, NextRoomSignalSeq(),
                       kCDNVFlavourLive, m_busId, m_pendingRole);
  SendSignal(&req);
  m_roleSendMs = now;
}

// Every reply that ends a role request reaches the game: 500 when the role changed (or the server
// kept it, -8172), 502 when the room has no place for it (-11606), 504 for other refusals. Only a
// change that succeeded becomes the player's role.
void BigRoomAgent::DealRoleRsp(uint32_t role, int32_t errorNo) {
  if (g_roleReplies.fetch_add(1) % 100 == 0) LOGI("Got Rsp Change role to %u error %d", role, errorNo);
  if (m_nStatus.load() != STATUS_ROLE_REQ) return;
  m_nStatus.store(STATUS_READY);
  IRoomAgentNotify* notify = Notify();
  if (notify == nullptr) {
    NV_LOG_FIRST(20, 5, "cdnv's notify is NULL");
    return;
  }
  int code = kRoleChanged;
  if (errorNo != 0) {
    if (g_roleErrors.fetch_add(1) % 100 == 0) LOGE("Change Role Error %d", errorNo);
    code = errorNo == kRoleErrorFull ? kRoleRefusedFull : (errorNo == kRoleErrorKept ? kRoleChanged : kRoleRefused);
  }
  if (code == kRoleChanged && role != m_role) {
    LOGI("Change role to %u", role);
    m_role = role;
  }
  notify->OnRoleChanged(code, m_roomName.c_str(), GetMemberId(), static_cast<int>(role));
}

// ---------------------------------------------------------------------------------------------
// Task thread: quit and reset.

void BigRoomAgent::QuitRoomRoutine(int32_t, int32_t timeoutMs, void* data) {
  if (data == nullptr) return;
  m_stat.ApplyRequestedReset();  // the game's multi-room quit
  memcpy(&m_quitKey, data, sizeof(m_quitKey));
  m_quitKey.name[sizeof(m_quitKey.name) - 1] = '\0';
  for (int i = 0; i < kExitRequests; ++i) {
    CDNVProtoExitReq req(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort, m_quitKey.id,
                         kCDNVFlavourLive, m_busId, m_role);
    if (SendSignal(&req) == kRoomBadBuffer) LOGE("ExitReq Pack Error");
  }
  SendQuitRequests(true);
  EnterQuitStatus(timeoutMs);
  m_quitSec = NowSec();
  platform::CsLock lock(m_lock);
  m_forbidden.clear();
}

void BigRoomAgent::OnQuitStatus() {
  m_nStatus.store(STATUS_FIN);
  Q_Process(&m_quitKey, "STATUS_FIN");
  IRoomAgentNotify* notify = Notify();
  if (notify == nullptr) {
    LOGE("quit large room done and notify is null!");
    return;
  }
  notify->OnQuitDone(&m_quitKey, kRoomQuitDone, m_roomName.c_str(), GetMemberId());
}

void BigRoomAgent::ResetRoutine(int32_t, int32_t, void*) {
  platform::CsLock lock(m_lock);
  // The business id and key, the token and the cdn business id stay for the next join.
  ResetJoinState();
  m_pendingRole = 0;
  m_roleSendMs = 0;
  m_lastHeartbeatSec = 0;
  // Last: a join or quit call of the game sees the room free only once the reset is over.
  m_bQuitRequested.store(false);
  m_bJoinStarted.store(false);
}

RoomAgent* CreateBigRoomAgent(TaskObject* task) { return new (std::nothrow) BigRoomAgent(task); }

}  // namespace zorvan
