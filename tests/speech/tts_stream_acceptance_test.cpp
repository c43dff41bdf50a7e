// Streamed text-to-speech end to end through the C interface, with the real audio engine on the
// virtual sound card: the loopback speech service answers with Opus packets of spoken text,
// split at seeded random byte boundaries, and the virtual speaker must play the same audio
// whatever the split; a stop in the middle of a stream silences the speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "NimbrelVoice.h"
#include "NimbrelVoiceOpus.h"
#include "platform/clock.h"
#include "platform/seam.h"
#include "platform/sound/wav.h"
#include "tests/support/speech_service_fixture.h"
#include "tests/support/test_support.h"
#include "tools/voice_match/voice_match.h"
#include "utils/src/common/settings.h"

namespace {

using nvtest::SpeechServiceFixture;

uint32_t Word(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Polls every 20 ms (a game's frame loop) until message 33 arrives: its code and error detail.
bool PollStreamResult(int* code, int* detail, int ms) {
  static unsigned char buffer[64 * 1024];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (NimbrelVoice_Poll(buffer, sizeof(buffer)) == NV_OK) {
      if (static_cast<int32_t>(Word(buffer)) == 33) {
        *code = static_cast<int32_t>(Word(buffer + 4));
        *detail = static_cast<int32_t>(Word(buffer + 8));
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void PollAway(int ms) {
  int code = 0, detail = 0;
  PollStreamResult(&code, &detail, ms);
}

// 20 ms Opus packets of 16 kHz mono speech.
std::vector<std::string> EncodeSpeech(const std::vector<int16_t>& pcm) {
  int error = 0;
  OpusEncoder* enc = opus_codec::opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  EXPECT_EQ(error, OPUS_OK);
  opus_codec::opus_encoder_ctl(enc, OPUS_SET_BITRATE_REQUEST, static_cast<opus_int32>(32000));
  std::vector<std::string> packets;
  unsigned char out[1500];
  for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
    const opus_int32 n = opus_codec::opus_encode(enc, pcm.data() + at, 320, out, sizeof(out));
    EXPECT_GT(n, 0);
    if (n > 0) packets.emplace_back(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  }
  opus_codec::opus_encoder_destroy(enc);
  return packets;
}

// The speaker's left channel between two moments, as floats.
std::vector<float> SpeakerBetween(const platform::sound::WavClip& ear, uint64_t fromNs, uint64_t toNs) {
  std::vector<float> out;
  const uint64_t first = ear.clock.firstFrameNs;
  const size_t a = fromNs > first ? static_cast<size_t>((fromNs - first) * ear.rate / 1000000000ull) : 0;
  const size_t b = std::min(ear.Frames(), static_cast<size_t>((toNs - first) * ear.rate / 1000000000ull));
  for (size_t i = a; i < b; ++i) out.push_back(ear.samples[i * ear.channels] / 32768.0f);
  return out;
}

// The correlation of b with a once b is shifted to match a best (lags up to half a second), over
// what both hold from a's first sound on.
double AlignedCorrelation(const std::vector<float>& a, const std::vector<float>& b, long* lagOut) {
  auto corr = [&](long from, long to, long lag, long step) {
    double ab = 0, aa = 0, bb = 0;
    for (long k = from; k < to; k += step) {
      const long j = k + lag;
      if (j < 0 || j >= static_cast<long>(b.size())) continue;
      ab += static_cast<double>(a[k]) * b[j];
      aa += static_cast<double>(a[k]) * a[k];
      bb += static_cast<double>(b[j]) * b[j];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
  };
  long from = 0;
  while (from < static_cast<long>(a.size()) && std::fabs(a[from]) < 0.02f) ++from;
  const long window = std::min<long>(48000, static_cast<long>(a.size()) - from);
  long best = 0;
  double bestCorr = -2;
  for (long lag = -24000; lag <= 24000; lag += 2) {  // coarse, on every fourth sample
    const double c = corr(from, from + window, lag, 4);
    if (c > bestCorr) bestCorr = c, best = lag;
  }
  const long coarse = best;
  bestCorr = -2;
  for (long lag = coarse - 4; lag <= coarse + 4; ++lag) {
    const double c = corr(from, from + window, lag, 1);
    if (c > bestCorr) bestCorr = c, best = lag;
  }
  *lagOut = best;
  const long end = std::min(static_cast<long>(a.size()), static_cast<long>(b.size()) - best);
  return corr(from, end, best, 1);
}

double Rms(const std::vector<float>& s) {
  double e = 0;
  for (float v : s) e += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(e / static_cast<double>(s.size()));
}

TEST(StreamedSpeech, EverySplitOfTheAnswerPlaysTheSameAudioAndAStopSilencesIt) {
  nvtest::TempDir home;
  const std::string speech = home.File("speech.wav"), speaker = home.File("speaker.wav");
  ASSERT_TRUE(nvtest::Speak("Streamed speech reaches the speaker while the service still speaks.", "en-us", speech))
      << "espeak-ng and sox are needed";
  platform::sound::WavClip said;
  std::string error;
  ASSERT_TRUE(platform::sound::ReadWavFile(speech, &said, &error)) << error;
  ASSERT_EQ(said.rate, 16000u);
  const std::vector<std::string> packets = EncodeSpeech(said.samples);
  const std::string body = SpeechServiceFixture::StreamBody(packets);
  const double seconds = packets.size() * 0.02;

  platform::SetBaseDir(home.path());
  zorvan::SetSetting("audio.out", speaker);
  zorvan::SetSetting("config.service-url", "https://127.0.0.1:9/config");
  zorvan::SetSetting("log.collector-url", "https://127.0.0.1:9/evlog/report");
  SpeechServiceFixture service("key1");
  service.RouteLibraryHere();

  ASSERT_EQ(NimbrelVoice_CreateInstance(), NV_OK);
  ASSERT_EQ(NimbrelVoice_SetAppInfo("app1", "key1", "player1"), NV_OK);
  ASSERT_EQ(NimbrelVoice_Init(), NV_OK);
  ASSERT_EQ(NimbrelVoice_SetMode(NV_MODE_MESSAGES), NV_OK);

  // Each run: the answer cut at its own seeded boundaries (from a few to hundreds of pieces).
  const struct {
    uint32_t seed;
    size_t cuts;
  } runs[] = {{1, 0}, {2, 3}, {3, 40}, {4, 400}, {5, 1500}};
  struct Played {
    uint64_t startNs, endNs;
  };
  std::vector<Played> played;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.seed);
    service.Script("/api/v1/rtts", {SpeechServiceFixture::StreamAnswer(
                                       body, SpeechServiceFixture::RandomCuts(body.size(), run.seed, run.cuts))});
    const uint64_t startNs = platform::MonotonicNs();
    ASSERT_EQ(NimbrelVoice_TextToStreamSpeechStart("Streamed speech reaches the speaker.", "en-female", 10000), NV_OK);
    int code = 0, detail = -1;
    ASSERT_TRUE(PollStreamResult(&code, &detail, static_cast<int>(seconds * 1000) + 10000));
    EXPECT_EQ(code, NM_ON_STREAM_SPEECH_DONE);
    EXPECT_EQ(detail, 0);
    PollAway(500);  // the tail leaves the render buffers
    played.push_back({startNs, platform::MonotonicNs()});
  }

  // A slow stream stopped after a second: the speaker falls silent.
  std::vector<size_t> cuts;
  for (size_t at = 1000; at < body.size(); at += 1000) cuts.push_back(at);
  service.Script("/api/v1/rtts", {SpeechServiceFixture::StreamAnswer(body, cuts, 150)});
  const uint64_t slowStartNs = platform::MonotonicNs();
  ASSERT_EQ(NimbrelVoice_TextToStreamSpeechStart("Stopped speech.", "en-female", 30000), NV_OK);
  PollAway(1200);
  const uint64_t stopNs = platform::MonotonicNs();
  ASSERT_EQ(NimbrelVoice_TextToStreamSpeechStop(), NV_OK);
  int code = 0, detail = -1;
  ASSERT_TRUE(PollStreamResult(&code, &detail, 5000));
  EXPECT_EQ(code, NM_ON_STREAM_SPEECH_DONE);
  const uint64_t resultNs = platform::MonotonicNs();
  PollAway(1500);
  const uint64_t quietEndNs = platform::MonotonicNs();
  NimbrelVoice_Deinit();

  platform::sound::WavClip ear;
  ASSERT_TRUE(platform::sound::ReadWavFile(speaker, &ear, &error)) << error;
  ASSERT_TRUE(ear.clock.hasFirstFrame);
  // The first run is the speech that was spoken ...
  nvdemo::TimedSignal spoken;
  spoken.rate = said.rate;
  spoken.startNs = played[0].startNs;
  for (int16_t v : said.samples) spoken.samples.push_back(v / 32768.0f);
  const nvdemo::TimedSignal heard = nvdemo::HeardSignal(ear.samples, ear.rate, ear.channels, ear.clock.firstFrameNs);
  nvdemo::MatchOptions options;
  options.maxDelayMs = 2000;
  const nvdemo::MatchResult match = nvdemo::MatchHeard(spoken, heard, options);
  ASSERT_TRUE(match.ok) << match.error;
  EXPECT_GE(match.similarity, 0.7);
  EXPECT_GT(match.overlapSeconds, seconds * 0.6);
  // ... and every other split plays it again: the aligned waveforms match (a lost, doubled or
  // damaged packet would shift or spoil everything after it).
  const std::vector<float> first = SpeakerBetween(ear, played[0].startNs, played[0].endNs);
  double worst = 1;
  for (size_t i = 1; i < played.size(); ++i) {
    long lag = 0;
    const double c = AlignedCorrelation(first, SpeakerBetween(ear, played[i].startNs, played[i].endNs), &lag);
    worst = std::min(worst, c);
    EXPECT_GT(c, 0.99) << "run " << i << " (lag " << lag << ") plays other audio";
  }
  const double before = Rms(SpeakerBetween(ear, slowStartNs + 400000000ull, stopNs));
  const double after = Rms(SpeakerBetween(ear, resultNs + 300000000ull, quietEndNs));
  EXPECT_GT(before, 0.01) << "the slow stream played until the stop";
  EXPECT_LT(after, 1e-4) << "nothing plays after the stop";
  std::printf(
      "streamed speech: %zu packets (%.1f s) in %zu splits; first split against the spoken text: delay %.0f ms, "
      "envelope correlation %.2f over %.1f s; waveform correlation between splits at least %.4f; speaker level %.3f "
      "before the stop, %.5f after it (stop to result %.0f ms)\n",
      packets.size(), seconds, played.size(), match.delayMs, match.similarity, match.overlapSeconds, worst, before,
      after, (resultNs - stopNs) / 1e6);
}

}  // namespace
