/*
 * Covers the playout thread: cases that need a tick call RunTick on the test's own thread, and
 * only the last one starts a real thread. RenderEnv wires scripted jitter buffers, a capture
 * thread and a factory of scripted render nodes; a test then sets scripts or flags, ticks, and
 * reads counters back. Work that render causes on the capture side is only posted there, so
 * capture needs a tick of its own before it shows.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/thread_capture.h"
#include "engine/src/framework/thread_render.h"
#include "tests/engine_threads/scripted_nodes.h"
#include "tests/engine_threads/threads_fixture.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;
using threadtest::ScriptRender;

namespace {

// Initialises capture but not render: a test calls render.Init itself, or leaves it out. The base,
// which holds the context these members point to, is destroyed after them.
struct RenderEnv : threadtest::EngineEnv {
  RenderEnv() {
    capture.SetCtx(&ctx);
    capture.SetSourceFactory([this](int slot) { return threadtest::MakeScriptSource(slot, &sources); });
    capture.Init();
    CJitterEx* list[8];
    for (int i = 0; i < 8; ++i) list[i] = &jitter[i];
    render.SetCtx(&ctx);
    render.SetJitterBufferList(list);
    render.SetCaptureThread(&capture);
    render.SetRenderFactory([this](int) {
      ScriptRender* r = new ScriptRender();
      // A reset request makes RunTick call this factory again, and that is the render thread once
      // it runs, so the list is locked.
      std::lock_guard<std::mutex> g(renders.mu);
      renders.made.push_back(r);
      return r;
    });
  }
  ~RenderEnv() {
    // Render goes first because it posts commands to capture. This also runs after a test's own
    // Stop or Uninit and for a render that was never initialised.
    render.Stop();
    render.Uninit();
    capture.Stop();
    capture.Uninit();
  }
  ScriptRender* Rnd() { return renders.Last(); }
  // Every channel's pulls: -1 when they differ.
  int Pulls() {
    const int n = jitter[0].pulls.load();
    for (const auto& j : jitter)
      if (j.pulls.load() != n) return -1;
    return n;
  }
  void ClearPulls() {
    for (auto& j : jitter) j.pulls = 0;
  }

  threadtest::SourceLog sources;
  threadtest::RenderLog renders;
  threadtest::ScriptJitter jitter[8];
  ThreadCapture capture;
  ThreadRender render;
};

}  // namespace

TEST(ThreadRender, InitBuildsTheEightChannels) {
  RenderEnv e;
  EXPECT_EQ(e.render.SetJitterBuffers(nullptr), -1);
  EXPECT_EQ(e.render.SetJitterBufferList(nullptr), -1);
  EXPECT_EQ(e.render.GetJitterBuffer(7), &e.jitter[7]) << "the pointers stay";
  ASSERT_EQ(e.render.Init(), 0);
  ScriptRender* rnd = e.Rnd();
  ASSERT_NE(rnd, nullptr);
  EXPECT_EQ(rnd->inits.load(), 1);
  EXPECT_EQ(e.render.GetRnd(), rnd);
  // Each channel is a chain of jitter buffer, decoder, resampler and post-process; the chains meet
  // in the one mixer, which feeds the render node.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(e.jitter[i].GetNext(0), e.render.GetDecoder(i));
    EXPECT_EQ(e.jitter[i].GetId(), i);
    EXPECT_EQ(e.render.GetDecoder(i)->GetNext(0), e.render.GetResampler(i));
    EXPECT_EQ(e.render.GetResampler(i)->GetNext(0), e.render.GetPostProcess(i));
    EXPECT_EQ(e.render.GetPostProcess(i)->GetNext(0), e.render.GetMixer());
  }
  EXPECT_EQ(e.render.GetMixer()->GetNext(0), rnd);
  EXPECT_EQ(e.render.GetDeviceIndex(), -1);
}

TEST(ThreadRender, InitNeedsJitterBuffersAndTheCaptureThread) {
  threadtest::EngineEnv env;
  ThreadRender a;
  a.SetCtx(&env.ctx);
  a.SetRenderFactory([](int) { return new ScriptRender(); });
  EXPECT_EQ(a.Init(), -1) << "no jitter buffers";
  CJitterEx jitter[8];  // outlives the thread that links it
  // Unlike the first thread this one has its buffers, so its -1 is down to the missing capture
  // thread alone.
  ThreadRender b;
  b.SetCtx(&env.ctx);
  b.SetJitterBuffers(jitter);
  b.SetRenderFactory([](int) { return new ScriptRender(); });
  EXPECT_EQ(b.Init(), -1) << "no capture thread";
}

TEST(ThreadRender, PullPasses) {
  RenderEnv e;
  e.render.Init();
  for (auto& j : e.jitter) j.Script({}, 0);
  e.render.SetFillAll(true);
  e.render.RunTick();
  EXPECT_EQ(e.Pulls(), 4) << "fill-all with every channel delivering: exactly 4 passes";

  e.render.SetFillAll(false);
  // In the scripts 0 is a delivery; 1, 3 and -1 are not. Another pass follows while some channel
  // delivered, up to 4. With {0, 0, 1}, channel 0 delivers in passes 1 and 2 and nothing comes in
  // pass 3, so each channel counts 3 pulls.
  struct Case {
    const char* what;
    std::vector<int> channel0;
    int others;
    int pulls;
  } cases[] = {
      {"nothing delivered", {}, 3, 1},
      {"passes go on while some channel delivers", {0, 0, 1}, 1, 3},
      {"every channel delivering", {}, 0, 4},
      {"not started", {}, -1, 1},
  };
  for (const Case& c : cases) {
    e.ClearPulls();
    for (auto& j : e.jitter) j.Script({}, c.others);
    e.jitter[0].Script(c.channel0, c.channel0.empty() ? c.others : 1);
    e.render.RunTick();
    EXPECT_EQ(e.Pulls(), c.pulls) << c.what;
  }

  e.ClearPulls();
  // The scripts left by the last case would give one pull, so a count of 0 shows that the jitter
  // buffers were not asked at all.
  e.Rnd()->needFill = false;
  e.render.RunTick();
  EXPECT_EQ(e.Pulls(), 0) << "the device needs nothing: no pull";
}

TEST(ThreadRender, ResetRequestReplacesTheRenderNodeAndRestartsCapture) {
  RenderEnv e;
  e.render.Init();
  e.render.SetPlayParam(3);
  ScriptRender* first = e.Rnd();
  // The tick takes this flag, builds a new node and sets the flag back to 0. The old node is
  // uninitialised but kept as the retired one, so it can still be read below.
  e.status.renderResetRequest = 1;
  e.render.RunTick();
  ASSERT_EQ(e.renders.Count(), 2u);
  ScriptRender* rnd = e.Rnd();
  EXPECT_EQ(e.status.renderResetRequest.load(), 0);
  EXPECT_EQ(first->uninits.load(), 1);
  EXPECT_EQ(e.render.GetRetiredRnd(), first);
  EXPECT_EQ(e.render.GetRnd(), rnd);
  EXPECT_EQ(e.render.GetMixer()->GetNext(0), rnd);
  EXPECT_EQ(rnd->lastRate.load(), 16000);
  EXPECT_EQ(rnd->inits.load(), 1);
  EXPECT_EQ(rnd->enableOutput.load(), 1) << "the speaker was on";
  EXPECT_EQ(e.capture.QueuedCommands(), 1) << "the capture restart is posted";
  // The microphone is rebuilt on this tick, not on the render tick. The count of 2 is one source
  // from capture.Init in RenderEnv and one from the rebuild.
  e.capture.RunTick();
  EXPECT_EQ(e.sources.made[0].load(), 2) << "the capture thread rebuilt its microphone";

  // The same through command 5091, after a stop cleared the status block.
  e.status.Clear(true);
  CDatBuf* b = nullptr;
  e.pool.GetBuf(&b);
  BuildCmdInt2(b, ENG_EVT_SET_CAP_DEVICE_API, "engine", 0, NodeName::kThreadRender, 0, 0, 0);
  threadtest::Post(e.render, b);
  e.render.RunTick();
  ASSERT_EQ(e.renders.Count(), 3u);
  EXPECT_EQ(e.Rnd()->formats.load(), 0) << "no format from a cleared status block";
  EXPECT_EQ(e.Rnd()->enableOutput.load(), -1);
  EXPECT_EQ(e.capture.QueuedCommands(), 1);
}

TEST(ThreadRender, CommandsReachTheRenderNode) {
  RenderEnv e;
  e.render.Init();
  threadtest::Post(e.render, threadtest::CmdInt(e.pool, ENG_EVT_SET_VOLUME, NodeName::kAudRnd, 50));
  threadtest::Post(e.render, threadtest::NotACmd(e.pool));
  EXPECT_EQ(e.render.PostCmd(nullptr), -1);
  EXPECT_TRUE(e.Rnd()->Commands().empty());
  e.render.RunTick();
  const std::vector<int> cmds = e.Rnd()->Commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0], ENG_EVT_SET_VOLUME);
  EXPECT_EQ(e.render.QueuedCommands(), 0) << "a record that is not 568 bytes does not stop the queue";
}

TEST(ThreadRender, UninitWithoutRenderNode) {
  RenderEnv e;
  nvtest::LogCapture logs;
  EXPECT_EQ(e.render.Uninit(), 0);
  EXPECT_FALSE(logs.Contains("Uninit")) << "nothing to release, nothing logged";
}

// The engine's statistics (game thread) take the render link's last reading: only the render
// thread asks the device how much it holds (that query moves the node's positions).
TEST(ThreadRender, RunInformationTakesTheLastReadingOfTheRenderThread) {
  // Reports 40 ms of held audio, in bytes, and counts the queries, so one made by the statistics
  // would show as a second.
  struct CountingRender : ScriptRender {
    int GetBufLen() override {
      ++queries;
      return 40 * kBytesPerMs;
    }
    std::atomic<int> queries{0};
  } rnd;
  RenderLink link;
  link.Set(&rnd);
  threadtest::EngineEnv env;
  CJitterEx jb;
  jb.SetEngineCtx(&env.ctx);
  ASSERT_EQ(jb.SetRender(&link), 0);
  EXPECT_EQ(link.GetBufferedMs(), 40);  // what the render thread asks
  EXPECT_EQ(rnd.queries.load(), 1);
  JBRunInfo info;
  ASSERT_EQ(jb.GetRunInfo(&info, false), 0);
  EXPECT_EQ(rnd.queries.load(), 1) << "no device query from the statistics";
  EXPECT_EQ(info.currentDelayMs, 40u);
  // Unhooks the local node so that the link does not point to it while the locals are destroyed.
  link.Set(nullptr);
}

TEST(ThreadRender, ThreadTicksAndStops) {
  RenderEnv e;
  e.render.Init();
  e.status.startedOnce = 1;
  ASSERT_EQ(e.render.Start(), 0);
  EXPECT_TRUE(threadtest::WaitFor([&] { return e.status.renderTicks.load() > 3; }, 2000));
  EXPECT_TRUE(e.render.Running());
  // The thread may or may not take this command before Stop; either way the queue must end up
  // empty.
  threadtest::Post(e.render, threadtest::CmdInt(e.pool, ENG_EVT_SET_VOLUME, NodeName::kAudRnd, 50));
  e.render.Stop();
  EXPECT_FALSE(e.render.IsRunning());
  EXPECT_FALSE(e.render.Running());
  EXPECT_EQ(e.render.QueuedCommands(), 0);
  EXPECT_GT(e.Rnd()->stops.load(), 0) << "the render node is stopped when the thread leaves";
}
