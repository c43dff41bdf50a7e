// CDNV data packets of both room kinds: layout, check byte, targeted variant and the readers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "src/proto/cdnv_proto_data.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "tests/proto/proto_test_util.h"

using namespace zorvan;
using prototest::Bytes;
using prototest::Hex;
using prototest::U8;

TEST(CdnvData, TeamPacketLayout) {
  const std::string payload = "\x29\x29voice";
  CDNVProtoDataPkg pkg(1, 0x10002, 3, U8(payload), static_cast<int32_t>(payload.size()), 7, kCDNVFlavourTeam, 0);
  ASSERT_TRUE(pkg.Pack());
  EXPECT_EQ(Hex(pkg.GetData(), pkg.GetLength()),
            "29 29 17 00 10 01 00 00 00 00 00 00 00 00 01 00 02 00 00 00 03 " + Hex(payload));
  // Packing is repeatable.
  std::string first(reinterpret_cast<const char*>(pkg.GetData()), pkg.GetLength());
  ASSERT_TRUE(pkg.Pack());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pkg.GetData()), pkg.GetLength()), first);

  CDNVPacketView v;
  ASSERT_TRUE(CDNVProtoMgr::SplitDatagram(pkg.GetData(), pkg.GetLength(), &v));
  EXPECT_EQ(v.kind, CDNVPacketKind::kTeamData);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.body), v.bodyLength), payload);
  CDNVTeamDataHead h;
  ASSERT_TRUE(CDNVProtoMgr::UnpackDataPkg(v.head, v.headLength, &h));
  EXPECT_EQ(h.roomid, 1u);
  EXPECT_EQ(h.memberid, 2u);
  EXPECT_EQ(h.seq, 3u);
  EXPECT_EQ(h.mode, 0);
  EXPECT_FALSE(CDNVProtoMgr::UnpackDataPkg(v.head, 15, &h));

  for (uint32_t mode : {1u, 5u}) {
    CDNVProtoDataPkg ranged(1, 2, 3, nullptr, 0, mode, kCDNVFlavourTeam, 0);
    ASSERT_TRUE(ranged.Pack());  // an empty payload is allowed here
    EXPECT_EQ(ranged.GetData()[6], mode);
    EXPECT_EQ(ranged.GetLength(), 21u);
  }
}

TEST(CdnvData, LargePacketCheckByteCoversRoomAndMember) {
  const std::string payload = "abc";
  auto crcOf = [&](uint32_t member, uint32_t bus, uint32_t seq) {
    CDNVProtoDataPkg pkg(0x0102030405060708ull, member, seq, U8(payload), 3, 0, kCDNVFlavourLive, bus);
    EXPECT_TRUE(pkg.Pack());
    return pkg.GetData()[2];
  };
  CDNVProtoDataPkg pkg(0x0102030405060708ull, 9, 10, U8(payload), 3, 0, kCDNVFlavourLive, 11);
  ASSERT_TRUE(pkg.Pack());
  EXPECT_EQ(Hex(pkg.GetData(), pkg.GetLength()),
            "37 38 " + Hex(std::string(1, char(crcOf(9, 11, 10)))) +
                " 00 16 01 01 01 02 03 04 05 06 07 08 00 00 00 0b 00 00 00 09 00 00 00 0a 61 62 63");
  std::string ids = Bytes("01 02 03 04 05 06 07 08 00 00 00 09");
  EXPECT_EQ(pkg.GetData()[2], CDNVProtoCrc8(U8(ids), 12));
  EXPECT_EQ(crcOf(9, 1, 1), crcOf(9, 2, 2));
  EXPECT_NE(crcOf(9, 1, 1), crcOf(10, 1, 1));

  CDNVPacketView v;
  ASSERT_TRUE(CDNVProtoMgr::SplitDatagram(pkg.GetData(), pkg.GetLength(), &v));
  CDNVLiveDataHead h;
  ASSERT_TRUE(CDNVProtoMgr::UnpackDataPkg(v.head, v.headLength, &h));
  EXPECT_EQ(h.busid, 11u);
  EXPECT_EQ(h.memberid, 9u);
  EXPECT_EQ(h.seq, 10u);
  EXPECT_EQ(v.bodyLength, 3u);
}

TEST(CdnvData, TargetedPacket) {
  const std::string payload = "pp";
  const uint16_t targets[3] = {htons(5), htons(6), htons(7)};
  CDNVProtoDataPkg pkg(1, 2, 3, U8(payload), 2, 0, kCDNVFlavourTeam, 0);
  ASSERT_TRUE(pkg.PackWithTargets(targets, 3));
  EXPECT_EQ(Hex(pkg.GetData(), pkg.GetLength()),
            "29 29 17 00 16 01 04 00 00 00 00 00 00 00 01 00 02 00 00 00 03 00 05 00 06 00 07 70 70");
  EXPECT_FALSE(pkg.PackWithTargets(nullptr, 0));
  EXPECT_FALSE(pkg.PackWithTargets(targets, -1));

  CDNVProtoDataPkg large(1, 2, 3, U8(payload), 2, 0, kCDNVFlavourLive, 0);
  EXPECT_TRUE(large.PackWithTargets(targets, 3));
  EXPECT_EQ(large.GetLength(), 0u);
  CDNVProtoDataPkg none(1, 2, 3, U8(payload), 2, 0, 0, 0);
  EXPECT_FALSE(none.Pack());
  EXPECT_FALSE(none.PackWithTargets(targets, 1));
  CDNVProtoDataPkg bad(1, 2, 3, nullptr, 4, 0, kCDNVFlavourTeam, 0);
  EXPECT_FALSE(bad.Pack());

  // A received 0x5858 packet: header, receiver ids, payload.
  std::string rx = Bytes("58 58 00 00 14 01 00 00 00 00 00 00 00 00 01 00 02 00 00 00 03 00 05 00 06 aa");
  CDNVPacketView v;
  ASSERT_TRUE(CDNVProtoMgr::SplitDatagram(U8(rx), static_cast<uint32_t>(rx.size()), &v));
  EXPECT_EQ(v.kind, CDNVPacketKind::kTeamDataTargets);
  ASSERT_EQ(v.targetCount, 2u);
  EXPECT_EQ(Hex(v.targets, 4), "00 05 00 06");
  EXPECT_EQ(Hex(v.body, v.bodyLength), "aa");
}
