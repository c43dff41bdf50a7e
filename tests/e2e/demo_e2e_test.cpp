// The main demo end to end, with shorter clips: the loopback operator and two player processes
// (one engine per process) in one team room, where each must hear the other within the delay
// budget, on a clean network and through loss and jitter; and in one large room, where the
// speaker is heard by the audience and not the other way.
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

// The operator and two players, A and B, with their speech clips in one room; `extraA` and
// `extraB` are further options of each player, `operatorOptions` of the operator.
class Demo {
 public:
  Demo() : a(dir.File("A")), b(dir.File("B")) {}
  void Run(const std::string& room, const std::vector<std::string>& extraA, const std::vector<std::string>& extraB,
           const std::vector<std::string>& operatorOptions = {}, int seconds = 8) {
    ASSERT_EQ(0, std::system(("mkdir -p " + a + " " + b).c_str()));
    ASSERT_TRUE(
        nvtest::Speak("Hello, this is player A. The blue team gathers at the north gate.", "en-us", a + "/mic.wav"))
        << "espeak-ng and sox are needed";
    ASSERT_TRUE(
        nvtest::Speak("Player B here. The bridge is down, we take the valley road.", "en-gb+f3", b + "/mic.wav"));

    e2e::Operator op = e2e::StartOperator(NV_OPERATOR_BIN, dir.path(), e2e::LoopbackEnvironment(), operatorOptions);
    ASSERT_FALSE(op.server.empty()) << "the operator did not start:\n" << nvtest::ReadFile(dir.File("operator.log"));
    auto player = [&](const std::string& name, const std::string& home, const std::vector<std::string>& extra) {
      std::vector<std::string> args{NV_PLAYER_BIN, "--server", op.server, "--room", room, "--name", name, "--open-id",
                                    "player-" + name, "--seconds", std::to_string(seconds), "--mic",
                                    home + "/mic.wav", "--speaker", home + "/speaker.wav", "--home", home, "--summary",
                                    home + "/summary", "--library-log", home + "/library.log"};
      args.insert(args.end(), extra.begin(), extra.end());
      return std::make_unique<Child>(args, op.playerEnv, home + "/player.log");
    };
    auto pa = player("A", a, extraA);
    auto pb = player("B", b, extraB);
    const int ra = pa->Wait(std::chrono::seconds(60)), rb = pb->Wait(std::chrono::seconds(60));
    op.child->Stop();
    op.child->Wait(std::chrono::seconds(5));
    logs = "\n--- A:\n" + nvtest::ReadFile(a + "/player.log") + "\n--- B:\n" + nvtest::ReadFile(b + "/player.log");
    ASSERT_EQ(0, ra) << logs;
    ASSERT_EQ(0, rb) << logs;
    sa = e2e::ReadSummary(a + "/summary");
    sb = e2e::ReadSummary(b + "/summary");
    operatorLog = nvtest::ReadFile(dir.File("operator.log"));
  }
  // What `listener` heard of `talker` over the whole time both were in the room, printed as the
  // demo prints it: nearly all the talker's speech in the listener's file, every talk spurt
  // matched (a loaded machine may cut one short, see HearingLimits) and within the delay budget.
  // Each spurt is printed, so that a failure shows which one and how it scored.
  void ExpectHeard(const char* name, const nvdemo::Summary& talker, const nvdemo::Summary& listener) {
    const nvdemo::MatchResult r = nvdemo::MatchPlayers(talker, listener);
    ASSERT_TRUE(r.ok) << name << ": " << r.error << logs;
    const double jitter =
        nvdemo::JitterBufferMs(listener.at("library_log"), std::atoi(talker.at("member").c_str()));
    std::printf("%s: mouth-to-ear delay %.0f ms (stretches %.0f..%.0f), jitter buffer %.0f ms of it, similarity %.2f "
                "(worst spurt %.2f), heard %.1f s of %.1f s spoken\n",
                name, r.delayMs, r.delayMinMs, r.delayMaxMs, jitter, r.similarity, r.minSimilarity, r.overlapSeconds,
                r.spokenSeconds);
    std::string spurts;
    for (const nvdemo::Stretch& st : r.stretches) {
      char line[160];
      std::snprintf(line, sizeof line, "  spurt from %5.1f s: delay %3.0f ms, similarity %.2f (%.1f s spoken)%s\n",
                    st.startSeconds, st.delayMs, st.similarity, st.spokenSeconds, st.inFile ? "" : ", outside the file");
      spurts += line;
    }
    std::printf("%s", spurts.c_str());
    EXPECT_EQ("", nvdemo::Judge(r, nvdemo::HearingLimits())) << name << "\n" << spurts << logs;
  }

  nvtest::TempDir dir;
  const std::string a, b;
  std::map<std::string, std::string> sa, sb;
  std::string logs, operatorLog;
};

TEST(DemoEndToEnd, TwoPlayersInATeamRoomHearEachOtherWithinTheDelayBudget) {
  Demo demo;
  ASSERT_NO_FATAL_FAILURE(demo.Run("e2e-team", {}, {}));
  const std::string &a = demo.a, &b = demo.b;
  auto &sa = demo.sa, &sb = demo.sb;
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
  const std::string& operatorLog = demo.operatorLog;
  for (const char* openId : {"player-A", "player-B"})
    for (const char* report : {"logid=702 (room link)", "logid=701 (engine)"}) {
      bool found = false;
      std::istringstream lines(operatorLog);
      for (std::string line; std::getline(lines, line);)
        found = found || (line.find(report) != std::string::npos &&
                          line.find(std::string("\"") + openId + "\", \"e2e-team\"") != std::string::npos);
      EXPECT_TRUE(found) << openId << " " << report << "\n" << operatorLog;
    }

  demo.ExpectHeard("B hears A", sa, sb);
  demo.ExpectHeard("A hears B", sb, sa);
}

// The same over a network that loses 5 % of what the room server sends down and delays each
// datagram by 0..40 ms (the operator's seeded impairment proxy between the players and the room
// server): every talk spurt is still heard, and none later than the budget. A little longer than
// the others, for more spurts to judge.
TEST(DemoEndToEnd, TwoPlayersHearEachOtherThroughLossAndJitter) {
  Demo demo;
  ASSERT_NO_FATAL_FAILURE(
      demo.Run("e2e-lossy", {}, {}, {"--impair-down", "loss=5,jitter=40", "--impair-seed", "1"}, 12));
  ASSERT_NE(demo.operatorLog.find("proxy udp://127.0.0.1:"), std::string::npos) << demo.operatorLog;
  // The proxy carried the room's traffic and lost some of it on the way down.
  const size_t counts = demo.operatorLog.find("proxy up in=");
  ASSERT_NE(counts, std::string::npos) << demo.operatorLog;
  const std::string line = demo.operatorLog.substr(counts, demo.operatorLog.find('\n', counts) - counts);
  std::printf("%s\n", line.c_str());
  EXPECT_EQ(line.find("down in=0 "), std::string::npos) << line;
  EXPECT_EQ(line.find("lost=0 sent", line.find("down")), std::string::npos) << line;
  demo.ExpectHeard("B hears A", demo.sa, demo.sb);
  demo.ExpectHeard("A hears B", demo.sb, demo.sa);
}

// A large room: A speaks (role 1), B listens (role 2). B hears A; A hears nothing of B. The
// operator's log shows every member's heartbeats 3 s apart and, at the quit, three exit requests
// and two quit requests of each player.
TEST(DemoEndToEnd, TheAudienceOfALargeRoomHearsTheSpeakerAndNotTheOtherWay) {
  Demo demo;
  ASSERT_NO_FATAL_FAILURE(demo.Run("e2e-large", {"--large", "--role", "1"}, {"--large", "--role", "2"}));
  const std::string& logs = demo.logs;
  for (const auto* s : {&demo.sa, &demo.sb}) EXPECT_EQ("1", s->at("joined")) << logs;
  EXPECT_EQ(demo.sa.at("role"), "1");
  EXPECT_EQ(demo.sb.at("role"), "2");
  for (const std::string& home : {demo.a, demo.b}) {
    const std::string log = nvtest::ReadFile(home + "/player.log");
    EXPECT_NE(log.find("OnJoinRoom code=8193 room=e2e-large"), std::string::npos) << log;
    EXPECT_NE(log.find("OnQuitRoom code=8198 room=e2e-large"), std::string::npos) << log;
  }
  demo.ExpectHeard("B (audience) hears A (speaker)", demo.sa, demo.sb);
  // The audience's microphone stays closed (not an anchor of the room) and the speaker receives
  // nothing; the room server would not pass an audience's voice on either.
  EXPECT_EQ(demo.sb["mic_result"], "8196");
  EXPECT_EQ(demo.sa["received"], "0") << "the speaker hears none of the audience" << logs;
  EXPECT_GT(std::atol(demo.sa["sent"].c_str()), 0);
  std::printf("A (speaker) sent %s packets and received %s; B (audience) sent %s\n", demo.sa["sent"].c_str(),
              demo.sa["received"].c_str(), demo.sb["sent"].c_str());

  // The room server's side, from the operator's log.
  std::map<std::string, std::vector<long>> beats;  // member -> arrival ms
  std::map<std::string, int> exits;
  int quits = 0;
  std::istringstream in(demo.operatorLog);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, what, room, member, role, ms;
    words >> kind >> what >> room >> member >> role >> ms;
    if (kind == "quit-large") ++quits;
    if (kind != "large") continue;
    if (what == "heartbeat") beats[member].push_back(std::atol(ms.substr(3).c_str()));
    if (what == "exit") ++exits[member];
  }
  ASSERT_EQ(beats.size(), 2u) << demo.operatorLog;
  for (const auto& m : beats) {
    ASSERT_GE(m.second.size(), 3u) << m.first;
    std::printf("heartbeats of %s:", m.first.c_str());
    // Whole seconds: the first heartbeat goes out when the join starts, the next at the third
    // whole second after it (2 to 3 s later), then every 3 s.
    for (size_t i = 1; i < m.second.size(); ++i) {
      const long gap = m.second[i] - m.second[i - 1];
      std::printf(" %ld", gap);
      EXPECT_GE(gap, i == 1 ? 2000 : 2700) << m.first;
      EXPECT_LE(gap, 3300) << m.first;
    }
    std::printf(" ms apart\n");
  }
  EXPECT_EQ(exits.size(), 2u);
  for (const auto& m : exits) EXPECT_EQ(m.second, 3) << m.first;
  EXPECT_EQ(quits, 4) << "two quit requests per player";
}

}  // namespace
