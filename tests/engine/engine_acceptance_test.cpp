// The engine object on the library's real graph (threads, receive path, jitter buffers) and the
// virtual sound card's default devices: the lifecycle with running threads, commands reaching
// their nodes at the owning thread's next tick, the receive entry, and events of the real threads
// reaching the facade's notify.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/src/framework/engine_graph.h"
#include "engine/src/libinterface/engine_object.h"
#include "platform/sound/card.h"
#include "tests/engine/engine_fixture.h"
#include "tests/recvpath/recv_fixture.h"
#include "tests/support/thread_loop.h"

namespace nvtest {
namespace {

using namespace ZorvanKiv;

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class RealGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sound::Card().ResetToDefaults();
    auto g = std::make_unique<EngineGraph>();
    graph = g.get();
    engine = std::make_unique<CEngine>(std::move(g));
    engine->SetNotify(&notify);
  }
  void TearDown() override {
    engine.reset();
    platform::sound::Card().ResetToDefaults();
  }
  bool AllRunning() { return graph->Capture().Running() && graph->Render().Running() && graph->Util().Running(); }
  bool NoneAlive() {
    return !graph->Capture().IsRunning() && !graph->Render().IsRunning() && !graph->Util().IsRunning();
  }
  // A record-data image: member id, version 1, the frames given as their payload lengths.
  static std::vector<uint8_t> RecordImage(uint32_t member, std::vector<int> frames) {
    std::vector<uint8_t> v = {static_cast<uint8_t>(member >> 24), static_cast<uint8_t>(member >> 16),
                              static_cast<uint8_t>(member >> 8), static_cast<uint8_t>(member), 0, 0, 0, 0, 0, 1, 0, 0,
                              0, static_cast<uint8_t>(frames.size())};
    for (int n : frames) {
      v.push_back(static_cast<uint8_t>(n >> 8));
      v.push_back(static_cast<uint8_t>(n));
      v.insert(v.end(), static_cast<size_t>(n), 0x5A);
    }
    return v;
  }

  EngineGraph* graph = nullptr;
  std::unique_ptr<CEngine> engine;
  RecordingNotify notify;
};

TEST_F(RealGraph, LifecycleCodesOnRunningThreads) {
  EngineStatus& st = *engine->GetStatus();
  ASSERT_EQ(0, engine->InitEngine());
  EXPECT_EQ(graph->Capture().GetCtx(), engine->GetCtx());
  EXPECT_NE(nullptr, graph->Render().GetRnd()) << "the render device opened on the card";
  ASSERT_EQ(0, engine->StartEngine());
  EXPECT_TRUE(WaitFor([&] { return AllRunning(); }, 3000));
  EXPECT_EQ(-1, engine->StartEngine());
  EXPECT_EQ(0, engine->EnableMic(nullptr, true));
  EXPECT_EQ(0, engine->EnableSpeaker(nullptr, true));
  EXPECT_EQ(2, engine->GetEngineState());
  EXPECT_TRUE(WaitFor([&] { return graph->Capture().QueuedCommands() == 0 && graph->Render().QueuedCommands() == 0; },
                      3000))
      << "the threads take their commands at their ticks";

  EXPECT_EQ(0, engine->StopEngine());
  EXPECT_EQ(1, st.startedOnce);
  EXPECT_EQ(0, st.codec);
  EXPECT_EQ(0, st.micOn);
  EXPECT_EQ(3, engine->GetEngineState());
  BufAlloc pool;
  EXPECT_TRUE(nvtest::LoopedOnce(graph->Capture(), pool) && nvtest::LoopedOnce(graph->Render(), pool) &&
              nvtest::LoopedOnce(graph->Util(), pool));
  EXPECT_TRUE(AllRunning()) << "a stopped engine keeps its threads";
  EXPECT_EQ(0, engine->StopEngine());

  EXPECT_EQ(0, engine->StartEngine());
  EXPECT_EQ(0, engine->UninitEngine());
  EXPECT_TRUE(NoneAlive()) << "every thread joined";
  EXPECT_FALSE(engine->IsStarted());
  EXPECT_FALSE(engine->IsInitialised());
}

// The threads are not started: each RunTick is one tick of that thread.
TEST_F(RealGraph, CommandsReachTheirNodesAtTheNextTick) {
  ASSERT_EQ(0, engine->InitEngine());
  ASSERT_EQ(0, graph->Recv().Start());  // a start empties the receive path's queue
  ASSERT_EQ(0, engine->SetPacketSpan(60));
  ASSERT_EQ(0, engine->Invoke(7000, 0, 0, nullptr));
  ASSERT_EQ(0, engine->EnableSpeaker(nullptr, true));
  ASSERT_EQ(0, engine->Invoke(3008, 0x0364, 0, nullptr));
  EXPECT_NE(3, graph->Capture().GetPacker()->GetFramesPerPacket());
  EXPECT_TRUE(graph->Capture().GetFec()->IsFecEnabled());

  graph->Capture().RunTick();
  EXPECT_EQ(0, graph->Capture().QueuedCommands());
  EXPECT_EQ(3, graph->Capture().GetPacker()->GetFramesPerPacket());
  EXPECT_FALSE(graph->Capture().GetFec()->IsFecEnabled());

  graph->Render().RunTick();
  EXPECT_EQ(0, graph->Render().QueuedCommands());
  ASSERT_NE(nullptr, graph->Render().GetRnd());
  EXPECT_TRUE(graph->Render().GetRnd()->IsOutputEnabled()) << "the speaker switch reached the render node";

  graph->Util().RunTick();
  EXPECT_EQ(0, graph->Util().QueuedCommands());
  EXPECT_TRUE(graph->Util().GetEngineStat()->IsRptEnabled());
  EXPECT_EQ(3, graph->Util().GetEngineStat()->GetRptLevel());

  // The receive path delivers its commands at the next push.
  EXPECT_TRUE(graph->Recv().GetFecUnWrap(0)->IsEnabled());
  EXPECT_EQ(2, graph->Recv().QueuedCommands());  // the speaker switch and the FEC switch
  const uint8_t packet[5] = {1, 2, 3, 4, 5};
  engine->PushLocalPacket(packet, sizeof packet, 0);
  EXPECT_EQ(0, graph->Recv().QueuedCommands());
  EXPECT_FALSE(graph->Recv().GetFecUnWrap(0)->IsEnabled());
}

TEST_F(RealGraph, ReceiveEntryAndTheUtilityThreadsEvents) {
  ASSERT_EQ(0, engine->InitEngine());
  ASSERT_EQ(0, graph->Recv().Start());
  engine->SetMemberId(5);
  const uint8_t eos[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t data[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const uint32_t pushes = graph->Recv().m_nCalls;

  // A forbidden member reaches nothing, not even with the end-of-stream marker.
  engine->Invoke(5012, 7, 0, nullptr);
  engine->ReceiveNetPacket(eos, 4, 1, 0, 7, 0, 0, 0);
  engine->ReceiveNetPacket(data, 5, 1, 0, 7, 0, 0, 0);
  std::vector<uint8_t> image = RecordImage(7, {3});
  engine->ReceiveNetPacket(image.data(), static_cast<int>(image.size()), 0, 0, 7, 0, 0, 2);
  EXPECT_EQ(pushes, graph->Recv().m_nCalls);
  EXPECT_FALSE(graph->Util().IsRecordDataPlaying());

  // Others: the marker is an end of stream, a longer packet an ordinary one.
  engine->ReceiveNetPacket(eos, 4, 1, 0, 8, 0, 0, 0);
  engine->ReceiveNetPacket(data, 5, 1, 0, 8, 0, 0, 0);
  EXPECT_EQ(pushes + 2, graph->Recv().m_nCalls);

  // Kind 2 is record data for the utility thread's player; the jitter buffer stops its play.
  const int renderQueued = graph->Render().QueuedCommands();
  image = RecordImage(9, {3});
  engine->ReceiveNetPacket(image.data(), static_cast<int>(image.size()), 0, 0, 9, 0, 0, 2);
  EXPECT_TRUE(graph->Util().IsRecordDataPlaying());
  EXPECT_EQ(renderQueued + 1, graph->Render().QueuedCommands());
  engine->GetStatus()->speakerOn = 1;
  for (int i = 0; i < 3; ++i) graph->Util().RunTick();
  EXPECT_FALSE(graph->Util().IsRecordDataPlaying());
  std::vector<std::string> events = notify.Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("18 1005 9", events.back()) << "the end of the play reached the notify";

  // A refused image raises event 20 at once.
  const uint8_t shortImage[15] = {};
  engine->ReceiveNetPacket(shortImage, sizeof shortImage, 0, 0, 9, 0, 0, 2);
  events = notify.Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(0u, events.back().find("20 1006 "));
}

// A device leaving the machine: the engine's own commands reach the utility and capture threads,
// and the notify hears of the device.
TEST_F(RealGraph, RemovedDeviceRestartsTheCaptureNode) {
  platform::sound::SoundCard& card = platform::sound::Card();
  card.SetManualNotifications(true);
  ASSERT_EQ(0, engine->InitEngine());
  ASSERT_EQ(0, engine->GetDeviceManager()->SelectDevice(1, 1));
  graph->Capture().RunTick();
  graph->Util().RunTick();
  notify.Take();

  std::wstring mic;
  card.GetDefaultEndpoint(platform::sound::Flow::kCapture, platform::sound::Role::kConsole, &mic);
  ASSERT_TRUE(card.SetEndpointState(mic, platform::sound::kStateUnplugged));
  card.PumpNotifications();
  EXPECT_EQ(2, graph->Util().QueuedCommands()) << "device change and device restart";
  EXPECT_EQ(1, graph->Capture().QueuedCommands()) << "the capture node restart";
  graph->Util().RunTick();
  graph->Capture().RunTick();
  EXPECT_EQ(0, graph->Util().QueuedCommands());
  EXPECT_EQ(0, graph->Capture().QueuedCommands());
  std::vector<std::string> events = notify.Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(0u, events[0].find("30 1 {"));
}

// Invoke 5015 words 19.. are the receive path's FEC counters (five columns of eight channels:
// algorithm, repaired, parity carriers, failed repairs, complete groups), read on the game's
// thread while the room thread pushes.
TEST_F(RealGraph, EngineCountersCarryTheReceivePathsFecCounters) {
  ASSERT_EQ(0, engine->InitEngine());
  ASSERT_EQ(0, graph->Recv().Start());
  // P0, P1, ... of the send path, one frame each: P3k carries the parity of P3k-3..P3k-1.
  constexpr int kGroups = 40;
  recvtest::PacketMaker maker;
  std::vector<recvtest::Bytes> p;
  for (int k = 0; k <= 6 + 3 * kGroups; ++k) {
    std::vector<recvtest::Bytes> out = maker.Frame(recvtest::NumberedFrame(k));
    ASSERT_EQ(1u, out.size());
    p.push_back(out[0]);
  }
  auto push = [&](const recvtest::Bytes& b) {
    engine->ReceiveNetPacket(b.data(), static_cast<int>(b.size()), 1, 0, 8, 0, 0, 0);
  };
  constexpr int kRepaired = 19 + 8, kParity = 19 + 16, kFailed = 19 + 24, kComplete = 19 + 32;
  for (int k : {0, 2, 3, 4, 5, 6}) push(p[k]);  // P1 is rebuilt; P3..P5 are complete
  int32_t w[62] = {};
  ASSERT_EQ(0, engine->Invoke(5015, sizeof w, 1, w));
  EXPECT_EQ(1, w[kRepaired]);
  EXPECT_EQ(2, w[kParity]);
  EXPECT_EQ(0, w[kFailed]);
  EXPECT_EQ(1, w[kComplete]);
  ASSERT_EQ(0, engine->Invoke(5015, sizeof w, 0, w));
  EXPECT_EQ(0, w[kRepaired] + w[kParity] + w[kComplete]) << "the reset zeroed them";

  // P7 on: kGroups more complete groups.
  std::atomic<bool> done{false};
  std::thread room([&] {
    for (size_t k = 7; k < p.size(); ++k) push(p[k]);
    done = true;
  });
  int complete = 0;
  for (bool last = false; !last;) {
    last = done.load();
    EXPECT_EQ(0, engine->Invoke(5015, sizeof w, 1, w));
    complete += w[kComplete];
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  room.join();
  EXPECT_EQ(kGroups, complete) << "every group counted once across the resetting reads";
}

// The game hands the engine a new device record while an engine thread reads its words (the
// capture thread reads the external-engine word on every frame): each word read is one the game
// wrote, and the thread sanitizer sees no race.
TEST_F(RealGraph, DeviceRecordChangesWhileAThreadReadsIt) {
  ASSERT_EQ(0, engine->InitEngine());
  const Audio3AConfig* live = engine->GetCtx()->GetDeviceConfig();
  ASSERT_EQ(&engine->GetDeviceConfig(), live);
  std::atomic<bool> stop{false};
  std::atomic<int> strange{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const int32_t w = Load3AWord(live, 49);
      if (w != 0 && w != 1 && w != -1) strange.fetch_add(1);
    }
  });
  Audio3AConfig record;
  ASSERT_EQ(0, Init3AConfigRecord(&record));
  for (int i = 0; i < 2000; ++i) {
    record.words[49] = i % 2;
    ASSERT_EQ(0, engine->SetConfigData(&record));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(0, strange.load());
  EXPECT_EQ(1, Load3AWord(live, 49));
}

}  // namespace
}  // namespace nvtest
