// A voice message end to end through the C interface, with the real audio engine on the virtual
// sound card: the message key from the loopback access server, a recording of the virtual
// microphone, its upload to the loopback message store, its download to a new file and its
// playback to the virtual speaker, which must play what the microphone heard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NimbrelVoice.h"
#include "platform/clock.h"
#include "platform/seam.h"
#include "platform/sound/wav.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/game_poll.h"
#include "tests/support/message_mode.h"
#include "tests/support/message_store_fixture.h"
#include "tests/support/test_support.h"
#include "tools/voice_match/voice_match.h"
#include "utils/src/common/settings.h"

namespace {

using nvtest::PollAway;
using nvtest::PollFor;
using Polled = nvtest::PolledMessage;

TEST(OfflineMessage, RecordedVoiceComesBackFromTheStoreAndPlaysAsItWasSpoken) {
  nvtest::TempDir home;
  const std::string mic = home.File("mic.wav"), speaker = home.File("speaker.wav");
  ASSERT_TRUE(nvtest::Speak("This voice message waits on the store until the squad reads it.", "en-us", mic))
      << "espeak-ng and sox are needed";
  platform::SetBaseDir(home.path());
  zorvan::SetSetting("audio.in", mic);
  zorvan::SetSetting("audio.out", speaker);
  nvtest::AccessServerFixture access;
  nvtest::MessageStoreFixture store;
  store.RouteAddresses();
  zorvan::SetSetting("message.store-port", std::to_string(store.port()));
  // Nothing leaves 127.0.0.1: the services the library would reach point at a closed port.
  ASSERT_NO_FATAL_FAILURE(nvtest::StartInMessageMode(access, store.AccessIps()));
  Polled m;

  // Four seconds of the microphone into a message.
  const std::string message = home.File("message.rec");
  const uint64_t recordStartNs = platform::MonotonicNs();
  ASSERT_EQ(NimbrelVoice_StartRecording(message.c_str(), false), NV_OK);
  PollAway(4000);
  ASSERT_EQ(NimbrelVoice_StopRecording(), NV_OK);
  const uint64_t recordStopNs = platform::MonotonicNs();
  const std::string recorded = nvtest::ReadFile(message);
  ASSERT_GT(recorded.size(), 1000u);

  ASSERT_EQ(NimbrelVoice_UploadRecordedFile(message.c_str(), 10000, false), NV_OK);
  ASSERT_TRUE(PollFor(3, &m, 15000));
  ASSERT_EQ(m.arg1, NM_ON_UPLOAD_SUCC);
  EXPECT_EQ(m.text, message);
  const std::string fileId = m.data;
  ASSERT_FALSE(fileId.empty());
  EXPECT_EQ(store.File(fileId), recorded);

  const std::string copy = home.File("copy.rec");
  ASSERT_EQ(NimbrelVoice_DownloadRecordedFile(fileId.c_str(), copy.c_str(), 10000, false), NV_OK);
  ASSERT_TRUE(PollFor(4, &m, 15000));
  ASSERT_EQ(m.arg1, NM_ON_DOWNLOAD_SUCC);
  EXPECT_EQ(m.data, fileId);
  ASSERT_EQ(nvtest::ReadFile(copy), recorded);

  const uint64_t playStartNs = platform::MonotonicNs();
  ASSERT_EQ(NimbrelVoice_PlayRecordedFile(copy.c_str()), NV_OK);
  ASSERT_TRUE(PollFor(7, &m, 15000));
  EXPECT_EQ(m.arg1, NM_ON_PLAYFILE_DONE);
  EXPECT_EQ(m.text, copy);
  PollAway(500);  // the tail leaves the render buffers
  const uint64_t playEndNs = platform::MonotonicNs();

  // What the microphone heard while recording, laid from one second before the playback began;
  // the speaker's timeline against it.
  platform::sound::WavClip mouth, ear;
  std::string error;
  ASSERT_TRUE(platform::sound::ReadWavFile(mic, &mouth, &error)) << error;
  ASSERT_TRUE(platform::sound::ReadWavFile(speaker, &ear, &error)) << error;
  ASSERT_TRUE(ear.clock.hasClipStart && ear.clock.hasFirstFrame);
  nvdemo::TimedSignal said =
      nvdemo::SpokenSignal(mouth.samples, mouth.rate, mouth.channels, ear.clock.clipStartNs, recordStopNs);
  const uint64_t from = recordStartNs > said.startNs ? recordStartNs - said.startNs : 0;
  const size_t skip = static_cast<size_t>(from * said.rate / 1000000000ull);
  ASSERT_LT(skip, said.samples.size());
  said.samples.erase(said.samples.begin(), said.samples.begin() + static_cast<long>(skip));
  constexpr uint64_t kLeadNs = 1000000000ull;
  said.startNs = playStartNs - kLeadNs;
  const nvdemo::TimedSignal heard = nvdemo::HeardSignal(ear.samples, ear.rate, ear.channels, ear.clock.firstFrameNs);
  nvdemo::MatchOptions options;
  options.maxDelayMs = 3000;
  const nvdemo::MatchResult match = nvdemo::MatchHeard(said, heard, options);
  ASSERT_TRUE(match.ok) << match.error;
  std::printf(
      "offline message: %zu bytes recorded in %.1f s, played in %.1f s; speaker against microphone: "
      "delay %.0f ms (playback start to speaker, less recording start to file), envelope correlation %.2f "
      "over %.1f s of speech\n",
      recorded.size(), (recordStopNs - recordStartNs) / 1e9, (playEndNs - playStartNs) / 1e9,
      match.delayMs - kLeadNs / 1e6, match.similarity, match.overlapSeconds);
  EXPECT_GE(match.similarity, 0.5);
  EXPECT_GT(match.overlapSeconds, 2.0);
  NimbrelVoice_Deinit();
}

}  // namespace
