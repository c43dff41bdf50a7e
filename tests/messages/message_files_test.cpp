// Voice-message files as a game names them, through the C interface with the real audio engine on
// the virtual sound card: files that cannot be played, a FIFO, a folder or a device under the
// name, and recordings the disk cannot hold. Every call answers at once, and a failure reaches
// the game as the call's code or as a playback's completion with a failure code, never as a
// success; file playback goes on working after each.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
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
#include "utils/src/common/settings.h"

namespace {

using nvtest::PollAway;
using nvtest::PollArgs;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kAtOnce = std::chrono::seconds(1);

// A 440 Hz tone for the virtual microphone (or as a WAV file that is no voice message).
void WriteTone(const std::string& path, double seconds) {
  std::vector<int16_t> pcm(static_cast<size_t>(16000 * seconds));
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * ((i / 18) % 2 ? 1 : -1));
  ASSERT_TRUE(platform::sound::WriteWavFile(path, pcm.data(), pcm.size(), 16000, 1));
}

// The instance started as a game starts it, in message mode with its key, the virtual
// microphone playing a tone.
void StartGame(const nvtest::TempDir& home, nvtest::AccessServerFixture& access) {
  platform::SetBaseDir(home.path());
  ASSERT_NO_FATAL_FAILURE(WriteTone(home.File("mic.wav"), 1.0));
  zorvan::SetSetting("audio.in", home.File("mic.wav"));
  zorvan::SetSetting("audio.out", home.File("speaker.wav"));
  ASSERT_NO_FATAL_FAILURE(nvtest::StartInMessageMode(access, nvtest::ClosedAccessIps()));
}

class MessageFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartGame(home, access)); }
  void TearDown() override { NimbrelVoice_Deinit(); }

  // A voice message of about a second from the virtual microphone; its path.
  std::string Record(const std::string& name) {
    const std::string path = home.File(name);
    EXPECT_EQ(NimbrelVoice_StartRecording(path.c_str(), false), NV_OK);
    PollAway(1000);
    EXPECT_EQ(NimbrelVoice_StopRecording(), NV_OK);
    return path;
  }
  // A FIFO, a folder and a link to /dev/zero in the home folder.
  std::vector<std::string> NoRegularFiles() {
    std::vector<std::string> out = {home.File("fifo"), home.File("folder"), home.File("zero")};
    EXPECT_EQ(::mkfifo(out[0].c_str(), 0600), 0);
    EXPECT_EQ(::mkdir(out[1].c_str(), 0700), 0);
    EXPECT_EQ(::symlink("/dev/zero", out[2].c_str()), 0);
    return out;
  }

  nvtest::TempDir home;
  nvtest::AccessServerFixture access;
};

TEST_F(MessageFiles, WhatCannotBePlayedFailsOnceAndAVoiceFilePlaysAfterIt) {
  const std::string voice = Record("voice.rec");
  const std::string bytes = nvtest::ReadFile(voice);
  ASSERT_GT(bytes.size(), 200u);
  home.Write("empty.rec", "");
  home.Write("head.rec", bytes.substr(0, 7));
  home.Write("cut.rec", bytes.substr(0, bytes.size() - 5));
  ASSERT_TRUE(platform::sound::WriteWavFile(home.File("header.wav"), nullptr, 0, 16000, 1));
  ASSERT_EQ(nvtest::ReadFile(home.File("header.wav")).size(), 44u);
  ASSERT_NO_FATAL_FAILURE(WriteTone(home.File("tone.wav"), 0.5));
  std::vector<std::string> bad = {home.File("empty.rec"), home.File("head.rec"),  home.File("header.wav"),
                                  home.File("tone.wav"),  home.File("cut.rec")};
  for (const std::string& path : NoRegularFiles()) bad.push_back(path);

  for (const std::string& path : bad) {
    nvtest::LogCapture log;
    const auto start = SteadyClock::now();
    const int result = NimbrelVoice_PlayRecordedFile(path.c_str());
    EXPECT_LT(SteadyClock::now() - start, kAtOnce) << path;
    const std::vector<int> ends = PollArgs(NV_MSG_PLAY_FILE_DONE, 1000);
    if (result == NV_OK) {
      ASSERT_EQ(ends.size(), 1u) << path << ": accepted, so its end comes once";
      EXPECT_NE(ends[0], NM_ON_PLAYFILE_DONE) << path << ": with a failure";
    } else {
      EXPECT_TRUE(ends.empty()) << path;
    }
    int lines = 0;
    for (const std::string& line : log.Lines())
      lines += line.find(path) != std::string::npos && line.find("start play") == std::string::npos;
    EXPECT_EQ(lines, 1) << path << ": one line says why";
    EXPECT_FALSE(log.Contains("Read Audio file")) << path;

    ASSERT_EQ(NimbrelVoice_PlayRecordedFile(voice.c_str()), NV_OK) << "after " << path;
    EXPECT_EQ(PollArgs(NV_MSG_PLAY_FILE_DONE, 10000, true), std::vector<int>{NM_ON_PLAYFILE_DONE}) << "after " << path;
  }
}

TEST_F(MessageFiles, CallsOnAFifoAFolderOrADeviceAnswerAtOnceWithAFailure) {
  std::vector<std::string> targets = NoRegularFiles();
  if (::access("/dev/full", F_OK) == 0) targets.push_back("/dev/full");
  for (const std::string& path : targets) {
    unsigned int bytes = 7;
    float seconds = 7;
    struct Call {
      const char* name;
      std::function<int()> call;
      int expected;
    } calls[] = {
        {"GetFileParam", [&] { return NimbrelVoice_GetFileParam(path.c_str(), &bytes, &seconds); }, NV_ERR_FILE},
        {"StartRecording", [&] { return NimbrelVoice_StartRecording(path.c_str(), false); }, NV_ERR_FILE_ACCESS},
        {"PlayRecordedFile", [&] { return NimbrelVoice_PlayRecordedFile(path.c_str()); }, NV_ERR_FILE_ACCESS},
    };
    for (const Call& c : calls) {
      const auto start = SteadyClock::now();
      EXPECT_EQ(c.call(), c.expected) << c.name << " " << path;
      EXPECT_LT(SteadyClock::now() - start, kAtOnce) << c.name << " " << path;
    }
  }
  // Nothing was started: a recording starts, and plays.
  const std::string voice = Record("voice.rec");
  unsigned int bytes = 0;
  float seconds = 0;
  ASSERT_EQ(NimbrelVoice_GetFileParam(voice.c_str(), &bytes, &seconds), NV_OK);
  EXPECT_GT(bytes, 200u);
  ASSERT_EQ(NimbrelVoice_PlayRecordedFile(voice.c_str()), NV_OK);
  EXPECT_EQ(PollArgs(NV_MSG_PLAY_FILE_DONE, 10000, true), std::vector<int>{NM_ON_PLAYFILE_DONE});
}

// Runs `body` in a child process and gives its exit status (-1 when it had not ended within
// timeoutMs and was killed). A fork is safe only while this process has no other thread, as when
// CTest runs the test by itself; `forked` says whether it could.
int InChild(const std::function<int()>& body, int timeoutMs, bool* forked) {
  size_t threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) threads += task.exists();
  *forked = threads == 1;
  if (!*forked) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  if (pid < 0) return -1;
  int status = 0;
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (SteadyClock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr int kCannotRun = 77;

// The child's side: the game started, then `record`; 0 when it went as it should, else a number
// (and a line on standard error) saying what did not.
int RecordInChild(const nvtest::TempDir& home, const std::function<int()>& record) {
  nvtest::AccessServerFixture access;
  StartGame(home, access);
  if (::testing::Test::HasFatalFailure()) return 2;
  return record();
}

int Expect(int got, int expected, const char* what) {
  if (got == expected) return 0;
  std::fprintf(stderr, "%s: %d, expected %d\n", what, got, expected);
  return 3;
}

// A file-size limit stands for a disk that fills while the message is recorded: the recording
// starts, its file stops taking frames, and StopRecording says so.
TEST(MessageFilesRecording, ADiskThatFillsFailsTheRecordingAtItsStop) {
  nvtest::TempDir home;
  const std::string path = home.File("message.rec");
  bool forked = false;
  const int status = InChild(
      [&] {
        return RecordInChild(home, [&] {
          ::signal(SIGXFSZ, SIG_IGN);
          rlimit limit{};
          ::getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = 1000;
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kCannotRun;
          if (int bad = Expect(NimbrelVoice_StartRecording(path.c_str(), false), NV_OK, "StartRecording")) return bad;
          PollAway(1500);
          return Expect(NimbrelVoice_StopRecording(), NV_ERR_FILE_ACCESS, "StopRecording");
        });
      },
      60000, &forked);
  if (!forked) GTEST_SKIP() << "the test forks: run it by itself";
  if (status == kCannotRun) GTEST_SKIP() << "no file-size limit can be set here";
  EXPECT_EQ(status, 0);
  EXPECT_LE(nvtest::ReadFile(path).size(), 1000u);
}

// A folder with less free space than a recording needs (a 1 MB tmpfs in a mount namespace of the
// child's own): StartRecording refuses at once, with a warning, and no file is made.
TEST(MessageFilesRecording, TooLittleFreeSpaceIsRefusedAtTheCall) {
  nvtest::TempDir home;
  const std::string small = home.File("small");
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  const std::string path = small + "/message.rec";
  bool forked = false;
  const int status = InChild(
      [&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
          return kCannotRun;
        return RecordInChild(home, [&] {
          nvtest::LogCapture log;
          if (int bad = Expect(NimbrelVoice_StartRecording(path.c_str(), false), NV_ERR_FILE_ACCESS, "StartRecording"))
            return bad;
          if (!log.Contains("MB free in " + small)) return 4;
          struct stat st;
          return ::stat(path.c_str(), &st) == 0 ? 5 : 0;
        });
      },
      60000, &forked);
  if (!forked) GTEST_SKIP() << "the test forks: run it by itself";
  if (status == kCannotRun) GTEST_SKIP() << "no tmpfs can be mounted here (needs a mount namespace)";
  EXPECT_EQ(status, 0);
}

}  // namespace
