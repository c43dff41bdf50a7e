// The jitter buffer's frame store, delay estimator and statistics on their own.
#include <gtest/gtest.h>

#include "engine/src/framework/JBBuffer.h"
#include "engine/src/framework/JBStatistics.h"
#include "tests/recvpath/recv_fixture.h"

using namespace ZorvanKiv;
using namespace recvtest;

namespace {

// Drives the frame store, the delay estimator and the statistics directly, with no jitter buffer
// node or threads around them. Store tests insert frames under explicit ticks and follow what is
// refused, handed out or dropped. The estimator and the statistics measure elapsed time, so their
// tests move a manual clock, and the order of notes and clock steps decides each expected value.
// Ticks are 20 ms long unless SetFrameMs changes that.
BufPtr Eos() { return MakeBuf({}, DBF_EOS); }

TEST(JBBuffer, OrdersByTickRefusesSeenTicksAndHandsOutByTick) {
  CJBBuffer s;
  for (int t : {5, 3, 4}) ASSERT_EQ(s.Insert(JbFrame(t).get(), t), 0);
  EXPECT_EQ(s.FirstTick(), 3);
  EXPECT_EQ(s.Insert(JbFrame(4).get(), 4), -1);  // seen
  EXPECT_EQ(s.Duplicates(), 1u);
  EXPECT_EQ(s.Insert(nullptr, 9), -1);
  // PopFirst returns the tick that is first after the removal, not the removed one: dropping 3
  // gives 4. Dropping the last frame gives -2, as does a call on an empty store.
  EXPECT_EQ(s.PopFirst(), 4);
  EXPECT_EQ(s.PopFirst(), 5);
  EXPECT_EQ(s.PopFirst(), -2);
  EXPECT_EQ(s.PopFirst(), -2);

  CJBBuffer t;
  t.Insert(JbFrame(10).get(), 10);
  t.Insert(JbFrame(20).get(), 20);
  uint32_t flags = 0;
  EXPECT_EQ(t.NextAtOrAfter(15, &flags), 20);
  EXPECT_EQ(t.NextAtOrAfter(50, &flags), 10);  // none after: the first
  CDatBuf* out = nullptr;
  // Unlike NextAtOrAfter, Take wants the exact tick. A frame it hands out must be released by the
  // caller.
  EXPECT_EQ(t.Take(&out, 15), -1);
  ASSERT_EQ(t.Take(&out, 20), 0);
  EXPECT_EQ(out->GetTs0(), 20u);
  out->Release();
  EXPECT_EQ(t.Size(), 1);
}

TEST(JBBuffer, EndOfStreamIsPlacedBehindTheLastTickAndReplacedByARealFrame) {
  nvtest::LogCapture log;
  CJBBuffer s;
  s.Insert(JbFrame(100).get(), 100);
  // The end mark comes without a tick of its own (-1) and is stored at 130, 30 ticks behind the
  // last frame. It is left out of CountReal, and a real frame for tick 130 takes its place instead
  // of being refused as a duplicate.
  ASSERT_EQ(s.Insert(Eos().get(), -1), 0);
  EXPECT_TRUE(s.IsEosAt(130, false));
  EXPECT_TRUE(s.HasEos());
  EXPECT_EQ(s.CountReal(), 1);
  EXPECT_EQ(s.Insert(JbFrame(130).get(), 130), 0);
  EXPECT_TRUE(log.Contains("Replace EOS packet!"));
  EXPECT_FALSE(s.HasEos());
  EXPECT_EQ(s.CountReal(), 2);
}

TEST(JBBuffer, SeenSetForgetsTheOldestTicksAndANewOwner) {
  CJBBuffer s;
  for (int t = 1; t <= 160; ++t) {
    s.Insert(JbFrame(t).get(), t);
    // Each frame is removed at once, so the store is empty at the end and WasSeen answers from the
    // remembered ticks alone.
    s.PopFirst();
  }
  EXPECT_FALSE(s.WasSeen(5));  // trimmed out of the 150-entry window
  EXPECT_TRUE(s.WasSeen(160));
  s.SetOwner(9);
  EXPECT_FALSE(s.WasSeen(160));
}

TEST(JBBuffer, FullDelayTrimAndTimedDrops) {
  struct Case {
    int stored;
    int call;  // 0 ClearFullDelay(4), 1 DropMs(90)
    int removed;
  };
  // The full-delay trim does nothing below 100 frames (-1); at 100 it removes 96 and leaves the 4
  // asked for. DropMs(90) removes whole 20-ms frames, 90 / 20 = 4, or fewer if the store holds
  // fewer.
  for (const Case& c : {Case{99, 0, -1}, Case{100, 0, 96}, Case{10, 1, 4}, Case{3, 1, 3}}) {
    CJBBuffer s;
    for (int t = 1; t <= c.stored; ++t) s.Insert(JbFrame(t).get(), t);
    EXPECT_EQ(c.call == 0 ? s.ClearFullDelay(4) : s.DropMs(90), c.removed) << c.stored;
  }
  CJBBuffer s;
  EXPECT_EQ(s.DropMs(0), -1);
}

TEST(JBBuffer, SyncValueAndSyncDrops) {
  CJBBuffer s;
  for (int t = 1; t <= 4; ++t) {
    BufPtr f = JbFrame(t);
    f->AddFlags(DBF_JB_SYNC);
    f->SetTs1(1000 + 20 * t);
    s.Insert(f.get(), t);
  }
  EXPECT_EQ(s.GetSyncValue(), 1020u);
  // The frames carry 1020, 1040, 1060 and 1080. The bound itself is kept, so two go and 1060
  // becomes the sync value.
  EXPECT_EQ(s.DropSyncBefore(1060), 2);
  EXPECT_EQ(s.GetSyncValue(), 1060u);
  s.Clear();
  EXPECT_EQ(s.GetSyncValue(), 0u);
}

TEST(JBDelay, TargetsFromEventsAndDelayPoints) {
  nvtest::ManualClock clock;
  CJBDelay d;
  EXPECT_EQ(d.GetTarget(), -1);
  EXPECT_EQ(d.ComputeTarget(), 14);  // default 20 x 0.7 without arrivals
  // A delay point is given in milliseconds and the target in ticks: 280 / 20 = 14.
  d.AddDelayPoint(14 * 20, false);
  EXPECT_EQ(d.GetTarget(), 14);
  // 10 arrivals and 4 playouts within 3 s.
  for (int i = 0; i < 10; ++i) d.Note(CJBDelay::kNoteArrival);
  for (int i = 0; i < 4; ++i) d.Note(CJBDelay::kNotePlayed);
  // The target is the surplus of arrivals over playouts, 10 - 4 = 6.
  EXPECT_EQ(d.ComputeTarget(), 6);
  clock.AdvanceMs(3001);
  EXPECT_EQ(d.ComputeTarget(), 2);  // events too old: minimum x 0.7
  clock.AdvanceMs(15000);
  d.Note(CJBDelay::kNoteExpiry);
  EXPECT_EQ(d.ComputeTarget(), 14);  // lists expired: the default again

  // Arrivals that began 100 ms after the playouts: once the playouts are too old, so are they.
  CJBDelay e;
  e.Note(CJBDelay::kNotePlayed);
  clock.AdvanceMs(100);
  for (int i = 0; i < 30; ++i) e.Note(CJBDelay::kNoteArrival);
  // The playouts are now 3050 ms old, the arrivals 2950 ms. Though the arrivals are still within 3
  // s, the target falls to the minimum's and does not count 30 waiting frames.
  clock.AdvanceMs(2950);
  EXPECT_EQ(e.ComputeTarget(), 2);

  // A restart keeps only the new point (0.7 of it); a later point wins.
  d.AddDelayPoint(80, true);
  EXPECT_EQ(d.GetTarget(), 2);
  d.AddDelayPoint(600, false);
  EXPECT_EQ(d.GetTarget(), 30);
  d.AddDelayPoint(5000, false);
  EXPECT_EQ(d.GetTarget(), 100);  // the maximum

  // With frames twice as long, the default and the maximum halve in ticks and stay the same in
  // time: 10 x 40 ms is 20 x 20 ms.
  d.SetFrameMs(40);
  EXPECT_EQ(d.GetMin(), 2);
  EXPECT_EQ(d.GetDefault(), 10);
  EXPECT_EQ(d.GetMax(), 50);
}

TEST(JBStat, BreakDurationsLossRatesAndRecords) {
  nvtest::ManualClock clock;
  CJBStat s;
  // Only the breaks of 150 and 250 ms count, in bins 0 and 1; 90 ms is too short and 3500 ms too
  // long.
  for (uint32_t ms : {150u, 90u, 3500u, 250u}) {
    s.OnBreakBegin(1);
    clock.AdvanceMs(ms);
    s.OnBreakEnd(2);
  }
  EXPECT_EQ(s.Breaks(), 2u);
  EXPECT_EQ(s.BreakBin(0), 1u);
  EXPECT_EQ(s.BreakBin(1), 1u);

  // A 20-s period with 100 received and 3 concealed frames: 2.9 %.
  CJBStat r;
  // The first Tick opens the period and the one after 20 s closes it. The rate is 3 / (100 + 3),
  // which falls into bin 2.
  r.Tick();
  for (int i = 1; i <= 100; ++i) r.OnPacket(i, 0);
  for (int i = 0; i < 3; ++i) r.Record(CJBStat::kLossRun, 0);
  clock.AdvanceMs(20000);
  r.Tick();
  EXPECT_EQ(r.LossRateBin(2), 1u);

  r.Record(CJBStat::kLossRun, 12);
  r.Record(CJBStat::kLossRun, 3);
  r.Record(CJBStat::kJump, 26);  // beyond 25: not counted
  r.Record(CJBStat::kJump, 5);
  r.Record(CJBStat::kDropped, 2, kDropLate);
  EXPECT_EQ(r.LossRun(10), 1u);
  EXPECT_EQ(r.Jumps(), 5u);
  // Lost frames are the 5 jumped over plus the 3 concealed, less the 2 that were dropped as late
  // and so did arrive. The run lengths 12 and 3 only feed the run histogram.
  EXPECT_EQ(r.Lost(), 5 + 3 - 2);
  JBStatRecord d{};
  ASSERT_TRUE(r.Differences(&d, true));
  EXPECT_EQ(d.received, 100);
  EXPECT_EQ(d.lost, 6);
  EXPECT_EQ(d.lossRun[2], 1);
  EXPECT_EQ(d.lossRun7Plus, 1);
  ASSERT_TRUE(r.Differences(&d, true));  // the marks moved on
  EXPECT_EQ(d.received, 0);
  EXPECT_EQ(d.lost, 0);
}

}  // namespace
