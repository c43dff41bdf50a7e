// The processing nodes in the engine's real capture and render graphs on the virtual sound card:
// the capture, render and utility threads and the receive path linked as the engine links them,
// with the device nodes of the card, ticked by hand on the manual clock (no thread runs). The
// network sink loops the sent packets back into the receive path, so what the microphone hears
// goes through pre-processing, the capture mixer, Opus, the jitter buffer, the playback mixer
// and the render device to the speaker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/recv_proc.h"
#include "engine/src/framework/thread_capture.h"
#include "engine/src/framework/thread_render.h"
#include "engine/src/framework/thread_util.h"
#include "platform/clock.h"
#include "tests/procnodes/procnode_fixtures.h"
#include "tests/support/loop_status.h"

namespace snd = platform::sound;
using namespace ZorvanKiv;

namespace {

class GraphTest : public nvtest::CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    card().RemoveAllEndpoints();
    spk = AddSpeaker(L"Speakers (Test)", snd::PcmFormat(16000, 1));
    mic = AddMic(L"Microphone (Test)");
    ctx.reset(new Ctx());
    ctx->SetParameterBlock(&status);
    ctx->SetRenderVolume(65535);
    nvtest::SetLoopStatus(&status);
    status.startedOnce = 1;

    // As the engine graph links them.
    capture.SetCtx(ctx.get());
    render.SetCtx(ctx.get());
    util.SetCtx(ctx.get());
    recv.SetCtx(ctx.get());
    render.SetFarEnd(&farEnd);
    capture.SetFarEnd(&farEnd);
    capture.GetPreProcess()->SetFarEnd(&farEnd);
    farEnd.SetPlaceholderSink(capture.GetPlaceholderSink());
    render.SetJitterBuffers(jitter);
    recv.SetJitterBuffers(jitter);
    capture.SetUtilThread(&util);
    ASSERT_EQ(0, capture.Init());
    render.SetCaptureThread(&capture);
    ASSERT_EQ(0, render.Init());
    ASSERT_EQ(0, recv.Init());
    capture.SetLoopbackReceiver(&recv);
    util.SetRecvProc(&recv);
    ASSERT_EQ(0, recv.Start());
    capture.EnableEncode(true);
    // What a room join and the engine's start send: codec, own member id, own packets looped
    // back, microphone and speaker on, no messaging-app mode.
    Post(capture, [](CDatBuf* b) { BuildCmdInt(b, ENG_EVT_SET_CODEC, "engine", 0, NodeName::kAutoEnc, 0, 4102); });
    Post(capture, [](CDatBuf* b) { BuildCmdInt(b, ENG_EVT_SET_CODEC, "engine", 0, NodeName::kPack, 0, 4102); });
    Post(capture, [](CDatBuf* b) { BuildCmdInt(b, ENG_EVT_SET_MEMBER_ID, "engine", 0, NodeName::kPack, 0, 7); });
    Post(capture, [](CDatBuf* b) { BuildCmdBool(b, ENG_EVT_ENABLE_LOOP_RENDER, "engine", 0, NodeName::kNetSink, 0, 1); });
    Post(capture, [](CDatBuf* b) { BuildCmdBool(b, ENG_EVT_ENABLE_CAPTURE, "engine", 0, NodeName::kAudCap, 0, 1); });
    Post(capture, [](CDatBuf* b) { BuildCmdBool(b, ENG_EVT_ENABLE_CAPTURE, "engine", 0, NodeName::kCapMix, 0, 1); });
    Post(capture, [](CDatBuf* b) {
      BuildCmdBool(b, ENG_EVT_ENABLE_LUMOCHAT_MODE, "engine", 0, NodeName::kMicDataProcess, 0, 0);
    });
    Post(render, [](CDatBuf* b) { BuildCmdBool(b, ENG_EVT_ENABLE_RENDER, "engine", 0, NodeName::kAudRnd, 0, 1); });
    Post(render, [](CDatBuf* b) { BuildCmdBool(b, ENG_EVT_ENABLE_RENDER, "engine", 0, NodeName::kJitterEx, 0, 1); });
    Post(render, [](CDatBuf* b) { BuildCmdBool(b, ENG_EVT_ENABLE_RENDER, "engine", 0, NodeName::kPlayMix, 0, 1); });
  }
  void TearDown() override {
    render.Uninit();
    capture.Uninit();
    recv.Stop();
    ctx.reset();
    CardFixture::TearDown();
  }
  template <class Q, class Build>
  void Post(Q& q, Build build) {
    CDatBuf* b = nullptr;
    pool.GetBuf(&b);
    build(b);
    q.PostCmd(b);
    b->Release();
  }
  // One 20 ms step of the engine: the clock, then the capture, utility and render ticks.
  void Tick() {
    clock.AdvanceMs(20);
    capture.RunTick();
    util.RunTick();
    render.RunTick();
    CAudCap* src = capture.GetActiveSource(0);
    if (!micStart && src && src->IsStarted()) micStart = platform::MonotonicMs();
    CAudRnd* rnd = render.GetRnd();
    if (!speakerStart && rnd && rnd->IsStarted()) speakerStart = platform::MonotonicMs();
  }

  std::wstring spk, mic;
  EngineStatus status;
  std::unique_ptr<Ctx> ctx;
  BufAlloc pool;
  CECFarEnd farEnd;
  CJitterEx jitter[8];
  RecvProc recv;
  ThreadUtil util;
  ThreadCapture capture;
  ThreadRender render;
  uint64_t micStart = 0, speakerStart = 0;
};

TEST_F(GraphTest, AMicrophoneWavReachesTheSpeakerThroughTheWholeLoop) {
  nvtest::TempDir dir;
  const std::vector<int16_t> voice = proctest::Voice(16000, 1, 4.0, 210);
  const std::string path = dir.File("voice.wav");
  ASSERT_TRUE(snd::WriteWavFile(path, voice.data(), voice.size(), 16000, 1));
  std::string error;
  ASSERT_EQ(snd::kOk, card().SetSourceWav(mic, path, false, &error)) << error;
  for (int t = 0; t < 250; ++t) Tick();  // five seconds
  std::vector<int16_t> played = Played(spk);
  ASSERT_GT(played.size(), 16000u * 3);
  ASSERT_GT(micStart, 0u);
  ASSERT_GT(speakerStart, 0u);
  // Opus keeps the sound, not the waveform: the delay is where the 5 ms level envelopes of the
  // voice and of what was played match best.
  auto Envelope = [](const std::vector<int16_t>& x) {
    std::vector<double> e;
    for (size_t i = 0; i + 80 <= x.size(); i += 80) e.push_back(proctest::Rms(x.data() + i, 80));
    return e;
  };
  const std::vector<double> ev = Envelope(voice), ep = Envelope(played);
  const size_t from = 200, len = 400;  // 1 s .. 3 s of the voice
  double best = -2;
  long bestLag = 0;
  for (long lag = -100; lag <= 100; ++lag) {
    double ab = 0, aa = 0, bb = 0, ma = 0, mb = 0;
    for (size_t i = from; i < from + len; ++i) ma += ev[i], mb += ep[i + lag];
    ma /= len, mb /= len;
    for (size_t i = from; i < from + len; ++i) {
      const double a = ev[i] - ma, b = ep[i + lag] - mb;
      ab += a * b, aa += a * a, bb += b * b;
    }
    const double c = ab / std::sqrt(aa * bb);
    if (c > best) best = c, bestLag = lag;
  }
  const long at = bestLag * 80;
  const double delayMs = static_cast<double>(speakerStart) - static_cast<double>(micStart) + at / 16.0;
  const double levelDb = 20 * std::log10(proctest::Rms(played, 16000 + at, 48000 + at) / proctest::Rms(voice, 16000, 48000));
  std::printf("whole graph: delay %.0f ms (microphone to speaker through Opus and the jitter buffer), level %+.2f dB, "
              "envelope correlation %.3f\n",
              delayMs, levelDb, best);
  EXPECT_GT(best, 0.95);
  EXPECT_LT(std::fabs(levelDb), 2.0);
  EXPECT_GT(delayMs, 100.0);
  EXPECT_LT(delayMs, 500.0);
}

TEST_F(GraphTest, BackgroundMusicIsEncodedEveryTickAndPlayedLocally) {
  nvtest::TempDir dir;
  const std::string path = dir.File("music.mp3");
  proctest::WriteMp3(path, 3.0, 6000);
  ASSERT_EQ(snd::kOk, card().SetSourceSilence(mic));
  // Only the local playback reaches the speaker here (the sent music is not looped back).
  Post(capture, [](CDatBuf* b) { BuildCmdBool(b, ENG_EVT_ENABLE_LOOP_RENDER, "engine", 0, NodeName::kNetSink, 0, 0); });
  ASSERT_EQ(0, capture.EnableBgmSource());
  ASSERT_EQ(0, capture.SetBgmCapFormat(16000, 1));
  ASSERT_EQ(0, capture.SetBgmPlayPath(path.c_str()));
  ASSERT_TRUE(capture.PlayBgm(true));
  ASSERT_EQ(0, capture.EnableBgmLocalPlay(true));
  EXPECT_TRUE(render.GetMixer()->IsBgmPlaying());
  EXPECT_EQ(0, capture.GetBgmPlayState());
  for (int t = 0; t < 100; ++t) Tick();
  int bytes = 0, durationMs = 0, third = 0;
  capture.GetEncodeStat(&bytes, &durationMs, &third, false);
  EXPECT_GE(durationMs, 95 * 20) << "a frame reached the encoder every tick";
  std::vector<int16_t> played = Played(spk);
  ASSERT_GT(played.size(), 16000u);
  // The speaker plays the music: most of its energy lies at 1 kHz.
  const size_t from = played.size() - 8000, n = 8000;
  double re = 0, im = 0, all = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = played[from + i];
    re += x * std::cos(2 * M_PI * 1000 * i / 16000.0);
    im += x * std::sin(2 * M_PI * 1000 * i / 16000.0);
    all += x * x;
  }
  const double share = 2 * (re * re + im * im) / n / all;
  std::printf("whole graph: background music at the speaker, %.0f%% of the energy at 1 kHz, rms %.0f\n", share * 100,
              std::sqrt(all / n));
  EXPECT_GT(share, 0.8);
  EXPECT_GT(std::sqrt(all / n), 3000);
}

TEST_F(GraphTest, WithTheAcousticPathTheEchoNodeGetsWhatTheSpeakerPlayed) {
  nvtest::TempDir dir;
  const std::vector<int16_t> voice = proctest::Voice(16000, 1, 4.0, 190, 7);
  const std::string path = dir.File("voice.wav");
  ASSERT_TRUE(snd::WriteWavFile(path, voice.data(), voice.size(), 16000, 1));
  std::string error;
  ASSERT_EQ(snd::kOk, card().SetSourceWav(mic, path, false, &error)) << error;
  ASSERT_EQ(snd::kOk, card().SetAcousticPath(mic, spk, 30, 12.0f));
  Post(capture, [](CDatBuf* b) { BuildCmdBool(b, ENG_EVT_ENABLE_AEC, "engine", 0, NodeName::kMicDataProcess, 0, 1); });
  std::vector<std::vector<int16_t>> blocks;
  for (int t = 0; t < 200; ++t) {
    Tick();
    const int16_t* far = farEnd.GetFarBlock();
    std::vector<int16_t> block(far, far + CECFarEnd::kFarBlockSamples);
    if (proctest::Rms(block) > 100 && (blocks.empty() || block != blocks.back())) blocks.push_back(block);
  }
  EXPECT_TRUE(capture.GetPreProcess()->GetAec()->IsInited());
  std::vector<int16_t> played = Played(spk);
  ASSERT_GT(blocks.size(), 100u);
  // Every reference block the echo node received is a stretch of what the speaker played, in
  // order (the last ones were written to the device but not played yet).
  long last = -1;
  size_t found = 0;
  for (size_t k = 0; k + 10 < blocks.size(); ++k) {
    const long at = nvtest::FindRun(played, blocks[k]);
    ASSERT_GT(at, last) << "block " << k;
    last = at;
    ++found;
  }
  EXPECT_GT(found, 100u);
}

}  // namespace
