// The handlers through which rooms and the registry report room results (on the registry's task
// thread): each updates the room bookkeeping under the room lock, applies room settings to the
// audio engine outside it, and queues one message for Poll.
#include <cstdio>
#include <cstring>
#include <string>

#include "src/NimbrelVoiceAdapters.h"
#include "src/NimbrelVoiceConfig.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/facade_trace.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"
#include "platform/clock.h"

namespace nimbrel_voice {

namespace {

// Rooms in this mode neither set m_strPlayerVolumeRoom on joining nor clear it on quitting, so
// OnJoinDone and OnQuitDone must keep testing for it alike.
constexpr int kRangeRoomMode = 5;
// Life of the translate filter, in milliseconds, counted from the first text that meets it in
// OnRealTimeTranslateText.
constexpr uint32_t kTranslateFilterMs = 50000;

// A text as message data, with its terminating zero.
void SetTextData(PollMessage* message, const char* text) {
  // The added one counts the terminator: "abc" goes as 4 bytes and an empty text as 1, while a
  // null text leaves the message without data.
  if (text) message->SetData(text, static_cast<int32_t>(std::strlen(text) + 1));
}

// How one failed join status is answered. The log member is a format string that receives the room
// name first and the status second, so each row's placeholders must keep that order.
struct JoinFailure {
  int status;
  int code;
  bool reportLink;
  const char* log;
};

// OnJoinDone searches the whole table without stopping at a match, so each status should have one
// row; with two, the later would win.
const JoinFailure kJoinFailures[] = {
    {zorvan::kRoomJoinTimeout, NM_ON_JOINROOM_TIMEOUT, true, "JoinRoom timeout, roomname:%s"},
    {zorvan::kRoomApiError, NM_ON_JOINROOM_SVR_ERR, true, "JoinRoom CDNV_ROOM_APIERR, roomname:%s, ret=%d"},
    {zorvan::kRoomNetworkError, NM_ON_NETWORK_ERROR, false, "JoinRoom CDNV_NETWORK_ERROR, roomname:%s, ret=%d"},
    {zorvan::kRoomAllAccessFailed, NM_ON_JOINROOM_RETRY_FAIL, false,
     "JoinRoom NM_ON_JOINROOM_RETRY_FAIL, roomname:%s, ret=%d"},
    {zorvan::kRoomBusinessNotFound, NM_ON_BUSINESS_NOT_FOUND, false,
     "JoinRoom NM_ON_BUSINESS_NOT_FOUND, roomname:%s, ret=%d"},
};
// Used when no row matches. Its status member is never compared.
const JoinFailure kOtherJoinFailure = {0, NM_ON_UNKNOWN_ERROR, true, "JoinRoom Failed, roomname:%s, ret=%d"};

}  // namespace

// Copies name and member id under one lock, so both come from the same join result. OnJoinDone
// stores them for failed joins as well, so a name here does not prove that the room was entered.
// Either pointer may be null.
void NimbrelVoiceEngine::CurrentRoom(std::string* roomName, int* memberId) {
  platform::GuardedLock lock(m_engineLock);
  if (roomName) *roomName = m_strRoomName;
  if (memberId) *memberId = m_nMemberId;
}

// Handles both outcomes of a join. Name, member id and network type are stored first; a success
// then configures the audio engine and remembers the agent, while a failure is mapped through
// kJoinFailures. Both paths fill arg1 and meet at the single push at the end.
void NimbrelVoiceEngine::OnJoinDone(const TraceKey* key, int status, const char* roomName, int memberId) {
  LOGI("OnJoinDone, CDNVNotifyStatus: %d, roomName: %s, memberID: %d", status, Text(roomName), memberId);
  Q_Return(key, status, status == zorvan::kRoomJoined ? 5 : 1, "room:%s, mid:%u", Text(roomName),
           static_cast<unsigned>(memberId));
  PollMessage message;
  message.what = kMsgJoinRoom;
  message.text = Text(roomName);
  message.arg2 = memberId;
  const std::string networkType = zorvan::GetNetworkTypeText();
  {
    platform::GuardedLock lock(m_engineLock);
    m_strRoomName = Text(roomName);
    m_nMemberId = memberId;
    m_strNetType = networkType;
  }
  // Looked up without the room lock held, because the registry has a table lock of its own that
  // its task thread already holds when it calls in here. Taking the two in the opposite order on
  // another thread could deadlock. The agent may be null, hence the checks below.
  zorvan::IRoomAgent* agent = roomName ? m_pVister->GetRoomAgent(roomName) : nullptr;

  if (status == zorvan::kRoomJoined) {
    Remote3AConfig config;
    if (NimbrelVoiceConfig::GetEngineInstance()->Get3AConfig(&config) == 0 && !config.useDefaults) {
      // Only 0 and 1 are passed on; with any other value the audio engine keeps its present
      // setting.
      if (config.fecconfig == 0 || config.fecconfig == 1) m_pKiv->Invoke(7000, config.fecconfig, 0, nullptr);
      if (agent) agent->SetKeepAliveInterval(config.heartbeat_second);
    }
    const bool transport = agent && agent->IsUseOstrin();
    LOGI("Ostrin OnJoinRoom room->IsUseOstrin(): %d", transport);
    // Must follow the remote setting above, since both use command 7000 and the later call counts:
    // with fecconfig 1 and such a room, the engine gets 1 and then 0.
    if (transport) m_pKiv->Invoke(7000, 0, 0, nullptr);
    if (m_bMultiRoom) IndexAgent(agent);
    m_pKiv->Invoke(6115, 1, 0, nullptr);
    m_pVister->SetRoomActive(true);
    {
      platform::GuardedLock lock(m_engineLock);
      // The two current-agent pointers serve single-room mode only; in multi-room mode the agent
      // went to IndexAgent instead. A room type other than 1 or 2 changes neither pointer.
      if (agent && !m_bMultiRoom) {
        const int type = agent->GetRoomType();
        if (type == 1) m_pTeamAgent = agent;
        if (type == 2) m_pNationalAgent = agent;
      }
      if (agent && agent->GetRoomMode() != kRangeRoomMode) m_strPlayerVolumeRoom = Text(agent->GetRoomName());
      message.text = m_strRoomName;
    }
    message.arg1 = NM_ON_JOINROOM_SUCC;
    // The state is 2 after a successful join, and goes back to 0 on a failed join, an offline room
    // or a finished quit.
    m_nRealtimeState = 2;
    // In this mode the microphone is opened at once, but sending is switched off through
    // m_pNetNotify. A failure of EnableMic is only traced and does not turn the join into a
    // failure.
    if (m_nMode == NV_MODE_HIGHQUALITY) {
      LOGI("in highquality mode, openmic and set sendvoicedata false");
      static TraceIdCounter s_ids;
      TraceKey micKey = s_ids.Next("JoinDoneEnableMic");
      Q_Trace(&micKey, 3000, "%s", "");
      const int result = m_pKiv->EnableMic(&micKey, true);
      Q_Return(&micKey, result, result == 0 ? 5 : 1, "%s", "");
      if (m_pNetNotify) m_pNetNotify->SetSend(false);
    }
    m_pKiv->SetMemberId(memberId);
    LOGI("JoinRoom Succ, roomname:%s, memberID:%d", Text(roomName), memberId);
    if (m_bCivilVoice) StartCivilDetect();
  } else {
    m_nRealtimeState = 0;
    // Starts from the fallback, so a status absent from the table still yields a code and a log
    // format.
    const JoinFailure* failure = &kOtherJoinFailure;
    for (const JoinFailure& f : kJoinFailures)
      if (f.status == status) failure = &f;
    // Needs an agent to report on; the network, retry and not-found rows skip it by their false
    // flag.
    if (agent && failure->reportLink) ReportCDNV(agent, true);
    message.arg1 = failure->code;
    LOGE(failure->log, Text(roomName), status);
  }
  // Pushed last, so that a game thread reacting to the message finds the room state already
  // updated.
  m_queue.Push(message);
}

// Treats each call as the room having gone offline: status is only logged and does not alter the
// message. Cleanup comes before the push, so no stale agent is left when the game learns of it.
void NimbrelVoiceEngine::OnStatusUpdate(int status, const char* roomName, int memberId) {
  LOGI("OnStatusUpdate");
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("RoomOffline");
  Q_Trace(&key, 1000, "room:%s,mid:%u", Text(roomName), static_cast<unsigned>(memberId));
  PollMessage message;
  message.what = kMsgStatusUpdate;
  message.arg1 = NM_ON_ROOM_OFFLINE;
  message.arg2 = memberId;
  message.text = Text(roomName);
  m_nRealtimeState = 0;
  LOGI("OnStatusUpdate Succ, roomname:%s, memberID:%d, status=%d", Text(roomName), memberId, status);
  // The registry removes an offline room: no pointer to it may stay behind, in single-room mode
  // the current agents and in multi-room mode its table entry.
  if (!m_bMultiRoom) ForgetCurrentAgents();
  ForgetAgent(roomName ? m_pVister->GetRoomAgent(roomName) : nullptr, roomName);
  Q_Return(&key, NV_ERR_QUIT_REFUSED, 2, "%s", "");
  m_queue.Push(message);
}

// Forgets the agent and then has the registry destroy it. No message is queued here; the game
// hears of the quit from OnQuitFinally. A null or unknown room name returns before any state
// changes.
void NimbrelVoiceEngine::OnQuitDone(const TraceKey* key, int, const char* roomName, int) {
  LOGI("OnQuitDone");
  zorvan::IRoomAgent* agent = roomName ? m_pVister->GetRoomAgent(roomName) : nullptr;
  if (!agent) return;
  Q_Process(key, "Quit");
  {
    // Only the bookkeeping goes under the room lock: the registry takes its own table lock, and
    // its task thread holds that one while it calls these handlers.
    platform::GuardedLock lock(m_engineLock);
    // Same test as on joining, so leaving a range room does not wipe the name that another room
    // stored.
    if (agent->GetRoomMode() != kRangeRoomMode) m_strPlayerVolumeRoom.clear();
    ForgetAgent(agent, nullptr);
  }
  // Forgotten first, so that no voice send reaches the room once the registry removes it.
  m_pVister->Destory(agent);
}

// Queues the quit result. The message carries the success code whatever the status, which goes
// only to the log and the trace.
void NimbrelVoiceEngine::OnQuitFinally(const TraceKey* key, int status, const char* roomName, int memberId) {
  PollMessage message;
  message.what = kMsgQuitRoom;
  message.arg1 = NM_ON_QUITROOM_SUCC;
  message.arg2 = memberId;
  message.text = Text(roomName);
  m_nRealtimeState = 0;
  LOGI("QuitRoom Succ, roomname:%s, memberID:%d, status=%d", Text(roomName), memberId, status);
  Q_Return(key, status, 5, "room:%s,mid:%u", Text(roomName), static_cast<unsigned>(memberId));
  m_queue.Push(message);
}

// The role travels as a 4-byte integer in the message data for each outcome, but m_nRole changes
// only on status 500, so a timed-out or refused change keeps the old role.
void NimbrelVoiceEngine::OnRoleChanged(int status, const char* roomName, int memberId, int role) {
  LOGI("OnRoleChanged:status[%d] role:[%d]", status, role);
  PollMessage message;
  message.what = kMsgRoleChanged;
  message.text = Text(roomName);
  message.arg2 = memberId;
  const int32_t word = role;
  message.SetData(&word, sizeof(word));
  switch (status) {
    case 500:
      message.arg1 = NM_ON_ROLE_SUCC;
      m_nRole = role;
      break;
    case 501:
      message.arg1 = NM_ON_ROLE_TIMEOUT;
      break;
    case 502:
      message.arg1 = NM_ON_ROLE_MAX_AUDIENCE;
      break;
    default:
      message.arg1 = NM_ON_ROLE_UNKNOWN;
      break;
  }
  m_queue.Push(message);
}

// Without an open id the event is dropped, because the id is the message's payload.
void NimbrelVoiceEngine::OnRoomMemberStatus(int status, const char* roomName, int memberId, const char* openId) {
  if (!openId) {
    LOGE("OnRoomMemberStatus but openid is null, memberid=%d", memberId);
    return;
  }
  PollMessage message;
  message.what = kMsgRoomMemberInfo;
  // Two statuses mean present and the rest absent: 520 gives NM_ON_MEMBER_PRESENT, 521 gives
  // NM_ON_MEMBER_ABSENT.
  message.arg1 = (status == 519 || status == 520) ? NM_ON_MEMBER_PRESENT : NM_ON_MEMBER_ABSENT;
  message.arg2 = memberId;
  message.text = Text(roomName);
  SetTextData(&message, openId);
  m_queue.Push(message);
}

void NimbrelVoiceEngine::OnEnableTranslate(const char* roomName, int type, int error) {
  LOGI("OnEnableTranslate");
  PollMessage message;
  message.what = kMsgEnableTranslate;
  message.arg2 = type;
  message.text = Text(roomName);
  if (error == 0) {
    message.arg1 = NM_ON_TRANSLATE_SUCC;
    LOGI("OnEnableTranslate Succ, roomname:%s, transType:%d", Text(roomName), type);
  } else {
    message.arg1 = NM_ON_TRANSLATE_ERROR;
    LOGE("OnEnableTranslate failed, roomname:%s, transType:%d, err=%d", Text(roomName), type, error);
  }
  m_queue.Push(message);
}

// Passes a translated text on unless a filter is set and the speaker is not in it. An empty filter
// lets everyone through.
void NimbrelVoiceEngine::OnRealTimeTranslateText(const char* roomName, uint32_t memberId, const char* sessionId,
                                                 uint32_t sequence, const char* text) {
  LOGI("OnRealTimeTranslateText");
  {
    platform::GuardedLock lock(m_engineLock);
    if (!m_translateFilter.empty()) {
      bool listed = false;
      for (uint32_t id : m_translateFilter) listed = listed || id == memberId;
      const uint32_t now = platform::TickMs32();
      // Zero means the period has not begun, so the first text met starts it. Clearing the filter
      // below leaves this time set; a new filter therefore needs it zeroed to get a full period.
      if (m_nTranslateFilterTime == 0) m_nTranslateFilterTime = now;
      // The unsigned difference stays right when the tick wraps. Started at 1000, a text at 51000
      // is still within the period and one at 51001 clears the filter. That text is itself judged
      // by the old list, since listed was worked out before; the next one passes freely.
      if (now - m_nTranslateFilterTime > kTranslateFilterMs) m_translateFilter.clear();
      if (!listed) return;
    }
  }
  PollMessage message;
  message.what = kMsgRealTimeTranslateText;
  message.text = Text(text);
  char data[1024];
  // Sequence 7, member 12, session s1 and room r1 give "7|12|s1|r1". An overlong result is cut at
  // 1023 characters plus the terminator, so the room name at the end is lost first.
  std::snprintf(data, sizeof(data), "%u|%u|%s|%s", sequence, memberId, Text(sessionId), Text(roomName));
  SetTextData(&message, data);
  m_queue.Push(message);
}

void NimbrelVoiceEngine::OnEnableMagicVoice(const char* roomName, const char* magicType, bool enable, int error,
                                            const char* errorMessage) {
  LOGI("OnEnableMagicVoice, roomName: %s, magicType: %s, enable: %d, err: %d", Text(roomName), Text(magicType), enable,
       error);
  zorvan::NvTimeVal now{0, 0};
  zorvan::GetTimeOfDay(&now, nullptr);
  // Only whole seconds are used: a request stored at 100 and answered at 103 costs 3. The request
  // time must therefore be kept in seconds of the same clock.
  const int64_t cost = static_cast<int64_t>(now.tv_sec) - m_nMagicVoiceRequestTime.load();
  PollMessage message;
  message.what = kMsgEnableMagicVoice;
  message.arg2 = enable ? 1 : 0;
  message.text = Text(roomName);
  SetTextData(&message, Text(magicType));
  if (error == 0) {
    message.arg1 = NM_ON_MAGIC_VOICE_SUCC;
    LOGE("OnEnableMagicVoice success.");
  } else {
    message.arg1 = NM_ON_MAGIC_VOICE_ERROR;
    LOGE("OnEnableMagicVoice failed, err: %d, errMsg: %s", error, Text(errorMessage));
  }
  m_queue.Push(message);
  // Reports the same result code that the game receives, together with the cost.
  ReportMagicVoice(message.arg1, roomName, magicType, enable, cost, true);
}

// Here the info text takes the text member and the room name becomes the data, the reverse of the
// other handlers. The data has no terminating zero, so a reader must go by its length.
void NimbrelVoiceEngine::OnQueryUserInfo(int status, const char* roomName, const char* infoText) {
  LOGI("OnQueryUserInfo(ret:%d)", status);
  PollMessage message;
  message.what = kMsgQueryUserInfo;
  message.arg1 = status == 604 ? NM_ON_USER_INFO_SUCC : NM_ON_USER_INFO_ERROR;
  if (roomName) message.SetData(roomName, static_cast<int32_t>(std::strlen(roomName)));
  message.text = Text(infoText);
  m_queue.Push(message);
}

void NimbrelVoiceEngine::OnLumoMemberVoice(const char* roomName, const uint16_t* memberIds, int count) {
  PollMessage message;
  message.what = kMsgLumoMemberVoice;
  message.arg1 = count;
  message.text = Text(roomName);
  // Two bytes per member id, so 3 ids make 6 bytes. With a null list arg1 still holds the count
  // but there is no data.
  if (memberIds && count > 0) message.SetData(memberIds, count * 2);
  m_queue.Push(message);
}

// Status 600 is the one success value; the member id and room name are passed along in either
// case.
void NimbrelVoiceEngine::OnUpdateUserInfo(int status, const char* roomName, int memberId) {
  LOGI("OnUpdateUserInfo(ret:%d, memberID:%d )", status, memberId);
  PollMessage message;
  message.what = kMsgUpdateUserInfo;
  message.arg1 = status == 600 ? NM_ON_UPDATE_INFO_SUCC : NM_ON_UPDATE_INFO_ERROR;
  message.arg2 = memberId;
  message.text = Text(roomName);
  m_queue.Push(message);
}

}  // namespace nimbrel_voice
