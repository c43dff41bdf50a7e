// The processing nodes chained by hand on the virtual sound card, as the capture and render
// graphs chain them: microphone -> resampling -> pre-processing (echo node) -> capture mixer, and
// render channel -> resampling -> post-processing -> playback mixer -> render device -> speaker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>

#include "bench/dsp/bench_signal.h"
#include "engine/src/framework/aud_cap_play_bgm.h"
#include "engine/src/framework/cap_mix.h"
#include "engine/src/framework/mic_data_process.h"
#include "engine/src/framework/play_mix.h"
#include "engine/src/framework/post_process.h"
#include "engine/src/framework/resample_prep.h"
#include "engine/src/libAudioDevice/AudCapDs.h"
#include "engine/src/libAudioDevice/AudRndDs.h"
#include "platform/clock.h"
#include "tests/procnodes/procnode_fixtures.h"

namespace snd = platform::sound;
using namespace ZorvanKiv;

namespace {

// Where the capture mixer's frames go instead of the encoder: a queue that the render side takes
// from (the network and the receive path are not part of this chain).
struct Bridge : TNode {
  Bridge() : TNode("Bridge") {}
  int Process(CDatBuf* buf) override {
    if (buf->Length() > 0) frames.push_back(std::vector<uint8_t>(buf->Data(), buf->Data() + buf->Length()));
    else if (buf->GetFlags() & DBF_EOS) ++eos;
    return 0;
  }
  int DoCmd(CDatBuf*) override { return 0; }
  std::deque<std::vector<uint8_t>> frames;
  int eos = 0;
};

class LoopbackTest : public nvtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    card().RemoveAllEndpoints();
    spk = AddSpeaker(L"Speakers (Test)", snd::PcmFormat(16000, 1));
    mic = AddMic(L"Microphone (Test)");
    ctx.reset(new Ctx());
    ctx->SetParameterBlock(&status);
    ctx->SetRenderVolume(65535);
    status.micOn = 1;

    // Capture graph.
    cap.reset(CreateAudCapDs());
    for (TNode* n : {static_cast<TNode*>(cap.get()), static_cast<TNode*>(&capResample),
                     static_cast<TNode*>(&pre), static_cast<TNode*>(&capMix)})
      n->SetEngineCtx(ctx.get());
    cap->SetNext(0, &capResample);
    capResample.SetNext(0, &pre);
    pre.SetNext(0, &capMix);
    capMix.SetNext(0, &bridge);
    pre.SetFarEnd(&farEnd);
    cap->SetCapParam(&farEnd);
    capResample.SetTarget(16000, 1);

    // Render graph: channels 0 and 1.
    rnd.reset(CreateAudRndDs());
    for (int ch = 0; ch < 2; ++ch) {
      rndResample[ch].SetEngineCtx(ctx.get());
      post[ch].SetEngineCtx(ctx.get());
      rndResample[ch].SetNext(0, &post[ch]);
      post[ch].SetNext(0, &playMix);
    }
    playMix.SetEngineCtx(ctx.get());
    rnd->SetEngineCtx(ctx.get());
    playMix.SetNext(0, rnd.get());
    playMix.SetRenderNode(rnd.get());
    rnd->SetFarEnd(&farEnd);
    pre.SetRenderNode(rnd.get());
  }
  void TearDown() override {
    cap.reset();
    rnd.reset();
    EngineFixture::TearDown();
  }
  int Cmd(TNode& node, int id, const char* to, uint8_t v) {
    CDatBuf* b = nullptr;
    pool.GetBuf(&b);
    BuildCmdBool(b, id, "engine", 0, to, 0, v);
    int r = node.DoCmd(b);
    b->Release();
    return r;
  }
  void StartDevices(int micRate, int micChannels) {
    ASSERT_TRUE(cap->SetFormat(micRate, micChannels, 16));
    ASSERT_EQ(0, cap->Init());
    ASSERT_EQ(0, Cmd(*cap, 4003, "AudCap", 1));
    ASSERT_EQ(0, Cmd(capMix, 4003, "CapMix", 1));
    ASSERT_EQ(0, Cmd(pre, 5056, "MicDataProcess", 0));  // no messaging-app mode: the far end fills
    ASSERT_EQ(0, rnd->Init());
    rnd->EnableOutput(true);
  }
  // One capture tick: the sources, then the mixer's flush.
  void CaptureTick() {
    for (int guard = 0; guard < 8 && cap->Process(nullptr) == CAudCap::kFrameMorePending; ++guard) {
    }
    if (!micStart && cap->IsStarted()) micStart = platform::MonotonicMs();
    if (bgm) bgm->Process(nullptr);
    capMix.Flush();
  }
  // One render tick as the render thread runs it: up to four pull passes while the device wants
  // data; in each, every channel is pulled, then the mix. A pull gives a frame (1), the empty
  // buffer of a jitter buffer that runs dry (0; the mixer turns it into silence) or nothing
  // (-1: not started). A pass in which no channel delivered a frame ends the tick.
  void RenderTick(const std::function<int(int ch, std::vector<int16_t>*)>& pull) {
    for (int pass = 0; pass < 4; ++pass) {
      if (!rnd->IsNeedFillData() && rnd->QueryRenderSwitch()) break;
      bool delivered = false;
      for (int ch = 0; ch < 2; ++ch) {
        std::vector<int16_t> pcm;
        playMix.SetCurChannel(ch);
        const int r = pull(ch, &pcm);
        if (r < 0) continue;
        delivered = delivered || r == 1;
        CDatBuf* b = nullptr;
        pool.GetBuf(&b);
        b->SetData(pcm.data(), static_cast<int>(pcm.size() * 2));
        b->SetFormatPair(16000, 1);
        b->SetFlags(r == 1 ? DBF_TSO : DBF_EMPTY | DBF_JB_FILLING);
        rndResample[ch].Process(b);
        b->Release();
      }
      playMix.MixEnd();
      if (!delivered) break;
    }
    if (!speakerStart && rnd->IsStarted()) speakerStart = platform::MonotonicMs();
  }
  // A jitter buffer over the bridge: it starts with five frames queued and then hands out one
  // per pull while it has one.
  int PullBridge(std::vector<int16_t>* pcm) {
    if (!jbStarted && bridge.frames.size() < 5) return -1;
    jbStarted = true;
    if (bridge.frames.empty()) {
      ++underruns;
      return 0;
    }
    const auto& f = bridge.frames.front();
    pcm->assign(reinterpret_cast<const int16_t*>(f.data()), reinterpret_cast<const int16_t*>(f.data() + f.size()));
    bridge.frames.pop_front();
    return 1;
  }
  bool jbStarted = false;
  int underruns = 0;
  uint64_t micStart = 0, speakerStart = 0;

  std::wstring spk, mic;
  CECFarEnd farEnd;
  std::unique_ptr<CAudCapDs> cap;
  CResamplePrep capResample;
  CMicDataProcess pre;
  CapMix capMix;
  Bridge bridge;
  std::unique_ptr<AudRndDs> rnd;
  CResamplePrep rndResample[2];
  CPostProcess post[2];
  CPlayMix playMix;
  std::unique_ptr<CAudCapPlayBGM> bgm;
};

// The lag (in samples) at which b best matches a, searched over 0..maxLag, and the normalised
// correlation there.
std::pair<int, double> BestLag(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag,
                               size_t from, size_t len) {
  int best = -1;
  double bestC = -2;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < from + len && i + lag < b.size() && i < a.size(); ++i) {
      ab += static_cast<double>(a[i]) * b[i + lag];
      aa += static_cast<double>(a[i]) * a[i];
      bb += static_cast<double>(b[i + lag]) * b[i + lag];
    }
    double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    if (c > bestC) {
      bestC = c;
      best = lag;
    }
  }
  return {best, bestC};
}

TEST_F(LoopbackTest, AMicrophoneWavComesOutOfTheSpeakerAtItsLevelWithABoundedDelay) {
  nvtest::TempDir dir;
  const std::vector<int16_t> wav = proctest::Voice(48000, 2, 3.0, 230);
  const std::string path = dir.File("voice.wav");
  ASSERT_TRUE(snd::WriteWavFile(path, wav.data(), wav.size() / 2, 48000, 2));
  std::string error;
  ASSERT_EQ(snd::kOk, card().SetSourceWav(mic, path, false, &error)) << error;
  StartDevices(48000, 2);

  for (int t = 0; t < 200; ++t) {  // four seconds
    clock.AdvanceMs(20);
    CaptureTick();
    RenderTick([&](int ch, std::vector<int16_t>* pcm) { return ch == 0 ? PullBridge(pcm) : -1; });
  }
  std::vector<int16_t> played = Played(spk);
  // The reference: the file through the microphone node's notch, brought to 16 kHz mono as the
  // capture resampler does it, through the pre-processing's high-pass filter.
  std::vector<int16_t> ref;
  {
    std::vector<int16_t> notched = wav;
    float state[2][2] = {};
    HumFilter(notched.data(), static_cast<int>(notched.size() * 2), 2, state);
    CResamplePrep r;
    for (size_t at = 0; at + 1920 <= notched.size(); at += 1920) {
      CDatBuf* b = nullptr;
      pool.GetBuf(&b);
      b->SetData(&notched[at], 3840);
      b->SetFormatPair(48000, 2);
      r.ConvertTo(b, 16000, 1);
      ref.insert(ref.end(), reinterpret_cast<const int16_t*>(b->Data()),
                 reinterpret_cast<const int16_t*>(b->Data()) + b->Length() / 2);
      b->Release();
    }
  }
  CaptureHighPass hp;
  hp.Process(ref.data(), static_cast<int>(ref.size()), 1, 16000);
  ASSERT_GT(played.size(), ref.size());
  // The file, as far as it was played, came out sample for sample.
  const long at = nvtest::FindRun(played, std::vector<int16_t>(ref.begin() + 8000, ref.begin() + 8320));
  ASSERT_GE(at, 8000);
  const long lag = at - 8000;
  const size_t n = std::min(ref.size(), played.size() - lag);
  EXPECT_EQ(-1, nvtest::FirstDiff(std::vector<int16_t>(ref.begin(), ref.begin() + n),
                                  std::vector<int16_t>(played.begin() + lag, played.begin() + lag + n)));
  EXPECT_GT(n, 16000u * 2);
  EXPECT_EQ(0, underruns);
  // Both histories start with their device: the microphone's first sample was captured at
  // micStart, the speaker's first sample played at speakerStart.
  const double delayMs = static_cast<double>(speakerStart) - static_cast<double>(micStart) + lag / 16.0;
  const double levelDb = 20 * std::log10(proctest::Rms(played, lag + 8000, lag + 40000) / proctest::Rms(wav, 48000, 240000));  // the same 0.5 .. 2.5 s
  std::printf("loopback: delay %.1f ms (microphone to speaker), level %+.2f dB against the file\n", delayMs, levelDb);
  EXPECT_LT(std::fabs(levelDb), 1.0);
  EXPECT_GE(delayMs, 80.0);  // the render device's prebuffer at least
  EXPECT_LE(delayMs, 160.0);
}

TEST_F(LoopbackTest, TwoRenderChannelsAreMixedAndTheEchoNodeGetsWhatTheSpeakerPlayed) {
  ASSERT_EQ(snd::kOk, card().SetSourceSilence(mic));
  ASSERT_EQ(snd::kOk, card().SetAcousticPath(mic, spk, 30, 6.0f));
  farEnd.SetEcMode(3);
  ASSERT_EQ(0, Cmd(pre, 4036, "MicDataProcess", 1));
  StartDevices(16000, 1);
  size_t sent[2] = {0, 0};
  // Two talkers (no period, so that every stretch of the mix can be told apart).
  const std::vector<int16_t> tones[2] = {proctest::Voice(16000, 1, 5.0, 180, 11), proctest::Voice(16000, 1, 5.0, 420, 12)};
  std::vector<int16_t> reference;
  // The reference is taken as the pre-processing node runs; its far block holds what it got.
  struct Tap : TNode {
    explicit Tap(CECFarEnd* fe, std::vector<int16_t>* out) : TNode("Tap"), fe(fe), out(out) {}
    int Process(CDatBuf* buf) override {
      const int16_t* block = fe->GetFarBlock();
      out->insert(out->end(), block, block + 320);
      return next ? next->Process(buf) : 0;
    }
    int DoCmd(CDatBuf*) override { return 0; }
    CECFarEnd* fe;
    std::vector<int16_t>* out;
    TNode* next = nullptr;
  } tap(&farEnd, &reference);
  tap.next = &capMix;
  pre.SetNext(0, &tap);

  for (int t = 0; t < 150; ++t) {
    clock.AdvanceMs(20);
    CaptureTick();
    RenderTick([&](int ch, std::vector<int16_t>* pcm) {
      pcm->assign(tones[ch].begin() + sent[ch], tones[ch].begin() + sent[ch] + 320);
      sent[ch] += 320;
      return 1;
    });
  }
  std::vector<int16_t> played = Played(spk);
  ASSERT_GT(played.size(), 16000u * 2);
  // Both channels are in what was played.
  for (int ch = 0; ch < 2; ++ch) {
    auto [lag, corr] = BestLag(tones[ch], played, 64, 8000, 8000);
    EXPECT_GT(corr, 0.3) << ch;  // one of two equal talkers under the mixer's gain
  }
  // The reference of every microphone frame, joined, is a stretch of what the speaker played.
  size_t first = 0;
  while (first < reference.size() && reference[first] == 0) ++first;  // before the speaker started
  ASSERT_LT(first + 16000, reference.size());
  std::vector<int16_t> head(reference.begin() + first, reference.begin() + first + 320);
  long at = nvtest::FindRun(played, head);
  ASSERT_GE(at, 0);
  size_t n = std::min(reference.size() - first, played.size() - at);
  EXPECT_EQ(-1, nvtest::FirstDiff(std::vector<int16_t>(played.begin() + at, played.begin() + at + n),
                                  std::vector<int16_t>(reference.begin() + first, reference.begin() + first + n)));
  EXPECT_GT(n, 16000u * 2);
}

TEST_F(LoopbackTest, BackgroundMusicReachesTheCaptureMixerEveryTickAndTheSpeaker) {
  nvtest::TempDir dir;
  const std::string path = dir.File("music.mp3");
  proctest::WriteMp3(path, 3.0, 6000);
  ASSERT_EQ(snd::kOk, card().SetSourceSilence(mic));
  bgm.reset(new CAudCapPlayBGM());
  bgm->SetEngineCtx(ctx.get());
  bgm->SetNext(0, &capMix);
  bgm->SetMusicLink(&playMix);
  bgm->SetCapFormat(16000, 1);
  bgm->SetPlayPath(path.c_str());
  ASSERT_TRUE(bgm->PlayBgm(true));
  bgm->EnableLocalPlay(true);
  StartDevices(16000, 1);
  int ticksWithMusic = 0;
  for (int t = 0; t < 100; ++t) {
    clock.AdvanceMs(20);
    size_t before = bridge.frames.size();
    CaptureTick();
    ASSERT_EQ(before + 1, bridge.frames.size()) << t;  // one joined frame per tick
    const auto& f = bridge.frames.back();
    if (t >= 5 && proctest::Rms(reinterpret_cast<const int16_t*>(f.data()), f.size() / 2) > 2000) ++ticksWithMusic;
    RenderTick([](int, std::vector<int16_t>*) { return -1; });  // no voice received
  }
  EXPECT_EQ(95, ticksWithMusic);
  std::vector<int16_t> played = Played(spk);
  ASSERT_GT(played.size(), 16000u);
  auto [lag, corr] = BestLag(proctest::Tone(1000, 16000, 32000), played, 32, 16000, 8000);
  EXPECT_GT(corr, 0.9) << lag;
  EXPECT_NEAR(6000 / std::sqrt(2.0), proctest::Rms(played, 16000, 24000), 600);
}

}  // namespace

namespace {

TEST_F(LoopbackTest, WithVoiceActivityASpokenPhraseAndItsSilenceEndInOneEndOfStream) {
  std::vector<bool> pause;
  std::vector<int16_t> speech = dspbench::EspeakSpeech({"the quick brown fox jumps over the lazy dog"}, 16000, 1.5, &pause);
  if (speech.empty()) GTEST_SKIP() << "espeak-ng and sox are needed";
  // The phrase starts at once: drop the synthesiser's leading silence.
  size_t start = 0;
  while (start < speech.size() && std::abs(speech[start]) < 300) ++start;
  speech.erase(speech.begin(), speech.begin() + static_cast<long>(start));
  nvtest::TempDir dir;
  const std::string path = dir.File("phrase.wav");
  ASSERT_TRUE(snd::WriteWavFile(path, speech.data(), speech.size(), 16000, 1));
  std::string error;
  ASSERT_EQ(snd::kOk, card().SetSourceWav(mic, path, false, &error)) << error;
  ASSERT_EQ(0, Cmd(pre, 4022, "MicDataProcess", 1));  // voice activity on (default window: 5 frames)
  StartDevices(16000, 1);
  size_t voiceFrames = 0;
  int eosAfter = -1;
  const int ticks = static_cast<int>(speech.size() / 320) + 25;
  for (int t = 0; t < ticks; ++t) {
    clock.AdvanceMs(20);
    int eosBefore = bridge.eos;
    CaptureTick();
    if (bridge.eos != eosBefore && eosAfter < 0) eosAfter = static_cast<int>(bridge.frames.size());
    voiceFrames = bridge.frames.size();
  }
  EXPECT_EQ(1, bridge.eos);
  const size_t speechFrames = (speech.size() - static_cast<size_t>(1.5 * 16000)) / 320;
  std::printf("voice activity: %zu frames passed of %zu spoken, end of stream after %d frames\n", voiceFrames,
              speechFrames, eosAfter);
  EXPECT_GE(eosAfter, static_cast<int>(speechFrames) * 8 / 10);  // not before the phrase is mostly out
  EXPECT_LE(voiceFrames, speechFrames + 40);                     // the silence is not sent
}

}  // namespace
