// Keyword detection end to end through the C interface, with the real audio engine on the virtual
// sound card: the model in the game's folder, detection switched on, a recording of the virtual
// microphone; the engine's key-voice tap feeds the recogniser, and a hit reaches the game through
// Poll as the keyword report (OnReportPlayer with 24579). Speech without the keyword gives none,
// and stopping the recording then reports "not found" (24580). Both with the tone keyword and with
// the speech model made here (tools/kws_train/keywords.bin) on espeak-ng speech. Each test has
// an instance of its own: the teardown destroys it, so that nothing of one test (a recording, a
// keyword report on its way) reaches the next, in one process or in several.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "NimbrelVoice.h"
#include "engine/src/libAudioDevice/DeviceManager.h"
#include "platform/seam.h"
#include "platform/sound/card.h"
#include "platform/sound/wav.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/NimbrelVoiceInstance.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/game_poll.h"
#include "tests/support/message_mode.h"
#include "tests/support/test_support.h"
#include "tools/kws_model/model_writer.h"
#include "utils/src/common/settings.h"

namespace {

constexpr int kKeywordReport = 27;

using nvtest::PollArgs;

class KeywordThroughTheEngine : public ::testing::Test {
 protected:
  // The C interface keeps its instance until the process ends; the test stops its audio engine
  // (whose threads call the instance back), destroys it and leaves the interface as before
  // NimbrelVoice_CreateInstance.
  void TearDown() override {
    nimbrel_voice::g_nimbrelvoice.store(nullptr);
    nimbrel_voice::NimbrelVoiceEngine* engine = nimbrel_voice::g_pEngine.exchange(nullptr);
    if (engine) engine->Uninit();
    delete engine;
    platform::sound::Card().ResetToDefaults();  // the microphone's clip goes with the test
    zorvan::ClearSetting("audio.in");
    zorvan::ClearSetting("config.service-url");
    zorvan::ClearSetting("log.collector-url");
  }

  // The model as the game ships it, the microphone's clip, the services on a closed local port,
  // and an instance in message mode with its key.
  void Start(const std::vector<int16_t>& microphone, bool speechModel = false) {
    const std::vector<uint8_t> model =
        speechModel ? SpeechModel() : kwsmodel::Write(kwsmodel::ToneKeyword());
    ASSERT_FALSE(model.empty());
    ASSERT_TRUE(kwsmodel::WriteFile(home.File("liblumovoiceembed.bin"), model));
    ASSERT_TRUE(platform::sound::WriteWavFile(home.File("mic.wav"), microphone.data(), microphone.size(), 16000, 1));
    platform::SetBaseDir(home.path());
    zorvan::SetSetting("audio.in", home.File("mic.wav"));
    ZorvanKiv::ApplyUserAudioSettings();  // this clip: the process's first device manager took another's
    ASSERT_NO_FATAL_FAILURE(nvtest::StartInMessageMode(access, nvtest::ClosedAccessIps()));
    ASSERT_EQ(NimbrelVoice_EnableKeyWordsDetect(true), NV_OK);
    ASSERT_EQ(NimbrelVoice_StartRecording(home.File("message.rec").c_str(), false), NV_OK);
  }

  static std::vector<uint8_t> SpeechModel() {
    const std::string bytes = nvtest::ReadFile(NV_SOURCE_DIR "/tools/kws_train/keywords.bin");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  std::vector<int16_t> Spoken(const std::string& text, const std::string& soxEffects) {
    const std::string wav = home.File("speech.wav");
    platform::sound::WavClip clip;
    std::string error;
    if (!nvtest::Speak(text, "en-us", wav, soxEffects) || !platform::sound::ReadWavFile(wav, &clip, &error)) return {};
    return clip.samples;
  }

  nvtest::TempDir home;
  nvtest::AccessServerFixture access;
};

TEST_F(KeywordThroughTheEngine, TheToneKeywordOnTheMicrophoneIsReported) {
  // The clip loops: the keyword comes every 5.6 s.
  Start(kwsmodel::ToneKeywordAudio(2000, 300, 3000));
  const std::vector<int> reports = PollArgs(kKeywordReport, 20000, true);
  ASSERT_FALSE(reports.empty()) << "no keyword report within 20 s";
  EXPECT_EQ(reports[0], NM_ON_KEYWORD_FOUND);
  EXPECT_EQ(NimbrelVoice_StopRecording(), NV_OK);
  // A keyword was reported since the recording began: stopping reports nothing more.
  EXPECT_TRUE(PollArgs(kKeywordReport, 1000, false).empty());
}

TEST_F(KeywordThroughTheEngine, SpeechWithoutTheKeywordIsNotReported) {
  const std::string wav = home.File("speech.wav");
  ASSERT_TRUE(nvtest::Speak("the squad meets at the bridge when the sun goes down, bring the maps and the radio",
                            "en-us", wav))
      << "espeak-ng and sox are needed";
  platform::sound::WavClip clip;
  std::string error;
  ASSERT_TRUE(platform::sound::ReadWavFile(wav, &clip, &error)) << error;
  Start(clip.samples);
  EXPECT_TRUE(PollArgs(kKeywordReport, 12000, false).empty());
  ASSERT_EQ(NimbrelVoice_StopRecording(), NV_OK);
  EXPECT_EQ(PollArgs(kKeywordReport, 3000, true), std::vector<int>{NM_ON_KEYWORD_NOT_FOUND});
}

TEST_F(KeywordThroughTheEngine, TheSpokenKeywordOnTheMicrophoneIsReported) {
  // Two seconds of silence, the sentence, three seconds of silence; the clip loops.
  const std::vector<int16_t> clip = Spoken("we regroup at the bridge", "pad 2 3");
  ASSERT_FALSE(clip.empty()) << "espeak-ng and sox are needed";
  Start(clip, true);
  const std::vector<int> reports = PollArgs(kKeywordReport, 20000, true);
  ASSERT_FALSE(reports.empty()) << "no keyword report within 20 s";
  EXPECT_EQ(reports[0], NM_ON_KEYWORD_FOUND);
  EXPECT_EQ(NimbrelVoice_StopRecording(), NV_OK);
}

TEST_F(KeywordThroughTheEngine, ASpokenSentenceWithoutAKeywordIsNotReported) {
  const std::vector<int16_t> clip = Spoken("our group will wait behind the bridge until the sun goes down", "pad 1 1");
  ASSERT_FALSE(clip.empty()) << "espeak-ng and sox are needed";
  Start(clip, true);
  EXPECT_TRUE(PollArgs(kKeywordReport, 12000, false).empty());
  ASSERT_EQ(NimbrelVoice_StopRecording(), NV_OK);
  EXPECT_EQ(PollArgs(kKeywordReport, 3000, true), std::vector<int>{NM_ON_KEYWORD_NOT_FOUND});
}

}  // namespace
