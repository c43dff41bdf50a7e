// The auth-key and room information documents of the access-server responses.
#include <gtest/gtest.h>

#include <functional>

#include "src/proto/room_info.h"

using namespace zorvan;

namespace {

// A room document with the given type and "info" members (without braces).
std::string RoomDoc(const std::string& members, const std::string& type = "room_info",
                    const std::string& version = "\"0.1.1\"") {
  // The version is inserted as raw JSON, quotes included, so that a case can pass a number instead
  // of text.
  return "{\"version\":" + version + ",\"type\":\"" + type + "\",\"info\":{" + members + "}}";
}

// The room key is the largest 64-bit value, sent as text because a JSON number held as a double
// would lose digits. The order of the members matters: the tests below cut this string at the
// member names.
const std::string kBase =
    "\"room_id\":\"123\",\"room_key\":\"18446744073709551615\",\"member_id\":\"7\",\"access_ip\":[\"udp://1.2.3.4:8000\"],"
    "\"business_id\":\"biz\",\"open_id\":\"me\"";

std::string AuthDoc(const std::string& ips, const std::string& key = "\"0aFf\"") {
  // The key and the address list go in as raw JSON, so a case can pass a number or an empty list.
  return "{\"version\":\"0.1.1\",\"type\":\"auth_key_info\",\"info\":{\"authkey\":" + key +
         ",\"subbid\":\"01\",\"business_id\":\"\",\"open_id\":\"o\",\"access_ips\":" + ips + "}}";
}

}  // namespace

TEST(RoomInfo, TeamDocumentFillsTheRecord) {
  RoomInfo info;
  // A new record starts with -1, whereas after Clear and a team document the field is 0, as
  // checked below.
  EXPECT_EQ(info.m_cdnBusinessId, -1);
  info.Clear();
  ASSERT_TRUE(ParseRoomInfo(&info, RoomDoc(kBase + ",\"small_mian_liu_url\":[\"s1\",2],\"large_mian_liu_url\":[]").c_str()));
  EXPECT_EQ(info.m_roomType, kRoomTypeTeam);
  EXPECT_EQ(info.m_roomId, 123u);
  EXPECT_EQ(info.m_roomKey, 18446744073709551615ull);
  EXPECT_EQ(info.m_memberId, 7);
  ASSERT_EQ(info.m_accessIps.size(), 1u);
  EXPECT_EQ(info.m_accessIps[0], "udp://1.2.3.4:8000");
  // The number 2 in the list is skipped, and only the text entry is kept.
  EXPECT_EQ(info.m_smallMianLiuUrls, std::vector<std::string>{"s1"});
  EXPECT_TRUE(info.m_largeMianLiuUrls.empty());
  EXPECT_EQ(info.m_businessId, "biz");
  EXPECT_EQ(info.m_openId, "me");
  EXPECT_FALSE(info.m_switchOstrin);
  EXPECT_EQ(info.m_cdnBusinessId, 0);
  EXPECT_EQ(info.m_role, -1);
}

TEST(RoomInfo, ReadingRules) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    // Left null where the document is refused, as there is nothing to inspect.
    std::function<void(const RoomInfo&)> check;
  };
  // Joins the part before member_id to the part from access_ip on, so each case can add its own
  // member_id.
  const std::string noMember = kBase.substr(0, kBase.find(",\"member_id\"")) + kBase.substr(kBase.find(",\"access_ip\""));
  // Cuts everything from access_ip on and puts back the two members that followed it, so that only
  // the address list is missing.
  const std::string noAccess = kBase.substr(0, kBase.find(",\"access_ip\"")) + ",\"business_id\":\"biz\",\"open_id\":\"me\"";
  const std::string large = kBase + ",\"cdn_business_id\":\"5\",\"role\":\"2\"";
  // Numbers sent as text are read up to the first non-digit: "5x" gives 5 and "abc" gives 0, but
  // empty text is refused. The switch works the other way round: it takes a JSON number or true,
  // the text "1" leaves it off, and 0.5 counts as 0. Member names match in any case, while the
  // version and the type must match exactly.
  Case cases[] = {
      {"version 0.1.10", RoomDoc(kBase, "room_info", "\"0.1.10\""), false, nullptr},
      {"version 0.1", RoomDoc(kBase, "room_info", "\"0.1\""), false, nullptr},
      {"version as a number", RoomDoc(kBase, "room_info", "0.1"), false, nullptr},
      {"type Room_Info", RoomDoc(kBase, "Room_Info"), false, nullptr},
      {"not JSON", "{\"version\":", false, nullptr},
      {"empty text", "", false, nullptr},
      {"no info", "{\"version\":\"0.1.1\",\"type\":\"room_info\"}", false, nullptr},
      {"member names in capitals", RoomDoc(kBase + ",\"ROOM_ID\":\"9\""), true,
       [](const RoomInfo& i) { EXPECT_EQ(i.m_roomId, 123u); }},
      {"capital member found", RoomDoc("\"ROOM_ID\":\"9\"," + kBase.substr(kBase.find("\"room_key\""))), true,
       [](const RoomInfo& i) { EXPECT_EQ(i.m_roomId, 9u); }},
      {"member_id as a number", RoomDoc(noMember + ",\"member_id\":5"), false, nullptr},
      {"member_id 5x", RoomDoc(noMember + ",\"member_id\":\"5x\""), true,
       [](const RoomInfo& i) { EXPECT_EQ(i.m_memberId, 5); }},
      {"member_id empty", RoomDoc(noMember + ",\"member_id\":\"\""), false, nullptr},
      {"room_id abc", RoomDoc("\"room_id\":\"abc\"," + kBase.substr(kBase.find("\"room_key\""))), true,
       [](const RoomInfo& i) { EXPECT_EQ(i.m_roomId, 0u); }},
      {"access_ip absent", RoomDoc(noAccess), false, nullptr},
      {"access_ip empty", RoomDoc(noAccess + ",\"access_ip\":[]"), false, nullptr},
      {"access_ip an object", RoomDoc(noAccess + ",\"access_ip\":{\"a\":\"x\"}"), false, nullptr},
      {"access_ip mixed", RoomDoc(noAccess + ",\"access_ip\":[1,\"a\"]"), true,
       [](const RoomInfo& i) { EXPECT_EQ(i.m_accessIps, std::vector<std::string>{"a"}); }},
      {"switch text 1", RoomDoc(kBase + ",\"switch_ostrin\":\"1\""), true,
       [](const RoomInfo& i) { EXPECT_FALSE(i.m_switchOstrin); }},
      {"switch number 1", RoomDoc(kBase + ",\"switch_ostrin\":1"), true,
       [](const RoomInfo& i) { EXPECT_TRUE(i.m_switchOstrin); }},
      {"switch true", RoomDoc(kBase + ",\"switch_ostrin\":true"), true,
       [](const RoomInfo& i) { EXPECT_TRUE(i.m_switchOstrin); }},
      {"switch 0.5", RoomDoc(kBase + ",\"switch_ostrin\":0.5"), true,
       [](const RoomInfo& i) { EXPECT_FALSE(i.m_switchOstrin); }},
      {"large room", RoomDoc(large, "large_room_info"), true,
       [](const RoomInfo& i) {
         EXPECT_EQ(i.m_roomType, kRoomTypeLarge);
         EXPECT_EQ(i.m_cdnBusinessId, 5);
         EXPECT_EQ(i.m_role, 2);
       }},
      {"large room without role", RoomDoc(kBase + ",\"cdn_business_id\":\"5\"", "large_room_info"), false, nullptr},
      {"large room with empty role", RoomDoc(kBase + ",\"cdn_business_id\":\"5\",\"role\":\"\"", "large_room_info"),
       false, nullptr},
      {"team room ignores large members", RoomDoc(kBase + ",\"role\":\"\""), true,
       [](const RoomInfo& i) { EXPECT_EQ(i.m_role, -1); }},
      {"business_id missing", RoomDoc(kBase.substr(0, kBase.find(",\"business_id\"")) + ",\"open_id\":\"me\""), false,
       nullptr},
      {"document is an array", "[\"version\",\"0.1.1\"]", false, nullptr},
  };
  for (Case& c : cases) {
    RoomInfo info;
    info.Clear();
    // A value from outside, so a room type of team or large must have come from the parser.
    info.m_roomType = 7;
    ASSERT_EQ(ParseRoomInfo(&info, c.json.c_str()), c.ok) << c.name;
    // A null entry makes an empty std::function, and calling that would throw.
    if (c.check) c.check(info);
  }
  RoomInfo info;
  info.m_roomType = 7;
  EXPECT_FALSE(ParseRoomInfo(&info, RoomDoc(kBase, "other").c_str()));
  // An unknown type is refused before the room type is touched.
  EXPECT_EQ(info.m_roomType, 7);
  EXPECT_FALSE(ParseRoomInfo(&info, nullptr));
}

TEST(AuthKeyInfo, KeysUrlsAndRules) {
  AuthKeyInfo info;
  // Four schemes and ports that should not matter: each address keeps its host and becomes https
  // on port 443, in the same order.
  const std::string four = "[\"udp://h1:8000\",\"udp://h2:8001\",\"tcp://h3:1\",\"x://h4:2\"]";
  ASSERT_TRUE(ParseAuthKeyInfo(&info, AuthDoc(four).c_str()));
  // Upper and lower case digits may be mixed: 0a gives 0x0a and Ff gives 0xff.
  EXPECT_EQ(info.m_authKey, std::string("\x0a\xff", 2));
  EXPECT_EQ(info.m_subBid, std::string("\x01", 1));
  EXPECT_EQ(info.m_openId, "o");
  EXPECT_EQ(info.m_accessUrls,
            (std::vector<std::string>{"https://h1:443", "https://h2:443", "https://h3:443", "https://h4:443"}));

  // A non-hex digit gives a zero half-byte; an odd last character is ignored.
  ASSERT_TRUE(ParseAuthKeyInfo(&info, AuthDoc("[\"udp://h:1\"]", "\"0AzF1\"").c_str()));
  // 0A gives 0x0a; in zF the z counts as 0, which gives 0x0f; the last 1 has no partner.
  EXPECT_EQ(info.m_authKey, std::string("\x0a\x0f", 2));
  EXPECT_EQ(info.m_accessUrls.size(), 1u);  // the list is emptied first

  // Addresses without "//" and a later ':' have no url and are skipped.
  ASSERT_TRUE(ParseAuthKeyInfo(&info, AuthDoc("[\"h1:80\",\"udp://h2\",7,\"udp://h3:9\"]").c_str()));
  // The number 7 is skipped as well, and one usable address is enough for success.
  EXPECT_EQ(info.m_accessUrls, std::vector<std::string>{"https://h3:443"});

  // Refused in turn: an empty address list, an empty key, a key that is a number, and a document
  // of the room type.
  EXPECT_FALSE(ParseAuthKeyInfo(&info, AuthDoc("[]").c_str()));
  EXPECT_FALSE(ParseAuthKeyInfo(&info, AuthDoc(four, "\"\"").c_str()));
  EXPECT_FALSE(ParseAuthKeyInfo(&info, AuthDoc(four, "12").c_str()));
  EXPECT_FALSE(ParseAuthKeyInfo(&info, RoomDoc(kBase).c_str()));
  // A marker that shows whether a refused text still empties the list.
  info.m_accessUrls = {"kept"};
  EXPECT_FALSE(ParseAuthKeyInfo(&info, ""));
  EXPECT_EQ(info.m_accessUrls, std::vector<std::string>{"kept"});
}

TEST(AuthKeyInfo, Helpers) {
  EXPECT_EQ(MakeLcsUrl("udp://example.host:8000"), "https://example.host:443");
  // The host contains colons itself, so the port is cut off at the last one.
  EXPECT_EQ(MakeLcsUrl("udp://[::1]:8000"), "https://[::1]:443");
  EXPECT_EQ(MakeLcsUrl("nothing"), "");
  EXPECT_EQ(HexToByteString(nullptr), "");
  // A single digit makes no byte, so the result is empty, as it is for null.
  EXPECT_EQ(HexToByteString("4"), "");
  EXPECT_EQ(HexToByteString("4142"), "AB");
}
