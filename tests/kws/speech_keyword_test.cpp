// The keyword model made here (tools/kws_train/keywords.bin) on espeak-ng speech through the
// key-voice path: each keyword is found, by its own label, alone and inside a sentence, in two
// voices; sentences without a keyword (also with words that share sounds with one) give nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "kws/DecManage.h"
#include "platform/sound/wav.h"
#include "recogniser_test_util.h"
#include "tests/support/test_support.h"

namespace {

const std::string kModelFolder = NV_SOURCE_DIR "/tools/kws_train";
const char* const kModel = "keywords.bin";

std::vector<int16_t> Spoken(const nvtest::TempDir& dir, const std::string& text, const std::string& voice) {
  const std::string wav = dir.File("speech.wav");
  if (!nvtest::Speak(text, voice, wav, "pad 0.8 1")) return {};
  platform::sound::WavClip clip;
  std::string error;
  if (!platform::sound::ReadWavFile(wav, &clip, &error)) return {};
  // The microphone's own faint noise under the voice.
  std::vector<int16_t> noise = kwstest::Noise(static_cast<int>(clip.samples.size() / 16), 20.0, 7);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<int16_t>(noise[i] + clip.samples[i]);
  return noise;
}

// The keywords found, in order, with a new utterance after each.
std::vector<std::string> Found(const std::vector<int16_t>& pcm) {
  kws::DecManage m;
  std::vector<std::string> found;
  if (m.Init(kModelFolder.c_str(), kModel, nullptr) != 0 || m.Begin() != 0) return {"<refused>"};
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  for (size_t at = 0; at + kwstest::kChunk <= pcm.size() * 2; at += kwstest::kChunk) {
    const int r = m.Decode(bytes + at, kwstest::kChunk);
    if (r < 0) return {"<failed>"};
    if (r == 1) {
      std::string w = m.WfstNetwork()->Graph(m.WfstNetwork()->Current()).OutSym(m.KeywordLabel());
      for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      found.push_back(w);
      m.Begin();
    }
  }
  return found;
}

TEST(SpeechKeywords, EachKeywordIsFoundByItsLabel) {
  nvtest::TempDir dir;
  struct Case {
    const char* text;
    const char* keyword;
  } cases[] = {
      {"grenade", "grenade"},
      {"regroup", "regroup"},
      {"ambush", "ambush"},
      {"everyone throw a grenade now", "grenade"},
      {"we regroup at the bridge", "regroup"},
      {"watch out, an ambush near the river", "ambush"},
  };
  for (const char* voice : {"en-us", "en-gb-x-rp+m3"}) {
    for (const Case& c : cases) {
      const std::vector<int16_t> pcm = Spoken(dir, c.text, voice);
      ASSERT_FALSE(pcm.empty()) << "espeak-ng and sox are needed";
      EXPECT_EQ(Found(pcm), std::vector<std::string>{c.keyword}) << c.text << " (" << voice << ")";
    }
  }
}

TEST(SpeechKeywords, SentencesWithoutAKeywordGiveNothing) {
  nvtest::TempDir dir;
  const char* sentences[] = {
      "the squad meets at the bridge when the sun goes down, bring the maps and the radio",
      "our group will wait behind the green bush until the raid is over",
      "could you please tell me where the nearest train station is",
      "the brigade marched in the parade past the grey ambulance",
  };
  for (const char* voice : {"en-us", "en-gb-x-rp+m3"}) {
    for (const char* s : sentences) {
      const std::vector<int16_t> pcm = Spoken(dir, s, voice);
      ASSERT_FALSE(pcm.empty()) << "espeak-ng and sox are needed";
      EXPECT_TRUE(Found(pcm).empty()) << s << " (" << voice << ")";
    }
  }
}

}  // namespace
