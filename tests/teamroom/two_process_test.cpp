// Two library instances in two processes (the library has one engine per process) in one team
// room through the loopback servers: both join with their member ids, list each other, hear each
// other's voice (bytes, member id, sequence), and when one quits the other sees it leave. Then the
// same over the media transport: the join answer switches it on, the loopback voice relay in
// front of the team-room server loses 10 % of the voice (seeded) and FEC restores most of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/cdnv_vister.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/voice_relay_fixture.h"
#include "tests/teamroom/teamroom_support.h"
#include "utils/src/log/log.h"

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

// Joins the room "squad" as "parent" through the access server; the agent once the join is
// reported (its code in `join`), none when no report came.
IRoomAgent* JoinAsParent(CDNVister& registry, nvtest::RoomEvents& events, const std::string& accessUrl,
                         std::pair<int, int>* join) {
  IRoomAgent* agent = registry.CreateRoomAgent(kRoomTypeTeam, "squad");
  if (agent == nullptr) return nullptr;
  agent->SetNotify(&events);
  TraceKey key("join", 1);
  if (agent->JoinTeamRoom(&key, accessUrl.c_str(), "app1", "key1", "parent", "squad", 10000) != 0 ||
      !nvtest::WaitUntil([&] { return events.Read([&] { return !events.joins.empty(); }); }, 15000)) {
    return nullptr;
  }
  *join = events.Read([&] { return events.joins[0]; });
  return agent;
}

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
  std::pair<int, int> join;
  IRoomAgent* agent = JoinAsParent(registry, events, access.Url(), &join);
  ASSERT_NE(agent, nullptr);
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

// Both members send 150 voice packets, 20 ms apart, through the transport; the relay drops 10 % of
// the voice data messages and redundant packets (NAKs stay off: only FEC restores). Raw loss is
// what the relay dropped of the voice data messages, residual loss what neither member heard.
TEST(TeamRoomTwoProcesses, ThroughTheTransportTheyHearEachOtherAndFecRestoresWhatTheRelayLost) {
  SetConsoleLogLevel(4);
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  nvtest::VoiceRelayFixture relay;
  relay.SetPongConfig({{2, 1}, {3, 1}, {3000, 9}});  // FEC made and restored: 3 data, 2 redundant
  nvtest::VoiceRelayFixture::Script lossy;
  lossy.seed = 39;
  lossy.drop = 0.10;
  relay.SetScript(lossy);
  access.AddBusiness("app1", "key1");
  rooms.ServeTransportJoinsOf(access, relay);
  const int voices = 150;

  CDNVister registry;
  registry.Init(nullptr);
  nvtest::RoomEvents events;
  std::pair<int, int> join;
  IRoomAgent* agent = JoinAsParent(registry, events, access.Url(), &join);
  ASSERT_NE(agent, nullptr);
  const int parentId = rooms.Assign("squad", "parent").memberId;
  EXPECT_EQ(join, std::make_pair(static_cast<int>(kRoomJoined), parentId));
  EXPECT_TRUE(agent->IsUseOstrin());

  Peer peer({NV_TEAMROOM_PEER, access.Url(), "app1", "key1", "squad", "child", std::to_string(voices), "1500"});
  ASSERT_TRUE(peer.Started());
  const int childId = rooms.Assign("squad", "child").memberId;
  ASSERT_EQ(peer.LineStarting("JOINED"), "JOINED 221 " + std::to_string(childId));
  ASSERT_FALSE(peer.LineStarting("MEMBERS").empty());
  ASSERT_TRUE(nvtest::WaitUntil([&] {
    std::vector<RoomMemberInfo> list(2);
    return agent->GetRoomMembers(list.data(), 2) == 2;
  }));
  for (int i = 0; i < voices; ++i) {
    const std::string payload = std::string("\x41\x02", 2) + "parent:" + std::to_string(i);
    EXPECT_EQ(agent->SendVoice(payload.data(), static_cast<int>(payload.size())), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string heardLine = peer.LineStarting("HEARD", 30000);
  ASSERT_FALSE(heardLine.empty());
  nvtest::WaitForSettledVoice(events, static_cast<size_t>(voices), 1500);

  // What each heard is what the other said, under its member id and sequence, each once (the
  // peer prints its VOICE lines after the count).
  const size_t childCount = std::stoul(heardLine.substr(6));
  ASSERT_TRUE(nvtest::WaitUntil([&] { return peer.Lines("VOICE").size() >= childCount; }));
  const auto childHeard = peer.Lines("VOICE");
  EXPECT_EQ(childHeard.size(), childCount);
  std::set<int> childSeqs;
  for (const std::string& line : childHeard) {
    std::istringstream in(line);
    std::string word, hex;
    int member = 0, seq = 0;
    in >> word >> member >> seq >> hex;
    EXPECT_EQ(member, parentId) << line;
    EXPECT_EQ(hex, Hex(std::string("\x41\x02", 2) + "parent:" + std::to_string(seq))) << line;
    EXPECT_TRUE(childSeqs.insert(seq).second) << line;
  }
  const auto parentHeard = events.Read([&] { return events.voices; });
  std::set<int> parentSeqs;
  for (const auto& v : parentHeard) {
    EXPECT_EQ(v.memberId, childId);
    EXPECT_EQ(v.payload, std::string("\x41\x02", 2) + "child:" + std::to_string(v.sequence));
    EXPECT_TRUE(parentSeqs.insert(v.sequence).second) << v.sequence;
  }
  const auto counts = relay.counts();
  const double raw = counts.voiceIn ? static_cast<double>(counts.voiceDropped) / counts.voiceIn : 0;
  const size_t heard = childSeqs.size() + parentSeqs.size();
  const double residual = 1.0 - static_cast<double>(heard) / (2.0 * voices);
  std::printf("through the transport, 10 %% seeded loss, FEC type 9: raw loss %.1f %% (%llu of %llu voice data "
              "messages dropped at the relay, %llu of %llu redundant packets), residual loss after restore %.2f %% "
              "(%zu of %d voice packets heard)\n",
              100 * raw, static_cast<unsigned long long>(counts.voiceDropped),
              static_cast<unsigned long long>(counts.voiceIn), static_cast<unsigned long long>(counts.redundantDropped),
              static_cast<unsigned long long>(counts.redundantIn), 100 * residual, heard, 2 * voices);
  EXPECT_GE(counts.voiceIn, static_cast<uint64_t>(2 * voices));
  EXPECT_GT(raw, 0.05);
  EXPECT_LT(raw, 0.15);
  EXPECT_LT(residual, raw);
  EXPECT_GT(childSeqs.size(), 0u);
  EXPECT_GT(parentSeqs.size(), 0u);

  TraceKey quitKey("quit", 2);
  EXPECT_EQ(agent->QuitRoom(&quitKey, "squad", 5000), 0);
  ASSERT_TRUE(nvtest::WaitUntil([&] { return events.Read([&] { return !events.quits.empty(); }); }));
  EXPECT_EQ(peer.LineStarting("LEFT"), "LEFT parent " + std::to_string(parentId));
  EXPECT_EQ(peer.LineStarting("QUITDONE"), "QUITDONE 222");
  EXPECT_EQ(peer.Wait(), 0);
  registry.Destory(agent);
  registry.Term();
  SetConsoleLogLevel(1);
}
