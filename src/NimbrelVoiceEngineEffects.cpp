// Voice effects, forbidding members' voice, the audience of one's own voice, per-player volumes,
// and the background-music controls.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "src/NimbrelVoiceEngine.h"
#include "src/facade_trace.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr size_t kMaxRoomName = 127;
constexpr size_t kMaxBgmPath = 260;  // the music source opens paths of fewer characters
constexpr int kVolumeLookupMembers = 30;
// Voice-effect modes: 0..8 are the presets, -1 and 9 switch the effects off.
constexpr int kEffectsOff = -1;
constexpr int kEffectsNone = 9;
constexpr int kReverbModes = 6;

bool IsRealtime(int mode) { return mode == NV_MODE_REALTIME || mode == NV_MODE_HIGHQUALITY; }

}  // namespace

// ---- Effects ----

int NimbrelVoiceEngine::SetVoiceEffects(int mode) {
  LOGI("NimbrelVoiceEngine::SetVoiceEffects, mode=%d", mode);
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (mode < kEffectsOff || mode > kEffectsNone) {
    LOGE("NimbrelVoiceEngine::SetVoiceEffects mode %d is outside %d..%d", mode, kEffectsOff, kEffectsNone);
    return NV_ERR_PARAM_INVALID;
  }
  return m_pKiv->Invoke(6110, mode, 0, nullptr);
}

int NimbrelVoiceEngine::EnableReverb(bool enable) {
  LOGI("NimbrelVoiceEngine::EnableReverb");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return m_pKiv->Invoke(6112, enable ? 1 : 0, 0, nullptr);
}

int NimbrelVoiceEngine::SetReverbMode(int mode) {
  LOGI("NimbrelVoiceEngine::SetReverbMode mode=%d", mode);
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (mode < 0 || mode >= kReverbModes) {
    LOGE("NimbrelVoiceEngine::SetReverbMode mode %d is outside 0..%d", mode, kReverbModes - 1);
    return NV_ERR_PARAM_INVALID;
  }
  return m_pKiv->Invoke(6113, mode, 0, nullptr);
}

int NimbrelVoiceEngine::GetVoiceIdentify() {
  LOGI("NimbrelVoiceEngine::GetVoiceIdentify");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return m_pKiv->Invoke(6114, 0, 0, nullptr);
}

// ---- Member voice ----

int NimbrelVoiceEngine::ForbidMemberVoice(int memberId, bool forbid, const char* roomName) {
  zorvan::RoomUse use;
  LOGI("NimbrelVoiceEngine::ForbidMemberVoice");
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("ForbidMemberVoice");
  Q_Trace(&key, 1000, "room:%s,member:%d,enable:%d", Text(roomName), memberId, forbid);
  if (!CheckInit()) {
    Q_Return(&key, NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  if (memberId < 0) {
    LOGE("error, forbid memberid < 0");
    Q_Return(&key, NV_ERR_PARAM_INVALID, 1, "invalid param");
    return NV_ERR_PARAM_INVALID;
  }
  if (RealTimeModeCheck() != NV_OK) {
    Q_Return(&key, NV_ERR_MODE, 1, "mode error");
    return NV_ERR_MODE;
  }
  if (!roomName || strnlen(roomName, kMaxRoomName + 1) > kMaxRoomName) {
    LOGI("NimbrelVoiceEngine::ForbidMemberVoice with roomName is NULL, or roomname big than 127");
    Q_Return(&key, NV_ERR_PARAM_INVALID, 1, "invalid room name");
    return NV_ERR_PARAM_INVALID;
  }
  const uint32_t id = static_cast<uint32_t>(memberId);
  if (!*roomName && !m_bMultiRoom) {
    platform::GuardedLock lock(m_engineLock);
    if (!m_pTeamAgent && !m_pNationalAgent) {
      Q_Return(&key, NV_ERR_REALTIME_STATE, 1, "state error");
      return NV_ERR_REALTIME_STATE;
    }
    for (zorvan::IRoomAgent* agent : {m_pTeamAgent, m_pNationalAgent})
      if (agent && agent->IsJoined()) agent->ForbidMemberVoice(id, forbid);
    Q_Return(&key, 0, 5, "%s", "");
    return NV_OK;
  }
  zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName);
  if (!agent) {
    LOGE("Room %s not exist", roomName);
    Q_Return(&key, NV_ERR_ROOM_NOT_EXIST, 1, "cannot find room");
    return NV_ERR_ROOM_NOT_EXIST;
  }
  LOGI("Nimvoice::ForbidMemberVoice(room:%s int nMemberID:%d, bool bEnable:%d)", roomName, memberId, forbid);
  agent->ForbidMemberVoice(id, forbid);
  Q_Return(&key, 0, 5, "%s", "");
  return NV_OK;
}

bool NimbrelVoiceEngine::IsMemberBeForbidVoice(int memberId) {
  zorvan::RoomUse use;
  if (!CheckInit()) return true;
  if (m_bMultiRoom) {
    LOGE("error, check forbidmembervoice not support multiroom");
    return false;
  }
  if (!IsRealtime(m_nMode)) {
    LOGE("error, mode is not RealTime, can't check is forbid!");
    return false;
  }
  bool forbidden = false;
  platform::GuardedLock lock(m_engineLock);
  for (zorvan::IRoomAgent* agent : {m_pTeamAgent, m_pNationalAgent})
    if (agent && agent->IsJoined()) forbidden = agent->IsMemberForbidden(static_cast<uint32_t>(memberId));
  return forbidden;
}

int NimbrelVoiceEngine::SetAudience(int* memberIds, int count, const char* roomName) {
  zorvan::RoomUse use;
  LOGI("NimbrelVoiceEngine::SetAudience");
  char members[1024] = {0};
  size_t used = 0;
  for (int i = 0; memberIds && i < count && used + 1 < sizeof(members); ++i) {
    const int n = std::snprintf(members + used, sizeof(members) - used, i ? ",%d" : "%d", memberIds[i]);
    if (n < 0) break;
    used = std::min(sizeof(members) - 1, used + static_cast<size_t>(n));
  }
  static TraceIdCounter s_ids;
  TraceKey key = s_ids.Next("SetAudience");
  Q_Trace(&key, 1000, "room:%s,members:%s", Text(roomName), members);
  if (!CheckInit()) {
    Q_Return(&key, NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  if (!memberIds || count < 0) {
    LOGE("Error, parameter count is 0 in SetAudience.");
    Q_Return(&key, NV_ERR_PARAM_INVALID, 2, "member list is invalid");
    return NV_ERR_PARAM_INVALID;
  }
  if (RealTimeModeCheck() != NV_OK) {
    Q_Return(&key, NV_ERR_MODE, 2, "mode error");
    return NV_ERR_MODE;
  }
  if (!roomName || strnlen(roomName, kMaxRoomName + 1) > kMaxRoomName) {
    LOGE("NimbrelVoiceEngine::SetAudience with roomName is NULL, or roomname big than 127");
    Q_Return(&key, NV_ERR_PARAM_INVALID, 2, "room name is invalid");
    return NV_ERR_PARAM_INVALID;
  }
  if (!*roomName && !m_bMultiRoom) {
    platform::GuardedLock lock(m_engineLock);
    if (!m_pTeamAgent && !m_pNationalAgent) {
      LOGE("NimbrelVoiceEngine::SetAudience realtime mode error, maybe not in room.");
      Q_Return(&key, NV_ERR_REALTIME_STATE, 2, "room name is invalid");
      return NV_ERR_REALTIME_STATE;
    }
    for (zorvan::IRoomAgent* agent : {m_pTeamAgent, m_pNationalAgent})
      if (agent && agent->IsJoined()) agent->SetAudience(count, memberIds);
    return NV_OK;
  }
  zorvan::IRoomAgent* agent = m_pVister->GetRoomAgent(roomName);
  if (!agent) {
    LOGE("Room %s not exist", roomName);
    Q_Return(&key, NV_ERR_ROOM_NOT_EXIST, 2, "cannot find room");
    return NV_ERR_ROOM_NOT_EXIST;
  }
  agent->SetAudience(count, memberIds);
  return NV_OK;
}

// ---- Per-player volume ----
// The table is read and written under the room lock; the audio engine and the room's member list
// are reached outside it.

int NimbrelVoiceEngine::SetPlayerVolume(const char* playerId, int volume) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (!playerId) {
    LOGE("SetPlayerVolume with a null player id");
    return NV_ERR_PARAM_NULL;
  }
  int knownMember = -1;
  std::string room;
  {
    platform::GuardedLock lock(m_engineLock);
    auto it = m_playerVolumes.find(playerId);
    if (it != m_playerVolumes.end()) {
      it->second.volume = volume;
      knownMember = it->second.memberId;
      if (knownMember != -1)
        LOGI("SetMemVol has memid for openid:%s, memid:%d, vol:%d", playerId, knownMember, volume);
      else
        LOGI("SetMemVol has no memid current for openid:%s, memid:%d, vol:%d", playerId, knownMember, volume);
    } else {
      LOGI("insert save openid:%s, vol:%d, memid:%d", playerId, volume, -1);
      m_playerVolumes[playerId] = PlayerVolume{-1, volume};
    }
    room = m_strPlayerVolumeRoom;
  }
  if (knownMember != -1) m_pKiv->SetMemberVolume(knownMember, volume);
  if (m_bMultiRoom) return NV_OK;
  NimbrelVoiceRoomMember members[kVolumeLookupMembers];
  const int count = GetRoomMembers(room.c_str(), members, kVolumeLookupMembers);
  for (int i = 0; i < count; ++i) {
    if (std::strncmp(members[i].openId, playerId, sizeof(members[i].openId)) != 0) continue;
    {
      platform::GuardedLock lock(m_engineLock);
      auto it = m_playerVolumes.find(playerId);
      if (it == m_playerVolumes.end()) continue;
      it->second.memberId = members[i].memberId;
      it->second.volume = volume;
    }
    m_pKiv->SetMemberVolume(members[i].memberId, volume);
    LOGI("setmemvol singleroom openid:%s, vol:%d, memid:%d", playerId, volume, members[i].memberId);
  }
  return NV_OK;
}

int NimbrelVoiceEngine::GetPlayerVolume(const char* playerId, int* volume) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (!playerId || !volume) return NV_ERR_PARAM_NULL;
  platform::GuardedLock lock(m_engineLock);
  auto it = m_playerVolumes.find(playerId);
  *volume = it != m_playerVolumes.end() ? it->second.volume : 100;
  return NV_OK;
}

bool NimbrelVoiceEngine::UpdateMemVol_Mem(const char* openId, int memberId) {
  if (!openId || !m_pKiv) return false;
  int oldMember, volume;
  {
    platform::GuardedLock lock(m_engineLock);
    auto it = m_playerVolumes.find(openId);
    if (it == m_playerVolumes.end() || it->second.memberId == memberId) return false;
    oldMember = it->second.memberId;
    volume = it->second.volume;
    it->second.memberId = memberId;
  }
  m_pKiv->SetMemberVolume(memberId, volume);
  m_pKiv->SetMemberVolume(oldMember, 100);
  LOGI("update memvol, playerid:%s, oldmemid:%d, nowmemid:%d, vol:%d", openId, oldMember, memberId, volume);
  return true;
}

bool NimbrelVoiceEngine::ClearPlayerVolumes() {
  platform::GuardedLock lock(m_engineLock);
  m_playerVolumes.clear();
  return true;
}

// ---- Background music ----

namespace {

int BgmCommand(NimbrelVoiceEngine* engine, int command, int value, void* pointer) {
  if (!engine->IsInitialised()) {
    LOGE("you have not Init, please Init first!");
    return NV_ERR_NOT_INIT;
  }
  return engine->AudioEngine()->Invoke(command, value, 0, pointer);
}

}  // namespace

int NimbrelVoiceEngine::SetBGMPath(const char* path) {
  if (!path) {
    LOGE("NimbrelVoiceEngine::SetBGMPath the pPath is NULL");
    return NV_ERR_PARAM_NULL;
  }
  // The music source refuses these without a word to the caller (its command answers 0).
  if (!*path) {
    LOGE("NimbrelVoiceEngine::SetBGMPath the pPath is empty");
    return NV_ERR_PARAM_NULL;
  }
  if (strnlen(path, kMaxBgmPath) >= kMaxBgmPath) {
    LOGE("NimbrelVoiceEngine::SetBGMPath the pPath is longer than %d characters", static_cast<int>(kMaxBgmPath - 1));
    return NV_ERR_PARAM_INVALID;
  }
  LOGI("NimbrelVoiceEngine::SetBGMPath pPath=%s", path);
  return BgmCommand(this, 6000, 0, const_cast<char*>(path));
}

int NimbrelVoiceEngine::StartBGMPlay() {
  LOGI("NimbrelVoiceEngine::StartBGMPlay");
  return BgmCommand(this, 6001, 1, nullptr);
}

int NimbrelVoiceEngine::StopBGMPlay() {
  LOGI("NimbrelVoiceEngine::StopBGMPlay");
  return BgmCommand(this, 6001, 0, nullptr);
}

int NimbrelVoiceEngine::PauseBGMPlay() {
  LOGI("NimbrelVoiceEngine::PauseBGMPlay");
  return BgmCommand(this, 6002, 1, nullptr);
}

int NimbrelVoiceEngine::ResumeBGMPlay() {
  LOGI("NimbrelVoiceEngine::ResumeBGMPlay");
  return BgmCommand(this, 6002, 0, nullptr);
}

int NimbrelVoiceEngine::EnableNativeBGMPlay(bool enable) {
  LOGI("NimbrelVoiceEngine::EnableNativeBGMPlay");
  return BgmCommand(this, 6003, enable ? 1 : 0, nullptr);
}

int NimbrelVoiceEngine::SetBGMVol(int volume) {
  LOGI("NimbrelVoiceEngine::SetBGMVol");
  return BgmCommand(this, 6004, volume, nullptr);
}

int NimbrelVoiceEngine::GetBGMPlayState() { return BgmCommand(this, 6005, 0, nullptr); }

}  // namespace nimbrel_voice
