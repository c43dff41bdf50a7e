// The main demo end to end, with shorter clips: the loopback operator and two player processes
// (one engine per process) in one team room; each must hear the other within the delay budget.
// Then the same with one player on a private PulseAudio server (its microphone a pipe source fed
// by nv_pulse_io, its speaker a null sink whose monitor nv_pulse_io records), whose server is
// killed and started again in the middle of the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/wav.h"
#include "tests/support/pulse_server_fixture.h"
#include "tests/support/test_support.h"
#include "tools/voice_match/voice_match.h"

extern char** environ;

namespace {

constexpr double kMaxDelayMs = 400;
constexpr double kMinSimilarity = 0.5;  // clean speech over Opus scores about 0.8 and more

// A child process of this test; killed (by its id) if still running at the end.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) all.push_back(*e);
    all.insert(all.end(), env.begin(), env.end());
    for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (m_pid > 0 && !m_done) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool Started() const { return m_pid > 0; }
  // The exit status, or -1 when it did not end within the time.
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_pid > 0 && !m_done) {
      int status = 0;
      const pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_done = true;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return m_status;
  }
  void Stop() {
    if (m_pid > 0 && !m_done) kill(m_pid, SIGTERM);
  }

 private:
  pid_t m_pid = -1;
  bool m_done = false;
  int m_status = -1;
};

std::map<std::string, std::string> ReadSummary(const std::string& path) {
  std::map<std::string, std::string> m;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

// Nothing leaves 127.0.0.1: the services the library would reach point at a closed port.
std::vector<std::string> ServiceEnv() {
  return {"NIMBREL_CONFIG_SERVICE_URL=https://127.0.0.1:9",
          "NIMBREL_LOG_COLLECTOR_URL=https://127.0.0.1:9/evlog/report",
          "NIMBREL_QOS_HOST_CN=127.0.0.1",
          "NIMBREL_QOS_HOST_TW=127.0.0.1",
          "NIMBREL_QOS_HOST_GLOBAL=127.0.0.1",
          "NIMBREL_ACCESS_DEFAULT_HOST=127.0.0.1"};
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The loopback operator on ports of its choosing; its room-server address (empty when it did not
// start within 10 s) and its QoS collector's port.
std::string StartOperator(const nvtest::TempDir& dir, const std::vector<std::string>& env, std::unique_ptr<Child>* op,
                          std::string* qosPort) {
  const std::string portFile = dir.File("operator.port"), qosPortFile = dir.File("qos.port");
  *op = std::make_unique<Child>(
      std::vector<std::string>{NV_OPERATOR_BIN, "--port", "0", "--port-file", portFile, "--qos-port-file", qosPortFile},
      env, dir.File("operator.log"));
  if (!(*op)->Started()) return "";
  std::string port;
  for (int i = 0; i < 100 && port.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port = Trimmed(nvtest::ReadFile(portFile));
  }
  *qosPort = Trimmed(nvtest::ReadFile(qosPortFile));  // written before the access port file
  return port.empty() ? "" : "udp://127.0.0.1:" + port;
}

// Two players' folders with their speech files, and the loopback operator.
class DemoEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, std::system(("mkdir -p " + a + " " + b).c_str()));
    ASSERT_TRUE(
        nvtest::Speak("Hello, this is player A. The blue team gathers at the north gate.", "en-us", a + "/mic.wav"))
        << "espeak-ng and sox are needed";
    ASSERT_TRUE(
        nvtest::Speak("Player B here. The bridge is down, we take the valley road.", "en-gb+f3", b + "/mic.wav"));
    std::string qosPort;
    server = StartOperator(dir, ServiceEnv(), &op, &qosPort);
    ASSERT_FALSE(server.empty()) << "the operator did not start:\n" << nvtest::ReadFile(dir.File("operator.log"));
    ASSERT_FALSE(qosPort.empty());
    env.push_back("NIMBREL_QOS_PORT=" + qosPort);
  }

  nvtest::TempDir dir;
  const std::string a = dir.File("A"), b = dir.File("B");
  std::vector<std::string> env = ServiceEnv();  // the players' (with the operator's QoS collector)
  std::unique_ptr<Child> op;
  std::string server;  // the operator's room-server address
};

TEST_F(DemoEndToEnd, TwoPlayersInATeamRoomHearEachOtherWithinTheDelayBudget) {
  auto player = [&](const std::string& name, const std::string& home) {
    return std::make_unique<Child>(std::vector<std::string>{NV_PLAYER_BIN,
                                                            "--server",
                                                            server,
                                                            "--room",
                                                            "e2e-team",
                                                            "--name",
                                                            name,
                                                            "--open-id",
                                                            "player-" + name,
                                                            "--seconds",
                                                            "8",
                                                            "--mic",
                                                            home + "/mic.wav",
                                                            "--speaker",
                                                            home + "/speaker.wav",
                                                            "--home",
                                                            home,
                                                            "--summary",
                                                            home + "/summary",
                                                            "--library-log",
                                                            home + "/library.log"},
                                   env, home + "/player.log");
  };
  auto pa = player("A", a);
  auto pb = player("B", b);
  const int ra = pa->Wait(std::chrono::seconds(60)), rb = pb->Wait(std::chrono::seconds(60));
  op->Stop();
  op->Wait(std::chrono::seconds(5));
  const std::string logs =
      "\n--- A:\n" + nvtest::ReadFile(a + "/player.log") + "\n--- B:\n" + nvtest::ReadFile(b + "/player.log");
  ASSERT_EQ(0, ra) << logs;
  ASSERT_EQ(0, rb) << logs;

  auto sa = ReadSummary(a + "/summary"), sb = ReadSummary(b + "/summary");
  EXPECT_EQ("1", sa["joined"]);
  EXPECT_EQ("1", sb["joined"]);
  EXPECT_NE(sa["member"], sb["member"]);
  // The main road reaches every callback it names: joined, the other member talking, quit.
  for (const auto& who : {std::make_pair(a, sb["member"]), std::make_pair(b, sa["member"])}) {
    const std::string log = nvtest::ReadFile(who.first + "/player.log");
    EXPECT_NE(log.find("OnJoinRoom code=8193 room=e2e-team"), std::string::npos) << log;
    EXPECT_NE(log.find("OnMemberVoice member=" + who.second + " status=1"), std::string::npos) << log;
    EXPECT_NE(log.find("OnQuitRoom code=8198 room=e2e-team"), std::string::npos) << log;
  }

  // Each player's room link and engine reports reached the operator's collector and are logged
  // decoded, one line each.
  const std::string operatorLog = nvtest::ReadFile(dir.File("operator.log"));
  for (const char* openId : {"player-A", "player-B"})
    for (const char* report : {"logid=702 (room link)", "logid=701 (engine)"}) {
      bool found = false;
      std::istringstream lines(operatorLog);
      for (std::string line; std::getline(lines, line);)
        found = found || (line.find(report) != std::string::npos &&
                          line.find(std::string("\"") + openId + "\", \"e2e-team\"") != std::string::npos);
      EXPECT_TRUE(found) << openId << " " << report << "\n" << operatorLog;
    }

  struct Direction {
    const char* name;
    std::string talker, listener;
    int talkerMember;
  } directions[] = {{"B hears A", a, b, std::atoi(sa["member"].c_str())},
                    {"A hears B", b, a, std::atoi(sb["member"].c_str())}};
  for (const Direction& d : directions) {
    const nvdemo::MatchResult r =
        nvdemo::MatchFiles(d.talker + "/mic.wav", d.talker + "/speaker.wav", d.listener + "/speaker.wav");
    ASSERT_TRUE(r.ok) << d.name << ": " << r.error << logs;
    const double jitter = nvdemo::JitterBufferMs(d.listener + "/library.log", d.talkerMember);
    std::printf("%s: mouth-to-ear delay %.0f ms (stretches %.0f..%.0f), jitter buffer %.0f ms of it, similarity %.2f\n",
                d.name, r.delayMs, r.delayMinMs, r.delayMaxMs, jitter, r.similarity);
    EXPECT_GE(r.similarity, kMinSimilarity) << d.name << logs;
    EXPECT_LE(r.delayMs, kMaxDelayMs) << d.name;
  }
}

#ifdef NV_PULSE_IO_BIN
// What was said or heard between two points of the monotonic clock.
nvdemo::TimedSignal Cut(const nvdemo::TimedSignal& s, uint64_t fromNs, uint64_t toNs) {
  nvdemo::TimedSignal out;
  out.rate = s.rate;
  const double first = fromNs > s.startNs ? static_cast<double>(fromNs - s.startNs) * s.rate / 1e9 : 0.0;
  const double last = toNs > s.startNs ? static_cast<double>(toNs - s.startNs) * s.rate / 1e9 : 0.0;
  const size_t a = std::min(s.samples.size(), static_cast<size_t>(first));
  const size_t b = std::min(s.samples.size(), static_cast<size_t>(last));
  out.startNs = s.startNs + static_cast<uint64_t>(a * 1e9 / s.rate);
  if (b > a)
    out.samples.assign(s.samples.begin() + static_cast<std::ptrdiff_t>(a),
                       s.samples.begin() + static_cast<std::ptrdiff_t>(b));
  return out;
}

struct Recorded {
  nvdemo::TimedSignal spoken, heard;  // the talker's clip as said, the listener's speaker as heard
};

// The talker's clip laid on the clock by the talker's speaker file, and the listener's speaker.
bool Load(const std::string& talker, const std::string& listener, Recorded* r, std::string* error) {
  platform::sound::WavClip mic, own, heard;
  if (!platform::sound::ReadWavFile(talker + "/mic.wav", &mic, error) ||
      !platform::sound::ReadWavFile(talker + "/speaker.wav", &own, error) ||
      !platform::sound::ReadWavFile(listener + "/speaker.wav", &heard, error))
    return false;
  if (!own.clock.hasClipStart || !heard.clock.hasFirstFrame) {
    *error = "a speaker file without its clock";
    return false;
  }
  const uint64_t until = heard.clock.firstFrameNs + static_cast<uint64_t>(heard.Frames() * 1e9 / heard.rate);
  r->spoken = nvdemo::SpokenSignal(mic.samples, mic.rate, mic.channels, own.clock.clipStartNs, until);
  r->heard = nvdemo::HeardSignal(heard.samples, heard.rate, heard.channels, heard.clock.firstFrameNs);
  return true;
}

uint64_t MonotonicNowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

TEST_F(DemoEndToEnd, APlayerOnTheSoundServerTalksAndHearsAndOutlivesTheServer) {
  nvtest::PulseServer sound;
  // The packages are on the build's list: a server that does not start fails the test.
  ASSERT_TRUE(sound.Start()) << sound.Log();

  constexpr int kSeconds = 16;
  Child io({NV_PULSE_IO_BIN, "--server", sound.Address(), "--pipe", sound.PipePath(), "--mic", a + "/mic.wav",
            "--record", "nv_speaker.monitor", "--out", a + "/speaker.wav", "--seconds", std::to_string(kSeconds + 6)},
           {}, dir.File("pulse_io.log"));
  auto player = [&](const std::string& name, const std::string& home, std::vector<std::string> extra,
                    std::vector<std::string> playerEnv) {
    std::vector<std::string> args = {NV_PLAYER_BIN,
                                     "--server",
                                     server,
                                     "--room",
                                     "e2e-team",
                                     "--name",
                                     name,
                                     "--open-id",
                                     "player-" + name,
                                     "--seconds",
                                     std::to_string(kSeconds),
                                     "--home",
                                     home,
                                     "--summary",
                                     home + "/summary",
                                     "--library-log",
                                     home + "/library.log"};
    args.insert(args.end(), extra.begin(), extra.end());
    playerEnv.insert(playerEnv.end(), env.begin(), env.end());
    return std::make_unique<Child>(args, playerEnv, home + "/player.log");
  };
  // A on the sound server (no files: its microphone and speaker are the server's defaults).
  auto pa = player("A", a, {}, {"NIMBREL_AUDIO_BACKEND=pulse", "PULSE_SERVER=" + sound.Address()});
  auto pb = player("B", b, {"--mic", b + "/mic.wav", "--speaker", b + "/speaker.wav"}, {});

  // Mid-call the server dies and comes back.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const uint64_t killNs = MonotonicNowNs();
  sound.Kill();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(sound.Start()) << sound.Log();
  const uint64_t backNs = MonotonicNowNs();

  const int ra = pa->Wait(std::chrono::seconds(60)), rb = pb->Wait(std::chrono::seconds(60));
  io.Stop();
  io.Wait(std::chrono::seconds(5));
  op->Stop();
  op->Wait(std::chrono::seconds(5));
  const std::string logA = nvtest::ReadFile(a + "/player.log");
  const std::string logs = "\n--- A:\n" + logA + "\n--- B:\n" + nvtest::ReadFile(b + "/player.log") +
                           "\n--- nv_pulse_io:\n" + nvtest::ReadFile(dir.File("pulse_io.log"));
  ASSERT_EQ(0, ra) << logs;
  ASSERT_EQ(0, rb) << logs;
  auto sa = ReadSummary(a + "/summary");
  EXPECT_EQ("1", sa["joined"]);
  // The room was kept through the outage: one join, one quit at the end, nothing in between.
  EXPECT_EQ(logA.find("OnJoinRoom"), logA.rfind("OnJoinRoom")) << logA;
  EXPECT_EQ(logA.find("OnQuitRoom"), logA.rfind("OnQuitRoom")) << logA;
  EXPECT_NE(logA.find("OnQuitRoom code=8198 room=e2e-team"), std::string::npos) << logA;
  // The lost devices were reported (the render and capture nodes' device states).
  EXPECT_NE(logA.find("OnEvent event="), std::string::npos) << logA;
  for (size_t at = logA.find("OnEvent"); at != std::string::npos; at = logA.find("OnEvent", at + 1))
    std::printf("A: %s\n", logA.substr(at, logA.find('\n', at) - at).c_str());
  const std::string libA = nvtest::ReadFile(a + "/library.log");
  EXPECT_NE(libA.find("sound server's devices are in use"), std::string::npos);

  auto sb = ReadSummary(b + "/summary");
  struct Direction {
    const char* name;
    std::string talker, listener;
    int talkerMember;
  } directions[] = {{"B hears A (A's microphone on the server)", a, b, std::atoi(sa["member"].c_str())},
                    {"A hears B (A's speaker on the server)", b, a, std::atoi(sb["member"].c_str())}};
  for (const Direction& d : directions) {
    Recorded r;
    std::string error;
    ASSERT_TRUE(Load(d.talker, d.listener, &r, &error)) << d.name << ": " << error << logs;
    // Before the server died, and from two seconds after it came back.
    const struct {
      const char* when;
      uint64_t from, to;
    } windows[] = {{"before the server died", r.heard.startNs + 2000000000ull, killNs},
                   {"after it came back", backNs + 2000000000ull, UINT64_MAX}};
    for (const auto& w : windows) {
      const nvdemo::MatchResult m = nvdemo::MatchHeard(Cut(r.spoken, w.from, w.to), Cut(r.heard, w.from, w.to));
      ASSERT_TRUE(m.ok) << d.name << " " << w.when << ": " << m.error << logs;
      std::printf("%s, %s: mouth-to-ear delay %.0f ms (stretches %.0f..%.0f), similarity %.2f\n", d.name, w.when,
                  m.delayMs, m.delayMinMs, m.delayMaxMs, m.similarity);
      EXPECT_GE(m.similarity, kMinSimilarity) << d.name << " " << w.when << logs;
      // The demo's budget, plus room for the server's buffers and for a jitter buffer that grew
      // through the outage (this is a loaded test machine; the figures are printed above).
      EXPECT_LE(m.delayMs, kMaxDelayMs + 100) << d.name << " " << w.when;
    }
    std::printf("%s: jitter buffer %.0f ms of it\n", d.name,
                nvdemo::JitterBufferMs(d.listener + "/library.log", d.talkerMember));
  }
}

#endif  // NV_PULSE_IO_BIN

}  // namespace
