// The render node base and the render device node on the virtual sound card: ring figures,
// prebuffer and silence stops, stall restarts, volume, the far-end buffer and node commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "audiodsp/agc.h"
#include "engine/src/framework/aud_rnd.h"
#include "engine/src/framework/ec_far_end.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/engine_stat.h"
#include "engine/src/libAudioDevice/AudRndDs.h"
#include "tests/device/device_fixtures.h"
#include "tests/dsp/agc_signal.h"

namespace snd = platform::sound;
using namespace ZorvanKiv;

namespace {

constexpr uint32_t kNormal = 0x4;
constexpr uint32_t kEmpty = 0x8000;

class RenderFixture : public nvtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The default speaker plays 16 kHz mono, so its played signal compares sample for sample.
    card().RemoveAllEndpoints();
    spk = AddSpeaker(L"Speakers (Test)", snd::PcmFormat(16000, 1));
    AddMic(L"Microphone (Test)");
    ctx.reset(new Ctx());
    ctx->SetParameterBlock(&status);
    ctx->SetRenderVolume(65535);  // full scale: what is written is what is played
    rnd.reset(CreateAudRndDs());
    rnd->SetEngineCtx(ctx.get());
    rnd->SetId(0);
    rnd->SetNext(0, &sink);
  }
  void TearDown() override {
    rnd.reset();
    EngineFixture::TearDown();
  }

  // The frame number n: a ramp that tells frames apart.
  static std::vector<int16_t> Numbered(int n, int samples = 320) {
    std::vector<int16_t> v(samples);
    for (int i = 0; i < samples; ++i) v[i] = static_cast<int16_t>(n * 400 + i);
    return v;
  }
  void Feed(const std::vector<int16_t>& pcm, uint32_t flags) {
    CDatBuf* b = Frame(pool, pcm, flags, 16000, 1);
    rnd->Process(b);
    b->Release();
  }
  // The render thread's pull: while the device needs data (at most 4 passes), one more frame.
  void Ticks(int n, const std::function<void()>& pull) {
    for (int t = 0; t < n; ++t) {
      for (int p = 0; p < 4 && rnd->IsNeedFillData(); ++p) pull();
      clock.AdvanceMs(20);
    }
  }

  std::wstring spk;
  nvtest::SinkNode sink;
  std::unique_ptr<AudRndDs> rnd;
};

TEST_F(RenderFixture, RingFiguresAndWriteLimits) {
  ASSERT_EQ(0, rnd->Init());
  EXPECT_EQ(32000u, rnd->BufferBytes());
  EXPECT_EQ(3840u, rnd->CanFillLevel());
  EXPECT_EQ(2560u, rnd->NeedFillLevel());
  EXPECT_EQ(640, rnd->GetFrameBytes());
  EXPECT_EQ(32u, rnd->BytesPerMs());

  std::vector<uint8_t> data(8193, 0);
  int q = 0;
  // Output disabled: no fills, writes refused.
  EXPECT_FALSE(rnd->CanFillData());
  EXPECT_FALSE(rnd->IsNeedFillData());
  EXPECT_EQ(-1, rnd->WriteToDevice(data.data(), 640, &q, 0));
  rnd->EnableOutput(true);
  EXPECT_EQ(-1, rnd->WriteToDevice(data.data(), 0, &q, 0));
  EXPECT_EQ(-1, rnd->WriteToDevice(data.data(), 8193, &q, 0));
  EXPECT_EQ(-1, rnd->WriteToDevice(nullptr, 640, &q, 0));
  EXPECT_EQ(0, rnd->WriteToDevice(data.data(), 8192, &q, 0));
  EXPECT_EQ(0, q);  // queued before the write
  EXPECT_TRUE(rnd->IsStarted());  // 8192 bytes are past the 80 ms prebuffer

  struct {
    int rate, channels;
  } bad[] = {{7999, 1}, {48001, 1}, {16000, 0}, {16000, 9}};
  for (const auto& b : bad) {
    EXPECT_FALSE(rnd->SetFormat(b.rate, b.channels)) << b.rate << "/" << b.channels;
    EXPECT_EQ(16000, rnd->GetSampleRate());
    EXPECT_EQ(1, rnd->GetChannels());
  }
}

TEST_F(RenderFixture, PlaysFramesInOrderAfterThePrebufferAndStopsAfterSilence) {
  ASSERT_EQ(0, rnd->Init());
  rnd->EnableOutput(true);
  std::vector<int16_t> sent;
  int n = 0;
  auto real = [&] {
    std::vector<int16_t> f = Numbered(n++);
    sent.insert(sent.end(), f.begin(), f.end());
    Feed(f, kNormal);
  };
  // The first tick fills the 80 ms prebuffer: four frames, then playback starts by itself.
  for (int p = 0; p < 3; ++p) real();
  EXPECT_FALSE(rnd->IsStarted());
  real();
  EXPECT_TRUE(rnd->IsStarted());
  clock.AdvanceMs(20);
  Ticks(49, real);
  std::vector<int16_t> played = Played(spk);
  ASSERT_EQ(16000u, played.size());  // one second

  EXPECT_EQ(-1, nvtest::FirstDiff(std::vector<int16_t>(sent.begin(), sent.begin() + 16000), played));
  EXPECT_EQ(sink.frames.size(), static_cast<size_t>(n));  // each frame passed on

  // The jitter buffer runs dry: silence frames; at a stream end more than 20 of them stop it.
  Ticks(30, [&] { Feed({}, kEmpty); });
  EXPECT_FALSE(rnd->IsStarted());
  played = Played(spk);
  EXPECT_EQ(-1, nvtest::FirstDiff(sent, std::vector<int16_t>(played.begin(), played.begin() + sent.size())));
  for (size_t i = sent.size(); i < played.size(); ++i) ASSERT_EQ(0, played[i]) << i;
  size_t stoppedAt = played.size();
  clock.AdvanceMs(500);
  EXPECT_EQ(stoppedAt, Played(spk).size());

  // Silent frames of a running stream: fifty in a row stop playback, a real frame restarts
  // the count.
  card().ClearPlayed(spk);
  for (int p = 0; p < 4; ++p) real();
  std::vector<int16_t> marker = Numbered(77);
  int pulls = 0, silentAfterReal = 0;
  for (int t = 0; t < 200 && rnd->IsStarted(); ++t) {
    for (int p = 0; p < 4 && rnd->IsStarted() && rnd->IsNeedFillData(); ++p) {
      if (++pulls == 30) {
        Feed(marker, kNormal);
        silentAfterReal = 0;
      } else {
        Feed({}, kNormal);  // no data, not a stream end
        ++silentAfterReal;
      }
    }
    clock.AdvanceMs(20);
  }
  EXPECT_FALSE(rnd->IsStarted());
  EXPECT_EQ(50, silentAfterReal);
  EXPECT_GE(nvtest::FindRun(Played(spk), marker), 4 * 320 + 29 * 320);
}

TEST_F(RenderFixture, AtElevenKilohertzFramesKeepWholeSamplesAndTheClock) {
  card().RemoveAllEndpoints();
  spk = AddSpeaker(L"Speakers (11 kHz)", snd::PcmFormat(11025, 1));
  ASSERT_TRUE(rnd->SetFormat(11025, 1));
  ASSERT_EQ(0, rnd->Init());
  rnd->EnableOutput(true);
  EXPECT_EQ(440, rnd->GetFrameBytes());  // 220.5 samples per 20 ms, never half a sample
  // A frame of an odd byte count loses its stray byte instead of shifting every later sample.
  std::vector<uint8_t> odd(441);
  for (int i = 0; i < 220; ++i) {
    int16_t v = static_cast<int16_t>(1000 + i);
    std::memcpy(&odd[2 * i], &v, 2);
  }
  int q = 0;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, rnd->WriteToDevice(odd.data(), 441, &q, 0));
  ASSERT_TRUE(rnd->IsStarted());
  // Silent frames alternate 220 and 221 samples: 40 of them are exactly 800 ms.
  uint32_t before = rnd->WritePos();
  for (int i = 0; i < 40; ++i) {
    clock.AdvanceMs(20);
    rnd->FillSilence(0);
  }
  EXPECT_EQ((before + 17640u) % rnd->BufferBytes(), rnd->WritePos());
  std::vector<int16_t> played = Played(spk);
  ASSERT_GE(played.size(), 1100u);
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(1000 + i % 220, played[i]) << i;
}

TEST_F(RenderFixture, AFrozenPlayCursorCausesExactlyOneRestart) {
  ASSERT_EQ(0, rnd->Init());
  rnd->EnableOutput(true);
  int n = 0;
  auto tick = [&](int ticks) {
    for (int t = 0; t < ticks; ++t) {
      if (rnd->CanFillData()) Feed(Numbered(n++), kNormal);
      clock.AdvanceMs(20);
    }
  };
  tick(50);
  uint64_t created = card().GetCounters().renderBuffersCreated;
  ASSERT_EQ(snd::kOk, card().FreezePlayCursor(spk, true));
  size_t before = Played(spk).size();
  tick(150);  // about two seconds of refused fills, then a restart on a fresh buffer
  EXPECT_EQ(created + 1, card().GetCounters().renderBuffersCreated);
  std::vector<int16_t> played = Played(spk);
  size_t resumed = played.size();
  // While frozen the speaker is silent (the frames already queued are not heard).
  ASSERT_GT(played.size(), before + 90 * 320);
  EXPECT_EQ(0, std::count_if(played.begin() + before + 320, played.begin() + before + 90 * 320,
                             [](int16_t v) { return v != 0; }));
  tick(200);
  EXPECT_EQ(created + 1, card().GetCounters().renderBuffersCreated);
  played = Played(spk);
  EXPECT_GT(std::count_if(played.begin() + resumed, played.end(), [](int16_t v) { return v != 0; }), 190 * 319);

  // A lost buffer is restored by the next write; the stopped buffer is started again.
  ASSERT_EQ(snd::kOk, card().LoseRenderBuffers(spk));
  size_t atLoss = Played(spk).size();
  tick(50);
  EXPECT_TRUE(rnd->IsStarted());
  EXPECT_GT(Played(spk).size(), atLoss + 40 * 320);
  EXPECT_EQ(created + 1, card().GetCounters().renderBuffersCreated);
}

TEST_F(RenderFixture, PositionSyncRestartsAnOverfullQueueTenMillisecondsAhead) {
  ASSERT_EQ(0, rnd->Init());
  rnd->EnableOutput(true);
  std::vector<uint8_t> frame(640, 1);
  int q = 0;
  for (int i = 0; i < 4; ++i) rnd->WriteToDevice(frame.data(), 640, &q, 0);
  ASSERT_TRUE(rnd->IsStarted());
  clock.AdvanceMs(10);
  ASSERT_EQ(0, rnd->DSOSyncPositions(&q));  // the play cursor is now at 320
  ASSERT_EQ(2240, q);
  card().FreezePlayCursor(spk, true);
  // 20000 bytes queued: the write position moves 10 ms past the previous play cursor.
  std::vector<uint8_t> big(8192, 1);
  rnd->WriteToDevice(big.data(), 8192, &q, 0);
  rnd->WriteToDevice(big.data(), 8192, &q, 0);  // 18624 queued, more than half the ring
  ASSERT_EQ(0, rnd->DSOSyncPositions(&q));
  EXPECT_EQ(320, q);
  EXPECT_EQ(640u, rnd->WritePos());
}

TEST_F(RenderFixture, VolumeBecomesTheBufferAttenuation) {
  ASSERT_EQ(0, rnd->Init());
  rnd->EnableOutput(true);
  struct {
    int volume;
    double gain;
  } cases[] = {{65535, 1.0}, {32768, 0.5}, {0, 0.0}, {70000, 1.0}};
  for (const auto& c : cases) {
    ASSERT_EQ(0, rnd->SetVolume(c.volume));
    card().ClearPlayed(spk);
    Ticks(10, [&] { Feed(std::vector<int16_t>(320, 10000), kNormal); });
    std::vector<int16_t> p = Played(spk);
    ASSERT_FALSE(p.empty());
    EXPECT_NEAR(10000 * c.gain, p.back(), 2) << c.volume;
  }
  EXPECT_EQ(-1, rnd->SetVolume(-1));
}

TEST_F(RenderFixture, TheFarEndGetsExactlyWhatIsPlayed) {
  CECFarEnd farEnd;
  farEnd.SetLumochatMode(false);
  farEnd.SetEcMode(2);
  farEnd.Enable(true);  // asks for one re-alignment; the start asks for another
  rnd->SetFarEnd(&farEnd);
  status.farEndOn = 1;
  ASSERT_EQ(0, rnd->Init());
  rnd->EnableOutput(true);
  int n = 0;
  std::vector<int16_t> reference;
  for (int t = 0; t < 100; ++t) {
    for (int p = 0; p < 4 && rnd->IsNeedFillData(); ++p) Feed(Numbered(n++), kNormal);
    clock.AdvanceMs(20);
    // The capture side: 20 ms of reference per captured frame.
    uint32_t before = farEnd.BufferedBytes();
    farEnd.FeedFarEnd(nullptr);
    uint32_t took = before - farEnd.BufferedBytes();
    const int16_t* block = farEnd.GetFarBlock();
    reference.insert(reference.end(), block, block + took / 2);
  }
  std::vector<int16_t> played = Played(spk);
  ASSERT_GT(reference.size(), 20000u);
  long at = nvtest::FindRun(played, std::vector<int16_t>(reference.begin(), reference.begin() + 320));
  ASSERT_GE(at, 0);
  EXPECT_LE(at, 640);  // from the re-alignment on: at most the audio played before it is missing
  size_t overlap = std::min(reference.size(), played.size() - at);
  EXPECT_EQ(std::vector<int16_t>(played.begin() + at, played.begin() + at + overlap),
            std::vector<int16_t>(reference.begin(), reference.begin() + overlap));
  EXPECT_GT(status.renderDelayMs.load(), 60);  // what the device still holds, published
  EXPECT_LT(status.renderDelayMs.load(), 130);
  EXPECT_GE(farEnd.QueuedFrames(), 1);  // the re-alignment markers
}

TEST_F(RenderFixture, CommandsReachTheNodeByItsFamilyNameAndPassOn) {
  CDatBuf* cmd = nullptr;
  pool.GetBuf(&cmd);
  ASSERT_EQ(0, BuildCmdInt2(cmd, 4011, "engine", 0, "AUDRND", 0, 0, 0));  // restart, upper case
  uint64_t created = card().GetCounters().renderBuffersCreated;
  EXPECT_EQ(0, rnd->DoCmd(cmd));
  EXPECT_EQ(created + 1, card().GetCounters().renderBuffersCreated);
  EXPECT_EQ(1, sink.commands);
  ASSERT_EQ(0, BuildCmdBool(cmd, 4015, "engine", 0, "AudCap", 0, 1));
  EXPECT_EQ(0, rnd->DoCmd(cmd));
  EXPECT_EQ(2, sink.commands);
  ASSERT_EQ(0, BuildCmdBool(cmd, 4999, "engine", 0, "AudRndDs", 0, 1));
  EXPECT_EQ(-1, rnd->DoCmd(cmd));  // unknown id: not passed on
  EXPECT_EQ(2, sink.commands);
  int32_t fmt[2] = {48000, 2};
  ASSERT_EQ(0, BuildCmdData(cmd, 4004, "engine", 0, "AudRnd", 0, fmt, sizeof(fmt)));
  EXPECT_EQ(0, rnd->DoCmd(cmd));
  EXPECT_EQ(48000, rnd->GetSampleRate());
  EXPECT_EQ(2, rnd->GetChannels());
  EXPECT_EQ(-1, rnd->DoCmd(nullptr));
  cmd->Release();

  // Effect presets: mode 3 leaves reverb mode 5, pitch -9 and tempo -50; 9 or -1 clear all.
  rnd->SetVoiceEffectsMode(3);
  EXPECT_TRUE(rnd->EffectsOn());
  EXPECT_EQ(5, rnd->GetReverbMode());
  EXPECT_EQ(-9, rnd->GetPitch());
  EXPECT_EQ(-50, rnd->GetTempo());
  for (int mode : {9, -1}) {
    rnd->SetVoiceEffectsMode(3);
    rnd->SetVoiceEffectsMode(mode);
    EXPECT_FALSE(rnd->EffectsOn()) << mode;
    EXPECT_EQ(0, rnd->GetPitch());
  }
}

TEST_F(RenderFixture, EnergyCodesFollowTheLevelAndStopAt361) {
  ASSERT_EQ(0, rnd->Init());
  rnd->EnableOutput(true);
  struct {
    int16_t amplitude;
    char code;
  } cases[] = {{999, '6'}, {1000, '7'}, {0, '1'}, {150, '2'}, {8192, '7'}};  // 8192: squares sum past 32 bits
  char text[4096];
  int grade = 0, calls = 0;
  bool idle = true;
  rnd->GetStat(text, sizeof(text), &grade, &calls, &idle);
  for (const auto& c : cases) {
    clock.AdvanceMs(500);
    Feed(std::vector<int16_t>(320, c.amplitude), kNormal);  // counted at the next tick
    clock.AdvanceMs(500);
    Feed(std::vector<int16_t>(320, c.amplitude), kNormal);
    rnd->GetStat(text, sizeof(text), &grade, &calls, &idle);
    std::string t = text;
    size_t e = t.find(",mix:");
    ASSERT_NE(std::string::npos, e) << t;
    EXPECT_EQ(c.code, t[e - 1]) << c.amplitude << ": " << t;  // the code of the last half second
  }
  for (int i = 0; i < 400; ++i) {
    clock.AdvanceMs(500);
    Feed(std::vector<int16_t>(320, 100), kNormal);
  }
  EXPECT_EQ(361u, rnd->EnergyCodes());
  rnd->GetStat(text, sizeof(text), &grade, &calls, &idle);
  EXPECT_EQ(0u, rnd->EnergyCodes());
}

// The render-side gain control is the library's CAgc, made by the factory: on a 48 kHz stereo
// device the node's output equals the factory's noise suppressor and gain control run on the
// same frames with the node's configuration, and is louder than without the gain control.
TEST_F(RenderFixture, PostProcessingRunsTheLibrarysGainControlOnStereoFrames) {
  struct StopPlayer : IExternalPlayer {
    void Stop() override {}
  } player;
  struct {
    const char* name;
    int mode;
    bool external;  // mode 0: only the external-play gain control, with the engine's target
    int target, compression;
  } cases[] = {{"processing mode 1", 1, false, 3, 9}, {"external play, mode 0", 0, true, 3, 12}};
  card().RemoveAllEndpoints();
  spk = AddSpeaker(L"Speakers (48 kHz)", snd::PcmFormat(48000, 2));
  const std::vector<int16_t> mono = agctest::SpeechLike(4.0, 48000, {-24.0});
  constexpr int kFrame = 960;  // samples per channel
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rnd.reset(CreateAudRndDs());
    rnd->SetEngineCtx(ctx.get());
    rnd->SetNext(0, &sink);
    sink.frames.clear();
    status.mode = c.mode;
    ASSERT_TRUE(rnd->SetFormat(48000, 2));
    ASSERT_EQ(0, rnd->Init());
    rnd->EnableOutput(true);
    if (c.external) {
      rnd->SetExternalPlayer(&player);
      CDatBuf* cmd = nullptr;
      pool.GetBuf(&cmd);
      ASSERT_EQ(0, BuildCmdBool(cmd, 5098, "engine", 0, "AudRndDs", 0, 1));
      EXPECT_EQ(0, rnd->DoCmd(cmd));
      ASSERT_EQ(0, BuildCmdBool(cmd, 5099, "engine", 0, "AudRndDs", 0, 1));
      EXPECT_EQ(0, rnd->DoCmd(cmd));
      ASSERT_EQ(0, BuildCmdInt(cmd, 5100, "engine", 0, "AudRndDs", 0, c.target));
      EXPECT_EQ(0, rnd->DoCmd(cmd));
      cmd->Release();
    }
    audiodsp::IDsp* ns = nullptr;
    audiodsp::IDsp* agc = nullptr;
    ASSERT_EQ(0, audiodsp::CreateDsp(audiodsp::kDspNoiseSuppression, &ns));
    ASSERT_EQ(0, audiodsp::CreateDsp(audiodsp::kDspAgc, &agc));
    auto* iagc = dynamic_cast<audiodsp::IAgc*>(agc);
    ASSERT_NE(nullptr, iagc);
    iagc->SetConfig(c.target, c.compression);

    std::vector<int16_t> without, want;  // the chain without and with the gain control
    const int frames = static_cast<int>(mono.size()) / kFrame;
    for (int f = 0; f < frames; ++f) {
      std::vector<int16_t> frame(2 * kFrame);
      for (int i = 0; i < kFrame; ++i) {
        frame[2 * i] = mono[f * kFrame + i];
        frame[2 * i + 1] = static_cast<int16_t>(mono[f * kFrame + i] / 2);
      }
      CDatBuf* b = Frame(pool, frame, kNormal, 48000, 2);
      rnd->Process(b);
      b->Release();
      if (c.mode != 0) {
        ASSERT_EQ(0, ns->ProcessInPlace(frame.data(), 48000, 2, 2 * kFrame));
      }
      without.insert(without.end(), frame.begin(), frame.end());
      ASSERT_EQ(0, agc->ProcessInPlace(frame.data(), 48000, 2, kFrame));
      want.insert(want.end(), frame.begin(), frame.end());
      clock.AdvanceMs(20);
    }
    ns->Release();
    agc->Release();
    ASSERT_EQ(static_cast<size_t>(frames), sink.frames.size());
    const std::vector<int16_t> got = sink.Samples();
    EXPECT_EQ(-1, nvtest::FirstDiff(want, got));
    const int tail = 2 * 48000;  // the last two seconds, once the gain has settled
    EXPECT_GT(agctest::RmsDb(got.data() + got.size() - tail, tail),
              agctest::RmsDb(without.data() + without.size() - tail, tail) + 2.5);
  }
  status.mode = 0;
}

// The first frame played after an offline playback's first network voice closes the offline
// delay; frames that are not played do not.
TEST_F(RenderFixture, APlayedFrameClosesTheOfflineDelay) {
  EngineStatEx* ex = EngineStatEx::GetInstance();
  ex->Clear();
  ASSERT_EQ(0, rnd->Init());
  ex->OnOfflineNetVoice();
  clock.AdvanceMs(40);
  Feed(Numbered(1), kNormal);  // output disabled: not played
  rnd->EnableOutput(true);
  Feed(Numbered(2), 0x2000);  // start of a talk spurt without audio: not played
  Feed({}, kNormal);          // no data: silence
  EXPECT_EQ(0u, ex->GetOfflineDelay(false));
  clock.AdvanceMs(20);
  Feed(Numbered(3), kNormal);
  clock.AdvanceMs(20);
  Feed(Numbered(4), kNormal);
  EXPECT_EQ(60u, ex->GetOfflineDelay(false));
  ex->Clear();
}

TEST(FarEnd, RingHalvesSwitchesAndSyncRequests) {
  CECFarEnd fe;
  std::vector<uint8_t> bytes(1000, 7);
  fe.WriteRender(bytes.data(), 1000);
  EXPECT_EQ(0u, fe.BufferedBytes());  // the messaging-app switches start on: the ring stays empty
  fe.SetLumochatAec(false);
  fe.WriteRender(bytes.data(), 1000);
  EXPECT_EQ(1000u, fe.BufferedBytes());
  fe.SetEcMode(3);
  fe.FeedFarEnd(nullptr);
  EXPECT_EQ(360u, fe.BufferedBytes());  // two 320-byte halves
  EXPECT_EQ(0x0707, fe.GetFarBlock()[319]);
  fe.FeedFarEnd(nullptr);
  EXPECT_EQ(40u, fe.BufferedBytes());  // one half; the other stays silent
  EXPECT_EQ(0, fe.GetFarBlock()[200]);
  std::vector<uint8_t> full(8000, 1);
  fe.WriteRender(full.data(), 8000);  // does not fit: dropped whole
  EXPECT_EQ(40u, fe.BufferedBytes());

  EXPECT_FALSE(fe.TakeSyncRequest(0));
  fe.RequestSync(0);
  fe.RequestSync(1);  // ignored
  fe.RequestSync(-3);
  EXPECT_TRUE(fe.TakeSyncRequest(0));
  EXPECT_TRUE(fe.TakeSyncRequest(0));
  EXPECT_FALSE(fe.TakeSyncRequest(0));

  EXPECT_EQ(0, fe.PushFrame(1, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(0, fe.QueuedFrames());  // disabled: nothing queued
  EXPECT_FALSE(fe.TakeNewData(0));
  fe.Enable(true);
  EXPECT_TRUE(fe.TakeNewData(0));  // switching on marks new data once
  EXPECT_FALSE(fe.TakeNewData(0));
  std::vector<uint8_t> big(5000, 2);
  for (int i = 0; i < 202; ++i) ASSERT_EQ(0, fe.PushFrame(6, 0, big.data(), 5000, 16000, 1));
  EXPECT_EQ(1, fe.QueuedFrames());  // above 200 the queue starts over
}

}  // namespace
