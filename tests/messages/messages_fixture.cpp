#include "tests/messages/messages_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/seam.h"
#include "src/cdnv_vister.h"
#include "src/xb_reporter.h"
#include "utils/src/common/settings.h"

namespace nvtest {

int MessageKiv::PlayData(const void* data, int length) {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_played.push_back(length <= 0 && data ? static_cast<const char*>(data) : "(data)");
    m_threads.push_back(std::this_thread::get_id());
  }
  return NullSpeechEngine::PlayData(data, length);
}

int MessageKiv::StartPlaySaveVoiceTs(int byteOffset) {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_seeks.push_back(byteOffset);
  }
  return NullSpeechEngine::StartPlaySaveVoiceTs(byteOffset);
}

std::vector<std::string> MessageKiv::Played() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_played;
}

std::vector<int> MessageKiv::Seeks() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_seeks;
}

bool MessageKiv::PlayedOnlyOn(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(m_mu);
  for (std::thread::id t : m_threads)
    if (t != thread) return false;
  return true;
}

ZorvanKiv::INodeDumpPlugin* MessageKiv::ReportTap() const {
  for (const InvokeCall& call : invokes)
    if (call.id == 8705) return static_cast<ZorvanKiv::INodeDumpPlugin*>(call.p3);
  return nullptr;
}

void MessagesTest::SetUp() {
  platform::SetBaseDir(home.path());
  qos.PointLibraryHere();
  zorvan::SetSetting("config.service-url", "https://127.0.0.1:9/config");
  access.AddBusiness(kAppId, kAppKey);
  AuthKeyScript key;
  key.accessIps = store.AccessIps();
  access.SetAuthKey(key);
  store.RouteAddresses();
  zorvan::SetSetting("message.store-port", std::to_string(store.port()));
  kiv = new MessageKiv();
  SetNextSpeechEngine(kiv);
  engine.reset(new MessageEngine(zorvan::CDNVister::GetInstance()));
  engine->realRetries = true;
  ASSERT_EQ(engine->SetAppInfo(kAppId, kAppKey, kOpenId), 0);
  ASSERT_EQ(engine->SetServerInfo(access.Url().c_str()), 0);
  ASSERT_EQ(engine->Init(), 0);
  ASSERT_EQ(engine->SetNotify(&notify), 0);
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
}

void MessagesTest::TearDown() {
  engine.reset();
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
  zorvan::ClearAllSettings();
  platform::SetBaseDir("");
}

void MessagesTest::ApplyKey() {
  ASSERT_EQ(engine->ApplyMessageKey(10000), 0);
  // The key comes over a real loopback connection: a slow (loaded, sanitized) run is given time.
  ASSERT_EQ(PollFor(1, 60000), std::vector<std::string>{"OnApplyMessageKey(12289)"});
  // The key's task also points the reporter at this test's collector, on a thread of its own that
  // a loaded machine may run late: the key-value reports that follow must not go to the last one.
  XBReporter& reporter = XBReporter::GetInstance();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((reporter.IsUrlChanged() || !reporter.IsConnected() || reporter.GetReportUrl() != qos.Url()) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(reporter.GetReportUrl(), qos.Url());
  ASSERT_FALSE(reporter.IsUrlChanged()) << "the reporter was not pointed at this test's collector";
  ASSERT_TRUE(reporter.IsConnected());
}

std::vector<std::string> MessagesTest::PollFor(size_t n, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (notify.calls.size() < seen + n && std::chrono::steady_clock::now() < end) {
    engine->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<std::string> out(notify.calls.begin() + static_cast<long>(seen), notify.calls.end());
  seen = notify.calls.size();
  return out;
}

std::string MessagesTest::WriteFile(const std::string& name, const std::string& content) {
  home.Write(name, content);
  return home.File(name);
}

bool MessagesTest::Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace nvtest
