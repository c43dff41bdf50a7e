// The room registry as the facade reaches it (ICDNVister through CDNVister::GetInstance), the
// notify through which the registry reports its own results (ICDNVisterNotify), and the registry
// itself (CDNVister): the room agents by name, the one task thread that runs all room work, and
// the auth-key and speech-to-text requests. The order of the operations of both interfaces is
// fixed.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "src/cdnv_vister_requests.h"
#include "src/kqos_files.h"
#include "src/room_agent.h"
#include "src/task_object.h"

namespace ZorvanKiv {
class ISpeechEngine;
class IRSTSSend;
}  // namespace ZorvanKiv

namespace zorvan {

// Registry request results.
enum VisterResult {
  kVisterAuthKeyBusy = kAuthKeyBusy,  // a message-key request is already running
  kVisterSttBusy = kSttBusy,          // a speech-to-text request is already running
};

class ICDNVisterNotify {
 public:
  // status 322 with the key and four access addresses; 320 time-out, 321 refused, 420 network
  // error, 421 business not found (all texts empty on failures).
  virtual void OnApplyAuthKey(int status, const char* key, const char* address1, const char* address2,
                              const char* address3, const char* address4, const char* subBusinessId,
                              const char* miniAppId, const char* miniAppUrl) = 0;
  // status 332 with the file id and the recognised text; 330, 331, 420, 421 otherwise.
  virtual void OnSTT(int status, const char* fileId, const char* text) = 0;
  // After the registry removed a quit room: status 222.
  virtual void OnQuitFinally(const TraceKey* key, int status, const char* roomName, int memberId) = 0;

 protected:
  ~ICDNVisterNotify() = default;
};

class ICDNVister {
 public:
  virtual IRoomAgent* GetRoomAgent(const char* name) = 0;                                         // 0
  virtual IRoomAgent* GetRunningRoomAgent(const char* name) = 0;                                  // 1
  virtual IRoomAgent* GetSingleRoomAgent() = 0;                                                   // 2
  // type 1 team (and range) room, 2 national room; the existing agent when the name is taken.
  virtual IRoomAgent* CreateRoomAgent(int type, const char* name) = 0;                            // 3
  virtual int Destory(IRoomAgent*& agent) = 0;                                                    // 4
  virtual int Init(ZorvanKiv::ISpeechEngine* engine) = 0;                                         // 5
  virtual int InitReporter() = 0;                                                                 // 6
  virtual int RoomCount() = 0;                                                                    // 7
  virtual int CountJoinedRooms() = 0;                                                             // 8
  virtual int Term() = 0;                                                                         // 9
  virtual void SetNotify(ICDNVisterNotify* notify) = 0;                                           // 10
  // The busy probe of the ticker: the speech-translation sender, ticked on the task thread.
  virtual void SetBusyProbe(ZorvanKiv::IRSTSSend* probe) = 0;                                     // 11
  virtual int ApplyAuthKey(const char* url, const char* appId, const char* appKey, const char* openId,
                           int msTimeout, const char* token, uint64_t tokenTime) = 0;             // 12
  virtual int ApplyAuthKey(const char* url, const char* appId, const char* appKey, const char* openId,
                           int msTimeout) = 0;                                                    // 13
  virtual int SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey,
                           int msTimeout, int value, const char* token, uint64_t tokenTime) = 0;  // 14
  virtual int SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey,
                           int msTimeout, int value) = 0;                                         // 15
  virtual void EnableOfflineVoiceMode(bool enable) = 0;                                           // 16
  virtual void SetRoomActive(bool active) = 0;                                                    // 17
  virtual void SendVoiceToAll(const void* data, int length, int* heldBack, int* notSent) = 0;     // 18
  virtual void SetDisableKqosFile(int value) = 0;                                                 // 19
  // Takes the room's talking members: up to capacity / 2 (member id, status) pairs.
  virtual int GetMemberVoice(const char* roomName, uint32_t* out, int capacity) = 0;              // 20

 protected:
  ~ICDNVister() = default;
};

// A call from the game's side that uses a room agent (one it looked up or one it remembers) holds
// a RoomUse for as long as it uses it. A registry frees an agent it removed (its quit finished, or
// it went offline) only once no such call is running, so the task thread never frees a room under
// a call that still holds its pointer.
class RoomUse {
 public:
  RoomUse() { s_users.fetch_add(1); }
  ~RoomUse() { s_users.fetch_sub(1); }
  RoomUse(const RoomUse&) = delete;
  RoomUse& operator=(const RoomUse&) = delete;
  static bool AnyRunning() { return s_users.load() != 0; }

 private:
  static inline std::atomic<int> s_users{0};
};

// Ticker periods: with rooms (or while the busy probe answers busy), and without.
constexpr int32_t kTickerBusyUs = 10000;
constexpr int32_t kTickerIdleUs = 100000;

class CDNVister : public ICDNVister, public TaskObject {
 public:
  // The process-wide registry, created on first call; never destroyed.
  static ICDNVister* GetInstance();
  // CountJoinedRooms of the process-wide registry (for the full-link QoS collector).
  static int JoinedRoomCount();

  // Tests make registries of their own; the destructor ends the thread and deletes the agents.
  CDNVister();
  ~CDNVister() override;

  IRoomAgent* GetRoomAgent(const char* name) override;
  IRoomAgent* GetRunningRoomAgent(const char* name) override;
  IRoomAgent* GetSingleRoomAgent() override;
  IRoomAgent* CreateRoomAgent(int type, const char* name) override;
  // Posts the removal (task 24) and clears the caller's pointer; the agent stays in the table
  // until the task runs.
  int Destory(IRoomAgent*& agent) override;
  int Init(ZorvanKiv::ISpeechEngine* engine) override;
  int InitReporter() override;
  int RoomCount() override;
  int CountJoinedRooms() override;
  int Term() override;
  void SetNotify(ICDNVisterNotify* notify) override;
  void SetBusyProbe(ZorvanKiv::IRSTSSend* probe) override;
  int ApplyAuthKey(const char* url, const char* appId, const char* appKey, const char* openId, int msTimeout,
                   const char* token, uint64_t tokenTime) override;
  int ApplyAuthKey(const char* url, const char* appId, const char* appKey, const char* openId,
                   int msTimeout) override;
  int SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey, int msTimeout,
                   int value, const char* token, uint64_t tokenTime) override;
  int SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey, int msTimeout,
                   int value) override;
  void EnableOfflineVoiceMode(bool enable) override;
  void SetRoomActive(bool active) override;
  void SendVoiceToAll(const void* data, int length, int* heldBack, int* notSent) override;
  void SetDisableKqosFile(int value) override;
  int GetMemberVoice(const char* roomName, uint32_t* out, int capacity) override;

  int32_t TickerPeriodUs() const { return m_tickerPeriodUs.load(); }
  bool RoomActive() const { return m_roomActive.load(); }
  bool KqosFileDisabled() const { return m_disableKqosFile.load(); }
  // The clock time (ms) of the last offline-voice report check that was due; 0 before the first
  // process task.
  int64_t OfflineReportCheckMs() const { return m_offlineReportMs.load(); }
  MemberVoiceTable& MemberVoice() { return m_memberVoice; }

 private:
  // The payload of task 24: the agent and its key (keys are never reused, so a pointer whose
  // agent is gone is never mistaken for another).
  struct DestroyPayload {
    RoomAgent* agent;
    uint32_t key;
  };
  typedef void (ICDNVisterTask::*RoomRoutine)(int32_t, int32_t, void*);

  void OnJoinTask(int32_t p1, int32_t p2, void* data);
  void OnResetTask(int32_t p1, int32_t p2, void* data);
  void OnProcessTask(int32_t p1, int32_t p2, void* data);
  void OnTickerTask(int32_t p1, int32_t p2, void* data);
  void OnReceiverTask(int32_t p1, int32_t p2, void* data);
  void OnQuitTask(int32_t p1, int32_t p2, void* data);
  void OnAudienceTask(int32_t p1, int32_t p2, void* data);
  void OnReportTask(int32_t p1, int32_t p2, void* data);
  void OnAuthKeyTask(int32_t p1, int32_t p2, void* data);
  void OnSpeechToTextTask(int32_t p1, int32_t p2, void* data);
  void OnRoleTask(int32_t p1, int32_t p2, void* data);
  void OnCoordinateTask(int32_t p1, int32_t p2, void* data);
  void OnDestroyTask(int32_t p1, int32_t p2, void* data);
  void OnEngineSettingsTask(int32_t p1, int32_t p2, void* data);
  void OnUserInfoTask(int32_t p1, int32_t p2, void* data);

  // QoS reports of the registry (cdnv_vister_kqos.cpp). The offline-voice report every 10 s
  // while no room is active, when the counters hold something.
  void ReportOfflineVoiceWhenDue();
  void ReportOfflineVoice();
  // A destroyed room's record file, and the engine's once no room is left.
  void RemoveKqosFiles(const std::string& roomName, bool lastRoom);

  // Runs a room routine under the table lock on the agent of key p1, or on every agent for 0.
  void RunRoomTask(RoomRoutine routine, int32_t p1, int32_t p2, void* data);
  // The agents of key p1 (every agent for 0), collected under the table lock into *out (emptied
  // first; its capacity is kept).
  void Select(int32_t p1, bool skipOffline, std::vector<RoomAgent*>* out);
  IRoomAgent* FindByName(const char* name, bool runningOnly);
  void RemoveOfflineRooms();
  void DeleteAgent(RoomAgent* agent);
  // Both under the table lock, for an agent already out of the table: Retire frees it now or,
  // while a RoomUse is running, keeps it until FreeRetired finds none running (each tick).
  void Retire(RoomAgent* agent);
  void FreeRetired();

  std::atomic<ICDNVisterNotify*> m_notify{nullptr};
  CDNVisterRequests m_requests;
  std::atomic<bool> m_roomActive{false};
  std::atomic<bool> m_disableKqosFile{false};
  platform::CriticalSection m_tableLock;
  std::map<uint32_t, RoomAgent*> m_agents;  // under m_tableLock
  // The task thread's list of the agents of one task (reused: a tick allocates nothing).
  std::vector<RoomAgent*> m_taskAgents = std::vector<RoomAgent*>(16);
  std::vector<RoomAgent*> m_retired;        // under m_tableLock: removed, not yet freed
  std::atomic<int32_t> m_tickerPeriodUs{kTickerIdleUs};
  std::atomic<ZorvanKiv::ISpeechEngine*> m_engine{nullptr};
  MemberVoiceTable m_memberVoice;
  // The speech translation's sender that the ticker drives; replacing it waits for a tick that
  // is using it, so that its owner may go away once SetBusyProbe(nullptr) returned.
  std::mutex m_probeMu;
  ZorvanKiv::IRSTSSend* m_busyProbe = nullptr;  // under m_probeMu
  bool m_handlersRegistered = false;
  // Task thread: the saved records of the earlier run (taken at the first report task, handed
  // to the start-up report thread) and the time of the last offline-voice report check (ms, 0
  // before the first process task; read by observers).
  bool m_savedKqosTaken = false;
  std::vector<kqos_files::SavedRecord> m_savedKqos;
  std::atomic<int64_t> m_offlineReportMs{0};
};

}  // namespace zorvan
