// Two library instances in two processes (the library has one engine per process) in one team
// room through the loopback servers: both join with their member ids, list each other, hear each
// other's voice (bytes, member id, sequence), and when one quits the other sees it leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/cdnv_vister.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/teamroom/teamroom_support.h"

extern char** environ;

using namespace zorvan;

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

// The peer program with its standard output read line by line.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    m_reader = std::thread([this, fd = fds[0]] {
      FILE* in = fdopen(fd, "r");
      char line[8192];
      while (in != nullptr && fgets(line, sizeof(line), in) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::lock_guard<std::mutex> lock(m_mu);
        m_lines.push_back(text);
        m_cv.notify_all();
      }
      if (in != nullptr) fclose(in);
    });
  }
  ~Peer() {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      Wait();
    }
    if (m_reader.joinable()) m_reader.join();
  }
  bool Started() const { return m_pid > 0; }
  // The first line that begins with `prefix`, waiting for it up to `ms`.
  std::string LineStarting(const std::string& prefix, int ms = 15000) {
    std::unique_lock<std::mutex> lock(m_mu);
    std::string found;
    m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const std::string& l : m_lines) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> Lines(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_mu);
    std::vector<std::string> out;
    for (const std::string& l : m_lines) {
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
  }
  int Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  std::thread m_reader;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
};

}  // namespace

TEST(TeamRoomTwoProcesses, MembersJoinHearEachOtherAndSeeTheQuit) {
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  access.AddBusiness("app1", "key1");
  rooms.ServeJoinsOf(access);
  const int voices = 5;

  CDNVister registry;
  registry.Init(nullptr);
  nvtest::RoomEvents events;
  IRoomAgent* agent = registry.CreateRoomAgent(kRoomTypeTeam, "squad");
  ASSERT_NE(agent, nullptr);
  agent->SetNotify(&events);
  TraceKey key("join", 1);
  ASSERT_EQ(agent->JoinTeamRoom(&key, access.Url().c_str(), "app1", "key1", "parent", "squad", 10000), 0);
  ASSERT_TRUE(nvtest::WaitUntil([&] { return events.Read([&] { return !events.joins.empty(); }); }));
  const auto join = events.Read([&] { return events.joins[0]; });
  const int parentId = rooms.Assign("squad", "parent").memberId;
  EXPECT_EQ(join, std::make_pair(static_cast<int>(kRoomJoined), parentId));

  Peer peer({NV_TEAMROOM_PEER, access.Url(), "app1", "key1", "squad", "child", std::to_string(voices)});
  ASSERT_TRUE(peer.Started());
  const int childId = rooms.Assign("squad", "child").memberId;
  EXPECT_EQ(peer.LineStarting("JOINED"), "JOINED 221 " + std::to_string(childId));
  const std::string members = peer.LineStarting("MEMBERS");
  EXPECT_NE(members.find(" parent:" + std::to_string(parentId)), std::string::npos) << members;
  EXPECT_NE(members.find(" child:" + std::to_string(childId)), std::string::npos) << members;

  // The parent lists the child once the child's 519 was relayed.
  ASSERT_TRUE(nvtest::WaitUntil([&] {
    std::vector<RoomMemberInfo> list(2);
    if (agent->GetRoomMembers(list.data(), 2) != 2) return false;
    return (list[0].openId == "child" && static_cast<int>(list[0].memberId) == childId) ||
           (list[1].openId == "child" && static_cast<int>(list[1].memberId) == childId);
  }));

  for (int i = 0; i < voices; ++i) {
    const std::string payload = std::string("\x41\x02", 2) + "parent:" + std::to_string(i);
    EXPECT_EQ(agent->SendVoice(payload.data(), static_cast<int>(payload.size())), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child heard the parent's packets in order, under the parent's member id.
  ASSERT_FALSE(peer.LineStarting("VOICE " + std::to_string(parentId) + " " + std::to_string(voices - 1)).empty());
  const auto heard = peer.Lines("VOICE");
  ASSERT_EQ(heard.size(), static_cast<size_t>(voices));
  for (int i = 0; i < voices; ++i) {
    const std::string payload = std::string("\x41\x02", 2) + "parent:" + std::to_string(i);
    EXPECT_EQ(heard[static_cast<size_t>(i)],
              "VOICE " + std::to_string(parentId) + " " + std::to_string(i) + " " + Hex(payload));
  }
  // And the parent heard the child's.
  ASSERT_TRUE(nvtest::WaitUntil([&] { return events.Read([&] { return events.voices.size() >= 5u; }); }));
  const auto got = events.Read([&] { return events.voices; });
  for (int i = 0; i < voices; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[static_cast<size_t>(i)].payload, std::string("\x41\x02", 2) + "child:" + std::to_string(i));
    EXPECT_EQ(got[static_cast<size_t>(i)].memberId, childId);
    EXPECT_EQ(got[static_cast<size_t>(i)].sequence, i);
  }

  // The parent quits: its quit completes, and the child sees it leave (then quits itself).
  TraceKey quitKey("quit", 2);
  EXPECT_EQ(agent->QuitRoom(&quitKey, "squad", 5000), 0);
  ASSERT_TRUE(nvtest::WaitUntil([&] { return events.Read([&] { return !events.quits.empty(); }); }));
  EXPECT_EQ(events.Read([&] { return events.quits; }), std::vector<int>{kRoomQuitDone});
  EXPECT_EQ(peer.LineStarting("LEFT"), "LEFT parent " + std::to_string(parentId));
  EXPECT_EQ(peer.LineStarting("QUITDONE"), "QUITDONE 222");
  EXPECT_EQ(peer.Wait(), 0);
  registry.Destory(agent);
  registry.Term();
}
