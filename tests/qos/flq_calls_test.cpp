// The Q_* calls and the process-wide collector: the switch (off: nothing is posted or ticked),
// texts cut at 255 characters, the trace ids, the monitors' grade, and a facade join and quit
// whose traces reach the loopback full-link QoS server without the token, the application key
// or the room key.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/seam.h"
#include "src/ThreadLogFile.h"
#include "src/cdnv_vister.h"
#include "src/kqos_startup_report.h"
#include "tests/facade/facade_fixture.h"
#include "tests/qos/flq_test_util.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/engine_fakes.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/settings.h"

using zorvan::FullLinkQoSCollectorImp;

namespace {

FullLinkQoSCollectorImp& Collector() { return FullLinkQoSCollectorImp::GetInstance(); }

// The process-wide collector pointed at a loopback server, with its queues empty.
struct ProcessCollectorAt {
  explicit ProcessCollectorAt(const nvtest::FlqServerFixture& server) {
    Q_EnableFLQoS(true);
    Collector().ClearEvents();
    Q_SetServerUrl(3, server.Url().c_str());
    Q_Tick();
    EXPECT_TRUE(Collector().IsConnected());
  }
  ~ProcessCollectorAt() { Q_EnableResend(false); }
};

std::vector<nvtest::FlqReceived> TickUntilNamed(const nvtest::FlqServerFixture& server, const std::string& name) {
  std::vector<nvtest::FlqReceived> got;
  flqtest::WaitUntil([&] {
    Q_Tick();
    got = server.FramesNamed(name);
    return !got.empty();
  });
  return got;
}

struct Monitor : IQoSMonitor {
  void GetStat(char*, int, int*, int*, bool*) override {}
};

}  // namespace

TEST(FlqCalls, WithTheSwitchOffNothingIsPostedOrTickedButResendAndIntervalStillApply) {
  Q_EnableFLQoS(true);
  Collector().ClearEvents();
  const TraceKey key("SetMode", 1);
  Q_Trace(&key, 1000, "mode:%d", 1);
  EXPECT_EQ(Collector().QueuedEvents(), 1u);
  Q_EnableFLQoS(false);
  EXPECT_FALSE(Q_IsFLQoSEnabled());
  EXPECT_EQ(Collector().QueuedEvents(), 0u) << "switching off empties the queues";

  const uint64_t ids[2] = {1, 2};
  Monitor m;
  const std::vector<std::function<void()>> calls = {
      [&] { Q_Trace(&key, 1000, "x"); },
      [&] { Q_Return(&key, 0, 5, "x"); },
      [&] { Q_SubTrace(&key, "s", "x"); },
      [&] { Q_SubReturn(&key, "s", 0, 5, "x"); },
      [&] { Q_Process(&key, "x"); },
      [&] { Q_SubProcess(&key, "s", "x"); },
      [&] { Q_AttachRoomName(&key, "r", 1); },
      [&] { Q_AttachRoomInfo(&key, ids); },
      [&] { Q_StreamStat("r", 101, 0); },
      [&] { Q_ThreadTick(1); },
      [&] { Q_SetServerUrl(3, "udp://127.0.0.1:9"); },
      [&] { Q_RegistProc(1, &m, "Cap-%d", 1); },
  };
  for (const auto& call : calls) call();
  EXPECT_EQ(Collector().QueuedEvents(), 0u);

  zorvan::FlqEvent e = {};
  e.kind = zorvan::kFlqEvThreadTick;
  Collector().PostEvent(e);
  Q_Tick();
  EXPECT_EQ(Collector().QueuedEvents(), 1u) << "no tick while off";

  Q_SetIntervalMs(5000);
  EXPECT_EQ(Collector().IntervalMs(), 5000u);
  Q_SetIntervalMs(10000);
  Q_EnableFLQoS(true);
  Collector().ClearEvents();
}

// The log-file thread's remote configuration that switches full-link QoS on from off: its
// flq_url is where the traces go (the address is taken only while the switch is on).
TEST(FlqCalls, AConfigurationThatSwitchesItOnSendsToItsUrl) {
  nvtest::FlqServerFixture server;
  nvtest::TempDir dir;
  platform::SetBaseDir(dir.path());
  Q_EnableFLQoS(true);
  Q_SetServerUrl(3, "udp://127.0.0.1:9");
  Q_EnableFLQoS(false);
  {
    nimbrel_voice::NimbrelVoiceConfig cfg;
    nimbrel_voice::CThreadLogFile log(false, &cfg);
    ASSERT_EQ(log.Start(), 0);
    auto* c = new nimbrel_voice::LogFlqConfig();
    c->flq_enable = 1;
    std::snprintf(c->flq_url, sizeof c->flq_url, "%s", server.Url().c_str());
    ASSERT_TRUE(log.PostMsg({static_cast<int>(sizeof *c), c, nimbrel_voice::kLogMsgSetLogCfg}));
    log.RunPass();
    EXPECT_TRUE(Q_IsFLQoSEnabled());
    const TraceKey key("SetMode", 7);
    Q_Trace(&key, 1000, "mode:%d", 1);
    Q_Return(&key, 0, 5, "old mode:%d", 0);
    EXPECT_FALSE(TickUntilNamed(server, "SetMode").empty());
    log.Stop();
  }
  Collector().ClearEvents();
  platform::SetBaseDir("");
}

TEST(FlqCalls, NullArgumentsPostNothing) {
  Q_EnableFLQoS(true);
  Collector().ClearEvents();
  const TraceKey key("K", 1);
  Q_Trace(nullptr, 1000, "x");
  Q_Trace(&key, 1000, nullptr);
  Q_SubTrace(&key, nullptr, "x");
  Q_SubReturn(&key, nullptr, 0, 5, "x");
  Q_AttachRoomName(&key, nullptr, 1);
  Q_AttachRoomInfo(&key, nullptr);
  Q_StreamStat(nullptr, 1, 0);
  Q_SetServerUrl(3, nullptr);
  EXPECT_EQ(Collector().QueuedEvents(), 0u);
}

TEST(FlqCalls, TextsAreCutAt255Characters) {
  nvtest::FlqServerFixture server;
  ProcessCollectorAt at(server);
  const TraceKey key(std::string(300, 'k').c_str(), 7);
  const std::string longText(300, 'x');
  Q_Trace(&key, 1000, "%s", longText.c_str());
  Q_SubTrace(&key, longText.c_str(), "%s", "in");
  Q_SubReturn(&key, longText.c_str(), -1, 2, "%s", longText.c_str());
  Q_Return(&key, 0, 5, "%s%s", longText.c_str(), "tail");
  const auto frames = TickUntilNamed(server, std::string(255, 'k'));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].frame.input, std::string(255, 'x'));
  EXPECT_EQ(frames[0].frame.result, 2u) << "the failed step";
  EXPECT_EQ(frames[0].frame.additional, std::string(255, 'x')) << "the step's name, \",\" and additional, cut";
}

TEST(FlqCalls, TraceIdsAreAThousandApart) {
  const uint32_t a = Q_NewTraceId();
  const uint32_t b = Q_NewTraceId();
  const uint32_t c = Q_NewTraceId();
  EXPECT_EQ(b - a, 1000u);
  EXPECT_EQ(c - b, 1000u);
  EXPECT_EQ(a % 1000, 0u);
}

TEST(FlqCalls, TheMonitorGradeComesFromFramesInAndOut) {
  struct Case {
    uint32_t in, out;
    int grade;
  };
  const Case cases[] = {{10, 0, 1}, {1, 0, 3}, {0, 0, 3}, {10, 10, 5}, {10, 12, 5},
                        {10, 9, 3}, {100, 91, 4}, {10, 6, 3}, {10, 5, 2}};
  Monitor m;
  for (const Case& k : cases) {
    m.m_nIn = k.in;
    m.m_nOut = k.out;
    EXPECT_EQ(m.GetResult(), k.grade) << k.in << "/" << k.out;
  }
  m.m_nCalls = 3;
  m.ResetCounters();
  EXPECT_EQ(m.m_nCalls + m.m_nIn + m.m_nOut, 0u);
}

TEST(FlqCalls, CallsFromManyThreadsWhileTheCollectorTicksAllArrive) {
  nvtest::FlqServerFixture server;
  ProcessCollectorAt at(server);
  constexpr int kThreads = 4;
  constexpr uint32_t kEach = 20;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (uint32_t i = 0; i < kEach; ++i) {
        const TraceKey key(("Thread" + std::to_string(t)).c_str(), i);
        Q_Trace(&key, 1000, "i:%u", i);
        Q_Process(&key, "step %u", i);
        Q_ThreadTick(1 + t % 3);
        Q_StreamStat("room", 101, 0);
        Q_Return(&key, 0, 5, "%s", "");
      }
    });
  }
  go.store(true);
  const bool all = flqtest::WaitUntil([&] {
    Q_Tick();
    return server.Frames().size() >= kThreads * kEach;
  });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(all) << server.Frames().size();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(server.FramesNamed("Thread" + std::to_string(t)).size(), kEach) << t;
}

TEST(FlqCalls, AFacadeJoinAndQuitAreTracedWithoutTheTokenOrTheKeys) {
  nvtest::FlqServerFixture server;
  ProcessCollectorAt at(server);
  Q_EnableResend(true);
  zorvan::SetSetting("config.service-url", "https://127.0.0.1:9/config");
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  const std::string token = "tok-77c1d0-secret";
  access.AddBusiness("app1", "key-9f2e-secret");
  access.SetExpectedToken(token);
  rooms.ServeJoinsOf(access);
  zorvan::CDNVister registry;
  nvtest::SetNextSpeechEngine(new nvtest::NullSpeechEngine());
  {
    nvtest::TestEngine engine(&registry);
    nvtest::RecordingNotify notify;
    ASSERT_EQ(engine.SetAppInfo("app1", "key-9f2e-secret", "player1"), 0);
    ASSERT_EQ(engine.SetServerInfo(access.Url().c_str()), 0);
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_EQ(engine.SetNotify(&notify), 0);
    ASSERT_EQ(engine.SetMode(NV_MODE_REALTIME), 0);
    auto pollFor = [&](const std::string& prefix) {
      return nvtest::PollUntilCall(engine, notify, prefix, 5000, Q_Tick);
    };
    ASSERT_EQ(engine.JoinTeamRoom("r-secret", token.c_str(), 1234, 10000), 0);
    ASSERT_TRUE(pollFor("OnJoinRoom(8193"));
    EXPECT_EQ(engine.QuitRoom("r-secret", 10000), 0);
    EXPECT_TRUE(pollFor("OnQuitRoom"));
    zorvan::WaitKqosStartupReport(5000);
  }
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
  registry.Term();

  const auto joins = TickUntilNamed(server, "JoinTeamRoom");
  const auto quits = TickUntilNamed(server, "QuitRoom");
  std::string all;
  for (const auto& f : server.Frames()) all += nvtest::FlqServerFixture::Describe(f) + "\n";
  ASSERT_FALSE(joins.empty()) << all;
  ASSERT_FALSE(quits.empty()) << all;
  EXPECT_TRUE(flqtest::WaitUntil([&] {
    Q_Tick();
    return Collector().PendingFrames() == 0;
  })) << "every frame acknowledged";

  const auto seat = rooms.Assign("r-secret", "player1");
  std::string joinLog;
  for (const auto& f : joins) joinLog += f.frame.process;
  const zorvan::FlqRequestView& join = joins.back().frame;
  EXPECT_EQ(join.appId, "app1");
  EXPECT_EQ(join.openId, "player1");
  EXPECT_EQ(join.roomName, "r-secret");
  EXPECT_EQ(join.roomType, 1u);
  EXPECT_EQ(join.roomId, seat.roomId);
  EXPECT_EQ(join.memberId, static_cast<uint32_t>(seat.memberId));
  EXPECT_EQ(join.result, 5u) << nvtest::FlqServerFixture::Describe(joins.back());
  EXPECT_NE(join.input.find("token:***"), std::string::npos) << join.input;
  EXPECT_NE(joinLog.find("RoomAgent$"), std::string::npos) << joinLog;
  EXPECT_NE(joinLog.find("STATUS_READY"), std::string::npos) << joinLog;
  EXPECT_EQ(quits.back().frame.roomName, "r-secret");

  std::string key;
  for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>(seat.roomKey >> (8 * i)));
  const std::string keyBE(key.rbegin(), key.rend());
  char keyHex[32];
  std::snprintf(keyHex, sizeof keyHex, "%llx", static_cast<unsigned long long>(seat.roomKey));
  for (const auto& f : server.Frames()) {
    EXPECT_TRUE(f.readable);
    EXPECT_EQ(f.bytes.find(token), std::string::npos) << nvtest::FlqServerFixture::Describe(f);
    EXPECT_EQ(f.bytes.find("key-9f2e-secret"), std::string::npos) << nvtest::FlqServerFixture::Describe(f);
    EXPECT_EQ(f.bytes.find(std::to_string(seat.roomKey)), std::string::npos);
    EXPECT_EQ(f.bytes.find(keyHex), std::string::npos);
    EXPECT_EQ(f.bytes.find(key), std::string::npos);
    EXPECT_EQ(f.bytes.find(keyBE), std::string::npos);
  }
  zorvan::ClearAllSettings();
}
