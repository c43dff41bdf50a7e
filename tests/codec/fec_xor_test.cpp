// The XOR parity code of the packet FEC.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/src/framework/fec_xor.h"

using ZorvanKiv::XorCode;

// Checks an erasure code that protects n data packets with one XOR parity packet, kept in slot n.
// A sender sets the group, then the data length, fills slots 0 to n-1, encodes and reads slot n. A
// receiver fills the slots that arrived, flags one erasure, decodes and reads the rebuilt slot.
// The tests cover the parity values, the loss of each slot in turn, and refusals that must leave
// the earlier state usable.
TEST(XorParity, ParityOfThreePackets) {
  XorCode x(8, 1, 1024);
  ASSERT_TRUE(x.SetFecNMParam(3, 1));
  x.SetDataLen(3);
  const uint8_t a[] = {0x10, 0x00, 0xFF}, b[] = {0x01, 0x02, 0x03};
  ASSERT_TRUE(x.setData(0, a, 3));
  ASSERT_TRUE(x.setData(1, b, 3));
  ASSERT_TRUE(x.setData(2, nullptr, 0));  // the absent third packet
  ASSERT_TRUE(x.encoding());
  // The parity has only 3 bytes, so the 0xEE filler shows that reading 4 bytes overwrites the last
  // one with zero. By column: 0x10 ^ 0x01 = 0x11, 0x00 ^ 0x02 = 0x02, 0xFF ^ 0x03 = 0xFC.
  uint8_t parity[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_TRUE(x.GetData(3, parity, 4));
  EXPECT_EQ(parity[0], 0x11);
  EXPECT_EQ(parity[1], 0x02);
  EXPECT_EQ(parity[2], 0xFC);
  EXPECT_EQ(parity[3], 0x00);
}

// Any one lost packet (data or parity) of a group of 1 to 6 packets of different lengths comes
// back, zero-padded to the data length.
TEST(XorParity, RebuildsAnyOneLostPacket) {
  std::mt19937 rng(7);
  for (int n = 1; n <= 6; ++n) {
    XorCode x(8, 1, 1024);
    ASSERT_TRUE(x.SetFecNMParam(n, 1));
    std::vector<std::vector<uint8_t>> packets(static_cast<size_t>(n));
    int longest = 0;
    for (auto& p : packets) {
      p.resize(1 + rng() % 1024);
      for (auto& v : p) v = static_cast<uint8_t>(rng());
      longest = std::max(longest, static_cast<int>(p.size()));
    }
    x.SetDataLen(longest);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(x.setData(i, packets[i].data(), static_cast<int>(packets[i].size())));
    ASSERT_TRUE(x.encoding());
    std::vector<uint8_t> parity(1024);
    ASSERT_TRUE(x.GetData(n, parity.data(), 1024));

    for (int lost = 0; lost <= n; ++lost) {
      XorCode rx(8, 1, 1024);
      ASSERT_TRUE(rx.SetFecNMParam(n, 1));
      rx.SetDataLen(longest);
      std::vector<int> flags(static_cast<size_t>(n + 1), 0);
      for (int i = 0; i < n; ++i) {
        if (i != lost) rx.setData(i, packets[i].data(), static_cast<int>(packets[i].size()));
      }
      if (lost != n) rx.setData(n, parity.data(), longest);
      // The lost slot is filled to the full 1024 bytes, beyond `longest`, so decoding must neither
      // mix the old content into the XOR nor leave it behind the data length.
      rx.setData(lost, std::vector<uint8_t>(1024, 0x5A).data(), 1024);  // stale bytes in the lost slot
      flags[static_cast<size_t>(lost)] = 0x101;                        // only the low byte counts
      rx.SetErasures(flags.data());
      ASSERT_TRUE(rx.decoding()) << n << "/" << lost;
      std::vector<uint8_t> got(1024);
      ASSERT_TRUE(rx.GetData(lost, got.data(), 1024));
      std::vector<uint8_t> want(1024, 0);
      if (lost < n) {
        std::copy(packets[lost].begin(), packets[lost].end(), want.begin());
      } else {
        std::copy(parity.begin(), parity.begin() + longest, want.begin());
      }
      ASSERT_EQ(got, want) << n << "/" << lost;
    }
  }
}

TEST(XorParity, RefusesWhatItCannotDo) {
  XorCode x(8, 1, 1024);
  ASSERT_TRUE(x.SetFecNMParam(3, 1));
  // One parity packet gives one equation per byte, so exactly one erasure can be solved: none and
  // two are both refused, and slot 1 keeps its byte.
  const int none[4] = {0, 0, 0, 0}, two[4] = {1, 0, 1, 0};
  x.SetErasures(none);
  EXPECT_FALSE(x.decoding());
  const uint8_t data[1025] = {1};
  ASSERT_TRUE(x.setData(1, data, 1));
  x.SetErasures(two);
  EXPECT_FALSE(x.decoding());
  uint8_t out = 0;
  ASSERT_TRUE(x.GetData(1, &out, 1));
  EXPECT_EQ(out, 1) << "nothing changed";

  // Seven data packets, two parity packets and data counts below one are refused, and the accepted
  // (3, 1) must survive each refusal.
  for (auto nm : {std::pair{7, 1}, std::pair{3, 2}, std::pair{0, 1}, std::pair{-1, 1}}) {
    EXPECT_FALSE(x.SetFecNMParam(nm.first, nm.second));
    EXPECT_EQ(x.GetN(), 3);
    EXPECT_EQ(x.GetM(), 1);
  }
  EXPECT_FALSE(x.setData(0, data, 1025));
  EXPECT_FALSE(x.setData(4, data, 1));  // idx = n + m
  EXPECT_FALSE(x.setData(-1, data, 1));
  EXPECT_FALSE(x.GetData(4, &out, 1));
  EXPECT_FALSE(x.GetData(0, &out, 1025));

  // Before the group is set, the constructed (8, 1) is more than the slots hold: nothing runs.
  XorCode fresh(8, 1, 1024);
  EXPECT_FALSE(fresh.encoding());
  EXPECT_FALSE(fresh.setData(7, data, 1));
  fresh.SetDataLen(5000);  // refused: stays 1024
  ASSERT_TRUE(fresh.SetFecNMParam(6, 1));
  EXPECT_TRUE(fresh.encoding());
}
