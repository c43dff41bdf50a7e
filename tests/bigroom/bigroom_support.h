// Helpers of the large-room tests: a large-room agent on the test's thread, and the loopback
// access server with the loopback room server in its large mode.
#pragma once
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "src/big_room_agent.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/teamroom/services_support.h"
#include "tests/teamroom/teamroom_support.h"

namespace nvtest {

constexpr uint32_t kSpeaker = 1;
constexpr uint32_t kAudience = 2;

// The constructor body links the two servers once both exist. Members are destroyed in reverse
// order, so rooms goes while access, which it was given, is still there.
struct LargeServers {
  LargeServers() {
    access.AddBusiness("app1", "key1");
    rooms.ServeJoinsOf(access);
  }
  AccessServerFixture access;
  TeamRoomServerFixture rooms;
};

class DirectBigRoom : public DirectAgent<zorvan::BigRoomAgent> {
 public:
  explicit DirectBigRoom(const std::string& name) { Attach(new zorvan::BigRoomAgent(&m_task), name); }

  int Join(const std::string& url, const std::string& openId, uint32_t role, int timeoutMs = 10000,
           const char* token = nullptr, int64_t tokenTime = 0) {
    // The return value tells only whether the request was accepted; the join result comes later
    // through JoinCodes(). Without a token the shorter overload is called and tokenTime is
    // ignored.
    TraceKey key("join", 11);
    const int rc = token == nullptr
                       ? agent->JoinNationalRoom(&key, url.c_str(), "app1", "key1", openId.c_str(),
                                                 agent->GetRoomName(), static_cast<int>(role), timeoutMs)
                       : agent->JoinNationalRoom(&key, url.c_str(), "app1", "key1", openId.c_str(),
                                                 agent->GetRoomName(), static_cast<int>(role), timeoutMs, token,
                                                 tokenTime);
    Pump();
    return rc;
  }
  // Joins and ticks until the join result; true for a successful join.
  bool JoinAndWait(const std::string& url, const std::string& openId, uint32_t role) {
    if (Join(url, openId, role) != 0) return false;
    TickUntil([&] { return !JoinCodes().empty(); });
    // The comparison wants exactly one code. A timeout leaves the list empty, and a failure or a
    // second result makes it differ, so each of these returns false.
    return JoinCodes() == std::vector<int>{zorvan::kRoomJoined};
  }
  int Quit(uint32_t keyId = 22) {
    TraceKey key("quit", keyId);
    const int rc = agent->QuitRoom(&key, agent->GetRoomName(), 5000);
    Pump();
    return rc;
  }
  // The lambda returns by value, so the caller gets a copy taken inside Read and can keep it while
  // later events arrive.
  std::vector<RoleEvent> Roles() {
    return events.Read([&] { return events.roles; });
  }
  std::vector<VoiceEvent> Voices() {
    return events.Read([&] { return events.voices; });
  }
};

}  // namespace nvtest
