/*
 * Carries out what both kinds of room share: switches and getters, sends and reads on the room
 * socket, the custom-id record and small packet tests. The setters store into atomics or, for the
 * custom id and the forbidden list, under m_lock, so that other threads can read them. Send and
 * Recv turn the socket layer's codes into room result codes. The loss record and its timer belong
 * to the process, not to one room: OnBeginIterAgent, the rooms' ticks and OnEndIterAgent must
 * follow one another in that order on the task thread.
 */
#include "src/room_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/src/libinterface/engine.h"
#include "src/proto/wire_bytes.h"
#include "src/task_object.h"
#include "src/time_of_day.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

constexpr uint32_t kReconnectTimeoutMs = 5000;
constexpr int kMaxSocketResets = 3;
constexpr int64_t kSilenceLimitSec = 61;
constexpr uint8_t kExtCustomId = 1;

// Agent keys are this counter plus one, so the first agent gets 1.
std::atomic<uint32_t> g_agentCounter{0};
std::atomic<uint64_t> g_latestRoomConfigVersion{0};

// The engine's RTCP loss record of the current pass (task thread only).
RtcpLossRecord g_lossRecord = {};
// Raised when the interval has passed, even if the engine then gives no record.
bool g_lossFetched = false;
int64_t g_lossFetchUs = -1;  // the first pass counts as the start
int64_t g_rtcpIntervalUs = 10 * 1000000ll;

// The position is the index that LanguageCode takes, so reordering entries changes the language a
// stored index means.
const char* const kLanguageCodes[] = {"zh", "en", "ja", "ko", "de", "fr", "es", "it",
                                      "tr", "ru", "pt", "vi", "id", "ms", "th"};

// Wall-clock microseconds. The seconds are widened before the multiplication, which would overflow
// 32 bits after about 2147 seconds.
int64_t NowUs() {
  NvTimeVal tv;
  GetTimeOfDay(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// A trace key named `name` whose id is a new trace id at the first use and one more after.
void NextTraceKey(TraceKey* key, const char* name) {
  const uint32_t id = key->id == 0 ? Q_NewTraceId() : key->id + 1;
  snprintf(key->name, sizeof(key->name), "%s", name);
  key->id = id;
}

}  // namespace

// ---- MemberVoiceTable ----

void MemberVoiceTable::Set(const std::string& room, uint32_t memberId, uint32_t value) {
  // The pairs stay sorted by member id with one pair per member. With ids 3 and 9 stored, setting
  // 7 finds the place of 9 and inserts before it; setting 9 again only overwrites its value.
  platform::CsLock lock(m_lock);
  auto it = m_rooms.find(room);
  if (it == m_rooms.end()) {
    it = m_rooms.emplace(room, Pairs()).first;
    it->second.reserve(64);
  }
  Pairs& pairs = it->second;
  auto at = std::lower_bound(pairs.begin(), pairs.end(), memberId,
                             [](const std::pair<uint32_t, uint32_t>& p, uint32_t id) { return p.first < id; });
  if (at != pairs.end() && at->first == memberId)
    at->second = value;
  else
    pairs.insert(at, {memberId, value});
}

void MemberVoiceTable::Clear(const std::string& room) {
  platform::CsLock lock(m_lock);
  auto it = m_rooms.find(room);
  // Clearing keeps the vector's capacity, so later inserts reuse the reserved space.
  if (it != m_rooms.end()) it->second.clear();
}

// `out` must have space for 2 * maxPairs words. With members 3, 7 and 9 stored and maxPairs 2, it
// receives 3, its value, 7, its value, and the result is 2; member 9 is lost, because the list is
// emptied whatever was copied.
int MemberVoiceTable::Take(const char* room, uint32_t* out, int maxPairs) {
  if (room == nullptr) return 0;
  platform::CsLock lock(m_lock);
  auto it = m_rooms.find(room);
  if (it == m_rooms.end()) return 0;
  int n = 0;
  for (const auto& p : it->second) {
    if (n >= maxPairs) break;
    out[2 * n] = p.first;
    out[2 * n + 1] = p.second;
    ++n;
  }
  it->second.clear();
  return n;
}

std::map<uint32_t, uint32_t> MemberVoiceTable::Take(const std::string& room) {
  platform::CsLock lock(m_lock);
  std::map<uint32_t, uint32_t> out;
  auto it = m_rooms.find(room);
  if (it == m_rooms.end()) return out;
  for (const auto& p : it->second) out.emplace(p.first, p.second);
  it->second.clear();
  return out;
}

// ---- RoomAgent ----

RoomAgent::RoomAgent(TaskObject* task, const RoomJoinForm& form)
    : m_form(form),
      m_pTask(task),
      m_recvBuffer(new (std::nothrow) uint8_t[kRoomRecvBufferBytes]()),
      m_agentKey(g_agentCounter.fetch_add(1) + 1) {}

RoomAgent::~RoomAgent() {
  cdnv_close(&m_roomSocket);
  cdnv_close(&m_secondSocket);
}

// The notify goes first, so that code which loads it afterwards finds null and reports nothing.
void RoomAgent::ClearForDestruction() {
  m_pNotify.store(nullptr);
  m_bJoinStarted.store(false);
  m_nStatus.store(STATUS_IDLE);
  m_resolvedUrls.clear();
}

int RoomAgent::SetRoomName(const char* name) {
  m_roomName = name != nullptr ? name : "";
  platform::CsLock lock(m_lock);  // a report of the room may copy the statistics block
  m_stat.ResetStat();
  return 0;
}

int RoomAgent::SetNotify(IRoomAgentNotify* notify) {
  m_pNotify.store(notify);
  return 0;
}

// Runs the reset directly on the calling thread; no task 12 is posted.
int RoomAgent::RunReset() {
  ResetRoutine(0, 0, nullptr);
  return 0;
}

int RoomAgent::EnableRoomSpeaker(bool enable, const TraceKey* key) {
  const char* text = enable ? "enable" : "disable";
  if (key != nullptr) Q_SubTrace(key, "EnableReciver", "%s", text);
  m_stat.SwitchSpeaker(enable);
  // Stored before the post, so the task finds the new value when it runs.
  m_bSpeakerOn.store(enable);
  // The room is named by its agent key, not by a pointer. A failed post is only logged: the switch
  // stays stored and the caller still gets 0.
  if (!m_pTask->Post(kTaskReceiver, static_cast<int32_t>(m_agentKey), enable ? 1 : 0, key,
                     key != nullptr ? sizeof(TraceKey) : 0)) {
    LOGE("room %s: speaker task could not be posted", m_roomName.c_str());
  }
  return 0;
}

int RoomAgent::EnableRoomMicrophone(const TraceKey*, bool enable) {
  m_stat.SwitchMicrophone(enable);
  m_bMicOn.store(enable);
  return 0;
}

int RoomAgent::SetRoomMode(int mode) {
  m_roomMode.store(mode);
  return 0;
}

int RoomAgent::GetRoomMode() { return m_roomMode.load(); }

int RoomAgent::SetVoiceSlot(int slot) {
  m_voiceSlot.store(slot);
  return 0;
}

int RoomAgent::SetCustomID(const char* customId) {
  if (customId == nullptr) {
    LOGE("SetCustomID with NULL");
    return kRoomNullCustomId;
  }
  platform::CsLock lock(m_lock);
  m_customId = customId;
  return 0;
}

RoomStatBlock* RoomAgent::GetStatBlock() { return &m_stat; }

// Repeating a call changes nothing and returns 0, even when the list is full. The insert at the
// lower bound keeps the order that IsMemberForbidden's binary search depends on: forbidding 7 in
// {4, 9} gives {4, 7, 9}.
int RoomAgent::ForbidMemberVoice(uint32_t memberId, bool forbid) {
  platform::CsLock lock(m_lock);
  auto it = std::lower_bound(m_forbidden.begin(), m_forbidden.end(), memberId);
  const bool listed = it != m_forbidden.end() && *it == memberId;
  if (forbid && !listed) {
    if (m_forbidden.size() >= kMaxForbiddenMembers) {
      LOGE("ForbidMemberVoice %u: already %u members forbidden in room %s", memberId,
           static_cast<unsigned>(m_forbidden.size()), m_roomName.c_str());
      return -1;
    }
    m_forbidden.insert(it, memberId);
  }
  if (!forbid && listed) m_forbidden.erase(it);
  return 0;
}

bool RoomAgent::IsMemberForbidden(uint32_t memberId) {
  // Asked for every received voice packet: a binary search of the sorted list.
  platform::CsLock lock(m_lock);
  return std::binary_search(m_forbidden.begin(), m_forbidden.end(), memberId);
}

int RoomAgent::SetAppendCustomId(uint8_t on) {
  m_bAppendCustomId.store(on != 0);
  return 0;
}

int RoomAgent::GetRoomType() { return m_roomType; }

// A finished room counts as idle too, whether it was quit or its join failed.
bool RoomAgent::IsIdle() {
  const int32_t s = m_nStatus.load();
  return s == STATUS_IDLE || s == STATUS_FIN;
}

// Goes by the handshake code, not by the status that the neighbouring tests read.
bool RoomAgent::IsJoined() { return m_handshake.load() == kHandshakeJoined; }

bool RoomAgent::IsUseOstrin() { return m_bUseTransport.load(); }

int RoomAgent::GetVoiceSlot() { return m_voiceSlot.load(); }

const char* RoomAgent::GetRoomName() { return m_roomName.c_str(); }

int RoomAgent::SetAccessChoice(uint8_t dataFree) {
  m_bAccessChoice.store(dataFree != 0);
  return 0;
}

// Tests by exclusion: any status but the three named ones counts, STATUS_IDLE included, until a
// quit is requested. IsJoinStarted tells whether a join is under way.
bool RoomAgent::IsInRoom() {
  const int32_t s = m_nStatus.load();
  return s != STATUS_QUIT && s != STATUS_FIN && s != STATUS_ENDED && !m_bQuitRequested.load();
}

bool RoomAgent::IsJoinStarted() { return m_bJoinStarted.load() && m_nStatus.load() != STATUS_IDLE; }

int RoomAgent::SetIsRspJoinroomBroadcast(bool on) {
  LOGI("SetIsRspJoinroomBroadcast enable=%d", on ? 1 : 0);
  m_bJoinBroadcastReply.store(on);
  return 0;
}

bool RoomAgent::IsOffline() { return m_bOffline.load(); }

int RoomAgent::SetKeepAliveInterval(int seconds) {
  if (seconds >= 3) m_keepAliveSec.store(seconds);
  return seconds;
}

int RoomAgent::Send(const void* data, int length, uint32_t word1, uint32_t word2, int dataType) {
  if (data == nullptr || length < 1) {
    LOGE("buf or len error !");
    return kRoomBadBuffer;
  }
  if (dataType < 1 || dataType > 3) {
    LOGD("cdn data type unknown, so set to CDN_DT_OTHER!");
    dataType = 3;
  }
  const int32_t rc = cdnv_send(&m_roomSocket, data, static_cast<uint32_t>(length), word1, word2, dataType);
  // Any non-negative result is a success; its value is not passed on.
  if (rc >= 0) return 0;
  if (rc == kCdnvErrTimeout) return kRoomTimeout;
  // Only a refused send in a room whose first resolved address is IPv6 rebuilds the socket. The
  // lock is the one UpdateAccess holds while it replaces the socket and the address. The packet
  // itself is not sent again: the caller gets 120 even when the reconnect worked.
  if (rc == kCdnvErrSendRefused && m_resolvedSlots[0].family == AF_INET6) {
    platform::CsLock lock(m_lock);
    if (m_socketResets < kMaxSocketResets) {
      cdnv_close(&m_roomSocket);
      const int32_t connected =
          cdnv_connect(m_accessUrl.c_str(), &m_roomSocket, kReconnectTimeoutMs, 0, m_bUseTransport.load());
      if (connected != 0) LOGE("cdnv_connect error ,rst=%d", connected);
      NextTraceKey(&m_sendErrKey, "SendErr");
      Q_Trace(&m_sendErrKey, 1000, "reset CDN socket,try ip:%s", AddressText(m_roomSocket).c_str());
      Q_Return(&m_sendErrKey, connected, connected == 0 ? 5 : 2, "reset CDN socket");
      // A failed reconnect counts as well, so an address that keeps refusing cannot make every
      // send reconnect.
      ++m_socketResets;
    }
  }
  return kRoomSendFailed;
}

// `length` holds the buffer's capacity on entry and the byte count on success; on failure it keeps
// its value.
int RoomAgent::Recv(void* buffer, int* length, uint64_t waitMs, int32_t* packageType) {
  if (buffer == nullptr || length == nullptr || *length < 1) {
    LOGE("buf or len error !");
    return kRoomBadBuffer;
  }
  if (packageType == nullptr) {
    LOGE("cdn packtype is null!");
    return kRoomNullPackageType;
  }
  const int32_t rc = cdnv_recv(&m_roomSocket, buffer, static_cast<uint32_t>(*length), waitMs, packageType);
  if (rc >= 0) {
    *length = rc;
    return 0;
  }
  return rc == kCdnvErrTimeout ? kRoomTimeout : kRoomRecvFailed;
}

bool RoomAgent::UpdateAccess(const char* url) {
  if (url == nullptr) return false;
  platform::CsLock lock(m_lock);  // voice sends read the access address when they reconnect
  const std::string old = m_accessUrl;
  cdnv_close(&m_roomSocket);
  const int32_t rc = cdnv_connect(url, &m_roomSocket, kReconnectTimeoutMs, 0, false);
  if (rc != 0) LOGE("cdnv_connect error ,rst=%d", rc);
  LOGI("Switch access addr from %s to :%s", old.c_str(), url);
  NextTraceKey(&m_updateAccessKey, "UpdateAccess");
  Q_Trace(&m_updateAccessKey, 1000, "reset CDN socket from %s to %s", old.c_str(), url);
  Q_Return(&m_updateAccessKey, rc, rc == 0 ? 5 : 2, "reset CDN socket");
  // Taken over even when the connect failed, so a later reconnect in Send tries the new address.
  // It comes last because the log and trace above still name the old one.
  m_accessUrl = url;
  return rc == 0;
}

// The limit itself is still in time: with 3000 ms, the join times out from 3001 ms on.
bool RoomAgent::IsJoinTimeout() const {
  return RoomStatBlock::ElapsedMs(RoomStatBlock::Now(), m_joinStart) > m_joinTimeoutMs.load();
}

void RoomAgent::TouchReceiveTime() { m_lastRecvSec.store(RoomStatBlock::NowSeconds()); }

bool RoomAgent::IsSilentTooLong() const {
  const int64_t last = m_lastRecvSec.load();
  // Zero means that no receive time was stamped yet, which does not count as silence. With a last
  // stamp of 100, second 160 is still fine and second 161 is too long.
  return last != 0 && RoomStatBlock::NowSeconds() - last >= kSilenceLimitSec;
}

void RoomAgent::NotifyJoinResult(int code, const char* roomName, int memberId) {
  char text[64];
  snprintf(text, sizeof(text), "%d,%d,%d,%d", m_stat.m_checkin1Sends.load(), m_stat.m_checkin2Sends.load(),
           m_stat.m_checkinReplies.load(), m_stat.m_checkinReady.load());
  Q_Process(&m_joinKey, "handshake %s", text);
  // Loaded once into a local, so that a SetNotify(nullptr) on another thread cannot turn it null
  // between the test and the call.
  IRoomAgentNotify* notify = m_pNotify.load();
  if (notify != nullptr) notify->OnJoinDone(&m_joinKey, code, roomName, memberId);
}

// The record is a type byte, the text's length as 16 bits with the low byte first, and the text
// without a terminating zero: "ab" becomes 01 02 00 61 62 and sets *length to 5. An empty id still
// writes its three head bytes.
bool RoomAgent::AppendVoiceExtension(uint8_t* buffer, int* length) {
  if (buffer == nullptr || length == nullptr || *length <= 0) return false;
  platform::CsLock lock(m_lock);
  const size_t n = m_customId.size();
  // The first test keeps the size within the two length bytes; the second counts the three head
  // bytes against the space left.
  if (n > 0xFFFF || 3 + n > static_cast<size_t>(*length)) {
    *length = 0;
    return false;
  }
  buffer[0] = kExtCustomId;
  buffer[1] = static_cast<uint8_t>(n & 0xFF);
  buffer[2] = static_cast<uint8_t>(n >> 8);
  memcpy(buffer + 3, m_customId.data(), n);
  *length = static_cast<int>(3 + n);
  return true;
}

// Walks the records from offset 1. In ten bytes holding one leading byte, then 02 01 00 AA, then
// 01 02 00 61 62, the first record moves pos from 1 to 5 and the second yields "ab". `out` is
// untouched when nothing is found.
bool RoomAgent::FindCustomId(const uint8_t* data, int length, std::string* out) {
  if (data == nullptr || out == nullptr || length < 1) return false;
  size_t pos = 1;
  const size_t end = static_cast<size_t>(length);
  // A record head is read only when all three of its bytes lie inside the area. Each round moves
  // at least three bytes on, so empty records cannot stall the loop.
  while (pos + 3 <= end) {
    const uint8_t type = data[pos];
    const size_t n = GetLE16(data + pos + 1);
    if (pos + 3 + n > end) return false;  // a record that runs past the area
    if (type == kExtCustomId) {
      out->assign(reinterpret_cast<const char*>(data + pos + 3), n);
      return true;
    }
    pos += 3 + n;
  }
  return false;
}

uint32_t RoomAgent::HashCustomId(const std::string& customId, uint32_t memberId) {
  if (customId.empty()) return memberId;
  // The cache goes by member id alone: a member's first non-empty text fixes the hash, and later
  // texts get the same one while the entry exists.
  auto it = m_customIdHashes.find(memberId);
  if (it != m_customIdHashes.end()) return it->second;
  uint32_t h = 5381;
  // The signed cast gives the same hash on platforms where plain char is unsigned; a byte 0xFF
  // thus subtracts 1. "a" gives 5381 * 33 + 97 = 177670.
  for (char c : customId) h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  m_customIdHashes[memberId] = h;
  return h;
}

const char* RoomAgent::LanguageCode(int index) {
  // Index 14 ("th") is the last valid one; 15 or a negative index falls back to "zh".
  if (index < 0 || index >= static_cast<int>(sizeof(kLanguageCodes) / sizeof(kLanguageCodes[0]))) return "zh";
  return kLanguageCodes[index];
}

// Exactly four bytes, all 0xFF; a longer packet that merely begins with them does not match.
bool RoomAgent::IsEndOfStream(const void* data, int length) {
  if (data == nullptr || length != 4) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
}

bool RoomAgent::HasHeaderFlag(const void* data, int length) {
  return data != nullptr && length >= 2 && (static_cast<const uint8_t*>(data)[1] & 0x10) != 0;
}

void RoomAgent::ClearRoomConfigVersion() {
  uint64_t mine = m_rtcpQos.ConfigVersion();
  // Zeroes the process-wide version only while it is still this room's own. If this room has 7 and
  // another has since set 9, the 9 stays. `mine` cannot be const, as a failed exchange writes the
  // found value into it.
  g_latestRoomConfigVersion.compare_exchange_strong(mine, 0);
}

std::string RoomAgent::AddressText(const CDNVSocket& socket) { return AddressText(socket.peer); }

std::string RoomAgent::AddressText(const CdnvAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address.address);
    // The address is stored in network byte order, so its bytes in memory are already in print
    // order on any host.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr);
    snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  } else if (address.family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address.address);
    if (inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof(text)) == nullptr) text[0] = '\0';
  }
  return text;
}

void RoomAgent::OnBeginIterAgent(ZorvanKiv::ISpeechEngine* engine) {
  const int64_t now = NowUs();
  // The first pass starts the period, and so does a clock set back (the period would otherwise
  // not pass again until the clock is back where it was).
  if (g_lossFetchUs < 0 || now < g_lossFetchUs) g_lossFetchUs = now;
  if (now - g_lossFetchUs < g_rtcpIntervalUs) return;
  // Stamped before the engine is asked, so a failed fetch waits a full interval for the next try.
  // With the default of 10 seconds, a pass 9.9 seconds after the last stamp returns above.
  g_lossFetchUs = now;
  g_lossFetched = true;
  if (engine == nullptr) return;
  if (!engine->GetJitterSummary(&g_lossRecord, true)) {
    LOGE("##### GetRtcpQos failed.");
    return;
  }
  const RtcpLossRecord& r = g_lossRecord;
  LOGD("##### GetRtcpQos, recv_cnt:%d,lost_cnt:%d,loss1:%d,loss2:%d,loss3:%d,loss4:%d,loss5:%d,loss6:%d,loss7:%d",
       r.received, r.lost, r.loss[0], r.loss[1], r.loss[2], r.loss[3], r.loss[4], r.loss[5], r.loss[6]);
}

// Zeroes the record so that no figures carry over into a later pass.
void RoomAgent::OnEndIterAgent() {
  if (!g_lossFetched) return;
  g_lossRecord = RtcpLossRecord();
  g_lossFetched = false;
}

// Points at the shared record, so the figures hold only until OnEndIterAgent. Without an engine
// the pass still yields a record, with zero counts.
const RtcpLossRecord* RoomAgent::FetchedLossRecord() { return g_lossFetched ? &g_lossRecord : nullptr; }

void RoomAgent::SetRtcpIntervalSeconds(int seconds) {
  // Zero and negative values keep the interval in force. The cast comes before the multiplication,
  // since 3600 seconds in microseconds exceed 32 bits.
  if (seconds > 0) g_rtcpIntervalUs = static_cast<int64_t>(seconds) * 1000000;
}

std::atomic<uint64_t>& RoomAgent::LatestRoomConfigVersion() { return g_latestRoomConfigVersion; }

}  // namespace zorvan
