// Full-link QoS beside the audio engine's threads: a team room on the library's real audio engine
// and the virtual sound card, whose threads count their frames while the collector's ticks (here
// a thread of the test's, as the log-file thread ticks it) read and reset those counts for the
// stage reports, and whose nodes go away while the ticks go on; and an engine node that goes away
// while a report asks the stages. Run under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/framework/cap_mix.h"
#include "platform/sound/card.h"
#include "src/cdnv_vister.h"
#include "src/kqos_startup_report.h"
#include "src/proto/cdnv_proto_data.h"
#include "tests/facade/facade_fixture.h"
#include "tests/qos/flq_test_util.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/engine_voice_packet.h"
#include "tests/support/team_room_server_fixture.h"
#include "utils/src/common/settings.h"

using zorvan::FullLinkQoSCollectorImp;

namespace {

// The stage reports ("upstream" and "downstream") that carry the given stage.
size_t ReportsWithStage(const nvtest::FlqServerFixture& server, const char* name, const std::string& stage) {
  size_t n = 0;
  for (const auto& f : server.FramesNamed(name))
    if (f.frame.process.find(stage + "$") != std::string::npos) ++n;
  return n;
}

// Whether the thread `tid` of this process sleeps (blocked, for the threads here: on a lock).
bool Sleeping(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// A stage whose question holds the report until it is released.
struct HoldingStage : IQoSMonitor {
  void GetStat(char* text, int size, int* grade, int* value, bool* skip) override {
    asked.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::snprintf(text, static_cast<size_t>(size), "held");
    *grade = 5;
    *value = 0;
    *skip = false;
  }
  std::atomic<bool> asked{false};
  std::atomic<bool> release{false};
};

using FlqRoomReport = flqtest::AtFlqServer;

// Ticks the process-wide collector every 20 ms on a thread of its own, as the log-file thread does.
class Ticker {
 public:
  Ticker()
      : m_thread([this] {
          while (!m_stop.load()) {
            Q_Tick();
            m_ticks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Ticker() {
    m_stop.store(true);
    m_thread.join();
  }
  uint32_t Ticks() const { return m_ticks.load(); }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<uint32_t> m_ticks{0};
  std::thread m_thread;
};

// Another member's voice, sent by the room server to the player every 40 ms until it goes.
class OtherMember {
 public:
  OtherMember(nvtest::TeamRoomServerFixture& rooms, const nvtest::TeamRoomServerFixture::Seat& seat)
      : m_thread([this, &rooms, seat] {
          for (uint32_t seq = 1; !m_stop.load(); ++seq) {
            const std::vector<uint8_t> voice = nvtest::EngineVoicePacket(seq);
            zorvan::CDNVProtoDataPkg pkt(seat.roomId, 99, seq, voice.data(), static_cast<int32_t>(voice.size()), 1,
                                         zorvan::kCDNVFlavourTeam, 0);
            if (pkt.Pack()) {
              rooms.SendToMember(seat.roomId, static_cast<uint32_t>(seat.memberId),
                                 std::string(reinterpret_cast<const char*>(pkt.GetData()), pkt.GetLength()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
          }
        }) {}
  ~OtherMember() {
    m_stop.store(true);
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace

// An engine node that goes away while a report asks the stages leaves its stage before any of its
// own teardown: the report, which holds the stages while it asks them, asks it whole. (Left only
// when its base went, after the node's own part was gone, it answered as a half-destroyed object:
// a pure virtual call.)
TEST_F(FlqRoomReport, ANodeThatGoesAwayDuringAReportIsAskedWhole) {
  HoldingStage first;
  c.RegistProc(1, &first, "Cap-1");
  auto* mix = new ZorvanKiv::CapMix();
  mix->m_nIn = 3;  // frames went through: the stage is reported
  mix->m_nOut = 3;
  c.RegistProc(1, mix, "CapMix");
  c.AddStreamStat("r", 101, 0);
  clock.AdvanceMs(c.IntervalMs());
  std::thread report([&] { c.Tick(); });
  ASSERT_TRUE(flqtest::WaitUntil([&] { return first.asked.load(); }));
  std::atomic<long> tid{0};
  std::thread teardown([&] {
    tid.store(static_cast<long>(syscall(SYS_gettid)));
    delete mix;
  });
  EXPECT_TRUE(flqtest::WaitUntil([&] { return tid.load() != 0 && Sleeping(tid.load()); }))
      << "the node's destructor waits for the report";
  first.release.store(true);
  report.join();
  teardown.join();
  const auto frames = TickFor(2);
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame.name, "upstream");
  EXPECT_NE(frames[0].frame.process.find("Cap-1$held$0$5`CapMix$"), std::string::npos) << frames[0].frame.process;

  server.Clear();
  c.AddStreamStat("r", 101, 0);
  clock.AdvanceMs(c.IntervalMs());
  const auto next = TickFor(2);
  ASSERT_GE(next.size(), 1u);
  EXPECT_EQ(next[0].frame.process.find("CapMix$"), std::string::npos) << "the node has left its stage";
}

TEST(FlqRoom, StageReportsOfARunningRoomRaceNeitherTheFrameCountsNorTheNodesTeardown) {
  nvtest::FlqServerFixture server;
  Q_EnableFLQoS(true);
  FullLinkQoSCollectorImp::GetInstance().ClearEvents();
  Q_SetServerUrl(3, server.Url().c_str());
  Q_SetIntervalMs(3000);
  zorvan::SetSetting("config.service-url", "https://127.0.0.1:9/config");
  platform::sound::Card().ResetToDefaults();
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  access.AddBusiness("app1", "key1");
  rooms.ServeJoinsOf(access);
  zorvan::CDNVister registry;
  ZorvanKiv::SetSpeechEngineFactory(nullptr);  // the library's own audio engine
  {
    Ticker ticker;
    {
      nvtest::TestEngine engine(&registry);
      nvtest::RecordingNotify notify;
      ASSERT_EQ(engine.SetAppInfo("app1", "key1", "player1"), 0);
      ASSERT_EQ(engine.SetServerInfo(access.Url().c_str()), 0);
      ASSERT_EQ(engine.Init(), 0);
      ASSERT_EQ(engine.SetNotify(&notify), 0);
      ASSERT_EQ(engine.SetMode(NV_MODE_REALTIME), 0);
      ASSERT_EQ(engine.JoinTeamRoom("r", 10000), 0);
      ASSERT_TRUE(nvtest::PollUntilCall(engine, notify, "OnJoinRoom(8193", 15000));
      EXPECT_EQ(engine.OpenMic(), 0);
      EXPECT_EQ(engine.OpenSpeaker(), 0);
      {
        OtherMember other(rooms, rooms.Assign("r", "player1"));
        // Two reports of each direction with the engine's stages in them: the counts were read
        // and reset beside the threads that count.
        EXPECT_TRUE(flqtest::WaitUntil(
            [&] {
              engine.Poll();
              return ReportsWithStage(server, "upstream", "Cap-1") >= 2 &&
                     ReportsWithStage(server, "downstream", "Dmx") >= 2;
            },
            30000))
            << [&] {
                 std::string all;
                 for (const auto& f : server.Frames()) all += nvtest::FlqServerFixture::Describe(f) + "\n";
                 return all;
               }();
      }
      EXPECT_EQ(engine.QuitRoom("r", 10000), 0);
      zorvan::WaitKqosStartupReport(5000);
      // The facade and its audio engine go while the collector ticks on.
    }
    const uint32_t after = ticker.Ticks();
    EXPECT_TRUE(flqtest::WaitUntil([&] { return ticker.Ticks() > after + 5; })) << "the collector ticked on";
  }
  registry.Term();
  FullLinkQoSCollectorImp::GetInstance().ClearEvents();
  Q_SetIntervalMs(10000);
  zorvan::ClearAllSettings();
  platform::sound::Card().ResetToDefaults();
}
