// A voice room as the facade sees it (IRoomAgent), the notify through which rooms report back to
// the facade (IRoomAgentNotify), the member record of GetRoomMembers, the task side through
// which the registry drives a room (ICDNVisterTask), and RoomAgent, the state and behaviour that
// team rooms and large rooms share. The order of the operations of the interfaces is fixed.
#pragma once
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "src/FullLinkQoS.h"
#include "src/net/cdnv_net.h"
#include "src/proto/room_info.h"
#include "src/room_stat_block.h"
#include "src/trans_qos_msg.h"

namespace ZorvanKiv {
class ISpeechEngine;
}
namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

class XBReporterUnit;

namespace zorvan {

class CDNVProtoSignal;
struct CDNVPacketView;
class TaskObject;
class XBProtoMessage;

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

// ---------------------------------------------------------------------------------------------
// The task side of a room.

// Room task ids (the registry's handlers run them on the task thread).
enum RoomTaskId : int32_t {
  kTaskJoin = 11,
  kTaskReset = 12,
  kTaskProcess = 13,
  kTaskTicker = 14,
  kTaskReceiver = 15,
  kTaskQuit = 16,
  kTaskAudience = 17,
  kTaskReport = 18,
  kTaskRole = 22,
  kTaskCoordinate = 23,
  kTaskDestroy = 24,
  kTaskEngineSettings = 25,
  kTaskUserInfo = 26,
};

enum RoomAgentStatus : int32_t {
  STATUS_IDLE = 0,
  STATUS_JOIN = 1,       // join request sent to the access server
  STATUS_ROOMINFO = 2,   // join reply parsed, an access address chosen
  STATUS_CHECK_1 = 3,    // first check-in sent
  STATUS_CHECK_2 = 4,    // check-in reply received, second check-in sent
  STATUS_READY = 6,      // check-in ready received: joined
  STATUS_VERIFIED = 7,   // the server's verify request answered
  STATUS_RECEIVER = 8,   // receiver enabled
  STATUS_QUIT = 9,       // quit request sent
  STATUS_FIN = 10,       // quit done, or join failed or timed out
  STATUS_ROLE_REQ = 11,  // large rooms: role change pending
  STATUS_ENDED = 13,
};

// True when `status` is one of `set`.
inline bool IsStatus(int32_t status, std::initializer_list<int32_t> set) {
  for (int32_t s : set) {
    if (status == s) return true;
  }
  return false;
}

// The statuses of a joined room (5 to 8).
inline bool IsJoinedStatus(int32_t status) { return status >= 5 && status <= 8; }

// Handshake codes (attached to join results).
constexpr int32_t kHandshakeIdle = 140;
constexpr int32_t kHandshakeTimeout = 220;
constexpr int32_t kHandshakeAllFailed = 224;
constexpr int32_t kHandshakeJoined = 231;

// Result codes of the shared room operations.
constexpr int kRoomSendFailed = 120;
constexpr int kRoomNullCustomId = 122;
constexpr int kRoomTimeout = 131;
constexpr int kRoomBadBuffer = 132;
constexpr int kRoomRecvFailed = 133;
constexpr int kRoomNullPackageType = 180;

// Results of the rooms' calls on the game's thread.
constexpr int kRoomNullArgument = 122;
constexpr int kRoomMicrophoneOff = 123;
constexpr int kRoomAlreadyJoining = 124;
constexpr int kRoomNotJoined = 140;
constexpr int kRoomQuitRunning = 152;
constexpr int kRoomAccessConnectFailed = 134;

// Tags (little-endian) of the in-room service packets: a tag and one protobuf message.
constexpr uint32_t kServiceTagRtcp = 0x20180929u;
constexpr uint32_t kServiceTagTranslate = 0x1101BBBBu;
constexpr uint32_t kServiceTagMagicVoice = 0x1103BBBBu;
constexpr uint32_t kServiceTagAvatar = 0x12340000u;
constexpr uint32_t kServiceTagTranslateText = 0x1104AAAAu;

// The engine settings of a room configuration (task 25): 14 words, -1 where the room sets none.
constexpr int kRoomSettingsWords = 14;

// Bytes of an agent's receive buffer (m_recvBuffer): the largest datagram a room reads.
constexpr int kRoomRecvBufferBytes = 10240;

class ICDNVisterTask {
 public:
  virtual void JoinRoomRoutine(int32_t p1, int32_t p2, void* data) = 0;        // 0, task 11
  virtual void ResetRoutine(int32_t p1, int32_t p2, void* data) = 0;           // 1, task 12
  virtual void Tick(int32_t p1, int32_t p2, void* data) = 0;                   // 2, task 13
  virtual void EnableReceiverRoutine(int32_t p1, int32_t p2, void* data) = 0;  // 3, task 15
  virtual void SetAudienceRoutine(int32_t p1, int32_t p2, void* data) = 0;     // 4, task 17
  virtual ~ICDNVisterTask() = default;                                         // 5
  virtual void QuitRoomRoutine(int32_t p1, int32_t p2, void* data) = 0;        // 6, task 16
  virtual void ChangeRole(int32_t p1, int32_t p2, void* data) = 0;             // 7, task 22
  virtual void SyncCoordinateRoutine(int32_t p1, int32_t p2, void* data) = 0;  // 8, task 23
  virtual void QueryUserInfoRoutine(int32_t p1, int32_t p2, void* data) = 0;   // 9, task 26
  virtual int32_t GetMemberId() = 0;                                           // 10
  virtual int JoinRoom() = 0;                                                  // 11, large rooms
  virtual bool CheckJoinTimeout() = 0;                                         // 12, large rooms
};

// The payload of the join task (task 11), posted by value through the task pipe. Each text keeps
// its terminating zero in a field that was cleared first.
struct JoinRoomParam {
  TraceKey traceKey;
  char roomName[512];
  char businessId[512];
  char businessKey[512];
  char openId[512];
  char url[512];
  char token[512];  // empty in the URL form
  uint32_t timeoutMs;
  uint32_t role;  // large rooms: the player's role; 0 in team rooms
  uint32_t tokenTimeLow;
  uint32_t tokenTimeHigh;
};
static_assert(sizeof(JoinRoomParam) <= 10240, "the join record fits one task payload");

// The join task's record; false when a text does not fit its field (511 characters fit).
bool FillJoinParam(JoinRoomParam* param, const TraceKey& key, const char* roomName, const char* businessId,
                   const char* businessKey, const char* openId, const char* url, const char* token,
                   int64_t tokenTime, uint32_t timeoutMs, uint32_t role);

// What sets the join of one kind of room apart: the texts of its logs, the access server's reply it
// waits for and the flavour of its signalling.
struct RoomJoinForm {
  const char* agentName;      // "SmallRoomAgent"
  const char* joinCall;       // "JoinTeamRoom"
  const char* replyReader;    // "RecvJoinRoomRsp"
  const char* replyBody;      // "stJoin_room_rsp"
  const char* roomKind;       // "small"
  uint16_t replyCmd;          // the access server's join reply command
  int unexpectedReply;        // the result of a reply of another command
  int32_t roomType;           // the room type the room information must name
  bool decipherReply;         // the join reply may come RC4-enciphered
  uint32_t flavour;           // of the signalling packets (CDNVFlavour)
};

// The talking members of each room: room name -> member id -> voice value. Team rooms fill it;
// the facade's Poll takes it.
// A room's members are kept in a list sorted by id whose room is made once, so that the voice of
// every received packet and every poll allocates nothing.
class MemberVoiceTable {
 public:
  void Set(const std::string& room, uint32_t memberId, uint32_t value);
  void Clear(const std::string& room);  // the room stays, empty
  // Moves the room's (member id, value) pairs, by ascending id, into out (at most maxPairs; the
  // others are dropped) and empties the room; the number of pairs (0 for an unknown room).
  int Take(const char* room, uint32_t* out, int maxPairs);
  // The same as a map (for tests).
  std::map<uint32_t, uint32_t> Take(const std::string& room);

 private:
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  platform::CriticalSection m_lock;
  std::map<std::string, Pairs, std::less<>> m_rooms;
};

// The engine's RTCP loss record (received, lost, loss1..loss7), fetched once per pass of the
// agents' ticks when its interval has passed.
struct RtcpLossRecord {
  int32_t received;
  int32_t lost;
  int32_t loss[7];
};
static_assert(sizeof(RtcpLossRecord) == 36, "RTCP loss record layout");

// What team rooms and large rooms share. The agent is created by the registry with the
// registry's task object (to post room tasks) and deleted only on the task thread.
//
// Threads: the IRoomAgent setters and getters run on the game's thread, SendVoice on the
// engine's capture thread, everything else on the task thread. Words shared between them are
// atomics; the custom id and the forbidden list are under the agent lock, which also guards the
// members of the agents.
//
// The join both kinds of room run (room_agent_join.cpp): the game's join and quit calls; on the
// task thread the join routine (resolve, connect the join socket), the join state (the join
// request every 2000 ms, the reply, the built-in address retry), check-in one and two with the
// per-address time-outs and fall-over, check-in ready, the verify answer, the quit requests, the
// offline rule and the receive loop. The agent gives its join form, the join request and the
// reading of the join reply, the connection to the access address and the dispatch of datagrams.
class RoomAgent : public ICDNVisterTask, public IRoomAgent {
 public:
  RoomAgent(TaskObject* task, const RoomJoinForm& form);
  ~RoomAgent() override;
  RoomAgent(const RoomAgent&) = delete;
  RoomAgent& operator=(const RoomAgent&) = delete;

  uint32_t AgentKey() const { return m_agentKey; }
  // Observers (any thread).
  int32_t Status() const { return m_nStatus.load(); }
  uint64_t RoomId() const { return m_roomId.load(); }
  // Datagrams of the access address that the dispatcher did not recognise.
  uint32_t UnrecognisedCount() const { return m_unrecognised.load(); }
  const TraceKey& QuitTraceKey() const { return m_quitKey; }
  // The agents' live check marks a room that went silent; the registry then removes it.
  void MarkOffline() { m_bOffline.store(true); }

  // ---- IRoomAgent operations implemented here ----
  int SetRoomName(const char* name) override;  // stores it and resets the statistics block
  int SetNotify(IRoomAgentNotify* notify) override;
  int RunReset() override;
  // Stores the speaker switch and posts task 15 (with the trace key when there is one).
  int EnableRoomSpeaker(bool enable, const TraceKey* key) override;
  int EnableRoomMicrophone(const TraceKey* key, bool enable) override;
  int SetRoomMode(int mode) override;
  int GetRoomMode() override;
  int SetVoiceSlot(int slot) override;
  int SetCustomID(const char* customId) override;
  RoomStatBlock* GetStatBlock() override;
  // At most kMaxForbiddenMembers ids are kept: one more is refused with -1 (and a log line).
  int ForbidMemberVoice(uint32_t memberId, bool forbid) override;
  bool IsMemberForbidden(uint32_t memberId) override;
  int SetAppendCustomId(uint8_t on) override;
  int GetRoomType() override;
  bool IsIdle() override;
  bool IsJoined() override;
  bool IsUseOstrin() override;
  int GetVoiceSlot() override;
  const char* GetRoomName() override;
  int SetAccessChoice(uint8_t dataFree) override;
  bool IsInRoom() override;
  // The room's report units (room_agent_kqos.cpp); false for a unit of another class.
  // TickSaveKqos (task thread, before each tick of a joined room): the room unit saved to its
  // record file at the first call and every 30 s, the engine unit to the engine's record file at
  // most every 30 s for all rooms (at a room's first call only when there is none).
  bool GetRoomKqos(XBReporterUnit* unit, int flag, int reset) override;
  bool GetKivKqos(XBReporterUnit* unit, XBReporterUnit* extended, ZorvanKiv::ISpeechEngine* engine,
                  int engineArg) override;
  bool GetKivJBKqos(XBReporterUnit* unit, ZorvanKiv::ISpeechEngine* engine, int engineArg) override;
  bool GetKivLumoKqos(XBReporterUnit* unit, ZorvanKiv::ISpeechEngine* engine, int engineArg) override;
  int TickSaveKqos(ZorvanKiv::ISpeechEngine* engine) override;
  bool IsJoinStarted() override;
  int SetIsRspJoinroomBroadcast(bool on) override;
  bool IsOffline() override;
  int SetKeepAliveInterval(int seconds) override;  // kept when 3 or more; returns the argument

  // ---- ICDNVisterTask ----
  // Task 11: takes the join record, resolves the URL (once per agent and URL) and connects the
  // join socket; the join state follows, or OnJoinDone(420) and the reset.
  void JoinRoomRoutine(int32_t p1, int32_t timeoutMs, void* data) override;
  // True when the join is over (timed out) or is being retried through the built-in address.
  bool CheckJoinTimeout() override;
  int32_t GetMemberId() override { return static_cast<int32_t>(m_memberId.load()); }
  // Defaults for the rooms that do not use them.
  void EnableReceiverRoutine(int32_t p1, int32_t p2, void* data) override {}
  void SetAudienceRoutine(int32_t p1, int32_t p2, void* data) override {}
  void ChangeRole(int32_t p1, int32_t p2, void* data) override {}
  void SyncCoordinateRoutine(int32_t p1, int32_t p2, void* data) override {}
  void QueryUserInfoRoutine(int32_t p1, int32_t p2, void* data) override {}
  using IRoomAgent::ChangeRole;

  // Task thread: one datagram of the access address through the agent's dispatcher (the receive
  // loop hands it every datagram it reads). Safe for any bytes.
  virtual void HandleDatagram(const uint8_t* data, int length) = 0;

  // ---- shared operations ----
  // Sends on the room socket: 0 sent, 131 time-out, 132 bad buffer, 120 other failures (after
  // the IPv6 socket reset when the send was refused). A data type outside 1..3 becomes 3.
  int Send(const void* data, int length, uint32_t word1, uint32_t word2, int dataType);
  // Reads one datagram of the room socket: 0 with *length the byte count, 131 time-out, 132 bad
  // buffer or length, 133 failure, 180 null package type.
  int Recv(void* buffer, int* length, uint64_t waitMs, int32_t* packageType);
  // Reconnects the room socket (plain UDP) to another access address; true when connected.
  bool UpdateAccess(const char* url);
  bool IsJoinTimeout() const;
  void TouchReceiveTime();
  bool IsSilentTooLong() const;  // 61 s or more since the last received packet
  void NotifyJoinResult(int code, const char* roomName, int memberId);
  uint32_t NextRoomSignalSeq() { return m_signalSeq.fetch_add(1); }
  uint32_t NextVoiceSeq() { return m_voiceSeq.fetch_add(1); }
  // Writes the custom-id extension record into `buffer`; *length holds the room left on entry
  // and the bytes written on return (0 and false when the record does not fit).
  bool AppendVoiceExtension(uint8_t* buffer, int* length);
  // The value of the first record of type 1 among the records after the first byte.
  static bool FindCustomId(const uint8_t* data, int length, std::string* out);
  // The djb2 hash of a custom id, cached per member; an empty text gives the member id.
  uint32_t HashCustomId(const std::string& customId, uint32_t memberId);
  static const char* LanguageCode(int index);
  static bool IsEndOfStream(const void* data, int length);
  static bool HasHeaderFlag(const void* data, int length);
  void ClearRoomConfigVersion();
  // The peer of a socket as text ("" for a socket without an IPv4 or IPv6 peer).
  static std::string AddressText(const CDNVSocket& socket);
  static std::string AddressText(const CdnvAddress& address);

  // Around each pass of the agents' ticks (registry, task thread).
  static void OnBeginIterAgent(ZorvanKiv::ISpeechEngine* engine);
  static void OnEndIterAgent();
  // The record fetched in this pass (null when none was fetched).
  static const RtcpLossRecord* FetchedLossRecord();
  static void SetRtcpIntervalSeconds(int seconds);
  // The room configuration version last applied in the process (shared by all rooms).
  static std::atomic<uint64_t>& LatestRoomConfigVersion();

  static constexpr size_t kMaxForbiddenMembers = 4096;

 protected:
  // ---- the join (room_agent_join.cpp) ----
  // Game's thread. The join call: 0 accepted (the outcome arrives through OnJoinDone), 122 a null
  // text or one longer than 511 characters, 124 a join already started, -1 the join task could
  // not be posted. Touches only atomics before the post.
  int StartJoinCall(const TraceKey* key, const char* url, const char* businessId, const char* businessKey,
                    const char* openId, const char* roomName, int msTimeout, const char* token, int64_t tokenTime,
                    uint32_t role);
  // The quit call: 0 accepted (OnQuitDone follows), 122 null room name, 140 not in a room, 152
  // quit running, -1 the quit task could not be posted.
  int StartQuitCall(const TraceKey* key, const char* roomName, int msTimeout);

  // Task thread. The agent's part of the join state: the join request (at most every 2000 ms;
  // JoinRequestDue stamps the send), its reply (0 accepted, the room information read and the
  // check-ins started; -1 nothing received; otherwise the code to fail the join with), and the
  // connection of the room socket to the current access address (JoinRoom).
  virtual void SendJoinRequest() = 0;
  virtual int RecvJoinReply() = 0;
  bool JoinRequestDue();
  // Packs the join request (signed, or with the token when there is a token time) and sends it on
  // the join socket; a send error is traced once per agent.
  void SendJoinPackage(XBProtoMessage* request, const char* requestName);
  // Reads the join socket: -1 nothing; the codes of a refused or unusable reply; 0 with the room
  // information read and checked (room type, an access address).
  int ReadJoinReply();
  // After the agent took the ids of the room information: the per-address time-out and the
  // first access address.
  void StartCheckins();
  // Connects the room socket to the current access address (transport when the room uses it):
  // 0, or 134 when it failed.
  int ConnectAccessAddress();

  // The start of a tick that both agents share: the tick log (the first and every thousandth tick
  // of the agent's kind, counted in *ticks), the stream statistics, the agent's live check, the end
  // of a quit (OnQuitStatus) and the join steps. True when the agent's own steps follow; *status is
  // the status the tick began in.
  bool BeginTick(std::atomic<uint64_t>* ticks, int32_t* status);
  // While joined: the agent's keep-alive steps and the offline rule; false when the room went
  // offline (and was reset).
  virtual bool DoLiveCheck() = 0;
  // Status 9 at a tick: the quit is over (status 10) and reported.
  virtual void OnQuitStatus() = 0;
  // The join's part of the tick, by status (1 to 4; nothing in the others): false ends the tick.
  bool RunJoinSteps();
  void OnJoinStatus();           // status 1
  bool OnRoomInfoStatus();       // status 2; false ends the tick
  bool OnCheckinStatus(bool second);  // statuses 3 and 4; false ends the tick
  bool SendCheckin(bool second);
  void MoveToAddress(int index);
  // Ends a join that failed: one join result, then the reset.
  void FailJoin(int code);
  // Check-in reply and ready (ready: true when the room became joined here; the agent then
  // reports the join, and calls EndCheckinReady in any case).
  void DealCheckinReply(uint32_t clientIp, uint32_t clientPort);
  bool BeginCheckinReady();
  void EndCheckinReady();
  // The server's verify request: the address is kept and answered.
  void AnswerVerify(uint32_t clientIp, uint32_t clientPort);
  // Signalling of the room's flavour to the access address (team rooms: enciphered with the room
  // key): 0 sent, 132 when it did not pack, else the send's result.
  int SendSignal(CDNVProtoSignal* packet);
  // The quit request (twice) to the access server; the quit status.
  void SendQuitRequests(bool largeRoom);
  void EnterQuitStatus(int32_t timeoutMs);
  // Nothing received for 61 s while joined: OnStatusUpdate(230), offline, reset; false then.
  bool CheckOffline();
  // Splits a datagram that opens with a CDNV magic; false (counted, logged, dropped) when its
  // prefix, head or data header does not fit. `signalMagic` names the room's signalling magic.
  bool SplitRoomDatagram(const uint8_t* data, int length, uint16_t signalMagic, CDNVPacketView* view);
  // Parses the head of a split signalling packet into the room kind's head message and counts a
  // received signal; false (counted, logged, dropped) when the head does not parse.
  bool ReadSignalHead(const CDNVPacketView& view, google::protobuf::MessageLite* head);
  // Before a voice packet is built: 0, or the refusal with its stream statistics (123 microphone
  // off, 140 not in a status that sends, 132 null data or a length outside 1..maxLength).
  int VoiceSendRefusal(const void* data, int length, int maxLength, bool sending);
  // After a voice packet went out.
  void CountVoiceSent(int length, int streamCode);
  // Reads the room socket into the receive buffer; true with a datagram (which, in a joined
  // status or while a role request waits, counts as news from the access address).
  bool DoSockRecv(int* length);
  // At most 101 datagrams a tick; only a voice packet (m_bContinueRecv) lets the loop go on.
  void ReceiveDatagrams();
  // First in an agent's destructor: no more notifications, the room idle, the resolved access
  // addresses forgotten.
  void ClearForDestruction();
  // The join's own fields back to idle (sockets closed; the room name and the token stay).
  void ResetJoinState();
  IRoomAgentNotify* Notify() const { return m_pNotify.load(); }

  // ---- in-room services (room_agent_services.cpp) ----
  // Game's thread: the settings of live translation (type 1 text, 2 speech, 3 both) and of magic
  // voice. The first request goes out twice from the next tick; then once per RTCP period.
  void SetTranslate(bool enable, int language, int type);
  void SetMagicVoice(bool enable, const char* magicType);
  // Task thread, in the tick's common part: the RTCP QoS report and the periodic requests once
  // per RTCP period (the pass in which the registry fetched the engine's loss record), and the
  // requests the game's calls asked for.
  void RunServices();
  void SendRtcpQos();
  void SendRtcpTranslateQos(bool twice);
  void SendRtcpMagicVoice(bool twice);
  void SendServicePacket(uint32_t tag, const google::protobuf::MessageLite& message, bool twice);
  // A service packet of the access address by its tag: false for a tag that is none of the RTCP,
  // translation, translated-text and magic-voice tags (the caller counts it).
  bool HandleServicePacket(const uint8_t* data, int length);
  // The RTCP reply: the time zone and configuration version are kept; a version newer than the
  // process-wide one is applied (ApplyRoomConfig).
  void DealWithRtcpPkg(const uint8_t* data, int length);
  // The configuration text: the engine settings (posted as task 25), the bitrate and the RTCP
  // period, and a redirect to another access address of "redirect_config"."vs_list". Values are
  // JSON integers or texts of decimal digits; values out of range are left out.
  void ApplyRoomConfig(const std::string& json);
  // The first reply to a translation request reaches the facade; later ones are only logged.
  void DealWithEnableTranslatePkg(const uint8_t* data, int length);
  // Translated text of this room from a member that is not forbidden reaches the facade.
  void DealWithTranslateTextPkg(const uint8_t* data, int length);
  // A magic-voice reply of this room reaches the facade when it answers a request, or (rooms whose
  // ReportsEveryMagicVoiceReply is true) always, or else when it has error code 0 and changes
  // the last reported state (the service switched it on its own).
  void DealWithMagicVoicePkg(const uint8_t* data, int length);
  virtual bool ReportsEveryMagicVoiceReply() const { return true; }
  // The room configuration's redirect: the room socket moves to another access address (true
  // when it is connected there). The configuration is only ever read from datagrams of the room
  // socket, which takes datagrams only from its peer: a redirect comes from the current access
  // address or not at all.
  virtual bool RedirectTo(const std::string& url) { return UpdateAccess(url.c_str()); }
  // After a redirect that succeeded.
  virtual void OnRedirected() {}

  const RoomJoinForm& m_form;
  TaskObject* m_pTask;
  std::atomic<int32_t> m_nStatus{STATUS_IDLE};
  std::unique_ptr<uint8_t[]> m_recvBuffer;
  CDNVSocket m_roomSocket;
  CDNVSocket m_secondSocket;  // the join socket, to the access server
  platform::CriticalSection m_lock;
  std::atomic<IRoomAgentNotify*> m_pNotify{nullptr};
  std::string m_accessUrl;
  std::string m_roomName;
  std::string m_businessId;
  std::string m_businessKey;
  std::string m_openId;
  std::string m_token;
  std::atomic<bool> m_bJoinStarted{false};
  std::vector<uint32_t> m_forbidden;  // under m_lock, sorted
  CdnvAddress m_resolvedSlots[2];
  std::map<std::string, std::pair<CdnvAddress, CdnvAddress>> m_resolvedUrls;
  std::map<uint32_t, uint32_t> m_customIdHashes;  // task thread
  TraceKey m_joinKey;
  TraceKey m_quitKey;
  TraceKey m_receiverKey;
  StatTime m_joinStart = {0, 0};
  std::atomic<int32_t> m_joinTimeoutMs{3000};
  int32_t m_addressTimeoutMs = 3000;
  const uint32_t m_agentKey;
  std::atomic<int64_t> m_lastRecvSec{0};
  std::atomic<int32_t> m_roomMode{1};
  std::atomic<int32_t> m_voiceSlot{-1};
  std::atomic<bool> m_bMicOn{true};
  std::atomic<bool> m_bSpeakerOn{true};
  MemberVoiceTable* m_pMemberVoice = nullptr;
  std::string m_customId;  // under m_lock
  std::atomic<int32_t> m_handshake{kHandshakeIdle};
  RoomStatBlock m_stat;
  int32_t m_roomType = 0;
  std::atomic<bool> m_bAppendCustomId{false};
  std::atomic<bool> m_bAccessChoice{false};
  std::atomic<bool> m_bQuitRequested{false};
  RoomInfo m_roomInfo;
  std::atomic<bool> m_bJoinBroadcastReply{false};
  std::atomic<bool> m_bOffline{false};
  std::atomic<uint32_t> m_signalSeq{0};
  std::atomic<uint32_t> m_voiceSeq{0};
  int32_t m_socketResets = 0;
  std::atomic<int32_t> m_keepAliveSec{3};
  std::atomic<bool> m_bUseTransport{false};

  // The room's ids and the player's address (read by the sending thread too).
  std::atomic<uint64_t> m_roomId{0};
  std::atomic<uint32_t> m_memberId{0};
  uint64_t m_roomKey = 0;
  uint32_t m_clientIp = 0;
  uint32_t m_clientPort = 0;
  // What the signalling carries besides the ids: large rooms give their cdn business id and the
  // player's role (both 0 in team rooms).
  std::atomic<uint32_t> m_busId{0};
  uint32_t m_role = 0;

  // Join progress (task thread).
  std::atomic<bool> m_bJoinRetry{true};
  int64_t m_tokenTime = 0;
  int32_t m_quitTimeoutMs = 3000;
  int32_t m_accessIndex = 0;     // 1-based
  int64_t m_checkinStartMs = 0;  // the join reply's acceptance: the access addresses' time-outs count from it
  int64_t m_joinSendMs = 0;
  int64_t m_checkinSendMs = 0;   // also the team room's audio-open resend stamp
  bool m_bRetryFailReported = false;
  bool m_bJoinSendErrorTraced = false;
  int32_t m_lastPackageType = 6;
  bool m_bContinueRecv = false;
  // Datagrams of the access address that the dispatcher did not recognise.
  std::atomic<uint32_t> m_unrecognised{0};

  // In-room services: the RTCP QoS exchange, with the reply's time zone and configuration version
  // (task thread); translation and magic-voice settings (written by the game's thread; the
  // magic-voice type under m_lock).
  TransQosClient m_rtcpQos;
  std::atomic<int32_t> m_translateLanguage{-1};
  std::atomic<int32_t> m_translateType{-1};
  std::atomic<bool> m_bTranslateText{false};
  std::atomic<bool> m_bTranslateSpeech{false};
  std::atomic<bool> m_bTranslateReplyPending{false};
  std::atomic<bool> m_bTranslatePeriodic{false};
  std::atomic<bool> m_bTranslateSendNow{false};
  std::atomic<bool> m_bMagicVoiceEnable{false};
  std::string m_magicVoiceType;
  std::atomic<bool> m_bMagicVoicePeriodic{false};
  std::atomic<bool> m_bMagicVoiceFirstReply{false};
  std::atomic<bool> m_bMagicVoiceSendNow{false};
  bool m_bMagicVoiceLastState = false;

  // Saved record files (task thread): the room's first save check, and its last save (ms).
  bool m_bKqosFirstSave = true;
  int64_t m_lastKqosSaveMs = 0;

 private:
  // What the room's reports read of the statistics block, copied under the agent's lock: the task
  // thread resets the block (a room that goes offline) and writes its texts under that lock
  // while the game's thread reports the room (at a quit).
  struct StatCopy {
    std::string joinRequestText;
    std::string accessUrlText;
    std::string accessAddressText;
    uint64_t roomId = 0;
    int32_t memberId = 0;
    uint8_t joinResult = 0;
    int64_t joinDurationMs = 0;
    int32_t checkinCount = 0;
    uint8_t roomInfoFlag = 0;
  };
  StatCopy CopyStat();
  // The room's identity (and the platform texts of the report context) into a unit.
  static void SetRoomIdentity(XBReporterUnit* unit, const StatCopy& stat);

  // One unit packed as a record file of the records folder.
  static bool SaveUnit(const std::string& folder, const std::string& name, XBReporterUnit* unit);
  TraceKey m_sendErrKey;
  TraceKey m_updateAccessKey;
};

// The agents the registry creates: a team-room (and range-room) agent for type 1, a large-room
// agent for type 2. Null when they cannot be made.
RoomAgent* CreateSmallRoomAgent(TaskObject* task, MemberVoiceTable* memberVoice);
RoomAgent* CreateBigRoomAgent(TaskObject* task);

}  // namespace zorvan
