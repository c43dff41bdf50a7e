// Device manager and endpoint device control against the virtual sound card: lists, selection,
// volumes, microphone boost and endpoint notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "engine/src/libAudioDevice/DeviceManager.h"
#include "engine/src/libAudioDevice/W7Device.h"
#include "tests/device/device_fixtures.h"
#include "utils/src/common/settings.h"

namespace snd = platform::sound;
using namespace ZorvanKiv;

namespace {

struct RecordingSink : IEngineEventSink {
  int32_t HandleEngineEvent(int32_t eventId, intptr_t p1, int32_t, intptr_t p2, int32_t) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back({eventId, p1, p2 ? std::wstring(reinterpret_cast<const wchar_t*>(p2)) : L"(none)"});
    if (onEvent) onEvent();
    return 0;
  }
  struct Event {
    int32_t id;
    intptr_t flow;
    std::wstring text;
  };
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> g(mu);
    return std::move(events);
  }
  std::mutex mu;
  std::vector<Event> events;
  std::function<void()> onEvent;
};

snd::TopologyPart Connector(const wchar_t* name) {
  snd::TopologyPart p;
  p.kind = snd::TopologyPart::Kind::kConnector;
  p.name = name;
  return p;
}
snd::TopologyPart Level(const wchar_t* name, float mn, float mx, float step) {
  snd::TopologyPart p;
  p.name = name;
  p.hasLevel = true;
  p.minDb = mn;
  p.maxDb = mx;
  p.stepDb = step;
  p.levelDb = mn > 0 ? mn : (mx < 0 ? mx : 0);
  return p;
}
snd::TopologyPart Agc(const wchar_t* name, bool on) {
  snd::TopologyPart p;
  p.name = name;
  p.hasAgc = true;
  p.agcOn = on;
  return p;
}

std::wstring Text(const snd::Guid& g) { return snd::GuidText(g); }

// A machine with the primary devices, a USB microphone with a boost part, a "Stereo Mix" input
// and two speakers.
class ManagerFixture : public nvtest::CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    card().RemoveAllEndpoints();
    speakers = AddSpeaker(L"Speakers (Realtek Audio)", snd::PcmFormat(48000, 2));
    headset = AddSpeaker(L"Headset (USB Audio)", snd::PcmFormat(48000, 2));
    usbMic = AddMic(L"Microphone (USB Audio)",
                    {Connector(L"Input"), Level(L"Volume", -12, 12, 1), Level(L"Mic Boost", 0, 30, 10), Connector(L"Mic")});
    stereoMix = AddMic(L"Stereo Mix (Realtek Audio)");
    card().PumpNotifications();
  }
  std::wstring speakers, headset, usbMic, stereoMix;
};

TEST_F(ManagerFixture, CountsListsAndDescribesDevices) {
  CDeviceManager dm;
  int count = 0;
  ASSERT_EQ(0, dm.GetDeviceCount(kDirCapture, &count));
  EXPECT_EQ(3, count);  // primary, USB microphone, stereo mix
  EXPECT_EQ(1, dm.CountRealDevices(kDirCapture));
  ASSERT_EQ(0, dm.GetDeviceCount(kDirPlayback, &count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(-1, dm.GetDeviceCount(2, &count));
  EXPECT_EQ(-1, dm.CountRealDevices(2));

  DeviceDesc d;
  ASSERT_EQ(0, dm.DescribeDevice(kDirCapture, 0, &d));
  EXPECT_STREQ(L"Primary Sound Capture Driver", d.name);
  EXPECT_STREQ(L"{00000000-0000-0000-0000-000000000000}", d.id);
  ASSERT_EQ(0, dm.DescribeDevice(kDirCapture, 1, &d));
  EXPECT_STREQ(L"Microphone (USB Audio)", d.name);
  EXPECT_EQ(Text(GuidOf(usbMic)), d.id);
  EXPECT_EQ(-1, dm.DescribeDevice(kDirCapture, 3, &d));
  EXPECT_EQ(L'\0', d.name[0]);

  std::wstring name;
  snd::Guid g = GuidOf(stereoMix);
  ASSERT_EQ(0, dm.GetDeviceNameByGuid(kDirCapture, &g, &name));
  EXPECT_EQ(L"Stereo Mix (Realtek Audio)", name);
  EXPECT_EQ(-1, dm.GetDeviceNameByGuid(kDirPlayback, &g, &name));

  struct {
    const wchar_t* text;
    int index;
  } names[] = {{L"Microphone (USB Audio)", -1}, {L"Stereo Mix (Realtek)", 10}, {L"Line In", 3},
               {L"立体声混音 (Realtek)", 5}, {L"CD Audio", 1}};
  for (const auto& n : names) EXPECT_EQ(n.index, CDeviceManager::FindNonMicName(n.text)) << n.index;
}

TEST_F(ManagerFixture, ListsAreCachedUntilInvalidatedAndAFailedEnumerationIsRetried) {
  CDeviceManager dm;
  int count = 0;
  dm.GetDeviceCount(kDirCapture, &count);
  ASSERT_EQ(3, count);
  AddMic(L"Microphone (Webcam)");
  dm.GetDeviceCount(kDirCapture, &count);
  EXPECT_EQ(3, count);
  dm.InvalidateDeviceLists();
  card().InjectFault(snd::Fault::kEnumerate, 1);
  dm.GetDeviceCount(kDirCapture, &count);
  EXPECT_EQ(0, count);  // the failed enumeration left nothing and keeps the list dirty
  dm.GetDeviceCount(kDirCapture, &count);
  EXPECT_EQ(4, count);
}

TEST_F(ManagerFixture, OlderSystemsRefreshTheListsAtMostOncePerSecond) {
  CDeviceManager dm(5);
  int count = 0;
  dm.GetDeviceCount(kDirPlayback, &count);
  ASSERT_EQ(3, count);
  AddSpeaker(L"Speakers (HDMI)", snd::PcmFormat(48000, 2));
  clock.AdvanceMs(500);
  dm.GetDeviceCount(kDirPlayback, &count);
  EXPECT_EQ(3, count);
  clock.AdvanceMs(501);
  dm.GetDeviceCount(kDirPlayback, &count);
  EXPECT_EQ(4, count);
  EXPECT_TRUE(dm.IsSelectedDevicePresent(kDirPlayback));  // always, on these systems
  EXPECT_EQ(-1, dm.DisableDucking());
}

TEST_F(ManagerFixture, SelectionOpensTheEndpointThatVolumesThenControl) {
  CDeviceManager dm;
  ASSERT_EQ(0, dm.SelectDevice(kDirPlayback, 0));
  ASSERT_EQ(0, dm.SelectDevice(kDirCapture, 0));
  EXPECT_TRUE(dm.IsSelectedDeviceDefault(kDirPlayback));
  EXPECT_FALSE(dm.IsSelectedDevicePresent(kDirPlayback));  // index 0 counts as not present

  // By id: the GUID text of the headset, upper case only.
  std::wstring id = Text(GuidOf(headset));
  std::wstring lower = id;
  for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
  EXPECT_EQ(-1, dm.SelectRenderDeviceById(lower.c_str()));
  EXPECT_EQ(-1, dm.SelectRenderDeviceById(nullptr));
  ASSERT_EQ(0, dm.SelectRenderDeviceById(id.c_str()));
  int index = -1;
  dm.GetSelectedDevice(kDirPlayback, &index);
  EXPECT_EQ(2, index);
  snd::Guid g;
  dm.GetSelectedDeviceGuid(kDirPlayback, &g);
  EXPECT_EQ(GuidOf(headset), g);
  EXPECT_FALSE(dm.IsSelectedDeviceDefault(kDirPlayback));
  EXPECT_TRUE(dm.IsSelectedDevicePresent(kDirPlayback));
  ASSERT_EQ(0, dm.SetVolume(kDirPlayback, 1, 32768));
  float v = 0;
  card().GetSessionVolume(headset, &v);
  EXPECT_NEAR(0.5f, v, 1e-4);
  card().GetSessionVolume(speakers, &v);
  EXPECT_EQ(1.0f, v);
  ASSERT_EQ(0, dm.DisableDucking());
  bool optOut = false;
  card().GetDuckingOptOut(headset, &optOut);
  EXPECT_TRUE(optOut);

  // Capture: index 1 is the USB microphone; its volume scalar follows, 65536 never reaches it.
  ASSERT_EQ(0, dm.SelectDevice(kDirCapture, 1));
  struct {
    unsigned value;
    int result;
    float scalar;
  } volumes[] = {{32750, 0, 0.5f}, {65500, 0, 1.0f}, {0, 0, 0.0f}, {65535, 0, 1.0f}, {65536, -1, 1.0f}};
  for (const auto& c : volumes) {
    EXPECT_EQ(c.result, dm.SetVolume(kDirCapture, 0, c.value)) << c.value;
    card().GetEndpointVolume(usbMic, &v);
    EXPECT_NEAR(c.scalar, v, 1e-6) << c.value;
  }
  unsigned got = 0;
  card().SetEndpointVolume(usbMic, 0.5f);
  ASSERT_EQ(0, dm.GetVolume(kDirCapture, 0, &got));
  EXPECT_EQ(32767u, got);
  ASSERT_EQ(0, dm.SetMute(kDirCapture, 0, true));
  bool muted = false;
  card().GetEndpointMute(usbMic, &muted);
  EXPECT_TRUE(muted);
  EXPECT_EQ(-1, dm.SetMute(kDirCapture, 1, true));
  EXPECT_EQ(-1, dm.SelectDevice(kDirCapture, 3));
}

TEST_F(ManagerFixture, BoostOfTwentyDecibelsRaisesTheCapturedSignalTenfold) {
  CDeviceManager dm;
  ASSERT_EQ(0, dm.SelectDevice(kDirCapture, 1));
  snd::WavClip dc;
  dc.rate = 16000;
  dc.channels = 1;
  dc.samples.assign(160, 1000);
  card().SetSourceClip(usbMic, dc, true);
  auto cap = OpenCapture(usbMic, snd::PcmFormat(16000, 1), 96000);
  ASSERT_TRUE(cap);
  cap->Start();
  clock.AdvanceMs(20);
  EXPECT_EQ(1000, ReadCapture(*cap, 0, 320)[100]);
  ASSERT_EQ(0, dm.SetMicBoost(true));
  bool on = false;
  ASSERT_EQ(0, dm.GetMicBoost(&on));
  EXPECT_TRUE(on);
  clock.AdvanceMs(20);
  EXPECT_EQ(10000, ReadCapture(*cap, 640, 320)[100]);

  // Boost levels: truncated 1 and up to 10 switch off, 10..80 switch on, the rest fails.
  struct {
    float level;
    int result;
    bool on;
  } levels[] = {{1.5f, 0, false}, {10.0f, 0, true}, {9.9f, 0, false}, {80.0f, 0, true},
                {0.5f, -1, true}, {80.5f, -1, true}, {1.0f, 0, false}};
  for (const auto& c : levels) {
    EXPECT_EQ(c.result, dm.SetMicBoostLevel(c.level)) << c.level;
    dm.GetMicBoost(&on);
    EXPECT_EQ(c.on, on) << c.level;
    if (c.result == 0) dm.SetMicBoost(true);  // back on, so a refused level shows no change
  }
  const float info[4] = {17.5f, 0, 0, 0};
  ASSERT_EQ(0, dm.SetMicBoostInf(info));
  std::vector<snd::TopologyPart> parts;
  card().GetTopology(usbMic, &parts);
  EXPECT_EQ(10.0f, parts[2].levelDb);  // steps of 10 dB
  EXPECT_EQ(0.0f, parts[1].levelDb);   // the "Volume" part was not taken
}

TEST_F(ManagerFixture, UnpluggingTheSelectedMicrophoneReportsItsGuidText) {
  CDeviceManager dm;
  RecordingSink sink;
  ASSERT_EQ(0, dm.SetEventSink(&sink));
  ASSERT_EQ(0, dm.RegisterNotification(0));
  ASSERT_EQ(0, dm.RegisterNotification(0));  // registering again replaces the registration
  ASSERT_EQ(0, dm.SelectDevice(kDirCapture, 1));
  ASSERT_TRUE(card().SetEndpointState(usbMic, snd::kStateUnplugged));
  card().PumpNotifications();
  std::vector<RecordingSink::Event> ev = sink.Take();
  ASSERT_EQ(2u, ev.size());  // unusable, then the new default (console role only)
  EXPECT_EQ(30, ev[0].id);
  EXPECT_EQ(1, ev[0].flow);
  EXPECT_EQ(Text(GuidOf(usbMic)), ev[0].text);
  EXPECT_EQ(31, ev[1].id);
  EXPECT_EQ(Text(GuidOf(stereoMix)), ev[1].text);

  // What the engine does with them: forget the removed device, keep other ones.
  EXPECT_FALSE(dm.ForgetRemovedDevice(kDirCapture, Text(GuidOf(stereoMix)).c_str()));
  EXPECT_TRUE(dm.ForgetRemovedDevice(kDirCapture, ev[0].text.c_str()));
  EXPECT_TRUE(dm.IsSelectedDeviceDefault(kDirCapture));
  EXPECT_TRUE(dm.ForgetRemovedDevice(kDirPlayback, L"{whatever}"));  // default in use: nothing to forget

  ASSERT_TRUE(card().SetEndpointState(usbMic, snd::kStateActive));
  card().PumpNotifications();
  ev = sink.Take();
  ASSERT_EQ(1u, ev.size());
  EXPECT_EQ(29, ev[0].id);
  ASSERT_EQ(0, dm.UnregisterNotification());
  EXPECT_EQ(-1, dm.UnregisterNotification());
  card().SetEndpointState(usbMic, snd::kStateDisabled);
  card().PumpNotifications();
  EXPECT_TRUE(sink.Take().empty());
}

TEST_F(ManagerFixture, NotificationsWhileTheEngineRegistersAndUsesTheManagerDoNotDeadlock) {
  CDeviceManager dm;
  RecordingSink sink;
  // The engine's handler reaches back into the manager (list refresh and device lock).
  sink.onEvent = [&] {
    dm.InvalidateDeviceLists();
    int n;
    dm.GetDeviceCount(kDirCapture, &n);
    unsigned v;
    dm.GetVolume(kDirCapture, 0, &v);
    dm.IsSelectedDeviceDefault(kDirCapture);
  };
  dm.SetEventSink(&sink);
  dm.RegisterNotification(0);
  card().SetManualNotifications(false);
  auto storm = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) card().SetEndpointState(usbMic, i % 2 ? snd::kStateActive : snd::kStateDisabled);
  });
  auto engine = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) {
      dm.RegisterNotification(0);
      dm.SelectDevice(kDirCapture, 0);
      unsigned v;
      dm.GetVolume(kDirCapture, 0, &v);
    }
  });
  ASSERT_EQ(std::future_status::ready, storm.wait_for(std::chrono::seconds(30)));
  ASSERT_EQ(std::future_status::ready, engine.wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(card().WaitNotificationsDelivered(30000));
  dm.UnregisterNotification();
  card().SetManualNotifications(true);
}

// A device restart (the utility thread reopens the selected microphone) while the game uses the
// boost and mute controls: each control call sees the device before or after the reopen.
TEST_F(ManagerFixture, ControlsWhileTheSelectedDeviceIsReopened) {
  CDeviceManager dm;
  int usb = -1, n = 0;
  ASSERT_EQ(0, dm.GetDeviceCount(kDirCapture, &n));
  for (int i = 0; i < n; ++i) {
    DeviceDesc d;
    if (dm.DescribeDevice(kDirCapture, i, &d) == 0 && Text(GuidOf(usbMic)) == d.id) usb = i;
  }
  ASSERT_GE(usb, 0);
  ASSERT_EQ(0, dm.SelectDevice(kDirCapture, usb));
  auto restarts = std::async(std::launch::async, [&] {
    for (int i = 0; i < 300; ++i) dm.SelectDevice(kDirCapture, usb);
  });
  for (int i = 0; i < 300; ++i) {
    bool on = false;
    dm.SetMicBoost(i % 2 == 0);
    dm.GetMicBoost(&on);
    dm.SetMicBoostLevel(20.0f);
    dm.SetMute(kDirCapture, 0, false);
    dm.GetMute(kDirCapture, 0, &on);
  }
  ASSERT_EQ(std::future_status::ready, restarts.wait_for(std::chrono::seconds(30)));
  bool on = false;
  EXPECT_EQ(0, dm.SetMicBoost(true));
  EXPECT_EQ(0, dm.GetMicBoost(&on));
  EXPECT_TRUE(on);
}

TEST_F(ManagerFixture, AMachineWithoutAMicrophoneStillOpensTheDefaultCaptureEndpoint) {
  card().SetEndpointState(usbMic, snd::kStateNotPresent);
  CDeviceManager dm;
  int count = 0;
  dm.GetDeviceCount(kDirCapture, &count);
  EXPECT_EQ(2, count);
  EXPECT_EQ(0, dm.CountRealDevices(kDirCapture));
  ASSERT_EQ(0, dm.SelectDevice(kDirCapture, 0));
  ASSERT_EQ(0, dm.SetVolume(kDirCapture, 0, 0));
  float v = 1;
  card().GetEndpointVolume(stereoMix, &v);
  EXPECT_EQ(0.0f, v);
  EXPECT_EQ(-1, dm.SetMicBoost(true));  // no boost part
  EXPECT_FALSE(dm.HasStereoMix());
  EXPECT_EQ(-1, dm.EnableStereoMix(true));
}

TEST_F(ManagerFixture, UserSettingsConnectTheDefaultMicrophoneAndSpeakerToFiles) {
  nvtest::TempDir dir;
  std::vector<int16_t> voice(16000);
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<int16_t>(i % 3000 - 1500);
  ASSERT_TRUE(snd::WriteWavFile(dir.File("in.wav"), voice.data(), voice.size(), 16000, 1));
  zorvan::SetSetting("audio.in", dir.File("in.wav"));
  zorvan::SetSetting("audio.out", dir.File("out.wav"));
  ApplyUserAudioSettings();
  zorvan::ClearSetting("audio.in");
  zorvan::ClearSetting("audio.out");

  auto cap = OpenCapture(DefaultMic(), snd::PcmFormat(16000, 1), 96000);
  auto buf = OpenRender(DefaultSpeaker(), snd::PcmFormat(48000, 2), 192000);
  ASSERT_TRUE(cap && buf);
  cap->Start();
  WriteRender(*buf, 0, std::vector<int16_t>(96000, 1234));
  buf->Play();
  clock.AdvanceMs(1500);
  buf->Stop();
  std::vector<int16_t> heard = ReadCapture(*cap, 0, 24000);
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(voice[i % voice.size()], heard[i]) << i;  // looped
  snd::WavClip out;
  std::string error;
  ASSERT_TRUE(snd::ReadWavFile(dir.File("out.wav"), &out, &error)) << error;
  EXPECT_EQ(48000u, out.rate);
  ASSERT_EQ(144000u, out.samples.size());
  EXPECT_EQ(1234, out.samples[100000]);
}

// The endpoint device control on its own: boost walks and step rounding.
class W7Fixture : public nvtest::CardFixture {
 protected:
  std::wstring Mic(std::vector<snd::TopologyPart> topo) {
    std::wstring id = AddMic(L"Microphone (Test)", std::move(topo));
    DeviceRecord r;
    r.module = id;
    r.guid = GuidOf(id);
    r.hasGuid = 1;
    EXPECT_EQ(0, dev.Open(kDirCapture, &r));
    return id;
  }
  float LevelOf(const std::wstring& id, size_t part) {
    std::vector<snd::TopologyPart> parts;
    card().GetTopology(id, &parts);
    return parts[part].levelDb;
  }
  CW7Device dev;
};

TEST_F(W7Fixture, BoostTakesTheLargestStepNotAboveTwentyDecibels) {
  struct {
    float step;
    float on;
  } cases[] = {{10, 20}, {12, 12}, {5, 20}, {7, 14}, {0, 20}};
  for (const auto& c : cases) {
    std::wstring id = Mic({Connector(L"In"), Level(L"Microphone Boost", 0, 30, c.step)});
    ASSERT_EQ(0, dev.SetMicBoost(true)) << c.step;
    EXPECT_EQ(c.on, LevelOf(id, 1)) << c.step;
    float info[4] = {0};
    ASSERT_EQ(0, dev.GetMicBoostInf(info));
    EXPECT_EQ(c.on, info[0]);
    EXPECT_EQ(30.0f, info[1]);
    EXPECT_EQ(0.0f, info[2]);
    EXPECT_EQ(c.step, info[3]);
    ASSERT_EQ(0, dev.SetMicBoost(false));
    EXPECT_EQ(0.0f, LevelOf(id, 1));
  }
  std::wstring id = Mic({Level(L"+20dB", 0, 30, 5)});
  const float info[4] = {17.5f, 0, 0, 0};
  ASSERT_EQ(0, dev.SetMicBoostInf(info));
  EXPECT_EQ(15.0f, LevelOf(id, 0));
  float level = 0;
  ASSERT_EQ(0, dev.GetMicBoostLevel(&level));
  EXPECT_EQ(15.0f, level);
  const float tooHigh[4] = {45.0f, 0, 0, 0};
  EXPECT_EQ(-1, dev.SetMicBoostInf(tooHigh));  // the part refuses levels outside its range
}

TEST_F(W7Fixture, TheWalkTakesABoostSwitchOrSkipsPartsThatDoNotQualify) {
  // Only a gain-control part named "Mic Boost": its state is the boost; setting reports -1.
  std::wstring id = Mic({Connector(L"In"), Agc(L"Mic Boost", false)});
  bool on = true;
  ASSERT_EQ(0, dev.GetMicBoost(&on));
  EXPECT_FALSE(on);
  EXPECT_EQ(-1, dev.SetMicBoost(true));
  ASSERT_EQ(0, dev.GetMicBoost(&on));
  EXPECT_TRUE(on);
  float info[4] = {-1, -1, -1, -1};
  EXPECT_EQ(0, dev.SetMicBoostInf(info));
  EXPECT_EQ(-1.0f, info[0]);

  // A "Boost" level part whose range starts below 0 dB is tried as a gain-control part.
  snd::TopologyPart both = Level(L"Boost", -12, 12, 1);
  both.hasAgc = true;
  both.agcOn = true;
  id = Mic({both, Level(L"Mic Boost", 0, 30, 10)});
  EXPECT_EQ(-1, dev.SetMicBoost(false));  // switches part 0, but there is no level part
  ASSERT_EQ(0, dev.GetMicBoost(&on));
  EXPECT_FALSE(on);
  EXPECT_EQ(-1, dev.GetMicBoostLevel(&info[0]));
  EXPECT_EQ(0.0f, LevelOf(id, 0));
  EXPECT_EQ(0.0f, LevelOf(id, 1));

  // Nothing qualifies: boost calls fail or do nothing; the capture open still succeeds.
  id = Mic({Connector(L"In"), Level(L"Volume", 0, 30, 1)});
  EXPECT_EQ(-1, dev.SetMicBoost(true));
  EXPECT_EQ(-1, dev.GetMicBoost(&on));
  EXPECT_EQ(0, dev.GetMicBoostInf(info));
  id = Mic({});
  EXPECT_EQ(-1, dev.SetMicBoost(true));
}

TEST_F(W7Fixture, PlaybackVolumeIsTheSessionScalarAndMuteMapsByControl) {
  std::wstring spk = AddSpeaker(L"Speakers (Test)", snd::PcmFormat(48000, 2));
  DeviceRecord r;
  r.module = spk;
  ASSERT_EQ(0, dev.Open(kDirPlayback, &r));
  struct {
    unsigned value;
    int result;
    float scalar;
  } cases[] = {{65535, 0, 1.0f}, {0, 0, 0.0f}, {65536, -1, 0.0f}, {13107, 0, 0.2f}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, dev.SetVolume(kDirPlayback, 0, c.value));
    float v;
    card().GetSessionVolume(spk, &v);
    EXPECT_NEAR(c.scalar, v, 1e-6) << c.value;
  }
  unsigned got;
  ASSERT_EQ(0, dev.GetVolume(kDirPlayback, 1, &got));
  EXPECT_EQ(13107u, got);
  ASSERT_EQ(0, dev.GetVolume(kDirPlayback, 0, &got));
  EXPECT_EQ(65535u, got);  // the endpoint itself
  EXPECT_EQ(-1, dev.GetVolume(kDirPlayback, 2, &got));
  ASSERT_EQ(0, dev.SetMute(kDirPlayback, 1, true));
  bool m = false;
  card().GetSessionMute(spk, &m);
  EXPECT_TRUE(m);
  card().GetEndpointMute(spk, &m);
  EXPECT_FALSE(m);
  dev.Close(kDirPlayback);
  EXPECT_EQ(-1, dev.SetVolume(kDirPlayback, 0, 100));
  EXPECT_EQ(-1, dev.SetDuckingOptOut(true));
  EXPECT_EQ(-1, dev.EnableStereoMix(true));
  r.module = L"{no such endpoint}";
  EXPECT_EQ(-1, dev.Open(kDirPlayback, &r));
}

TEST_F(W7Fixture, NotifierSendsOnlyConsoleDefaultsAndAnswersItsInterfaces) {
  auto* n = new CDeviceNotificationW7();
  RecordingSink sink;
  n->SetSink(&sink);
  std::wstring mic = DefaultMic();
  n->OnDefaultDeviceChanged(snd::Flow::kCapture, snd::Role::kCommunications, mic.c_str());
  n->OnDefaultDeviceChanged(snd::Flow::kRender, snd::Role::kMultimedia, mic.c_str());
  EXPECT_TRUE(sink.Take().empty());
  n->OnDefaultDeviceChanged(snd::Flow::kRender, snd::Role::kConsole, mic.c_str());
  std::vector<RecordingSink::Event> ev = sink.Take();
  ASSERT_EQ(1u, ev.size());
  EXPECT_EQ(31, ev[0].id);
  EXPECT_EQ(1, ev[0].flow);  // the flow of the endpoint, not the argument
  EXPECT_NE(snd::kOk, n->OnDeviceStateChanged(L"{unknown}", snd::kStateActive));
  EXPECT_TRUE(sink.Take().empty());

  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(snd::kErrPointer, n->QueryInterface(snd::kIidUnknown, nullptr));
  EXPECT_EQ(snd::kErrNoInterface, n->QueryInterface(snd::kSubFormatPcm, &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(snd::kOk, n->QueryInterface(snd::kIidNotificationClient, &out));
  EXPECT_EQ(static_cast<snd::INotificationClient*>(n), out);
  EXPECT_EQ(1u, n->Release());
  EXPECT_EQ(0u, n->Release());  // destroyed
}

}  // namespace
