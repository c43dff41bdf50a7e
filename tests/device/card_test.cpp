// The virtual sound card: streams on the manual clock, mixing and controls, capture sources and
// the acoustic path, loopback formats, notifications and fault injection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "platform/sound/card.h"
#include "tests/device/device_fixtures.h"
#include "tests/support/test_support.h"

namespace snd = platform::sound;
using nvtest::CardFixture;

namespace {

// The stream runs at 16000 Hz, mono, 16 bits, so a millisecond is 32 bytes and the 32000-byte ring
// holds one second. The ramp fills that ring exactly and its sample values equal their indexes,
// which lets a played value tell which position of the ring it came from.
TEST_F(CardFixture, RenderBufferPlaysWhatWasWrittenAsTheClockMoves) {
  std::wstring spk = AddSpeaker(L"Test Speakers", snd::PcmFormat(16000, 1));
  auto buf = OpenRender(spk, snd::PcmFormat(16000, 1), 32000);
  ASSERT_TRUE(buf);
  std::vector<int16_t> ramp(16000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  WriteRender(*buf, 0, ramp);

  // Both positions start at 1 so that the zeros checked below must have been written by the call.
  uint32_t play = 1, write = 1;
  ASSERT_EQ(snd::kOk, buf->GetCurrentPosition(&play, &write));
  EXPECT_EQ(0u, play);
  EXPECT_EQ(0u, write);  // not playing: no lead
  ASSERT_EQ(snd::kOk, buf->Play());
  clock.AdvanceMs(100);
  ASSERT_EQ(snd::kOk, buf->GetCurrentPosition(&play, &write));
  EXPECT_EQ(3200u, play);
  EXPECT_EQ(3200u + 320u, write);  // 10 ms ahead
  std::vector<int16_t> played = Played(spk);
  ASSERT_EQ(1600u, played.size());
  EXPECT_EQ(std::vector<int16_t>(ramp.begin(), ramp.begin() + 1600), played);

  // Stopped: the cursor and the played record stay.
  ASSERT_EQ(snd::kOk, buf->Stop());
  // The clock moves while the buffer is stopped; a cursor driven by time alone would now stand at
  // 6400 instead of 3200.
  clock.AdvanceMs(100);
  ASSERT_EQ(snd::kOk, buf->GetCurrentPosition(&play, &write));
  EXPECT_EQ(3200u, play);
  EXPECT_EQ(1600u, Played(spk).size());

  // Looping: after the end of the ring it plays from the start again.
  ASSERT_EQ(snd::kOk, buf->SetCurrentPosition(31360));
  // Byte 31360 is sample 15680, which leaves 640 bytes (20 ms) before the end. Playing 60 ms moves
  // 1920 bytes, so the cursor ends at 31360 + 1920 - 32000 = 1280. The record grows by 960 samples
  // to 2560: index 1600 holds 15680, the wrap falls at 1600 + 320 = 1920, and the last sample is
  // 639.
  ASSERT_EQ(snd::kOk, buf->Play());
  clock.AdvanceMs(60);
  ASSERT_EQ(snd::kOk, buf->GetCurrentPosition(&play, &write));
  EXPECT_EQ(1280u, play);
  played = Played(spk);
  ASSERT_EQ(2560u, played.size());
  EXPECT_EQ(15680, played[1600]);
  EXPECT_EQ(0, played[1920]);
  EXPECT_EQ(639, played[2559]);
}

// Two constant signals make the mix easy to compute: a plays 10000 and b plays 4000 at reduced
// volume. The volume is in hundredths of a decibel, so -602 is -6.02 dB, a factor of about 0.5,
// and the sum is 10000 + 2000 = 12000.
TEST_F(CardFixture, MixAppliesBufferSessionAndEndpointVolumes) {
  std::wstring spk = AddSpeaker(L"Mix Speakers", snd::PcmFormat(8000, 1));
  auto a = OpenRender(spk, snd::PcmFormat(8000, 1), 16000);
  auto b = OpenRender(spk, snd::PcmFormat(8000, 1), 16000);
  ASSERT_TRUE(a && b);
  WriteRender(*a, 0, std::vector<int16_t>(8000, 10000));
  WriteRender(*b, 0, std::vector<int16_t>(8000, 4000));
  ASSERT_EQ(snd::kOk, b->SetVolume(-602));  // about half
  ASSERT_EQ(snd::kOk, a->Play());
  ASSERT_EQ(snd::kOk, b->Play());

  // The steps build on one another, so their order matters: 12000 is halved by the endpoint to
  // 6000 and halved again by the session to 3000. The last step lifts the session mute before it
  // mutes the endpoint, so its zero can come from the endpoint alone.
  struct Step {
    const char* what;
    std::function<void()> change;
    int expected;
  } steps[] = {
      {"both buffers", [] {}, 12000},
      {"endpoint at 0.5", [&] { card().SetEndpointVolume(spk, 0.5f); }, 6000},
      {"session at 0.5", [&] { card().SetSessionVolume(spk, 0.5f); }, 3000},
      {"session muted", [&] { card().SetSessionMute(spk, true); }, 0},
      {"endpoint muted", [&] { card().SetSessionMute(spk, false); card().SetEndpointMute(spk, true); }, 0},
  };
  for (const Step& s : steps) {
    // Clearing the record leaves just this step's 10 ms, which is 80 samples at 8000 Hz. The check
    // reads sample 40, in the middle of that stretch.
    card().ClearPlayed(spk);
    s.change();
    clock.AdvanceMs(10);
    std::vector<int16_t> played = Played(spk);
    ASSERT_EQ(80u, played.size()) << s.what;
    EXPECT_NEAR(s.expected, played[40], 3) << s.what;
  }
}

// Level in dB (relative to full scale) of the `hz` component of channel `c` of interleaved
// samples from frame `from` on (Blackman-Harris window: its side lobes lie below -90 dB).
double ToneDb(const std::vector<int16_t>& pcm, int channels, int c, double rate, double hz, size_t from) {
  // Correlates the windowed samples with a cosine and a sine at the wanted frequency, which gives
  // the level of that one component whatever its phase. The caller must leave at least two frames
  // after `from`, because the window divides by n - 1 and the unsigned subtraction would wrap if
  // `from` passed the end.
  const size_t n = pcm.size() / channels - from;
  double re = 0, im = 0, sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / (n - 1);
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    const double a = 2 * M_PI * hz * i / rate, v = pcm[(from + i) * channels + c] * w;
    re += v * std::cos(a);
    im -= v * std::sin(a);
    sum += w;
  }
  // Dividing by the window's sum undoes its weighting, and the factor 2 restores the half of a
  // real tone that lies at the negative frequency. A sine of amplitude 16000 thus reads 20 *
  // log10(16000 / 32768), about -6.2 dB. The tiny addend keeps the logarithm finite for pure
  // silence, at -240 dB.
  return 20 * std::log10(2 * std::sqrt(re * re + im * im) / sum / 32768 + 1e-12);
}

// A second of a tone (a whole number of periods, so that it loops without a seam).
std::vector<int16_t> ToneSecond(uint32_t rate, double hz, double amplitude) {
  // The vector holds `rate` samples, so the seamless loop depends on `hz` being a whole number.
  // Amplitudes must stay within 32767 to fit the cast, and rounding to the nearest value keeps the
  // error of a sample to half a step.
  std::vector<int16_t> v(rate);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return v;
}

// The endpoint runs at three times the stream's rate and in stereo. In 20 ms it plays 960 frames,
// or 1920 samples, while the stream gives up 320 samples.
TEST_F(CardFixture, StreamAtAnotherRateIsMixedAtTheEndpointRate) {
  std::wstring spk = AddSpeaker(L"Wide Speakers", snd::PcmFormat(48000, 2));
  auto buf = OpenRender(spk, snd::PcmFormat(16000, 1), 32000);
  ASSERT_TRUE(buf);
  std::vector<int16_t> pcm(16000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i);
  WriteRender(*buf, 0, pcm);
  ASSERT_EQ(snd::kOk, buf->Play());
  clock.AdvanceMs(20);
  std::vector<int16_t> played = Played(spk);
  ASSERT_EQ(960u * 2, played.size());
  // Endpoint frame f plays stream position f / 3, interpolated (a ramp stays a ramp once the
  // filter is past the ramp's start), mono on both channels.
  for (size_t f = 0; f < 960; ++f) {
    // The first 120 endpoint frames, 40 stream samples, are left out of the value check because
    // the filter there still spans the corner where the ramp begins. The channels must match from
    // frame 0 all the same.
    if (f >= 120) {
      ASSERT_NEAR(f / 3.0, played[2 * f], 1.0) << f;
    }
    ASSERT_EQ(played[2 * f], played[2 * f + 1]) << f;
  }
  uint32_t play = 0, write = 0;
  buf->GetCurrentPosition(&play, &write);
  // The cursor counts bytes of the stream's own format, not the endpoint's: 320 mono samples of 2
  // bytes make 640.
  EXPECT_EQ(640u, play);
}

// A played stream and a microphone clip at another rate than the stream they reach: tones come
// through at their level, their images (upwards) and aliases (downwards) at least 60 dB below.
TEST_F(CardFixture, RateConversionKeepsImagesAndAliasesDown) {
  // 3 kHz from a 16 kHz stream into a 48 kHz speaker: images at 16 - 3 and 16 + 3 kHz.
  std::wstring spk = AddSpeaker(L"Conversion Speakers", snd::PcmFormat(48000, 2));
  auto buf = OpenRender(spk, snd::PcmFormat(16000, 1), 32000);
  ASSERT_TRUE(buf);
  WriteRender(*buf, 0, ToneSecond(16000, 3000, 16000));
  ASSERT_EQ(snd::kOk, buf->Play());
  clock.AdvanceMs(300);
  const std::vector<int16_t> played = Played(spk);
  // Measuring starts at frame 4800, 100 ms in, to keep the onset of the tone out of the level. Of
  // the 14400 frames played in 300 ms, 9600 remain.
  const double tone = ToneDb(played, 2, 0, 48000, 3000, 4800);
  EXPECT_NEAR(20 * std::log10(16000.0 / 32768), tone, 0.1);
  for (double image : {13000.0, 19000.0}) EXPECT_LT(ToneDb(played, 2, 0, 48000, image, 4800), tone - 60) << image;

  // 13 kHz (and 1 kHz) in a 48 kHz clip reaching a 16 kHz microphone: 13 kHz would fold to 3 kHz.
  struct Case {
    // `hz` is the tone put into the clip and `fromHz` the frequency measured in the capture. They
    // differ for the alias case, since sampling at 16 kHz folds 13 kHz to 16 - 13 = 3 kHz; the 1
    // kHz case shows that the filter leaves wanted tones alone.
    double hz, fromHz;
    double expectedDb;  // at fromHz, relative to the clip's tone
    bool below;         // at most expectedDb (else within 0.1 dB of it)
  } cases[] = {{13000, 3000, -60, true}, {1000, 1000, 0, false}};
  for (const Case& c : cases) {
    snd::WavClip clip;
    clip.rate = 48000;
    clip.channels = 1;
    clip.samples = ToneSecond(48000, c.hz, 30000);
    ASSERT_EQ(snd::kOk, card().SetSourceClip(DefaultMic(), clip, true));
    auto cap = OpenCapture(DefaultMic(), snd::PcmFormat(16000, 1), 32000);
    ASSERT_TRUE(cap);
    ASSERT_EQ(snd::kOk, cap->Start());
    clock.AdvanceMs(300);
    // Subtracting the clip's own level, 30000 of 32768, makes the result relative to the tone that
    // went in. The first 800 captured frames (50 ms) are skipped to avoid the onset, which leaves
    // 4000 of 4800.
    const double level = ToneDb(ReadCapture(*cap, 0, 4800), 1, 0, 16000, c.fromHz, 800) - 20 * std::log10(30000.0 / 32768);
    if (c.below) {
      EXPECT_LT(level, c.expectedDb) << c.hz;
    } else {
      EXPECT_NEAR(c.expectedDb, level, 0.1) << c.hz;
    }
    ASSERT_EQ(snd::kOk, cap->Stop());
  }
}

// One capture stream runs through the whole test, so the read position has to follow the clock
// across all parts. The 96000-byte ring holds three seconds and the test uses less than one, so no
// read wraps.
TEST_F(CardFixture, CaptureDeliversTheClipSampleExactAndFollowsGainControls) {
  std::wstring mic = DefaultMic();
  std::vector<int16_t> clip(8000);
  // The values run from -1000 to 999 and repeat after 2000 samples, because 37 and 2000 share no
  // factor. Neighbours differ, so a capture that is one sample early or late fails the comparison.
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
  snd::WavClip wav;
  wav.rate = 16000;
  wav.channels = 1;
  wav.samples = clip;
  ASSERT_EQ(snd::kOk, card().SetSourceClip(mic, wav, true));
  auto cap = OpenCapture(mic, snd::PcmFormat(16000, 1), 96000);
  ASSERT_TRUE(cap);
  ASSERT_EQ(snd::kOk, cap->Start());
  clock.AdvanceMs(700);  // 11200 frames: the clip and 3200 frames of its loop
  std::vector<int16_t> got = ReadCapture(*cap, 0, 11200);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(clip[i % clip.size()], got[i]) << i;

  // Boost 20 dB on the 0..30 dB part and the endpoint volume act on the signal.
  std::unique_ptr<snd::PartLevel> boost;
  ASSERT_EQ(snd::kOk, card().ActivatePartLevel(mic, 1, &boost));
  snd::WavClip dc;
  dc.rate = 16000;
  dc.channels = 1;
  // A constant clip makes the gain readable from one sample, wherever in the loop the capture
  // happens to be.
  dc.samples.assign(160, 1000);
  ASSERT_EQ(snd::kOk, card().SetSourceClip(mic, dc, true));
  struct Case {
    float boostDb;
    float volume;
    int expected;
  } cases[] = {{0, 1.0f, 1000}, {20, 1.0f, 10000}, {20, 0.5f, 5000}, {30, 1.0f, 31623}};
  // The 11200 samples already read take two bytes each. Each case then adds 10 ms, 160 samples or
  // 320 bytes, matching the clock's advance.
  uint32_t pos = 11200 * 2;
  for (const Case& c : cases) {
    // Boost and volume multiply: 20 dB is a factor of 10, so 1000 becomes 10000, and volume 0.5
    // brings it to 5000. At 30 dB the factor is 31.623 and the result, 31623, still fits in 16
    // bits without clipping.
    ASSERT_EQ(snd::kOk, boost->SetLevelAllChannels(c.boostDb));
    ASSERT_EQ(snd::kOk, card().SetEndpointVolume(mic, c.volume));
    clock.AdvanceMs(10);
    std::vector<int16_t> v = ReadCapture(*cap, pos, 160);
    pos += 320;
    EXPECT_NEAR(c.expected, v[80], 2) << c.boostDb << " dB, volume " << c.volume;
  }
  EXPECT_EQ(snd::kErrInvalidArg, boost->SetLevelAllChannels(31.0f));  // outside the part's range

  // PCM pushed by a test plays once, then the microphone hears silence.
  boost->SetLevelAllChannels(0.0f);
  // Both gains return to 1 first, since the pushed samples are compared exactly.
  card().SetEndpointVolume(mic, 1.0f);
  std::vector<int16_t> pushed(320);
  for (size_t i = 0; i < pushed.size(); ++i) pushed[i] = static_cast<int16_t>(500 + i);
  ASSERT_EQ(snd::kOk, card().PushCapturePcm(mic, pushed.data(), 320, 16000, 1));
  clock.AdvanceMs(40);
  // Of the 640 samples captured in 40 ms, the first 320 are the pushed ones. The zeros after them
  // also show that the looped constant clip does not come back once the pushed samples run out.
  std::vector<int16_t> v = ReadCapture(*cap, pos, 640);
  EXPECT_EQ(pushed, std::vector<int16_t>(v.begin(), v.begin() + 320));
  EXPECT_EQ(std::vector<int16_t>(320, 0), std::vector<int16_t>(v.begin() + 320, v.end()));
}

TEST_F(CardFixture, AcousticPathAddsThePlayedSignalDelayedAndAttenuated) {
  std::wstring spk = AddSpeaker(L"Echo Speakers", snd::PcmFormat(16000, 1));
  std::wstring mic = DefaultMic();
  // The path delays by 50 ms, which is 800 samples at 16000 Hz, and attenuates by 6.0206 dB, a
  // factor of one half. The impulse of 20000 at sample 0 must therefore arrive as 10000 at sample
  // 800.
  ASSERT_EQ(snd::kOk, card().SetAcousticPath(mic, spk, 50, 6.0206f));
  auto buf = OpenRender(spk, snd::PcmFormat(16000, 1), 32000);
  auto cap = OpenCapture(mic, snd::PcmFormat(16000, 1), 96000);
  std::vector<int16_t> impulse(16000, 0);
  impulse[0] = 20000;
  WriteRender(*buf, 0, impulse);
  ASSERT_EQ(snd::kOk, buf->Play());
  // The manual clock stands still between Play and Start, so both streams begin at the same
  // instant and the captured index equals the delay. Only 100 ms pass, well short of the
  // one-second ring, so the impulse does not loop round and appear again.
  ASSERT_EQ(snd::kOk, cap->Start());
  clock.AdvanceMs(100);
  std::vector<int16_t> got = ReadCapture(*cap, 0, 1600);
  for (size_t i = 0; i < got.size(); ++i) {
    if (i == 800) {
      EXPECT_NEAR(10000, got[i], 1);
    } else {
      ASSERT_EQ(0, got[i]) << i;
    }
  }
}

TEST_F(CardFixture, LoopbackReturnsTheMixInTheFormatAsked) {
  std::wstring spk = DefaultSpeaker();  // mix format: 48000 Hz stereo float
  snd::WaveFormat mix;
  std::unique_ptr<snd::AudioClient> probe;
  ASSERT_EQ(snd::kOk, card().ActivateAudioClient(spk, &probe));
  ASSERT_EQ(snd::kOk, probe->GetMixFormat(&mix));
  EXPECT_EQ(snd::SampleType::kFloat32, snd::SampleTypeOf(mix));
  EXPECT_EQ(48000u, mix.sampleRate);

  // `sample` reads one sample in the case's format and brings it to 16-bit scale, so that all
  // formats compare with the same source. For 24 bits the three bytes go into the top of a 32-bit
  // word and the shift by 16 keeps the sign: bytes 00 10 00 become 0x00100000, then 16.
  struct Case {
    snd::WaveFormat format;
    std::function<double(const uint8_t*)> sample;
  } cases[] = {
      {snd::PcmFormat(48000, 2), [](const uint8_t* p) { int16_t v; std::memcpy(&v, p, 2); return double(v); }},
      {mix, [](const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v * 32768.0; }},
      {snd::ExtensibleFormat(48000, 2, snd::kSubFormatPcm, 24),
       [](const uint8_t* p) { return double(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 16); }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<snd::AudioClient> client;
    ASSERT_EQ(snd::kOk, card().ActivateAudioClient(spk, &client));
    ASSERT_EQ(snd::kOk, client->Initialize(true, 10000000, c.format));
    std::unique_ptr<snd::LoopbackCapture> capture;
    ASSERT_EQ(snd::kOk, client->GetCaptureService(&capture));
    ASSERT_EQ(snd::kOk, client->Start());
    // Nothing plays: packets come flagged silent.
    clock.AdvanceMs(10);
    uint8_t* data = nullptr;
    uint32_t frames = 0, flags = 0;
    ASSERT_EQ(snd::kOk, capture->GetBuffer(&data, &frames, &flags));
    EXPECT_EQ(480u, frames);
    EXPECT_EQ(snd::kPacketSilent, flags);
    // The silent packet has to be released before playback starts, so that the next packet fetched
    // begins with the first played frame.
    ASSERT_EQ(snd::kOk, capture->ReleaseBuffer(frames));

    auto buf = OpenRender(spk, snd::PcmFormat(48000, 2), 192000);
    std::vector<int16_t> pcm(96000);
    // Left rises in steps of 16 and right is its negative, so swapped channels are noticed. The
    // pattern repeats after 1000 frames, more than the 960 compared, so no two compared frames are
    // alike. The peak is 999 * 16 = 15984.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * int(i / 2 % 1000) * 16);
    WriteRender(*buf, 0, pcm);
    ASSERT_EQ(snd::kOk, buf->Play());
    clock.AdvanceMs(20);
    // 20 ms arrive as two packets of 480 frames, and packet p starts 960 interleaved samples after
    // the one before it. `blockAlign` covers both channels, so half of it is the size of one
    // sample. After the second packet the queue must be empty.
    for (int p = 0; p < 2; ++p) {
      ASSERT_EQ(snd::kOk, capture->GetBuffer(&data, &frames, &flags));
      ASSERT_EQ(480u, frames);
      EXPECT_EQ(0u, flags);
      for (uint32_t i = 0; i < frames * 2; ++i)
        ASSERT_EQ(pcm[p * 960 + i], c.sample(data + i * c.format.blockAlign / 2)) << i;
      ASSERT_EQ(snd::kOk, capture->ReleaseBuffer(frames));
    }
    EXPECT_EQ(snd::kBufferEmpty, capture->GetBuffer(&data, &frames, &flags));
  }
  // Another rate than the mix format's is refused.
  std::unique_ptr<snd::AudioClient> client;
  ASSERT_EQ(snd::kOk, card().ActivateAudioClient(spk, &client));
  EXPECT_EQ(snd::kErrUnsupportedFormat, client->Initialize(true, 10000000, snd::PcmFormat(16000, 2)));
}

// Records the card's callbacks as text so that tests can compare their content and order. The
// mutex is needed because callbacks may run on the card's thread while the test thread calls
// Take().
class CountingClient : public snd::INotificationClient {
 public:
  int32_t QueryInterface(const snd::Guid&, void** out) override { *out = nullptr; return snd::kErrNoInterface; }
  uint32_t AddRef() override { return ++refs; }
  // The count is kept for checking and a release does not delete the object: the tests create
  // these clients on the stack.
  uint32_t Release() override { return --refs; }
  int32_t OnDeviceStateChanged(const wchar_t* id, uint32_t state) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(L"state " + std::wstring(id) + L" " + std::to_wstring(state));
    // Runs with `mu` held, so the handler must not call Take() on this same client: the mutex is
    // not recursive and would deadlock.
    if (onState) onState();
    return 0;
  }
  int32_t OnDeviceAdded(const wchar_t* id) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(L"added " + std::wstring(id));
    return 0;
  }
  int32_t OnDeviceRemoved(const wchar_t*) override { return 0; }
  int32_t OnDefaultDeviceChanged(snd::Flow flow, snd::Role role, const wchar_t* id) override {
    std::lock_guard<std::mutex> g(mu);
    // The id may be null, and a string cannot be built from a null pointer, so a dash stands in
    // for it.
    events.push_back(L"default " + std::to_wstring(int(flow)) + L" " + std::to_wstring(int(role)) + L" " +
                     (id ? id : L"-"));
    return 0;
  }
  int32_t OnPropertyValueChanged(const wchar_t*) override { return 0; }
  // Takes the client off the card's list before its members go, so the card keeps no pointer to a
  // destroyed object. If the test has already unregistered it, the call returns an error that is
  // ignored.
  ~CountingClient() { snd::Card().UnregisterNotificationClient(this); }
  std::vector<std::wstring> Take() {
    std::lock_guard<std::mutex> g(mu);
    // Moving the list out leaves it empty, so a later call returns just the events that came
    // since.
    return std::move(events);
  }
  std::atomic<int> refs{1};
  std::function<void()> onState;
  std::mutex mu;
  std::vector<std::wstring> events;
};

TEST_F(CardFixture, ChangesReachClientsOnTheCardThreadOrWhenPumped) {
  CountingClient client;
  ASSERT_EQ(snd::kOk, card().RegisterNotificationClient(&client));
  // The client starts with one reference of its own and the card takes a second on registration,
  // which it gives back on unregistering.
  EXPECT_EQ(2, client.refs.load());
  std::wstring mic = DefaultMic();
  std::wstring usb = AddMic(L"Microphone (USB Audio)");

  // Manual delivery (the fixture's default): queued until pumped.
  ASSERT_TRUE(card().SetEndpointState(mic, snd::kStateUnplugged));
  EXPECT_TRUE(client.Take().empty());
  // One event for the added microphone, one for the state change and three for the default device,
  // one per role, as the default moves to the USB microphone.
  EXPECT_EQ(1 + 1 + 3, card().PumpNotifications());
  std::vector<std::wstring> ev = client.Take();
  ASSERT_EQ(5u, ev.size());
  EXPECT_EQ(L"added " + usb, ev[0]);
  EXPECT_EQ(L"state " + mic + L" 8", ev[1]);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(L"default 1 " + std::to_wstring(r) + L" " + usb, ev[2 + r]);

  // Thread delivery.
  card().SetManualNotifications(false);
  ASSERT_TRUE(card().SetEndpointState(mic, snd::kStateActive));
  ASSERT_TRUE(card().WaitNotificationsDelivered(5000));
  ev = client.Take();
  ASSERT_EQ(1u, ev.size());
  EXPECT_EQ(L"state " + mic + L" 1", ev[0]);  // the USB microphone stays the default

  ASSERT_EQ(snd::kOk, card().UnregisterNotificationClient(&client));
  EXPECT_EQ(1, client.refs.load());
  EXPECT_EQ(snd::kErrNotFound, card().UnregisterNotificationClient(&client));
}

TEST_F(CardFixture, ClientsMayCallTheCardAndRegisterFromInsideACallback) {
  CountingClient inner;
  CountingClient outer;
  std::atomic<int> calls{0};
  outer.onState = [&] {
    card().ListEndpoints(snd::Flow::kCapture);  // the card's lock is free during callbacks
    // The handler runs for each state change, but the second client is registered on the first one
    // alone.
    if (calls++ == 0) card().RegisterNotificationClient(&inner);
  };
  ASSERT_EQ(snd::kOk, card().RegisterNotificationClient(&outer));
  std::wstring mic = DefaultMic();
  card().SetManualNotifications(false);
  // The changes come from a second thread while the card's own thread delivers the callbacks, so
  // both use the card at the same time.
  auto done = std::async(std::launch::async, [&] {
    for (int i = 0; i < 50; ++i) {
      // Even steps disable the microphone and odd ones enable it, so every step is a real change
      // and produces one state callback. Fifty calls in total also prove that the repeated
      // registrations did not add the client twice.
      card().SetEndpointState(mic, i % 2 ? snd::kStateActive : snd::kStateDisabled);
      card().RegisterNotificationClient(&outer);  // refused: already registered
    }
    return card().WaitNotificationsDelivered(10000);
  });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(done.get());
  EXPECT_EQ(50, calls.load());
  // `calls` is declared after `outer` and so is destroyed before it; unregistering here ends the
  // callbacks while the counter still exists.
  card().UnregisterNotificationClient(&outer);
  card().UnregisterNotificationClient(&inner);
}

TEST_F(CardFixture, FaultsFreezeLoseAndFail) {
  std::wstring spk = DefaultSpeaker();
  auto buf = OpenRender(spk, snd::PcmFormat(16000, 1), 32000);
  ASSERT_TRUE(buf);
  ASSERT_EQ(snd::kOk, buf->Play());
  clock.AdvanceMs(10);
  uint32_t play = 0, write = 0;
  buf->GetCurrentPosition(&play, &write);
  EXPECT_EQ(320u, play);

  ASSERT_EQ(snd::kOk, card().FreezePlayCursor(spk, true));
  clock.AdvanceMs(100);
  uint32_t status = 0;
  buf->GetStatus(&status);
  EXPECT_EQ(snd::kStatusPlaying | snd::kStatusLooping, status);  // still says it plays
  buf->GetCurrentPosition(&play, &write);
  EXPECT_EQ(320u, play);
  ASSERT_EQ(snd::kOk, card().FreezePlayCursor(spk, false));
  clock.AdvanceMs(10);
  buf->GetCurrentPosition(&play, &write);
  // Frozen time is not made up: the cursor goes on from 320 by 10 ms to 640, rather than jumping
  // by the 100 ms that passed.
  EXPECT_EQ(640u, play);

  void *p1, *p2;
  uint32_t n1, n2;
  card().InjectFault(snd::Fault::kLock, 1, spk);
  // The fault was injected with a count of 1, so this call uses it up and the next lock succeeds.
  EXPECT_EQ(snd::kErrFail, buf->Lock(0, 640, &p1, &n1, &p2, &n2));
  // The range runs past the end of the 32000-byte ring, so it comes back in two parts: 320 bytes
  // from 31680 to the end and 320 from the start. Both parts go back to Unlock.
  ASSERT_EQ(snd::kOk, buf->Lock(31680, 640, &p1, &n1, &p2, &n2));
  EXPECT_EQ(320u, n1);
  EXPECT_EQ(320u, n2);
  ASSERT_EQ(snd::kOk, buf->Unlock(p1, n1, p2, n2));

  ASSERT_EQ(snd::kOk, card().LoseRenderBuffers(spk));
  buf->GetStatus(&status);
  EXPECT_EQ(snd::kStatusBufferLost, status);  // a lost buffer stops
  // A lost buffer refuses locks until Restore has been called.
  EXPECT_EQ(snd::kErrBufferLost, buf->Lock(0, 640, &p1, &n1, &p2, &n2));
  ASSERT_EQ(snd::kOk, buf->Restore());
  EXPECT_EQ(snd::kOk, buf->Lock(0, 640, &p1, &n1, &p2, &n2));

  card().InjectFault(snd::Fault::kCreateBuffer, 1);
  std::unique_ptr<snd::PlaybackDevice> dev;
  ASSERT_EQ(snd::kOk, card().OpenPlaybackDevice(nullptr, &dev));
  std::unique_ptr<snd::RenderBuffer> other;
  EXPECT_EQ(snd::kErrFail, dev->CreateBuffer(snd::PcmFormat(16000, 1), 32000, &other));
  EXPECT_EQ(snd::kOk, dev->CreateBuffer(snd::PcmFormat(16000, 1), 32000, &other));
  // More than two channels need the extensible form.
  EXPECT_EQ(snd::kErrBadFormat, dev->CreateBuffer(snd::PcmFormat(48000, 6), 576000, &other));
  // The size is one second again: 48000 frames of 6 channels at 2 bytes are 576000 bytes.
  EXPECT_EQ(snd::kOk, dev->CreateBuffer(snd::ExtensibleFormat(48000, 6, snd::kSubFormatPcm, 16), 576000, &other));

  // Unplugging the endpoint breaks its streams.
  ASSERT_TRUE(card().SetEndpointState(spk, snd::kStateNotPresent));
  EXPECT_EQ(snd::kErrNoDriver, buf->Play());
  EXPECT_EQ(snd::kErrNoDriver, card().OpenPlaybackDevice(nullptr, &dev));
}

TEST(Wav, ParsesWhatItShouldAndRefusesTheRest) {
  // Builds a file up to the end of the format chunk. The RIFF size stays zero, and the cases that
  // must parse show that the parser does not depend on it. Format lengths above 16 are filled up
  // with zeros.
  auto header = [](uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, uint32_t fmtLen) {
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // Writes the lowest n bytes of x in little-endian order, as WAV files store numbers.
    auto put = [&](uint32_t x, int n) { for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i))); };
    put(fmtLen, 4);
    put(tag, 2);
    put(ch, 2);
    put(rate, 4);
    put(rate * ch * bits / 8, 4);
    put(ch * bits / 8, 2);
    put(bits, 2);
    for (uint32_t i = 16; i < fmtLen; ++i) v.push_back(0);
    return v;
  };
  // The declared length and the bytes really present are separate, so a case can describe a file
  // that ends early. With 100 declared and 10 present, the parser is expected to return the 5
  // whole samples it finds.
  auto data = [](std::vector<uint8_t> v, uint32_t declared, size_t actual) {
    const uint8_t d[] = {'d', 'a', 't', 'a'};
    v.insert(v.end(), d, d + 4);
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(declared >> (8 * i)));
    for (size_t i = 0; i < actual; ++i) v.push_back(uint8_t(i));
    return v;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    // Counts samples over all channels, not frames: 8 bytes of stereo are 2 frames but 4 samples.
    size_t samples;
  } cases[] = {
      {"mono", data(header(1, 1, 16000, 16, 16), 8, 8), true, 4},
      {"stereo, odd format chunk padded", [&] {
         auto v = header(1, 2, 44100, 16, 17);
         // RIFF chunks start at even offsets, so a 17-byte format chunk is followed by one byte
         // that its length does not count. Without skipping it the parser would look for the data
         // chunk one byte too early.
         v.push_back(0);  // pad byte
         return data(v, 8, 8);
       }(), true, 4},
      {"data cut short", data(header(1, 1, 8000, 16, 16), 100, 10), true, 5},
      {"8-bit", data(header(1, 1, 8000, 8, 16), 8, 8), false, 0},
      {"three channels", data(header(1, 3, 8000, 16, 16), 12, 12), false, 0},
      {"float", data(header(3, 1, 8000, 32, 16), 8, 8), false, 0},
      {"rate too low", data(header(1, 1, 4000, 16, 16), 8, 8), false, 0},
      {"format chunk past the end", [&] {
         auto v = header(1, 1, 8000, 16, 16);
         // Offset 16 is the low byte of the format chunk's length, after 12 bytes of RIFF header
         // and the 4-byte tag; 0x0FA0 is 4000.
         v[16] = 0xA0;  // declares 4000 bytes
         v[17] = 0x0F;
         return v;
       }(), false, 0},
      {"no data", header(1, 1, 8000, 16, 16), false, 0},
      {"not RIFF", std::vector<uint8_t>(40, 'x'), false, 0},
  };
  for (const Case& c : cases) {
    snd::WavClip clip;
    std::string error;
    EXPECT_EQ(c.ok, snd::ParseWav(c.bytes.data(), c.bytes.size(), &clip, &error)) << c.name << ": " << error;
    if (c.ok) {
      EXPECT_EQ(c.samples, clip.samples.size()) << c.name;
    }
  }
}

TEST_F(CardFixture, WavSinkWritesWhatTheSpeakerPlays) {
  nvtest::TempDir dir;
  std::wstring spk = AddSpeaker(L"File Speakers", snd::PcmFormat(16000, 2));
  // The sink opens at the same clock time as Play, so the file starts with the first played sample
  // and has no silence in front.
  ASSERT_EQ(snd::kOk, card().StartWavSink(spk, dir.File("out.wav")));
  auto buf = OpenRender(spk, snd::PcmFormat(16000, 2), 64000);
  std::vector<int16_t> pcm(32000);
  // The product outgrows 16 bits from index 10923 on, but the comparison covers just the first
  // 8000 samples, whose largest value is 23997.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 3);
  WriteRender(*buf, 0, pcm);
  buf->Play();
  clock.AdvanceMs(250);
  buf->Stop();
  snd::WavClip clip;
  std::string error;
  ASSERT_TRUE(snd::ReadWavFile(dir.File("out.wav"), &clip, &error)) << error;  // complete while open
  EXPECT_EQ(16000u, clip.rate);
  EXPECT_EQ(2, clip.channels);
  // 250 ms at 16000 Hz in stereo are 4000 frames, or 8000 samples. Comparing whole vectors checks
  // the file's length along with its content.
  EXPECT_EQ(std::vector<int16_t>(pcm.begin(), pcm.begin() + 8000), clip.samples);
}

}  // namespace
