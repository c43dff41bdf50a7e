// Access-server requests: signed and token forms, body contents, and the response decipher.
#include <gtest/gtest.h>

#include <cstring>

#include "src/proto/rc4.h"
#include "src/proto/xb_proto_message.h"
#include "tests/proto/proto_test_util.h"
#include "tests/support/test_support.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"

using namespace zorvan;
using prototest::Hex;
using prototest::U8;

namespace {

std::string Datagram(const XBProtoMessage& m) {
  return std::string(reinterpret_cast<const char*>(m.GetPackedBuffer()), m.GetPackedLength());
}

// Unpacks a packed request back into a package.
std::unique_ptr<AccessCSPkg> Reread(const XBProtoMessage& m) {
  auto pkg = std::make_unique<AccessCSPkg>();
  uint32_t used = 0;
  EXPECT_EQ(pkg->Unpack(m.GetPackedBuffer(), m.GetPackedLength(), &used, 0), 0);
  EXPECT_EQ(used, m.GetPackedLength());
  return pkg;
}

const int64_t kUsPerS = 1000000;

}  // namespace

TEST(XBRequest, AuthKeySignedWithTheBusinessKey) {
  nvtest::ManualClock clock(1000000000ull, 100 * kUsPerS);
  auto req = std::make_unique<XBAuthKeyReq>("b1", "secret-business-key", "p1");
  ASSERT_TRUE(req->Pack());
  auto pkg = Reread(*req);
  EXPECT_EQ(pkg->stHead.wCmd, kAccessCmdGetAuthKeyReq);
  EXPECT_EQ(pkg->stHead.iCipher, 222u);
  EXPECT_EQ(pkg->stHead.iTrace_id, 0u);
  EXPECT_STREQ(pkg->stHead.szBusiness_id, "b1");
  const AccessGetAuthKeyReq& b = pkg->stBody.stGet_authkey_req;
  EXPECT_STREQ(b.szOpen_id, "p1");
  EXPECT_STREQ(b.szIp, "127.0.0.1");
  EXPECT_EQ(b.iTime, 100u);
  const char* text = "[business_id:b1][open_id:p1][ip:127.0.0.1][time:100][business_key:secret-business-key]";
  EXPECT_EQ(std::string(b.szToken), Md5Hex(text, strlen(text)));
  EXPECT_EQ(Datagram(*req).find("secret-business-key"), std::string::npos);
}

TEST(XBRequest, TokenFormCarriesTheGamesToken) {
  auto req = std::make_unique<XBAuthKeyReq>("b1", "key", "p1");
  ASSERT_TRUE(req->PackWithToken("game-token", 5));
  auto pkg = Reread(*req);
  EXPECT_STREQ(pkg->stBody.stGet_authkey_req.szToken, "game-token");
  EXPECT_EQ(pkg->stBody.stGet_authkey_req.iTime, 5u);

  ASSERT_TRUE(req->PackWithToken(std::string(300, 'k'), 5));  // cut to 127 characters
  EXPECT_EQ(strlen(Reread(*req)->stBody.stGet_authkey_req.szToken), 127u);
}

TEST(XBRequest, BodiesAndSignedTextsOfEveryRequest) {
  nvtest::ManualClock clock(1000000000ull, 0x80000001ll * kUsPerS);  // prints as a negative time
  const std::string t = "[time:-2147483647]";
  struct Case {
    const char* name;
    std::unique_ptr<XBProtoMessage> req;
    uint16_t cmd;
    uint32_t trace;
    std::string signedText;
  };
  std::vector<Case> cases;
  cases.push_back({"stt", std::make_unique<XBSTTReq>("b", "K", "file-1"), kAccessCmdSttReq, 0,
                   "[business_id:b][file_key:file-1]" + t + "[business_key:K]"});
  cases.push_back({"join", std::make_unique<XBJoinRoomReq>("b", "K", "o", "room", 3, 77), kAccessCmdJoinRoomReq, 77,
                   "[room_name:room][business_id:b][open_id:o][ip:127.0.0.1][net_type:0]" + t + "[business_key:K]"});
  cases.push_back({"join large", std::make_unique<XBJoinLargeRoomReq>("b", "K", "o", "room", 3, 2, 78),
                   kAccessCmdJoinLargeRoomReq, 78,
                   "[room_name:room][business_id:b][open_id:o][ip:127.0.0.1][net_type:0]" + t + "[business_key:K]"});
  cases.push_back({"quit", std::make_unique<XBQuitRoomReq>("b", "K", "o", "room", 7), kAccessCmdQuitRoomReq, 0,
                   "[room_name:room][business_id:b][open_id:o][member_id:7]" + t + "[business_key:K]"});
  cases.push_back({"quit large", std::make_unique<XBQuitLargeRoomReq>("b", "K", "o", "room", 7),
                   kAccessCmdQuitLargeRoomReq, 0,
                   "[room_name:room][business_id:b][open_id:o][member_id:7]" + t + "[business_key:K]"});
  for (Case& c : cases) {
    ASSERT_TRUE(c.req->Pack()) << c.name;
    auto pkg = Reread(*c.req);
    EXPECT_EQ(pkg->stHead.wCmd, c.cmd) << c.name;
    EXPECT_EQ(pkg->stHead.iTrace_id, c.trace) << c.name;
    const char* token = nullptr;
    uint32_t time = 0;
    const AccessCSBody& b = pkg->stBody;
    switch (c.cmd) {
      case kAccessCmdSttReq:
        EXPECT_STREQ(b.stStt_req.szFile_key, "file-1");
        token = b.stStt_req.szToken;
        time = b.stStt_req.iTime;
        break;
      case kAccessCmdJoinRoomReq:
        EXPECT_STREQ(b.stJoin_room_req.szOpen_id, "o");
        EXPECT_STREQ(b.stJoin_room_req.szRoom_name, "room");
        token = b.stJoin_room_req.szToken;
        time = b.stJoin_room_req.iTime;
        break;
      case kAccessCmdJoinLargeRoomReq:
        EXPECT_EQ(b.stJoin_largeroom_req.iRole, 2u);
        token = b.stJoin_largeroom_req.szToken;
        time = b.stJoin_largeroom_req.iTime;
        break;
      default:
        EXPECT_STREQ(b.stQuit_room_req.szRoom_name, "room");
        EXPECT_STREQ(b.stQuit_room_req.szMember_id, "7");
        token = b.stQuit_room_req.szToken;
        time = b.stQuit_room_req.iTime;
        break;
    }
    EXPECT_EQ(time, 0x80000001u) << c.name;
    EXPECT_EQ(std::string(token), Md5Hex(c.signedText.data(), c.signedText.size())) << c.name;
  }
  // Join bodies start with the open id, quit bodies with the room name.
  std::string join = Datagram(*cases[1].req), quit = Datagram(*cases[3].req);
  EXPECT_EQ(join.substr(20, 6), std::string("\0\0\0\x02o\0", 6));
  EXPECT_EQ(quit.substr(20, 9), std::string("\0\0\0\x05room\0", 9));
}

TEST(XBRequest, UnDecryptoRC4) {
  // A join response enciphered by the server with the package key.
  auto pkg = std::make_unique<AccessCSPkg>();
  pkg->Construct();
  pkg->stHead.wCmd = kAccessCmdJoinRoomRsp;
  pkg->stHead.iCipher = 0;
  strcpy(pkg->stHead.szBusiness_id, "b");
  pkg->stBody.Construct(kAccessCmdJoinRoomRsp);
  strcpy(pkg->stBody.stJoin_room_rsp.szInfo, "{\"version\":\"0.1.1\"}");
  uint8_t plain[4096], wire[4096];
  uint32_t n = 0, head = 0;
  ASSERT_EQ(pkg->Pack(plain, sizeof(plain), &n, 0), 0);
  ASSERT_EQ(pkg->UnpackHead(plain, n, &head, 0), 0);
  memcpy(wire, plain, n);
  const std::string key = AccessPackageKey();
  EXPECT_EQ(key.size(), 29u);
  RC4State rc4;
  RC4SetKey(&rc4, static_cast<int>(key.size()), U8(key));
  RC4Crypt(&rc4, n - head, wire + head, wire + head);
  ASSERT_NE(Hex(wire, n), Hex(plain, n));

  ASSERT_TRUE(XBProtoMessage::UnDecryptoRC4(wire, n));
  EXPECT_EQ(Hex(wire, n), Hex(plain, n));

  // Flag 222 leaves the datagram as it is.
  pkg->stHead.iCipher = kAccessCipherPlain;
  ASSERT_EQ(pkg->Pack(plain, sizeof(plain), &n, 0), 0);
  memcpy(wire, plain, n);
  ASSERT_TRUE(XBProtoMessage::UnDecryptoRC4(wire, n));
  EXPECT_EQ(Hex(wire, n), Hex(plain, n));

  // Ten bytes hold no head.
  EXPECT_FALSE(XBProtoMessage::UnDecryptoRC4(wire, 10));
}

TEST(XBRequest, PackageKeyIsASetting) {
  SetSetting("access.package-key", "another_key");
  EXPECT_EQ(AccessPackageKey(), "another_key");
  ClearSetting("access.package-key");
  EXPECT_EQ(AccessPackageKey().size(), 29u);
}
