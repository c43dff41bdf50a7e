// The measure behind the demo's table: speech carried by Opus with a delay is found at that delay
// and scores high; silence, noise and another sentence score low.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/sound/wav.h"
#include "tests/support/test_support.h"
#include "tools/voice_match/voice_match.h"

namespace {

constexpr uint32_t kRate = 16000;
constexpr uint64_t kNsPerMs = 1000000ull;

std::vector<int16_t> Speak(const std::string& text) {
  nvtest::TempDir dir;
  const std::string raw = dir.File("s.wav"), wav = dir.File("s16.wav");
  const std::string cmd = "espeak-ng -s 160 -w " + raw + " '" + text + "' >/dev/null 2>&1 && sox -R " + raw +
                          " -r 16000 -c 1 -b 16 " + wav + " >/dev/null 2>&1";
  platform::sound::WavClip clip;
  if (std::system(cmd.c_str()) != 0 || !platform::sound::ReadWavFile(wav, &clip, nullptr)) return {};
  return clip.samples;
}

// Through Opus at 24 kbit/s, 20 ms frames; the codec's own delay (its look-ahead) in *delayMs.
std::vector<int16_t> ThroughOpus(const std::vector<int16_t>& in, double* delayMs = nullptr) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
  if (delayMs) *delayMs = lookahead * 1000.0 / kRate;
  std::vector<int16_t> out;
  const int n = kRate / 50;
  std::vector<int16_t> frame(n), pcm(n);
  unsigned char packet[1500];
  for (size_t at = 0; at < in.size(); at += n) {
    std::fill(frame.begin(), frame.end(), 0);
    std::copy(in.begin() + at, in.begin() + std::min(in.size(), at + n), frame.begin());
    const int bytes = opus_encode(enc, frame.data(), n, packet, sizeof packet);
    const int got = opus_decode(dec, packet, bytes, pcm.data(), n, 0);
    out.insert(out.end(), pcm.begin(), pcm.begin() + std::max(got, 0));
  }
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  return out;
}

// The clip as the talker's looped microphone says it, for `ms` milliseconds.
std::vector<int16_t> Looped(const std::vector<int16_t>& clip, int ms) {
  std::vector<int16_t> out(static_cast<size_t>(ms) * 16);
  for (size_t i = 0; i < out.size(); ++i) out[i] = clip[i % clip.size()];
  return out;
}

// A speaker file as the virtual speaker writes it (48 kHz stereo), `totalMs` long: at file time t
// it plays `said` at t + `aheadMs` - `delayMs` (silence before its start), scaled by `gain`, with a
// little noise.
std::vector<int16_t> SpeakerFile(const std::vector<int16_t>& said, int aheadMs, int delayMs, double gain, int totalMs,
                                 int seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 30.0);
  const size_t frames = static_cast<size_t>(totalMs) * 48;
  std::vector<int16_t> out(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    const long src = static_cast<long>(f / 3) + (aheadMs - delayMs) * 16;
    double v = noise(rng);
    if (src >= 0 && static_cast<size_t>(src) < said.size()) v += said[src] * gain;
    out[2 * f] = out[2 * f + 1] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
  return out;
}

class VoiceMatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    said = new std::vector<int16_t>(Speak("Hello from player one. The blue team moves to the north gate now."));
    other = new std::vector<int16_t>(Speak("Seven ships sail past the old harbour before the evening storm."));
  }
  static void TearDownTestSuite() {
    delete said;
    delete other;
  }
  void SetUp() override { ASSERT_FALSE(said->empty() || other->empty()) << "espeak-ng and sox are needed"; }

  // The talker's clip started 700 ms before the listener's speaker file; both players stayed in
  // the room until `roomMs` after the file's start (0: until the file's end).
  static nvdemo::MatchResult Match(const std::vector<int16_t>& file, int roomMs = 0) {
    const uint64_t clipStart = 5000 * kNsPerMs, heardStart = clipStart + 700 * kNsPerMs;
    const uint64_t until = heardStart + (roomMs ? roomMs * kNsPerMs : file.size() / 2 * kNsPerMs / 48);
    const nvdemo::TimedSignal spoken = nvdemo::SpokenSignal(*said, kRate, 1, clipStart, until);
    nvdemo::MatchOptions options;
    options.untilNs = roomMs ? until : 0;
    return nvdemo::MatchHeard(spoken, nvdemo::HeardSignal(file, 48000, 2, heardStart), options);
  }
  static std::vector<int16_t>* said;
  static std::vector<int16_t>* other;
};
std::vector<int16_t>* VoiceMatch::said = nullptr;
std::vector<int16_t>* VoiceMatch::other = nullptr;

TEST_F(VoiceMatch, SpeechOverOpusIsFoundAtItsDelayAndScoresHigh) {
  double codecMs = 0;
  const std::vector<int16_t> coded = ThroughOpus(Looped(*said, 8000), &codecMs);
  for (int delayMs : {60, 180, 350}) {
    const nvdemo::MatchResult r = Match(SpeakerFile(coded, 700, delayMs, 0.6, 6000, delayMs));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NEAR(delayMs + codecMs, r.delayMs, 2.5) << delayMs;
    EXPECT_GT(r.similarity, 0.8) << delayMs;
    EXPECT_GT(r.minSimilarity, 0.6) << delayMs;
    EXPECT_GT(r.overlapSeconds, 0.95 * r.spokenSeconds);
    EXPECT_GT(r.spokenSeconds, 2.0);
    EXPECT_EQ("", nvdemo::Judge(r, {})) << delayMs;
  }
}

// Files that score high at the best lag but do not hold what the talker said over the whole time
// in the room, or hold part of it too late.
TEST_F(VoiceMatch, ListenerThatMissedPartOfTheTimeOrHeardASpurtLateDoesNotHear) {
  const std::vector<int16_t> coded = ThroughOpus(Looped(*said, 21000));
  // Voice for the file's first 1.5 s, and the file ends there; both stayed 6 s.
  std::vector<int16_t> truncated = SpeakerFile(coded, 700, 150, 0.6, 1500, 11);
  // Voice for 12 s of 20, then silence.
  std::vector<int16_t> silent = SpeakerFile(coded, 700, 150, 0.6, 20000, 12);
  const std::vector<int16_t> quiet = SpeakerFile({}, 700, 150, 0.6, 20000, 13);
  std::copy(quiet.begin() + 12000 * 96, quiet.end(), silent.begin() + 12000 * 96);
  // 300 ms late, and from 6 s on 430 ms (a jitter buffer that grew in a pause).
  std::vector<int16_t> late = SpeakerFile(coded, 700, 300, 0.6, 8000, 14);
  const std::vector<int16_t> later = SpeakerFile(coded, 700, 430, 0.6, 8000, 15);
  std::copy(later.begin() + 6000 * 96, later.end(), late.begin() + 6000 * 96);
  struct Case {
    const char* name;
    const std::vector<int16_t>& file;
    int roomMs;
    const char* why;  // the start of Judge's answer
  } cases[] = {
      {"truncated", truncated, 6000, "its file holds"},
      {"silent after 12 s", silent, 0, "the talk spurt at"},
      {"a late spurt", late, 0, "the talk spurt at"},
  };
  for (const Case& c : cases) {
    const nvdemo::MatchResult r = Match(c.file, c.roomMs);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    const std::string why = nvdemo::Judge(r, {});
    EXPECT_EQ(0u, why.find(c.why)) << c.name << ": " << why;
  }
  const nvdemo::MatchResult cut = Match(truncated, 6000);
  EXPECT_LT(cut.overlapSeconds, 0.4 * cut.spokenSeconds);
  bool outside = false;
  for (const nvdemo::Stretch& st : cut.stretches) outside = outside || !st.inFile;
  EXPECT_TRUE(outside);
  const nvdemo::MatchResult lateOne = Match(late);
  EXPECT_LT(lateOne.delayMs, 400.0);
  EXPECT_GT(lateOne.delayMaxMs, 400.0);
}

// A spurt whose first second the listener did not hear (a jitter buffer that waited) still
// correlates over the whole of it; its worst second does not.
TEST_F(VoiceMatch, ASpurtMissingASecondHasAWorstSecondNearZero) {
  const std::vector<int16_t> coded = ThroughOpus(Looped(*said, 12000));
  std::vector<int16_t> file = SpeakerFile(coded, 700, 300, 0.6, 10000, 21);
  const nvdemo::MatchResult clean = Match(file);
  ASSERT_TRUE(clean.ok) << clean.error;
  const nvdemo::Stretch* longest = nullptr;
  for (const nvdemo::Stretch& st : clean.stretches) {
    EXPECT_GT(st.worstSecond, 0.6) << st.startSeconds;
    if (st.inFile && (!longest || st.spokenSeconds > longest->spokenSeconds)) longest = &st;
  }
  ASSERT_TRUE(longest && longest->spokenSeconds > 2.0);
  const double cutAt = longest->startSeconds;
  const std::vector<int16_t> quiet = SpeakerFile({}, 700, 300, 0.6, 1000, 22);
  std::copy(quiet.begin(), quiet.end(), file.begin() + static_cast<long>(cutAt * 96000));
  const nvdemo::MatchResult cut = Match(file);
  ASSERT_TRUE(cut.ok) << cut.error;
  bool found = false;
  for (const nvdemo::Stretch& st : cut.stretches) {
    if (std::fabs(st.startSeconds - cutAt) > 0.2) {
      EXPECT_GT(st.worstSecond, 0.6) << st.startSeconds;
      continue;
    }
    found = true;
    EXPECT_GT(st.similarity, 0.3);  // passes a floor on the whole spurt
    EXPECT_LT(st.worstSecond, 0.2);
  }
  EXPECT_TRUE(found);
}

TEST_F(VoiceMatch, ADelaySetAnewInAPauseStillScoresHighAndShowsItsRange) {
  // A jitter buffer that plays a pause short: 260 ms before it, 160 ms after.
  const std::vector<int16_t> coded = ThroughOpus(Looped(*said, 8000));
  std::vector<int16_t> file = SpeakerFile(coded, 700, 260, 0.6, 6000, 1);
  const std::vector<int16_t> later = SpeakerFile(coded, 700, 160, 0.6, 6000, 2);
  // The pause of at least 300 ms nearest to the middle of the file (on the 260 ms timeline).
  auto quiet = [&](long ms) {  // 20 ms of the talker's speech at file time ms is quiet
    const long at = (ms + 700 - 260) * 16;
    double e = 0;
    for (long i = at; i < at + 320; ++i) e += i >= 0 && i < static_cast<long>(coded.size()) ? double(coded[i]) * coded[i] : 0;
    return e / 320 < 100.0 * 100.0;
  };
  long split = -1;
  for (long d = 0; d < 2000 && split < 0; d += 20)
    for (long ms : {3000 + d, 3000 - d}) {
      bool all = true;
      for (long q = ms - 150; q < ms + 150 && all; q += 20) all = quiet(q);
      if (all) {
        split = ms;
        break;
      }
    }
  ASSERT_GT(split, 0) << "no pause in the phrase";
  std::copy(later.begin() + split * 96, later.end(), file.begin() + split * 96);
  const nvdemo::MatchResult r = Match(file);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GT(r.similarity, 0.85);
  EXPECT_LE(r.delayMinMs, 170.0);
  EXPECT_GE(r.delayMaxMs, 250.0);
}

TEST_F(VoiceMatch, SilenceNoiseAndOtherSpeechScoreLow) {
  std::mt19937 rng(7);
  std::normal_distribution<double> loud(0.0, 3000.0);
  std::vector<int16_t> noise(96000 * 2 * 3);
  for (int16_t& v : noise) v = static_cast<int16_t>(loud(rng));
  struct Case {
    const char* name;
    std::vector<int16_t> file;
  } cases[] = {
      {"silence", SpeakerFile({}, 0, 0, 0, 6000, 3)},
      {"noise", noise},
      {"other speech", SpeakerFile(ThroughOpus(Looped(*other, 8000)), 700, 150, 0.6, 6000, 4)},
  };
  for (const Case& c : cases) {
    const nvdemo::MatchResult r = Match(c.file);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_LT(r.similarity, 0.35) << c.name;
  }
}

TEST_F(VoiceMatch, NothingToCompareIsAnError) {
  // The listener's file ends before the talker's clip began.
  const nvdemo::TimedSignal spoken = nvdemo::SpokenSignal(*said, kRate, 1, 20000 * kNsPerMs, 30000 * kNsPerMs);
  const std::vector<int16_t> file = SpeakerFile(*said, 0, 0, 0.6, 3000, 5);
  EXPECT_FALSE(nvdemo::MatchHeard(spoken, nvdemo::HeardSignal(file, 48000, 2, 1000 * kNsPerMs)).ok);
  EXPECT_FALSE(nvdemo::MatchHeard(spoken, nvdemo::HeardSignal({}, 48000, 2, 20000 * kNsPerMs)).ok);
}

// Judge on measured spurts: one cut short by a starved moment passes while it is a small part of
// the speech; silence, several cut spurts or most of the speech cut do not.
TEST(HearingJudge, ASpurtCutShortPassesOnlyWhenPartlyHeardAndASmallShareOfTheSpeech) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> spurts;  // similarity, seconds spoken
    bool hears;
  } cases[] = {
      {"all match", {{0.9, 0.8}, {0.9, 2.2}, {0.95, 0.9}, {0.9, 1.0}}, true},
      {"one cut short, 16% of the speech", {{0.25, 0.8}, {0.9, 2.2}, {0.95, 0.9}, {0.9, 1.0}}, true},
      {"one silent", {{0.15, 0.8}, {0.9, 2.2}, {0.95, 0.9}, {0.9, 1.0}}, false},
      {"two cut short, 35% of the speech", {{0.25, 0.8}, {0.9, 2.2}, {0.25, 0.9}, {0.9, 1.0}}, false},
      {"the long one of two cut short", {{0.25, 3.5}, {0.9, 1.8}}, false},
  };
  for (const Case& c : cases) {
    nvdemo::MatchResult r;
    r.ok = true;
    r.delayMs = 300;
    double weighted = 0, spoken = 0;
    for (const auto& sp : c.spurts) {
      nvdemo::Stretch st;
      st.delayMs = 300;
      st.similarity = sp.first;
      st.spokenSeconds = sp.second;
      r.stretches.push_back(st);
      weighted += sp.first * sp.second;
      spoken += sp.second;
    }
    r.similarity = weighted / spoken;
    r.spokenSeconds = r.overlapSeconds = spoken;
    const std::string why = nvdemo::Judge(r, {});
    EXPECT_EQ(c.hears, why.empty()) << c.name << ": " << why;
  }
}

TEST(JitterBufferLog, MeanStoreOfOneSenderInMilliseconds) {
  nvtest::TempDir dir;
  const std::string log = dir.File("library.log");
  {
    std::ofstream out(log);
    const char* const kLine = "[jitterEx.cpp(174) ZorvanKiv::CJitterEx::ProcessInput()]:framework "
                              "CJitterEx::ProcessInput m_jbBuffer.Insert m_nUserId=%d, m_nInstID=0, nTick=%d, jbsize=%d";
    const int lines[][3] = {{7, 100, 4}, {9, 100, 20}, {7, 200, 6}, {7, 300, 5}};
    char b[256];
    for (const auto& l : lines) {
      std::snprintf(b, sizeof b, kLine, l[0], l[1], l[2]);
      out << b << "\nother line jbsize=99\n";
    }
  }
  EXPECT_DOUBLE_EQ(100.0, nvdemo::JitterBufferMs(log, 7));  // (4 + 6 + 5) / 3 frames of 20 ms
  EXPECT_DOUBLE_EQ(400.0, nvdemo::JitterBufferMs(log, 9));
  EXPECT_DOUBLE_EQ(175.0, nvdemo::JitterBufferMs(log, -1));
  EXPECT_DOUBLE_EQ(-1.0, nvdemo::JitterBufferMs(log, 3));
  EXPECT_DOUBLE_EQ(-1.0, nvdemo::JitterBufferMs(dir.File("missing.log"), -1));
}

}  // namespace
