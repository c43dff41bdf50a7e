// The room statistics block: RTT windows, loss rate, on-time accounting and the two resets.
#include <gtest/gtest.h>

#include "src/room_stat_block.h"
#include "tests/support/test_support.h"

using namespace zorvan;

namespace {
StatTime At(int32_t sec, int32_t usec) {
  StatTime t;
  t.tv_sec = sec;
  t.tv_usec = usec;
  return t;
}
}  // namespace

TEST(RoomStatBlock, RttWindowsCountOnlyPlausibleSamples) {
  RoomStatBlock b;
  int32_t rtt[6];
  b.ReadRtt(rtt, false);
  EXPECT_EQ(rtt[1], 0) << "no sample: the minimum reads 0";

  EXPECT_EQ(b.AddRtt(At(10, 2000), At(10, 0)), 2);       // below 3: returned, not counted
  EXPECT_EQ(b.AddRtt(At(20, 0), At(10, 0)), 10000);      // above 9999
  EXPECT_EQ(b.AddRtt(At(10, 0), At(10, 0)), 0);
  EXPECT_EQ(b.m_rtt1.count, 0);
  EXPECT_EQ(b.AddRtt(At(10, 0), At(10, 40000)), 40);     // order of the stamps does not matter
  EXPECT_EQ(b.AddRtt(At(10, 61000), At(10, 0)), 61);
  b.AddRtt2(2);      // range only
  b.AddRtt2(10000);  // range only
  b.AddRtt2(0);      // nothing
  b.AddRtt2(30);
  b.ReadRtt(rtt, true);
  EXPECT_EQ(rtt[0], 51);  // (40 + 61) / 2 = 50.5 rounds up
  EXPECT_EQ(rtt[1], 40);
  EXPECT_EQ(rtt[2], 61);
  EXPECT_EQ(rtt[3], 30);
  EXPECT_EQ(rtt[4], 2);
  EXPECT_EQ(rtt[5], 10000);
  b.ReadRtt(rtt, false);
  EXPECT_EQ(rtt[0], 0);
  EXPECT_EQ(rtt[2], 0);
  EXPECT_EQ(b.m_rtt1.minimum, 10000);
}

TEST(RoomStatBlock, LossRate) {
  RoomStatBlock b;
  EXPECT_EQ(b.TakeLossRate(), 0u) << "nothing expected";
  b.m_receivedCount = 90;
  b.m_expectedCount = 100;
  EXPECT_EQ(b.TakeLossRate(), 9000u);
  EXPECT_EQ(b.m_expectedCount, 0);
  EXPECT_EQ(b.m_receivedAtLastRate, 90);
  // Fewer received than at the last call: 0, nothing changes.
  b.m_receivedCount = 50;
  b.m_expectedCount = 10;
  EXPECT_EQ(b.TakeLossRate(), 0u);
  EXPECT_EQ(b.m_expectedCount, 10);
  EXPECT_EQ(b.m_receivedAtLastRate, 90);
}

TEST(RoomStatBlock, OnTimeCountsSwitchesOfUpToADay) {
  nvtest::ManualClock clock;
  RoomStatBlock b;
  b.SwitchMicrophone(false);  // never switched on
  EXPECT_EQ(b.m_micOnSec, 0);
  b.SwitchMicrophone(true);
  clock.AdvanceMs(5000);
  b.SwitchMicrophone(false);
  EXPECT_EQ(b.m_micOnSec, 5);
  clock.AdvanceMs(5000);
  b.SwitchMicrophone(false);  // already off
  EXPECT_EQ(b.m_micOnSec, 5);
  b.SwitchMicrophone(true);
  clock.AdvanceMs(86401ull * 1000);
  b.SwitchMicrophone(false);
  EXPECT_EQ(b.m_micOnSec, 5);
  b.SwitchSpeaker(true);
  clock.AdvanceMs(86400ull * 1000);
  b.SwitchSpeaker(false);
  EXPECT_EQ(b.m_speakerOnSec, 86400);
  EXPECT_EQ(b.m_micOnSec, 5);
}

TEST(RoomStatBlock, RestartAndResetKeepTheirFields) {
  nvtest::ManualClock clock;
  auto fill = [](RoomStatBlock* b) {
    b->m_peerText = "peer";
    b->m_accessAddressText = "addr";
    b->m_joinRequestText = "join";
    b->m_accessUrlText = "url";
    b->m_roomId = 9;
    b->m_memberPair[0] = 3;
    b->m_checkinCount = 4;
    b->m_voiceSent = 5;
    b->m_checkin1Sends = 6;
    b->m_receivedCount = 7;
    b->m_roomInfoFlag = 1;
    b->m_micOnSec = 8;
    b->m_joinElapsedMs = 11;
    b->m_loss.Add(100);
    b->AddRtt2(50);
  };
  RoomStatBlock b;
  fill(&b);
  clock.AdvanceMs(3000);
  b.RestartStat();
  EXPECT_TRUE(b.m_peerText.empty());
  EXPECT_TRUE(b.m_joinRequestText.empty());
  EXPECT_TRUE(b.m_accessUrlText.empty());
  EXPECT_EQ(b.m_roomId, 0u);
  EXPECT_EQ(b.m_memberPair[0], 0);
  EXPECT_EQ(b.m_checkinCount, 0);
  EXPECT_EQ(b.m_rtt2.count, 0);
  EXPECT_EQ(b.m_checkinStartMs, RoomStatBlock::NowMs());
  EXPECT_EQ(b.m_blockStartSec, RoomStatBlock::NowSeconds());
  EXPECT_EQ(b.m_voiceSent, 5) << "counters stay";
  EXPECT_EQ(b.m_checkin1Sends, 6);
  EXPECT_EQ(b.m_receivedCount, 7);
  EXPECT_EQ(b.m_micOnSec, 8);
  LossResult loss;
  b.m_loss.Collect(&loss);
  EXPECT_EQ(loss.received, 1u);

  fill(&b);
  const StatTime statTime = b.m_statTime;
  b.ResetStat();
  EXPECT_TRUE(b.m_peerText.empty());
  EXPECT_TRUE(b.m_accessAddressText.empty());
  EXPECT_TRUE(b.m_accessUrlText.empty());
  EXPECT_EQ(b.m_roomId, 0u);
  EXPECT_EQ(b.m_voiceSent, 0);
  EXPECT_EQ(b.m_checkin1Sends, 0);
  EXPECT_EQ(b.m_receivedCount, 0);
  EXPECT_EQ(b.m_blockStartSec, 0);
  EXPECT_EQ(b.m_rtt2.count, 0);
  LossResult afterReset;
  b.m_loss.Collect(&afterReset);
  EXPECT_EQ(afterReset.received, 0u);
  EXPECT_EQ(b.m_joinRequestText, "join") << "kept by the reset";
  EXPECT_EQ(b.m_memberPair[0], 3);
  EXPECT_EQ(b.m_roomInfoFlag, 1);
  EXPECT_EQ(b.m_micOnSec, 8);
  EXPECT_EQ(b.m_joinElapsedMs, 11);
  EXPECT_EQ(b.m_statTime.tv_sec, statTime.tv_sec);

  // A reset asked for by another thread waits for the owner's ApplyRequestedReset, once.
  fill(&b);
  b.ApplyRequestedReset();
  EXPECT_EQ(b.m_receivedCount, 7) << "nothing was asked for";
  b.RequestReset();
  EXPECT_EQ(b.m_receivedCount, 7);
  b.ApplyRequestedReset();
  EXPECT_EQ(b.m_receivedCount, 0);
  fill(&b);
  b.ApplyRequestedReset();
  EXPECT_EQ(b.m_receivedCount, 7);

  clock.AdvanceMs(7000);
  b.RestartStat();
  clock.AdvanceMs(12000);
  EXPECT_EQ(b.TakeQuitDuration(), 12);
}
