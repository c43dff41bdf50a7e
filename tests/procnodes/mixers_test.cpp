// The capture mixer and the playback mixer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/src/framework/aud_rnd.h"
#include "engine/src/framework/cap_mix.h"
#include "engine/src/framework/engine_stat.h"
#include "engine/src/framework/play_mix.h"
#include "tests/procnodes/procnode_fixtures.h"
#include "platform/clock.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;

namespace {

// ---- capture mixer ----

class CapMixTest : public proctest::NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    mix.SetEngineCtx(ctx.get());
    mix.SetNext(0, &encoder);
    mix.SetNext(1, &recorder);
  }
  // A source frame captured at `time` with `delay` ms of buffering.
  void Source(const std::vector<int16_t>& pcm, uint32_t time, int delay, uint32_t flags = 0) {
    CDatBuf* b = Frame(pcm, 16000, 1, flags);
    b->SetCaptureTime(time);
    b->SetDelay(delay);
    ASSERT_EQ(0, mix.Process(b));
    b->Release();
  }
  struct Tap : nvtest::SinkNode {
    int Process(CDatBuf* buf) override {
      times.push_back(buf->GetCaptureTime());
      producers.push_back(buf->GetProducerId());
      return SinkNode::Process(buf);
    }
    std::vector<uint32_t> times;
    std::vector<int> producers;
  };
  CapMix mix;
  Tap encoder, recorder;
};

TEST_F(CapMixTest, TwoSourcesOfOneTickBecomeTheirMixWithTheEarlierCaptureTime) {
  std::vector<int16_t> mic(320, 1000), music(320, 2000);
  Source(mic, 1000, 40);
  Source(music, 1000, 10);  // captured later (1000 - 10 > 1000 - 40)
  ASSERT_EQ(0, mix.Flush());
  Source(mic, 2000, 10);
  Source(music, 2000, 60);  // this one is earlier
  ASSERT_EQ(0, mix.Flush());
  ASSERT_EQ(2u, encoder.frames.size());
  ASSERT_EQ(2u, recorder.frames.size());
  std::vector<int16_t> both = encoder.Samples();
  both.resize(320);
  EXPECT_EQ(std::vector<int16_t>(320, static_cast<int16_t>(3000 - 1000.0f * 2000.0f / 32767.0f)), both);
  EXPECT_EQ(1000u, encoder.times[0]);
  EXPECT_EQ(2000u, encoder.times[1]);
  EXPECT_EQ(1, encoder.producers[0]);
  EXPECT_EQ(2u, mix.MixCount());

  // The sources' own buffers are never written: the mixer mixes into its own block.
  CDatBuf* a = Frame(mic, 16000, 1);
  mix.Process(a);
  Source(music, 3000, 0);
  mix.Flush();
  EXPECT_EQ(mic, Pcm(a));
  a->Release();
}

TEST_F(CapMixTest, ALaterSourceOfAnotherLengthIsIgnored) {
  Source(std::vector<int16_t>(320, 1000), 0, 0);
  Source(std::vector<int16_t>(160, 2000), 0, 0);
  mix.Flush();
  ASSERT_EQ(1u, encoder.frames.size());
  EXPECT_EQ(std::vector<int16_t>(320, 1000), encoder.Samples());
}

TEST_F(CapMixTest, WithTheMicrophoneOffTheRecorderGetsSilenceEveryTick) {
  for (int t = 0; t < 3; ++t) ASSERT_EQ(0, mix.Flush());
  EXPECT_TRUE(encoder.frames.empty());
  ASSERT_EQ(3u, recorder.frames.size());
  EXPECT_EQ(std::vector<uint8_t>(640, 0), recorder.frames[2]);
  EXPECT_EQ(DBF_SILENCE, recorder.flags[0]);

  ASSERT_EQ(0, CmdBool(mix, 4003, "capmix", true));
  EXPECT_TRUE(mix.IsEnabled());
  ASSERT_EQ(1u, events.Of(2).size());
  EXPECT_EQ(1, events.Of(2)[0].p1);
  mix.Flush();
  EXPECT_EQ(3u, recorder.frames.size());  // microphone on, nothing captured: nothing sent
  for (int i = 0; i < 20; ++i) {
    Source(std::vector<int16_t>(320, 5), 0, 0);
    mix.Flush();
  }
  auto ev = events.Of(2);
  ASSERT_EQ(2u, ev.size());  // every 20th frame while enabled
  EXPECT_EQ(2, ev[1].p1);
  EXPECT_EQ(-1, CmdInt(mix, 4010, "CapMix", 0));
  EXPECT_EQ(0, CmdInt(mix, 4005, "CapMix", 7));
}

TEST_F(CapMixTest, AnEndOfStreamFirstInItsTickLeavesThroughOutputZeroOnly) {
  ASSERT_EQ(0, CmdBool(mix, 4003, "CapMix", true));
  Source({}, 0, 0, DBF_EOS);
  mix.Flush();
  ASSERT_EQ(1u, encoder.frames.size());
  EXPECT_EQ(DBF_EOS, encoder.flags[0]);
  EXPECT_TRUE(encoder.frames[0].empty());
  EXPECT_TRUE(recorder.frames.empty());
  mix.Flush();  // the output is clear again
  EXPECT_EQ(1u, encoder.frames.size());
}

// ---- playback mixer ----

class PlayMixTest : public proctest::NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    mix.reset(new CPlayMix());
    mix->SetEngineCtx(ctx.get());
    mix->SetNext(0, &render);
    pool.Init(10240);
  }
  void Channel(int ch, const std::vector<int16_t>& pcm, int rate = 16000, int channels = 1, uint32_t flags = 4) {
    mix->SetCurChannel(ch);
    ASSERT_EQ(0, Feed(*mix, pcm, rate, channels, flags));
  }
  std::unique_ptr<CPlayMix> mix;
  nvtest::SinkNode render;
};


TEST_F(PlayMixTest, WholeFramesAreMixedAndAPartialFrameHoldsNobodyBack) {
  Channel(0, std::vector<int16_t>(320, 100));  // 1280 bytes buffered: two frames in one MixEnd
  Channel(0, std::vector<int16_t>(320, 100));
  mix->MixEnd();
  ASSERT_EQ(2u, render.frames.size());
  EXPECT_EQ(640u, render.frames[0].size());
  EXPECT_EQ(DBF_TSO | DBF_FIRST, render.flags[0]);  // the first frame after a reset
  EXPECT_EQ(0u, render.flags[1]);                   // the fill marker went with the first frame

  render.frames.clear();
  render.flags.clear();
  // An 11025 Hz stream converts to 638 bytes: short of a frame, it waits and holds nobody back.
  Channel(0, std::vector<int16_t>(320, 1000));
  Channel(1, proctest::Tone(500, 11025, 220), 11025, 1);
  EXPECT_EQ(638, mix->ChannelBytes(1));
  mix->MixEnd();
  ASSERT_EQ(1u, render.frames.size());
  EXPECT_EQ(std::vector<int16_t>(320, 1000), render.Samples());
  EXPECT_EQ(638, mix->ChannelBytes(1));
  // A stream that stopped with part of a frame plays it zero-padded on the next tick.
  mix->MixEnd();
  EXPECT_EQ(0, mix->ChannelBytes(1));
  ASSERT_EQ(2u, render.frames.size());
  const int16_t* last = reinterpret_cast<const int16_t*>(render.frames[1].data());
  EXPECT_NE(0, last[318]);
  EXPECT_EQ(0, last[319]);
}

TEST_F(PlayMixTest, TwoChannelsAreMixedAndCountedInTheMixHistogram) {
  uint32_t before[8];
  EngineStatEx::GetInstance()->GetMixHistogram(before, true);
  for (int t = 0; t < 5; ++t) {
    Channel(0, proctest::Tone(300, 16000, 320, 1, 6000, t * 320));
    Channel(1, proctest::Tone(1100, 16000, 320, 1, 6000, t * 320));
    mix->MixEnd();
  }
  ASSERT_EQ(5u, render.frames.size());
  std::vector<int16_t> out = render.Samples();
  // Both tones are in the mix.
  auto Corr = [&](double hz) {
    std::vector<int16_t> t = proctest::Tone(hz, 16000, out.size());
    double c = 0;
    for (size_t i = 0; i < out.size(); ++i) c += static_cast<double>(out[i]) * t[i];
    return c / out.size() / 8000.0;
  };
  EXPECT_GT(Corr(300), 1000);
  EXPECT_GT(Corr(1100), 1000);
  uint32_t h[8];
  EngineStatEx::GetInstance()->GetMixHistogram(h, true);
  EXPECT_EQ(100u, h[1]);  // five frames of two streams
  char text[80];
  mix->GetStat(text, sizeof(text), nullptr, nullptr, nullptr);
  EXPECT_STREQ("mix:10,silence:0,in:10,out:5", text);
}

TEST_F(PlayMixTest, FormatChangesSwitchOrConvert) {
  // A 48 kHz stereo stream arriving at a 16 kHz mono mixer empties the rings and switches.
  Channel(0, std::vector<int16_t>(320, 7));
  Channel(1, std::vector<int16_t>(1920, 7), 48000, 2);
  EXPECT_EQ(48000, mix->GetSampleRate());
  EXPECT_EQ(2, mix->GetChannels());
  EXPECT_EQ(3840, mix->GetFrameBytes());
  EXPECT_EQ(0, mix->ChannelBytes(0));
  EXPECT_EQ(3840, mix->ChannelBytes(1));
  // A 16 kHz mono stream is converted to the mixer's format, which stays.
  Channel(0, proctest::Tone(440, 16000, 320));
  EXPECT_EQ(48000, mix->GetSampleRate());
  EXPECT_EQ(3840, mix->ChannelBytes(0));
  mix->MixEnd();
  ASSERT_EQ(1u, render.frames.size());
  EXPECT_EQ(3840u, render.frames[0].size());
  // After 81 conversions without a native frame the mixer falls back to 16 kHz mono.
  for (int i = 0; i < 81; ++i) Channel(0, proctest::Tone(440, 16000, 320));
  mix->MixEnd();
  EXPECT_EQ(16000, mix->GetSampleRate());
  EXPECT_EQ(640, mix->GetFrameBytes());
}

TEST_F(PlayMixTest, EachChannelConvertsWithItsOwnFilterState) {
  // Two 8 kHz channels carrying different tones, mixed one at a time: each converted stream
  // equals its tone converted alone (a shared converter would carry one channel's history into
  // the other's frames).
  auto Alone = [&](double hz) {
    CPlayMix solo;
    nvtest::SinkNode out;
    solo.SetNext(0, &out);
    for (int t = 0; t < 10; ++t) {
      Feed(solo, proctest::Tone(hz, 8000, 160, 1, 8000, t * 160), 8000, 1, 4);
      solo.MixEnd();
    }
    return out.Samples();
  };
  const double tones[2] = {300, 1200};
  std::vector<int16_t> got[2];
  for (int t = 0; t < 10; ++t) {
    for (int ch = 0; ch < 2; ++ch) {
      size_t before = render.frames.size();
      Channel(ch, proctest::Tone(tones[ch], 8000, 160, 1, 8000, t * 160), 8000, 1);
      mix->MixEnd();
      ASSERT_EQ(before + 1, render.frames.size());
      const auto& f = render.frames.back();
      got[ch].insert(got[ch].end(), reinterpret_cast<const int16_t*>(f.data()),
                     reinterpret_cast<const int16_t*>(f.data() + f.size()));
    }
  }
  EXPECT_EQ(-1, nvtest::FirstDiff(Alone(300), got[0]));
  EXPECT_EQ(-1, nvtest::FirstDiff(Alone(1200), got[1]));
}

TEST_F(PlayMixTest, ChannelQueriesAndSilenceFill) {
  mix->SetCurChannel(3);
  EXPECT_TRUE(mix->IsNeedFillData());
  Channel(3, std::vector<int16_t>(320, 1));
  EXPECT_FALSE(mix->IsNeedFillData());
  nvtest::LogCapture log;
  mix->SetCurChannel(8);
  EXPECT_FALSE(mix->IsNeedFillData());
  EXPECT_TRUE(log.Contains("CPlayMix::IsNeedFillData status error, m_nCurJbIndex=8"));
  EXPECT_EQ(-1, Feed(*mix, std::vector<int16_t>(320, 1), 16000, 1));
  mix->MixEnd();
  render.frames.clear();
  render.flags.clear();

  // An idle channel adds nothing; a silence frame keeps the stream's timing with zeros.
  mix->SetCurChannel(4);
  Feed(*mix, {}, 16000, 1, DBF_EMPTY);
  EXPECT_EQ(0, mix->ChannelBytes(4));
  Feed(*mix, {}, 16000, 1, DBF_SILENCE);
  EXPECT_EQ(640, mix->ChannelBytes(4));
  mix->MixEnd();
  ASSERT_EQ(1u, render.frames.size());
  EXPECT_EQ(DBF_TSO, render.flags[0]);
  char text[80];
  mix->GetStat(text, sizeof(text), nullptr, nullptr, nullptr);
  EXPECT_NE(nullptr, std::strstr(text, "silence:1"));
}

TEST_F(PlayMixTest, MusicIsMixedInAndTheSpeakerSwitchEmptiesItsRing) {
  proctest::FakeRender device;
  mix->SetRenderNode(&device);
  mix->SetBgmPlaying(true);
  std::vector<int16_t> music(320, 4000);
  EXPECT_EQ(0, mix->WriteBgm(music.data(), 640));
  EXPECT_EQ(-1, mix->WriteBgm(nullptr, 640));
  EXPECT_EQ(640, mix->GetBgmBytes());
  Channel(0, std::vector<int16_t>(320, 1000));
  mix->MixEnd();
  ASSERT_EQ(1u, render.frames.size());
  EXPECT_EQ(std::vector<int16_t>(320, static_cast<int16_t>(5000 - 1000.0f * 4000.0f / 32767.0f)), render.Samples());

  // Music alone, no voice: a frame while the ring holds music (or while the device wants data).
  mix->WriteBgm(music.data(), 320);
  mix->MixEnd();
  ASSERT_EQ(2u, render.frames.size());
  EXPECT_EQ(4000, reinterpret_cast<const int16_t*>(render.frames[1].data())[159]);
  EXPECT_EQ(0, reinterpret_cast<const int16_t*>(render.frames[1].data())[160]);  // zero-padded
  mix->MixEnd();
  EXPECT_EQ(2u, render.frames.size());

  mix->WriteBgm(music.data(), 640);
  ASSERT_EQ(0, CmdBool(*mix, 4002, "PlayMix", true));  // a changed speaker switch
  EXPECT_EQ(0, mix->GetBgmBytes());
  EXPECT_EQ(1, render.commands);
}

TEST_F(PlayMixTest, MusicRingIsSafeBetweenTheCaptureAndTheRenderThread) {
  proctest::FakeRender device;
  mix->SetRenderNode(&device);
  mix->SetBgmPlaying(true);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<int16_t> frame(320);
    int16_t v = 0;
    while (!stop.load()) {
      for (auto& s : frame) s = ++v;
      if (mix->GetBgmBytes() < 6400) mix->WriteBgm(frame.data(), 640);
      std::this_thread::yield();
    }
  });
  int frames = 0;
  const uint64_t deadline = platform::MonotonicMs() + 5000;
  for (int t = 0; frames < 500 && platform::MonotonicMs() < deadline; ++t) {
    mix->MixEnd();
    if (t % 100 == 0) CmdBool(*mix, 4002, "PlayMix", t % 200 == 0);
    frames = static_cast<int>(render.frames.size());
    std::this_thread::yield();
  }
  stop = true;
  writer.join();
  EXPECT_GT(frames, 0);
  // Music arrives in whole samples in order: every frame is a run of consecutive values.
  for (const auto& f : render.frames) {
    const int16_t* s = reinterpret_cast<const int16_t*>(f.data());
    for (size_t i = 1; i < f.size() / 2; ++i)
      if (s[i] != 0 && s[i - 1] != 0) {
        ASSERT_EQ(static_cast<int16_t>(s[i - 1] + 1), s[i]);
      }
  }
}

}  // namespace
