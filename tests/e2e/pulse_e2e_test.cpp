// A player on a private PulseAudio server (tests/support/pulse_server_fixture.h) in a team room with
// a player on the virtual sound card: its microphone is the server's pipe source, fed with its
// speech by nv_pulse_io, and its speaker the server's null sink, whose monitor nv_pulse_io records
// into a speaker file. Each must hear the other, before the server is killed mid-call and after it
// is started again, and the player keeps its room through the outage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NimbrelVoice.h"
#include "platform/sound/wav.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/pulse_server_fixture.h"
#include "tests/support/test_support.h"
#include "tools/voice_match/voice_match.h"

namespace {

using e2e::Child;

constexpr double kMaxDelayMs = 400;     // the demo's budget
constexpr double kMinSimilarity = 0.5;  // clean speech over Opus scores about 0.8 and more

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

TEST(PulseEndToEnd, APlayerOnTheSoundServerTalksAndHearsAndOutlivesTheServer) {
  nvtest::PulseServer sound;
  // The packages are on the build's list: a server that does not start fails the test.
  ASSERT_TRUE(sound.Start()) << sound.Log();
  nvtest::TempDir dir;
  const std::string a = dir.File("A"), b = dir.File("B");
  ASSERT_EQ(0, std::system(("mkdir -p " + a + " " + b).c_str()));
  ASSERT_TRUE(
      nvtest::Speak("Hello, this is player A. The blue team gathers at the north gate.", "en-us", a + "/mic.wav"))
      << "espeak-ng and sox are needed";
  ASSERT_TRUE(nvtest::Speak("Player B here. The bridge is down, we take the valley road.", "en-gb+f3", b + "/mic.wav"));
  e2e::Operator op = e2e::StartOperator(NV_OPERATOR_BIN, dir.path(), e2e::LoopbackEnvironment());
  ASSERT_FALSE(op.server.empty()) << "the operator did not start:\n" << nvtest::ReadFile(dir.File("operator.log"));

  constexpr int kSeconds = 20;
  auto player = [&](const std::string& name, const std::string& home, std::vector<std::string> extra,
                    std::vector<std::string> playerEnv) {
    std::vector<std::string> args = {NV_PLAYER_BIN,
                                     "--server",
                                     op.server,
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
    playerEnv.insert(playerEnv.end(), op.playerEnv.begin(), op.playerEnv.end());
    return std::make_unique<Child>(args, playerEnv, home + "/player.log");
  };
  // A on the sound server (no files: its microphone and speaker are the server's defaults).
  auto pa = player("A", a, {}, {"NIMBREL_AUDIO_BACKEND=pulse", "PULSE_SERVER=" + sound.Address()});
  auto pb = player("B", b, {"--mic", b + "/mic.wav", "--speaker", b + "/speaker.wav"}, {});
  // A talks once its microphone is open (a pipe source plays whether anyone listens or not).
  for (int i = 0; i < 150 && nvtest::ReadFile(a + "/player.log").find("OpenMic=") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Child io({NV_PULSE_IO_BIN, "--server", sound.Address(), "--pipe", sound.PipePath(), "--mic", a + "/mic.wav",
            "--record", "nv_speaker.monitor", "--out", a + "/speaker.wav", "--seconds", std::to_string(kSeconds + 6)},
           {}, dir.File("pulse_io.log"));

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
  op.child->Stop();
  op.child->Wait(std::chrono::seconds(5));
  const std::string logA = nvtest::ReadFile(a + "/player.log");
  const std::string logs = "\n--- A:\n" + logA + "\n--- B:\n" + nvtest::ReadFile(b + "/player.log") +
                           "\n--- nv_pulse_io:\n" + nvtest::ReadFile(dir.File("pulse_io.log"));
  ASSERT_EQ(0, ra) << logs;
  ASSERT_EQ(0, rb) << logs;
  auto sa = e2e::ReadSummary(a + "/summary");
  EXPECT_EQ("1", sa["joined"]);
  // The room was kept through the outage: one join, one quit at the end, nothing in between.
  EXPECT_EQ(logA.find("OnJoinRoom"), logA.rfind("OnJoinRoom")) << logA;
  EXPECT_EQ(logA.find("OnQuitRoom"), logA.rfind("OnQuitRoom")) << logA;
  EXPECT_NE(logA.find("OnQuitRoom code=8198 room=e2e-team"), std::string::npos) << logA;
  // The loss was reported: A's capture device stopped (event 32) after the server was killed (7 s
  // after A's "OpenMic=" line at the least: 6.9 s leaves room for the log's rounding) and before A
  // closed its microphone (which A logs after "QuitRoom="), and started again (30) after that.
  // The playback device is no witness: it stops and starts with the talk spurts it plays.
  auto lineAt = [&](size_t at) { return logA.rfind('\n', at) == std::string::npos ? 0 : logA.rfind('\n', at) + 1; };
  auto timeAt = [&](size_t at) { return std::strtod(logA.c_str() + lineAt(at) + 2, nullptr); };  // "[A   7.269] "
  const size_t open = logA.find("OpenMic="), quit = logA.find("QuitRoom=");
  ASSERT_NE(open, std::string::npos) << logA;
  std::printf("A: %s\n", logA.substr(lineAt(open), logA.find('\n', open) - lineAt(open)).c_str());
  std::vector<int> events;  // A's device events from the kill until A closed its devices, in order
  for (size_t at = logA.find("OnEvent event="); at != std::string::npos; at = logA.find("OnEvent event=", at + 1)) {
    std::printf("A: %s\n", logA.substr(lineAt(at), logA.find('\n', at) - lineAt(at)).c_str());
    if (at < quit && timeAt(at) >= timeAt(open) + 6.9)
      events.push_back(std::atoi(logA.c_str() + at + std::strlen("OnEvent event=")));
  }
  const auto lost = std::find(events.begin(), events.end(), static_cast<int>(NV_EVENT_CAPTURE_LOST));
  EXPECT_NE(lost, events.end()) << "the capture device's loss was not reported\n" << logA;
  EXPECT_NE(std::find(lost, events.end(), static_cast<int>(NV_EVENT_CAPTURE_STARTED)), events.end())
      << "the capture device did not start again\n" << logA;
  const std::string libA = nvtest::ReadFile(a + "/library.log");
  EXPECT_NE(libA.find("sound server's devices are in use"), std::string::npos);

  auto sb = e2e::ReadSummary(b + "/summary");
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
    // Before the server died, and from three seconds after it came back (the devices reopen).
    const struct {
      const char* when;
      uint64_t from, to;
    } windows[] = {{"before the server died", r.heard.startNs + 1000000000ull, killNs},
                   {"after it came back", backNs + 3000000000ull, UINT64_MAX}};
    for (const auto& w : windows) {
      const nvdemo::MatchResult m = nvdemo::MatchHeard(Cut(r.spoken, w.from, w.to), Cut(r.heard, w.from, w.to));
      ASSERT_TRUE(m.ok) << d.name << " " << w.when << ": " << m.error << logs;
      std::printf("%s, %s: mouth-to-ear delay %.0f ms (stretches %.0f..%.0f), similarity %.2f\n", d.name, w.when,
                  m.delayMs, m.delayMinMs, m.delayMaxMs, m.similarity);
      EXPECT_GE(m.similarity, kMinSimilarity) << d.name << " " << w.when << logs;
      // The demo's budget, plus room for the server's buffers and for a jitter buffer that grew
      // through the outage or under the load of a full test run (the figures are printed above).
      EXPECT_LE(m.delayMs, kMaxDelayMs + 200) << d.name << " " << w.when;
    }
    std::printf("%s: jitter buffer %.0f ms of it\n", d.name,
                nvdemo::JitterBufferMs(d.listener + "/library.log", d.talkerMember));
  }
}

}  // namespace
