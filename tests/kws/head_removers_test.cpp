// Leading flat-signal removal and prompt-tone removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kws/SpeechFeatureStages.h"
#include "kws_test_util.h"

namespace {

using UL_SR::FeatExtractor::DiRemover;
using UL_SR::FeatExtractor::ZeroHeadRemover;
using kwstest::Bytes;

// Each Extract call replaces the content of out, so the pieces are gathered in all. The closing
// call with empty input is the flush: a stage that is still holding bytes gives them up there, and
// without it a short utterance would be lost.
std::string Through(UL_SR::FeatExtractor::IExtractor& stage, const std::string& bytes, size_t chunk) {
  std::string all, out;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    stage.Extract(bytes.substr(at, chunk), out);
    all += out;
  }
  stage.Extract(std::string(), out);
  return all + out;
}

std::vector<int16_t> Concat(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ZeroHeadRemover, DropsTheFlatHead) {
  struct Case {
    const char* name;
    std::vector<int16_t> pcm;
    size_t firstKeptSample;  // size(): nothing comes out
  };
  std::vector<int16_t> step = Concat(std::vector<int16_t>(100, 0), std::vector<int16_t>(50, 1000));
  std::vector<int16_t> alternating;
  for (int i = 0; i < 200; ++i) alternating.push_back(static_cast<int16_t>(i & 1));
  // Window starts advance by two samples: in the step case a window at 97 would hold 0, 0, 0, 1000
  // and be kept like 0, 0, 0, 5, yet the output begins at 98. A difference of 1 still counts as
  // flat, one of 10 does not.
  const Case cases[] = {
      {"all zero", std::vector<int16_t>(1000, 0), 1000},
      {"zeros then a step", step, 98},  // the window of samples 98..101 is the first that is not flat
      {"0, 1 alternating is flat", alternating, 200},
      {"0, 0, 0, 5 is not", {0, 0, 0, 5, 0, 0}, 0},
      {"a constant level is flat", Concat(std::vector<int16_t>(64, -300), {-300, -290, 400, 400, 400}), 62},
  };
  for (const Case& c : cases) {
    // Chunks of 2 bytes are shorter than a window and chunks of 7 split a sample, so the result
    // must not depend on where the input is cut.
    for (size_t chunk : {2u, 7u, 64u, 4096u}) {
      ZeroHeadRemover stage;
      const std::string in = Bytes(c.pcm);
      // Samples are two bytes wide. With nothing kept, substr starts exactly at the end, which is
      // valid and gives an empty string.
      EXPECT_EQ(Through(stage, in, chunk), in.substr(2 * c.firstKeptSample)) << c.name << ", chunk " << chunk;
    }
  }
  // After the head every chunk passes unchanged, until a reset.
  ZeroHeadRemover stage;
  std::string out;
  stage.Extract(Bytes({0, 0, 0, 9, 9, 9}), out);
  stage.Extract(Bytes({0, 0, 0, 0, 0, 0}), out);
  EXPECT_EQ(out, Bytes({0, 0, 0, 0, 0, 0}));
  stage.Reset();
  stage.Extract(Bytes({0, 0, 0, 0, 0, 0}), out);
  EXPECT_TRUE(out.empty());
}

// 16 kHz: a 1500 Hz tone over the samples before toneEnd, then a louder 400 Hz tone.
std::vector<int16_t> ToneHead(int toneEnd, int total) {
  std::vector<int16_t> x = kwstest::Sine(total, 16000, 1500.0, 8000.0);
  const std::vector<int16_t> after = kwstest::Sine(total, 16000, 400.0, 12000.0);
  // The second tone keeps its phase from sample 0. With toneEnd at 0 it fills the whole signal,
  // with toneEnd at total it is absent.
  for (int i = toneEnd; i < total; ++i) x[i] = after[i];
  return x;
}

TEST(DiRemover, CutsThePromptTone) {
  struct Case {
    const char* name;
    int toneEnd;
    int cutSamples;
  } cases[] = {
      {"tone in frames 0 to 5", 832, (5 + 1) * 128 + 256},
      {"tone over all ten frames", 20000, (9 + 1) * 128 + 256},
      {"one matching frame only", 200, 0},
      {"no tone", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string in = Bytes(ToneHead(c.toneEnd, 20000));
    DiRemover stage(16000);
    EXPECT_EQ(stage.Detect(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size())), 2 * c.cutSamples)
        << c.name;
    // 640 bytes need many calls before the decision, 10049 pass the threshold in the first call
    // and split a sample, and 40000 are the whole input.
    for (size_t chunk : {640u, 10049u, 40000u}) {
      DiRemover s(16000);
      EXPECT_EQ(Through(s, in, chunk), in.substr(2 * c.cutSamples)) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(DiRemover, DecidesOnceThresholdBytesAreHeld) {
  const std::string in = Bytes(ToneHead(832, 16000));
  DiRemover stage(16000);
  std::string out;
  for (int chunk = 1; chunk <= 16; ++chunk) {
    // The sixteenth call releases everything held minus the cut: (5 + 1) * 128 + 256 = 1024
    // samples, or 2048 bytes, leaving 8192.
    stage.Extract(in.substr(640 * (chunk - 1), 640), out);
    // 15 chunks hold 9600 bytes, 16 hold 10240 > 10048.
    EXPECT_EQ(out.size(), chunk < 16 ? 0u : 10240u - 2048u) << chunk;
  }
  stage.Extract(in.substr(10240, 640), out);
  EXPECT_EQ(out, in.substr(10240, 640));
  // A short utterance comes out uncut at the flush; an 8 kHz tone is found at bin 49.
  DiRemover shortOne(16000);
  const std::string head = in.substr(0, 6000);
  EXPECT_EQ(Through(shortOne, head, 640), head);
  const std::string at8k = Bytes(kwstest::Sine(4000, 8000, 1531.25, 8000.0));
  DiRemover eight(8000);
  // Bin 49 of 256 at 8 kHz lies at 49 * 31.25 = 1531.25 Hz.
  EXPECT_EQ(eight.Detect(reinterpret_cast<const uint8_t*>(at8k.data()), static_cast<int>(at8k.size())), 2 * 1536);
  DiRemover other(11025);
  EXPECT_EQ(other.Detect(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size())), 0);
}

}  // namespace
