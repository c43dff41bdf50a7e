// The jitter buffer's entry points from the receive path, the render thread and the engine's
// statistics at once, and the demultiplexer's QoS report beside its input (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/src/framework/Dmx.h"
#include "engine/src/framework/jitterEx.h"
#include "tests/recvpath/recv_fixture.h"

using namespace ZorvanKiv;
using namespace recvtest;

namespace {

TEST(RecvConcurrency, JitterBufferInputPullsAndGettersOnThreeThreads) {
  Q_EnableFLQoS(true);
  JbRig r;
  r.jb.SetJitterDelay(100, 80, 2000);
  std::vector<BufPtr> frames;
  for (int t = 1; t <= 3000; ++t) frames.push_back(JbFrame(t));
  // The input waits after every 100 frames until the render thread and the getters have each
  // been round once more, so the three overlap however the threads are scheduled.
  std::atomic<bool> done{false};
  std::atomic<int> pulls{0}, polls{0};
  std::thread input([&] {
    for (size_t i = 0; i < frames.size(); ++i) {
      r.jb.Process(frames[i].get());
      if (i % 100 != 99) continue;
      const int pulled = pulls.load(), polled = polls.load();
      while (pulls.load() == pulled || polls.load() == polled) std::this_thread::yield();
    }
    done = true;
  });
  std::thread render([&] {
    while (!done) {
      r.jb.Process(nullptr);
      ++pulls;
    }
  });
  while (!done) {
    JBRunInfo info;
    r.jb.GetRunInfo(&info, false);
    r.jb.GetMosVal(false);
    r.jb.GetLossRate();
    char text[512] = {};
    int grade, calls;
    bool idle;
    r.jb.GetStat(text, sizeof text, &grade, &calls, &idle);
    r.jb.DoCmd(sendtest::CmdInt(ENG_EVT_RESET_JB_STAT, "JitterEx", 0).get());
    ++polls;
  }
  input.join();
  render.join();
  EXPECT_GE(polls.load(), 30);
  EXPECT_GE(pulls.load(), 30);
  EXPECT_LE(r.jb.GetPacketCount(), 3000);
  Q_EnableFLQoS(false);
}

// The engine's video sync reads the member a channel is bound to while packets of changing
// senders rebind it.
TEST(RecvConcurrency, BoundSenderReadBesideSenderChanges) {
  JbRig r;
  std::vector<BufPtr> frames;
  for (int t = 1; t <= 2000; ++t) frames.push_back(JbFrame(t, 77 + (t / 10) % 2));
  std::atomic<bool> done{false};
  std::thread input([&] {
    for (const BufPtr& f : frames) r.jb.Process(f.get());
    done = true;
  });
  int reads = 0;
  while (!done) {
    const uint32_t s = r.jb.GetBoundSender();
    EXPECT_TRUE(s == 0 || s == 77 || s == 78) << s;
    ++reads;
  }
  input.join();
  EXPECT_GT(reads, 0);
}

TEST(RecvConcurrency, DemultiplexerReportBesideItsInput) {
  Q_EnableFLQoS(true);
  sendtest::Engine engine;
  Dmx dmx;
  dmx.SetEngineCtx(&engine.ctx);
  std::atomic<bool> done{false};
  std::thread input([&] {
    const Bytes p = {0x05, 0x54, 0x25, 0x00, 0x01, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t i = 0; i < 5000; ++i) dmx.Process(NetPacket(p, 1 + i % 20, i).get());
    done = true;
  });
  while (!done) {
    char text[2048] = {};
    int grade, calls;
    bool idle;
    dmx.GetStat(text, sizeof text, &grade, &calls, &idle);
  }
  input.join();
  Q_EnableFLQoS(false);
}

}  // namespace
