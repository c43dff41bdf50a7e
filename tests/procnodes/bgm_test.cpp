// The background-music source: file types, MP3 playback into the capture stream and the playback
// mixer's music ring, the end of a file, ADTS headers, volume and the silence while stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/src/framework/aud_cap_play_bgm.h"
#include "engine/src/framework/play_mix.h"
#include "tests/procnodes/procnode_fixtures.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;

namespace {

// An ADTS header: sampling index, channel configuration, frame length.
std::vector<uint8_t> Adts(int index, int channels, int length) {
  return {0xFF, 0xF1, static_cast<uint8_t>((1 << 6) | (index << 2) | (channels >> 2)),
          static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3)), static_cast<uint8_t>(length >> 3),
          static_cast<uint8_t>(((length & 7) << 5) | 0x1F), 0xFC};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class BgmTest : public proctest::NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    bgm.SetEngineCtx(ctx.get());
    bgm.SetNext(0, &capMix);
    bgm.SetMusicLink(&mixer);
    mixer.SetNext(0, &speaker);
    mixer.SetRenderNode(&device);
  }
  // One capture tick and one render tick; whether the source delivered a frame.
  bool Tick() {
    size_t before = capMix.frames.size();
    EXPECT_GE(bgm.Process(nullptr), 0);
    mixer.MixEnd();
    return capMix.frames.size() > before;
  }
  nvtest::TempDir dir;
  CAudCapPlayBGM bgm;
  CPlayMix mixer;
  proctest::FakeRender device;
  nvtest::SinkNode capMix, speaker;
};

TEST_F(BgmTest, TheExtensionChoosesTheReader) {
  struct {
    const char* path;
    int codec;
  } cases[] = {{"/music/Song.MP3", 4110}, {"x.aac2", 4106}, {"x.amr", 4109}, {"x.flac", 0},
               {"/music.d/noext", 0},     {"x.", 0},        {"x.ab", 0},      {"x.abcdef", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.codec, bgm.CheckStreamType(c.path)) << c.path;
}

TEST_F(BgmTest, VolumeIsClampedTo12And800Percent) {
  struct {
    int in, out;
  } cases[] = {{-5, 12}, {1000, 800}, {50, 50}, {0, 0}, {800, 800}};
  for (const auto& c : cases) {
    bgm.SetVolume(c.in);
    EXPECT_EQ(c.out, bgm.GetVolume()) << c.in;
  }
  EXPECT_EQ(-1, CmdInt(bgm, 5029, "AudCapPlayBGM", 300));  // handled, then refused by the base
  EXPECT_EQ(300, bgm.GetVolume());
  int32_t format[2] = {48000, 2};
  EXPECT_EQ(-1, CmdData(bgm, 5030, "AudCapPlayBGM", format, sizeof(format)));
  // The capture format now decides the frames: a silent tick is 20 ms of 48 kHz stereo.
  Tick();
  ASSERT_EQ(1u, capMix.frames.size());
  EXPECT_EQ(3840u, capMix.frames[0].size());
}

TEST_F(BgmTest, AnMp3ReachesTheCaptureMixerEveryTickAndTheSpeakerWithLocalPlayback) {
  const std::string path = dir.File("music.mp3");
  proctest::WriteMp3(path, 1.0, 8000);
  bgm.SetCapFormat(16000, 1);
  bgm.SetPlayPath(path.c_str());
  EXPECT_EQ(0, bgm.GetPlayState());
  EXPECT_EQ(44100, bgm.FileSampleRate());
  EXPECT_EQ(2, bgm.FileChannels());
  EXPECT_EQ(3528, bgm.GetFileFrameBytes());
  ASSERT_TRUE(bgm.PlayBgm(true));
  bgm.EnableLocalPlay(true);
  EXPECT_TRUE(mixer.IsBgmPlaying());
  bgm.SetVolume(50);

  int ticks = 0;
  while (Tick()) ASSERT_LT(++ticks, 100) << "the file does not end";
  // Every tick until the end gave a frame of the capture format, at the set volume.
  EXPECT_GE(ticks, 50);
  EXPECT_LE(ticks, 56);
  EXPECT_EQ(1, bgm.GetPlayState());
  EXPECT_FALSE(bgm.IsPlaying());
  for (const auto& f : capMix.frames) ASSERT_EQ(640u, f.size());
  std::vector<int16_t> music = capMix.Samples();
  EXPECT_NEAR(4000 / std::sqrt(2.0), proctest::Rms(music, 16000 * 2 / 10, 16000 * 8 / 10), 4000 * 0.07);
  // The last frame was the rest of the file, zero-padded.
  EXPECT_EQ(0, music.back());
  // The player heard the same music.
  std::vector<int16_t> heard = speaker.Samples();
  ASSERT_GE(heard.size(), music.size());
  EXPECT_EQ(-1, nvtest::FirstDiff(music, std::vector<int16_t>(heard.begin(), heard.begin() + music.size())));
  EXPECT_EQ(1u, events.Of(32).size());  // the end of the file

  // Stopped: silent frames, and the music ring never holds more than one frame of silence.
  bgm.EnableLocalPlay(false);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(Tick());
  EXPECT_EQ(std::vector<uint8_t>(640, 0), capMix.frames.back());
  EXPECT_LE(mixer.GetBgmBytes(), 640);
  EXPECT_FALSE(bgm.PlayBgm(true));  // the file is closed
}

TEST_F(BgmTest, ReadingWaitsWhileThePlayerHasNotHeardTheMusic) {
  const std::string path = dir.File("music.mp3");
  proctest::WriteMp3(path, 1.0, 8000);
  bgm.SetPlayPath(path.c_str());
  bgm.PlayBgm(true);
  bgm.EnableLocalPlay(true);
  mixer.SetBgmPlaying(false);  // the render side does not take the music
  for (int i = 0; i < 30; ++i) ASSERT_EQ(0, bgm.Process(nullptr));
  EXPECT_EQ(11u, capMix.frames.size());  // 11 x 640 bytes exceed 6400: then nothing more
  EXPECT_EQ(11 * 640, mixer.GetBgmBytes());
}

TEST_F(BgmTest, AdtsHeadersAreReadAndABadFrameEndsPlayback) {
  // 22050 Hz in the header means 44100 Hz; an ID3 tag in front is skipped.
  std::vector<uint8_t> file = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5};
  std::vector<uint8_t> h = Adts(7, 2, 100);
  file.insert(file.end(), h.begin(), h.end());
  file.resize(file.size() + 93, 0x55);
  const std::string good = dir.File("music.aac");
  WriteBytes(good, file);
  bgm.SetPlayPath(good.c_str());
  EXPECT_EQ(0, bgm.GetPlayState());
  EXPECT_EQ(44100, bgm.FileSampleRate());
  EXPECT_EQ(2, bgm.FileChannels());
  EXPECT_EQ(static_cast<int>(44100 / 1024.0 * 100) * 8, bgm.FileBitRate());
  // This build has no AAC codec: the first frame cannot be decoded and playback ends.
  ASSERT_TRUE(bgm.PlayBgm(true));
  EXPECT_FALSE(Tick());
  EXPECT_EQ(1, bgm.GetPlayState());
  ASSERT_EQ(1u, events.Of(32).size());
  EXPECT_EQ(-1, events.Of(32)[0].p1);
  EXPECT_TRUE(Tick());  // silent frames from now on

  // Headers that cannot be a frame: too short a frame length, a bad rate index, no sync.
  struct {
    std::vector<uint8_t> header;
    bool opens;
  } cases[] = {{Adts(4, 2, 5), true}, {Adts(12, 2, 100), false}, {{0xFF, 0x00, 0, 0, 0, 0, 0}, false},
               {Adts(4, 0, 100), false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = c.header;
    bytes.resize(20000, 0xAA);  // more than a buffer holds
    const std::string bad = dir.File("bad.aac");
    WriteBytes(bad, bytes);
    bgm.SetPlayPath(bad.c_str());
    EXPECT_EQ(c.opens ? 0 : 1, bgm.GetPlayState());
    EXPECT_EQ(c.opens, bgm.PlayBgm(true));
    for (int i = 0; i < 3; ++i) Tick();  // never reads past its buffer
    EXPECT_EQ(1, bgm.GetPlayState());
  }
}

TEST_F(BgmTest, PathsThatCannotBePlayed) {
  nvtest::LogCapture log;
  std::string longPath(260, 'a');
  bgm.SetPlayPath(longPath.c_str());
  EXPECT_TRUE(log.Contains("CAudCapPlayBGM::SetPlayPath path is too long."));
  ASSERT_EQ(::mkfifo(dir.File("pipe.mp3").c_str(), 0600), 0);
  for (const char* name : {"missing.mp3", "pipe.mp3"}) {  // a FIFO is refused, not waited on
    log.Clear();
    bgm.SetPlayPath(dir.File(name).c_str());
    EXPECT_TRUE(log.Contains("#### Open play file error.")) << name;
  }
  const std::string flac = dir.File("song.flac");
  WriteBytes(flac, {1, 2, 3});
  bgm.SetPlayPath(flac.c_str());
  EXPECT_TRUE(log.Contains("###### file format error,not support."));
  const std::string junk = dir.File("junk.mp3");
  WriteBytes(junk, std::vector<uint8_t>(5000, 0x11));
  bgm.SetPlayPath(junk.c_str());
  EXPECT_EQ(1, bgm.GetPlayState());
  EXPECT_FALSE(bgm.PlayBgm(true));
  EXPECT_TRUE(Tick());  // not playing: a silent frame
}

}  // namespace
