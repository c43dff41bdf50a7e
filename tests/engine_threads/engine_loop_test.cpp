// The three engine threads and the receive path wired as the engine wires them, with a scripted
// microphone (a 440 Hz sine, one 20 ms frame per 20 ms) and a scripted render node; the network
// sink loops every packet back into the receive path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/recv_proc.h"
#include "engine/src/framework/thread_capture.h"
#include "engine/src/framework/thread_render.h"
#include "engine/src/framework/thread_util.h"
#include "tests/engine_threads/scripted_nodes.h"
#include "tests/engine_threads/threads_fixture.h"
#include "tests/support/thread_loop.h"

using namespace ZorvanKiv;
using threadtest::ScriptRender;
using threadtest::WaitFor;

namespace {

// StartAll calls this when the threads already run, so startedOnce is written last, after the
// formats, codec and member id they work with.
void SetStarted(EngineStatus& st) {
  st.captureRate = 16000;
  st.captureChannels = 1;
  st.renderRate = 16000;
  st.renderChannels = 1;
  st.micOn = 1;
  st.speakerOn = 1;
  st.codec = 4102;
  st.bitrate = 32000;
  st.ownMemberId = 7;
  st.packetFrames = 1;
  st.channelTakeoverMs = 1000;
  st.channelReleaseMs = 5000;
  st.unpackCountdown = 8;
  st.playoutOn = 1;
  st.startedOnce = 1;
}

// Wires the parts by hand: contexts, factories and jitter buffers go in before Init, since Init
// already makes nodes through the factories. The commands posted at the end wait in the queues, as
// no thread runs yet.
struct Engine : threadtest::EngineEnv {
  Engine() {
    sources.micClocked = true;
    capture.SetCtx(&ctx);
    render.SetCtx(&ctx);
    util.SetCtx(&ctx);
    recv.SetCtx(&ctx);
    capture.SetSourceFactory([this](int slot) { return threadtest::MakeScriptSource(slot, &sources); });
    render.SetRenderFactory([this](int) {
      ScriptRender* r = new ScriptRender();
      // The first node is made by Init on the test's thread, later ones by a render reset while
      // the test polls the list, so the list changes under its lock.
      std::lock_guard<std::mutex> g(renders.mu);
      renders.made.push_back(r);
      return r;
    });
    // The render thread and the receive path share the same eight buffers: what recv puts there,
    // render can play.
    render.SetJitterBuffers(jitter);
    recv.SetJitterBuffers(jitter);
    capture.SetUtilThread(&util);
    EXPECT_EQ(capture.Init(), 0);
    render.SetCaptureThread(&capture);
    EXPECT_EQ(render.Init(), 0);
    EXPECT_EQ(recv.Init(), 0);
    capture.SetLoopbackReceiver(&recv);
    util.SetRecvProc(&recv);
    capture.EnableEncode(true);
    // What the engine's start sends the send path: codec, own member id, loopback on.
    threadtest::Post(capture, threadtest::CmdInt(pool, ENG_EVT_SET_CODEC, NodeName::kAutoEnc, 4102));
    threadtest::Post(capture, threadtest::CmdInt(pool, ENG_EVT_SET_CODEC, NodeName::kPack, 4102));
    threadtest::Post(capture, threadtest::CmdInt(pool, ENG_EVT_SET_MEMBER_ID, NodeName::kPack, 7));
    threadtest::Post(capture, threadtest::CmdBool(pool, ENG_EVT_ENABLE_LOOP_RENDER, NodeName::kNetSink, true));
  }
  // The threads stop before Uninit takes their nodes away. A test may have done both itself, so
  // the two steps must bear being repeated.
  ~Engine() {
    StopAll();
    render.Uninit();
    capture.Uninit();
  }
  // The engine's start: the threads and the receive path, then the started flag they wait for.
  void StartAll() {
    // util and recv start before capture, which was given pointers to both. A second call on
    // running threads must also answer 0, which the restart test relies on.
    EXPECT_EQ(util.Start(), 0);
    EXPECT_EQ(recv.Start(), 0);
    EXPECT_EQ(capture.Start(), 0);
    EXPECT_EQ(render.Start(), 0);
    SetStarted(status);
  }
  void StopAll() {
    render.Stop();
    capture.Stop();
    util.Stop();
    recv.Stop();
  }
  ScriptRender* Rnd() { return renders.Last(); }
  // Counts for the newest render node only and gives 0 while there is none, so a number taken
  // before a render reset cannot be compared with one taken after it.
  int Frames() {
    ScriptRender* r = Rnd();
    return r ? r->frames.load() : 0;
  }

  // Members are destroyed in reverse order: render and capture first, then the receive path and
  // the jitter buffers they point to, and last the logs that the factories write to.
  threadtest::SourceLog sources;
  threadtest::RenderLog renders;
  CJitterEx jitter[8];
  RecvProc recv;
  ThreadUtil util;
  ThreadCapture capture;
  ThreadRender render;
};

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

TEST(EngineLoop, TenSecondsOfFramesWithoutPoolGrowth) {
  Engine e;
  const Clock::time_point start = Clock::now();
  e.StartAll();
  ASSERT_TRUE(WaitFor([&] { return e.Frames() > 5; }, 2000)) << "frames reach the render node";
  // Two seconds to settle: the jitter buffers find their delay and the pools their size.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000 - MsSince(start)));

  const int64_t baseObjects = LiveRefObjects();
  const int baseFrames = e.Frames();
  const int baseProduced = e.sources.last[0].load()->produced.load();
  const Clock::time_point measured = Clock::now();
  // Sleeps until 10 seconds after the start, which leaves a window of about 8 seconds. Its true
  // length is measured because a sleep can overrun.
  std::this_thread::sleep_for(std::chrono::milliseconds(10000 - MsSince(start)));
  const int64_t windowMs = MsSince(measured);
  const int frames = e.Frames() - baseFrames;
  const int produced = e.sources.last[0].load()->produced.load() - baseProduced;

  EXPECT_EQ(LiveRefObjects(), baseObjects) << "no pool grew";
  // For a window of 8000 ms this is 8000 / 20 * 9 / 10 = 360 of 400 frames, so a tenth may be
  // missing.
  EXPECT_GE(produced, windowMs / 20 * 9 / 10) << "50 frames per second leave the microphone";
  // Up to 16 frames, or 320 ms, may still be on their way between microphone and render node when
  // the counts are read.
  EXPECT_GE(frames, produced - 16) << "and reach the render node";
  // 16000 Hz for 20 ms is 320 samples of two bytes, so 640 bytes.
  EXPECT_EQ(e.Rnd()->bytes.load(), e.Rnd()->frames.load() * 640) << "each one 20 ms of 16 kHz mono";
  e.StopAll();
  EXPECT_FALSE(e.capture.IsRunning() || e.render.IsRunning() || e.util.IsRunning());
}

TEST(EngineLoop, CommandsReachTheirNodesAndARenderResetRestartsCapture) {
  Engine e;
  // The command below sends the opposite of this start value, so a change shows whatever the
  // setting was before.
  const bool fecWas = e.recv.GetFecUnWrap(3)->IsEnabled();
  e.StartAll();
  ASSERT_TRUE(WaitFor([&] { return e.Frames() > 2; }, 2000));
  e.status.renderResetRequest = 1;
  ASSERT_TRUE(WaitFor([&] { return e.renders.Count() == 2 && e.sources.made[0].load() == 2; }, 1000))
      << "a new render node, and the capture thread rebuilt its microphone";
  EXPECT_EQ(e.status.renderResetRequest.load(), 0);
  // This pointer and mic below are fetched after the reset, which replaced the nodes of the first
  // start.
  ScriptRender* rnd = e.Rnd();
  EXPECT_TRUE(WaitFor([&] { return rnd->frames.load() > 2; }, 2000)) << "frames flow to the new render node";

  threadtest::ScriptSource* mic = e.sources.last[0].load();
  threadtest::Post(e.capture, threadtest::CmdBool(e.pool, ENG_EVT_ENABLE_DS_CAPTURE, NodeName::kAudCapDs, true));
  threadtest::Post(e.render, threadtest::CmdInt(e.pool, ENG_EVT_SET_VOLUME, NodeName::kAudRnd, 30));
  threadtest::Post(e.util, threadtest::CmdBool(e.pool, ENG_EVT_MUTE_CHECK, NodeName::kThreadUtil, true));
  threadtest::Post(e.recv, threadtest::CmdInt(e.pool, ENG_EVT_ENABLE_XOR_FEC, NodeName::kFecUnWrap, fecWas ? 0 : 1));
  auto has = [](const std::vector<int>& v, int id) { return std::find(v.begin(), v.end(), id) != v.end(); };
  EXPECT_TRUE(WaitFor([&] { return has(mic->Commands(), ENG_EVT_ENABLE_DS_CAPTURE); }, 500)) << "capture queue";
  EXPECT_TRUE(WaitFor([&] { return has(rnd->Commands(), ENG_EVT_SET_VOLUME); }, 500)) << "render queue";
  EXPECT_TRUE(WaitFor([&] { return !e.notify.Calls().empty(); }, 500)) << "utility queue";
  // The receive path takes its queue when a packet is pushed, so this wait needs the loopback
  // still running; StopAll comes after it.
  EXPECT_TRUE(WaitFor([&] { return e.recv.QueuedCommands() == 0; }, 500)) << "receive queue: taken at a push";
  e.StopAll();
  EXPECT_NE(e.recv.GetFecUnWrap(3)->IsEnabled(), fecWas) << "and delivered to the FEC nodes";
}

// The engine's statistics read and reset the decoders' counters on the game's thread while the
// render thread decodes (a data race that ThreadSanitizer reports without the graph lock).
TEST(EngineLoop, DecodeCountersReadAndResetBesideTheRenderThread) {
  Engine e;
  e.StartAll();
  ASSERT_TRUE(WaitFor([&] { return e.Frames() > 2; }, 2000));
  int decodedMs = 0;
  const int before = e.Frames();
  int a = 0, b = 0;
  e.render.GetDecodeStat(&a, &b, true);  // from here on
  for (int i = 0; i < 200 && e.Frames() < before + 30; ++i) {
    e.render.GetDecodeStat(&a, &b, true);
    // Each reading also resets the counter, so the readings add up without counting a frame twice.
    decodedMs += a;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  e.StopAll();
  // Takes in what was decoded between the last reading in the loop and the end of the render
  // thread.
  e.render.GetDecodeStat(&a, &b, true);
  decodedMs += a;
  EXPECT_GE(e.Frames() - before, 30);
  EXPECT_GT(decodedMs, 0);
  EXPECT_EQ(decodedMs % 20, 0) << "whole 20 ms frames";
}

TEST(EngineLoop, StopStartAndUninitJoinEveryThread) {
  Engine e;
  e.StartAll();
  ASSERT_TRUE(WaitFor([&] { return e.Frames() > 2; }, 2000));
  // The engine's stop clears the status block (all rates 0) and leaves the threads running; a
  // render reset in that state builds the new nodes without a format.
  e.status.Clear(true);
  e.status.renderResetRequest = 1;
  ASSERT_TRUE(WaitFor([&] { return e.renders.Count() == 2 && e.sources.made[0].load() == 2; }, 1000));
  EXPECT_EQ(e.Rnd()->formats.load(), 0);
  EXPECT_EQ(e.sources.last[0].load()->formats.load(), 0);
  EXPECT_TRUE(nvtest::LoopedOnce(e.capture, e.pool) && nvtest::LoopedOnce(e.render, e.pool) &&
              nvtest::LoopedOnce(e.util, e.pool));
  EXPECT_TRUE(e.capture.Running() && e.render.Running() && e.util.Running());

  // Started again: the running threads carry on.
  e.StartAll();
  // Taken after the reset, so both counts belong to the second render node.
  const int before = e.Frames();
  EXPECT_TRUE(WaitFor([&] { return e.Frames() > before + 2; }, 2000));

  e.StopAll();
  EXPECT_FALSE(e.capture.IsRunning());
  EXPECT_FALSE(e.render.IsRunning());
  EXPECT_FALSE(e.util.IsRunning());
  EXPECT_EQ(e.render.Uninit(), 0);
  EXPECT_EQ(e.capture.Uninit(), 0);
  EXPECT_EQ(e.render.GetRnd(), nullptr);
}

TEST(EngineLoop, BlockedRenderThreadRaisesEvent11Once) {
  Engine e;
  e.StartAll();
  ASSERT_TRUE(WaitFor([&] { return e.Frames() > 0; }, 2000));
  e.util.Stop();  // its ticks are driven below
  e.Rnd()->Hold(true);
  ASSERT_TRUE(WaitFor([&] { return e.Rnd()->IsHeld(); }, 2000));
  // The 150 ticks run back to back while the render thread stands still; the event must come once
  // and not again on later ticks.
  for (int i = 0; i < 150; ++i) e.util.RunTick();
  EXPECT_EQ(e.events.EventsOf(11).size(), 1u);
  // Let go before the destructor runs, whose render.Stop has to join this thread.
  e.Rnd()->Hold(false);
}
