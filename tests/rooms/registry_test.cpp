// The room registry: agents by name, the task thread's room tasks and ticker, the member-voice
// table, the switches, and destroying agents (also right after they went offline).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "src/cdnv_vister.h"
#include "src/proto/access_cs_pkg.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/engine_fakes.h"
#include "tests/support/task_sync.h"
#include "tests/support/test_support.h"

using namespace zorvan;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Records the registry's and the rooms' notifications as lines.
struct Notifications : ICDNVisterNotify, IRoomAgentNotify {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu);
    return lines;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return lines.size();
  }
  void OnApplyAuthKey(int, const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                      const char*) override {}
  void OnSTT(int, const char*, const char*) override {}
  void OnQuitFinally(const TraceKey*, int status, const char* room, int member) override {
    Add("QuitFinally(" + std::to_string(status) + "," + room + "," + std::to_string(member) + ")");
  }
  void OnJoinDone(const TraceKey* key, int status, const char* room, int) override {
    Add("JoinDone(" + std::to_string(status) + "," + room + "," + std::to_string(key->id) + ")");
  }
  void OnQuitDone(const TraceKey*, int status, const char* room, int) override {
    Add("QuitDone(" + std::to_string(status) + "," + room + ")");
  }
  void OnStatusUpdate(int, const char*, int) override {}
  void OnRecvVoiceData(const void*, int, uint32_t, uint32_t, int, int, int) override {}
  void OnRoleChanged(int, const char*, int, int) override {}
  void OnRoomMemberStatus(int, const char*, int, const char*) override {}
  void OnQueryUserInfo(int, const char*, const char*) override {}
  void OnLumoMemberVoice(const char*, const uint16_t*, int) override {}
  void OnUpdateUserInfo(int, const char*, int) override {}
  void UpdateMemVol_Mem(const char*, int) override {}
  void OnEnableTranslate(const char*, int, int, int) override {}
  void OnEnableMagicVoice(const char*, const char*, bool, int, const char*) override {}
  void OnRealTimeTranslateText(const char*, uint32_t, const char*, uint32_t, const char*) override {}
};

// A task that holds the task thread until released.
struct Blocker {
  platform::Event entered;
  platform::Event release;
  void Run(int32_t, int32_t, void*) {
    entered.Set();
    release.Wait(10000);
  }
};

struct Probe : ZorvanKiv::IRSTSSend {
  std::atomic<bool> busy{false};
  bool RSTSFrameTick() override { return busy.load(); }
};

struct RecordingEngine : nvtest::NullSpeechEngine {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> settings;
  int OnInvoke(int id, intptr_t, int, void* p3) override {
    if (id == 8701 && p3 != nullptr) {
      std::lock_guard<std::mutex> lock(mu);
      const uint8_t* b = static_cast<const uint8_t*>(p3);
      settings.emplace_back(b, b + 56);
    }
    return 0;
  }
};

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.Init(&engine);
    registry.SetNotify(&notes);
  }
  Notifications notes;
  RecordingEngine engine;
  CDNVister registry;
};

}  // namespace

TEST_F(Registry, AgentsAreCreatedFoundAndDestroyedByName) {
  nvtest::LogCapture log;
  IRoomAgent* team = registry.CreateRoomAgent(1, "team-a");
  IRoomAgent* large = registry.CreateRoomAgent(2, "large-b");
  ASSERT_NE(team, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_NE(team, large);
  EXPECT_EQ(team->GetRoomType(), 1);
  EXPECT_EQ(large->GetRoomType(), 2);
  // A taken name gives the existing agent, whatever the type asked for.
  EXPECT_EQ(registry.CreateRoomAgent(2, "team-a"), team);
  EXPECT_TRUE(log.Contains("Room already exists"));
  EXPECT_EQ(registry.CreateRoomAgent(3, "other"), nullptr);
  EXPECT_TRUE(log.Contains("Unvlied Agent Type"));
  EXPECT_EQ(registry.CreateRoomAgent(1, nullptr), nullptr);
  EXPECT_EQ(registry.GetRoomAgent(nullptr), nullptr);
  EXPECT_TRUE(log.Contains("Room name is NULL!"));

  EXPECT_EQ(registry.RoomCount(), 2);
  EXPECT_EQ(registry.GetRoomAgent("team-a"), team);
  EXPECT_EQ(registry.GetRoomAgent("large-b"), large);
  EXPECT_EQ(registry.GetRoomAgent("team"), nullptr);
  EXPECT_EQ(registry.GetRunningRoomAgent("team-a"), team);
  EXPECT_EQ(registry.CountJoinedRooms(), 0);
  EXPECT_EQ(registry.GetSingleRoomAgent(), nullptr);
  EXPECT_TRUE(log.Contains("too many room for single room, roomname:team-a"));
  EXPECT_TRUE(log.Contains("too many room for single room, roomname:large-b"));

  // The agent stays findable until the destroy task has run (the task thread is held by a
  // task of the test's own), then the registry reports it.
  Blocker blocker;
  registry.Register(40, &blocker, &Blocker::Run);
  ASSERT_TRUE(registry.Post(40, 0, 0, nullptr, 0));
  ASSERT_TRUE(blocker.entered.Wait(5000));
  IRoomAgent* handle = large;
  ASSERT_EQ(registry.Destory(handle), 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(registry.GetRoomAgent("large-b"), large);
  blocker.release.Set();
  ASSERT_TRUE(WaitFor([&] { return notes.Count() == 1; }));
  EXPECT_EQ(notes.Lines()[0], "QuitFinally(222,large-b,0)");
  EXPECT_EQ(registry.GetRoomAgent("large-b"), nullptr);
  EXPECT_EQ(registry.GetSingleRoomAgent(), team);
  IRoomAgent* none = nullptr;
  EXPECT_EQ(registry.Destory(none), 0);
  ASSERT_TRUE(WaitFor([&] { return log.Contains("DestoryAgent with data is NULL"); }));
  EXPECT_EQ(registry.RoomCount(), 1);
}

TEST_F(Registry, DestroyRightAfterGoingOfflineIsSafe) {
  for (int i = 0; i < 20; ++i) {
    const std::string name = "room-" + std::to_string(i);
    IRoomAgent* agent = registry.CreateRoomAgent(1, name.c_str());
    ASSERT_NE(agent, nullptr);
    static_cast<RoomAgent*>(agent)->MarkOffline();
    if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(15));  // let a pass remove it first
    registry.Destory(agent);
  }
  ASSERT_TRUE(WaitFor([&] { return registry.RoomCount() == 0; }));
  // Each agent went once: removed as offline, or destroyed (and reported) before that.
  EXPECT_LE(notes.Count(), 20u);
}

// A game call that found a room keeps using it while the task thread removes it (it went offline,
// or its quit finished): the registry frees it only after the call.
TEST_F(Registry, ARemovedRoomStaysAllocatedWhileACallUsesIt) {
  nvtest::TaskSync sync(registry);
  IRoomAgent* offline = registry.CreateRoomAgent(1, "goes-offline");
  IRoomAgent* quit = registry.CreateRoomAgent(1, "quits");
  ASSERT_NE(offline, nullptr);
  ASSERT_NE(quit, nullptr);
  {
    RoomUse use;
    IRoomAgent* a = registry.GetRoomAgent("goes-offline");
    IRoomAgent* b = registry.GetRoomAgent("quits");
    ASSERT_EQ(a, offline);
    ASSERT_EQ(b, quit);
    static_cast<RoomAgent*>(offline)->MarkOffline();
    IRoomAgent* handle = quit;
    ASSERT_EQ(registry.Destory(handle), 0);
    ASSERT_TRUE(WaitFor([&] { return registry.RoomCount() == 0 && notes.Count() == 1; }));
    ASSERT_TRUE(sync.Ticked());  // a tick that frees what no call uses has run
    EXPECT_STREQ(a->GetRoomName(), "goes-offline");
    EXPECT_STREQ(b->GetRoomName(), "quits");
  }
  // Freed at a later tick; the registry goes on as before.
  IRoomAgent* next = registry.CreateRoomAgent(1, "next");
  ASSERT_NE(next, nullptr);
  registry.Destory(next);
  ASSERT_TRUE(WaitFor([&] { return registry.RoomCount() == 0 && notes.Count() == 2; }));
}

TEST_F(Registry, TickerRunsEvery100MsWithoutRoomsAnd10MsWithARoomOrBusyProbe) {
  ASSERT_TRUE(WaitFor([&] { return registry.TickerPeriodUs() == kTickerIdleUs; }));
  IRoomAgent* agent = registry.CreateRoomAgent(1, "r");
  ASSERT_TRUE(WaitFor([&] { return registry.TickerPeriodUs() == kTickerBusyUs; }));
  registry.Destory(agent);
  ASSERT_TRUE(WaitFor([&] { return registry.TickerPeriodUs() == kTickerIdleUs; }));
  Probe probe;
  probe.busy = true;
  registry.SetBusyProbe(&probe);
  ASSERT_TRUE(WaitFor([&] { return registry.TickerPeriodUs() == kTickerBusyUs; }));
  probe.busy = false;
  ASSERT_TRUE(WaitFor([&] { return registry.TickerPeriodUs() == kTickerIdleUs; }));
  registry.SetBusyProbe(nullptr);
}

// A probe that is being ticked stays in use until its tick returns: SetBusyProbe(nullptr) waits
// for it, so that the probe's owner may go away right afterwards.
TEST_F(Registry, ClearingTheBusyProbeWaitsForARunningTick) {
  struct BlockingProbe : ZorvanKiv::IRSTSSend {
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, release = false;
    bool RSTSFrameTick() override {
      std::unique_lock<std::mutex> lock(mu);
      inside = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      return false;
    }
  } probe;
  registry.SetBusyProbe(&probe);
  {
    std::unique_lock<std::mutex> lock(probe.mu);
    ASSERT_TRUE(probe.cv.wait_for(lock, std::chrono::seconds(5), [&] { return probe.inside; }));
  }
  std::atomic<bool> cleared{false};
  std::atomic<int> tid{0};
  std::thread clearer([&] {
    tid.store(nvtest::CurrentThreadId());
    registry.SetBusyProbe(nullptr);
    cleared.store(true);
  });
  EXPECT_TRUE(nvtest::WaitUntilBlocked(tid, [&] { return cleared.load(); }))
      << "returned while the tick was using the probe";
  EXPECT_FALSE(cleared.load());
  {
    std::lock_guard<std::mutex> lock(probe.mu);
    probe.release = true;
  }
  probe.cv.notify_all();
  clearer.join();
  EXPECT_TRUE(cleared.load());
}

TEST_F(Registry, RoomTasksReachTheirAgents) {
  // Two large rooms: a joins a business the access server does not know (421 at once); b's join
  // waits for a silent server and is quit (222 on the next tick).
  nvtest::AccessServerFixture unknown;
  nvtest::AccessServerFixture silent;
  silent.AddBusiness("app", "key");
  nvtest::AccessReplyScript quiet;
  quiet.silent = true;
  silent.SetReply(kAccessCmdJoinLargeRoomReq, quiet);
  IRoomAgent* a = registry.CreateRoomAgent(2, "a");
  IRoomAgent* b = registry.CreateRoomAgent(2, "b");
  a->SetNotify(&notes);
  b->SetNotify(&notes);
  TraceKey key("join", 77);
  EXPECT_EQ(a->JoinNationalRoom(&key, unknown.Url().c_str(), "app", "key", "me", "a", 1, 5000), 0);
  EXPECT_EQ(a->JoinNationalRoom(&key, unknown.Url().c_str(), "app", "key", "me", "a", 1, 5000), 124);
  EXPECT_EQ(a->JoinNationalRoom(&key, nullptr, "app", "key", "me", "a", 1, 5000), 122);
  ASSERT_TRUE(WaitFor([&] { return notes.Count() == 1; }));
  EXPECT_EQ(notes.Lines()[0], "JoinDone(421,a,77)") << "only the agent of the task's key";
  EXPECT_EQ(b->QuitRoom(&key, "b", 5000), 140) << "not in the room before its join";
  EXPECT_EQ(b->JoinNationalRoom(&key, silent.Url().c_str(), "app", "key", "me", "b", 2, 5000), 0);
  ASSERT_TRUE(silent.WaitForRequests(1, 5000, kAccessCmdJoinLargeRoomReq));
  EXPECT_EQ(b->QuitRoom(&key, "b", 5000), 0);
  EXPECT_EQ(b->QuitRoom(&key, "b", 5000), 152);
  ASSERT_TRUE(WaitFor([&] { return notes.Count() == 2; }));
  EXPECT_EQ(notes.Lines()[1], "QuitDone(222,b)");
  EXPECT_FALSE(b->IsInRoom());

  // Engine settings reach the audio engine whole.
  uint8_t settings[56];
  for (int i = 0; i < 56; ++i) settings[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(registry.Post(kTaskEngineSettings, 0, 0, settings, sizeof(settings)));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(engine.mu);
    return !engine.settings.empty();
  }));
  EXPECT_EQ(engine.settings[0], std::vector<uint8_t>(settings, settings + 56));

  // Voice for every room with a slot: the rooms answer "not joined", counted as not sent.
  a->SetVoiceSlot(0);
  int heldBack = 0;
  int notSent = 5;
  registry.SendVoiceToAll("abcd", 4, &heldBack, &notSent);
  EXPECT_EQ(heldBack, 0);
  EXPECT_EQ(notSent, 6) << "only a has a slot; the counters are not reset first";

  // Term resets every room and ends the thread; Init starts it again with an empty table.
  registry.Term();
  EXPECT_FALSE(registry.ThreadAlive());
  EXPECT_TRUE(a->IsIdle());
  registry.Init(&engine);
  EXPECT_EQ(registry.RoomCount(), 0);
  EXPECT_TRUE(registry.ThreadAlive());
}

TEST_F(Registry, MemberVoiceIsTakenOncePerPoll) {
  MemberVoiceTable& table = registry.MemberVoice();
  table.Set("r", 30, 1);
  table.Set("r", 10, 1);
  table.Set("r", 20, 0);
  table.Set("other", 5, 1);
  uint32_t out[6] = {};
  EXPECT_EQ(registry.GetMemberVoice("r", out, 5), 2) << "capacity 5 holds two pairs";
  EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{10, 1, 20, 0}));
  EXPECT_EQ(registry.GetMemberVoice("r", out, 6), 0) << "taken and emptied";
  EXPECT_EQ(registry.GetMemberVoice("nowhere", out, 6), 0);
  EXPECT_EQ(registry.GetMemberVoice(nullptr, out, 6), 0);
  EXPECT_EQ(registry.GetMemberVoice("other", nullptr, 6), 0);
  EXPECT_EQ(registry.GetMemberVoice("other", out, 6), 1);
}

TEST_F(Registry, Switches) {
  nvtest::LogCapture log;
  registry.SetDisableKqosFile(0);
  EXPECT_FALSE(registry.KqosFileDisabled());
  registry.SetDisableKqosFile(1);
  EXPECT_TRUE(registry.KqosFileDisabled());
  log.Clear();
  registry.SetDisableKqosFile(0);
  EXPECT_TRUE(registry.KqosFileDisabled()) << "once off, it stays off";
  EXPECT_FALSE(log.Contains("SetDisableKqosFile"));
  registry.SetRoomActive(true);
  EXPECT_TRUE(registry.RoomActive());
  registry.EnableOfflineVoiceMode(true);
  EXPECT_TRUE(log.Contains("EnableOfflineVoiceMode bEnable = 1"));
}
