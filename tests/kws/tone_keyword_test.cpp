// The built-in tone keyword (tone A, then tone B, in background noise) in WFST and in grammar
// mode: it is found where it is played and nowhere else, also not in speech; and every corrupt
// variant of both models is refused without harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kws/DecManage.h"
#include "platform/sound/wav.h"
#include "recogniser_test_util.h"
#include "tests/support/test_support.h"
#include "tools/kws_model/model_writer.h"

namespace {

using kwsmodel::ToneKeywordAudio;

std::vector<int16_t> Part(const std::vector<int16_t>& x, int fromMs, int toMs) {
  return std::vector<int16_t>(x.begin() + fromMs * 16, x.begin() + toMs * 16);
}

class ToneKeyword : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    kwsmodel::ToneOptions o;
    o.grammarMode = GetParam();
    model = kwstest::WriteModel(dir, kwsmodel::ToneKeyword(o));
  }
  nvtest::TempDir dir;
  std::string model;
};

TEST_P(ToneKeyword, FoundWhereItIsPlayed) {
  const std::vector<int16_t> key = ToneKeywordAudio(1000, 300, 1000);
  const std::vector<int16_t> other = ToneKeywordAudio(1000, 300, 1000, 100.0, 9);
  struct Case {
    const char* name;
    std::vector<int16_t> audio;
    size_t hits;
  } cases[] = {
      {"keyword", key, 1},
      {"shorter tones", ToneKeywordAudio(1000, 200, 1000), 1},
      {"longer tones", ToneKeywordAudio(1000, 500, 1000), 1},
      {"louder noise", ToneKeywordAudio(1000, 300, 1000, 600.0), 1},
      {"twice", kwstest::Join(key, other), 2},
      {"tone B first", ToneKeywordAudio(1000, 300, 1000, 100.0, 1, true), 0},
      {"tone A alone", kwstest::Join(Part(key, 0, 1300), kwstest::Noise(1300)), 0},
      {"tone B alone", kwstest::Join(Part(key, 0, 1000), Part(key, 1300, 2600)), 0},
      {"a second between", kwstest::Join(kwstest::Join(Part(key, 0, 1300), kwstest::Noise(1000)), Part(key, 1300, 2600)), 0},
      {"noise", kwstest::Noise(4000), 0},
  };
  for (const Case& c : cases) {
    const kwstest::Pass p = kwstest::Run(dir, model, c.audio);
    EXPECT_EQ(p.hits.size(), c.hits) << c.name;
    EXPECT_EQ(p.failures, 0) << c.name;
  }
  // The hit comes soon after the switch to tone B at 1.3 s (decoding runs 100 ms behind).
  const kwstest::Pass p = kwstest::Run(dir, model, key);
  ASSERT_EQ(p.hits.size(), 1u);
  EXPECT_GT(p.hits[0] * 20, 1300);
  EXPECT_LT(p.hits[0] * 20, 1900);
}

TEST_P(ToneKeyword, NotFoundInSpeech) {
  const char* sentences[][2] = {
      {"the weather today is quite nice so we might go to the beach", "en"},
      {"could you please tell me where the nearest train station is", "en-us"},
      {"seven hundred and forty two people came to watch the match", "de"},
      {"listen to the wind blowing through the trees at night", "fr"},
  };
  for (const auto& s : sentences) {
    const std::string wav = dir.File("speech.wav");
    ASSERT_TRUE(nvtest::Speak(s[0], s[1], wav)) << "espeak-ng and sox are needed";
    platform::sound::WavClip clip;
    std::string error;
    ASSERT_TRUE(platform::sound::ReadWavFile(wav, &clip, &error)) << error;
    // The microphone's own noise under the voice.
    std::vector<int16_t> audio = kwstest::Noise(static_cast<int>(clip.samples.size() / 16), 100.0, 3);
    for (size_t i = 0; i < clip.samples.size() && i < audio.size(); ++i) {
      audio[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, audio[i] + clip.samples[i])));
    }
    const kwstest::Pass p = kwstest::Run(dir, model, kwstest::Join(kwstest::Noise(1000), audio));
    EXPECT_TRUE(p.hits.empty()) << s[0] << " (" << s[1] << ")";
  }
}

TEST_P(ToneKeyword, CorruptVariantsAreRefused) {
  kwsmodel::ToneOptions o;
  o.grammarMode = GetParam();
  o.gapFrames = 4;  // a smaller file, the same sections
  const std::vector<kwsmodel::Variant> variants = kwsmodel::CorruptVariants(kwsmodel::ToneKeyword(o));
  ASSERT_GT(variants.size(), 100u);
  const std::vector<uint8_t> good = kwsmodel::Write(kwsmodel::ToneKeyword(o));
  kws::DecManage accepted;
  ASSERT_EQ(accepted.InitBytes(good.data(), good.size(), dir.path().c_str(), nullptr), 0);
  for (const kwsmodel::Variant& v : variants) {
    kws::DecManage m;
    EXPECT_EQ(m.InitBytes(v.bytes.data(), v.bytes.size(), dir.path().c_str(), nullptr), -1) << v.name;
    // A refused model never decodes.
    EXPECT_EQ(m.Begin(), -1) << v.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ToneKeyword, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Grammar" : "Wfst"; });

}  // namespace
