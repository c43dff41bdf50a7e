// The jitter buffer's entry points from the receive path, the render thread and the engine's
// statistics at once, and the demultiplexer's QoS report beside its input (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>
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
// senders rebind it. The input starts once the reader has read (on a loaded machine it could
// otherwise end before the reader first ran).
TEST(RecvConcurrency, BoundSenderReadBesideSenderChanges) {
  JbRig r;
  std::vector<BufPtr> frames;
  for (int t = 1; t <= 2000; ++t) frames.push_back(JbFrame(t, 77 + (t / 10) % 2));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread input([&] {
    while (reads.load() == 0) std::this_thread::yield();
    for (const BufPtr& f : frames) r.jb.Process(f.get());
    done = true;
  });
  while (!done) {
    const uint32_t s = r.jb.GetBoundSender();
    EXPECT_TRUE(s == 0 || s == 77 || s == 78) << s;
    ++reads;
  }
  input.join();
  EXPECT_GT(reads.load(), 0);
}

// Every report is whole and resets what it read: over all reports (and one after the input
// ended) each packet is counted in once, and once more as data, as a stream's first packet (which
// makes its key) or as refused (20 senders, 7 channels).
TEST(RecvConcurrency, DemultiplexerReportBesideItsInput) {
  Q_EnableFLQoS(true);
  sendtest::Engine engine;
  Dmx dmx;
  dmx.SetEngineCtx(&engine.ctx);
  constexpr uint32_t kPackets = 5000;
  std::atomic<bool> done{false};
  std::atomic<int> reports{0};
  // The input waits after every 500 packets until another report was read, so that the two
  // overlap however the threads are scheduled.
  std::thread input([&] {
    const Bytes p = {0x05, 0x54, 0x25, 0x00, 0x01, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t i = 0; i < kPackets; ++i) {
      dmx.Process(NetPacket(p, 1 + i % 20, i).get());
      if (i % 500 != 499) continue;
      const int seen = reports.load();
      while (reports.load() == seen) std::this_thread::yield();
    }
    done = true;
  });
  struct Totals {
    uint64_t in = 0, out = 0, bad = 0, eos = 0, data = 0, keys = 0, calls = 0;
  } t;
  std::vector<std::string> malformed;
  auto report = [&] {
    char text[2048] = {};
    int grade = 0, calls = 0;
    bool idle = false;
    dmx.GetStat(text, sizeof text, &grade, &calls, &idle);
    ++reports;
    t.calls += static_cast<uint64_t>(calls);
    const std::string r = text;
    const size_t tail = r.find('$');
    unsigned eos = 0, bad = 0, in = 0, out = 0;
    if (tail == std::string::npos ||
        std::sscanf(r.c_str() + tail, "$eos:%u,bad:%u,in:%u,out:%u", &eos, &bad, &in, &out) != 4) {
      malformed.push_back(r);
      return;
    }
    t.in += in, t.out += out, t.bad += bad, t.eos += eos;
    uint64_t data = 0;
    for (size_t at = 0; at < tail;) {
      unsigned sender = 0, channel = 0, e = 0, d = 0;
      int used = 0;
      if (std::sscanf(r.c_str() + at, "id:%u_%u,eos:%u,data:%u%n", &sender, &channel, &e, &d, &used) != 4 ||
          sender < 1 || sender > 20 || channel < 1 || channel > 7 || e != 0) {
        malformed.push_back(r);
        return;
      }
      ++t.keys;
      data += d;
      at += static_cast<size_t>(used);
      if (at < tail && r[at] == ' ') ++at;
    }
    t.data += data;
    if (data != out) malformed.push_back(r);  // out counts the data the listed streams carried
  };
  while (!done) report();
  input.join();
  report();
  Q_EnableFLQoS(false);
  EXPECT_TRUE(malformed.empty()) << malformed.size() << " reports, the first: "
                                 << (malformed.empty() ? "" : malformed.front());
  EXPECT_GE(reports.load(), 10);
  EXPECT_EQ(kPackets, t.in);
  EXPECT_EQ(kPackets, t.calls);
  EXPECT_EQ(0u, t.eos);
  EXPECT_GT(t.bad, 0u);  // the senders past the seventh find no channel
  EXPECT_EQ(t.in, t.data + t.keys + t.bad);
}

}  // namespace
