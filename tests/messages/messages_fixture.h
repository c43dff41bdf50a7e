// The engine object in message mode against the real room registry and the loopback access
// server (for the message key), the loopback message store and report service (HTTPS), and a
// scripted audio engine that records what the facade asks of it.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/facade/facade_fixture.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/message_store_fixture.h"
#include "tests/support/qos_collector_fixture.h"
#include "tests/support/report_service_fixture.h"
#include "tests/support/test_support.h"

namespace nvtest {

// What a game may name by mistake as a message file, none of which may be opened in a way that
// waits or be read as a file: a FIFO, a folder, a link to /dev/zero (by their S_IF kinds).
struct NotAFile {
  const char* name;
  mode_t kind;
};
constexpr NotAFile kNotFiles[] = {{"a FIFO", S_IFIFO}, {"a folder", S_IFDIR}, {"a link to /dev/zero", S_IFLNK}};
// Makes one under the path; false when it cannot be made.
inline bool MakeNotAFile(const std::string& path, mode_t kind) {
  if (kind == S_IFIFO) return ::mkfifo(path.c_str(), 0644) == 0;
  if (kind == S_IFDIR) return ::mkdir(path.c_str(), 0755) == 0;
  return kind == S_IFLNK && ::symlink("/dev/zero", path.c_str()) == 0;
}

inline int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Records the played paths, seek offsets and the threads that called.
class MessageKiv : public NullSpeechEngine {
 public:
  int PlayData(const void* data, int length) override;
  int StartPlaySaveVoiceTs(int byteOffset) override;
  int GetSaveVoicePlayWord() override { return playWord.load(); }
  // With recordFailed, the recorder reports that its file did not take the recording.
  int StopEncoderRecord() override { return NullSpeechEngine::StopEncoderRecord() == 0 && !recordFailed ? 0 : -1; }
  std::vector<std::string> Played() const;
  std::vector<int> Seeks() const;
  // Every PlayData ran on this thread.
  bool PlayedOnlyOn(std::thread::id thread) const;
  // The tap the facade handed over with command 8705 (null when none).
  ZorvanKiv::INodeDumpPlugin* ReportTap() const;

  std::atomic<int> playWord{0};
  bool recordFailed = false;

 private:
  mutable std::mutex m_mu;
  std::vector<std::string> m_played;
  std::vector<std::thread::id> m_threads;
  std::vector<int> m_seeks;
};

class MessageEngine : public TestEngine {
 public:
  using NimbrelVoiceEngine::m_bRecording;
  using NimbrelVoiceEngine::m_civilReporter;
  using NimbrelVoiceEngine::m_reportPlayer;
  using NimbrelVoiceEngine::m_saveVoiceHttp;
  using TestEngine::TestEngine;
};

class MessagesTest : public ::testing::Test {
 protected:
  static constexpr const char* kAppId = "app1";
  static constexpr const char* kAppKey = "key1";
  static constexpr const char* kOpenId = "player1";

  void SetUp() override;
  void TearDown() override;
  // The message key from the access server (the store's four addresses): OnApplyMessageKey(12289).
  void ApplyKey();
  // Polls (a few ms apart, real time) until the game has seen n more callbacks; those callbacks.
  std::vector<std::string> PollFor(size_t n, int ms = 10000);
  // A file of the home folder with the given content; its path.
  std::string WriteFile(const std::string& name, const std::string& content);
  static bool Exists(const std::string& path);

  ManualClock clock;
  TempDir home;
  QosCollectorFixture qos;
  AccessServerFixture access;
  MessageStoreFixture store;
  MessageKiv* kiv = nullptr;
  std::unique_ptr<MessageEngine> engine;
  RecordingNotify notify;
  size_t seen = 0;
};

}  // namespace nvtest
