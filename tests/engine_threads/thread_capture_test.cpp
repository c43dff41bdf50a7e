/*
 * Runs ThreadCapture on scripted sources instead of sound devices and checks its node graph, the
 * changes of its sources and its life as a thread. Where a test calls RunTick itself, commands and
 * pulls run on the test's own thread in a fixed order; one test starts the real thread and waits
 * on its counters. Commands posted with Cmd take effect in a later tick, while direct calls such
 * as EnableBgmSource act at once. The log counts sources made and destroyed, which shows when a
 * replaced source really goes.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/thread_capture.h"
#include "engine/src/framework/thread_util.h"
#include "tests/engine_threads/scripted_nodes.h"
#include "tests/engine_threads/threads_fixture.h"

using namespace ZorvanKiv;
using threadtest::ScriptSource;

namespace {

struct CaptureEnv : threadtest::EngineEnv {
  explicit CaptureEnv(std::vector<int> micScript = {}, int micFallback = 4) {
    // The script has to be in the log before Init, because the factory reads it at the moment it
    // makes a microphone source.
    log.micScript = std::move(micScript);
    log.micFallback = micFallback;
    capture.SetCtx(&ctx);
    capture.SetUtilThread(&util);
    capture.SetSourceFactory([this](int slot) { return threadtest::MakeScriptSource(slot, &log); });
    util.SetCtx(&ctx);
  }
  ~CaptureEnv() {
    // The thread has to end before Uninit takes apart the nodes it works on.
    capture.Stop();
    capture.Uninit();
  }
  // The source made last for the slot. The log never clears this pointer, so it can name a source
  // that is retired or already destroyed.
  ScriptSource* Src(int slot) { return log.last[slot].load(); }
  void Cmd(CDatBuf* b) { threadtest::Post(capture, b); }

  // Declared before capture and so destroyed after it: a source counts itself in the log from its
  // destructor.
  threadtest::SourceLog log;
  ThreadUtil util;
  ThreadCapture capture;
};

}  // namespace

TEST(ThreadCapture, InitBuildsTheGraph) {
  CaptureEnv e;
  EXPECT_EQ(e.capture.GetDeviceIndex(), -1) << "no source yet";
  ASSERT_EQ(e.capture.Init(), 0);
  ScriptSource* mic = e.Src(ThreadCapture::kSlotMic);
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->inits.load(), 1);
  EXPECT_EQ(e.capture.ActiveCount(), 1);
  EXPECT_EQ(e.capture.GetActiveSource(0), mic);
  EXPECT_EQ(mic->GetNext(0), e.capture.GetResampler(0));
  EXPECT_EQ(e.capture.GetResampler(0)->GetNext(0), e.capture.GetKeyVoice());
  EXPECT_EQ(e.capture.GetKeyVoice()->GetNext(0), e.capture.GetPreProcess());
  EXPECT_EQ(e.capture.GetPreProcess()->GetNext(0), e.capture.GetMixer());
  // The mixer feeds two branches: output 0 goes to the encoder and on to the network, output 1 to
  // the recorder.
  EXPECT_EQ(e.capture.GetMixer()->GetNext(0), e.capture.GetEncoder());
  EXPECT_EQ(e.capture.GetMixer()->GetNext(1), e.capture.GetRecorder());
  EXPECT_EQ(e.capture.GetEncoder()->GetNext(0), e.capture.GetPacker());
  EXPECT_EQ(e.capture.GetPacker()->GetNext(0), e.capture.GetFec());
  EXPECT_EQ(e.capture.GetFec()->GetNext(0), e.capture.GetNetSink());
  EXPECT_EQ(mic->FindNode("audiokeyvoice", 0), e.capture.GetKeyVoice());
  EXPECT_EQ(mic->FindNode("AudCapDs", 0), mic);
}

TEST(ThreadCapture, PullPassesPerTick) {
  struct Case {
    int result;
    // Only the result 2 asks for another pass in the same tick. This source answers 2 for ever, so
    // kMaxPasses is what ends the tick; 4, 0 and -1 end it after one pull.
    int pulls;
  } cases[] = {{4, 1}, {0, 1}, {-1, 1}, {2, ThreadCapture::kMaxPasses}};
  for (const Case& c : cases) {
    CaptureEnv e({}, c.result);
    e.capture.Init();
    e.capture.RunTick();
    EXPECT_EQ(e.Src(0)->pulls.load(), c.pulls) << "result " << c.result;
  }
}

TEST(ThreadCapture, LoopbackSourceSwitch) {
  CaptureEnv e;
  e.capture.Init();
  e.Cmd(threadtest::CmdBool(e.pool, ENG_EVT_ENABLE_LOOPBACK, NodeName::kAudCapLoopBack, true));
  // Commands run before the pulls of a tick, so the new source is already pulled in this one.
  e.capture.RunTick();
  ScriptSource* lb = e.Src(ThreadCapture::kSlotLoopback);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(e.capture.ActiveCount(), 2);
  EXPECT_EQ(e.capture.GetActiveSource(1), lb);
  EXPECT_EQ(lb->GetNext(0), e.capture.GetResampler(1));
  EXPECT_EQ(e.capture.GetResampler(1)->GetNext(0), e.capture.GetMixer());
  EXPECT_GT(lb->pulls.load(), 0) << "pulled in the same tick";
  e.Cmd(threadtest::CmdBool(e.pool, ENG_EVT_ENABLE_LOOPBACK, NodeName::kAudCapLoopBack, true));
  e.capture.RunTick();
  EXPECT_EQ(e.log.made[1].load(), 1) << "added once";

  e.Cmd(threadtest::CmdBool(e.pool, ENG_EVT_ENABLE_LOOPBACK, NodeName::kAudCapLoopBack, false));
  // Switching off stops the source and takes it off the active list but leaves it in its slot,
  // where it still receives commands such as the new format.
  e.capture.RunTick();
  EXPECT_EQ(e.capture.ActiveCount(), 1);
  EXPECT_EQ(e.capture.GetActiveSource(1), nullptr);
  EXPECT_EQ(e.capture.GetSource(ThreadCapture::kSlotLoopback), lb) << "kept in its slot";
  EXPECT_GT(lb->stops.load(), 0);
  const int rates[2] = {48000, 2};
  e.Cmd(threadtest::CmdData(e.pool, ENG_EVT_SET_FORMAT, NodeName::kAudCap, rates, sizeof(rates)));
  e.capture.RunTick();
  EXPECT_EQ(lb->Commands().back(), ENG_EVT_SET_FORMAT) << "the format reaches the idle loopback source";

  e.Cmd(threadtest::CmdBool(e.pool, ENG_EVT_ENABLE_LOOPBACK, NodeName::kAudCapLoopBack, true));
  // Switching on again makes a new source and destroys the one in the slot, so lb must not be used
  // after this tick.
  e.capture.RunTick();
  EXPECT_EQ(e.log.made[1].load(), 2);
  EXPECT_EQ(e.log.destroyed.load(), 1) << "the earlier source goes";
  ScriptSource* lb2 = e.Src(ThreadCapture::kSlotLoopback);
  EXPECT_EQ(e.capture.GetActiveSource(1), lb2);
  EXPECT_EQ(lb2->FindNode("AudCapLoopBack", 1), lb2) << "and left the registry";
}

TEST(ThreadCapture, BackgroundMusicKeepsTheEncoderRunning) {
  CaptureEnv e;
  e.capture.Init();
  e.capture.EnableEncode(true);
  e.capture.EnableEncode(false);
  EXPECT_FALSE(e.capture.GetEncoder()->IsEnabled());
  e.capture.EnableEncode(true);
  e.capture.EnableBgmSource();
  ASSERT_NE(e.Src(ThreadCapture::kSlotBgm), nullptr);
  EXPECT_EQ(e.capture.GetActiveSource(1), e.Src(ThreadCapture::kSlotBgm));
  EXPECT_EQ(e.Src(ThreadCapture::kSlotBgm)->GetNext(0), e.capture.GetMixer()) << "no resampler";
  // With the music source active a request to stop encoding leaves the encoder enabled, unlike the
  // same call further up.
  e.capture.EnableEncode(false);
  EXPECT_TRUE(e.capture.GetEncoder()->IsEnabled());
  e.capture.EnableBgmSource();
  EXPECT_EQ(e.log.made[3].load(), 1);
  EXPECT_EQ(e.capture.GetBgmPlayState(), -1) << "this source is no music player";
}

TEST(ThreadCapture, CaptureRestartReplacesTheMicrophone) {
  CaptureEnv e;
  e.capture.Init();
  ScriptSource* first = e.Src(0);
  CDatBuf* b = nullptr;
  e.pool.GetBuf(&b);
  BuildCmdInt2(b, ENG_EVT_SET_CAP_DEVICE_API, NodeName::kThreadRender, 0, NodeName::kThreadCapture, 0, 0, 0);
  e.Cmd(b);
  e.capture.RunTick();
  ScriptSource* mic = e.Src(0);
  ASSERT_NE(mic, first);
  // Reading the replaced source is still allowed here: a restart retires it and the next restart
  // destroys it.
  EXPECT_EQ(first->uninits.load(), 1);
  EXPECT_EQ(e.capture.GetRetiredMic(), first) << "kept until the next restart";
  EXPECT_EQ(e.capture.GetActiveSource(0), mic);
  EXPECT_EQ(mic->lastRate.load(), 16000);
  EXPECT_EQ(mic->inits.load(), 1);
  EXPECT_EQ(mic->enableOutput.load(), 1) << "the microphone was on";
  EXPECT_EQ(mic->enableState.load(), 999);
  // Links and registry are separate things: the new source leads on to the resampler although a
  // look-up by name from it does not find the nodes further down.
  EXPECT_EQ(mic->GetNext(0), e.capture.GetResampler(0));
  EXPECT_EQ(mic->FindNode("AudCapDs", 0), mic);
  EXPECT_EQ(mic->FindNode("AudioKeyVoice", 0), nullptr) << "the registry holds only the new source";
  EXPECT_EQ(mic->FindNode("CapMix", 0), nullptr);

  // A stopped engine has zeroed the status block: the new source keeps its own format.
  e.status.Clear(true);
  e.pool.GetBuf(&b);
  BuildCmdInt2(b, ENG_EVT_SET_CAP_DEVICE_API, NodeName::kThreadRender, 0, NodeName::kThreadCapture, 0, 0, 0);
  e.Cmd(b);
  e.capture.RunTick();
  EXPECT_EQ(e.log.destroyed.load(), 1) << "the first source is gone now";
  // No SetFormat call came at all, and the -1 below is likewise the starting value of a switch
  // nobody touched.
  EXPECT_EQ(e.Src(0)->formats.load(), 0);
  EXPECT_EQ(e.Src(0)->enableOutput.load(), -1) << "microphone off";
}

// A restart that can make no new microphone source: the retired source leaves the node registry
// at once. Uninit destroys it while the thread's other nodes stay registered, so a look-up by name
// (as Invoke 5000 makes) and the registrations of a new Init walk the list: with the retired
// source still in it, AddressSanitizer shows the walk through freed memory.
TEST(ThreadCapture, ARestartThatMakesNoMicrophoneTakesTheRetiredOneOutOfTheRegistry) {
  CaptureEnv e;
  e.capture.Init();
  // Set only after Init, so the first microphone source exists and it is the replacement that
  // fails.
  e.log.failMic = true;
  CDatBuf* b = nullptr;
  e.pool.GetBuf(&b);
  BuildCmdInt2(b, ENG_EVT_SET_CAP_DEVICE_API, NodeName::kThreadRender, 0, NodeName::kThreadCapture, 0, 0, 0);
  e.Cmd(b);
  e.capture.RunTick();
  ASSERT_EQ(e.log.refusedMics.load(), 1);
  EXPECT_EQ(e.capture.GetSource(ThreadCapture::kSlotMic), nullptr);
  EXPECT_EQ(e.capture.GetActiveSource(0), nullptr);
  // The look-ups start from a node that outlives Uninit, since no microphone source is left to
  // ask.
  TNode* keyVoice = e.capture.GetKeyVoice();
  EXPECT_EQ(keyVoice->FindNode("AudCapDs", 0), nullptr) << "the retired source is not registered";

  e.capture.Uninit();
  EXPECT_EQ(e.log.destroyed.load(), 1) << "the retired source is gone";
  EXPECT_EQ(keyVoice->FindNode("AudCapDs", 0), nullptr);
  e.log.failMic = false;
  ASSERT_EQ(e.capture.Init(), 0);
  EXPECT_EQ(keyVoice->FindNode("AudCapDs", 0), e.capture.GetSource(ThreadCapture::kSlotMic));
}

TEST(ThreadCapture, ABufferThatIsNoCommandEndsTheTicksCommands) {
  CaptureEnv e;
  e.capture.Init();
  e.Cmd(threadtest::NotACmd(e.pool));
  e.Cmd(threadtest::CmdBool(e.pool, ENG_EVT_ENABLE_LOOPBACK, NodeName::kAudCapLoopBack, true));
  // The buffer that is no command is used up and ends the command pass, so the loopback command
  // stays queued until the second tick.
  e.capture.RunTick();
  EXPECT_EQ(e.capture.QueuedCommands(), 1);
  EXPECT_EQ(e.log.made[1].load(), 0);
  e.capture.RunTick();
  EXPECT_EQ(e.log.made[1].load(), 1);
  EXPECT_EQ(e.capture.PostCmd(nullptr), -1);
}

TEST(ThreadCapture, KeepRunningFlagEndsTheTicks) {
  // With a result of 0 a tick would pull the source once, so the count of 0 below shows that the
  // flag is looked at before any pull.
  CaptureEnv e({}, 0);
  e.capture.Init();
  e.capture.SetKeepRunning(false);
  EXPECT_FALSE(e.capture.RunTick());
  EXPECT_EQ(e.Src(0)->pulls.load(), 0);
}

TEST(ThreadCapture, ThreadWaitsForTheEngineStartAndStopsCleanly) {
  CaptureEnv e;
  e.capture.Init();
  ASSERT_EQ(e.capture.Start(), 0);
  EXPECT_EQ(e.capture.Start(), 0) << "already running";
  e.Cmd(threadtest::CmdBool(e.pool, ENG_EVT_ENABLE_LOOPBACK, NodeName::kAudCapLoopBack, true));
  // The thread has looked twice at the engine not yet started since the command was queued.
  const uint32_t waits = e.capture.StartWaits();
  // Two more looks are needed because the first may have begun before the command was queued; the
  // second surely came after it. The test on pulls ends the wait early if the thread runs too
  // soon.
  EXPECT_TRUE(threadtest::WaitFor([&] { return e.capture.StartWaits() >= waits + 2 || e.Src(0)->pulls.load() > 0; },
                                  2000));
  EXPECT_EQ(e.capture.QueuedCommands(), 1) << "nothing runs before the engine has started";
  EXPECT_EQ(e.Src(0)->pulls.load(), 0);
  e.status.startedOnce = 1;
  EXPECT_TRUE(threadtest::WaitFor([&] { return e.log.made[1].load() == 1 && e.Src(0)->pulls.load() > 2; }, 2000));
  EXPECT_TRUE(e.capture.Running());
  // Posted right before Stop, so either the thread's last tick or Stop itself may deliver it; the
  // checks hold in both cases.
  e.Cmd(threadtest::CmdBool(e.pool, ENG_EVT_ENABLE_LOOPBACK, NodeName::kAudCapLoopBack, false));
  e.capture.Stop();
  EXPECT_FALSE(e.capture.IsRunning());
  EXPECT_FALSE(e.capture.Running());
  EXPECT_EQ(e.capture.QueuedCommands(), 0) << "the pending command was delivered";
  EXPECT_EQ(e.capture.ActiveCount(), 1);
  EXPECT_GT(e.Src(0)->stops.load(), 0) << "the active sources are stopped";
  ASSERT_EQ(e.capture.Start(), 0);
  EXPECT_TRUE(threadtest::WaitFor([&] { return e.capture.Running(); }, 2000)) << "a stopped thread starts again";
  e.capture.Stop(true);
  // Stopping a stopped thread has to be harmless, since the destructor of CaptureEnv calls Stop
  // once more.
  e.capture.Stop();
  EXPECT_FALSE(e.capture.IsRunning());
}
