/*
 * Checks the byte buffer in which the engine hands messages to a caller, and the layout of the
 * room-member list. The fixture initialises the engine and fills the buffer with a marker byte, so
 * a test can tell written bytes from untouched ones. A test pushes a Message or fills the
 * registry's voice table, calls Poll with a chosen capacity and decodes the bytes with Read. Two
 * waiting messages take two successful polls, so the order of pushes and polls within a test
 * matters. WriteRoomMembers is tested apart, with an engine object whose member list is fixed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/csharp/csharp_bridge.h"
#include "tests/facade/facade_fixture.h"

using nimbrel_voice::PollMessage;
using nvtest::FacadeTest;
using nvtest::Message;

namespace {

// Builds the number byte by byte, least significant first, so neither the host's byte order nor
// the alignment of the address matters; a text of odd length can put the next field at any offset.
// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The bytes 4, 3, 2, 1 give 0x01020304.
uint32_t U32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// Keeps copies of the strings, so a decoded message stays valid when the next Poll overwrites the
// buffer.
struct Written {
  int what, arg1, arg2;
  std::string text, data;
};

// Decodes one message of the poll buffer layout.
Written Read(const unsigned char* buffer) {
  Written w;
  w.what = static_cast<int>(U32(buffer));
  w.arg1 = static_cast<int>(U32(buffer + 4));
  w.arg2 = static_cast<int>(U32(buffer + 8));
  // The length is taken as it stands, so Read may only follow a Poll that returned 0: in a buffer
  // still full of markers it would come out as 0xABABABAB.
  uint32_t t = U32(buffer + 12);
  w.text.assign(reinterpret_cast<const char*>(buffer + 16), t);
  // The second length follows the text without padding, so its place depends on t: a text of 10
  // bytes puts it at offset 26 and the data at 30.
  uint32_t d = U32(buffer + 16 + t);
  w.data.assign(reinterpret_cast<const char*>(buffer + 20 + t), d);
  return w;
}

class BridgeTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    InitEngine();
    std::memset(buffer, 0xAB, sizeof(buffer));
  }
  // Meaningful only until the first successful Poll of a test, because nothing refills the buffer
  // between polls.
  bool Untouched() const {
    for (unsigned char b : buffer)
      if (b != 0xAB) return false;
    return true;
  }
  unsigned char buffer[256];
};

}  // namespace

TEST_F(BridgeTest, TooSmallABufferKeepsTheMessageForTheNextCall) {
  engine->Queue().Push(Message(16, -2, 0x01020304, "0123456789", "abcdef"));  // needs 20 + 10 + 6 bytes
  // One byte less than the message needs. The refusal must leave both the buffer and the waiting
  // message alone, which the poll with exactly 36 bytes then proves.
  EXPECT_EQ(engine->Poll(buffer, 35), NV_ERR_POLL_BUFFER);
  EXPECT_TRUE(Untouched());
  // A null buffer is refused whatever capacity comes with it, and neither this call nor the one
  // with capacity 0 uses up the message.
  EXPECT_EQ(engine->Poll(nullptr, 100), NV_ERR_POLL_BUFFER);
  EXPECT_EQ(engine->Poll(buffer, 0), NV_ERR_POLL_BUFFER);
  ASSERT_EQ(engine->Poll(buffer, 36), 0);
  // Three numbers, then each string behind its own length, all little-endian. -2 appears as FE FF
  // FF FF, the length 6 starts at offset 26 straight after the ten digits, and no string ends in a
  // zero byte.
  const unsigned char expected[36] = {16,  0,   0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4,   3,   2,   1,
                                      10,  0,   0, 0, '0',  '1',  '2',  '3',  '4', '5', '6', '7',
                                      '8', '9', 6, 0, 0,    0,    'a',  'b',  'c', 'd', 'e', 'f'};
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof(expected)), 0);
  EXPECT_EQ(buffer[36], 0xAB);
  EXPECT_EQ(engine->Poll(buffer, 36), NV_ERR_POLL_NO_MESSAGE);  // delivered exactly once
}

TEST_F(BridgeTest, AMessageThatWaitsForALargerBufferIsTreatedOnlyOnce) {
  struct CountingObserver : Nimbrel::ExtensionPlugin::IVoiceExtensionPluginObserver {
    int joins = 0;
    void OnExtensionEvent(int, const char*) override {}
    void OnJoinRoom(NimbrelVoiceCompleteCode, const char*, int) override { ++joins; }
    void OnQuitRoom(NimbrelVoiceCompleteCode, const char*) override {}
    void OnModeChanged(int, int) override {}
    void OnStatusUpdate(NimbrelVoiceCompleteCode, const char*, int) override {}
    void OnRoleChanged(NimbrelVoiceCompleteCode, const char*, int, int) override {}
  } observer;
  engine->SetObserver(&observer);
  // The upload message is answered from these two members, so the text it is queued with below
  // must not show up in the result.
  engine->m_strUploadFilePath = "/up";
  engine->m_strUploadFileId = "id";
  engine->Queue().Push(Message(1, 8196, 3, "room"));
  engine->Queue().Push(Message(3, 12293, 0, "ignored"));
  // Ten bytes cannot hold even the 20 fixed ones, so the join message waits. The observer count
  // after the next poll covers both calls: a second notification would make it 2.
  EXPECT_EQ(engine->Poll(buffer, 10), NV_ERR_POLL_BUFFER);
  ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(observer.joins, 1);
  Written join = Read(buffer);
  EXPECT_EQ(join.what, 1);
  EXPECT_EQ(join.arg1, 8196);  // the bridge gets the join code as queued
  // The upload message needs 20 + 3 + 2 = 25 bytes, so 21 are too few and it waits for the next
  // call.
  EXPECT_EQ(engine->Poll(buffer, 21), NV_ERR_POLL_BUFFER);
  ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
  Written upload = Read(buffer);
  EXPECT_EQ(upload.text, "/up");
  EXPECT_EQ(upload.data, "id");
}

TEST_F(BridgeTest, NothingToDeliverWritesNothing) {
  // Member 1 is talking in the table below, yet in this mode no member-voice message is made from
  // it.
  engine->m_nMode = NV_MODE_MESSAGES;
  nvtest::NullRoomAgent team("team");
  engine->m_pTeamAgent = &team;
  registry.memberVoice["team"] = {1, 1};
  EXPECT_EQ(engine->Poll(buffer, sizeof(buffer)), NV_ERR_POLL_NO_MESSAGE);
  EXPECT_TRUE(Untouched());
}

TEST_F(BridgeTest, TalkingMembersBecomeAMemberVoiceMessage) {
  engine->m_nMode = NV_MODE_REALTIME;
  nvtest::NullRoomAgent team("team");
  engine->m_pTeamAgent = &team;
  // The table holds pairs of member id and state: 5 talks, 6 does not. Both pairs are delivered,
  // so arg1 is 2 and the data has 2 * 8 = 16 bytes.
  registry.memberVoice["team"] = {5, 1, 6, 0};
  ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
  Written single = Read(buffer);
  EXPECT_EQ(single.what, 5);
  EXPECT_EQ(single.arg1, 2);
  EXPECT_EQ(single.arg2, 1);
  EXPECT_EQ(single.text, "");
  ASSERT_EQ(single.data.size(), 16u);
  // Offset 8 is the start of the second pair, so this reads the id of the silent member.
  EXPECT_EQ(U32(reinterpret_cast<const unsigned char*>(single.data.data()) + 8), 6u);

  engine->m_bMultiRoom = true;
  engine->m_roomNames[0] = "first";
  // No table exists for this room, so the text leaves it out. The others appear as name and number
  // of pairs: one for the first and two for the second, which makes three pairs and 3 * 8 = 24
  // bytes of data.
  engine->m_roomNames[1] = "quiet";
  engine->m_roomNames[2] = "second";
  registry.memberVoice["first"] = {1, 1};
  registry.memberVoice["second"] = {2, 1, 3, 1};
  ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
  Written multi = Read(buffer);
  EXPECT_EQ(multi.arg1, 3);
  EXPECT_EQ(multi.arg2, 3);
  EXPECT_EQ(multi.text, "first$1$second$2");
  EXPECT_EQ(multi.data.size(), 24u);
  EXPECT_EQ(engine->Poll(buffer, sizeof(buffer)), NV_ERR_POLL_NO_MESSAGE);  // the table was taken
}

// A member-voice message the buffer cannot take is not delivered later as it stood: the next one
// is built from its pairs with what changed since laid over them, once.
TEST_F(BridgeTest, AMemberVoiceMessageTooLargeForTheBufferIsBuiltAnewWhenDelivered) {
  // Turns the data back into a flat list of id and state in turn; empty data gives an empty list.
  const auto pairs = [](const Written& w) {
    std::vector<uint32_t> out;
    for (size_t at = 0; at + 4 <= w.data.size(); at += 4)
      out.push_back(U32(reinterpret_cast<const unsigned char*>(w.data.data()) + at));
    return out;
  };
  engine->m_nMode = NV_MODE_REALTIME;
  nvtest::NullRoomAgent team("team");
  engine->m_pTeamAgent = &team;
  registry.memberVoice["team"] = {5, 1, 6, 1};
  EXPECT_EQ(engine->Poll(buffer, 35), NV_ERR_POLL_BUFFER);  // 20 + 16 bytes needed
  EXPECT_TRUE(Untouched());
  // Laying 5:0 and 7:1 over the held 5:1 and 6:1 gives 5:0, 6:1, 7:1. A known id keeps its place
  // and takes the new state, and a new id goes to the end.
  registry.memberVoice["team"] = {5, 0, 7, 1};  // meanwhile 5 stopped talking and 7 started
  ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
  Written w = Read(buffer);
  EXPECT_EQ(w.arg1, 3);
  EXPECT_EQ(pairs(w), (std::vector<uint32_t>{5, 0, 6, 1, 7, 1}));
  EXPECT_EQ(engine->Poll(buffer, sizeof(buffer)), NV_ERR_POLL_NO_MESSAGE) << "delivered once";

  // Nothing changed meanwhile: the held pairs as they were; a room left takes its pairs along.
  registry.memberVoice["team"] = {8, 1};
  EXPECT_EQ(engine->Poll(buffer, 20), NV_ERR_POLL_BUFFER);
  ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(pairs(Read(buffer)), (std::vector<uint32_t>{8, 1}));
  registry.memberVoice["team"] = {8, 0};
  EXPECT_EQ(engine->Poll(buffer, 20), NV_ERR_POLL_BUFFER);
  nvtest::NullRoomAgent other("other");
  // With another room's agent in place, the held pair of member 8 is dropped and only the new
  // room's pair arrives.
  engine->m_pTeamAgent = &other;
  registry.memberVoice["other"] = {9, 1};
  ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(pairs(Read(buffer)), (std::vector<uint32_t>{9, 1}));

  // Multi-room: per room, in the text's order.
  engine->m_bMultiRoom = true;
  engine->m_roomNames[0] = "first";
  engine->m_roomNames[1] = "second";
  registry.memberVoice["first"] = {1, 1};
  registry.memberVoice["second"] = {2, 1};
  // The text first$1$second$1 has 16 bytes and the two pairs 16 more, so 52 would be needed.
  EXPECT_EQ(engine->Poll(buffer, 30), NV_ERR_POLL_BUFFER);
  // Only the second room changes: its count in the text grows from 1 to 2, while the first room's
  // held pair is delivered as it was. The counts let a reader split the flat pair list by room.
  registry.memberVoice["second"] = {2, 0, 3, 1};
  ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
  w = Read(buffer);
  EXPECT_EQ(w.text, "first$1$second$2");
  EXPECT_EQ(pairs(w), (std::vector<uint32_t>{1, 1, 2, 0, 3, 1}));
  EXPECT_EQ(engine->Poll(buffer, sizeof(buffer)), NV_ERR_POLL_NO_MESSAGE);
}

TEST_F(BridgeTest, UploadRetriesAreSilentUntilTheLastAddressFailed) {
  engine->m_strUploadFilePath = "/up/path";
  engine->m_strUploadFileId = "fid";
  // The three entries match the three failures in the loop, which stay silent; the fourth failure
  // is delivered with the path and file id.
  engine->retryResults = {0, 0, 0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    engine->Queue().Push(Message(3, 12294));
    EXPECT_EQ(engine->Poll(buffer, sizeof(buffer)), NV_ERR_POLL_NO_MESSAGE);
  }
  EXPECT_TRUE(Untouched());
  engine->Queue().Push(Message(3, 12294));
  ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
  Written w = Read(buffer);
  EXPECT_EQ(w.arg1, 12294);
  EXPECT_EQ(w.text, "/up/path");
  EXPECT_EQ(w.data, "fid");
}

TEST_F(BridgeTest, MemberQueryCarriesTheRoomsMemberTextUndecoded) {
  nvtest::NullRoomAgent withText("room"), silent("silent");
  withText.memberInfo = "aa$bb$cc";
  silent.hasMemberInfo = false;
  registry.agents = {{"room", &withText}, {"silent", &silent}};
  struct Case {
    const char* room;
    int arg1;
    const char* text;
    const char* data;
  };
  // An unknown room and a known one without member text share a code and differ in the data, which
  // is empty for the first and the room name for the second. Only a room with text gets the other
  // code.
  const Case cases[] = {
      {"nowhere", 45060, "", ""}, {"silent", 45060, "", "silent"}, {"room", 45059, "aa$bb$cc", "room"}};
  for (const Case& c : cases) {
    engine->Queue().Push(Message(23, 0, 0, c.room));
    ASSERT_EQ(engine->Poll(buffer, sizeof(buffer)), 0);
    Written w = Read(buffer);
    EXPECT_EQ(w.arg1, c.arg1) << c.room;
    EXPECT_EQ(w.text, c.text) << c.room;
    EXPECT_EQ(w.data, c.data) << c.room;
  }
}

namespace {

// An engine object whose rooms hold three members with 10-character open ids.
class MembersEngine : public nvtest::TestEngine {
 public:
  using TestEngine::TestEngine;
  // The answer to the call that fills the array. The counting call keeps answering 3, so a test
  // can let the filling fail after the counting has worked.
  int secondAnswer = 3;
  int GetRoomMembers(const char*, NimbrelVoiceRoomMember* members, int capacity) override {
    if (!members) return 3;
    for (int i = 0; i < 3 && i < capacity; ++i) {
      members[i].memberId = 100 + i;
      // Ten characters each, player0000 to player0002, which makes an entry 4 + 4 + 10 = 18 bytes
      // long.
      std::snprintf(members[i].openId, sizeof(members[i].openId), "player%04d", i);
    }
    return secondAnswer;
  }
};

}  // namespace

TEST(RoomMembersLayout, MembersThatDoNotFitAreSkippedAndCounted) {
  nvtest::NullRoomRegistry registry;
  MembersEngine engine(&registry);
  unsigned char buffer[64];
  std::memset(buffer, 0xAB, sizeof(buffer));
  EXPECT_EQ(nimbrel_voice::WriteRoomMembers(&engine, "room", buffer, 50), 3);
  // The leading number counts the bytes used, its own four included: 4 + 2 * 18 = 40. The return
  // value still counts all three members, so a caller can see that one is absent.
  EXPECT_EQ(U32(buffer), 40u);  // two 18-byte entries fit, the third would reach 58
  EXPECT_EQ(U32(buffer + 4), 100u);
  EXPECT_EQ(U32(buffer + 8), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 12), 10), "player0000");
  EXPECT_EQ(U32(buffer + 22), 101u);
  EXPECT_EQ(buffer[40], 0xAB);

  EXPECT_EQ(nimbrel_voice::WriteRoomMembers(&engine, "room", buffer, 59), 3);
  EXPECT_EQ(U32(buffer), 58u);

  engine.secondAnswer = -1;
  EXPECT_EQ(nimbrel_voice::WriteRoomMembers(&engine, "room", buffer, 50), -1);
  // After a failed filling the error is returned and the leading number covers only itself, so no
  // entry is to be read.
  EXPECT_EQ(U32(buffer), 4u);
  std::memset(buffer, 0xAB, sizeof(buffer));
  EXPECT_EQ(nimbrel_voice::WriteRoomMembers(&engine, "room", buffer, 3), 3);  // no room even for U
  EXPECT_EQ(nimbrel_voice::WriteRoomMembers(&engine, "room", nullptr, 50), 3);
  EXPECT_EQ(buffer[0], 0xAB);
}
