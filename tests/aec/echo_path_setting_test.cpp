// The virtual sound card's echo-path setting: its text, and the path it gives the default
// speaker and microphone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/card.h"
#include "platform/sound/echo_path_setting.h"
#include "tests/support/test_support.h"

namespace snd = platform::sound;

namespace {

// A setting is a whole number of milliseconds up to 1000, a comma and a loss up to 200 dB. Blanks
// may surround a number but not split it, and signs, exponents and extra fields are refused. Empty
// or blank text is valid and means that no path is set.
TEST(EchoPathSetting, TextsItTakesAndTextsItRefuses) {
  struct Case {
    const char* text;
    bool ok;
    bool set;
    uint32_t delayMs;
    float lossDb;
  } cases[] = {
      {"80,6", true, true, 80, 6.f},         {" 80 , 6.5 ", true, true, 80, 6.5f}, {"0,0", true, true, 0, 0.f},
      {"1000,200", true, true, 1000, 200.f}, {"", true, false, 0, 0.f},           {"  ", true, false, 0, 0.f},
      {"80", false},                         {"80,", false},                       {",6", false},
      {"80,6,1", false},                     {"1001,6", false},                    {"-5,6", false},
      {"80,-6", false},                      {"80,abc", false},                    {"8 0,6", false},
      {"80,6e1", false},                     {"80,201", false},                    {"80,1.2.3", false},
      {"80,.", false},                       {"99999999999,6", false},
  };
  for (const Case& c : cases) {
    snd::EchoPathSetting s;
    // A value that no case expects, so it shows whether the parser wrote to the setting: it must
    // survive a refusal and be replaced on success, even by the 0 of an empty text.
    s.delayMs = 7;
    ASSERT_EQ(c.ok, snd::ParseEchoPathSetting(c.text, &s)) << '"' << c.text << '"';
    if (!c.ok) {
      EXPECT_EQ(7u, s.delayMs) << "a refused text changes nothing";
      continue;
    }
    // This flag is what separates "0,0", a path without delay or loss, from an empty text, since
    // both give zeros.
    EXPECT_EQ(c.set, s.set) << c.text;
    EXPECT_EQ(c.delayMs, s.delayMs) << c.text;
    EXPECT_FLOAT_EQ(c.lossDb, s.lossDb) << c.text;
  }
}

TEST(EchoPathSetting, TheDefaultMicrophoneHearsTheDefaultSpeakerLateAndQuieter) {
  nvtest::ManualClock clock;
  snd::SoundCard& card = snd::Card();
  // Reset here and again at the end, so that the echo path neither meets earlier card settings nor
  // remains for later users of the card.
  card.ResetToDefaults();
  card.SetManualNotifications(true);
  std::string error;
  EXPECT_EQ(snd::kErrInvalidArg, snd::ApplyEchoPathSetting(card, "80;6", &error));
  EXPECT_FALSE(error.empty());
  ASSERT_EQ(snd::kOk, snd::ApplyEchoPathSetting(card, "40,6", &error)) << error;

  std::wstring mic, speaker;
  ASSERT_TRUE(card.GetDefaultEndpoint(snd::Flow::kCapture, snd::Role::kConsole, &mic));
  ASSERT_TRUE(card.GetDefaultEndpoint(snd::Flow::kRender, snd::Role::kConsole, &speaker));
  std::unique_ptr<snd::PlaybackDevice> playback;
  std::unique_ptr<snd::CaptureDevice> capture;
  std::unique_ptr<snd::RenderBuffer> render;
  std::unique_ptr<snd::CaptureBuffer> recorded;
  ASSERT_EQ(snd::kOk, card.OpenPlaybackDevice(nullptr, &playback));
  ASSERT_EQ(snd::kOk, card.OpenCaptureDevice(nullptr, &capture));
  // 32000 bytes are one second of 16-bit mono at 16 kHz.
  ASSERT_EQ(snd::kOk, playback->CreateBuffer(snd::PcmFormat(16000, 1), 32000, &render));
  ASSERT_EQ(snd::kOk, capture->CreateBuffer(snd::PcmFormat(16000, 1), 32000, &recorded));
  // 100 ms of a 500 Hz tone at the start of the render buffer, silence after it.
  std::vector<int16_t> played(16000, 0);
  for (int i = 0; i < 1600; ++i) played[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * i / 16000.0));
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  ASSERT_EQ(snd::kOk, render->Lock(0, 32000, &p1, &n1, &p2, &n2));
  std::memcpy(p1, played.data(), n1);
  ASSERT_EQ(snd::kOk, render->Unlock(p1, n1, p2, n2));
  // Capture and playback start at the same reading of the manual clock, so an index in the
  // recording is also the time since playback began.
  ASSERT_EQ(snd::kOk, recorded->Start());
  ASSERT_EQ(snd::kOk, render->Play());
  // 300 ms are 4800 samples, the 9600 bytes locked below.
  clock.AdvanceMs(300);
  std::vector<int16_t> heard(4800);
  ASSERT_EQ(snd::kOk, recorded->Lock(0, 9600, &p1, &n1, &p2, &n2));
  std::memcpy(heard.data(), p1, n1);
  recorded->Unlock(p1, n1, p2, n2);

  auto Rms = [](const std::vector<int16_t>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
    return std::sqrt(e / static_cast<double>(to - from));
  };
  // 40 ms are 640 samples; the window stops 80 samples short of that.
  EXPECT_LT(Rms(heard, 0, 560), 1.0) << "nothing before the path's 40 ms";
  // The heard window is the played one moved by 640 samples, 160 to 800 and 1360 to 2000. Both lie
  // well inside the tone, so its edges do not affect the level.
  const double level = 20 * std::log10(Rms(heard, 800, 2000) / Rms(played, 160, 1360));
  EXPECT_NEAR(-6.0, level, 0.5);
  // The echo ends at 640 + 1600 = 2240, so silence is expected from 2700 on.
  EXPECT_LT(Rms(heard, 2700, 4800), 1.0) << "and nothing after the tone's echo";
  render->Stop();
  recorded->Stop();
  card.ResetToDefaults();
}

}  // namespace
