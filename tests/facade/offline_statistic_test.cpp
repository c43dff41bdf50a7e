#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"
#include "src/OfflineVoiceStatistic.h"
#include "src/facade_random.h"
#include "tests/support/test_support.h"

using nimbrel_voice::OfflineVoiceStatistic;

TEST(OfflineVoiceStatistic, CountsTransfersTimingAndSpeechResults) {
  nvtest::ManualClock clock;
  OfflineVoiceStatistic& stat = OfflineVoiceStatistic::GetInstance();
  EXPECT_FALSE(stat.HasData());
  stat.AddUpload(true, 100);
  stat.AddUpload(true, 300);
  stat.AddUpload(false, 999);
  EXPECT_EQ(stat.GetUploadCount(), 3);
  EXPECT_EQ(stat.GetUploadFailures(), 1);
  EXPECT_EQ(stat.GetUploadBytes(), 400);
  EXPECT_EQ(stat.GetUploadMax(), 300);
  EXPECT_EQ(stat.GetUploadMin(), 100);
  EXPECT_TRUE(stat.HasData());

  EXPECT_EQ(stat.GetNetCost(), 0);  // nothing recorded yet
  stat.RecordStart();
  clock.AdvanceMs(5000);
  stat.RecordEnd(4200);
  EXPECT_EQ(stat.GetNetCost(), 800);
  stat.RecordEnd(6000);  // longer than the wall time: never negative
  EXPECT_EQ(stat.GetNetCost(), 0);

  uint32_t now = platform::TickMs32();
  stat.OnSTTText(18, now - 3000, now - 1000);     // 18 counts as a success
  stat.OnSTTText(0, now - 131000, now - 130000);  // a cost over 120 s adds nothing
  stat.OnSTTText(7, now - 2000, now - 1000);
  EXPECT_EQ(stat.GetRsttCount(), 3);
  EXPECT_EQ(stat.GetRsttFailures(), 1);
  EXPECT_EQ(stat.GetLastRsttStatus(), 7);
  EXPECT_EQ(stat.GetRsttRecordMs(), 3000);
  EXPECT_EQ(stat.GetRsttCostMs(), 1000);

  stat.SetLastApiError(0);
  stat.SetLastApiError(4105);
  stat.SetLastApiError(0);
  EXPECT_EQ(stat.GetLastApiError(), 4105);

  stat.SetVoiceMode(1);
  stat.SetOpenId("player");
  stat.Reset();
  EXPECT_FALSE(stat.HasData());
  EXPECT_EQ(stat.GetUploadMin(), 0);
  EXPECT_EQ(stat.GetVoiceMode(), 1);  // mode and open id outlive a report
  EXPECT_EQ(stat.GetOpenId(), "player");
}

TEST(FacadeRandom, StaysInRangeAndLeavesTheGamesSequenceAlone) {
  std::srand(7);
  int first = std::rand();
  std::srand(7);
  bool seen[10] = {};
  for (int i = 0; i < 1000; ++i) {
    uint32_t r = nimbrel_voice::FacadeRandom(10);
    ASSERT_LT(r, 10u);
    seen[r] = true;
  }
  EXPECT_EQ(std::rand(), first);
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(nimbrel_voice::FacadeRandom(0), 0u);
}
