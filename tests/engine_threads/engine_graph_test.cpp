// The engine object on its real graph: InitEngine builds the three graphs, StartEngine starts the
// threads, StopEngine leaves them running on a cleared status block, UninitEngine joins them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/src/framework/engine_graph.h"
#include "engine/src/libinterface/engine_object.h"
#include "tests/engine_threads/scripted_nodes.h"
#include "tests/engine_threads/threads_fixture.h"
#include "tests/support/thread_loop.h"

using namespace ZorvanKiv;
using threadtest::ScriptRender;
using threadtest::WaitFor;

namespace {

struct EngineOnGraph {
  EngineOnGraph() {
    sources.micClocked = true;
    auto g = std::make_unique<EngineGraph>();
    graph = g.get();
    graph->Capture().SetSourceFactory([this](int slot) { return threadtest::MakeScriptSource(slot, &sources); });
    graph->Render().SetRenderFactory([this](int) -> CAudRnd* {
      if (renders.fail.load()) {
        ++renders.refused;
        return nullptr;
      }
      ScriptRender* r = new ScriptRender();
      std::lock_guard<std::mutex> lk(renders.mu);
      renders.made.push_back(r);
      return r;
    });
    engine = std::make_unique<CEngine>(std::move(g));
  }
  // What a room join sets up: 16 kHz mono Opus, own packets looped back, microphone, speaker and
  // encoder on.
  void Talk() {
    EngineStatus* st = engine->GetStatus();
    st->captureRate = 16000;
    st->captureChannels = 1;
    st->renderRate = 16000;
    st->renderChannels = 1;
    ASSERT_EQ(engine->SetCodec(4102, 0), 0);
    ASSERT_EQ(engine->EnableLoopRender(true), 0);
    ASSERT_EQ(engine->EnableSpeaker(nullptr, true), 0);
    ASSERT_EQ(engine->EnableMic(nullptr, true), 0);
    ASSERT_EQ(engine->Invoke(6010, 1, 0, nullptr), 0);  // the encoder on
  }
  int Frames() {
    ScriptRender* r = renders.Last();
    return r ? r->frames.load() : 0;
  }
  // Frames the current microphone source delivered.
  int MicFrames() {
    threadtest::ScriptSource* s = sources.last[ThreadCapture::kSlotMic].load();
    return s ? s->produced.load() : 0;
  }
  int SoundingFrames() {
    ScriptRender* r = renders.Last();
    return r ? r->sounding.load() : 0;
  }
  bool AllRunning() { return graph->Capture().Running() && graph->Render().Running() && graph->Util().Running(); }
  bool NoneAlive() { return !graph->Capture().IsRunning() && !graph->Render().IsRunning() && !graph->Util().IsRunning(); }

  threadtest::SourceLog sources;
  threadtest::RenderLog renders;
  EngineGraph* graph = nullptr;
  std::unique_ptr<CEngine> engine;
};

}  // namespace

TEST(EngineGraph, StartStopAndUninitThroughTheEngine) {
  EngineOnGraph e;
  ASSERT_EQ(e.engine->InitEngine(), 0);
  EXPECT_EQ(e.graph->Render().GetCtx(), e.graph->Capture().GetCtx());
  ASSERT_EQ(e.engine->StartEngine(), 0);
  e.Talk();
  ASSERT_TRUE(WaitFor([&] { return e.Frames() > 10; }, 3000)) << "captured voice is played back";
  EXPECT_TRUE(e.AllRunning());

  ASSERT_EQ(e.engine->StopEngine(), 0);
  ZorvanKiv::BufAlloc pool;
  EXPECT_TRUE(nvtest::LoopedOnce(e.graph->Capture(), pool) && nvtest::LoopedOnce(e.graph->Render(), pool) &&
              nvtest::LoopedOnce(e.graph->Util(), pool));
  EXPECT_TRUE(e.AllRunning()) << "a stopped engine keeps its threads";
  e.engine->GetStatus()->renderResetRequest = 1;  // every rate is 0 now
  EXPECT_TRUE(WaitFor([&] { return e.renders.Count() == 2 && e.sources.made[0].load() == 2; }, 1000));

  ASSERT_EQ(e.engine->StartEngine(), 0);
  e.Talk();
  const int before = e.Frames();
  EXPECT_TRUE(WaitFor([&] { return e.Frames() > before + 10; }, 3000)) << "and plays again after a new start";

  ASSERT_EQ(e.engine->UninitEngine(), 0);
  EXPECT_TRUE(e.NoneAlive()) << "every thread joined";
  EXPECT_EQ(e.graph->Render().GetRnd(), nullptr);
  EXPECT_EQ(e.graph->Capture().GetSource(ThreadCapture::kSlotMic), nullptr);

  // A second life: initialise and start again, then let the destructor stop everything.
  ASSERT_EQ(e.engine->InitEngine(), 0);
  ASSERT_EQ(e.engine->StartEngine(), 0);
  e.Talk();
  EXPECT_TRUE(WaitFor([&] { return e.Frames() > 5; }, 3000));
}

TEST(EngineGraph, ChannelFiguresAfterAPlay) {
  EngineOnGraph e;
  ASSERT_EQ(e.engine->InitEngine(), 0);
  ASSERT_EQ(e.engine->StartEngine(), 0);
  e.Talk();
  ASSERT_TRUE(WaitFor([&] { return e.SoundingFrames() > 5; }, 3000)) << "decoded voice reaches the render node";
  ASSERT_EQ(e.engine->UninitEngine(), 0);
  // The threads are gone: the figures can be read.
  int32_t member = -1, packets = -1;
  uint32_t ts = 0;
  EXPECT_EQ(e.graph->GetJitterSync(0, &member, &packets, &ts), 0);
  EXPECT_EQ(e.graph->GetJitterSync(8, &member, &packets, &ts), -1) << "channels 0..7 only";
  int32_t stat[7];
  EXPECT_EQ(e.graph->GetJBStat(-1, stat, false), -1);
  int32_t counters[2] = {};
  EXPECT_EQ(e.graph->GetRenderCounters(counters, false), 0);
  EXPECT_GT(counters[0], 0) << "the decoders counted the looped-back voice";
}

// A render reset that can make no new render node: nothing may keep the node it retired, which
// the next Uninit destroys. Here the engine starts again without a render node, and its capture
// thread runs echo cancellation, which asks the render node whether it plays (with the retired
// node still held, AddressSanitizer shows that read of freed memory).
TEST(EngineGraph, ARenderResetThatMakesNoNodeLeavesNoHolderOfTheRetiredOne) {
  EngineOnGraph e;
  ASSERT_EQ(e.engine->InitEngine(), 0);
  ASSERT_EQ(e.engine->StartEngine(), 0);
  e.Talk();
  ASSERT_EQ(e.engine->EnableAEC(true), 0);
  ASSERT_TRUE(WaitFor([&] { return e.Frames() > 5; }, 3000));

  e.renders.fail = true;
  e.engine->GetStatus()->renderResetRequest = 1;
  ASSERT_TRUE(WaitFor([&] { return e.renders.refused.load() == 1 && e.sources.made[0].load() == 2; }, 3000))
      << "the reset ran and the capture thread restarted its microphone";
  EXPECT_EQ(e.graph->Render().GetRnd(), nullptr);
  ASSERT_EQ(e.engine->UninitEngine(), 0);

  ASSERT_EQ(e.engine->InitEngine(), 0);
  EXPECT_EQ(e.graph->Render().GetRnd(), nullptr) << "still no render node";
  ASSERT_EQ(e.engine->StartEngine(), 0);
  e.Talk();
  ASSERT_EQ(e.engine->EnableAEC(true), 0);
  const int before = e.MicFrames();
  EXPECT_TRUE(WaitFor([&] { return e.MicFrames() > before + 10; }, 3000)) << "the capture thread runs on";
}
