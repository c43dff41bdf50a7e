// The registry's auth-key and speech-to-text requests against the loopback access server: the
// task payloads, the answers and their codes, the 2 s resends, the time-outs and refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/cdnv_vister.h"
#include "src/proto/access_cs_pkg.h"
#include "src/task_object.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/test_support.h"

using namespace zorvan;
using nvtest::AccessReplyScript;
using nvtest::AuthKeyScript;

namespace {

// Holds one answer as it reached the callback. The status starts at -1, and the texts keep the
// callback's argument order, so tests can compare them as one list.
struct Result {
  int status = -1;
  std::vector<std::string> texts;
};

// Appends every answer instead of keeping the last one, so a test can also prove that a request
// was answered exactly once. The callbacks run inside the Start and Process calls on the test's
// own thread, so no lock is needed. Each text becomes a std::string, which requires non-null
// pointers even for failures.
struct Notify : ICDNVisterNotify {
  std::vector<Result> auth;
  std::vector<Result> stt;
  void OnApplyAuthKey(int status, const char* key, const char* a1, const char* a2, const char* a3, const char* a4,
                      const char* sub, const char* appId, const char* url) override {
    auth.push_back({status, {key, a1, a2, a3, a4, sub, appId, url}});
  }
  void OnSTT(int status, const char* fileId, const char* text) override { stt.push_back({status, {fileId, text}}); }
  void OnQuitFinally(const TraceKey*, int, const char*, int) override {}
};

// Runs the requests as the task thread would: the posted task is read back from the pipe and
// started, then process passes run (a few ms apart, real time) until `done`.
class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddBusiness("app1", "key1");
    requests.SetNotify(&notify);
    ASSERT_TRUE(tasks.Start());
    // Starting the task object queues a task of its own. It has to be taken out here because
    // StartPosted reads exactly one task and would otherwise get this one instead of the request.
    TaskHeader h;
    ASSERT_EQ(tasks.Pipe().Read(&h, buffer.data(), 0), 0);  // the wake-up task
  }
  // Expects exactly one queued request and hands it to the start method of its kind. The length is
  // checked before the cast because the payload is read as a whole struct. A failed ASSERT in here
  // leaves only this helper, not the calling test.
  void StartPosted() {
    TaskHeader h;
    ASSERT_EQ(tasks.Pipe().Read(&h, buffer.data(), 0), 0);
    if (h.id == kTaskAuthKey) {
      ASSERT_EQ(h.len, sizeof(AuthKeyTaskPayload));
      requests.StartAuthKey(*static_cast<AuthKeyTaskPayload*>(h.data));
    } else {
      ASSERT_EQ(h.id, kTaskSpeechToText);
      ASSERT_EQ(h.len, sizeof(SttTaskPayload));
      requests.StartStt(*static_cast<SttTaskPayload*>(h.data));
    }
  }
  // Makes a pass before each check, so at least one pass runs even if the condition already holds.
  // The default of 400 passes with 5 ms sleeps gives a reply about 2 s of real time. A condition
  // that is never true simply runs a fixed number of passes.
  bool RunUntil(const std::function<bool()>& done, int passes = 400) {
    for (int i = 0; i < passes; ++i) {
      requests.Process();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Without a token the request is signed with the application key; with one it carries the token
  // and its time instead. The time-out is 10000 ms, which the clock steps in the tests rely on.
  int ApplyAuthKey(const std::string& key = "key1", const char* token = nullptr, uint64_t tokenTime = 0) {
    return requests.ApplyAuthKey(&tasks, server.Url().c_str(), "app1", key.c_str(), "player1", 10000, token,
                                 tokenTime);
  }

  // Members are destroyed in reverse order, so the clock, the server and the notify object all
  // outlive the requests object, which was given a pointer to notify.
  nvtest::ManualClock clock;
  nvtest::AccessServerFixture server;
  Notify notify;
  CDNVisterRequests requests;
  TaskObject tasks;
  // The parentheses make this a buffer of that many bytes; braces would be read as a list holding
  // a single element.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kTaskBufferBytes);
};

}  // namespace

TEST_F(Requests, AuthKeyReplyGivesTheKeyAndFourAddresses) {
  // The key and the sub value are given as hex text, and the callback gets the decoded bytes:
  // "0f41" becomes the byte 0x0f followed by "A".
  server.SetAuthKey({"a1b2c3", "0f41", {"udp://h1:8001", "udp://h2:8002", "udp://[::1]:3", "udp://h4:4"}, "lumo", "https://lumo"});
  ASSERT_EQ(ApplyAuthKey(), 0);
  StartPosted();
  EXPECT_TRUE(requests.AuthKeyPending());
  ASSERT_TRUE(RunUntil([&] { return !notify.auth.empty(); }));
  EXPECT_FALSE(requests.AuthKeyPending());
  ASSERT_EQ(notify.auth.size(), 1u);
  EXPECT_EQ(notify.auth[0].status, kAuthKeySuccess);
  EXPECT_EQ(notify.auth[0].texts, (std::vector<std::string>{"\xa1\xb2\xc3", "https://h1:443", "https://h2:443",
                                                            "https://[::1]:443", "https://h4:443", "\x0f" "A",
                                                            "lumo", "https://lumo"}));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].cmd, kAccessCmdGetAuthKeyReq);
  EXPECT_EQ(reqs[0].openId, "player1");
  EXPECT_TRUE(reqs[0].signatureOk);
}

TEST_F(Requests, AuthKeyFailuresEndWithOneCode) {
  struct Case {
    const char* name;
    AccessReplyScript script;
    std::string appKey;
    size_t addresses;
    int status;
  };
  AccessReplyScript ok;
  AccessReplyScript refused;
  refused.errCode = 5;
  refused.errMsg = "quota";
  AccessReplyScript sttKind;
  sttKind.replyCmd = kAccessCmdSttRsp;
  AccessReplyScript joinKind;
  joinKind.replyCmd = kAccessCmdJoinRoomReq;  // a member without an error code
  AccessReplyScript enciphered;
  enciphered.enciphered = true;
  AccessReplyScript badInfo;
  badInfo.rawInfo = true;
  badInfo.info = "{\"version\":\"0.1\"}";
  const std::vector<Case> cases = {
      {"unknown business", ok, "key1", 4, kRequestBusinessNotFound},
      {"error code", refused, "key1", 4, kAuthKeyFailure},
      {"bad signature", ok, "wrong-key", 4, kAuthKeyFailure},
      {"three addresses", ok, "key1", 3, kAuthKeyFailure},
      {"speech-to-text reply", sttKind, "key1", 4, kAuthKeyFailure},
      {"join request as reply", joinKind, "key1", 4, kAuthKeyFailure},
      {"enciphered reply", enciphered, "key1", 4, kAuthKeyFailure},
      {"unreadable information", badInfo, "key1", 4, kAuthKeyFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvtest::AccessServerFixture srv;
    // Leaving the business unregistered is what produces the not-found code; the other cases
    // register it with key1, so signing with wrong-key fails the signature check instead.
    if (std::string(c.name) != "unknown business") srv.AddBusiness("app1", "key1");
    srv.SetReply(kAccessCmdGetAuthKeyReq, c.script);
    AuthKeyScript key;
    // Resizing to 3 leaves one address fewer than the callback has to deliver, which must fail the
    // whole request rather than give a partial answer.
    key.accessIps.resize(c.addresses, "udp://h:1");
    srv.SetAuthKey(key);
    notify.auth.clear();
    // The same requests object serves all cases, so each one must have ended its request, or this
    // call would answer busy instead of 0.
    ASSERT_EQ(requests.ApplyAuthKey(&tasks, srv.Url().c_str(), "app1", c.appKey.c_str(), "p", 10000, nullptr, 0), 0);
    StartPosted();
    ASSERT_TRUE(RunUntil([&] { return !notify.auth.empty(); }));
    ASSERT_EQ(notify.auth.size(), 1u);
    EXPECT_EQ(notify.auth[0].status, c.status);
    // A failure still passes eight strings, all of them empty.
    EXPECT_EQ(notify.auth[0].texts, std::vector<std::string>(8, ""));
    EXPECT_FALSE(requests.AuthKeyPending());
  }
}

TEST_F(Requests, SilentServerIsAskedEvery2SecondsUntilTheTimeOut) {
  nvtest::LogCapture log;
  AccessReplyScript silent;
  silent.silent = true;
  server.SetReply(kAccessCmdGetAuthKeyReq, silent);
  ASSERT_EQ(ApplyAuthKey(), 0);
  StartPosted();
  ASSERT_TRUE(RunUntil([&] { return server.RequestCount(0) == 1; }));
  // Only the manual clock counts for resends: the 20 passes below take about 100 ms of real time,
  // yet the request stays 1 ms short of its resend.
  clock.AdvanceMs(1999);
  RunUntil([] { return false; }, 20);
  EXPECT_EQ(server.RequestCount(0), 1u) << "no resend before 2 s";
  for (size_t n = 2; n <= 5; ++n) {
    // The first step completes 1999 + 1 = 2000 ms, then each adds 2000, so requests 2 to 5 go out
    // at 2000, 4000, 6000 and 8000 ms.
    clock.AdvanceMs(n == 2 ? 1 : 2000);
    ASSERT_TRUE(RunUntil([&] { return server.RequestCount(0) == n; })) << n;
  }
  EXPECT_TRUE(notify.auth.empty());
  clock.AdvanceMs(10000 - 8000);  // exactly the time-out: not yet above it
  RunUntil([] { return false; }, 5);
  EXPECT_TRUE(notify.auth.empty());
  // The clock now stands at 10001 ms, the first value above the time-out.
  clock.AdvanceMs(1);
  ASSERT_TRUE(RunUntil([&] { return !notify.auth.empty(); }));
  EXPECT_EQ(notify.auth[0].status, kAuthKeyTimeout);
  EXPECT_FALSE(requests.AuthKeyPending());
  EXPECT_FALSE(log.Contains("key1")) << "the application key is never logged";
}

TEST_F(Requests, TokenFormCarriesTheGamesToken) {
  server.SetExpectedToken("game-token-1");
  ASSERT_EQ(ApplyAuthKey("key1", "game-token-1", 1700000000), 0);
  StartPosted();
  ASSERT_TRUE(RunUntil([&] { return !notify.auth.empty(); }));
  EXPECT_EQ(notify.auth[0].status, kAuthKeySuccess);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].token, "game-token-1");
  EXPECT_EQ(reqs[0].time, 1700000000u);
  // The token takes the place of the signature, so the request succeeds without a valid one.
  EXPECT_FALSE(reqs[0].signatureOk);
}

TEST_F(Requests, SpeechToTextReturnsTheTextOfTheFile) {
  server.SetSttText("file-42", "hello world");
  ASSERT_EQ(requests.SpeechToText(&tasks, "file-42", server.Url().c_str(), "app1", "key1", 10000, 7, nullptr, 0), 0);
  StartPosted();
  // A second request while one is pending is refused and changes nothing.
  EXPECT_EQ(requests.SpeechToText(&tasks, "file-43", server.Url().c_str(), "app1", "key1", 10000, 7, nullptr, 0),
            kSttBusy);
  ASSERT_TRUE(RunUntil([&] { return !notify.stt.empty(); }));
  ASSERT_EQ(notify.stt.size(), 1u);
  EXPECT_EQ(notify.stt[0].status, kSttSuccess);
  EXPECT_EQ(notify.stt[0].texts, (std::vector<std::string>{"file-42", "hello world"}));
  auto reqs = server.Requests();
  // One request at the server shows that the refused file-43 never left the client.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].fileKey, "file-42");
  EXPECT_TRUE(reqs[0].signatureOk);
}

TEST_F(Requests, SpeechToTextFailures) {
  // Unknown business, then silence until the time-out, then a refusal.
  AccessReplyScript silent;
  silent.silent = true;
  AccessReplyScript refused;
  refused.errCode = 3;
  struct Case {
    const char* business;
    AccessReplyScript script;
    uint64_t advanceMs;
    int status;
  } cases[] = {{"nobody", AccessReplyScript(), 0, kRequestBusinessNotFound},
               {"app1", silent, 10001, kSttTimeout},
               {"app1", refused, 0, kSttFailure}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.SetReply(kAccessCmdSttReq, c.script);
    notify.stt.clear();
    ASSERT_EQ(requests.SpeechToText(&tasks, "f", server.Url().c_str(), c.business, "key1", 10000, 0, nullptr, 0), 0);
    StartPosted();
    if (c.advanceMs != 0) {
      ASSERT_TRUE(RunUntil([&] { return server.RequestCount(kAccessCmdSttReq) > 0; }));
      clock.AdvanceMs(c.advanceMs);
    }
    ASSERT_TRUE(RunUntil([&] { return !notify.stt.empty(); }));
    ASSERT_EQ(notify.stt.size(), 1u);
    EXPECT_EQ(notify.stt[0].status, c.status);
    // The file id is empty too on failure, so the callback does not tell which file it was for.
    EXPECT_EQ(notify.stt[0].texts, (std::vector<std::string>{"", ""}));
  }
}

TEST_F(Requests, BothKindsRunTogetherAndRefuseASecondOfTheirKind) {
  AccessReplyScript silent;
  silent.silent = true;
  server.SetReply(kAccessCmdGetAuthKeyReq, silent);
  server.SetSttText("f1", "text one");
  ASSERT_EQ(ApplyAuthKey(), 0);
  StartPosted();
  EXPECT_EQ(ApplyAuthKey(), kAuthKeyBusy);
  ASSERT_EQ(requests.SpeechToText(&tasks, "f1", server.Url().c_str(), "app1", "key1", 10000, 0, nullptr, 0), 0);
  StartPosted();
  ASSERT_TRUE(RunUntil([&] { return !notify.stt.empty(); }));
  EXPECT_EQ(notify.stt[0].status, kSttSuccess);
  // The auth-key request is still waiting for its silent server, so finishing one kind leaves the
  // other alone.
  EXPECT_TRUE(requests.AuthKeyPending());
  TaskHeader h;
  // A result of 1 means the pipe held no task, where 0 means one was read.
  EXPECT_EQ(tasks.Pipe().Read(&h, buffer.data(), 0), 1) << "the refused request was not queued";
  // Cancelling ends the request without a callback, unlike a time-out or a failure.
  requests.CancelAuthKey();
  EXPECT_FALSE(requests.AuthKeyPending());
  EXPECT_TRUE(notify.auth.empty());
}

TEST_F(Requests, ConnectFailureIsReportedAtOnce) {
  // The call returns 0 because the host is only looked up when the task starts; StartPosted then
  // reports the failure itself, with no process pass.
  ASSERT_EQ(requests.ApplyAuthKey(&tasks, "udp://no-such-host.invalid:80", "app1", "key1", "p", 10000, nullptr, 0), 0);
  StartPosted();
  ASSERT_EQ(notify.auth.size(), 1u);
  EXPECT_EQ(notify.auth[0].status, kRequestConnectFailed);
  EXPECT_FALSE(requests.AuthKeyPending());
  // A URL without a port is likewise accepted when posted and gives the same connect failure at
  // the start.
  ASSERT_EQ(requests.SpeechToText(&tasks, "f", "udp://127.0.0.1", "app1", "key1", 10000, 0, nullptr, 0), 0);
  StartPosted();
  ASSERT_EQ(notify.stt.size(), 1u);
  EXPECT_EQ(notify.stt[0].status, kRequestConnectFailed);
}
