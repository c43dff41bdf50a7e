// The capture node base, the microphone node and the loopback node on the virtual sound card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/src/framework/aud_cap.h"
#include "engine/src/framework/ec_far_end.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/libAudioDevice/AudCapDs.h"
#include "engine/src/libAudioDevice/AudCapLoopBack.h"
#include "tests/device/device_fixtures.h"

namespace snd = platform::sound;
using namespace ZorvanKiv;

namespace {

class CaptureFixture : public nvtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    mic = DefaultMic();
    cap.reset(CreateAudCapDs());
    cap->SetEngineCtx(ctx.get());
    cap->SetId(0);
    cap->SetNext(0, &sink);
  }
  void TearDown() override {
    cap.reset();
    EngineFixture::TearDown();
  }
  int Command(TNode& node, int id, const char* to, uint8_t value) {
    CDatBuf* b = nullptr;
    pool.GetBuf(&b);
    BuildCmdBool(b, id, "engine", 0, to, 0, value);
    int r = node.DoCmd(b);
    b->Release();
    return r;
  }
  int CommandData(TNode& node, int id, const char* to, const void* data, int n) {
    CDatBuf* b = nullptr;
    pool.GetBuf(&b);
    BuildCmdData(b, id, "engine", 0, to, 0, data, n);
    int r = node.DoCmd(b);
    b->Release();
    return r;
  }
  // The capture thread: a tick every 20 ms, reading again while more is pending.
  void Ticks(CAudCap& node, int n) {
    for (int t = 0; t < n; ++t) {
      clock.AdvanceMs(20);
      for (int guard = 0; guard < 8 && node.Process(nullptr) == CAudCap::kFrameMorePending; ++guard) {
      }
    }
  }
  std::wstring mic;
  nvtest::SinkNode sink;
  std::unique_ptr<CAudCapDs> cap;
};

std::vector<int16_t> Speechlike(size_t samples, int channels) {
  std::vector<int16_t> v(samples * channels);
  for (size_t i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<int16_t>(8000 * std::sin(i * 0.05 + c) + 3000 * std::sin(i * 0.31));
  return v;
}

TEST_F(CaptureFixture, AWavOnTheMicrophoneComesOutSampleExactInWholeSampleFrames) {
  struct {
    int rate, channels;
    int small, large;  // frame sizes in bytes
  } cases[] = {{16000, 1, 640, 640}, {11025, 1, 440, 442}, {48000, 2, 3840, 3840}, {11025, 2, 880, 884}};
  nvtest::TempDir dir;
  for (const auto& c : cases) {
    sink.frames.clear();
    std::vector<int16_t> pcm = Speechlike(static_cast<size_t>(c.rate) * 3 / 2, c.channels);  // 1.5 s, looped
    std::string path = dir.File("mic.wav");
    ASSERT_TRUE(snd::WriteWavFile(path, pcm.data(), pcm.size() / c.channels, c.rate, static_cast<uint16_t>(c.channels)));
    std::string error;
    ASSERT_EQ(snd::kOk, card().SetSourceWav(mic, path, true, &error)) << error;
    cap.reset(CreateAudCapDs());
    cap->SetEngineCtx(ctx.get());
    cap->SetNext(0, &sink);
    ASSERT_TRUE(cap->SetFormat(c.rate, c.channels, 16));
    ASSERT_EQ(0, cap->Init());
    ASSERT_EQ(0, Command(*cap, 4003, "AudCap", 1));  // the microphone request; the next tick opens it
    Ticks(*cap, 100);  // two seconds
    ASSERT_GT(sink.frames.size(), 90u) << c.rate;
    size_t samples = 0;
    for (const auto& f : sink.frames) {
      ASSERT_TRUE(f.size() == static_cast<size_t>(c.small) || f.size() == static_cast<size_t>(c.large))
          << c.rate << ": " << f.size();
      samples += f.size() / 2;
    }
    // No drift: n frames hold exactly n * 20 ms of samples (rounded down).
    size_t frames = sink.frames.size();
    EXPECT_EQ(frames * c.rate / 50 * c.channels, samples) << c.rate;
    // What the node passes on is the file, looped, through the hum filter.
    std::vector<int16_t> expected;
    while (expected.size() < samples) expected.insert(expected.end(), pcm.begin(), pcm.end());
    expected.resize(samples);
    float state[2][2] = {};
    HumFilter(expected.data(), static_cast<int>(expected.size() * 2), c.channels, state);
    EXPECT_EQ(-1, nvtest::FirstDiff(expected, sink.Samples())) << c.rate << "/" << c.channels;
  }
}

TEST(HumFilter, RemovesDcAndKeepsSpeechFrequencies) {
  struct {
    double hz;
    double minGain, maxGain;
  } cases[] = {{0, 0.0, 0.01}, {300, 0.97, 1.03}, {1000, 0.99, 1.01}, {3000, 0.99, 1.01}};
  for (const auto& c : cases) {
    std::vector<int16_t> v(16000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(10000 * std::cos(2 * 3.141592653589793 * c.hz * i / 16000));
    float state[2][2] = {};
    HumFilter(v.data(), static_cast<int>(v.size() * 2), 1, state);
    int peak = 0;
    for (size_t i = 8000; i < v.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(v[i])));
    EXPECT_GE(peak / 10000.0, c.minGain) << c.hz;
    EXPECT_LE(peak / 10000.0, c.maxGain) << c.hz;
  }
}

TEST_F(CaptureFixture, ReadsWholeFramesAndSkipsAheadWhenFarBehind) {
  CECFarEnd farEnd;
  farEnd.Enable(true);
  cap->SetCapParam(&farEnd);
  status.micOn = 1;
  ASSERT_TRUE(cap->SetFormat(16000, 1, 16));
  ASSERT_EQ(0, cap->Init());
  EXPECT_EQ(96000, cap->BufferBytes());
  EXPECT_EQ(640, cap->GetFrameBytes());
  ASSERT_EQ(0, cap->EnableOutput(true));
  ASSERT_TRUE(cap->IsStarted());
  EXPECT_TRUE(farEnd.TakeSyncRequest(0));  // the start asks the render side to re-align

  std::vector<uint8_t> data(3840);
  int pending = -1;
  clock.AdvanceMs(20);  // exactly one frame waiting: nothing is read
  EXPECT_EQ(0, cap->FillBuffer(data.data(), 3840, &pending));
  clock.AdvanceMs(1);
  EXPECT_EQ(640, cap->FillBuffer(data.data(), 3840, &pending));
  EXPECT_EQ(32, pending);
  EXPECT_EQ(-1, cap->FillBuffer(data.data(), 600, &pending));  // no room for a frame

  // 40000 bytes waiting: 800 ms (25600 bytes) are dropped, the far end is told, a frame is read.
  int before = cap->ReadPos();
  clock.AdvanceMs(1250);
  ASSERT_EQ(40032, cap->GetBufLen());
  EXPECT_EQ(640, cap->FillBuffer(data.data(), 3840, &pending));
  EXPECT_EQ(before + 25600 + 640, cap->ReadPos());
  EXPECT_EQ(40032 - 25600 - 640, pending);
  EXPECT_EQ(1, farEnd.QueuedFrames());
  EXPECT_EQ(1, cap->OverflowCount());

  // The third such drop restarts the capture in the compatible format.
  for (int i = 0; i < 2; ++i) {
    clock.AdvanceMs(1500);
    cap->FillBuffer(data.data(), 3840, &pending);
  }
  EXPECT_TRUE(cap->CompatibleMode());
  EXPECT_EQ(48000, cap->GetSampleRate());
  EXPECT_EQ(2, cap->GetChannels());
  EXPECT_TRUE(cap->IsStarted());  // the restart opens it again only while the microphone is on
}

TEST_F(CaptureFixture, CompatibleModeKeepsFortyEightKilohertzStereo) {
  status.windows10 = 1;
  status.conexantCapture = 1;
  status.micOn = 1;
  ASSERT_TRUE(cap->SetFormat(16000, 1, 16));
  ASSERT_EQ(0, cap->Init());
  EXPECT_TRUE(cap->CompatibleMode());
  EXPECT_EQ(48000, cap->GetSampleRate());
  EXPECT_TRUE(cap->SetFormat(16000, 1, 16));
  EXPECT_EQ(48000, cap->GetSampleRate());
  EXPECT_EQ(2, cap->GetChannels());
  EXPECT_FALSE(cap->SetFormat(7999, 1, 16));
}

TEST_F(CaptureFixture, ResumeStartAndUninit) {
  ASSERT_EQ(0, cap->Init());
  EXPECT_EQ(0, cap->Resume());  // output disabled: nothing starts
  EXPECT_FALSE(cap->IsStarted());
  ASSERT_EQ(0, cap->EnableOutput(true));
  EXPECT_TRUE(cap->IsStarted());
  EXPECT_EQ(-1, cap->Resume());  // already started
  ASSERT_TRUE(cap->Stop());
  EXPECT_EQ(CAudCap::kNotStarted, cap->Process(nullptr));
  uint64_t made = card().GetCounters().captureBuffersCreated;
  cap->UnInit();
  EXPECT_TRUE(cap->Start());  // opens the device again
  EXPECT_EQ(made + 1, card().GetCounters().captureBuffersCreated);

  // The buffer is made in up to ten attempts.
  cap->UnInit();
  card().InjectFault(snd::Fault::kCreateBuffer, 3, mic);
  EXPECT_EQ(0, cap->Init());
  cap->UnInit();
  card().InjectFault(snd::Fault::kCreateBuffer, 10, mic);
  EXPECT_EQ(-1, cap->Init());
}

// The microphone switch as the engine sends it: a 264-byte record of trace key and flag.
TEST_F(CaptureFixture, TheEnginesSwitchRecordTurnsTheMicrophoneOnAndOff) {
  ASSERT_EQ(0, cap->Init());
  uint8_t rec[264] = {};
  rec[260] = 1;
  EXPECT_EQ(0, CommandData(*cap, 4003, "AudCap", rec, sizeof rec));
  EXPECT_TRUE(cap->RequestedMic());
  rec[260] = 0;
  EXPECT_EQ(0, CommandData(*cap, 4003, "AudCap", rec, sizeof rec));
  EXPECT_FALSE(cap->RequestedMic());
}

TEST_F(CaptureFixture, CommandsByNameAndTheMicrophoneRequest) {
  ASSERT_EQ(0, cap->Init());
  // 4015 needs the exact node name; 4003 reaches every capture node through "AudCap".
  EXPECT_EQ(0, Command(*cap, 4015, "AudCap", 1));
  EXPECT_FALSE(cap->IsOutputEnabled());
  EXPECT_EQ(0, Command(*cap, 4003, "AudCap", 1));
  EXPECT_TRUE(cap->RequestedMic());
  EXPECT_FALSE(cap->IsOutputEnabled());  // carried out at the next tick
  EXPECT_EQ(0, Command(*cap, 4003, "AudCap", 0));  // cancels the request in flight
  EXPECT_EQ(CAudCap::kNotStarted, cap->Process(nullptr));
  EXPECT_FALSE(cap->IsOutputEnabled());
  EXPECT_EQ(0, Command(*cap, 4015, "AudCapDs", 1));
  EXPECT_TRUE(cap->IsOutputEnabled());
  EXPECT_TRUE(cap->IsStarted());

  // Nothing waiting: result 4 and nothing passed on.
  clock.AdvanceMs(10);
  EXPECT_EQ(CAudCap::kNothingRead, cap->Process(nullptr));
  EXPECT_TRUE(sink.frames.empty());

  struct {
    int32_t volume;
    float gain;
  } gains[] = {{65535, 1.0f}, {70000, 1.0f}, {0, 0.0f}, {32767, 0.49999f}, {-5, 0.0f}};
  for (const auto& g : gains) {
    ASSERT_EQ(0, CommandData(*cap, 4019, "AudCap", &g.volume, 4));
    EXPECT_NEAR(g.gain, cap->GetSourceGain(), 1e-4) << g.volume;
  }
  float boost = 2.0f;
  ASSERT_EQ(0, CommandData(*cap, 4032, "AudCapDs", &boost, 4));
  EXPECT_EQ(2.0f, cap->GetMicGain());

  EXPECT_EQ(-1, Command(*cap, 5032, "AudCap", 1));  // addressed here, handled by no capture node
  EXPECT_EQ(0, Command(*cap, 4021, "MicDataProcess", 1));
  EXPECT_EQ(1, sink.commands);  // passed on
  int32_t fmt[2] = {8000, 1};
  ASSERT_EQ(0, CommandData(*cap, 4004, "AudCap", fmt, sizeof(fmt)));
  EXPECT_EQ(8000, cap->GetSampleRate());
}

class LoopbackFixture : public CaptureFixture {
 protected:
  // A speaker with the given mix format as the default, and a loopback node started on it.
  void Open(const snd::WaveFormat& mix) {
    card().RemoveAllEndpoints();
    spk = AddSpeaker(L"Speakers (Loopback)", mix);
    loop.reset(CreateAudCapLoopBack(6));
    loop->SetEngineCtx(ctx.get());
    loop->SetNext(0, &sink);
    sink.frames.clear();
  }
  std::wstring spk;
  std::unique_ptr<CAudCapLoopBack> loop;
};

TEST_F(LoopbackFixture, ReturnsTheSpeakerMixAs16BitPcm) {
  struct {
    snd::WaveFormat mix;
  } cases[] = {{snd::ExtensibleFormat(48000, 2, snd::kSubFormatFloat, 32, 32, 3)},
               {snd::ExtensibleFormat(48000, 2, snd::kSubFormatPcm, 24, 24, 3)},
               {snd::ExtensibleFormat(44100, 2, snd::kSubFormatPcm, 32, 32, 3)},
               {snd::PcmFormat(16000, 1)}};
  for (const auto& c : cases) {
    Open(c.mix);
    Command(*loop, 4017, "audcaploopback", 1);  // whole name, any case
    ASSERT_TRUE(loop->IsStarted());
    EXPECT_EQ(snd::SampleType::kPcm16, snd::SampleTypeOf(loop->MixFormat()));
    EXPECT_EQ(c.mix.channels * 2, loop->MixFormat().blockAlign);
    EXPECT_EQ(static_cast<int>(c.mix.sampleRate * c.mix.channels * 2), loop->AccumCapacity());
    // Nothing plays yet: packets come silent and are dropped.
    Ticks(*loop, 1);
    EXPECT_TRUE(sink.frames.empty());
    auto buf = OpenRender(spk, snd::PcmFormat(c.mix.sampleRate, c.mix.channels), c.mix.sampleRate * c.mix.channels * 2);
    ASSERT_TRUE(buf);
    std::vector<int16_t> pcm = Speechlike(c.mix.sampleRate, c.mix.channels);
    WriteRender(*buf, 0, pcm);
    ASSERT_EQ(snd::kOk, buf->Play());
    Ticks(*loop, 30);
    std::vector<int16_t> got = sink.Samples();
    std::vector<int16_t> played = Played(spk);
    ASSERT_GT(got.size(), static_cast<size_t>(c.mix.sampleRate * c.mix.channels / 2)) << c.mix.sampleRate;
    EXPECT_EQ(-1, nvtest::FirstDiff(got, std::vector<int16_t>(played.begin(), played.begin() + got.size())))
        << c.mix.sampleRate << " Hz, " << c.mix.bitsPerSample << " bits";
  }
}

TEST_F(LoopbackFixture, FormatsItCannotCollectAndTheSwitch) {
  // 96000 Hz and 8 channels: more than one second fits in no accumulation buffer, reads refused.
  Open(snd::ExtensibleFormat(96000, 8, snd::kSubFormatFloat, 32, 32, 0xFF));
  Command(*loop, 4017, "AudCapLoopBack", 1);
  EXPECT_EQ(0, loop->AccumCapacity());
  std::vector<uint8_t> data(10240);
  int pending = 0;
  EXPECT_EQ(-1, loop->FillBuffer(data.data(), 10240, &pending));

  Open(snd::ExtensibleFormat(48000, 2, snd::kSubFormatFloat, 32, 32, 3));
  EXPECT_TRUE(loop->SetFormat(44100, 2, 16));
  EXPECT_EQ(0, loop->GetSampleRate());  // nothing stored: the mix format decides
  EXPECT_EQ(-1, Command(*loop, 4017, "AudCapHookRec", 1));  // another name: only the base sees it
  EXPECT_FALSE(loop->IsStarted());
  ASSERT_EQ(-1, Command(*loop, 4017, "AudCapLoopBack", 1));  // handled, then the base knows no 4017
  EXPECT_TRUE(loop->IsStarted());
  EXPECT_EQ(0, loop->GetBufLen());
  Command(*loop, 4017, "AudCapLoopBack", 0);
  EXPECT_FALSE(loop->IsStarted());
  EXPECT_EQ(-1, loop->GetBufLen());
  EXPECT_EQ(nullptr, std::unique_ptr<CAudCapLoopBack>(CreateAudCapLoopBack(5)).get());
}

}  // namespace
