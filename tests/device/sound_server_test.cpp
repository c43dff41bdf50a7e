// The sound card on a private PulseAudio server (tests/support/pulse_server_fixture.h): the
// server's endpoints and defaults in the card and the device manager's lists, volume and mute
// reaching the server, streams on the server's timing, sink changes as device events, a server
// killed and started again, and the choice of backend.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/src/libAudioDevice/DeviceManager.h"
#include "engine/src/libAudioDevice/W7Device.h"
#include "platform/sound/card.h"
#include "tests/support/pulse_server_fixture.h"

namespace snd = platform::sound;
using namespace ZorvanKiv;

namespace {

// Polls a condition every 10 ms until it holds or ms milliseconds have passed. The condition is
// tested before the clock, so one that already holds succeeds without sleeping, and one that comes
// true during the last sleep still counts. It may run many times, so a lambda given here must
// tolerate being repeated.
bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Keeps the events a notifier delivers so that a test can poll for them with WaitFor. The mutex
// covers every access to the list, which lets events arrive on another thread while the test is
// searching.
struct RecordingSink : IEngineEventSink {
  int32_t HandleEngineEvent(int32_t eventId, intptr_t flow, int32_t, intptr_t text, int32_t) override {
    std::lock_guard<std::mutex> g(mu);
    // The text is copied into a wstring here, so the caller's pointer need not outlive the call; a
    // null pointer is stored as an empty guid.
    events.push_back({eventId, flow, text ? reinterpret_cast<const wchar_t*>(text) : L""});
    return 0;
  }
  struct Event {
    int32_t id;
    intptr_t flow;
    std::wstring guid;
  };
  // An empty guid matches an event of any device. In these tests flow 0 goes with the speaker's
  // guid and flow 1 with the microphone's.
  bool Has(int32_t id, intptr_t flow, const std::wstring& guid) {
    std::lock_guard<std::mutex> g(mu);
    for (const Event& e : events)
      if (e.id == id && e.flow == flow && (guid.empty() || e.guid == guid)) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    events.clear();
  }
  std::mutex mu;
  std::vector<Event> events;
};

// Gives each test its own server, while the card is the one object that snd::Card() shares across
// the process. TearDown therefore has to put the card back to its defaults, or the next test would
// inherit this one's endpoints. It runs before the fixture's members are destroyed, so the card is
// reset while the server object still exists.
class SoundServer : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests may take a running
  // server and a connected card for granted.
  void SetUp() override {
    // The packages are part of the build's list: a server that does not start is a failure.
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(card.UseSoundServer(server.Address(), 5000)) << server.Log();
  }
  void TearDown() override { card.ResetToDefaults(); }

  // The result code is dropped because having no default is a normal state while a test waits for
  // the server to come or go; the id starts out empty and is compared by the caller.
  std::wstring Default(snd::Flow flow) {
    std::wstring id;
    card.GetDefaultEndpoint(flow, snd::Role::kConsole, &id);
    return id;
  }
  snd::EndpointInfo Info(const std::wstring& id) {
    snd::EndpointInfo info;
    card.GetEndpoint(id, &info);
    return info;
  }
  // Returns only the output, for text searches and failure messages. Tests that depend on the
  // command's exit status call server.Pactl directly.
  std::string Pactl(const std::vector<std::string>& args) {
    std::string out;
    server.Pactl(args, &out);
    return out;
  }
  // A playing render buffer of one second on the default speaker, filled with a 1 kHz tone.
  std::unique_ptr<snd::RenderBuffer> PlayTone(std::unique_ptr<snd::PlaybackDevice>* dev) {
    // ASSERT macros return void and cannot be used in a function with a result, so failures are
    // recorded with EXPECT and the null checks leave early. Callers must test the returned buffer.
    // The device goes out through dev so that the caller can hold it for as long as the buffer.
    EXPECT_EQ(snd::kOk, card.OpenPlaybackDevice(nullptr, dev));
    std::unique_ptr<snd::RenderBuffer> buf;
    if (!*dev) return buf;
    // One second of 16-bit mono: 48000 samples * 2 bytes = 96000 bytes.
    EXPECT_EQ(snd::kOk, (*dev)->CreateBuffer(snd::PcmFormat(48000, 1), 96000, &buf));
    if (!buf) return buf;
    void *p1, *p2;
    uint32_t n1, n2;
    EXPECT_EQ(snd::kOk, buf->Lock(0, 96000, &p1, &n1, &p2, &n2));
    auto* s = static_cast<int16_t*>(p1);
    // A 1 kHz tone takes 48 samples per cycle at 48 kHz, so the buffer holds 1000 whole cycles and
    // its end meets its start without a jump. The peak of 8000 is what the loopback threshold in
    // the streams test is measured against.
    for (uint32_t i = 0; i < n1 / 2; ++i) s[i] = static_cast<int16_t>(8000 * std::sin(6.283185307 * 1000 * i / 48000));
    buf->Unlock(p1, n1, p2, n2);
    EXPECT_EQ(snd::kOk, buf->Play());
    return buf;
  }

  nvtest::PulseServer server;
  snd::SoundCard& card = snd::Card();
};

TEST_F(SoundServer, EndpointsDefaultsListsAndControlsAreTheServers) {
  auto render = card.ListEndpoints(snd::Flow::kRender);
  auto capture = card.ListEndpoints(snd::Flow::kCapture);
  ASSERT_EQ(1u, render.size()) << "the virtual endpoints gave way";
  ASSERT_EQ(1u, capture.size()) << "the sink's monitor is no microphone";
  EXPECT_EQ(L"NV_Speaker", render[0].name);
  EXPECT_EQ(L"NV_Microphone", capture[0].name);
  EXPECT_EQ(48000u, render[0].mixFormat.sampleRate);
  EXPECT_EQ(2, render[0].mixFormat.channels);
  EXPECT_EQ(render[0].id, Default(snd::Flow::kRender));
  EXPECT_EQ(capture[0].id, Default(snd::Flow::kCapture));

  CDeviceManager manager;
  int count = 0;
  ASSERT_EQ(0, manager.GetDeviceCount(kDirPlayback, &count));
  EXPECT_EQ(2, count) << "the primary device, then the sink";
  DeviceDesc desc;
  // Index 0 is the primary device, so the first real endpoint is at index 1.
  ASSERT_EQ(0, manager.DescribeDevice(kDirCapture, 1, &desc));
  EXPECT_STREQ(L"NV_Microphone", desc.name);
  EXPECT_EQ(snd::GuidText(capture[0].guid), desc.id);

  // Volume and mute go to the server (the device manager's 0..65535 scale is the endpoint's).
  ASSERT_EQ(0, manager.SelectDevice(kDirCapture, 0));
  // 32768 of 65535 is just over one half, which pactl prints as 50%.
  ASSERT_EQ(0, manager.SetVolume(kDirCapture, 0, 32768));
  ASSERT_EQ(0, manager.SetMute(kDirCapture, 0, true));
  // The server is asked by a separate pactl process, so the change is polled for instead of being
  // expected the moment the setter returns.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Pactl({"get-source-volume", "nv_mic"}).find("50%") != std::string::npos;
      },
      3000))
      << Pactl({"get-source-volume", "nv_mic"});
  EXPECT_TRUE(WaitFor([&] { return Pactl({"get-source-mute", "nv_mic"}).find("yes") != std::string::npos; }, 3000));
  // The speaker's mute, on the sink (the capture side's stays as it is).
  ASSERT_EQ(0, manager.SelectDevice(kDirPlayback, 0));
  ASSERT_EQ(0, manager.SetMute(kDirPlayback, 0, true));
  EXPECT_TRUE(WaitFor([&] { return Pactl({"get-sink-mute", "nv_speaker"}).find("yes") != std::string::npos; }, 3000))
      << Pactl({"get-sink-mute", "nv_speaker"});
  ASSERT_EQ(0, manager.SetMute(kDirPlayback, 0, false));
  EXPECT_TRUE(WaitFor([&] { return Pactl({"get-sink-mute", "nv_speaker"}).find("no") != std::string::npos; }, 3000));
  // Muting and unmuting the speaker must leave the microphone muted as it was set above.
  EXPECT_NE(std::string::npos, Pactl({"get-source-mute", "nv_mic"}).find("yes"));
  // ... and the server's own changes come back.
  server.Pactl({"set-sink-volume", "nv_speaker", "25%"});
  // Declared outside the lambda so that a failure prints the last volume read.
  float v = 0;
  EXPECT_TRUE(WaitFor(
      [&] { return card.GetEndpointVolume(render[0].id, &v) == snd::kOk && std::fabs(v - 0.25f) < 0.01f; }, 3000))
      << v;
}

TEST_F(SoundServer, StreamsMoveOnTheServersTiming) {
  server.StartFeeding();
  std::unique_ptr<snd::PlaybackDevice> dev;
  auto buf = PlayTone(&dev);
  ASSERT_TRUE(buf);
  // Playback, heard through a loopback client of the same speaker (the sink's monitor).
  std::unique_ptr<snd::AudioClient> client;
  ASSERT_EQ(snd::kOk, card.ActivateAudioClient(Default(snd::Flow::kRender), &client));
  snd::WaveFormat mix;
  ASSERT_EQ(snd::kOk, client->GetMixFormat(&mix));
  // Uses the mix format's rate and channel count but asks for PCM, because the packets are read as
  // int16_t below.
  ASSERT_EQ(snd::kOk, client->Initialize(true, 2000000, snd::PcmFormat(mix.sampleRate, mix.channels)));
  std::unique_ptr<snd::LoopbackCapture> loop;
  ASSERT_EQ(snd::kOk, client->GetCaptureService(&loop));
  ASSERT_EQ(snd::kOk, client->Start());

  // Capture of what the feeder writes into the pipe source: a tone at half scale.
  std::unique_ptr<snd::CaptureDevice> mic;
  ASSERT_EQ(snd::kOk, card.OpenCaptureDevice(nullptr, &mic));
  std::unique_ptr<snd::CaptureBuffer> cap;
  ASSERT_EQ(snd::kOk, mic->CreateBuffer(snd::PcmFormat(16000, 1), 32000, &cap));
  // Three seconds of samples, so the tone outlasts the 600 ms measurement.
  std::vector<int16_t> tone(16000 * 3);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(16000 * std::sin(6.283185307 * 440 * i / 16000));
  server.Queue(tone);
  ASSERT_EQ(snd::kOk, cap->Start());

  const auto t0 = std::chrono::steady_clock::now();
  uint32_t play0 = 0, cap0 = 0, c;
  ASSERT_EQ(snd::kOk, buf->GetCurrentPosition(&play0, &c));
  ASSERT_EQ(snd::kOk, cap->GetCurrentPosition(&cap0, &c));
  // The pause must stay well under one second, because each ring holds one second and the distance
  // travelled is taken modulo the ring size. For example, a play cursor going from 90000 to 51600
  // gives (51600 + 96000 - 90000) % 96000 = 57600 bytes, or 600 ms at 96 bytes per ms. Adding the
  // ring size before subtracting keeps the unsigned arithmetic from going below zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  uint32_t play1 = 0, cap1 = 0;
  ASSERT_EQ(snd::kOk, buf->GetCurrentPosition(&play1, &c));
  ASSERT_EQ(snd::kOk, cap->GetCurrentPosition(&cap1, &c));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // The cursors move at the streams' rates (bytes: 96 per ms playing, 32 per ms capturing).
  const double played = ((play1 + 96000 - play0) % 96000) / 96.0, captured = ((cap1 + 32000 - cap0) % 32000) / 32.0;
  // The elapsed time spans the position calls as well as the sleep; the 150 ms tolerance takes
  // that in, along with the steps in which a cursor may advance.
  EXPECT_NEAR(ms, played, 150) << "playback cursor";
  EXPECT_NEAR(ms, captured, 150) << "capture cursor";

  // The captured ring holds the tone, the loopback the played tone.
  void *p1, *p2;
  uint32_t n1, n2;
  // Locking the whole ring from offset 0 puts it in the first region, so only p1 is scanned. The
  // peak is enough: the tone was queued at 16000 and has to arrive above 12000.
  ASSERT_EQ(snd::kOk, cap->Lock(0, 32000, &p1, &n1, &p2, &n2));
  int peak = 0;
  for (uint32_t i = 0; i < n1 / 2; ++i) peak = std::max(peak, std::abs(static_cast<int16_t*>(p1)[i]));
  cap->Unlock(p1, n1, p2, n2);
  EXPECT_GT(peak, 12000) << "the pipe source's tone reached the capture ring";
  int loudest = 0, packets = 0;
  uint8_t* data;
  uint32_t frames, flags;
  // Drains the packets that gathered during the pause, until GetBuffer has no more to give. Each
  // packet is released with its own frame count before the next is requested, and holds frames *
  // channels samples.
  while (loop->GetBuffer(&data, &frames, &flags) == snd::kOk) {
    ++packets;
    const auto* s = reinterpret_cast<const int16_t*>(data);
    for (uint32_t i = 0; i < frames * mix.channels; ++i) loudest = std::max(loudest, std::abs(s[i]));
    loop->ReleaseBuffer(frames);
  }
  EXPECT_GE(packets, 10);
  EXPECT_GT(loudest, 6000) << "the loopback heard the played tone";

  // Latencies are in microseconds, so the limit of 100000 below is 100 ms.
  const int64_t playUs = card.ServerLatencyUs(snd::Flow::kRender), capUs = card.ServerLatencyUs(snd::Flow::kCapture);
  std::printf("sound server latency: playback %.1f ms, capture %.1f ms (the virtual card: 0)\n", playUs / 1000.0,
              capUs / 1000.0);
  EXPECT_GE(playUs, 0);
  EXPECT_LT(playUs, 100000) << "small buffers";
  EXPECT_LT(capUs, 100000);
}

TEST_F(SoundServer, SinkLoadUnloadAndDefaultGiveDeviceEvents) {
  RecordingSink sink;
  // Created with new and given up through Release, not delete. It holds the address of the local
  // sink, so it is unregistered before the test ends.
  auto* notifier = new CDeviceNotificationW7();
  notifier->SetSink(&sink);
  ASSERT_EQ(0, notifier->Register());

  std::string module;
  ASSERT_EQ(0, server.Pactl({"load-module", "module-null-sink", "sink_name=nv_headset",
                             "sink_properties=device.description=NV_Headset"},
                            &module));
  std::wstring headset;
  // The lambda also stores the id it finds, which the rest of the test uses to recognise the
  // headset.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (auto& e : card.ListEndpoints(snd::Flow::kRender))
          if (e.name == L"NV_Headset") headset = e.id;
        return !headset.empty();
      },
      3000));
  // Read while the headset is still present, since the removal event is matched by this guid after
  // the module is unloaded.
  const std::wstring guid = snd::GuidText(Info(headset).guid);
  EXPECT_TRUE(WaitFor([&] { return sink.Has(kEventDeviceActive, 0, guid); }, 3000)) << "a headset plugged in";

  ASSERT_EQ(0, server.Pactl({"set-default-sink", "nv_headset"}));
  EXPECT_TRUE(WaitFor([&] { return sink.Has(kEventDefaultDevice, 0, guid); }, 3000));
  // Checked without waiting: once the event has been seen, the card must already report the new
  // default.
  EXPECT_EQ(headset, Default(snd::Flow::kRender));

  while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
  // pactl prints the index of the loaded module followed by a newline; the index has to be bare to
  // serve as an argument here.
  ASSERT_EQ(0, server.Pactl({"unload-module", module}));
  EXPECT_TRUE(WaitFor([&] { return sink.Has(kEventDeviceUnusable, 0, guid); }, 3000)) << "the headset removed";
  EXPECT_TRUE(WaitFor([&] { return Info(Default(snd::Flow::kRender)).name == L"NV_Speaker"; }, 3000))
      << "the default went back to the speaker";
  EXPECT_EQ(1u, card.ListEndpoints(snd::Flow::kRender).size());

  notifier->Unregister();
  notifier->Release();
}

TEST_F(SoundServer, AKilledServerBreaksItsStreamsAndItsEndpointsComeBackWithIt) {
  RecordingSink sink;
  auto* notifier = new CDeviceNotificationW7();
  notifier->SetSink(&sink);
  ASSERT_EQ(0, notifier->Register());
  // The ids are saved before the kill, both to look up the lost endpoints and to compare with
  // those that return.
  const std::wstring speaker = Default(snd::Flow::kRender), mic = Default(snd::Flow::kCapture);
  std::unique_ptr<snd::PlaybackDevice> dev;
  auto buf = PlayTone(&dev);
  ASSERT_TRUE(buf);

  server.Kill();
  uint32_t status = 0;
  EXPECT_TRUE(WaitFor([&] { return buf->GetStatus(&status) == snd::kErrNoDriver; }, 3000)) << "the stream broke";
  // The guid is looked up after the kill, so the card must still answer for an endpoint by id
  // although ListEndpoints no longer returns it.
  EXPECT_TRUE(WaitFor([&] { return sink.Has(kEventDeviceUnusable, 0, snd::GuidText(Info(speaker).guid)); }, 3000));
  EXPECT_TRUE(WaitFor([&] { return sink.Has(kEventDeviceUnusable, 1, snd::GuidText(Info(mic).guid)); }, 3000));
  EXPECT_TRUE(card.ListEndpoints(snd::Flow::kRender).empty());
  // Nothing waits for the missing server.
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<snd::PlaybackDevice> none;
  EXPECT_EQ(snd::kErrNoDriver, card.OpenPlaybackDevice(nullptr, &none));
  void *p1, *p2;
  uint32_t n1, n2;
  EXPECT_EQ(snd::kErrNoDriver, buf->Lock(0, 960, &p1, &n1, &p2, &n2));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_FALSE(card.SoundServerConnected());

  // Drops the events recorded so far, so that the device-active event awaited below can only come
  // from the restarted server.
  sink.Clear();
  // Only the server is started again; the test does not call UseSoundServer a second time, so the
  // card has to reconnect by itself.
  ASSERT_TRUE(server.Start()) << server.Log();
  EXPECT_TRUE(
      WaitFor([&] { return Default(snd::Flow::kRender) == speaker && Default(snd::Flow::kCapture) == mic; }, 5000))
      << "the same endpoints, with the same ids";
  EXPECT_TRUE(WaitFor([&] { return sink.Has(kEventDeviceActive, 0, snd::GuidText(Info(speaker).guid)); }, 3000));
  // The broken buffer goes before the device that created it, and both go before PlayTone fills
  // dev again.
  buf.reset();
  dev.reset();
  buf = PlayTone(&dev);
  ASSERT_TRUE(buf) << "a new stream opens on the server that came back";
  uint32_t play0 = 0, play1 = 0, c;
  buf->GetCurrentPosition(&play0, &c);
  EXPECT_TRUE(WaitFor(
      [&] {
        buf->GetCurrentPosition(&play1, &c);
        return play1 != play0;
      },
      3000));

  notifier->Unregister();
  notifier->Release();
}

TEST(SoundServerNames, UtfEightNamesBecomeWideTextAndBadBytesBecomeReplacements) {
  // Some literals are split because a hex escape takes in every hex digit after it: without the
  // split, the c of "couteurs" would become part of \xA9.
  const struct {
    const char* in;
    std::wstring out;
  } cases[] = {
      {"Built-in Audio", L"Built-in Audio"},
      {"Casque \xC3\xA9"
       "couteurs \xE8\x80\xB3\xE6\x9C\xBA",
       L"Casque \u00E9couteurs \u8033\u673A"},
      {"\xF0\x9F\x8E\xA7", L"\U0001F3A7"},
      {"a\xC3", L"a\uFFFD"},  // cut in the middle of a character
      {"\x80"
       "x\xFF"
       "y",
       L"\uFFFDx\uFFFDy"},  // a continuation byte alone, a byte no UTF-8 has
      {"\xE8\x80"
       "z",
       L"\uFFFDz"},
  };
  // A broken sequence yields one replacement character and decoding resumes at the first byte that
  // does not belong to it: E8 80 followed by z gives U+FFFD and then z, so the z is not lost.
  for (const auto& c : cases) EXPECT_EQ(c.out, snd::WideFromUtf8(c.in)) << c.in;
  EXPECT_EQ(L"", snd::WideFromUtf8(nullptr));
}

TEST(SoundBackend, TheSettingChoosesTheCardAndFilesKeepTheVirtualOne) {
  nvtest::PulseServer server;
  ASSERT_TRUE(server.Start()) << server.Log();
  // Kept in a named string because the table below stores pointers into it.
  const std::string address = server.Address();
  struct Case {
    const char* backend;
    bool files;
    const char* pulseServer;  // what the environment names
    bool server;              // the card stands for the sound server afterwards
  } cases[] = {
      {"virtual", false, address.c_str(), false}, {"pulse", false, address.c_str(), true},
      {"auto", false, address.c_str(), true},     {"auto", false, "unix:/nonexistent/native", false},
      {"pulse", true, address.c_str(), false},    {"alsa", false, address.c_str(), false},
  };
  // The rows show the order of precedence: files keep the virtual card even when pulse is named,
  // auto falls back to it when the address cannot be reached, and so does a name such as alsa.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.backend) + (c.files ? " with files" : "") + " at " + c.pulseServer);
    // Set before the choice is made, and overwritten for each row, because the rows name different
    // servers.
    setenv("PULSE_SERVER", c.pulseServer, 1);
    ChooseAudioBackend(c.backend, c.files);
    EXPECT_EQ(c.server, snd::Card().UsesSoundServer());
    auto render = snd::Card().ListEndpoints(snd::Flow::kRender);
    // Either backend shows exactly one speaker, so its name tells which of them is in place.
    ASSERT_EQ(1u, render.size());
    EXPECT_EQ(c.server ? L"NV_Speaker" : L"Speakers (Virtual Audio)", render[0].name);
    // The card is shared, so each row must start from the defaults and not from the previous row's
    // choice.
    snd::Card().ResetToDefaults();
  }
  // The environment belongs to the whole process; later tests must not find this server's address
  // in it.
  unsetenv("PULSE_SERVER");
}

}  // namespace
