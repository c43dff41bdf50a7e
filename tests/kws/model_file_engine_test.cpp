// What the game's folder may hold under the keyword model's name, through the C interface with
// the real audio engine on the virtual sound card: a FIFO without a writer, a folder, a link to
// /dev/zero and a 200 MB file. Each is refused with a warning on standard error (the console's
// built-in level), nothing is detected although the microphone plays the keyword, and
// StopRecording returns at once. Each TEST is its own process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "NimbrelVoice.h"
#include "platform/seam.h"
#include "platform/sound/wav.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/game_poll.h"
#include "tests/support/message_mode.h"
#include "tests/support/test_support.h"
#include "tools/kws_model/model_writer.h"
#include "utils/src/common/settings.h"

namespace {

constexpr int kKeywordReport = 27;
constexpr const char* kModel = "liblumovoiceembed.bin";

// The keyword reports (first argument of each message 27) that Poll gives within ms.
std::vector<int> KeywordReports(int ms) { return nvtest::PollArgs(kKeywordReport, ms); }

class RefusedModel : public ::testing::Test {
 protected:
  // Standard error goes to a file while the test runs: the library's console without a log
  // callback, at its built-in level.
  void SetUp() override {
    std::fflush(stderr);
    m_savedStderr = ::dup(2);
    const int fd = ::open(home.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
  }
  void TearDown() override {
    std::fflush(stderr);
    ::dup2(m_savedStderr, 2);
    ::close(m_savedStderr);
    std::fputs(Console().c_str(), stderr);
  }
  std::string Console() const { return nvtest::ReadFile(home.File("stderr.txt")); }

  // The engine in message mode with its key, detection on and a recording of the microphone, which
  // plays the tone keyword every 5.6 s; then the refusal, no detection and a prompt stop.
  void Run(const std::string& reason) {
    const std::vector<int16_t> mic = kwsmodel::ToneKeywordAudio(2000, 300, 3000);
    ASSERT_TRUE(platform::sound::WriteWavFile(home.File("mic.wav"), mic.data(), mic.size(), 16000, 1));
    platform::SetBaseDir(home.path());
    zorvan::SetSetting("audio.in", home.File("mic.wav"));
    ASSERT_NO_FATAL_FAILURE(nvtest::StartInMessageMode(access, nvtest::ClosedAccessIps()));
    ASSERT_EQ(NimbrelVoice_EnableKeyWordsDetect(true), NV_OK);
    ASSERT_EQ(NimbrelVoice_StartRecording(home.File("message.rec").c_str(), false), NV_OK);

    // The utility thread has tried the model once its warning is there.
    const std::string line = "the keyword model " + home.File(kModel) + " is refused (" + reason + ")";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Console().find(line) == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(Console().find(line), std::string::npos) << "no warning: " << line;
    EXPECT_TRUE(KeywordReports(6000).empty()) << "a keyword was reported";

    const auto start = std::chrono::steady_clock::now();
    std::future<int> stop = std::async(std::launch::async, [] { return NimbrelVoice_StopRecording(); });
    if (stop.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "StopRecording waits";
      const int writer = ::open(home.File(kModel).c_str(), O_WRONLY | O_NONBLOCK);  // lets a FIFO's reader go
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(stop.get(), NV_OK);
    // 100 ms on an idle machine; a loaded one is given more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    for (int report : KeywordReports(2000)) EXPECT_NE(report, NM_ON_KEYWORD_FOUND);
  }

  nvtest::TempDir home;
  nvtest::AccessServerFixture access;

 private:
  int m_savedStderr = -1;
};

TEST_F(RefusedModel, AFifoWithoutAWriter) {
  ASSERT_EQ(::mkfifo(home.File(kModel).c_str(), 0600), 0);
  Run("not a regular file");
}

TEST_F(RefusedModel, AFolder) {
  ASSERT_EQ(::mkdir(home.File(kModel).c_str(), 0700), 0);
  Run("not a regular file");
}

TEST_F(RefusedModel, ALinkToDevZero) {
  ASSERT_EQ(::symlink("/dev/zero", home.File(kModel).c_str()), 0);
  Run("not a regular file");
}

TEST_F(RefusedModel, A200MegabyteFile) {
  const int fd = ::open(home.File(kModel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{200} << 20), 0);  // sparse: nothing is written
  ::close(fd);
  Run("larger than 8388608 bytes");
}

}  // namespace
