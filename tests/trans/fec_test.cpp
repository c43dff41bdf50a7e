// The erasure code and its groups: the field and matrices, every type restoring every loss up to
// its limit (and not one past it), the coded strings' bounds, the encoder's groups and type
// changes, and the decoder's restore, refusals and bounds.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "trans/fec_codec.h"
#include "trans/fec_decoder.h"
#include "trans/fec_encoder.h"
#include "trans/voice_msgs.h"
#include "utils/src/log/log.h"

namespace ostrin {
namespace trans {
namespace {

constexpr uint32_t kCodingTypes[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12};

std::string Random(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Str(const FecBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

TEST(FecCodec, FieldGeneratorsAndDecodingMatrices) {
  EXPECT_EQ(gfMul(2, 0x80), 0x1D);  // x * x^7 = x^8 = x^4 + x^3 + x^2 + 1
  EXPECT_EQ(gfMul(0, 0x57), 0);
  for (int a = 1; a < 256; ++a) ASSERT_EQ(gfMul(static_cast<uint8_t>(a), gfInverse(static_cast<uint8_t>(a))), 1) << a;
  // The Cauchy rows (types 7 .. 12 take the first m rows, first k columns) and type 6's own.
  const uint8_t cauchy[4][4] = {{0x01, 0x47, 0x5D, 0x90}, {0x4B, 0x80, 0x72, 0xBA}, {0xD8, 0x3E, 0x2A, 0x9D},
                                {0xE0, 0x72, 0, 0}};
  for (uint32_t type = 7; type <= 12; ++type) {
    const FecTypeInfo info = fecTypeInfo(type);
    for (uint32_t r = 0; r < info.k + info.m; ++r) {
      const uint8_t* row = FecCodec::generatorRow(type, r);
      ASSERT_NE(row, nullptr);
      for (uint32_t c = 0; c < info.k; ++c) {
        EXPECT_EQ(row[c], r < info.k ? (r == c ? 1 : 0) : cauchy[r - info.k][c]) << type << " " << r << " " << c;
      }
    }
  }
  EXPECT_EQ(FecCodec::generatorRow(6, 2)[0], 0x74);
  EXPECT_EQ(FecCodec::generatorRow(6, 2)[1], 0x2F);
  EXPECT_EQ(FecCodec::generatorRow(6, 3)[0], 0x6E);
  EXPECT_EQ(FecCodec::generatorRow(6, 3)[1], 0xBA);
  EXPECT_EQ(FecCodec::generatorRow(2, 0), nullptr);  // XOR parity
  EXPECT_EQ(FecCodec::decodeMatrixCount(), 104u);
  EXPECT_NE(FecCodec::decodeMatrix(5), nullptr);  // type 6, positions 0 and 2
}

// Every coding type, every set of lost positions with at least one data position: up to m lost
// the data comes back exactly (zero-filled to the longest string); m + 1 lost is refused.
TEST(FecCodec, EveryTypeRestoresEveryLossUpToItsLimitAndNoneBeyond) {
  SetConsoleLogEnabled(false);
  std::mt19937 rng(7);
  FecCodec codec;
  for (uint32_t type : kCodingTypes) {
    const FecTypeInfo info = fecTypeInfo(type);
    const uint32_t n = info.k + info.m;
    FecBuffer data[kFecMaxData];
    const FecBuffer* in[kFecMaxData];
    uint32_t longest = 0;
    for (uint32_t i = 0; i < info.k; ++i) {
      const std::string s = Random(rng, 60 + 37 * i % 90);
      data[i].set(s.data(), static_cast<uint32_t>(s.size()));
      in[i] = &data[i];
      longest = std::max<uint32_t>(longest, static_cast<uint32_t>(s.size()));
    }
    FecBuffer redundant[kFecMaxRedundant];
    ASSERT_EQ(codec.encode(in, longest, type, redundant), 0) << type;
    for (uint32_t r = 0; r < info.m; ++r) ASSERT_EQ(redundant[r].size(), longest);
    for (uint32_t lostMask = 1; lostMask < (1u << n); ++lostMask) {
      const uint32_t lostData = __builtin_popcount(lostMask & ((1u << info.k) - 1));
      const uint32_t lostAll = __builtin_popcount(lostMask);
      if (lostData == 0 || lostAll > info.m + 1) continue;
      SCOPED_TRACE("type " + std::to_string(type) + " lost " + std::to_string(lostMask));
      const FecBuffer* slots[kFecMaxSlots] = {};
      uint8_t table[kFecMaxSlots];
      for (uint8_t& t : table) t = kFecNoSlot;
      for (uint32_t p = 0; p < n && p < kFecMaxSlots; ++p) {
        if (lostMask & (1u << p)) continue;
        slots[p] = p < info.k ? &data[p] : &redundant[p - info.k];
        table[p] = static_cast<uint8_t>(p);
      }
      FecBuffer out[kFecMaxSlots];
      const int rc = codec.decode(slots, table, type, lostData, out);
      if (lostAll > info.m) {
        EXPECT_EQ(rc, kFecError);
        continue;
      }
      ASSERT_EQ(rc, kFecOk);
      for (uint32_t p = 0; p < kFecMaxSlots; ++p) {
        if (p < info.k && (lostMask & (1u << p))) {
          std::string want = Str(data[p]);
          want.resize(longest, '\0');
          EXPECT_EQ(Str(out[p]), want) << p;
        } else {
          EXPECT_TRUE(out[p].empty()) << p;
        }
      }
    }
  }
  SetConsoleLogEnabled(true);
}

TEST(FecCodec, XorOfUnequalStringsAndTypesThatNeverRestore) {
  SetConsoleLogEnabled(false);
  std::mt19937 rng(3);
  FecCodec codec;
  FecBuffer data[3];
  const FecBuffer* in[3] = {&data[0], &data[1], &data[2]};
  const std::string s[3] = {Random(rng, 100), Random(rng, 80), Random(rng, 120)};
  for (int i = 0; i < 3; ++i) data[i].set(s[i].data(), static_cast<uint32_t>(s[i].size()));
  FecBuffer redundant[kFecMaxRedundant];
  ASSERT_EQ(codec.encode(in, 120, 2, redundant), 0);
  std::string want(120, '\0');
  for (const std::string& x : s) {
    for (size_t i = 0; i < x.size(); ++i) want[i] = static_cast<char>(want[i] ^ x[i]);
  }
  EXPECT_EQ(Str(redundant[0]), want);
  // Type 15 only sizes buffers, 14 and non-types have no code: nothing is made or restored.
  const FecBuffer* slots[kFecMaxSlots] = {&data[0], &data[1], nullptr, nullptr, nullptr, &redundant[0]};
  uint8_t table[kFecMaxSlots] = {0, 1, kFecNoSlot, kFecNoSlot, kFecNoSlot, 5, 5, 5, 5};
  FecBuffer out[kFecMaxSlots];
  EXPECT_EQ(codec.decode(slots, table, 15, 1, out), kFecNoMatrix);
  for (uint32_t type : {0u, 4u, 13u, 14u, 15u, 16u}) EXPECT_EQ(codec.encode(in, 120, type, redundant), kFecError);
  EXPECT_EQ(codec.decode(slots, table, 13, 1, out), kFecError);
  SetConsoleLogEnabled(true);
}

TEST(FecBufferTest, ZeroFilledReadsGrowthAndItsBound) {
  FecBuffer b;
  EXPECT_EQ(b.capacity(), 256u);
  EXPECT_TRUE(b.empty());
  ASSERT_TRUE(b.set("abc", 3));
  EXPECT_EQ(b.at(-1), 0);
  EXPECT_EQ(b.at(2), 'c');
  EXPECT_EQ(b.at(3), 0);
  ASSERT_TRUE(b.append(297, 'x'));  // 300 bytes: 257, doubled once
  EXPECT_EQ(b.capacity(), 514u);
  EXPECT_EQ(b.at(299), 'x');
  ASSERT_TRUE(b.resize(2));
  ASSERT_TRUE(b.resize(5));  // grows with zeros, never with what was cut
  EXPECT_EQ(b.at(2), 0);
  // Beyond 102400 bytes: refused, the content stays.
  std::string big(FecBuffer::kMaxCapacity + 1, 'y');
  EXPECT_FALSE(b.set(big.data(), static_cast<uint32_t>(big.size())));
  EXPECT_FALSE(b.append(FecBuffer::kMaxCapacity, 'z'));
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(b.at(0), 'a');
  EXPECT_FALSE(b.failed());
  ASSERT_TRUE(b.set(big.data(), FecBuffer::kMaxCapacity));  // the bound itself fits
  EXPECT_EQ(b.capacity(), FecBuffer::kMaxCapacity);
  FecBuffer copy(b);
  EXPECT_EQ(copy.size(), FecBuffer::kMaxCapacity);
}

// --- groups ---

FecStreamId Stream(uint16_t mid = 3, uint8_t streamId = 9) {
  FecStreamId id;
  id.mid = mid;
  id.rid = 77;
  id.streamId = streamId;
  return id;
}

// The redundant packets an encoder makes for packets (sequence, bytes) added in order.
std::vector<PRedundant> Encode(FecEncoder& enc, const std::vector<std::pair<uint16_t, std::string>>& packets,
                               const FecStreamId& id = Stream()) {
  std::vector<PRedundant> out;
  for (const auto& p : packets) {
    int waiting = enc.addPacket(id, p.second.data(), static_cast<uint32_t>(p.second.size()), p.first);
    while (waiting > 0) {
      out.emplace_back();
      waiting = enc.GetRedundantPkt(out.back());
    }
  }
  return out;
}

FecRedundantDesc Desc(const PRedundant& r) {
  FecRedundantDesc d;
  d.seq = r.seq;
  d.groupId = r.groupId;
  d.minSeq = r.minSeq;
  d.fecAlgo = r.fecAlgo;
  d.group = &r.group;
  return d;
}

class FecGroups : public testing::Test {
 protected:
  void SetUp() override {
    SetConsoleLogEnabled(false);
    enc.init();
  }
  void TearDown() override { SetConsoleLogEnabled(true); }
  int Voice(FecDecoder& d, uint16_t seq, const std::string& bytes, const FecStreamId& id = Stream()) {
    return d.ParseMediaPacket(id, bytes.data(), static_cast<int32_t>(bytes.size()), seq);
  }
  int Redundant(FecDecoder& d, const PRedundant& r, const FecStreamId& id = Stream()) {
    return d.ParseRundantPacket(id, r.data.data(), static_cast<int32_t>(r.data.size()), Desc(r));
  }
  // All restored packets: sequence -> bytes.
  static std::map<uint16_t, std::string> Restored(FecDecoder& d) {
    std::map<uint16_t, std::string> out;
    for (;;) {
      std::string s;
      uint16_t seq = 0;
      const int left = d.getRestored(s, seq);
      if (!s.empty()) out[seq] = s;
      if (left < 1) return out;
    }
  }
  nvtest::ManualClock clock;
  FecEncoder enc;
  FecDecoder dec;
  std::mt19937 rng{11};
};

TEST_F(FecGroups, XorGroupDescribesItsPacketsAndRestoresTheLostOneCutToItsLength) {
  const std::string a = Random(rng, 100), b = Random(rng, 80), c = Random(rng, 120);
  const auto r = Encode(enc, {{7, a}, {8, b}, {9, c}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].data.size(), 120u);
  EXPECT_EQ(r[0].group, (std::map<uint16_t, uint16_t>{{7, 100}, {8, 80}, {9, 120}}));
  EXPECT_EQ(r[0].fecAlgo, 2);
  EXPECT_EQ(r[0].groupId, 0);
  EXPECT_EQ(r[0].seq, 1);
  EXPECT_EQ(r[0].minSeq, 1);
  EXPECT_EQ(r[0].mid, 3);
  EXPECT_EQ(r[0].rid, 77u);
  EXPECT_EQ(r[0].streamId, 9);
  // Packet 8 lost: the redundant packet completes the group.
  EXPECT_EQ(Voice(dec, 7, a), 0);
  EXPECT_EQ(Voice(dec, 9, c), 0);
  EXPECT_EQ(Redundant(dec, r[0]), kFecOk);
  EXPECT_EQ(Restored(dec), (std::map<uint16_t, std::string>{{8, b}}));
  // The same redundant packet again: its group is finished, no new group.
  EXPECT_EQ(Redundant(dec, r[0]), 0);
  EXPECT_EQ(dec.groupCount(), 0u);
  // The next group gets the next id and redundant sequence; here the redundant packet comes
  // first and the last voice packet completes the group.
  const auto r2 = Encode(enc, {{10, a}, {11, b}, {12, c}});
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(r2[0].groupId, 1);
  EXPECT_EQ(r2[0].seq, 2);
  EXPECT_EQ(Redundant(dec, r2[0]), 0);
  EXPECT_EQ(Voice(dec, 10, a), 0);
  EXPECT_EQ(Voice(dec, 12, c), kFecOk);
  EXPECT_EQ(Restored(dec), (std::map<uint16_t, std::string>{{11, b}}));
}

TEST_F(FecGroups, MatrixGroupRestoresTwoLossesOnceEnoughRedundancyArrived) {
  ASSERT_EQ(enc.setFecType(9), 0);  // 3 data, 2 redundant: from the next group on
  EXPECT_EQ(enc.currentType(), 2u);
  const std::string p[6] = {Random(rng, 50), Random(rng, 70), Random(rng, 60),
                            Random(rng, 90), Random(rng, 40), Random(rng, 65)};
  auto first = Encode(enc, {{1, p[0]}, {2, p[1]}, {3, p[2]}});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(enc.currentType(), 9u);  // after the group's last redundant packet
  const auto r = Encode(enc, {{4, p[3]}, {5, p[4]}, {6, p[5]}});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].fecAlgo, 9);
  EXPECT_EQ(r[0].seq, 2);
  EXPECT_EQ(r[1].seq, 3);
  EXPECT_EQ(r[1].minSeq, 2);
  // Packets 4 and 6 lost: one redundant packet is not enough, the second restores both.
  EXPECT_EQ(Voice(dec, 5, p[4]), 0);
  EXPECT_EQ(Redundant(dec, r[1]), 0);
  EXPECT_EQ(dec.groupCount(), 1u);
  EXPECT_EQ(Redundant(dec, r[1]), kFecDuplicate);
  EXPECT_EQ(Redundant(dec, r[0]), kFecOk);
  EXPECT_EQ(Restored(dec), (std::map<uint16_t, std::string>{{4, p[3]}, {6, p[5]}}));
}

TEST_F(FecGroups, TypeChangesRefusalsAgeAndTheDroppedGroup) {
  for (uint32_t bad : {0u, 4u, 13u, 15u, 16u, 255u}) EXPECT_EQ(enc.setFecType(bad), kFecError) << bad;
  EXPECT_EQ(enc.requestedType(), 2u);
  EXPECT_EQ(enc.currentType(), 2u);
  const std::string x = Random(rng, 30);
  // A group whose last packet comes 201 ms after its first makes nothing; the next starts anew.
  Encode(enc, {{1, x}, {2, x}});
  clock.AdvanceMs(201);
  EXPECT_TRUE(Encode(enc, {{3, x}}).empty());
  EXPECT_EQ(enc.index(), 0u);
  EXPECT_EQ(Encode(enc, {{4, x}, {5, x}, {6, x}}).size(), 1u);
  // A batch that ends the stream drops the unfinished group.
  Encode(enc, {{7, x}, {8, x}});
  enc.setDisabled(true);
  EXPECT_TRUE(Encode(enc, {{9, x}}).empty());
  enc.setDisabled(false);
  EXPECT_EQ(Encode(enc, {{9, x}, {10, x}, {11, x}}).size(), 1u);
  // A sequence the group holds already is ignored.
  EXPECT_TRUE(Encode(enc, {{12, x}, {12, x}, {13, x}}).empty());
  EXPECT_EQ(enc.index(), 2u);
  // Type 14 makes nothing; from 14 a new type takes effect at once.
  ASSERT_EQ(enc.setFecType(14), 0);
  Encode(enc, {{14, x}});  // completes the type-2 group, then 14 is current
  EXPECT_EQ(enc.currentType(), 14u);
  EXPECT_TRUE(Encode(enc, {{15, x}, {16, x}, {17, x}, {18, x}}).empty());
  ASSERT_EQ(enc.setFecType(3), 0);
  EXPECT_EQ(enc.currentType(), 3u);
  EXPECT_EQ(Encode(enc, {{19, x}, {20, x}}).size(), 1u);
}

// What the decoder cannot place is refused before anything is kept.
TEST_F(FecGroups, DescriptionsAndPositionsOutsideTheGroupAreRefused) {
  const std::string a = Random(rng, 40), b = Random(rng, 40), c = Random(rng, 40);
  const PRedundant good = Encode(enc, {{7, a}, {8, b}, {9, c}})[0];
  struct Row {
    const char* what;
    std::function<void(PRedundant&)> change;
    int rc;
  } rows[] = {
      {"no type", [](PRedundant& r) { r.fecAlgo = 4; }, kFecError},
      {"type 13", [](PRedundant& r) { r.fecAlgo = 13; }, kFecError},
      {"no FEC", [](PRedundant& r) { r.fecAlgo = 14; }, kFecError},
      {"buffer sizing only", [](PRedundant& r) { r.fecAlgo = 15; }, kFecError},
      {"empty description", [](PRedundant& r) { r.group.clear(); }, kFecError},
      {"fewer packets than k", [](PRedundant& r) { r.group.erase(9); }, kFecBadPosition},
      {"more packets than k", [](PRedundant& r) { r.group[10] = 40; }, kFecBadPosition},
      {"a redundant position past the group", [](PRedundant& r) { r.seq = static_cast<uint16_t>(r.minSeq + 1); },
       kFecBadPosition},
      {"a first sequence after its own", [](PRedundant& r) { r.minSeq = static_cast<uint16_t>(r.seq + 1); },
       kFecBadPosition},
  };
  for (const Row& row : rows) {
    PRedundant r = good;
    row.change(r);
    EXPECT_EQ(Redundant(dec, r), row.rc) << row.what;
  }
  EXPECT_EQ(dec.ParseRundantPacket(Stream(), nullptr, 3, Desc(good)), kFecError);
  EXPECT_EQ(dec.ParseMediaPacket(Stream(), nullptr, 3, 1), kFecError);
  EXPECT_EQ(dec.ParseMediaPacket(Stream(), a.data(), -1, 1), kFecError);
  EXPECT_EQ(dec.groupCount(), 0u);
  EXPECT_EQ(dec.cachedCount(), 0u);
  // A packet that names a known group with another type is refused too.
  EXPECT_EQ(Redundant(dec, good), 0);  // nothing lost yet
  PRedundant other = good;
  other.fecAlgo = 9;
  other.seq = 2;
  other.minSeq = 1;
  EXPECT_EQ(Redundant(dec, other), kFecBadPosition);
}

// Groups are named by their sender: two senders with the same group ids and packet sequences
// (each encoder starts at 0) restore each their own packets.
TEST_F(FecGroups, StreamsOfTwoSendersNeverMix) {
  FecEncoder other;
  other.init();
  const FecStreamId a = Stream(3, 9), b = Stream(4, 200);
  const std::string pa[3] = {Random(rng, 30), Random(rng, 31), Random(rng, 32)};
  const std::string pb[3] = {Random(rng, 33), Random(rng, 34), Random(rng, 35)};
  const PRedundant ra = Encode(enc, {{1, pa[0]}, {2, pa[1]}, {3, pa[2]}}, a)[0];
  const PRedundant rb = Encode(other, {{1, pb[0]}, {2, pb[1]}, {3, pb[2]}}, b)[0];
  EXPECT_EQ(Voice(dec, 1, pa[0], a), 0);
  EXPECT_EQ(Voice(dec, 3, pa[2], a), 0);
  EXPECT_EQ(Voice(dec, 1, pb[0], b), 0);
  EXPECT_EQ(Voice(dec, 2, pb[1], b), 0);
  EXPECT_EQ(Redundant(dec, ra, a), kFecOk);
  EXPECT_EQ(Restored(dec), (std::map<uint16_t, std::string>{{2, pa[1]}}));
  EXPECT_EQ(Redundant(dec, rb, b), kFecOk);  // group 0 of a is finished, b's is not
  EXPECT_EQ(Restored(dec), (std::map<uint16_t, std::string>{{3, pb[2]}}));
}

TEST_F(FecGroups, CacheAndGroupsStayBoundedUnderLoss) {
  const std::string x = Random(rng, 50);
  for (uint16_t group = 0; group < 100; ++group) {
    const uint16_t base = static_cast<uint16_t>(group * 3);
    const auto r = Encode(enc, {{base, x}, {static_cast<uint16_t>(base + 1), x}, {static_cast<uint16_t>(base + 2), x}});
    Voice(dec, base, x);  // two of three lost: never restorable
    Redundant(dec, r[0]);
  }
  EXPECT_EQ(dec.groupCount(), FecDecoder::kMaxGroups);
  EXPECT_LE(dec.cachedCount(), FecDecoder::kBuckets * FecDecoder::kPerBucket);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
