#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/facade/facade_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/encodings.h"

using nimbrel_voice::PollMessage;
using nvtest::FacadeTest;
using nvtest::Message;

namespace {

std::string B64(const std::string& text) {
  std::string out;
  zorvan::Base64Encode(text, &out);
  return out;
}

// A member as the rooms write it: id, open id and info, each base64, joined by "$".
std::string MemberText(const std::string& id, const std::string& openId, const std::string& info) {
  return B64(id) + "$" + B64(openId) + "$" + B64(info);
}

class RecordingObserver : public Nimbrel::ExtensionPlugin::IVoiceExtensionPluginObserver {
 public:
  std::vector<std::string> calls;
  void OnExtensionEvent(int, const char*) override {}
  void OnJoinRoom(NimbrelVoiceCompleteCode code, const char* room, int memberId) override {
    calls.push_back("join " + std::to_string(code) + " " + room + " " + std::to_string(memberId));
  }
  void OnQuitRoom(NimbrelVoiceCompleteCode code, const char* room) override {
    calls.push_back("quit " + std::to_string(code) + " " + room);
  }
  void OnModeChanged(int, int) override {}
  void OnStatusUpdate(NimbrelVoiceCompleteCode code, const char* room, int memberId) override {
    calls.push_back("status " + std::to_string(code) + " " + room + " " + std::to_string(memberId));
  }
  void OnRoleChanged(NimbrelVoiceCompleteCode code, const char* room, int memberId, int role) override {
    calls.push_back("role " + std::to_string(code) + " " + room + " " + std::to_string(memberId) + " " +
                    std::to_string(role));
  }
};

class OtherObserver : public Nimbrel::ExtensionPlugin::IExtensionPluginObserver {
 public:
  void OnExtensionEvent(int, const char*) override {}
};

class DispatchTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    InitEngine();
    ASSERT_EQ(engine->SetNotify(&notify), 0);
    engine->m_strUploadFilePath = "/up/path";
    engine->m_strUploadFileId = "fid-up";
    engine->m_strDownloadFilePath = "/down/path";
    engine->m_strDownloadFileId = "fid-down";
    engine->m_strPlayFilePath = "/play/path";
  }
};

}  // namespace

TEST_F(DispatchTest, EveryCodeReachesItsCallbackWithItsArguments) {
  const std::string user = MemberText("7", "open7", "info7");
  struct Case {
    PollMessage message;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {Message(1, 8193, 7, "room"), {"OnJoinRoom(8193,room,7)"}},
      {Message(1, 8195, 7, "room"), {"OnJoinRoom(8195,room,7)"}},
      {Message(1, 4100, 7, "room"), {"OnJoinRoom(4100,room,7)"}},
      {Message(1, 8196, 7, "room"), {"OnJoinRoom(4099,room,7)"}},  // unlisted join codes become 4099
      {Message(2, 5, 0, "room"), {"OnQuitRoom(8198,room)"}},       // quit always reaches the game as 8198
      {Message(3, 12293), {"OnUploadFile(12293,/up/path,fid-up)"}},
      {Message(4, 12295), {"OnDownloadFile(12295,/down/path,fid-down)"}},
      {Message(5, 2, 1), {}},
      {Message(6, 12289), {"OnApplyMessageKey(12289)"}},
      {Message(7, 12297), {"OnPlayRecordedFile(12297,/play/path)"}},
      {Message(8, 16385, 0, "fid", std::string("hello\0tail", 10)), {"OnSpeechToText(16385,fid,hello)"}},
      {Message(8, 16386, 0, "fid"), {"OnSpeechToText(16386,fid,(null))"}},
      {Message(8, 16385, 0, "fid", "no terminator"), {"OnSpeechToText(16385,fid,no terminator)"}},
      {Message(9, 8199, 3, "room"), {"OnStatusUpdate(8199,room,3)"}},
      {Message(10, 20481, 2, "/v.opus", "text"), {"OnStreamSpeechToText(20481,2,text,/v.opus)"}},
      {Message(11, 8200, 5, "room", std::string("\x02\x01\x00\x00", 4)), {"OnRoleChanged(8200,room,5,258)"}},
      {Message(11, 8200, 5, "room", "\x02"), {"OnRoleChanged(8200,room,5,0)"}},  // short role record
      {Message(12, 29, 0, "dev"), {"OnEvent(29,dev)"}},
      {Message(13, 0), {"OnMuteSwitchResult(0)"}},
      {Message(14, 24577, 0, "ok"), {"OnReportPlayer(24577,ok)"}},
      {Message(14, 12293), {}},  // the report's voice is uploaded: the report is posted, no callback
      {Message(15, 24579, 0, "open"), {}},
      {Message(16, 28673, 4, "fid"), {"OnSaveRecFileIndex(28673,fid,4)"}},
      {Message(17, 1), {}},
      {Message(18, 32769, 9, "room", "open9"), {"OnRoomMemberInfo(32769,room,9,open9)"}},
      {Message(19, 0, 0, "src", "12|fid|dst"), {"OnSpeechTranslate(0,src,dst,fid,12)"}},
      {Message(19, 0, 0, "src", "12|"), {"OnSpeechTranslate(0,src,,,12)"}},
      {Message(20, 0, 0, "src", "1|2|300|fid|dst"), {"OnRSTS(0,1,2,src,dst,fid,300)"}},
      {Message(21, 0, 0, "fid", "3|hello"), {"OnTextToSpeech(0,fid,3,hello)"}},
      {Message(22, 0, 0, "text", "1|2|out"), {}},
      {Message(24, 45061, 0, user, "room"), {"OnQueryUserInfo(45061,room,7,open7,info7)"}},
      {Message(24, 45061, 0, user + "$", "room"), {"OnQueryUserInfo(45061,room,4294967295,,)"}},
      {Message(24, 45061, 0, "!!$" + B64("o") + "$" + B64("i"), "room"), {"OnQueryUserInfo(45061,room,4294967295,,)"}},
      {Message(25, 2, 0, "room", std::string("\x05\x00\x01\x01", 4)), {"OnLumoMemberVoice(room,2,5:1,257:1)"}},
      {Message(25, 3, 0, "room", std::string("\x05\x00\x01\x01", 4)), {}},  // fewer ids than counted: dropped
      {Message(25, -1, 0, "room", "ab"), {}},
      {Message(26, 45057, 3, "room"), {}},
      {Message(27, 24579), {"OnReportPlayer(24579,(null))"}},
      {Message(28, 49153, 1, "room"), {"OnEnableTranslate(49153,room,1)"}},
      {Message(29, 1), {}},
      {Message(30, 77), {"OnUpdateMicLevel(77)"}},
      {Message(31, 53249, 1, "room", "robot"), {"OnEnableMagicVoice(53249,room,robot,1)"}},
      {Message(32, 0, 0, "hi", "4|9|sess"), {"OnRealTimeTranslateText(,9,sess,4,hi)"}},
      {Message(32, 0, 0, "hi", "4|9|sess|room"), {"OnRealTimeTranslateText(room,9,sess,4,hi)"}},
      {Message(33, 0, 5, "text"), {"OnTextToStreamSpeech(0,text,5)"}},
      {Message(34, 1), {}},
      {Message(0, 1), {}},
  };
  for (const Case& c : cases) {
    notify.calls.clear();
    PushAndPoll(c.message);
    EXPECT_EQ(notify.calls, c.expected) << "message " << c.message.what << " arg1 " << c.message.arg1;
  }
  EXPECT_TRUE(engine->Queue().IsEmpty());
}

TEST_F(DispatchTest, MessagingAppMemberQueryDecodesTheRoomsMemberText) {
  nvtest::NullRoomAgent empty("empty"), two("two"), silent("silent");
  empty.memberInfo = "";
  two.memberInfo = MemberText("4294967297", "alice", "a") + "$" + MemberText("12", "bob", std::string(600, 'x'));
  silent.hasMemberInfo = false;
  registry.agents = {{"empty", &empty}, {"two", &two}, {"silent", &silent}};

  PushAndPoll(Message(23, 0, 0, "nowhere"));
  PushAndPoll(Message(23, 0, 0, "silent"));
  PushAndPoll(Message(23, 0, 0, "empty"));
  PushAndPoll(Message(23, 0, 0, "two"));
  EXPECT_EQ(notify.calls, (std::vector<std::string>{
                              "OnQueryLumoMembers(45060,(null),(null),0)", "OnQueryLumoMembers(45060,silent,(null),0)",
                              "OnQueryLumoMembers(45059,empty,(null),0)", "OnQueryLumoMembers(45059,two,list,2)"}));
  ASSERT_EQ(notify.members.size(), 2u);
  EXPECT_EQ(notify.members[0].memberId, 1u);  // the low 32 bits of the decimal id
  EXPECT_STREQ(notify.members[0].openId, "alice");
  EXPECT_EQ(notify.members[1].memberId, 12u);
  EXPECT_EQ(std::string(notify.members[1].memberInfo), std::string(511, 'x'));  // cut to the field
}

TEST_F(DispatchTest, FailedTransferIsTriedOnEveryAddressBeforeTheGameHearsOfIt) {
  struct Channel {
    int what;
    int failure;
    int success;
    const char* delivered;
  };
  const Channel channels[] = {{3, 12294, 12293, "OnUploadFile(12294,/up/path,fid-up)"},
                              {4, 12296, 12295, "OnDownloadFile(12296,/down/path,fid-down)"}};
  for (const Channel& channel : channels) {
    SCOPED_TRACE(channel.what);
    notify.calls.clear();
    engine->retries.clear();
    engine->retryResults = {0, 0, 0};
    for (int attempt = 1; attempt <= 3; ++attempt) PushAndPoll(Message(channel.what, channel.failure));
    EXPECT_TRUE(notify.calls.empty());
    PushAndPoll(Message(channel.what, channel.failure));  // the fourth address failed too
    EXPECT_EQ(notify.calls, std::vector<std::string>{channel.delivered});
    EXPECT_EQ(engine->retries.size(), 3u);

    // The index starts again at the first address; a success on the third is all the game sees.
    notify.calls.clear();
    engine->retryResults = {0, 0};
    PushAndPoll(Message(channel.what, channel.failure));
    PushAndPoll(Message(channel.what, channel.failure));
    PushAndPoll(Message(channel.what, channel.success));
    ASSERT_EQ(notify.calls.size(), 1u);
    EXPECT_EQ(notify.calls[0].find(std::to_string(channel.success)), notify.calls[0].find('(') + 1);

    // A retry that cannot be posted hands the failure to the game at once.
    notify.calls.clear();
    engine->retryResults.clear();
    PushAndPoll(Message(channel.what, channel.failure));
    EXPECT_EQ(notify.calls, std::vector<std::string>{channel.delivered});
  }
  EXPECT_EQ(engine->m_voiceHttp.UploadAddressIndex(), 3);
  EXPECT_EQ(engine->m_voiceHttp.DownloadAddressIndex(), 3);
}

TEST_F(FacadeTest, TenQueuedMessagesNeedTenPollsEachWithTheMemberVoiceReport) {
  EXPECT_EQ(engine->Poll(), NV_ERR_NOT_INIT);
  InitEngine();
  for (int i = 0; i < 10; ++i) engine->Queue().Push(Message(13, i));  // queued before the notify is set
  ASSERT_EQ(engine->SetNotify(&notify), 0);
  nvtest::NullRoomAgent team("team");
  engine->m_pTeamAgent = &team;
  engine->m_nMode = NV_MODE_REALTIME;
  for (int i = 0; i < 11; ++i) {
    registry.memberVoice["team"] = {5, 1, 6, 0};
    notify.calls.clear();
    EXPECT_EQ(engine->Poll(), 0);
    std::vector<std::string> expected = {"OnMemberVoice(2,5:1,6:0)"};
    if (i < 10) expected.push_back("OnMuteSwitchResult(" + std::to_string(i) + ")");  // oldest first
    EXPECT_EQ(notify.calls, expected) << "poll " << i;
  }
}

TEST_F(FacadeTest, MemberVoiceComesFromTheEngineForANationalRoomAndPerRoomInMultiRoom) {
  struct TalkingEngine : nvtest::NullSpeechEngine {
    int OnInvoke(int id, intptr_t capacity, int, void* words) override {
      if (id != 5001 || capacity < 2) return 0;
      static_cast<uint32_t*>(words)[0] = 42;
      static_cast<uint32_t*>(words)[1] = 1;
      return 1;
    }
  };
  auto* talking = new TalkingEngine();
  nvtest::SetNextSpeechEngine(talking);
  ASSERT_EQ(engine->SetAppInfo("app", "key", "player"), 0);
  ASSERT_EQ(engine->Init(), 0);
  ASSERT_EQ(engine->SetNotify(&notify), 0);
  engine->m_nMode = NV_MODE_REALTIME;
  nvtest::NullRoomAgent national("big");
  engine->m_pNationalAgent = &national;
  EXPECT_EQ(engine->Poll(), 0);
  EXPECT_EQ(notify.calls, std::vector<std::string>{"OnMemberVoice(1,42:1)"});

  notify.calls.clear();
  engine->m_bMultiRoom = true;
  engine->m_roomNames[0] = "a";
  engine->m_roomNames[2] = "b";
  registry.memberVoice["a"] = {1, 1};
  registry.memberVoice["b"] = {2, 1, 3, 0};
  EXPECT_EQ(engine->Poll(), 0);
  EXPECT_EQ(notify.calls,
            (std::vector<std::string>{"OnMemberVoice(a,1,1)", "OnMemberVoice(b,2,1)", "OnMemberVoice(b,3,0)"}));

  // Outside real-time mode nobody is reported.
  notify.calls.clear();
  engine->m_nMode = NV_MODE_MESSAGES;
  registry.memberVoice["a"] = {1, 1};
  EXPECT_EQ(engine->Poll(), 0);
  EXPECT_TRUE(notify.calls.empty());
}

TEST_F(FacadeTest, TheBareNotifyBaseGetsMessagesButNoMemberVoice) {
  InitEngine();
  nimbrel_voice::INimbrelVoiceNotify base;
  ASSERT_EQ(engine->SetNotify(&base), 0);
  nvtest::NullRoomAgent team("team");
  engine->m_pTeamAgent = &team;
  engine->m_nMode = NV_MODE_REALTIME;
  registry.memberVoice["team"] = {5, 1};
  nvtest::LogCapture log;
  PushAndPoll(Message(1, 8193, 1, "room"));
  EXPECT_TRUE(log.Contains("[Error]:Should implement INimbrelVoiceNotify with OnJoinRoom"));
  PushAndPoll(Message(18, 32769, 3, "room", "open"));
  EXPECT_TRUE(
      log.Contains("[Error]:Should implement OnRoomMemberInfo code=32769, roomName=room,memberid=3, openid=open"));
}

TEST_F(DispatchTest, TheObserverHearsJoinQuitStatusAndRoleResults) {
  RecordingObserver observer;
  engine->SetObserver(&observer);
  nvtest::NullRoomAgent team("team");
  engine->m_pTeamAgent = &team;
  PushAndPoll(Message(1, 8196, 7, "room"));
  PushAndPoll(Message(2, 1, 0, "room"));
  PushAndPoll(Message(9, 8199, 7, "room"));
  EXPECT_EQ(engine->m_pTeamAgent, nullptr);  // a status update forgets the current agents
  PushAndPoll(Message(9, 5, 7, "room"));
  PushAndPoll(Message(11, 8201, 7, "room", std::string("\x03\x00\x00\x00", 4)));
  EXPECT_EQ(observer.calls, (std::vector<std::string>{"join 4099 room 7", "quit 8198 room", "status 8199 room 7",
                                                      "status 4099 room 7", "role 8201 room 7 3"}));

  OtherObserver other;
  engine->SetObserver(&other);  // not a voice observer: forgotten
  PushAndPoll(Message(1, 8193, 7, "room"));
  EXPECT_EQ(observer.calls.size(), 5u);
}

TEST_F(FacadeTest, WithoutNotifyMessagesAreConsumedButUploadRetriesStillCount) {
  InitEngine();
  engine->retryResults = {0};
  PushAndPoll(Message(3, 12294));
  PushAndPoll(Message(6, 12289));
  EXPECT_TRUE(engine->Queue().IsEmpty());
  EXPECT_EQ(engine->retries.size(), 1u);
  EXPECT_EQ(engine->m_voiceHttp.UploadAddressIndex(), 1);
}
