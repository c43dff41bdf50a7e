// The received-sequence window: gaps by length, repeats, numbers below the first, the wrap of a
// stream's numbers and the window's edge.
#include <gtest/gtest.h>

#include <initializer_list>

#include "src/loss_statistics.h"

using zorvan::LossResult;
using zorvan::LossStatistics;

namespace {

LossResult CollectOf(std::initializer_list<uint32_t> seqs) {
  LossStatistics s;
  for (uint32_t q : seqs) s.Add(q);
  LossResult r;
  s.Collect(&r);
  return r;
}

}  // namespace

TEST(LossStatistics, GapsAreCountedByTheirLength) {
  LossResult r = CollectOf({10, 11, 13, 14, 18});
  EXPECT_EQ(r.highest, 18u);
  EXPECT_EQ(r.first, 10u);
  EXPECT_EQ(r.received, 5u);
  EXPECT_EQ(r.gaps1, 1u);  // 12
  EXPECT_EQ(r.gaps2, 0u);
  EXPECT_EQ(r.gaps3, 1u);  // 15..17
  EXPECT_EQ(r.gaps4, 0u);

  // Out of order, gaps of 2 and of 4 or more.
  r = CollectOf({100, 108, 103, 120});
  EXPECT_EQ(r.highest, 120u);
  EXPECT_EQ(r.gaps2, 1u);  // 101, 102
  EXPECT_EQ(r.gaps4, 2u);  // 104..107, 109..119
  EXPECT_EQ(r.received, 4u);
}

TEST(LossStatistics, RepeatsNumbersBelowTheFirstAndTheWindowEdge) {
  LossStatistics s;
  s.Add(10);
  s.Add(10);  // equal to the first: ignored
  s.Add(11);
  EXPECT_EQ(s.Received(), 2u);
  s.Add(11);  // a repeat above the first counts again
  EXPECT_EQ(s.Received(), 3u);
  s.Add(9);  // below the first
  LossResult r;
  s.Collect(&r);
  EXPECT_EQ(r.first, 10u);
  EXPECT_EQ(r.received, 3u);

  // 48001 above the first is ignored, 47999 taken; 48000 (a span Collect could not report) too.
  s.Add(1000);
  s.Add(1000 + 48001);
  s.Add(1000 + 48000);
  s.Add(1000 + 47999);
  LossResult edge;
  s.Collect(&edge);
  EXPECT_EQ(edge.highest, 1000u + 47999);
  EXPECT_EQ(edge.received, 2u);
  EXPECT_EQ(edge.gaps4, 1u);
}

TEST(LossStatistics, WrappedNumbersWaitForTheNextWindow) {
  LossStatistics s;
  s.Add(0xFFFFFFFEu);
  s.Add(0xFFFFFFFFu);
  s.Add(0);  // the stream wrapped: below the first, ignored
  s.Add(1);
  LossResult r;
  s.Collect(&r);
  EXPECT_EQ(r.first, 0xFFFFFFFEu);
  EXPECT_EQ(r.highest, 0xFFFFFFFFu);
  EXPECT_EQ(r.received, 2u);
  EXPECT_EQ(r.gaps1 + r.gaps2 + r.gaps3 + r.gaps4, 0u);
  s.Add(2);  // the next number starts a new window
  LossResult next;
  s.Collect(&next);
  EXPECT_EQ(next.first, 2u);
  EXPECT_EQ(next.received, 1u);
}

TEST(LossStatistics, AnEmptyWindowReportsNothingAndResetEmpties) {
  LossStatistics s;
  LossResult r;
  r.highest = 77;
  r.gaps1 = 5;
  s.Collect(&r);
  EXPECT_EQ(r.highest, 77u);
  EXPECT_EQ(r.gaps1, 5u);
  s.Add(5);
  s.Add(7);
  s.Reset();
  EXPECT_EQ(s.Received(), 0u);
  s.Add(3);
  LossResult after;
  s.Collect(&after);
  EXPECT_EQ(after.first, 3u);
  EXPECT_EQ(after.gaps1, 0u) << "no bit of the old window is left";
}
