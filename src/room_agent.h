// A voice room as the facade sees it (IRoomAgent), the notify through which rooms report back to
// the facade (IRoomAgentNotify), and the member record of GetRoomMembers. The order of the
// operations of both interfaces is fixed.
#pragma once
#include <cstdint>
#include <string>

#include "src/FullLinkQoS.h"

namespace ZorvanKiv {
class ISpeechEngine;
}

class XBReporterUnit;

namespace zorvan {

class RoomStatBlock;

// One member of a room.
struct RoomMemberInfo {
  uint32_t memberId = 0xFFFFFFFFu;  // the 16-bit room member id; all bits set without one
  int64_t lastSeen = 0;             // seconds since 1970 of the last news about the member
  std::string openId;
  uint32_t status = 0;              // 519 joining, 520 in the room, 521 gone
  uint64_t memberIpPort = 0;
};

// Status values that rooms pass to IRoomAgentNotify.
enum RoomResult {
  kRoomJoinTimeout = 220,
  kRoomJoined = 221,
  kRoomQuitDone = 222,
  kRoomApiError = 223,
  kRoomAllAccessFailed = 224,
  kRoomOffline = 230,
  kRoomNetworkError = 420,
  kRoomBusinessNotFound = 421,
};

class IRoomAgentNotify {
 public:
  virtual void OnJoinDone(const TraceKey* key, int status, const char* roomName, int memberId) = 0;
  virtual void OnStatusUpdate(int status, const char* roomName, int memberId) = 0;
  // One voice payload of a member; handed on, on the calling thread, to the audio engine.
  virtual void OnRecvVoiceData(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId,
                               int sequence, int kind) = 0;
  virtual void OnQuitDone(const TraceKey* key, int status, const char* roomName, int memberId) = 0;
  virtual void OnRoleChanged(int status, const char* roomName, int memberId, int role) = 0;
  virtual void OnRoomMemberStatus(int status, const char* roomName, int memberId, const char* openId) = 0;
  // infoText: the member's three base64 pieces joined by "$", empty when the answer held none.
  virtual void OnQueryUserInfo(int status, const char* roomName, const char* infoText) = 0;
  virtual void OnLumoMemberVoice(const char* roomName, const uint16_t* memberIds, int count) = 0;
  virtual void OnUpdateUserInfo(int status, const char* roomName, int memberId) = 0;
  virtual void UpdateMemVol_Mem(const char* openId, int memberId) = 0;
  virtual void OnEnableTranslate(const char* roomName, int type, int error, int unused) = 0;
  virtual void OnEnableMagicVoice(const char* roomName, const char* magicType, bool enable, int error,
                                  const char* errorMessage) = 0;
  virtual void OnRealTimeTranslateText(const char* roomName, uint32_t memberId, const char* sessionId,
                                       uint32_t sequence, const char* text) = 0;

 protected:
  ~IRoomAgentNotify() = default;
};

class IRoomAgent {
 public:
  virtual int SetRoomName(const char* name) = 0;                                                  // 0
  virtual int Reset() = 0;                                                                        // 1
  virtual int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId,
                           const char* businessKey, const char* openId, const char* roomName, int msTimeout,
                           const char* token, int64_t tokenTime) = 0;                             // 2
  virtual int JoinTeamRoom(const TraceKey* key, const char* url, const char* businessId,
                           const char* businessKey, const char* openId, const char* roomName,
                           int msTimeout) = 0;                                                    // 3
  virtual int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId,
                               const char* businessKey, const char* openId, const char* roomName, int role,
                               int msTimeout, const char* token, int64_t tokenTime) = 0;          // 4
  virtual int JoinNationalRoom(const TraceKey* key, const char* url, const char* businessId,
                               const char* businessKey, const char* openId, const char* roomName, int role,
                               int msTimeout) = 0;                                                // 5
  // 0 sent; 123 the room's microphone is off; 132 bad buffer or length; 140 not sending.
  virtual int SendVoice(const void* data, int length) = 0;                                        // 6
  virtual int SetNotify(IRoomAgentNotify* notify) = 0;                                            // 7
  virtual int QuitRoom(const TraceKey* key, const char* roomName, int msTimeout) = 0;             // 8
  virtual int RunReset() = 0;                                                                     // 9
  virtual int EnableRoomSpeaker(bool enable, const TraceKey* key) = 0;                            // 10
  virtual int EnableRoomMicrophone(const TraceKey* key, bool enable) = 0;                         // 11
  virtual int SetAudience(int count, const int* memberIds) = 0;                                   // 12
  virtual int ChangeRole(int role) = 0;                                                           // 13
  virtual int UpdateCoordinate(int64_t x, int64_t y, int64_t z, int64_t r) = 0;                   // 14
  virtual int SetRoomMode(int mode) = 0;                                                          // 15
  virtual int GetRoomMode() = 0;                                                                  // 16
  virtual int SetVoiceSlot(int slot) = 0;                                                         // 17
  virtual int SetCustomID(const char* openId) = 0;                                                // 18
  virtual RoomStatBlock* GetStatBlock() = 0;                                                      // 19
  virtual int ForbidMemberVoice(uint32_t memberId, bool forbid) = 0;                              // 20
  virtual bool IsMemberForbidden(uint32_t memberId) = 0;                                          // 21
  virtual int SetAppendCustomId(uint8_t on) = 0;                                                  // 22
  virtual int GetRoomType() = 0;                                                                  // 23
  virtual bool IsIdle() = 0;                                                                      // 24
  virtual bool IsJoined() = 0;                                                                    // 25
  virtual bool IsUseOstrin() = 0;                                                                 // 26
  virtual int GetVoiceSlot() = 0;                                                                 // 27
  virtual const char* GetRoomName() = 0;                                                          // 28
  virtual int SetAccessChoice(uint8_t dataFree) = 0;                                              // 29
  virtual bool IsInRoom() = 0;                                                                    // 30
  virtual bool GetRoomKqos(XBReporterUnit* unit, int flag, int reset) = 0;                        // 31
  virtual bool GetKivKqos(XBReporterUnit* unit, XBReporterUnit* extended, ZorvanKiv::ISpeechEngine* engine,
                          int engineArg) = 0;                                                     // 32
  virtual bool GetKivJBKqos(XBReporterUnit* unit, ZorvanKiv::ISpeechEngine* engine, int engineArg) = 0;    // 33
  virtual bool GetKivLumoKqos(XBReporterUnit* unit, ZorvanKiv::ISpeechEngine* engine, int engineArg) = 0;  // 34
  virtual int TickSaveKqos(ZorvanKiv::ISpeechEngine* engine) = 0;                                 // 35
  virtual bool IsJoinStarted() = 0;                                                               // 36
  // Null records: the member count. Else up to capacity records; -1 when they do not fit.
  virtual int GetRoomMembers(RoomMemberInfo* records, int capacity) = 0;                          // 37
  virtual int SetIsRspJoinroomBroadcast(bool on) = 0;                                             // 38
  // The messaging-app members: base64 pieces (member id, open id, info) joined by "$".
  virtual const char* GetMemberInfoText() = 0;                                                    // 39
  virtual int UpdateSelfInfo(const char* info) = 0;                                               // 40
  virtual int QueryUserInfo(int value, const char* text) = 0;                                     // 41
  virtual int EnableLumoMiniApp(bool on) = 0;                                                     // 42
  virtual int EnableTranslate(bool enable, int parameter, int type) = 0;                          // 43
  virtual bool IsOffline() = 0;                                                                   // 44
  virtual int SetKeepAliveInterval(int seconds) = 0;                                              // 45
  virtual int EnableMagicVoice(bool enable, const char* magicType) = 0;                           // 46

 protected:
  ~IRoomAgent() = default;
};

}  // namespace zorvan
