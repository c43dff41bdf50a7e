// The engine object over a scripted audio engine and room registry, against the loopback speech
// service: what the speech tests share (polling the game's callbacks, the key-value reports
// that reached the loopback collector, pulling streamed speech as the render side does).
#pragma once
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/speech_request.h"
#include "src/xb_reporter.h"
#include "tests/facade/facade_fixture.h"
#include "tests/support/qos_collector_fixture.h"
#include "tests/support/speech_service_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/settings.h"

namespace nvtest {
namespace speech {

using nvtest::HttpAnswer;
using nvtest::SpeechServiceFixture;

inline constexpr const char kTranslatePath[] = "/api/v2/translator/offline";
inline constexpr const char kTtsPath[] = "/api/v1/tts";
inline constexpr const char kStreamPath[] = "/api/v1/rtts";

// Keeps the queue that the render side would pull.
class SpeechKiv : public nvtest::NullSpeechEngine {
 public:
  int PlayTTSVoiceStart(ZorvanKiv::ITTSQueue* q) override {
    queue.store(q);
    ++starts;
    return 0;
  }
  int PlayTTSVoiceStop() override {
    ++stops;
    return 0;
  }
  std::atomic<ZorvanKiv::ITTSQueue*> queue{nullptr};
  std::atomic<int> starts{0}, stops{0};
};

class SttRegistry : public nvtest::NullRoomRegistry {
 public:
  int SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey, int msTimeout,
                   int value) override {
    fileIds.push_back(fileId);
    return answer;
  }
  std::vector<std::string> fileIds;
  int answer = 0;
};

class SpeechEngine : public nvtest::TestEngine {
 public:
  using NimbrelVoiceEngine::m_bAuthKey;
  using NimbrelVoiceEngine::m_bRecording;
  using NimbrelVoiceEngine::m_rstsHttp;
  using NimbrelVoiceEngine::m_speechTranslateHttp;
  using NimbrelVoiceEngine::m_ttsHttp;
  using NimbrelVoiceEngine::m_ttsStreamHttp;
  using TestEngine::TestEngine;
};

class SpeechFacade : public ::testing::Test {
 protected:
  static constexpr const char* kAppKey = "key-1";

  void SetUp() override {
    service.RouteLibraryHere({"sg"});
    qos.PointLibraryHere();
    XBReporter::GetInstance().SetReportUrl(qos.Url().c_str(), 400, 0);
    XBReporter::GetInstance().Init();
    engine.reset(new SpeechEngine(&registry));
    kiv = new SpeechKiv();
    nvtest::SetNextSpeechEngine(kiv);
    ASSERT_EQ(engine->SetAppInfo("app-1", kAppKey, "player-1"), 0);
  }
  void TearDown() override {
    engine.reset();
    ZorvanKiv::SetSpeechEngineFactory(nullptr);
    zorvan::ClearAllSettings();
  }
  // Init, notify, mode and the message key.
  void Ready(int mode = NV_MODE_MESSAGES) {
    ASSERT_EQ(engine->Init(), 0);
    ASSERT_EQ(engine->SetNotify(&notify), 0);
    ASSERT_EQ(engine->SetMode(mode), 0);
    engine->m_bAuthKey = true;
  }
  // Polls until the game has seen n more callbacks; those callbacks.
  std::vector<std::string> PollFor(size_t n, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (notify.calls.size() < seen + n && std::chrono::steady_clock::now() < end) {
      engine->Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::string> out(notify.calls.begin() + static_cast<long>(seen), notify.calls.end());
    seen = notify.calls.size();
    return out;
  }
  // Waits until a client's request has ended: its busy flag is cleared only after the result was
  // queued and its report sent, so the game may see the result a moment before.
  template <typename Client>
  void WaitFree(const Client& client, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (client.IsBusy() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(client.IsBusy());
  }
  // "&key=value&..." (keys in order) of the key-value report number `index` of that log id.
  std::string KvItems(uint32_t logid, size_t index) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      std::vector<nvtest::KqosReceived> got;
      for (const auto& p : qos.Packages())
        if (p.logid == logid) got.push_back(p);
      if (got.size() > index) {
        std::string items = "&";
        for (const std::string& text : got[index].texts) items += text + "&";
        return items;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "(no report " + std::to_string(logid) + ")";
  }
  size_t KvCount(uint32_t logid) {
    size_t n = 0;
    for (const auto& p : qos.Packages()) n += p.logid == logid;
    return n;
  }
  // Pulls the queue like the render side, once per call; the packets until the end marker.
  std::vector<std::string> PullAll(int ms = 10000) {
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      ZorvanKiv::ITTSQueue* q = kiv->queue.load();
      int length = sizeof(buffer);
      if (q && q->Pop(buffer, &length)) {
        if (length == 0) return out;
        out.emplace_back(buffer, static_cast<size_t>(length));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    out.push_back("(no end)");
    return out;
  }
  static std::string Str(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) ? item->valuestring : cJSON_IsNumber(item) ? std::to_string(item->valueint) : "?";
  }

  SpeechServiceFixture service{kAppKey};
  nvtest::QosCollectorFixture qos;
  SttRegistry registry;
  SpeechKiv* kiv = nullptr;
  std::unique_ptr<SpeechEngine> engine;
  nvtest::RecordingNotify notify;
  size_t seen = 0;
};

}  // namespace speech
}  // namespace nvtest
