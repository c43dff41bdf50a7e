// The access-server package coder: head layout, text rules, sizes and error codes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "src/proto/access_cs_pkg.h"
#include "tests/proto/proto_test_util.h"

using namespace zorvan;
using prototest::Bytes;
using prototest::Hex;
using prototest::U8;

namespace {

std::unique_ptr<AccessCSPkg> NewPkg(uint16_t cmd) {
  auto pkg = std::make_unique<AccessCSPkg>();
  pkg->Construct();
  pkg->stHead.wCmd = cmd;
  pkg->stBody.Construct(cmd);
  return pkg;
}

template <size_t N>
void Fill(char (&text)[N], char c) {
  memset(text, c, N - 1);
  text[N - 1] = '\0';
}

}  // namespace

TEST(AccessPkg, EmptyHeadIsNineteenBytes) {
  auto pkg = NewPkg(0);
  pkg->stHead.iCipher = kAccessCipherPlain;
  pkg->stHead.iTrace_id = 0x01020304;
  uint8_t buf[64];
  uint32_t used = 0;
  ASSERT_EQ(pkg->Pack(buf, sizeof(buf), &used, 0), 0);
  EXPECT_EQ(Hex(buf, used), "75 75 00 00 00 00 00 00 00 de 01 02 03 04 00 00 00 01 00");

  AccessCSPkg back;
  ASSERT_EQ(back.Unpack(buf, used, &used, 0), 0);
  EXPECT_EQ(used, 19u);
  EXPECT_EQ(back.stHead.iTrace_id, 0x01020304u);
  EXPECT_EQ(back.stHead.iCipher, 222u);
}

TEST(AccessPkg, LongBusinessIdIsCut) {
  auto pkg = NewPkg(0);
  memset(pkg->stHead.szBusiness_id, 'b', sizeof(pkg->stHead.szBusiness_id));  // no NUL at all
  uint8_t buf[256];
  uint32_t used = 0;
  ASSERT_EQ(pkg->Pack(buf, sizeof(buf), &used, 0), 0);
  EXPECT_EQ(Hex(buf + 14, 4), "00 00 00 80");
  EXPECT_EQ(used, 18u + 128u);
  EXPECT_EQ(buf[used - 1], 0);
  EXPECT_EQ(strlen(pkg->stHead.szBusiness_id), 127u);
}

TEST(AccessPkg, JoinRequestExampleBodyIsSeventyBytes) {
  auto pkg = NewPkg(kAccessCmdJoinRoomReq);
  AccessJoinRoomReq& b = pkg->stBody.stJoin_room_req;
  strcpy(b.szRoom_name, "r");
  strcpy(b.szIp, "127.0.0.1");
  b.iTime = 1;
  Fill(b.szToken, 't');
  memset(b.szToken + 32, 0, sizeof(b.szToken) - 32);
  uint8_t buf[512];
  uint32_t used = 0;
  ASSERT_EQ(pkg->Pack(buf, sizeof(buf), &used, 0), 0);
  EXPECT_EQ(used, 19u + 70u);
  EXPECT_EQ(Hex(buf + 2, 4), "00 46 00 01");  // body length 70, command 1
  // The body starts with the (empty) open id, then the room name.
  EXPECT_EQ(Hex(buf + 19, 11), "00 00 00 01 00 00 00 00 02 72 00");
}

TEST(AccessPkg, LargestBodyAndPackage) {
  auto pkg = NewPkg(kAccessCmdSttRsp);
  Fill(pkg->stHead.szBusiness_id, 'b');
  Fill(pkg->stBody.stStt_rsp.szErr_msg, 'e');
  Fill(pkg->stBody.stStt_rsp.szFile_id, 'f');
  Fill(pkg->stBody.stStt_rsp.szText, 't');
  std::vector<uint8_t> buf(kAccessMaxPackage);
  uint32_t used = 0;
  ASSERT_EQ(pkg->Pack(buf.data(), static_cast<uint32_t>(buf.size()), &used, 0), 0);
  EXPECT_EQ(used, kAccessMaxPackage);
  EXPECT_EQ((buf[2] << 8) | buf[3], 3092);

  auto back = NewPkg(0);
  ASSERT_EQ(back->Unpack(buf.data(), kAccessMaxPackage, &used, 0), 0);
  EXPECT_EQ(strlen(back->stBody.stStt_rsp.szText), 1023u);

  // One byte too small: -1, and usedLength says how far the pack got (up to the last integer).
  EXPECT_EQ(pkg->Pack(buf.data(), kAccessMaxPackage - 1, &used, 0), kOrdlNoRoom);
  EXPECT_EQ(used, kAccessMaxPackage - 4);
}

TEST(AccessPkg, EveryCommandRoundTripsItsDefaults) {
  for (uint16_t cmd = 0; cmd <= 22; ++cmd) {
    auto pkg = NewPkg(cmd);
    strcpy(pkg->stHead.szBusiness_id, "biz");
    uint8_t buf[kAccessMaxPackage];
    uint32_t used = 0, used2 = 0;
    ASSERT_EQ(pkg->Pack(buf, sizeof(buf), &used, 0), 0) << cmd;
    auto back = NewPkg(0);
    ASSERT_EQ(back->Unpack(buf, used, &used2, 0), 0) << cmd;
    EXPECT_EQ(used2, used) << cmd;
    EXPECT_EQ(back->stHead.wCmd, cmd);
    uint8_t again[kAccessMaxPackage];
    ASSERT_EQ(back->Pack(again, sizeof(again), &used2, 0), 0) << cmd;
    EXPECT_EQ(Hex(again, used2), Hex(buf, used)) << cmd;
  }
  auto rsp = NewPkg(kAccessCmdGetAuthKeyRsp);
  EXPECT_STREQ(rsp->stBody.stGet_authkey_rsp.szErr_msg, "ok");
  EXPECT_STREQ(rsp->stBody.stGet_authkey_rsp.szInfo, "");
  auto stt = NewPkg(kAccessCmdSttRsp);
  EXPECT_STREQ(stt->stBody.stStt_rsp.szErr_msg, "ok");
  auto join = NewPkg(kAccessCmdJoinLargeRoomRsp);
  EXPECT_STREQ(join->stBody.stJoin_largeroom_rsp.szErr_msg, "ok");
}

TEST(AccessPkg, TextReadErrors) {
  struct Case {
    const char* name;
    const char* hex;
    int result;
  } cases[] = {
      {"length 0", "00 00 00 00", kOrdlTextEmpty},
      {"NUL before the end", "00 00 00 04 61 62 00 00", kOrdlTextNoNul},
      {"no NUL at the end", "00 00 00 02 61 62", kOrdlTextNoNul},
      {"longer than the field", "00 00 00 05 61 61 61 61 00", kOrdlTextTooLong},
      {"longer than the bytes", "00 00 00 09 61 61 61 61 00", kOrdlShort},
      {"no length", "00 00 00", kOrdlShort},
      {"fits", "00 00 00 04 61 62 63 00", kOrdlOk},
  };
  for (const Case& c : cases) {
    std::string b = Bytes(c.hex);
    OrdlBuf buf(U8(b), static_cast<uint32_t>(b.size()));
    char field[4];
    EXPECT_EQ(buf.ReadText(field, sizeof(field)), c.result) << c.name;
    EXPECT_EQ(buf.position, c.result == 0 ? b.size() : 0u) << c.name;
  }
}

TEST(AccessPkg, HeadChecks) {
  // Magic 0x1234, command 2, body length 13 against a body of 15 bytes.
  std::string pkg = Bytes("12 34 00 0d 00 02 00 00 00 00 00 00 00 00 00 00 00 02 62 00") +
                    Bytes("00 00 00 07 00 00 00 01 00 00 00 00 01 00 00 00 00 09");
  auto p = NewPkg(0);
  uint32_t used = 0;
  EXPECT_EQ(p->Unpack(U8(pkg), static_cast<uint32_t>(pkg.size()), &used, 0), 0);
  EXPECT_EQ(p->stHead.wMagic, 0x1234);
  EXPECT_EQ(p->stBody.stJoin_room_rsp.iErr_code, 7u);
  EXPECT_EQ(p->stBody.stJoin_room_rsp.iReserved, 9u);
  EXPECT_EQ(p->UnpackHead(U8(pkg), static_cast<uint32_t>(pkg.size()), &used, 0), 0);
  EXPECT_EQ(used, 20u);

  std::string tooLong = pkg;
  tooLong[3] = 0x13;  // states 19 body bytes: more than the 18 that follow
  EXPECT_EQ(p->Unpack(U8(tooLong), static_cast<uint32_t>(tooLong.size()), &used, 0), kOrdlShort);

  // Command 22 has no body member: the head alone unpacks.
  std::string head = Bytes("75 75 00 00 00 16 00 00 00 de 00 00 00 00 00 00 00 01 00");
  EXPECT_EQ(p->Unpack(U8(head), static_cast<uint32_t>(head.size()), &used, 0), 0);
  EXPECT_EQ(p->stHead.wCmd, 22);

  // Business id lengths of 0 and above 128, and a business id without its NUL.
  for (const char* bad : {"75 75 00 00 00 16 00 00 00 de 00 00 00 00 00 00 00 00",
                          "75 75 00 00 00 16 00 00 00 de 00 00 00 00 00 00 00 81",
                          "75 75 00 00 00 16 00 00 00 de 00 00 00 00 00 00 00 01 41"}) {
    std::string b = Bytes(bad);
    EXPECT_NE(p->UnpackHead(U8(b), static_cast<uint32_t>(b.size()), &used, 0), 0) << bad;
  }
  EXPECT_EQ(p->Unpack(nullptr, 10, &used, 0), kOrdlNullBuffer);
  EXPECT_EQ(p->Pack(nullptr, 10, &used, 0), kOrdlNullBuffer);
}
