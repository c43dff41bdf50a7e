// The exported C functions on a game thread while another creates the instance: each call sees no
// instance (4106) or the one object, and none races the creation (also run under
// ThreadSanitizer). The process-wide object is made here, so this program's other tests do not
// use it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "NimbrelVoice.h"
#include "src/ThreadLogFile.h"
#include "tests/support/test_support.h"

TEST(ConcurrentCreateInstance, CallsWhileTheInstanceIsCreated) {
  nvtest::TempDir home;
  // The log-file thread that the creation starts keeps to the test's folder and local ports.
  setenv("NIMBREL_HOME", home.path().c_str(), 1);
  setenv("NIMBREL_CONFIG_SERVICE_URL", "https://127.0.0.1:9", 1);
  setenv("NIMBREL_LOG_COLLECTOR_URL", "https://127.0.0.1:9/evlog/report", 1);
  ASSERT_EQ(NimbrelVoice_Deinit(), NV_ERR_NO_INSTANCE);
  std::atomic<bool> started{false};
  std::atomic<int> answer{NV_ERR_NO_INSTANCE};
  std::thread game([&] {
    started.store(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int rc = NV_ERR_NO_INSTANCE;
    while (rc == NV_ERR_NO_INSTANCE && std::chrono::steady_clock::now() < end) {
      rc = NimbrelVoice_Deinit();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    answer.store(rc);
  });
  while (!started.load()) std::this_thread::yield();
  EXPECT_EQ(NimbrelVoice_CreateInstance(), NV_OK);
  game.join();
  EXPECT_EQ(answer.load(), NV_OK);
  nimbrel_voice::CThreadLogFile::GetInstance()->Stop();  // the creation started it
}
