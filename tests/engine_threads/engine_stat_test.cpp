/*
 * Checks the counters kept by the EngineStatEx singleton and the periodic report of EngineStat.
 * The singleton outlives a test, so those tests clear it before they count. The report is driven
 * by hand: Tick asks for a fill with event 25 once the period is over, the test plays the nodes by
 * filling the shared status block and setting two events, and the next Tick writes the text and
 * starts a new period.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/src/framework/engine_stat.h"
#include "tests/engine_threads/threads_fixture.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;
using threadtest::EngineEnv;

namespace {

// Empty fields are kept and the last one is added after the loop, so a text with 47 commas gives
// 48 fields.
std::vector<std::string> Fields(const char* text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = text; *p; ++p) {
    if (*p == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace

TEST(EngineStatEx, MixHistogramAndPacketSize) {
  EngineStatEx* ex = EngineStatEx::GetInstance();
  ex->Clear();
  // Values outside 1 to 8 are dropped. Each accepted one adds 20 to slot streams - 1, so the two
  // ones give 40 in slot 0 and the eight gives 20 in slot 7.
  for (int streams : {0, 9, -1, 8, 1, 1}) ex->AddMixTime(streams);
  uint32_t h[8];
  ASSERT_EQ(ex->GetMixHistogram(h, true), 0);
  const uint32_t want[8] = {40, 0, 0, 0, 0, 0, 0, 20};
  EXPECT_EQ(std::memcmp(h, want, sizeof(h)), 0);
  ex->GetMixHistogram(h, false);
  EXPECT_EQ(h[0], 0u) << "reset zeroes the histogram";
  EXPECT_EQ(ex->GetMixHistogram(nullptr, false), -1);

  EXPECT_EQ(ex->GetAvgPacketSize(false), 0u);
  ex->AddSentBytes(100);
  // A send of zero bytes does not count as a packet: 301 / 2 gives 150, while three packets would
  // give 100.
  ex->AddSentBytes(0);
  ex->AddSentBytes(201);
  EXPECT_EQ(ex->GetAvgPacketSize(true), 150u);
  EXPECT_EQ(ex->GetAvgPacketSize(false), 0u);
}

TEST(EngineStatEx, OfflineDelayOnlyOutsideRooms) {
  nvtest::ManualClock clock;
  EngineStatEx* ex = EngineStatEx::GetInstance();
  ex->Clear();
  ex->OnOfflineNetVoice();
  clock.AdvanceMs(120);
  ex->OnPlayVoice();
  clock.AdvanceMs(50);
  ex->OnPlayVoice();  // only the first played frame counts
  // 120 ms lie between arrival and first playing; going by the second played frame would give 170.
  EXPECT_EQ(ex->GetOfflineDelay(false), 120u);
  ex->UpdateJoinRoomStat(true);
  EXPECT_EQ(ex->GetOfflineDelay(true), 0u) << "joined: no offline delay whatever the times";
  ex->UpdateJoinRoomStat(false);
  EXPECT_EQ(ex->GetOfflineDelay(false), 0u) << "reset cleared both times";
  ex->Clear();
}

TEST(EngineStat, FillRequestThenReportWhenBothNodesDelivered) {
  EngineEnv env;
  EngineStat stat;
  EXPECT_EQ(stat.Tick(), -1) << "not started";
  stat.SetCtx(&env.ctx);
  stat.SetReportInterval(60000);
  stat.SetRptLevel(3);
  stat.Start();
  EXPECT_EQ(env.status.statEvent1.load(), stat.FillEvent1());

  env.status.elapsedMs = 60040;
  EXPECT_EQ(stat.Tick(), 0);
  EXPECT_TRUE(env.events.EventsOf(25).empty()) << "reporting disabled: no fill request";

  ASSERT_TRUE(stat.SetRptEnabled(true));
  env.status.algoStat.value[2] = 9.0f;      // zeroed by the fill request
  env.status.algoStat.duration[6] = 5000;   // durations keep their values
  EXPECT_EQ(stat.Tick(), 0);
  EXPECT_EQ(env.events.EventsOf(25).size(), 1u);
  EXPECT_EQ(env.status.algoStat.value[2].load(), 0.0f);
  EXPECT_NE(stat.GetFillPending(), 0);
  stat.Tick();
  EXPECT_EQ(env.events.EventsOf(25).size(), 1u) << "one request until the nodes answer";

  // The nodes fill their words and signal (encoder: event 1, decoder: event 2).
  env.status.algoStat.value[2] = 1.5f;
  env.status.algoStat.duration[3] = 200;
  env.status.algoStat.duration[4] = 50;
  env.status.speakerVolume = 77;
  env.status.statEvent1.load()->Set();
  env.status.statEvent2.load()->Set();
  EXPECT_EQ(stat.Tick(), 0);
  const std::vector<std::string> f = Fields(stat.LastReport());
  ASSERT_EQ(f.size(), 48u) << stat.LastReport();
  EXPECT_EQ(f[0], "1.5");
  EXPECT_EQ(f[1], "3.0");
  // The messages count durations from 1, the array from 0: duration[4] is 50 and duration[3] is
  // 200, so 25 percent.
  EXPECT_EQ(f[14], "25") << "duration 5 in percent of duration 4";
  EXPECT_EQ(f[20], "5") << "duration 7 in seconds";
  EXPECT_EQ(f[39], "77");
  EXPECT_EQ(stat.GetFillPending(), 0);
  EXPECT_EQ(env.status.reportPeriodStart.load(), 60040u) << "a report that the hook refused restarts the period";
  // No time has passed since the period restarted at 60040, so this tick sends no second request.
  EXPECT_EQ(stat.Tick(), 0);
  EXPECT_EQ(env.events.EventsOf(25).size(), 1u);

  stat.Stop();
  EXPECT_EQ(env.events.EventsOf(24).size(), 1u) << "stop resets the nodes' statistics";
  EXPECT_EQ(stat.Tick(), -1);
}

TEST(EngineStat, FormatSurvivesAnEmptyBaseDuration) {
  EngineStatus st;
  st.algoStat.duration[4] = 4000000000u;  // duration 5 without duration 4
  char text[EngineStat::kTextSize];
  ASSERT_GT(EngineStat::FormatReport(&st, 0, text, sizeof(text)), 0);
  // duration[3], the base of the percentage, was never filled here; the field then shows the
  // largest signed 32-bit value.
  EXPECT_EQ(Fields(text)[14], "2147483647");
}
