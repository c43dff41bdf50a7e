// The room registry as the facade reaches it (ICDNVister through CDNVister::GetInstance), and the
// notify through which the registry reports its own results (ICDNVisterNotify). The order of the
// operations of both interfaces is fixed.
#pragma once
#include <cstdint>

#include "src/room_agent.h"

namespace ZorvanKiv {
class ISpeechEngine;
class IRSTSSend;
}  // namespace ZorvanKiv

namespace zorvan {

// Registry request results.
enum VisterResult {
  kVisterAuthKeyBusy = 162,  // a message-key request is already running
  kVisterSttBusy = 171,      // a speech-to-text request is already running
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

class CDNVister {
 public:
  // The process-wide registry, created on first call; never destroyed.
  static ICDNVister* GetInstance();
};

// The task pipe's transport switch: false (default) the in-memory ring, true the loopback
// socket pair. Read by the registry's task thread at every pipe operation.
void SetSocketPairSwitch(bool on);
bool GetSocketPairSwitch();

}  // namespace zorvan
