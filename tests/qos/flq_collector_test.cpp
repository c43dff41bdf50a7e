// The full-link QoS collector under a manual clock against the loopback full-link QoS server:
// finished actions and what they carry, steps and the worst step, time-outs, pieces of the
// process log, acknowledgements, the resend schedule, the bounds, the failure budget and the
// choice of the server.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "tests/qos/flq_test_util.h"
#include "utils/src/common/settings.h"

using flqtest::AtFlqServer;
using flqtest::FakeLink;
using zorvan::FullLinkQoSCollectorImp;

namespace {

std::vector<std::string> Reporters(const std::vector<nvtest::FlqReceived>& frames) {
  std::vector<std::string> r;
  for (const auto& f : frames) r.push_back(f.frame.reporter);
  return r;
}

}  // namespace

using FlqCollector = AtFlqServer;

TEST_F(FlqCollector, AReturnedActionGoesOutAtTheNextTickWithEverythingAttached) {
  const TraceKey key("JoinTeamRoom", 3000);
  c.Trace(key, "id:3000,room:r1,timeout:5000", 10000);
  c.AttachRoomName(key, "r1", 1);
  const uint64_t ids[2] = {0xABCDEF01ull, 7};
  c.AttachRoomInfo(key, ids);
  c.Process(key, "STATUS_JOIN");
  c.Process(key, "");  // nothing
  c.Process(key, "STATUS_READY");
  clock.AdvanceMs(250);
  c.Return(key, "0", "room:r1, mid:7", 5);
  EXPECT_EQ(c.OpenActions(), 1u);

  const auto frames = TickFor(1);
  EXPECT_EQ(c.OpenActions(), 0u);
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_TRUE(frames[0].readable);
  const zorvan::FlqRequestView& f = frames[0].frame;
  EXPECT_EQ(f.name, "JoinTeamRoom");
  EXPECT_EQ(f.appId, "app-1");
  EXPECT_EQ(f.openId, "open-1");
  EXPECT_EQ(f.reporterOpenId, "open-1");
  EXPECT_EQ(f.index, 3000u);
  EXPECT_EQ(f.roomName, "r1");
  EXPECT_EQ(f.roomType, 1u);
  EXPECT_EQ(f.roomId, 0xABCDEF01ull);
  EXPECT_EQ(f.memberId, 7u);
  EXPECT_EQ(f.input, "id:3000,room:r1,timeout:5000");
  EXPECT_EQ(f.process, "STATUS_JOIN`STATUS_READY");
  EXPECT_TRUE(f.hasReturn);
  EXPECT_EQ(f.returnValue, 0);
  EXPECT_EQ(f.additional, "room:r1, mid:7");
  EXPECT_EQ(f.result, 5u);
  EXPECT_EQ(f.endTime - f.startTime, 250u);
  EXPECT_EQ(f.reporter, "1$1$1");
  EXPECT_EQ(f.seq, f.sequence);
  EXPECT_EQ(f.environment, BuildReportDeviceText());
}

TEST_F(FlqCollector, TheWorstFailingStepDecidesTheResult) {
  struct Case {
    const char* what;
    int actionGrade;  // 0: the action never returns and times out
    int stepGrade;
    const char* process;
    uint32_t result;
    const char* additional;
  };
  const Case cases[] = {
      {"a better action takes the step's result", 5, 2, "Mic$on$$-3$no device$2`ActionReturn$0$done$5", 2,
       "Mic,no device"},
      {"an action without a result takes it", 0, 1, "Mic$on$$-3$no device$1", 1, "Mic,no device"},
      {"a worse action keeps its own", 1, 2, "Mic$on$$-3$no device$2", 1, "done"},
      {"a passing step is no worst step", 5, 3, "Mic$on$$-3$no device$3", 5, "done"},
  };
  uint32_t id = 100;
  for (const Case& k : cases) {
    server.Clear();
    const TraceKey key("SetMode", id++);
    c.Trace(key, "in", 1000);
    c.SubTrace(key, "Mic", "on");
    c.SubReturn(key, "Mic", "-3", "no device", k.stepGrade);
    if (k.actionGrade != 0) {
      c.Return(key, "0", "done", k.actionGrade);
    } else {
      clock.AdvanceMs(1000);
    }
    const auto frames = TickFor(1);
    ASSERT_EQ(frames.size(), 1u) << k.what;
    EXPECT_EQ(frames[0].frame.process, k.process) << k.what;
    EXPECT_EQ(frames[0].frame.result, k.result) << k.what;
    EXPECT_EQ(frames[0].frame.additional, k.additional) << k.what;
  }
}

TEST_F(FlqCollector, AnOpenStepHoldsTheActionUntilItsTimeOutEvenAfterReturn) {
  const TraceKey key("OpenMic", 1);
  c.Trace(key, "", 3000);
  c.SubTrace(key, "CapResume", "dev");
  c.SubProcess(key, "CapResume", "opening");
  c.Return(key, "0", "", 5);
  c.Tick();
  clock.AdvanceMs(2999);
  c.Tick();
  EXPECT_EQ(c.OpenActions(), 1u);
  clock.AdvanceMs(1);
  const auto frames = TickFor(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(c.OpenActions(), 0u);
  EXPECT_EQ(frames[0].frame.process, "CapResume$dev$opening$$$0") << "the open step, folded in";
  EXPECT_FALSE(frames[0].frame.hasInput);
  EXPECT_EQ(frames[0].frame.endTime - frames[0].frame.startTime, 3000u) << "ended at the time-out";
}

TEST_F(FlqCollector, TimeOutsAreHeldWithinOneAndSixtySeconds) {
  struct Case {
    uint32_t asked, held;
    const char* log;
  };
  const Case cases[] = {{500, 1000, "should great than 1s"}, {90000, 60000, "should less than 60s"}, {2500, 2500, ""}};
  uint32_t id = 0;
  for (const Case& k : cases) {
    nvtest::LogCapture log;
    const TraceKey key("T", id++);
    c.Trace(key, "", k.asked);
    if (*k.log) {
      EXPECT_TRUE(log.Contains("action timeout:" + std::to_string(k.asked) + ", " + k.log));
    }
    clock.AdvanceMs(k.held - 1);
    c.Tick();
    EXPECT_EQ(c.OpenActions(), 1u) << k.asked;
    clock.AdvanceMs(1);
    c.Tick();
    EXPECT_EQ(c.OpenActions(), 0u) << k.asked;
  }
}

TEST_F(FlqCollector, ASecondTraceOrStepOfTheSameKeyOnlyLogs) {
  nvtest::LogCapture log;
  const TraceKey key("SetMode", 5);
  c.Trace(key, "first", 10000);
  c.Trace(key, "second", 10000);
  EXPECT_TRUE(log.Contains("Full link Qos,Trace already exist key SetMode_5"));
  c.SubTrace(key, "S", "one");
  c.SubTrace(key, "S", "two");
  EXPECT_TRUE(log.Contains("already exist sub key S"));
  c.SubReturn(key, "S", "0", "", 5);
  c.SubReturn(key, "unknown", "0", "", 5);  // nothing
  c.Return(TraceKey("SetMode", 6), "0", "", 5);
  EXPECT_TRUE(log.Contains("Full link Qos,Return cannot find key SetMode_6"));
  c.Return(key, "0", "", 5);
  const auto frames = TickFor(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame.input, "first");
  EXPECT_EQ(frames[0].frame.process, "S$one$$0$$5");
}

TEST(FlqPieces, TheProcessLogIsCutInPiecesOfAtMost300) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {{0, {}},         {1, {1}},           {300, {300}},           {301, {150, 151}},
                        {600, {300, 300}}, {700, {300, 200, 200}}, {899, {300, 299, 300}}, {1200, {300, 300, 300, 300}}};
  for (const Case& k : cases) EXPECT_EQ(zorvan::FlqPieceLengths(k.length), k.pieces) << k.length;
}

TEST_F(FlqCollector, EachPieceGoesOutInAFrameOfItsOwn) {
  struct Case {
    size_t length;
    std::vector<std::string> reporters;
  };
  const Case cases[] = {{700, {"1$3$1", "2$3$1", "3$3$1"}}, {600, {"1$2$1", "2$2$1"}}, {0, {"1$1$1"}}};
  uint32_t id = 0;
  for (const Case& k : cases) {
    server.Clear();
    const TraceKey key("Join", id++);
    c.Trace(key, "", 10000);
    // Entries of 255 characters and a shorter last one, joined by "`".
    std::string log;
    for (char ch = 'a'; log.size() < k.length; ++ch) {
      if (!log.empty()) log += '`';
      const std::string entry(std::min<size_t>(255, k.length - log.size()), ch);
      log += entry;
      c.Process(key, entry.c_str());
    }
    ASSERT_EQ(log.size(), k.length);
    c.Return(key, "0", "", 5);
    const auto frames = TickFor(k.reporters.size());
    ASSERT_EQ(frames.size(), k.reporters.size()) << k.length;
    EXPECT_EQ(Reporters(frames), k.reporters);
    std::string joined;
    for (size_t i = 0; i < frames.size(); ++i) {
      joined += frames[i].frame.process;
      EXPECT_EQ(frames[i].frame.seq, frames[0].frame.seq + i) << "each piece its own sequence number";
      EXPECT_EQ(frames[i].frame.name, "Join");
    }
    EXPECT_EQ(joined, log);
  }
}

TEST_F(FlqCollector, AnUnacknowledgedFrameGoesAgainAt2And6And14SecondsAndIsForgottenAt16) {
  server.SetAcknowledge(false);
  c.EnableResend(true);
  Traced(TraceKey("SetMode", 1));
  ASSERT_EQ(TickFor(1).size(), 1u);
  EXPECT_EQ(c.PendingFrames(), 1u);
  size_t expected = 1;
  uint64_t now = 0;
  for (uint64_t at : {2000u, 6000u, 14000u}) {
    clock.AdvanceMs(at - now);
    now = at;
    ++expected;
    EXPECT_EQ(TickFor(expected).size(), expected) << at;
  }
  clock.AdvanceMs(16000 - now);
  c.Tick();
  EXPECT_EQ(c.PendingFrames(), 0u);
  clock.AdvanceMs(30000);
  c.Tick();
  const auto frames = SettledFrames();
  EXPECT_EQ(Reporters(frames), (std::vector<std::string>{"1$1$1", "1$1$2", "1$1$3", "1$1$4"}));
  for (const auto& f : frames) EXPECT_EQ(f.frame.seq, frames[0].frame.seq);
}

// The clock moves on inside a tick, as it does on a loaded machine between the tick's reading of
// the time and the send (here every reading of the clock takes a millisecond). Every try goes
// out at the first tick at or after its due time, counted from the first try's own send, and
// none before it.
TEST(FlqCollectorResend, EveryTryWaitsForItsDueTimeWhileTheClockMovesInsideATick) {
  struct SteppingClock : platform::IClock {
    SteppingClock() { platform::SetClock(this); }
    ~SteppingClock() override { platform::SetClock(nullptr); }
    uint64_t MonotonicNs() override { return ns.fetch_add(1000000ull); }
    int64_t WallUs() override { return 1767225600000000ll + static_cast<int64_t>(ns.load() / 1000); }
    void AdvanceMs(uint64_t ms) { ns += ms * 1000000ull; }
    std::atomic<uint64_t> ns{1000000000ull};
  } clock;
  FakeLink::State link;
  FullLinkQoSCollectorImp c(std::unique_ptr<zorvan::FlqLink>(new FakeLink(&link)), flqtest::NoRooms);
  c.EnableResend(true);
  c.Tick();
  c.Trace(TraceKey("SetMode", 1), "in", 10000);
  c.Return(TraceKey("SetMode", 1), "0", "done", 5);
  size_t pendingBefore16s = 0;
  for (int tick = 0; tick < 1000; ++tick) {  // 20 s of ticks
    c.Tick();
    if (!link.sentMs.empty() && clock.ns.load() / 1000000ull < link.sentMs[0] + 15900)
      pendingBefore16s = c.PendingFrames();
    clock.AdvanceMs(20);
  }
  ASSERT_EQ(link.sent.size(), 4u);
  const uint64_t due[4] = {0, 2000, 6000, 14000};
  for (size_t i = 0; i < 4; ++i) {
    const uint64_t after = link.sentMs[i] - link.sentMs[0];
    EXPECT_EQ(link.sent[i].reporter, "1$1$" + std::to_string(i + 1));
    EXPECT_GE(after, due[i]) << "try " << i + 1 << " went out before its time";
    EXPECT_LE(after, due[i] + 30) << "try " << i + 1 << " waited more than a tick";
  }
  EXPECT_EQ(pendingBefore16s, 1u);
  EXPECT_EQ(c.PendingFrames(), 0u) << "forgotten at 16 s";
}

TEST_F(FlqCollector, AnAcknowledgementClearsItsPendingFrame) {
  c.EnableResend(true);
  Traced(TraceKey("SetMode", 1));
  Traced(TraceKey("SetMode", 2));
  ASSERT_TRUE(TickUntilAcknowledged());
  EXPECT_EQ(server.AcknowledgementsSent(), 2u);
  clock.AdvanceMs(20000);
  c.Tick();
  EXPECT_EQ(SettledFrames().size(), 2u) << "nothing was sent again";
}

TEST_F(FlqCollector, AHundredFramesWaitAtMostAndANewOnePushesOutTheOldest) {
  server.SetAcknowledge(false);
  c.EnableResend(true);
  for (uint32_t i = 0; i < 101; ++i) Traced(TraceKey("Op", i));
  const auto first = TickFor(101);
  ASSERT_EQ(first.size(), 101u);
  EXPECT_EQ(c.PendingFrames(), 100u);
  EXPECT_EQ(c.LostFrames(), 1u);
  clock.AdvanceMs(2000);
  const auto all = TickFor(201);
  ASSERT_EQ(all.size(), 201u);
  for (size_t i = 101; i < all.size(); ++i) EXPECT_NE(all[i].frame.seq, first[0].frame.seq) << "the oldest was lost";
}

TEST(FlqCollectorBounds, TheEventQueueAndTheOpenActionsAreBounded) {
  FakeLink::State link;
  FullLinkQoSCollectorImp c(std::unique_ptr<zorvan::FlqLink>(new FakeLink(&link)), flqtest::NoRooms);
  zorvan::FlqEvent e = {};
  e.kind = zorvan::kFlqEvThreadTick;
  e.value = 1;
  for (int i = 0; i < 1030; ++i) c.PostEvent(e);
  EXPECT_EQ(c.QueuedEvents(), 1025u);
  EXPECT_EQ(c.DroppedEvents(), 5u);
  c.ClearEvents();
  EXPECT_EQ(c.QueuedEvents(), 0u);
  c.PostEvent(e);
  c.Tick();
  EXPECT_EQ(c.ThreadTicks(1), 1u) << "only the event posted after the clearing";

  for (uint32_t i = 0; i < 130; ++i) c.Trace(TraceKey("Op", i), "", 10000);
  EXPECT_EQ(c.OpenActions(), 129u);
  EXPECT_EQ(c.RefusedTraces(), 1u);
  const TraceKey key("Op", 0);
  for (int i = 0; i < 130; ++i) c.SubTrace(key, ("S" + std::to_string(i)).c_str(), "");
  EXPECT_EQ(c.RefusedTraces(), 2u);

  c.SetInterval(2999);
  c.SetInterval(180001);
  EXPECT_EQ(c.IntervalMs(), 10000u);
  c.SetInterval(3000);
  EXPECT_EQ(c.IntervalMs(), 3000u);
}

TEST(FlqCollectorLink, TenFailedSendsInARowReconnectAndLaterOnesDoNot) {
  nvtest::ManualClock clock;
  FakeLink::State link;
  FullLinkQoSCollectorImp c(std::unique_ptr<zorvan::FlqLink>(new FakeLink(&link)), flqtest::NoRooms);
  c.Tick();
  ASSERT_EQ(link.connects.size(), 1u);
  link.sendResults.assign(12, -1);
  for (uint32_t i = 0; i < 12; ++i) {
    c.Trace(TraceKey("Op", i), "", 10000);
    c.Return(TraceKey("Op", i), "0", "", 5);
  }
  c.Tick();
  EXPECT_EQ(link.sent.size(), 12u);
  EXPECT_EQ(link.connects.size(), 11u) << "ten reconnects";
  c.Trace(TraceKey("Op", 20), "", 10000);
  c.Return(TraceKey("Op", 20), "0", "", 5);
  c.Tick();  // succeeds: the budget is back
  link.sendResults.assign(1, 3);  // a short send
  c.Trace(TraceKey("Op", 21), "", 10000);
  c.Return(TraceKey("Op", 21), "0", "", 5);
  c.Tick();
  EXPECT_EQ(link.connects.size(), 12u);
}

TEST(FlqCollectorLink, TheServerIsTheConfiguredUrlOrTheBuiltInOneOfTheRegion) {
  zorvan::SetSetting("flq.host-cn", "flq-a.test");
  zorvan::SetSetting("flq.host-global", "flq-b.test");
  zorvan::SetSetting("flq.port", "18301");
  FakeLink::State link;
  FullLinkQoSCollectorImp c(std::unique_ptr<zorvan::FlqLink>(new FakeLink(&link)), flqtest::NoRooms);
  c.Tick();
  c.SetServerUrl(2, "");
  c.SetServerUrl(2, "");                 // the same kind
  c.SetServerUrl(3, "udp://10.0.0.1:7");  // configured
  c.SetServerUrl(3, "udp://10.0.0.1:7");  // the same url
  c.SetServerUrl(2, "");                 // a configured url stays
  c.SetServerUrl(1, "udp://10.0.0.2:7");  // a url only with kind 3
  c.SetServerUrl(3, "");
  c.SetServerUrl(3, nullptr);
  EXPECT_EQ(link.connects, (std::vector<std::string>{"udp://flq-a.test:18301", "udp://flq-b.test:18301",
                                                     "udp://10.0.0.1:7"}));
  zorvan::ClearAllSettings();
}
