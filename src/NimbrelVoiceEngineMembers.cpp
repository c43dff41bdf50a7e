// Room members and the messaging-app member features, live translation, magic voice, keyword
// detection and civil-voice detection.
#include <cstring>
#include <string>
#include <vector>

#include "src/NimbrelVoiceEngine.h"
#include "src/facade_trace.h"
#include "src/kv_report.h"
#include "src/xb_reporter.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr int kMagicVoiceReport = 5;
constexpr int kLumoMiniAppOff = 180;
constexpr int kCivilMemberOutsideRooms = 9999;

}  // namespace

// ---- Room members ----

int NimbrelVoiceEngine::GetRoomMembers(const char* roomName, NimbrelVoiceRoomMember* members, int capacity) {
  zorvan::RoomUse use;
  zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName);
  if (!agent) {
    LOGE("GetRoomMembers Room %s not exist", Text(roomName));
    return -1;
  }
  const int count = agent->GetRoomMembers(nullptr, 0);
  if (!members || capacity < 1 || count <= 0) return count;
  std::vector<zorvan::RoomMemberInfo> records(static_cast<size_t>(count));
  const int got = agent->GetRoomMembers(records.data(), count);
  if (got > capacity) {
    LOGE("GetRoomMembers len < members, len=%d, memberscount=%d", capacity, got);
    return -1;
  }
  // The list may have changed between the two questions; only what came back is copied.
  if (got < 0) return -1;
  for (int i = 0; i < got; ++i) {
    NimbrelVoiceRoomMember& out = members[i];
    std::memset(&out, 0, sizeof(out));
    out.memberId = static_cast<int32_t>(records[i].memberId);
    std::strncpy(out.openId, records[i].openId.c_str(), sizeof(out.openId) - 1);
  }
  return got;
}

int NimbrelVoiceEngine::UpdateSelfInfo(const char* roomName, const char* info) {
  zorvan::RoomUse use;
  if (!m_pKiv) {
    LOGE("EnableLumoSpeaker engine is null");
    return NV_ERR_NO_INSTANCE;
  }
  zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName);
  if (!agent) {
    LOGE("Room %s not exist", Text(roomName));
    return NV_ERR_ROOM_NOT_EXIST;
  }
  // The one text the room refuses; its answer is not looked at.
  if (!info) {
    LOGE("UpdateSelfInfo info is NULL");
    return NV_ERR_PARAM_NULL;
  }
  agent->UpdateSelfInfo(info);
  return NV_OK;
}

int NimbrelVoiceEngine::QueryLumoMembers(const char* roomName) {
  if (!m_pKiv) {
    LOGE("QueryLumoMembers engine is null");
    return NV_ERR_NO_INSTANCE;
  }
  // No room has a longer name; its message would not fit the game's poll buffer.
  if (TooLongForRoom(roomName)) {
    LOGE("QueryLumoMembers room name longer than %d characters", static_cast<int>(kMaxRoomText));
    return NV_ERR_PARAM_INVALID;
  }
  PollMessage message;
  message.what = kMsgQueryLumoMembers;
  message.arg1 = NM_ON_LUMO_MEMBERS_LISTED;
  if (roomName) message.text = roomName;
  m_queue.Push(message);
  return NV_OK;
}

int NimbrelVoiceEngine::QueryUserInfo(const char* roomName, int value, const char* text) {
  zorvan::RoomUse use;
  if (!m_pKiv) {
    LOGE("QueryUserInfo engine is null");
    return NV_ERR_NO_INSTANCE;
  }
  zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName);
  if (!agent) {
    LOGE("Room %s not exist", Text(roomName));
    return NV_ERR_ROOM_NOT_EXIST;
  }
  const int result = agent->QueryUserInfo(value, text);
  if (result == 0) return NV_OK;
  if (result == kLumoMiniAppOff) return NV_ERR_QUERY_USER_INFO;
  LOGE("QueryUserInfo error: %d", result);
  return NV_ERR_SERVICE_DATA;
}

int NimbrelVoiceEngine::EnableLumoMiniApp(const char* roomName, bool enable) {
  zorvan::RoomUse use;
  if (!m_pKiv) {
    LOGE("EnableLumoMiniApp engine is null");
    return NV_ERR_NO_INSTANCE;
  }
  zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName);
  if (!agent) {
    LOGE("Room %s not exist", Text(roomName));
    return NV_ERR_ROOM_NOT_EXIST;
  }
  agent->EnableLumoMiniApp(enable);
  return NV_OK;
}

// ---- Live translation and magic voice ----

int NimbrelVoiceEngine::EnableTranslate(const char* roomName, bool enable, int parameter, RealTimeTranslateType type) {
  zorvan::RoomUse use;
  LOGI("NimbrelVoiceEngine::EnableTranslate %s,%d,%d,%d.\n", Text(roomName), enable, parameter, type);
  zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName);
  if (!agent) {
    LOGE("EnableTranslate from room %s but not exist", Text(roomName));
    return NV_ERR_ROOM_NOT_EXIST;
  }
  agent->EnableTranslate(enable, parameter, type);
  return NV_OK;
}

int NimbrelVoiceEngine::SetReporterInfoForAbord(const unsigned int* memberIds, int count) {
  platform::GuardedLock lock(m_engineLock);
  m_translateFilter.clear();
  m_nTranslateFilterTime = 0;
  if (memberIds && count > 0) m_translateFilter.assign(memberIds, memberIds + count);
  return NV_OK;
}

void NimbrelVoiceEngine::ReportMagicVoice(int code, const char* roomName, const char* magicType, bool enable,
                                          int64_t costSeconds, bool resultForm) {
  KvReportImpl& report = KvReportImpl::GetInstance();
  report.ReportItem(kMagicVoiceReport, "env", BuildReportDeviceText().c_str());
  report.ReportItemInt32(kMagicVoiceReport, "errCode", code);
  report.ReportItem(kMagicVoiceReport, "roomName", Text(roomName));
  report.ReportItem(kMagicVoiceReport, "magicType", Text(magicType));
  report.ReportItemInt32(kMagicVoiceReport, "enable", enable ? 1 : 0);
  report.ReportItem(kMagicVoiceReport, "method", resultForm ? "OnEnableMagicVoice" : "EnableMagicVoice");
  report.ReportItemInt32(kMagicVoiceReport, "costTime", static_cast<int32_t>(costSeconds));
  report.FinishReport(kMagicVoiceReport);
}

int NimbrelVoiceEngine::EnableMagicVoice(const char* roomName, const char* magicType, bool enable) {
  zorvan::RoomUse use;
  LOGI("NimbrelVoiceEngine::EnableMagicVoice");
  zorvan::NvTimeVal now{0, 0};
  zorvan::GetTimeOfDay(&now, nullptr);
  m_nMagicVoiceRequestTime.store(now.tv_sec);
  if (!magicType || !*magicType) {
    LOGE("The parameter magicType is NULL or empty.");
    ReportMagicVoice(NV_ERR_PARAM_NULL, roomName, magicType, enable, 0, false);
    return NV_ERR_PARAM_NULL;
  }
  LOGI("EnableMagicVoice, roomName: %s, magicType: %s, enable: %d", Text(roomName), magicType, enable);
  zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName);
  if (!agent) {
    LOGE("EnableMagicVoice from a nonexistent room %s", Text(roomName));
    ReportMagicVoice(NV_ERR_ROOM_NOT_EXIST, roomName, magicType, enable, 0, false);
    return NV_ERR_ROOM_NOT_EXIST;
  }
  agent->EnableMagicVoice(enable, magicType);
  ReportMagicVoice(NV_OK, roomName, magicType, enable, 0, false);
  return NV_OK;
}

// ---- Keyword and civil-voice detection ----

int NimbrelVoiceEngine::EnableKeyWordsDetect(bool enable) {
  LOGI("NimbrelVoiceEngine::EnableKeyWordsDetect %d.\n", enable);
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return m_pKiv->Invoke(9002, enable ? 1 : 0, 0, nullptr);
}

void NimbrelVoiceEngine::onReportKeyWords(bool found) {
  LOGI("onReportKeyWords( )");
  PollMessage message;
  message.what = kMsgKeywordReport;
  message.arg1 = found ? NM_ON_KEYWORD_FOUND : NM_ON_KEYWORD_NOT_FOUND;
  m_queue.Push(message);
}

int NimbrelVoiceEngine::EnableCivilVoice(bool enable) {
  m_bCivilVoice = enable;
  if (enable) StartCivilDetect();
  if (m_pKiv) m_pKiv->Invoke(8707, enable ? 1 : 0, 0, nullptr);
  return NV_OK;
}

int NimbrelVoiceEngine::StartCivilDetect() {
  int memberId;
  {
    platform::GuardedLock lock(m_engineLock);
    if (m_nMode != NV_MODE_REALTIME) m_nMemberId = kCivilMemberOutsideRooms;
    memberId = m_nMemberId;
  }
  if (memberId == -1) return NV_OK;
  const char* openIds[1] = {m_strOpenId.c_str()};
  const unsigned int memberIds[1] = {static_cast<unsigned int>(memberId)};
  m_civilReporter.SetReportedPlayerInfo(openIds, memberIds, 1);
  LOGI("open id = %s,memid = %d.\n", m_strOpenId.c_str(), memberId);
  return NV_OK;
}

int NimbrelVoiceEngine::SetCivilBinPath(const char* path) {
  if (!path) {
    LOGE("NimbrelVoiceEngine::SetCivilBinPath the pPath is NULL");
    return NV_ERR_PARAM_NULL;
  }
  LOGI("NimbrelVoiceEngine::SetCivilBinPath pPath=%s", path);
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return m_pKiv->Invoke(8708, static_cast<intptr_t>(std::strlen(path)), 0, const_cast<char*>(path));
}

}  // namespace nimbrel_voice
