// The main demo end to end, with shorter clips: the loopback operator and two player processes
// (one engine per process) in one team room; each must hear the other within the delay budget.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"
#include "tools/voice_match/voice_match.h"

namespace {

using e2e::Child;

constexpr double kMaxDelayMs = 400;
constexpr double kMinSimilarity = 0.5;  // clean speech over Opus scores about 0.8 and more

TEST(DemoEndToEnd, TwoPlayersInATeamRoomHearEachOtherWithinTheDelayBudget) {
  nvtest::TempDir dir;
  const std::string a = dir.File("A"), b = dir.File("B");
  ASSERT_EQ(0, std::system(("mkdir -p " + a + " " + b).c_str()));
  ASSERT_TRUE(
      nvtest::Speak("Hello, this is player A. The blue team gathers at the north gate.", "en-us", a + "/mic.wav"))
      << "espeak-ng and sox are needed";
  ASSERT_TRUE(nvtest::Speak("Player B here. The bridge is down, we take the valley road.", "en-gb+f3", b + "/mic.wav"));

  e2e::Operator op = e2e::StartOperator(NV_OPERATOR_BIN, dir.path(), e2e::LoopbackEnvironment());
  ASSERT_FALSE(op.server.empty()) << "the operator did not start:\n" << nvtest::ReadFile(dir.File("operator.log"));
  const std::string& server = op.server;
  const std::vector<std::string>& playerEnv = op.playerEnv;

  auto player = [&](const std::string& name, const std::string& home) {
    return std::make_unique<Child>(
        std::vector<std::string>{NV_PLAYER_BIN, "--server", server, "--room", "e2e-team", "--name", name, "--open-id",
                                 "player-" + name, "--seconds", "8", "--mic", home + "/mic.wav", "--speaker",
                                 home + "/speaker.wav", "--home", home, "--summary", home + "/summary",
                                 "--library-log", home + "/library.log"},
        playerEnv, home + "/player.log");
  };
  auto pa = player("A", a);
  auto pb = player("B", b);
  const int ra = pa->Wait(std::chrono::seconds(60)), rb = pb->Wait(std::chrono::seconds(60));
  op.child->Stop();
  op.child->Wait(std::chrono::seconds(5));
  const std::string logs =
      "\n--- A:\n" + nvtest::ReadFile(a + "/player.log") + "\n--- B:\n" + nvtest::ReadFile(b + "/player.log");
  ASSERT_EQ(0, ra) << logs;
  ASSERT_EQ(0, rb) << logs;

  auto sa = e2e::ReadSummary(a + "/summary"), sb = e2e::ReadSummary(b + "/summary");
  EXPECT_EQ("1", sa["joined"]);
  EXPECT_EQ("1", sb["joined"]);
  EXPECT_NE(sa["member"], sb["member"]);
  // The main road reaches every callback it names: joined, the other member talking, quit.
  for (const auto& who : {std::make_pair(a, sb["member"]), std::make_pair(b, sa["member"])}) {
    const std::string log = nvtest::ReadFile(who.first + "/player.log");
    EXPECT_NE(log.find("OnJoinRoom code=8193 room=e2e-team"), std::string::npos) << log;
    EXPECT_NE(log.find("OnMemberVoice member=" + who.second + " status=1"), std::string::npos) << log;
    EXPECT_NE(log.find("OnQuitRoom code=8198 room=e2e-team"), std::string::npos) << log;
  }

  // Each player's room link and engine reports reached the operator's collector and are logged
  // decoded, one line each.
  const std::string operatorLog = nvtest::ReadFile(dir.File("operator.log"));
  for (const char* openId : {"player-A", "player-B"})
    for (const char* report : {"logid=702 (room link)", "logid=701 (engine)"}) {
      bool found = false;
      std::istringstream lines(operatorLog);
      for (std::string line; std::getline(lines, line);)
        found = found || (line.find(report) != std::string::npos &&
                          line.find(std::string("\"") + openId + "\", \"e2e-team\"") != std::string::npos);
      EXPECT_TRUE(found) << openId << " " << report << "\n" << operatorLog;
    }

  struct Direction {
    const char* name;
    std::string talker, listener;
    int talkerMember;
  } directions[] = {{"B hears A", a, b, std::atoi(sa["member"].c_str())},
                    {"A hears B", b, a, std::atoi(sb["member"].c_str())}};
  for (const Direction& d : directions) {
    const nvdemo::MatchResult r =
        nvdemo::MatchFiles(d.talker + "/mic.wav", d.talker + "/speaker.wav", d.listener + "/speaker.wav");
    ASSERT_TRUE(r.ok) << d.name << ": " << r.error << logs;
    const double jitter = nvdemo::JitterBufferMs(d.listener + "/library.log", d.talkerMember);
    std::printf("%s: mouth-to-ear delay %.0f ms (stretches %.0f..%.0f), jitter buffer %.0f ms of it, similarity %.2f\n",
                d.name, r.delayMs, r.delayMinMs, r.delayMaxMs, jitter, r.similarity);
    EXPECT_GE(r.similarity, kMinSimilarity) << d.name << logs;
    EXPECT_LE(r.delayMs, kMaxDelayMs) << d.name;
  }
}

}  // namespace
