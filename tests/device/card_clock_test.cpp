// The speaker file of the virtual sound card: the whole timeline from its start, and the clock
// record that lets files of two processes be laid side by side.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/sound/card.h"
#include "platform/sound/wav.h"
#include "tests/device/device_fixtures.h"
#include "tests/support/test_support.h"

namespace snd = platform::sound;
using nvtest::CardFixture;

namespace {

TEST_F(CardFixture, SpeakerFileKeepsSilenceAndCarriesTheClocksOfItsStartAndTheMicrophoneClip) {
  nvtest::TempDir dir;
  const std::wstring spk = DefaultSpeaker(), mic = DefaultMic();
  snd::WavClip voice;
  voice.rate = 16000;
  voice.channels = 1;
  voice.samples.resize(8000);  // 500 ms, looped
  for (size_t i = 0; i < voice.samples.size(); ++i) voice.samples[i] = static_cast<int16_t>(i % 1000 + 1);
  ASSERT_EQ(snd::kOk, card().SetSourceClip(mic, voice, true));

  const uint64_t t0 = platform::MonotonicNs();
  ASSERT_EQ(snd::kOk, card().StartWavSink(spk, dir.File("out.wav")));
  clock.AdvanceMs(100);  // nothing plays yet: silence in the file
  auto cap = OpenCapture(mic, snd::PcmFormat(16000, 1), 32000);
  ASSERT_TRUE(cap);
  ASSERT_EQ(snd::kOk, cap->Start());  // clip frame 0 is captured at t0 + 100 ms
  clock.AdvanceMs(50);
  auto buf = OpenRender(spk, snd::PcmFormat(48000, 2), 96000);
  ASSERT_TRUE(buf);
  WriteRender(*buf, 0, std::vector<int16_t>(48000, 777));
  buf->Play();
  clock.AdvanceMs(100);
  buf->Stop();
  clock.AdvanceMs(50);
  std::vector<int16_t> heard = ReadCapture(*cap, 0, 3200);  // the first 200 ms: the clip from frame 0
  ASSERT_EQ(3200u, heard.size());
  EXPECT_EQ(voice.samples[0], heard[0]);
  EXPECT_EQ(voice.samples[3199], heard[3199]);

  snd::WavClip out;
  std::string error;
  ASSERT_TRUE(snd::ReadWavFile(dir.File("out.wav"), &out, &error)) << error;
  ASSERT_EQ(48000u, out.rate);
  ASSERT_EQ(2 * 48000u * 300 / 1000, out.samples.size());  // 300 ms, silence included
  EXPECT_EQ(0, out.samples[2 * 7199]);                      // before the speaker played
  EXPECT_EQ(777, out.samples[2 * 7200]);                    // at 150 ms
  EXPECT_EQ(777, out.samples[2 * 11999]);
  EXPECT_EQ(0, out.samples[2 * 12000]);  // after it stopped
  ASSERT_TRUE(out.clock.hasFirstFrame);
  EXPECT_EQ(t0, out.clock.firstFrameNs);
  ASSERT_TRUE(out.clock.hasClipStart);
  EXPECT_NEAR(static_cast<double>(t0 + 100000000ull), static_cast<double>(out.clock.clipStartNs), 1000.0);

  // A pause of the capture moves the clip's frame 0 on by the pause (the clip waits meanwhile).
  cap->Stop();
  clock.AdvanceMs(70);
  cap->Start();
  buf->Play();
  clock.AdvanceMs(20);
  buf->Stop();
  ASSERT_TRUE(snd::ReadWavFile(dir.File("out.wav"), &out, &error)) << error;
  EXPECT_NEAR(static_cast<double>(t0 + 170000000ull), static_cast<double>(out.clock.clipStartNs), 1000.0);
  EXPECT_EQ(2 * 48000u * 390 / 1000, out.samples.size());
}

}  // namespace
