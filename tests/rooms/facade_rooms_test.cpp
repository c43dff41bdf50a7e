// The registry behind the facade, against the loopback access server: the message key and the
// speech-to-text of a file, from the facade's call to the game's callback in Poll.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "src/cdnv_vister.h"
#include "tests/facade/facade_fixture.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/test_support.h"

using nvtest::AccessReplyScript;

namespace {

constexpr uint16_t kAuthKeyReq = 20;

class FacadeRooms : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddBusiness("app1", "key1");
    kiv = new nvtest::NullSpeechEngine();
    nvtest::SetNextSpeechEngine(kiv);
    engine.reset(new nvtest::TestEngine(zorvan::CDNVister::GetInstance()));
    ASSERT_EQ(engine->SetAppInfo("app1", "key1", "player1"), 0);
    ASSERT_EQ(engine->SetServerInfo(server.Url().c_str()), 0);
    ASSERT_EQ(engine->Init(), 0);
    ASSERT_EQ(engine->SetNotify(&notify), 0);
  }
  void TearDown() override {
    engine.reset();
    ZorvanKiv::SetSpeechEngineFactory(nullptr);
  }
  // Polls (real time, a few ms apart) until the game has seen n callbacks.
  bool PollUntil(size_t n, int ms = 5000) {
    for (int i = 0; i < ms / 5; ++i) {
      engine->Poll();
      if (notify.calls.size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void ApplyKey() {
    ASSERT_EQ(engine->ApplyMessageKey(10000), 0);
    ASSERT_TRUE(PollUntil(1));
    ASSERT_EQ(notify.calls[0], "OnApplyMessageKey(12289)");
    notify.calls.clear();
  }

  nvtest::ManualClock clock;
  nvtest::AccessServerFixture server;
  nvtest::NullSpeechEngine* kiv = nullptr;
  std::unique_ptr<nvtest::TestEngine> engine;
  nvtest::RecordingNotify notify;
};

}  // namespace

TEST_F(FacadeRooms, MessageKeyArrivesWithFourAddresses) {
  nvtest::LogCapture log;
  ApplyKey();
  EXPECT_TRUE(log.Contains("OnApplyAuthKey, status=322, ip0=https://10.0.0.1:443,ip1=https://10.0.0.2:443,"
                           "ip2=https://10.0.0.3:443,ip3=https://10.0.0.4:443,lumoappid=lumo-app, "
                           "lumourl=https://lumo.nimbrel.test/app"));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].cmd, kAuthKeyReq);
  EXPECT_EQ(reqs[0].openId, "player1");
  EXPECT_TRUE(reqs[0].signatureOk);
  EXPECT_FALSE(log.Contains("a1b2c3d4")) << "the key is never logged";
}

TEST_F(FacadeRooms, SilentServerIsAskedEvery2SecondsUntilTheTimeOut) {
  AccessReplyScript silent;
  silent.silent = true;
  server.SetReply(kAuthKeyReq, silent);
  EXPECT_EQ(engine->ApplyMessageKey(4999), NV_ERR_PARAM_INVALID);
  ASSERT_EQ(engine->ApplyMessageKey(5000), 0);
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  EXPECT_EQ(engine->ApplyMessageKey(5000), 0) << "a running request is not started twice";
  for (size_t n = 2; n <= 3; ++n) {
    clock.AdvanceMs(2000);
    ASSERT_TRUE(server.WaitForRequests(n, 5000)) << n;
  }
  clock.AdvanceMs(1001);
  ASSERT_TRUE(PollUntil(1));
  EXPECT_EQ(notify.calls[0], "OnApplyMessageKey(12290)");
  EXPECT_EQ(server.RequestCount(kAuthKeyReq), 3u);
}

TEST_F(FacadeRooms, RefusedMessageKeysGiveTheirCodes) {
  struct Case {
    const char* appId;
    size_t addresses;
    const char* callback;
  } cases[] = {{"nobody", 4, "OnApplyMessageKey(4100)"}, {"app1", 3, "OnApplyMessageKey(12291)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callback);
    nvtest::AuthKeyScript key;
    key.accessIps.resize(c.addresses, "udp://h:1");
    server.SetAuthKey(key);
    engine.reset();
    kiv = new nvtest::NullSpeechEngine();
    nvtest::SetNextSpeechEngine(kiv);
    engine.reset(new nvtest::TestEngine(zorvan::CDNVister::GetInstance()));
    ASSERT_EQ(engine->SetAppInfo(c.appId, "key1", "player1"), 0);
    ASSERT_EQ(engine->SetServerInfo(server.Url().c_str()), 0);
    ASSERT_EQ(engine->Init(), 0);
    ASSERT_EQ(engine->SetNotify(&notify), 0);
    notify.calls.clear();
    ASSERT_EQ(engine->ApplyMessageKey(10000), 0);
    ASSERT_TRUE(PollUntil(1));
    EXPECT_EQ(notify.calls[0], c.callback);
  }
}

TEST_F(FacadeRooms, SpeechToTextOfAFileReturnsItsText) {
  server.SetSttText("file-7", "good morning");
  EXPECT_EQ(engine->SpeechToText("file-7", 10000, 0), NV_ERR_MODE);
  engine->m_nMode = NV_MODE_RSTT;
  EXPECT_EQ(engine->SpeechToText("file-7", 10000, 0), NV_ERR_NEED_MESSAGE_KEY);
  ApplyKey();
  ASSERT_EQ(engine->SpeechToText("file-7", 10000, 0), 0);
  ASSERT_TRUE(PollUntil(1));
  EXPECT_EQ(notify.calls[0], "OnSpeechToText(16385,file-7,good morning)");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].fileKey, "file-7");
  EXPECT_TRUE(reqs[1].signatureOk);
}
