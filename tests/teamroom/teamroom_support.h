// Helpers of the room tests (team and large rooms) and of their peer program: a room notify that
// records what the agent reports, and an agent driven by the test's own thread (its posted tasks
// pumped and its ticks called by hand, so that a manual clock decides every time-out).
#pragma once
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/room_agent.h"
#include "src/small_room_agent.h"
#include "src/task_object.h"

namespace nvtest {

struct VoiceEvent {
  std::string payload;
  uint64_t roomId = 0;
  int memberId = 0;
  int sequence = 0;
  int kind = 0;
};

struct MemberEvent {
  int status = 0;
  int memberId = 0;
  std::string openId;
};

struct RoleEvent {
  int code = 0;
  int memberId = 0;
  int role = 0;
};

struct ServiceEvent {
  std::string what;  // "translate", "magic", "text", "user" (member information) or "upload"
  int code = 0;      // the error code (text: the member id; user, upload: the result code)
  std::string text;  // magic voice: the type; text: the text; user: the entry text
  bool enabled = false;
};

// Thread-safe record of one agent's notifications.
class RoomEvents : public zorvan::IRoomAgentNotify {
 public:
  void OnJoinDone(const TraceKey*, int status, const char*, int memberId) override {
    Locked([&] { joins.push_back({status, memberId}); });
  }
  void OnStatusUpdate(int status, const char*, int) override { Locked([&] { statuses.push_back(status); }); }
  void OnRecvVoiceData(const void* data, int length, uint32_t low, uint32_t high, int memberId, int sequence,
                       int kind) override {
    VoiceEvent e;
    e.payload.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    e.roomId = (static_cast<uint64_t>(high) << 32) | low;
    e.memberId = memberId;
    e.sequence = sequence;
    e.kind = kind;
    Locked([&] { voices.push_back(e); });
  }
  void OnQuitDone(const TraceKey*, int status, const char*, int) override {
    Locked([&] { quits.push_back(status); });
  }
  void OnRoleChanged(int code, const char*, int memberId, int role) override {
    Locked([&] { roles.push_back({code, memberId, role}); });
  }
  void OnRoomMemberStatus(int status, const char*, int memberId, const char* openId) override {
    Locked([&] { members.push_back({status, memberId, openId ? openId : ""}); });
  }
  void OnQueryUserInfo(int status, const char*, const char* text) override {
    Locked([&] { services.push_back({"user", status, text ? text : "", false}); });
  }
  void OnLumoMemberVoice(const char*, const uint16_t* ids, int count) override {
    Locked([&] { lumo.assign(ids, ids + count); });
  }
  void OnUpdateUserInfo(int status, const char*, int) override {
    Locked([&] { services.push_back({"upload", status, "", false}); });
  }
  void UpdateMemVol_Mem(const char* customId, int memberId) override {
    Locked([&] { volumes.push_back({customId ? customId : "", memberId}); });
  }
  void OnEnableTranslate(const char*, int type, int error, int) override {
    Locked([&] { services.push_back({"translate", error, std::to_string(type), false}); });
  }
  void OnEnableMagicVoice(const char*, const char* type, bool enabled, int error, const char*) override {
    Locked([&] { services.push_back({"magic", error, type ? type : "", enabled}); });
  }
  void OnRealTimeTranslateText(const char*, uint32_t memberId, const char*, uint32_t, const char* text) override {
    Locked([&] { services.push_back({"text", static_cast<int>(memberId), text ? text : "", false}); });
  }

  template <class F>
  auto Read(F f) -> decltype(f()) {
    std::lock_guard<std::mutex> lock(mu);
    return f();
  }
  void Clear() {
    Locked([&] {
      joins.clear();
      statuses.clear();
      voices.clear();
      quits.clear();
      members.clear();
      volumes.clear();
      lumo.clear();
      roles.clear();
      services.clear();
    });
  }

  std::mutex mu;
  std::vector<std::pair<int, int>> joins;  // (code, member id)
  std::vector<int> statuses;
  std::vector<VoiceEvent> voices;
  std::vector<int> quits;
  std::vector<MemberEvent> members;
  std::vector<std::pair<std::string, int>> volumes;  // (custom id, member id)
  std::vector<uint16_t> lumo;
  std::vector<RoleEvent> roles;
  std::vector<ServiceEvent> services;

 private:
  template <class F>
  void Locked(F f) {
    std::lock_guard<std::mutex> lock(mu);
    f();
  }
};

inline bool WaitUntil(const std::function<bool()>& done, int realMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Until `count` voice packets came, or none came for settleMs (15 s at most): the wait of a
// member on a lossy path.
inline void WaitForSettledVoice(RoomEvents& events, size_t count, int settleMs) {
  size_t last = 0;
  auto changed = std::chrono::steady_clock::now();
  const auto end = changed + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    const size_t n = events.Read([&] { return events.voices.size(); });
    if (n >= count) return;
    if (n != last) {
      last = n;
      changed = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - changed > std::chrono::milliseconds(settleMs)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// An agent on the test's thread. Tasks the agent posts wait in the task object's ring until Pump
// hands them to the agent's routines (the engine settings of task 25 are kept).
template <class Agent>
class DirectAgent {
 public:
  DirectAgent() { m_task.Start(); }
  virtual ~DirectAgent() {
    if (agent) agent->RunReset();
  }

  void Pump() {
    zorvan::TaskHeader h;
    while (m_task.Pipe().RingFree() != zorvan::kTaskRingBytes && m_task.Pipe().Read(&h, m_buffer, 0) == 0) {
      void* data = h.len > 0 ? m_buffer : nullptr;
      switch (h.id) {
        case zorvan::kTaskJoin: agent->JoinRoomRoutine(h.p1, h.p2, data); break;
        case zorvan::kTaskReset: agent->ResetRoutine(h.p1, h.p2, data); break;
        case zorvan::kTaskReceiver: agent->EnableReceiverRoutine(h.p1, h.p2, data); break;
        case zorvan::kTaskQuit: agent->QuitRoomRoutine(h.p1, h.p2, data); break;
        case zorvan::kTaskAudience: agent->SetAudienceRoutine(h.p1, h.p2, data); break;
        case zorvan::kTaskRole:
          static_cast<zorvan::ICDNVisterTask*>(agent.get())->ChangeRole(h.p1, h.p2, data);
          break;
        case zorvan::kTaskUserInfo: agent->QueryUserInfoRoutine(h.p1, h.p2, data); break;
        case zorvan::kTaskEngineSettings:
          engineSettings.emplace_back(m_buffer, m_buffer + h.len);
          break;
        default: break;
      }
    }
  }
  void Tick() {
    Pump();
    agent->Tick(0, 0, nullptr);
  }
  // Ticks until `done` holds or the real time is up; `betweenTicks` (when set) runs after each
  // tick, for a test that moves a manual clock along.
  bool TickUntil(const std::function<bool()>& done, int realMs = 5000) {
    return WaitUntil(
        [&] {
          Tick();
          if (betweenTicks) betweenTicks();
          return done();
        },
        realMs);
  }
  // Sends, through `send`, a packet of an unknown tag (which the agent counts as unrecognised)
  // after what the test sent it before on the same path, and ticks until the agent has read it:
  // what the earlier datagrams did is done, and what they must not do has had its chance. For
  // earlier datagrams that the agent does not count as unrecognised themselves. False when it
  // was not read in time.
  bool ReadThrough(const std::function<bool(const std::string&)>& send, int realMs = 5000) {
    const uint32_t before = agent->UnrecognisedCount();
    if (!send(std::string("\x01\x02\x03\x04mark", 8))) return false;
    return TickUntil([&] { return agent->UnrecognisedCount() > before; }, realMs);
  }
  std::vector<int> JoinCodes() {
    return events.Read([&] {
      std::vector<int> codes;
      for (const auto& j : events.joins) codes.push_back(j.first);
      return codes;
    });
  }

  std::function<void()> betweenTicks;
  RoomEvents events;
  std::unique_ptr<Agent> agent;
  std::vector<std::vector<uint8_t>> engineSettings;

 protected:
  void Attach(Agent* created, const std::string& name) {
    agent.reset(created);
    agent->SetRoomName(name.c_str());
    agent->SetNotify(&events);
  }
  zorvan::TaskObject m_task;

 private:
  uint8_t m_buffer[zorvan::kTaskBufferBytes];
};

// A team-room agent on the test's thread.
class DirectRoom : public DirectAgent<zorvan::SmallRoomAgent> {
 public:
  explicit DirectRoom(const std::string& name) { Attach(new zorvan::SmallRoomAgent(&m_task, &memberVoice), name); }
  // The agent goes first: its reset clears the member-voice table of this object.
  ~DirectRoom() override {
    agent->RunReset();
    agent.reset();
  }

  int Join(const std::string& url, const std::string& openId, int timeoutMs = 10000,
           const std::string& businessId = "app1", const std::string& businessKey = "key1") {
    TraceKey key("join", 1);
    const int rc = agent->JoinTeamRoom(&key, url.c_str(), businessId.c_str(), businessKey.c_str(), openId.c_str(),
                                       agent->GetRoomName(), timeoutMs);
    Pump();
    return rc;
  }
  // Joins and ticks until the join result; true for a successful join.
  bool JoinAndWait(const std::string& url, const std::string& openId, int timeoutMs = 10000) {
    if (Join(url, openId, timeoutMs) != 0) return false;
    TickUntil([&] { return !JoinCodes().empty(); });
    return JoinCodes() == std::vector<int>{zorvan::kRoomJoined};
  }
  std::vector<zorvan::RoomMemberInfo> Members() {
    std::vector<zorvan::RoomMemberInfo> out(static_cast<size_t>(agent->GetRoomMembers(nullptr, 0)));
    if (!out.empty()) agent->GetRoomMembers(out.data(), static_cast<int>(out.size()));
    return out;
  }

  zorvan::MemberVoiceTable memberVoice;
};

}  // namespace nvtest
