// The full-link QoS stage and stream reports: when a report goes out, its text and grades, the
// stream counters and their grades, the bounds on streams, the registration of stages, and a
// monitor that goes away.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/qos/flq_test_util.h"

using flqtest::AtFlqServer;
using zorvan::FullLinkQoSCollectorImp;

namespace {

// Answers each report with fixed values, so a test decides exactly what the collector sees. The
// object must live until the report has gone out, or leave its stage by being destroyed.
struct FakeStage : IQoSMonitor {
  FakeStage(int g, int v, bool s, std::string t) : grade(g), value(v), skip(s), text(std::move(t)) {}
  void GetStat(char* out, int size, int* g, int* v, bool* s) override {
    // The text passes through "%s" so that a percent sign in it stays plain, and snprintf cuts it
    // to the size the collector offers.
    std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
    *g = grade;
    *v = value;
    *s = skip;
  }
  // Lower grades are worse and 5 is the best used here. The report prints the value before the
  // grade: value 7 and grade 4 end a record as "$7$4". A grade of 0 keeps the stage out of the
  // text, just as skip does.
  int grade, value;
  bool skip;
  std::string text;
};

class FlqStages : public AtFlqServer {
 protected:
  // Moves the clock past the report interval and ticks until n frames arrived.
  std::vector<nvtest::FlqReceived> Report(size_t n) {
    // The clock moves exactly one interval, so the first tick afterwards makes the report; the
    // further ticks, with the clock still, only wait for frames. On a timeout fewer than n come
    // back, so callers check the size before indexing.
    clock.AdvanceMs(c.IntervalMs());
    return TickFor(n);
  }
};

}  // namespace

TEST_F(FlqStages, NothingIsReportedWithoutStreamsOrJoinedRoomsButTheTicksStartAgain) {
  FakeStage cap(5, 1, false, "x");
  c.RegistProc(1, &cap, "Cap-1");
  c.CountThreadTick(1);
  c.CountThreadTick(2);
  c.CountThreadTick(9);  // no such thread
  EXPECT_EQ(c.ThreadTicks(1), 1u);
  clock.AdvanceMs(c.IntervalMs());
  c.Tick();
  // The counts restart when the interval ends, even though no frame was sent.
  EXPECT_EQ(c.ThreadTicks(1), 0u);
  EXPECT_EQ(c.ThreadTicks(2), 0u);
  // The next interval's report, with a stream, is the first frame the server gets: the empty
  // one sent nothing before it.
  c.AddStreamStat("r", 101, 0);
  const auto frames = Report(1);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].frame.roomName, "r");
  EXPECT_EQ(frames[0].frame.name, "upstream");
}

TEST_F(FlqStages, TheReportTextHoldsTheGradedStagesTheStreamsAndTheThreadTicks) {
  // KeyVoice has grade 0 and PreProc asks to be skipped, so neither may appear in the text below.
  FakeStage cap(4, 7, false, "a:1"), kv(0, 1, false, "zero"), pre(1, 1, true, "skipped"), enc(2, 3, false, "e:2"),
      sink(5, 1, false, "s:1"), src(5, 0, false, "n:1");
  c.RegistProc(1, &cap, "Cap-1");
  c.RegistProc(1, &kv, "KeyVoice");
  c.RegistProc(1, &pre, "PreProc");
  c.RegistProc(1, &enc, "Enc");
  c.RegistProc(1, &sink, "NetSink");
  c.RegistProc(2, &src, "NetSrc");
  // Each kind is fed once. The expected text holds six counters at one: total, hb and out
  // upstream, and total, bad and in downstream.
  for (int kind : {101, 103, 105, 1, 2, 5, 0, 77}) c.AddStreamStat("room-a", kind, 0);
  // Number 3 is left out, so the report shows sn_max 4, sn_min 1 and sn_cnt 3.
  for (uint32_t seq : {1u, 2u, 4u}) c.AddStreamStat("room-a", 6, seq);
  c.CountThreadTick(1);
  c.CountThreadTick(1);
  c.CountThreadTick(2);
  // SetUp has ticked once already, so four ticks come before the reporting one, whose frame
  // carries index 4.
  for (int i = 0; i < 3; ++i) c.Tick();  // ticks count towards the report's index

  const auto frames = Report(2);
  ASSERT_EQ(frames.size(), 2u);
  const zorvan::FlqRequestView& up = frames[0].frame;
  EXPECT_EQ(up.name, "upstream");
  EXPECT_EQ(up.process,
            "Cap-1$a:1$7$4`Enc$e:2$3$2`NetSink$s:1$1$5`RoomOut:room-a$total:1 bad:0 hb:1 ignore:0 out:1$5`"
            "thread-tick:cap:2,rnd:1,util:0");
  EXPECT_EQ(up.result, 2u) << "the worst grade";
  EXPECT_TRUE(up.hasReturn);
  EXPECT_EQ(up.returnValue, 11) << "Enc, the worst stage, is upstream stage 11";
  EXPECT_EQ(up.roomName, "room-a");
  EXPECT_EQ(up.index, 4u) << "the collector's tick count";
  EXPECT_EQ(up.endTime - up.startTime, c.IntervalMs());
  EXPECT_EQ(up.reporter, "1$1$1");
  const zorvan::FlqRequestView& down = frames[1].frame;
  EXPECT_EQ(down.name, "downstream");
  EXPECT_EQ(down.process,
            "RoomIn:room-a$sn_max:4,sn_min:1,sn_cnt:3,dist:1,0,0,0$total:1,bad:1,cdn:0,ignore:0,in:1$5`"
            "NetSrc$n:1$0$5`thread-tick:cap:2,rnd:1,util:0");
  EXPECT_EQ(down.result, 5u);
  EXPECT_FALSE(down.hasReturn) << "no stage below 3";
  EXPECT_EQ(down.seq, up.seq + 1);
  EXPECT_EQ(c.StreamCount(), 0u) << "the streams start again";
}

// The result is the lowest grade, here 3 out of 4 and 3. A return value naming the worst stage
// appears only for a grade below 3, as with Enc's 2 in the test above.
TEST_F(FlqStages, AGoodButNotPassingStageLowersTheGradeWithoutBeingTheWorstStage) {
  FakeStage good(4, 0, false, "g"), fine(3, 0, false, "f");
  c.RegistProc(1, &good, "Cap-2");
  c.RegistProc(1, &fine, "Pack");
  c.AddStreamStat("r", 101, 0);
  const auto frames = Report(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].frame.result, 3u);
  EXPECT_FALSE(frames[0].frame.hasReturn);
}

TEST_F(FlqStages, ALongReportGoesOutInPiecesThatEachCarryTheGrades) {
  std::vector<std::unique_ptr<FakeStage>> stages;
  // 5 stages of 111 characters, the stream's 85 and the ticks' 30: pieces of 300, 185 and 185.
  for (int i = 0; i < 5; ++i) {
    // Only Dec-3 gets grade 1. Its value is its loop index, hence the "$2$1" that ends its record.
    stages.emplace_back(new FakeStage(i == 2 ? 1 : 5, i, false, std::string(100, static_cast<char>('a' + i))));
    c.RegistProc(2, stages.back().get(), ("Dec-" + std::to_string(i + 1)).c_str());
  }
  c.AddStreamStat("r", 5, 0);
  // Three downstream pieces and one upstream frame make four. The loop below then waits for the
  // downstream ones by name.
  Report(4);
  std::vector<nvtest::FlqReceived> down;
  flqtest::WaitUntil([&] {
    c.Tick();
    down = server.FramesNamed("downstream");
    return down.size() >= 3;
  });
  ASSERT_EQ(down.size(), 3u);
  // Cuts ignore record borders: the first, at 300, falls inside Dec-2, which spans characters 196
  // to 306. The pieces are therefore joined before a record is looked for.
  std::string text;
  for (size_t i = 0; i < down.size(); ++i) {
    // The reporter starts with the piece's number and the number of pieces, so the second of three
    // reads "2$3$1".
    EXPECT_EQ(down[i].frame.reporter, std::to_string(i + 1) + "$3$1");
    EXPECT_EQ(down[i].frame.result, 1u);
    EXPECT_EQ(down[i].frame.returnValue, 28) << "Dec-3 is downstream stage 28";
    EXPECT_EQ(down[i].frame.roomName, "r");
    text += down[i].frame.process;
  }
  EXPECT_EQ(text.find("RoomIn:r$"), 0u);
  EXPECT_EQ(down[1].frame.process.size(), 185u);
  EXPECT_NE(text.find("Dec-3$" + std::string(100, 'c') + "$2$1`"), std::string::npos);
}

TEST(FlqStreams, TheGradeOfAStreamComesFromItsBadAndGoodCounts) {
  struct Case {
    uint32_t bad, good;
    bool upstream;
    int grade;
  };
  // A few bad counts are tolerated: up to 3 upstream and 30 downstream still give 5 with no good
  // ones. Beyond that the ratio decides. With 31 bad downstream, 0 good gives 1, 31 gives 2, 62
  // gives 4, and 63, more than twice the bad, gives 5.
  const Case cases[] = {{10, 5, true, 2},   {10, 15, true, 4},  {2, 0, true, 5},    {10, 0, true, 1},
                        {10, 21, true, 5},  {3, 0, true, 5},    {30, 0, false, 5},  {31, 0, false, 1},
                        {31, 62, false, 4}, {31, 63, false, 5}, {31, 31, false, 2}, {4, 4, true, 2}};
  for (const Case& k : cases)
    EXPECT_EQ(zorvan::FlqStreamGrade(k.bad, k.good, k.upstream), k.grade) << k.bad << "/" << k.good;
}

TEST_F(FlqStages, AtMostFourStreamsUntilTheNextReport) {
  // The fifth name, "e", finds no place, and the empty and null names add no stream. The report
  // lists the four in sorted order, not in the order they came.
  for (const char* name : {"d", "b", "a", "c", "e"}) c.AddStreamStat(name, 101, 0);
  c.AddStreamStat("", 101, 0);
  c.AddStreamStat(nullptr, 101, 0);
  EXPECT_EQ(c.StreamCount(), 4u);
  const auto frames = Report(3);
  ASSERT_EQ(frames.size(), 3u) << "one upstream frame, two downstream";
  EXPECT_EQ(frames[0].frame.roomName, "a$b$c$d");
  EXPECT_EQ(frames[0].frame.process.find("RoomOut:a$"), 0u);
  EXPECT_NE(frames[0].frame.process.find(",b$total:1"), std::string::npos);
  EXPECT_EQ(c.StreamCount(), 0u);
  // The report emptied the list, so the name refused before is now taken.
  c.AddStreamStat("e", 101, 0);
  EXPECT_EQ(c.StreamCount(), 1u);
}

TEST(FlqStageRegistration, WrongStagesAreRefusedWithTheirReason) {
  // Declared before the collector because FakeLink keeps a pointer to it and must not outlive it.
  flqtest::FakeLink::State link;
  FullLinkQoSCollectorImp c(std::unique_ptr<zorvan::FlqLink>(new flqtest::FakeLink(&link)), flqtest::NoRooms);
  FakeStage m(5, 0, false, "");
  struct Case {
    int kind;
    IQoSMonitor* monitor;
    const char* name;
    const char* log;
  };
  // RoomOut and RoomIn have stage numbers but cannot be registered: 15 and 52 lie just past
  // NetSink at 14 and Rnd at 51, the last ones checked below. Kind 3 is neither upstream (1) nor
  // downstream (2).
  const Case cases[] = {
      {1, &m, "RoomOut", "register failed, upstream index error, 15"},
      {2, &m, "RoomIn", "register failed, downstream index error, 52"},
      {1, &m, "Dec-9", "register failed, cannot find Dec-9"},
      {3, &m, "Mix", "register failed, stream type error"},
      {1, nullptr, "Mix", "register failed, param invalid"},
      {1, &m, nullptr, "register failed, param invalid"},
  };
  for (const Case& k : cases) {
    // A new capture for each case keeps an earlier message from satisfying a later one; the last
    // two cases expect the same text.
    nvtest::LogCapture log;
    c.RegistProc(k.kind, k.monitor, k.name);
    EXPECT_TRUE(log.Contains(k.log)) << k.log;
  }
  EXPECT_STREQ(zorvan::FlqStageName(true, 14), "NetSink");
  EXPECT_STREQ(zorvan::FlqStageName(false, 51), "Rnd");
  EXPECT_EQ(zorvan::FlqStageIndex("RndResample-8"), 41);
  EXPECT_EQ(zorvan::FlqStageIndex("CapResample-1"), 4);
}

TEST_F(FlqStages, AMonitorThatGoesAwayLeavesItsStage) {
  // Held by pointer so that it can be destroyed between registration and report. The collector
  // must not ask it afterwards.
  std::unique_ptr<FakeStage> gone(new FakeStage(1, 0, false, "gone"));
  FakeStage kept(5, 0, false, "kept"), replaced(5, 0, false, "old");
  c.RegistProc(2, gone.get(), "Mix");
  c.RegistProc(2, &replaced, "Rnd");
  // A second registration for the same stage takes the place of the first, so "old" is not asked
  // although its monitor is still alive.
  c.RegistProc(2, &kept, "Rnd");
  gone.reset();
  c.AddStreamStat("r", 5, 0);
  const auto frames = Report(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].frame.process.find("Mix$"), std::string::npos);
  EXPECT_NE(frames[1].frame.process.find("Rnd$kept$0$5`"), std::string::npos);
  EXPECT_EQ(frames[1].frame.process.find("old"), std::string::npos);
}
