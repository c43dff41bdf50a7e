// The second member of the two-process team-room test: a library instance of its own (the room
// registry with its task thread and one team-room agent) that joins a room through the loopback
// servers, sends a few voice packets and reports on standard output, one line each:
//
//   JOINED <code> <member id>
//   MEMBERS <open id>:<member id> ...     (once another member is listed)
//   VOICE <member id> <sequence> <payload as hex>   (each voice packet received)
//   LEFT <open id> <member id>            (the other member quit)
//   QUITDONE <code>
//   TIMEOUT <stage>                       (and exit code 3)
//   HEARD <count>                         (with a settle time: how many voice packets came)
//
// usage: teamroom_peer <access url> <business id> <business key> <room> <open id> <voice count>
//                      [<settle ms>]
// With a settle time (a lossy path) it waits for the other member's voice until all came or none
// came for that long, instead of failing when packets are missing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "src/cdnv_vister.h"
#include "tests/teamroom/teamroom_support.h"
#include "utils/src/log/log.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void Line(const std::string& text) {
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr,
                 "usage: %s <access url> <business id> <business key> <room> <open id> <voice count> [<settle ms>]\n",
                 argv[0]);
    return 2;
  }
  const int settleMs = argc == 8 ? std::atoi(argv[7]) : 0;
  const std::string url = argv[1], businessId = argv[2], businessKey = argv[3], room = argv[4], openId = argv[5];
  const int voiceCount = std::atoi(argv[6]);
  SetConsoleLogLevel(4);

  nvtest::RoomEvents events;
  int rc = 0;
  {
    zorvan::CDNVister registry;
    registry.Init(nullptr);
    zorvan::IRoomAgent* agent = registry.CreateRoomAgent(zorvan::kRoomTypeTeam, room.c_str());
    agent->SetNotify(&events);
    TraceKey key("join", 1);
    agent->JoinTeamRoom(&key, url.c_str(), businessId.c_str(), businessKey.c_str(), openId.c_str(), room.c_str(),
                        10000);
    auto fail = [&](const char* stage) {
      Line(std::string("TIMEOUT ") + stage);
      rc = 3;
    };
    if (!nvtest::WaitUntil([&] { return events.Read([&] { return !events.joins.empty(); }); }, 15000)) {
      fail("join");
    } else {
      const auto join = events.Read([&] { return events.joins[0]; });
      Line("JOINED " + std::to_string(join.first) + " " + std::to_string(join.second));
      if (join.first != zorvan::kRoomJoined) rc = 4;
    }
    std::vector<zorvan::RoomMemberInfo> members;
    if (rc == 0 && !nvtest::WaitUntil([&] {
          members.assign(static_cast<size_t>(agent->GetRoomMembers(nullptr, 0)), zorvan::RoomMemberInfo());
          return members.size() >= 2 &&
                 agent->GetRoomMembers(members.data(), static_cast<int>(members.size())) >= 2;
        })) {
      fail("members");
    }
    std::string other;
    nvtest::MemberEvent gone;
    if (rc == 0) {
      std::string text = "MEMBERS";
      for (const auto& m : members) {
        text += " " + m.openId + ":" + std::to_string(m.memberId);
        if (m.openId != openId) other = m.openId;
      }
      Line(text);
      // The engine's capture thread would hand over one packet every 20 ms.
      for (int i = 0; i < voiceCount; ++i) {
        const std::string payload = std::string("\x41\x02", 2) + openId + ":" + std::to_string(i);
        agent->SendVoice(payload.data(), static_cast<int>(payload.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (rc == 0 && settleMs > 0) {
      nvtest::WaitForSettledVoice(events, static_cast<size_t>(voiceCount), settleMs);
      Line("HEARD " + std::to_string(events.Read([&] { return events.voices.size(); })));
    } else if (rc == 0 && !nvtest::WaitUntil([&] {
                 return events.Read([&] { return events.voices.size() >= static_cast<size_t>(voiceCount); });
               })) {
      fail("voice");
    }
    if (rc == 0) {
      for (const auto& v : events.Read([&] { return events.voices; })) {
        Line("VOICE " + std::to_string(v.memberId) + " " + std::to_string(v.sequence) + " " + Hex(v.payload));
      }
      if (!nvtest::WaitUntil(
              [&] {
                return events.Read([&] {
                  for (const auto& m : events.members) {
                    if (m.status == static_cast<int>(zorvan::kMemberGone) && m.openId == other) {
                      gone = m;
                      return true;
                    }
                  }
                  return false;
                });
              },
              15000)) {
        fail("leave");
      }
    }
    if (rc == 0) {
      Line("LEFT " + gone.openId + " " + std::to_string(gone.memberId));
      TraceKey quitKey("quit", 2);
      agent->QuitRoom(&quitKey, room.c_str(), 5000);
      if (nvtest::WaitUntil([&] { return events.Read([&] { return !events.quits.empty(); }); })) {
        Line("QUITDONE " + std::to_string(events.Read([&] { return events.quits[0]; })));
      } else {
        fail("quit");
      }
    }
    registry.Destory(agent);
    nvtest::WaitUntil([&] { return registry.RoomCount() == 0; });
    registry.Term();
  }
  return rc;
}
