#include "src/small_room_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

#include "src/proto/access_cs_pkg.h"
#include "src/proto/cdnv_proto_coordinate.h"
#include "src/proto/cdnv_proto_reciver.h"
#include "src/proto/cdnv_proto_synchromeminfo.h"
#include "src/proto/wire_bytes.h"
#include "src/proto/xb_proto_message.h"
#include "src/task_object.h"
#include "src/time_of_day.h"
#include "src/xb_config.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace pb = da::voip::client_2_access;

namespace {

constexpr int kBufferBytes = 10240;
constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr int64_t kJoinResendMs = 2000;
constexpr int64_t kCheckinResendMs = 200;
constexpr int32_t kBuiltInRetryTimeoutMs = 5000;
constexpr int kMaxDatagramsPerTick = 101;
constexpr int64_t kOwnStatusSec = 3;
constexpr int64_t kMemberSilenceSec = 10;
constexpr int64_t kCoordinateUpdateMs = 500;
constexpr int64_t kCoordinatePeriodMs = 3000;
constexpr int64_t kProbePeriodSec = 59;
constexpr int kMaxAudience = 1024;
constexpr int kMaxAudienceId = 1023;
constexpr int kJoinKind = 3;
constexpr int kDeviceType = 4;
constexpr uint8_t kTrailerCustomId = 8;
constexpr int kTrailerBytes = 3;
constexpr uint32_t kNoMemberId = 0xFFFFFFFFu;
constexpr uint32_t kAllMembers = 0xFFFFFFFFu;  // voice of a packet that names its members

// Service tags of the in-room service replies.
constexpr uint32_t kTagRtcp = 0x20180929u;
constexpr uint32_t kTagEnableTranslate = 0x1101BBBBu;
constexpr uint32_t kTagMagicVoice = 0x1103BBBBu;
constexpr uint32_t kTagAvatar = 0x12340000u;
constexpr uint32_t kTagTranslateText = 0x1104AAAAu;

// Process-wide counters (first packet and every hundredth logged; probe sequence numbers).
std::atomic<uint64_t> g_tickCount{0};
std::atomic<uint32_t> g_voiceSent{0};
std::atomic<uint32_t> g_voiceReceived{0};
std::atomic<uint32_t> g_probeSeq{0};

int64_t NowSec() { return RoomStatBlock::NowSeconds(); }
int64_t MsOf(const StatTime& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_usec / 1000; }

// Copies a text with its zero into a cleared field; false when it does not fit.
template <size_t N>
bool CopyText(char (&field)[N], const char* text) {
  const size_t n = strlen(text);
  if (n >= N) return false;
  memcpy(field, text, n + 1);
  return true;
}

// The join task's record; false when a text does not fit its field.
bool FillJoinParam(JoinRoomParam* param, const TraceKey& key, const char* roomName, const char* businessId,
                   const char* businessKey, const char* openId, const char* url, const char* token,
                   int64_t tokenTime, uint32_t timeoutMs) {
  *param = JoinRoomParam{};
  param->traceKey = key;
  if (!CopyText(param->roomName, roomName) || !CopyText(param->businessId, businessId) ||
      !CopyText(param->businessKey, businessKey) || !CopyText(param->openId, openId) || !CopyText(param->url, url) ||
      !CopyText(param->token, token)) {
    return false;
  }
  param->timeoutMs = timeoutMs;
  param->tokenTimeLow = static_cast<uint32_t>(static_cast<uint64_t>(tokenTime));
  param->tokenTimeHigh = static_cast<uint32_t>(static_cast<uint64_t>(tokenTime) >> 32);
  return true;
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The network type the transport is told about: 2, 3 and 4 as they are, anything else 1.
uint32_t TransportNetType() {
  const int code = GetNetworkTypeCode();
  return (code == 2 || code == 3 || code == 4) ? static_cast<uint32_t>(code) : 1u;
}

bool IsStatus(int32_t status, std::initializer_list<int32_t> set) {
  for (int32_t s : set) {
    if (status == s) return true;
  }
  return false;
}

bool IsJoinedStatus(int32_t status) { return status >= 5 && status <= 8; }

}  // namespace

SmallRoomAgent::SmallRoomAgent(TaskObject* task, MemberVoiceTable* memberVoice) : RoomAgent(task) {
  m_roomType = kRoomTypeTeam;
  m_pMemberVoice = memberVoice;
  memset(m_audience, 0, sizeof(m_audience));
}

SmallRoomAgent::~SmallRoomAgent() {
  m_pNotify.store(nullptr);
  m_bJoinStarted.store(false);
  m_nStatus.store(STATUS_IDLE);
  m_resolvedUrls.clear();
}

// ---------------------------------------------------------------------------------------------
// Game's thread.

int SmallRoomAgent::Reset() {
  ClearRoomConfigVersion();
  m_voiceSlot.store(-1);
  return 0;
}

int SmallRoomAgent::JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId,
                                 const char* businessKey, const char* openId, const char* roomName, int msTimeout,
                                 const char* token, int64_t tokenTime) {
  return StartJoin(key, url, businessId, businessKey, openId, roomName, msTimeout, token, tokenTime);
}

int SmallRoomAgent::JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId,
                                 const char* businessKey, const char* openId, const char* roomName, int msTimeout) {
  return StartJoin(key, url, businessId, businessKey, openId, roomName, msTimeout, "", 0);
}

int SmallRoomAgent::StartJoin(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                              const char* openId, const char* roomName, int msTimeout, const char* token,
                              int64_t tokenTime) {
  TraceKey none;
  const TraceKey* k = key != nullptr ? key : &none;
  Q_SubTrace(k, "RoomAgent", "url:%s,bid:%s,uid:%s,room:%s", url ? url : "", businessId ? businessId : "",
             openId ? openId : "", roomName ? roomName : "");
  if (roomName == nullptr || businessId == nullptr || businessKey == nullptr || openId == nullptr ||
      url == nullptr || token == nullptr) {
    LOGE("JoinTeamRoom with NULL roomName");
    Q_SubReturn(k, "RoomAgent", kRoomNullArgument, 1, "invalid param");
    return kRoomNullArgument;
  }
  LOGI("JoinTeamRoom %s", roomName);
  if (m_bJoinStarted.load()) {
    LOGE("Alread in Room");
    Q_SubReturn(k, "RoomAgent", kRoomAlreadyJoining, 2, "alread in room");
    return kRoomAlreadyJoining;
  }
  JoinRoomParam param;
  if (!FillJoinParam(&param, *k, roomName, businessId, businessKey, openId, url, token, tokenTime,
                     static_cast<uint32_t>(msTimeout))) {
    LOGE("JoinTeamRoom with a text longer than %d characters", static_cast<int>(sizeof(param.url) - 1));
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
    LOGE("JoinTeamRoom %s: the join task could not be posted", roomName);
    m_bJoinStarted.store(false);
    Q_SubReturn(k, "RoomAgent", -1, 2, "task not posted");
    return -1;
  }
  Q_SubReturn(k, "RoomAgent", 0, 5, "%s", "");
  return 0;
}

int SmallRoomAgent::QuitRoom(const TraceKey* key, const char* roomName, int msTimeout) {
  TraceKey none;
  const TraceKey* k = key != nullptr ? key : &none;
  Q_SubTrace(k, "RoomAgent", "room:%s", roomName ? roomName : "");
  const uint64_t ids[2] = {m_roomId.load(), m_memberId.load()};
  Q_AttachRoomInfo(k, ids);
  LOGI("SmallRoomAgent::QuitRoom()");
  if (roomName == nullptr) {
    LOGE("SmallRoomAgent::QuitRoom with null");
    Q_SubReturn(k, "RoomAgent", kRoomNullArgument, 2, "roomname is null");
    return kRoomNullArgument;
  }
  if (!m_bJoinStarted.load()) {
    Q_SubReturn(k, "RoomAgent", kRoomNotJoined, 2, "state is not in");
    LOGE("Quit small room but not in");
    return kRoomNotJoined;
  }
  if (m_bQuitRequested.exchange(true)) {
    Q_SubReturn(k, "RoomAgent", kRoomQuitRunning, 2, "state is quiting");
    return kRoomQuitRunning;
  }
  if (!m_pTask->Post(kTaskQuit, static_cast<int32_t>(AgentKey()), msTimeout, k, sizeof(TraceKey))) {
    LOGE("SmallRoomAgent::QuitRoom: the quit task could not be posted");
    m_bQuitRequested.store(false);
    Q_SubReturn(k, "RoomAgent", -1, 2, "task not posted");
    return -1;
  }
  Q_SubReturn(k, "RoomAgent", 0, 5, "%s", "");
  return 0;
}

int SmallRoomAgent::EnableRoomSpeaker(bool enable, const TraceKey* key) {
  const char* text = enable ? "enable" : "disable";
  if (key != nullptr) Q_SubTrace(key, "EnableReciver", "%s", text);
  m_stat.SwitchSpeaker(enable);
  m_bSpeakerOn.store(enable);
  if (!m_pTask->Post(kTaskReceiver, static_cast<int32_t>(AgentKey()), enable ? 1 : 0, key,
                     key != nullptr ? sizeof(TraceKey) : 0)) {
    LOGE("room %s: speaker task could not be posted", m_roomName.c_str());
  }
  return 0;
}

int SmallRoomAgent::SetAudience(int count, const int* memberIds) {
  if (memberIds == nullptr || count < 0) return kRoomNullArgument;
  uint16_t kept[kMaxAudience];
  int n = 0;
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

// The in-room services (member information, translation, magic voice, RTCP QoS) are not part of
// this agent yet: their calls keep what they are given and answer as a room without the service.
const char* SmallRoomAgent::GetMemberInfoText() { return ""; }

int SmallRoomAgent::UpdateSelfInfo(const char* info) {
  if (info == nullptr) return kRoomNullArgument;
  platform::CsLock lock(m_lock);
  m_selfInfo = info;
  return 0;
}

int SmallRoomAgent::QueryUserInfo(int, const char* text) {
  if (!m_bLumoMiniApp.load()) return kRoomNullPackageType;
  if (text == nullptr) return kRoomNullArgument;
  LOGW("QueryUserInfo: the member-information service is not available in this room");
  return 0;
}

int SmallRoomAgent::EnableLumoMiniApp(bool on) {
  m_bLumoMiniApp.store(on);
  return 0;
}

int SmallRoomAgent::EnableTranslate(bool enable, int, int) {
  LOGW("EnableTranslate %d: live translation is not available in this room", enable ? 1 : 0);
  return 0;
}

int SmallRoomAgent::EnableMagicVoice(bool enable, const char* magicType) {
  if (magicType == nullptr || magicType[0] == '\0') {
    LOGE("EnableMagicVoice the magicType parameter is NULL or empty, enable: %d", enable ? 1 : 0);
    return 0;
  }
  LOGW("EnableMagicVoice %d: magic voice is not available in this room", enable ? 1 : 0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Task thread: join, quit and reset.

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

// Ends a join that failed: one join result, then back to idle.
void SmallRoomAgent::FailJoin(int code) {
  m_nStatus.store(STATUS_FIN);
  m_stat.MarkJoinElapsed();
  m_handshake.store(kHandshakeIdle);
  NotifyJoinResult(code, m_roomName.c_str(), GetMemberId());
  ResetRoutine(0, 0, nullptr);
}

void SmallRoomAgent::ResetRoutine(int32_t, int32_t, void*) {
  platform::CsLock lock(m_lock);
  if (m_pMemberVoice != nullptr) m_pMemberVoice->Clear(m_roomName);
  cdnv_close(&m_roomSocket);
  cdnv_close(&m_secondSocket);
  m_nStatus.store(STATUS_IDLE);
  m_memberId.store(0);
  m_roomKey = 0;
  m_clientIp = 0;
  m_clientPort = 0;
  m_joinTimeoutMs.store(0);
  m_quitTimeoutMs = 0;
  m_roomId.store(0);
  // The room name stays: it is the name under which the registry finds this agent.
  m_openId.clear();
  m_accessUrl.clear();
  m_businessId.clear();
  m_businessKey.clear();
  m_handshake.store(kHandshakeIdle);
  m_customIdHashes.clear();
  {
    platform::CsLock audience(m_audienceLock);
    m_audienceCount = 0;
  }
  m_members.clear();
  m_stat.ResetStat();
  m_joinSendMs = 0;
  m_accessIndex = 0;
  m_addressTimeoutMs = 0;
  m_signalSeq.store(0);
  m_voiceSeq.store(0);
  m_bLumoMiniApp.store(false);
  m_selfInfo.clear();
  // Last: a join or quit call of the game sees the room free only once the reset is over (a join
  // accepted earlier would be lost to the reset).
  m_bQuitRequested.store(false);
  m_bJoinStarted.store(false);
}

void SmallRoomAgent::QuitRoomRoutine(int32_t, int32_t timeoutMs, void* data) {
  if (data == nullptr) return;
  m_stat.ApplyRequestedReset();  // the game's multi-room quit
  memcpy(&m_quitKey, data, sizeof(m_quitKey));
  m_quitKey.name[sizeof(m_quitKey.name) - 1] = '\0';
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<XBQuitRoomReq> req(
        new (std::nothrow) XBQuitRoomReq(m_businessId, m_businessKey, m_openId, m_roomName, m_memberId.load()));
    if (req == nullptr || !req->Pack()) {
      LOGE("XBQuitRoomReq pack error");
      break;
    }
    cdnv_send(&m_secondSocket, req->GetPackedBuffer(), req->GetPackedLength(), 0, 0, 1);
  }
  Q_Process(&m_quitKey, "STATUS_QUIT");
  m_quitTimeoutMs = timeoutMs;
  m_nStatus.store(STATUS_QUIT);
  m_handshake.store(kHandshakeIdle);
  {
    platform::CsLock audience(m_audienceLock);
    m_audienceCount = 0;
  }
  m_customIdHashes.clear();
  platform::CsLock lock(m_lock);
  m_members.clear();
  m_selfInfo.clear();
}

void SmallRoomAgent::OnQuitStatus() {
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
  if (g_tickCount.fetch_add(1) % 1000 == 0) LOGI("[SmallRoomAgent]:Tick CMD Do Once *1000 ");
  Q_StreamStat(m_roomName.c_str(), 0, 0);
  if (!IsJoinStarted()) return;
  if (!DoLiveCheck()) return;
  switch (m_nStatus.load()) {
    case STATUS_JOIN:
      OnJoinStatus();
      return;
    case STATUS_ROOMINFO:
      if (!OnRoomInfoStatus()) return;
      break;
    case STATUS_CHECK_1:
      if (!OnCheckinStatus(false)) return;
      break;
    case STATUS_CHECK_2:
      if (!OnCheckinStatus(true)) return;
      break;
    case STATUS_RECEIVER:
      ResendAudioOpen();
      break;
    case STATUS_QUIT:
      OnQuitStatus();
      return;
    default:
      break;
  }
  // The in-room services (RTCP QoS, translation, magic voice, member information) would run
  // here; they are not part of this agent yet.
  SendStatRequest();
  DoSyncCoordinate();
  SendRTTReq();
  ReceiveDatagrams();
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
    t.serverCount = 0;  // the room's own servers: a transport's speed tests send nowhere else
    for (const auto* urls : {&m_roomInfo.m_accessIps, &m_roomInfo.m_smallMianLiuUrls}) t.AddServers(*urls);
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

// ---------------------------------------------------------------------------------------------
// Receive and dispatch.

bool SmallRoomAgent::DoLiveCheck() {
  if (!IsJoinedStatus(m_nStatus.load())) return true;
  const int64_t now = NowSec();
  if (m_ownStatusSec != 0 && now - m_ownStatusSec > kOwnStatusSec) {
    m_ownStatusSec = now;
    SendSynchroMemInfo(kMemberInRoom, nullptr);
  }
  if (m_silenceCheckSec != 0 && now - m_silenceCheckSec > kMemberSilenceSec) CheckMemberSilence(now);
  if (IsSilentTooLong()) {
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
  return true;
}

void SmallRoomAgent::CheckMemberSilence(int64_t now) {
  std::vector<RoomMemberInfo> gone;
  {
    platform::CsLock lock(m_lock);
    const uint32_t self = m_memberId.load();
    for (auto it = m_members.begin(); it != m_members.end();) {
      RoomMemberInfo& m = it->second;
      if (m.memberId != self && m.memberId != kNoMemberId && m.status == kMemberInRoom &&
          now - m.lastSeen > kMemberSilenceSec) {
        m.status = kMemberGone;
        gone.push_back(m);
        it = m_members.erase(it);
      } else {
        ++it;
      }
    }
  }
  IRoomAgentNotify* notify = Notify();
  if (notify == nullptr) return;
  for (const RoomMemberInfo& m : gone) {
    notify->OnRoomMemberStatus(kMemberGone, m_roomName.c_str(), static_cast<int>(m.memberId), m.openId.c_str());
  }
}

bool SmallRoomAgent::DoSockRecv(int* length) {
  if (!m_recvBuffer) {
    LOGE("Main buf _buf is NULL");
    return false;
  }
  *length = kRoomRecvBufferBytes;
  if (Recv(m_recvBuffer.get(), length, 0, &m_lastPackageType) != 0) return false;
  LOGD("Recv buf with lenght %d", *length);
  if (IsJoinedStatus(m_nStatus.load())) TouchReceiveTime();
  return true;
}

void SmallRoomAgent::ReceiveDatagrams() {
  // A burst of voice is drained; any other datagram ends the tick's reading.
  for (int handled = 0; handled < kMaxDatagramsPerTick; ++handled) {
    int length = 0;
    if (!DoSockRecv(&length)) return;
    HandleDatagram(m_recvBuffer.get(), length);
    if (!m_bContinueRecv) return;
  }
}

void SmallRoomAgent::HandleDatagram(const uint8_t* data, int length) {
  m_bContinueRecv = false;
  Q_StreamStat(m_roomName.c_str(), 1, 0);
  if (data == nullptr || length <= 0) return;
  const uint16_t magic = length >= 2 ? GetBE16(data) : 0;
  if (magic == kCDNVMagicTeamSignal || magic == kCDNVMagicTeamData || magic == kCDNVMagicTeamDataTargets) {
    DealWithCDNPkg(data, length);
    return;
  }
  if (length >= 4) {
    const uint32_t tag = GetLE32(data);
    if (tag == kTagRtcp || tag == kTagEnableTranslate || tag == kTagMagicVoice || tag == kTagAvatar ||
        tag == kTagTranslateText) {
      // In-room service replies: the services are not part of this agent yet.
      NV_LOG_FIRST(20, 1, "in-room service reply 0x%08x not handled", tag);
      return;
    }
  }
  m_unrecognised.fetch_add(1);
}

void SmallRoomAgent::DealWithCDNPkg(const uint8_t* data, int length) {
  const char* stream = m_roomName.c_str();
  Q_StreamStat(stream, 3, 0);
  CDNVPacketView view;
  if (!CDNVProtoMgr::SplitDatagram(data, static_cast<uint32_t>(length), &view)) {
    // A prefix or a head that does not fit the datagram.
    Q_StreamStat(stream, 2, 0);
    if (GetBE16(data) == kCDNVMagicTeamSignal) {
      NV_LOG_FIRST(20, 5, "CDNVProtoMgr::UnpackMagicHead Error!");
    } else {
      NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackDataPkg");
    }
    m_unrecognised.fetch_add(1);
    return;
  }
  switch (view.kind) {
    case CDNVPacketKind::kTeamSignal:
      DealWithSignal(view);
      return;
    case CDNVPacketKind::kTeamData:
      DealWithData(view, kCDNVMagicTeamData);
      return;
    case CDNVPacketKind::kTeamDataTargets:
      DealWithData(view, kCDNVMagicTeamDataTargets);
      return;
    default:
      Q_StreamStat(stream, 2, 0);
      NV_LOG_FIRST(20, 5, "DealWithCDNPkg Get A package with error magic number!");
      m_unrecognised.fetch_add(1);
      return;
  }
}

void SmallRoomAgent::DealWithSignal(const CDNVPacketView& view) {
  const char* stream = m_roomName.c_str();
  pb::VoipClient2AccessHead head;
  if (!CDNVProtoMgr::UnpackSignalHead(view.head, static_cast<int32_t>(view.headLength), &head)) {
    Q_StreamStat(stream, 2, 0);
    NV_LOG_FIRST(20, 5, "CDNVProtoMgr::UnpackSignalHead Error!");
    m_unrecognised.fetch_add(1);
    return;
  }
  if (head.error_no() != 0) m_stat.m_lastSignalValue = head.error_no();
  ++m_stat.m_signalReceived;
  const uint8_t* body = view.body;
  const int32_t bodyLength = static_cast<int32_t>(view.bodyLength);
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

void SmallRoomAgent::DealVerifyReq(const CDNVProtoVerifyReq& req) {
  m_clientIp = req.m_teamBody.clientip();
  m_clientPort = req.m_teamBody.client_port();
  int32_t expected = STATUS_RECEIVER;
  m_nStatus.compare_exchange_strong(expected, STATUS_VERIFIED);
  LOGI("Verify with ip:%d port %d", static_cast<int>(m_clientIp), static_cast<int>(m_clientPort));
  CDNVProtoVerifyRsp rsp(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort, NextRoomSignalSeq(),
                         kCDNVFlavourTeam, 0);
  SendSignal(&rsp);
}

void SmallRoomAgent::DealStatRsp(const CDNVProtoStatRsp& rsp) {
  LOGD("up rate is %d", static_cast<int>(rsp.m_teamBody.uplossrate()));
  m_stat.m_statReplyTime = RoomStatBlock::Now();
}

void SmallRoomAgent::DealSynchroMemInfo(const pb::VoipClient2AccessHead& head, const pb::SynchronizeMemInfo& body) {
  const uint32_t memberId = head.memberid();
  const std::string openId = head.uin();
  const uint32_t status = body.status();
  const uint64_t ipport = body.has_src_member() ? body.src_member().member_ipport() : 0;
  const int64_t now = NowSec();
  bool report = false;
  bool answer = false;
  {
    platform::CsLock lock(m_lock);
    auto it = m_members.find(openId);
    if (it != m_members.end()) {
      RoomMemberInfo& m = it->second;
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
      if (status == kMemberGone) m_members.erase(it);
    } else {
      LOGI("syncmeminfo insert openid=%s, memid=%d, ipport=%llu", openId.c_str(), static_cast<int>(memberId),
           static_cast<unsigned long long>(ipport));
      answer = status == kMemberJoining && m_bJoinBroadcastReply.load();
      if (status == kMemberJoining || status == kMemberInRoom) {
        RoomMemberInfo info;
        info.memberId = memberId;
        info.lastSeen = now;
        info.openId = openId;
        info.status = kMemberInRoom;
        info.memberIpPort = ipport;
        m_members[openId] = info;
      }
      report = true;
    }
  }
  if (answer) {
    LOGI("syncmeminfo send inroom for recv joinroom info");
    pb::MemInfo destination;
    destination.set_memberid(memberId);
    destination.set_member_ipport(ipport);
    m_ownStatusSec = now;
    SendSynchroMemInfo(kMemberInRoom, body.has_src_member() ? &destination : nullptr);
  }
  IRoomAgentNotify* notify = Notify();
  if (report && notify != nullptr) {
    notify->OnRoomMemberStatus(static_cast<int>(status), m_roomName.c_str(), static_cast<int>(memberId),
                               openId.c_str());
  }
}

int SmallRoomAgent::SendSignal(CDNVProtoSignal* packet) {
  packet->SetRoomKey(m_roomKey);
  if (!packet->Pack()) return kRoomBadBuffer;
  return Send(packet->GetData(), static_cast<int>(packet->GetLength()), 0, 0, 1);
}

void SmallRoomAgent::SendSynchroMemInfo(uint32_t status, const pb::MemInfo* destination) {
  CDNVProtoSynchroMemInfo pkt(m_roomId.load(), m_memberId.load(), m_openId, NextSignalSeq(), kCDNVFlavourTeam, 0);
  pkt.m_teamBody.set_status(status);
  if (destination != nullptr) *pkt.m_teamBody.add_dst_member() = *destination;
  SendSignal(&pkt);
}

void SmallRoomAgent::SendStatRequest() {
  const int64_t now = NowSec();
  if (now == m_lastStatSec || now - m_lastStatSec < m_keepAliveSec.load()) return;
  CDNVProtoStatReq req(m_roomId.load(), m_memberId.load(), m_openId, 0, 0, NextRoomSignalSeq());
  req.m_teamBody.set_rtt(static_cast<uint32_t>(m_stat.AddRtt(m_stat.m_statReplyTime, m_stat.m_statTime)));
  req.m_teamBody.set_lossrate(m_stat.TakeLossRate());
  req.SetRoomKey(m_roomKey);
  if (req.Pack()) {
    m_stat.m_statTime = RoomStatBlock::Now();
    if (Send(req.GetData(), static_cast<int>(req.GetLength()), 0, 0, 1) == 0) Q_StreamStat(m_roomName.c_str(), 103, 0);
  }
  m_lastStatSec = now;
}

void SmallRoomAgent::ResendAudioOpen() {
  const int64_t now = GetTimeMs();
  if (m_checkinSendMs != 0 && now - m_checkinSendMs <= kCheckinResendMs) return;
  CDNVProtoOpenVoiceReq req(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort, m_receiverKey.id,
                            kCDNVFlavourTeam, 0);
  SendSignal(&req);
  m_checkinSendMs = now;
}

void SmallRoomAgent::EnableReceiverRoutine(int32_t, int32_t enable, void* data) {
  if (!m_bJoinStarted.load()) return;
  const char* text = enable ? "enable" : "disable";
  if (data != nullptr) {
    memcpy(&m_receiverKey, data, sizeof(m_receiverKey));
    m_receiverKey.name[sizeof(m_receiverKey.name) - 1] = '\0';
    Q_SubReturn(&m_receiverKey, "EnableReciver", 0, 5, "%s", text);
  }
  if (!enable) {
    CDNVProtoCloseVoiceReqReq req(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort,
                                  m_receiverKey.id, kCDNVFlavourTeam, 0);
    SendSignal(&req);
    return;
  }
  const int32_t status = m_nStatus.load();
  if (!IsStatus(status, {STATUS_IDLE, STATUS_JOIN, STATUS_ROOMINFO, STATUS_CHECK_1, STATUS_CHECK_2, STATUS_QUIT,
                         STATUS_FIN, STATUS_ENDED})) {
    m_nStatus.store(STATUS_RECEIVER);
  }
}

void SmallRoomAgent::SetAudienceRoutine(int32_t, int32_t count, void* data) {
  int n = count < 0 ? 0 : (count > kMaxAudience ? kMaxAudience : count);
  if (data == nullptr) n = 0;
  platform::CsLock lock(m_audienceLock);
  for (int i = 0; i < n; ++i) {
    uint16_t id;
    memcpy(&id, static_cast<const uint8_t*>(data) + 2 * i, sizeof(id));
    m_audience[i] = htons(id);
  }
  m_audienceCount = n;
}

void SmallRoomAgent::ChangeRole(int32_t, int32_t, void*) { LOGI("Should not change role on small room"); }

void SmallRoomAgent::QueryUserInfoRoutine(int32_t, int32_t, void*) {}

void SmallRoomAgent::DoSyncCoordinate() {
  if (m_roomMode.load() != 5) return;
  const int32_t status = m_nStatus.load();
  if (status == STATUS_IDLE || status == STATUS_CHECK_1 || status == STATUS_CHECK_2) return;
  const StatTime now = RoomStatBlock::Now();
  const int64_t elapsed = MsOf(now) - MsOf(m_lastCoordinateSync);
  if (m_bNeedSyncCoordinate.load()) {
    if (elapsed < kCoordinateUpdateMs) return;
    LOGD("SyncCoordinate with needSyncCoord_");
    m_bNeedSyncCoordinate.store(false);
  } else {
    if (elapsed < kCoordinatePeriodMs) return;
    LOGD("SyncCoordinate with 3 second");
  }
  SyncCoordinate();
  m_lastCoordinateSync = now;
}

void SmallRoomAgent::SyncCoordinateRoutine(int32_t, int32_t, void*) { SyncCoordinate(); }

void SmallRoomAgent::SyncCoordinate() {
  CDNVProtoCoordinateReq req(m_roomId.load(), m_memberId.load(), m_openId, NextRoomSignalSeq(), m_x.load(),
                             m_y.load(), m_z.load(), m_r.load());
  req.SetRoomKey(m_roomKey);
  if (!req.Pack()) {
    LOGE("CDNVProtoCoordinateReq Pack Error !");
    return;
  }
  Send(req.GetData(), static_cast<int>(req.GetLength()), 0, 0, 1);
}

// ---------------------------------------------------------------------------------------------
// Voice.

int SmallRoomAgent::SendVoice(const void* data, int length) {
  const char* stream = m_roomName.c_str();
  Q_StreamStat(stream, 101, 0);
  if (!m_bMicOn.load()) {
    Q_StreamStat(stream, 104, 0);
    return kRoomMicrophoneOff;
  }
  if (g_voiceSent.fetch_add(1) % 100 == 0) LOGI("Send 100 Voice Packages");
  const int32_t status = m_nStatus.load();
  if (IsStatus(status, {STATUS_IDLE, STATUS_JOIN, STATUS_ROOMINFO, STATUS_CHECK_1, STATUS_CHECK_2, STATUS_QUIT,
                        STATUS_FIN})) {
    Q_StreamStat(stream, 104, 0);
    LOGD("Unkonw Status for send voice!status is %d", status);
    return kRoomNotJoined;
  }
  if (data == nullptr || length < 1 || length > kBufferBytes) {
    Q_StreamStat(stream, 102, 0);
    LOGE("buf or len error !");
    return kRoomBadBuffer;
  }
  const uint8_t* payload = static_cast<const uint8_t*>(data);
  int payloadLength = length;
  uint8_t extended[kBufferBytes];  // this call's own copy, only when the custom id is added
  if (m_bAppendCustomId.load() && !IsEndOfStream(data, length) && HasHeaderFlag(data, length)) {
    // The custom-id record goes where the trailer was; the trailer follows it with its length
    // grown by the record.
    if (length < kTrailerBytes) {
      Q_StreamStat(stream, 102, 0);
      return kRoomBadBuffer;
    }
    memcpy(extended, data, static_cast<size_t>(length));
    const int at = length - kTrailerBytes;
    const uint16_t areaLength = GetLE16(extended + at);
    const uint8_t trailerType = extended[at + 2];
    int written = kBufferBytes - length;
    if (!AppendVoiceExtension(extended + at, &written) || areaLength + written > 0xFFFF) {
      Q_StreamStat(stream, 102, 0);
      return kRoomBadBuffer;
    }
    PutLE16(extended + at + written, static_cast<uint16_t>(areaLength + written));
    extended[at + written + 2] = trailerType;
    payload = extended;
    payloadLength = length + written;
  }
  CDNVProtoDataPkg pkt(m_roomId.load(), m_memberId.load(), NextVoiceSeq(), payload, payloadLength,
                       static_cast<uint32_t>(m_roomMode.load()), kCDNVFlavourTeam, 0);
  bool packed;
  {
    platform::CsLock lock(m_audienceLock);
    packed = m_audienceCount > 0 ? pkt.PackWithTargets(m_audience, m_audienceCount) : pkt.Pack();
  }
  if (!packed) {
    Q_StreamStat(stream, 102, 0);
    return kRoomBadBuffer;
  }
  const int rc = Send(pkt.GetData(), static_cast<int>(pkt.GetLength()), 0, 0, 2);
  if (rc != 0) {
    Q_StreamStat(stream, 102, 0);
    return rc;
  }
  Q_StreamStat(stream, 105, 0);
  ++m_stat.m_secondSendCount;
  m_stat.m_lastVoiceSendSec = NowSec();
  if (length >= 4) ++m_stat.m_voiceSent;
  return 0;
}

void SmallRoomAgent::DealWithData(const CDNVPacketView& view, uint16_t magic) {
  CDNVTeamDataHead head;
  if (!CDNVProtoMgr::UnpackDataPkg(view.head, view.headLength, &head)) {
    Q_StreamStat(m_roomName.c_str(), 2, 0);
    NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackDataPkg");
    m_unrecognised.fetch_add(1);
    return;
  }
  if (magic == kCDNVMagicTeamDataTargets) {
    IRoomAgentNotify* notify = Notify();
    if (notify != nullptr) {
      // At most (10240 - 5 - 16) / 2 ids fit one datagram.
      uint16_t ids[kCDNVMaxDatagram / 2];
      const uint32_t n = view.targetCount < kCDNVMaxDatagram / 2 ? view.targetCount : kCDNVMaxDatagram / 2;
      for (uint32_t i = 0; i < n; ++i) ids[i] = GetBE16(view.targets + 2 * i);
      notify->OnLumoMemberVoice(m_roomName.c_str(), ids, static_cast<int>(n));
    }
  }
  CDNVProtoDataPkg pkt;
  pkt.m_teamHead = head;
  pkt.m_payload = view.body;
  pkt.m_payloadLength = static_cast<int32_t>(view.bodyLength);
  pkt.m_dataKind = static_cast<uint32_t>(m_lastPackageType + 2);
  m_bContinueRecv = true;
  DealDataPkg(pkt, magic);
}

void SmallRoomAgent::DealDataPkg(const CDNVProtoDataPkg& pkt, uint16_t magic) {
  const char* stream = m_roomName.c_str();
  const uint32_t sender = pkt.m_teamHead.memberid;
  const uint32_t seq = pkt.m_teamHead.seq;
  const uint8_t* p = pkt.m_payload;
  const int length = pkt.m_payloadLength;
  LOGD("Recive Data Package with length %d", length);
  if (g_voiceReceived.fetch_add(1) % 100 == 0) LOGI("Get Voice Data 100 Package with Length %d", length);
  ++m_stat.m_secondRecvCount;
  m_stat.m_lastVoiceRecvSec = NowSec();
  m_stat.m_loss.Add(seq);
  Q_StreamStat(stream, 6, static_cast<int>(seq));
  int32_t expected = STATUS_RECEIVER;
  m_nStatus.compare_exchange_strong(expected, STATUS_VERIFIED);
  if (length < 4) {
    Q_StreamStat(stream, 4, 0);
    LOGD("DealDataPkg with lenght <4 lenght:%d", length);
    return;
  }
  if (length == kRttProbeBytes) {
    dealRTTRsp(sender, p, length);
    return;
  }
  IRoomAgentNotify* notify = Notify();
  if (notify == nullptr) {
    Q_StreamStat(stream, 4, 0);
    NV_LOG_FIRST(20, 5, "_notify is NULL");
    return;
  }
  LOGD("Pass to Kiv with lenght %d", length);
  ++m_stat.m_voiceReceived;
  if (!m_bSpeakerOn.load() || IsMemberForbidden(sender) || sender == m_memberId.load()) {
    Q_StreamStat(stream, 4, 0);
    return;
  }
  const bool namesMembers = magic == kCDNVMagicTeamDataTargets;
  std::string customId;
  uint32_t target;
  if (IsEndOfStream(p, length)) {
    if (m_pMemberVoice != nullptr) m_pMemberVoice->Set(m_roomName, sender, 0);
    target = namesMembers ? kAllMembers : HashCustomId(customId, sender);
  } else if (HasHeaderFlag(p, length)) {
    if (m_pMemberVoice != nullptr) m_pMemberVoice->Set(m_roomName, sender, 1);
    const uint8_t trailerType = p[length - 1];
    if (trailerType != kTrailerCustomId) {
      DeliverVoice(pkt, sender, customId);
      return;
    }
    // The trailer: the extension area's length and type, after the area.
    const int areaLength = GetLE16(p + length - kTrailerBytes);
    if (areaLength > length - kTrailerBytes) {
      Q_StreamStat(stream, 2, 0);
      NV_LOG_FIRST(20, 5, "voice extension of %d bytes in a payload of %d bytes", areaLength, length);
      return;
    }
    FindCustomId(p + length - kTrailerBytes - areaLength, areaLength, &customId);
    target = namesMembers ? kAllMembers : (customId.empty() ? sender : HashCustomId(customId, sender));
  } else {
    if (m_pMemberVoice != nullptr) m_pMemberVoice->Set(m_roomName, sender, 1);
    target = namesMembers ? kAllMembers : sender;
  }
  DeliverVoice(pkt, target, customId);
}

// Hands one payload to the facade and counts it delivered.
void SmallRoomAgent::DeliverVoice(const CDNVProtoDataPkg& pkt, uint32_t target, const std::string& customId) {
  IRoomAgentNotify* notify = Notify();
  const uint64_t roomId = m_roomId.load();
  const uint32_t seq = pkt.m_teamHead.seq;
  Q_StreamStat(m_roomName.c_str(), 5, 0);
  notify->OnRecvVoiceData(pkt.m_payload, pkt.m_payloadLength, static_cast<uint32_t>(roomId),
                          static_cast<uint32_t>(roomId >> 32), static_cast<int>(target), static_cast<int>(seq),
                          static_cast<int>(pkt.m_dataKind));
  notify->UpdateMemVol_Mem(customId.c_str(), static_cast<int>(target));
  // Packets expected by their sequence numbers since the last one (a late one adds none).
  if (!m_bHaveRecvSeq) {
    m_stat.m_expectedCount += 1;
  } else if (seq > m_lastRecvSeq) {
    const uint32_t gap = seq - m_lastRecvSeq;
    m_stat.m_expectedCount += static_cast<int32_t>(gap < 1000 ? gap : 1000);
  }
  if (!m_bHaveRecvSeq || seq > m_lastRecvSeq) m_lastRecvSeq = seq;
  m_bHaveRecvSeq = true;
  ++m_stat.m_receivedCount;
}

void SmallRoomAgent::SendRTTReq() {
  if (m_memberId.load() != 1) return;
  const int64_t now = NowSec();
  if (now - m_lastProbeSec <= kProbePeriodSec) return;
  m_lastProbeSec = now;
  if (MsOf(m_joinStart) % 10 != 1) return;
  m_probeSeq = g_probeSeq.fetch_add(1);
  m_probeTimeMs = GetTimeMs();
  uint8_t req[kRttProbeBytes];
  req[0] = 1;
  PutLE16(req + 1, static_cast<uint16_t>(m_memberId.load()));
  PutLE32(req + 3, m_probeSeq);
  PutLE32(req + 7, static_cast<uint32_t>(m_probeTimeMs));
  PutLE32(req + 11, static_cast<uint32_t>(static_cast<uint64_t>(m_probeTimeMs) >> 32));
  SendVoice(req, kRttProbeBytes);
}

void SmallRoomAgent::dealRTTRsp(uint32_t, const uint8_t* payload, int length) {
  if (length != kRttProbeBytes) {
    LOGE("Wrong length for RTT rsp");
    return;
  }
  if (payload[0] == 1) {
    uint8_t reply[kRttProbeBytes];
    memcpy(reply, payload, sizeof(reply));
    reply[0] = 2;
    SendVoice(reply, kRttProbeBytes);
    return;
  }
  const uint32_t requester = GetLE16(payload + 1);
  const uint32_t seq = GetLE32(payload + 3);
  const int64_t sent = static_cast<int64_t>((static_cast<uint64_t>(GetLE32(payload + 11)) << 32) | GetLE32(payload + 7));
  if (requester != m_memberId.load()) {
    LOGI("Get RTT Rsp for [%d] with member[%d]", static_cast<int>(requester), static_cast<int>(m_memberId.load()));
    return;
  }
  if (seq != m_probeSeq) {
    LOGI("Get Rsp seq[%d] not current seq[%d]", static_cast<int>(seq), static_cast<int>(m_probeSeq));
    return;
  }
  // The whole 64-bit send time is taken back from now. A send time before the clock's start or
  // after now is no time of ours (and would overflow the difference): the reply is dropped.
  const int64_t now = GetTimeMs();
  if (sent < 0 || sent > now) {
    LOGE("Got a minor rtt %lld", static_cast<long long>(sent < 0 ? -1 : now - sent));
    return;
  }
  const int64_t rtt = now - sent;
  m_stat.AddRtt2(static_cast<int32_t>(rtt > INT32_MAX ? INT32_MAX : rtt));
}

RoomAgent* CreateSmallRoomAgent(TaskObject* task, MemberVoiceTable* memberVoice) {
  return new (std::nothrow) SmallRoomAgent(task, memberVoice);
}

}  // namespace zorvan
