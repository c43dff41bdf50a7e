// Echo cancellation end to end, through the public library alone: two players in a loopback team
// room, B's virtual speaker heard by B's microphone through an acoustic path (audio.echo-path
// "80,6"), every echo mode in turn (the player hands it to the engine in its device record). A
// talks from the start; B is silent for five seconds, then talks over A (double talk) and on
// after A has stopped. Measured at A's speaker: what comes back of A's own voice while B is
// silent (after two seconds of it), against A's microphone level; and B's voice in double talk
// against B's voice alone (the near-end loss B's canceller causes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/wav.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"
#include "tools/voice_match/voice_match.h"

namespace {

using e2e::Child;
using nvtest::ReadFile;
namespace snd = platform::sound;

constexpr uint64_t kMs = 1000000ull;
constexpr int kSeconds = 13;

// A player's microphone clip and speaker file on the monotonic timeline of both processes.
struct Side {
  snd::WavClip mic, speaker;
  nvdemo::TimedSignal spoken, heard;
  std::string error;
};

Side LoadSide(const std::string& micWav, const std::string& speakerWav) {
  Side s;
  if (!snd::ReadWavFile(micWav, &s.mic, &s.error) || !snd::ReadWavFile(speakerWav, &s.speaker, &s.error)) return s;
  if (!s.speaker.clock.hasClipStart || !s.speaker.clock.hasFirstFrame) {
    s.error = speakerWav + ": no clock record";
    return s;
  }
  const uint64_t end = s.speaker.clock.firstFrameNs + s.speaker.Frames() * 1000000000ull / s.speaker.rate;
  s.spoken = nvdemo::SpokenSignal(s.mic.samples, s.mic.rate, s.mic.channels, s.speaker.clock.clipStartNs, end);
  s.heard = nvdemo::HeardSignal(s.speaker.samples, s.speaker.rate, s.speaker.channels, s.speaker.clock.firstFrameNs);
  return s;
}

// Mean power over [from, to) on the absolute timeline, in dB of full scale (-120 for silence).
double LevelDb(const nvdemo::TimedSignal& s, uint64_t from, uint64_t to) {
  auto index = [&](uint64_t t) {
    const double i = (static_cast<double>(t) - static_cast<double>(s.startNs)) * s.rate / 1e9;
    return static_cast<long>(std::clamp(i, 0.0, static_cast<double>(s.samples.size())));
  };
  const long a = index(from), b = index(to);
  if (b <= a) return NAN;
  double e = 0;
  for (long i = a; i < b; ++i) e += static_cast<double>(s.samples[i]) * s.samples[i];
  return 10 * std::log10(e / static_cast<double>(b - a) + 1e-12);
}

struct Figures {
  double echoReturnDb = NAN;  // A's own voice at A's speaker, against A's microphone level
  double aloneDb = NAN;       // B's voice at A against B's microphone, B alone
  double doubleTalkDb = NAN;  // the same in double talk
  double similarity = 0;      // A hears B
  double phaseSeconds[3] = {0, 0, 0};
  std::string error;
};

Figures Measure(const std::string& aMic, const std::string& bMic, const std::string& dir) {
  Figures f;
  const Side a = LoadSide(aMic, dir + "/A/speaker.wav"), b = LoadSide(bMic, dir + "/B/speaker.wav");
  if (!a.error.empty() || !b.error.empty()) {
    f.error = a.error + b.error;
    return f;
  }
  const nvdemo::MatchResult bHearsA = nvdemo::MatchFiles(aMic, dir + "/A/speaker.wav", dir + "/B/speaker.wav");
  const nvdemo::MatchResult aHearsB = nvdemo::MatchFiles(bMic, dir + "/B/speaker.wav", dir + "/A/speaker.wav");
  if (!bHearsA.ok || !aHearsB.ok) {
    f.error = "no delay: " + bHearsA.error + " " + aHearsB.error;
    return f;
  }
  f.similarity = aHearsB.similarity;
  const uint64_t toB = static_cast<uint64_t>(bHearsA.delayMs) * kMs;  // A's mouth to B's speaker
  const uint64_t toA = static_cast<uint64_t>(aHearsB.delayMs) * kMs;  // B's microphone to A's ear
  const uint64_t cA = a.speaker.clock.clipStartNs, cB = b.speaker.clock.clipStartNs;
  // On B's microphone: A's voice (8 s from A's clip start, heard at B toB later), B's own voice
  // from 5 to 11 s of B's clip. Margins keep the phases clear of jitter-buffer shifts.
  const uint64_t aOnB0 = cA + toB, aOnB1 = cA + 8000 * kMs + toB;
  const uint64_t b0 = cB + 5000 * kMs, b1 = cB + 11000 * kMs;
  const uint64_t echo0 = aOnB0 + 2000 * kMs, echo1 = std::min(aOnB1, b0) - 300 * kMs;
  const uint64_t dt0 = b0 + 300 * kMs, dt1 = aOnB1 - 300 * kMs;
  const uint64_t alone0 = std::max(aOnB1 + 500 * kMs, b0), alone1 = b1 - 300 * kMs;
  const uint64_t spans[3][2] = {{echo0, echo1}, {dt0, dt1}, {alone0, alone1}};
  for (int i = 0; i < 3; ++i)
    f.phaseSeconds[i] = spans[i][1] > spans[i][0] ? static_cast<double>(spans[i][1] - spans[i][0]) / 1e9 : 0;
  const double aMicDb = LevelDb(a.spoken, cA, cA + 8000 * kMs);
  f.echoReturnDb = LevelDb(a.heard, echo0 + toA, echo1 + toA) - aMicDb;
  f.doubleTalkDb = LevelDb(a.heard, dt0 + toA, dt1 + toA) - LevelDb(b.spoken, dt0, dt1);
  f.aloneDb = LevelDb(a.heard, alone0 + toA, alone1 + toA) - LevelDb(b.spoken, alone0, alone1);
  return f;
}

TEST(EchoEndToEnd, TheOtherPlayersCancellerKeepsMyVoiceFromComingBack) {
  nvtest::TempDir dir;
  const std::string aMic = dir.File("a.wav"), bMic = dir.File("b.wav");
  ASSERT_TRUE(nvtest::Speak("Hello, this is player A. The blue team gathers at the north gate. Hold the bridge until the "
                         "second team arrives, then fall back.",
                         "en-us", aMic, "trim 0 8 pad 0 5"))
      << "espeak-ng and sox are needed";
  ASSERT_TRUE(nvtest::Speak("Player B here. The bridge is down, we take the valley road and meet at the supply drop.",
                         "en-gb+f3", bMic, "trim 0 6 pad 5 2"));
  const std::vector<std::string> env = e2e::LoopbackEnvironment();

  std::map<int, Figures> results;
  for (int mode : {0, 1, 2, 3}) {
    const std::string run = dir.File("m" + std::to_string(mode));
    ASSERT_EQ(0, std::system(("mkdir -p " + run + "/A " + run + "/B").c_str()));
    e2e::Operator op = e2e::StartOperator(NV_OPERATOR_BIN, run, env);
    ASSERT_FALSE(op.server.empty()) << "the operator did not start:\n" << ReadFile(run + "/operator.log");
    const std::string& server = op.server;
    auto player = [&](const std::string& name, const std::string& mic, bool echoPath) {
      const std::string home = run + "/" + name;
      std::vector<std::string> args = {NV_PLAYER_BIN, "--server", server, "--room", "echo-team", "--name", name,
                                       "--open-id", "player-" + name, "--seconds", std::to_string(kSeconds),
                                       "--mic", mic, "--speaker", home + "/speaker.wav", "--home", home,
                                       "--library-log", home + "/library.log", "--echo-mode", std::to_string(mode)};
      if (echoPath) args.insert(args.end(), {"--echo-path", "80,6"});
      return std::make_unique<Child>(args, op.playerEnv, home + "/player.log");
    };
    auto pa = player("A", aMic, false);
    auto pb = player("B", bMic, true);
    const int ra = pa->Wait(std::chrono::seconds(90)), rb = pb->Wait(std::chrono::seconds(90));
    op.child->Stop();
    op.child->Wait(std::chrono::seconds(5));
    const std::string logs =
        "\n--- A:\n" + ReadFile(run + "/A/player.log") + "\n--- B:\n" + ReadFile(run + "/B/player.log");
    ASSERT_EQ(0, ra) << "mode " << mode << logs;
    ASSERT_EQ(0, rb) << "mode " << mode << logs;
    const std::string bLog = ReadFile(run + "/B/library.log");
    EXPECT_NE(std::string::npos, bLog.find("echo path 80,6")) << "B's microphone hears its speaker";
    const std::string made = mode == 1 ? "CAEC::Init Done ER_AEC mode" : "AEC2.0 VPInit m_nEcMode=" + std::to_string(mode);
    if (mode != 0) {
      EXPECT_NE(std::string::npos, bLog.find(made)) << "the echo node runs the mode the player chose";
    }
    results[mode] = Measure(aMic, bMic, run);
    const Figures& f = results[mode];
    ASSERT_TRUE(f.error.empty()) << "mode " << mode << ": " << f.error << logs;
    for (double s : f.phaseSeconds) ASSERT_GE(s, 1.0) << "mode " << mode << ": the players started too far apart";
  }

  std::printf("Two players, B's speaker heard by B's microphone 80 ms later at -6 dB; levels at A's speaker:\n");
  std::printf("%-10s | %-30s | %-20s | %-20s | %-14s | %s\n", "echo mode", "A's own voice back (vs A's mic)",
              "B's voice, B alone", "B's voice, dbl talk", "near-end loss", "A hears B, similarity");
  for (const auto& [mode, f] : results) {
    std::printf("%-10d | %27.1f dB | %17.1f dB | %17.1f dB | %11.1f dB | %.2f\n", mode, f.echoReturnDb, f.aloneDb,
                f.doubleTalkDb, f.aloneDb - f.doubleTalkDb, f.similarity);
  }
  for (int mode : {2, 3}) {
    const Figures& f = results[mode];
    EXPECT_LE(f.echoReturnDb, -30.0) << "mode " << mode << ": A's voice must not come back";
    EXPECT_LE(f.aloneDb - f.doubleTalkDb, 6.0) << "mode " << mode << ": B's voice must come through double talk";
    // It is B's voice that comes through: clean speech scores about 0.8, silence, noise or another
    // voice about 0.1 (a run starved of processor time has come down to 0.4).
    EXPECT_GE(f.similarity, 0.3) << "mode " << mode << ": A hears B";
  }
}

}  // namespace
