// Device control through the legacy mixer, against the card's mixer model.
#include <gtest/gtest.h>

#include "engine/src/libAudioDevice/XPDevice.h"
#include "platform/sound/card.h"
#include "tests/device/device_fixtures.h"

namespace snd = platform::sound;
using namespace ZorvanKiv;
using Mixer = snd::LegacyMixer;

namespace {

// The name matters for the switches: the boost controls in the models below carry one, while
// volume, mute and mux controls keep the empty default.
Mixer::Control C(uint32_t type, int32_t value, const wchar_t* name = L"") {
  Mixer::Control c;
  c.type = type;
  c.value = value;
  c.name = name;
  return c;
}
// Positions carry meaning: a test addresses a control by its place in controls and a source by its
// place in sources, so reordering the lists below changes what Value reads.
Mixer::Line L(uint32_t type, const wchar_t* name, std::vector<Mixer::Control> controls,
              std::vector<Mixer::Line> sources = {}) {
  Mixer::Line l;
  l.componentType = type;
  l.name = name;
  l.controls = std::move(controls);
  l.sources = std::move(sources);
  return l;
}

// Indices into the Realtek model below.
enum { kSpk = 0, kRec = 1 };
// These follow the order of rec in Realtek and double as values of the recording line's mux
// control, so selected = 2 means that Line In is the recording source.
enum { kRecMic = 0, kRecStereoMix = 1, kRecLine = 2, kRecFront = 3 };

// The two sides order their controls differently. Under the speakers, both microphones hold mute
// at 0, volume at 1 and boost at 2. Under recording, Microphone holds volume at 0, mute at 1 and
// boost at 2, and Front Mic has a lone mute at 0. The recording line itself has the mux at 0 and
// its volume at 1.
Mixer::Device Realtek(bool withStereoMix = true, int32_t selected = kRecMic) {
  Mixer::Device d;
  d.productName = L"Realtek HD Audio";
  d.destinations.push_back(L(snd::kLineSpeakers, L"Speakers",
                             {C(snd::kControlVolume, 40000), C(snd::kControlMute, 0)},
                             {L(snd::kLineSrcMicrophone, L"Microphone",
                                {C(snd::kControlMute, 1), C(snd::kControlVolume, 1000), C(snd::kControlOnOff, 0, L"Mic Boost")}),
                              L(snd::kLineSrcAnalog, L"Front Mic",
                                {C(snd::kControlMute, 1), C(snd::kControlVolume, 0x9000),
                                 C(snd::kControlLoudness, 0, L"Front Boost")}),
                              L(snd::kLineSrcCompactDisc, L"CD Player", {C(snd::kControlMute, 0)})}));
  std::vector<Mixer::Line> rec = {
      L(snd::kLineSrcMicrophone, L"Microphone",
        {C(snd::kControlVolume, 20000), C(snd::kControlMute, 1), C(snd::kControlOnOff, 0, L"+20dB Boost")}),
      L(snd::kLineSrcAnalog, L"Stereo Mix", {C(snd::kControlVolume, 20000), C(snd::kControlMute, 1)}),
      L(snd::kLineSrcLine, L"Line In", {C(snd::kControlVolume, 20000), C(snd::kControlMute, 0)}),
      L(snd::kLineSrcAnalog, L"Front Mic", {C(snd::kControlMute, 1)})};
  // The entry is replaced, not erased, so kRecLine and kRecFront still point at Line In and Front
  // Mic.
  if (!withStereoMix) rec[kRecStereoMix] = L(snd::kLineSrcAnalog, L"Aux In", {C(snd::kControlMute, 0)});
  d.destinations.push_back(L(snd::kLineWaveIn, L"Recording", {C(snd::kControlMux, selected), C(snd::kControlVolume, 50000)}, rec));
  return d;
}

Mixer::Device UsbSpeaker() {
  Mixer::Device d;
  d.productName = L"USB PnP Sound Device";
  d.destinations.push_back(L(snd::kLineSpeakers, L"Speaker", {C(snd::kControlVolume, 1234), C(snd::kControlMute, 0)}));
  return d;
}

class XpFixture : public nvtest::CardFixture {
 protected:
  // waveOut and waveIn are indices into devices and say which mixer stands behind the default wave
  // device of that side; -1 means there is none.
  void Configure(std::vector<Mixer::Device> devices, int waveOut, int waveIn) {
    card().Mixer().Configure(std::move(devices), waveOut, waveIn);
  }
  Mixer::Device Snap(int device) {
    Mixer::Device d;
    card().Mixer().Snapshot(device, &d);
    return d;
  }
  // A negative source reads the destination line's own controls: Value(1, kRec, -1, 0) is the
  // recording mux, Value(1, kRec, kRecMic, 0) the microphone's volume. Indices are not checked, so
  // they must exist in the configured model.
  int32_t Value(int device, int dest, int source, int control) {
    Mixer::Device d = Snap(device);
    const Mixer::Line& dl = d.destinations[dest];
    return (source < 0 ? dl : dl.sources[source]).controls[control].value;
  }
  int OpenBoth(CXPDevice& dev) {
    DeviceRecord primary;  // no GUID: the mixer behind the default wave device
    // The bitwise or runs both opens even when one fails, and the result is 0 only if both
    // returned 0.
    return dev.Open(kDirPlayback, &primary) | dev.Open(kDirCapture, &primary);
  }
};

TEST_F(XpFixture, CaptureOpenKeepsAMicrophoneTheUserPickedAndOtherwisePicksTheMicrophone) {
  struct {
    int32_t before;
    int32_t after;
  } cases[] = {{kRecMic, kRecMic}, {kRecFront, kRecFront}, {kRecLine, kRecMic}, {kRecStereoMix, kRecMic}};
  for (const auto& c : cases) {
    // A new model and a new device object per case keep the mux and mutes changed by one open from
    // reaching the next.
    Configure({UsbSpeaker(), Realtek(true, c.before)}, 1, 1);
    CXPDevice dev;
    ASSERT_EQ(0, OpenBoth(dev));
    EXPECT_EQ(c.after, Value(1, kRec, -1, 0)) << c.before;
    // Capture controls 0..2 are unmuted by the open.
    EXPECT_EQ(0, Value(1, kRec, kRecMic, 1));
    // Front Mic has no volume, so its mute sits at index 0, not 1. Both microphones start muted in
    // the model, so a 0 proves that the open wrote it.
    EXPECT_EQ(0, Value(1, kRec, kRecFront, 0));
    // Stereo Mix keeps the mute it started with, even in the case where it was the selected source
    // before the open.
    EXPECT_EQ(1, Value(1, kRec, kRecStereoMix, 1));
  }
}

TEST_F(XpFixture, VolumeAndMuteMapToTheOpenedLines) {
  // The USB speaker at index 0 also has a speakers line, with volume 1234. Reading 40000 below
  // therefore shows that the open followed waveOut to mixer 1 and did not take the first match.
  Configure({UsbSpeaker(), Realtek()}, 1, 1);
  CXPDevice dev;
  ASSERT_EQ(0, OpenBoth(dev));
  unsigned v = 0;
  ASSERT_EQ(0, dev.GetVolume(kDirPlayback, 0, &v));
  EXPECT_EQ(40000u, v);
  EXPECT_EQ(-1, dev.SetVolume(kDirPlayback, 0, 100));  // playback volume is not set here
  // Capture controls are numbered 0 for the recording line itself, 1 for the microphone and 2 for
  // the front microphone; 3 is refused below.
  ASSERT_EQ(0, dev.SetVolume(kDirCapture, 1, 30000));
  EXPECT_EQ(30000, Value(1, kRec, kRecMic, 0));
  ASSERT_EQ(0, dev.SetVolume(kDirCapture, 0, 65535));
  EXPECT_EQ(65535, Value(1, kRec, -1, 1));
  EXPECT_EQ(0, dev.SetVolume(kDirCapture, 2, 30000));  // the front microphone has no volume control
  EXPECT_EQ(-1, dev.SetVolume(kDirCapture, 1, 65536));
  EXPECT_EQ(-1, dev.GetVolume(kDirCapture, 2, &v));
  EXPECT_EQ(-1, dev.GetVolume(kDirCapture, 3, &v));

  bool muted = true;
  // The microphone's mute is 1 in the model; it reads false here because the capture open cleared
  // it.
  ASSERT_EQ(0, dev.GetMute(kDirCapture, 1, &muted));
  EXPECT_FALSE(muted);
  ASSERT_EQ(0, dev.SetMute(kDirPlayback, 0, true));
  EXPECT_EQ(1, Value(1, kSpk, -1, 1));
  ASSERT_EQ(0, dev.GetMute(kDirPlayback, 0, &muted));
  EXPECT_TRUE(muted);
  EXPECT_EQ(-1, dev.SetMute(kDirPlayback, 1, true));

  ASSERT_EQ(0, dev.Close(kDirCapture));
  // Control 1 accepted a volume before, so this -1 comes from the close.
  EXPECT_EQ(-1, dev.SetVolume(kDirCapture, 1, 100));
  EXPECT_EQ(-1, dev.Close(2));
}

TEST_F(XpFixture, BoostSwitchesAllFourMicrophoneLines) {
  Configure({UsbSpeaker(), Realtek()}, 1, 1);
  CXPDevice dev;
  ASSERT_EQ(0, OpenBoth(dev));
  // A nonzero first element is enough to turn on every boost switch the model has. The amount is
  // not kept: 5.0 goes in and 20.0 comes back.
  const float on[4] = {5.0f, 0, 0, 0};
  ASSERT_EQ(0, dev.SetMicBoostInf(on));
  EXPECT_EQ(1, Value(1, kRec, kRecMic, 2));
  EXPECT_EQ(1, Value(1, kSpk, 0, 2));
  EXPECT_EQ(1, Value(1, kSpk, 1, 2));
  float info[4] = {0};
  ASSERT_EQ(0, dev.GetMicBoostInf(info));
  EXPECT_EQ(20.0f, info[0]);
  EXPECT_EQ(20.0f, info[1]);
  // The zero belongs to Front Mic under recording, the one microphone line in the model without a
  // boost switch.
  EXPECT_EQ(0.0f, info[2]);
  EXPECT_EQ(20.0f, info[3]);
  const float off[4] = {0.0f, 0, 0, 0};
  ASSERT_EQ(0, dev.SetMicBoostInf(off));
  EXPECT_EQ(0, Value(1, kRec, kRecMic, 2));
  ASSERT_EQ(0, dev.GetMicBoostInf(info));
  EXPECT_EQ(0.0f, info[0]);

  // Without any boost switch, all four fail.
  Mixer::Device plain = Realtek();
  // pop_back removes the boost because it is the last control of these lines; a control added
  // after it in Realtek would be removed instead.
  plain.destinations[kRec].sources[kRecMic].controls.pop_back();
  plain.destinations[kSpk].sources[0].controls.pop_back();
  plain.destinations[kSpk].sources[1].controls.pop_back();
  Configure({plain}, 0, 0);
  CXPDevice bare;
  ASSERT_EQ(0, OpenBoth(bare));
  bool b;
  EXPECT_EQ(-1, bare.GetMicBoost(&b));
  EXPECT_EQ(-1, bare.SetMicBoost(true));
  EXPECT_EQ(-1, bare.GetMicBoostInf(info));
}

TEST_F(XpFixture, StereoMixRecordsThePlaybackMixAndGivesTheMicrophoneBack) {
  Configure({UsbSpeaker(), Realtek()}, 1, 1);
  CXPDevice dev;
  ASSERT_EQ(0, OpenBoth(dev));
  ASSERT_TRUE(dev.HasStereoMix());
  ASSERT_EQ(0, dev.EnableStereoMix(true));
  EXPECT_EQ(kRecStereoMix, Value(1, kRec, -1, 0));
  EXPECT_EQ(0, Value(1, kRec, kRecStereoMix, 1));
  EXPECT_EQ(0, Value(1, kSpk, 0, 0));         // the microphone is heard...
  // The model starts this volume at 1000, so it is raised to 32767. Front Mic's 0x9000 is 36864,
  // already above that.
  EXPECT_EQ(0x7FFF, Value(1, kSpk, 0, 1));    // ...at no less than half volume
  EXPECT_EQ(0x9000, Value(1, kSpk, 1, 1));    // louder lines stay
  ASSERT_EQ(0, dev.EnableStereoMix(false));
  // Switching off returns the mux to the microphone and puts both mutes back to 1, their values
  // before.
  EXPECT_EQ(kRecMic, Value(1, kRec, -1, 0));
  EXPECT_EQ(1, Value(1, kRec, kRecStereoMix, 1));
  EXPECT_EQ(1, Value(1, kSpk, 0, 0));

  // A playback open ends stereo mix.
  ASSERT_EQ(0, dev.EnableStereoMix(true));
  DeviceRecord primary;
  // Stereo mix is still on here, so the mux returns through the open itself, with no
  // EnableStereoMix(false) in between.
  ASSERT_EQ(0, dev.Open(kDirPlayback, &primary));
  EXPECT_EQ(kRecMic, Value(1, kRec, -1, 0));

  Configure({Realtek(false)}, 0, 0);
  CXPDevice noMix;
  ASSERT_EQ(0, OpenBoth(noMix));
  EXPECT_FALSE(noMix.HasStereoMix());
  EXPECT_EQ(-1, noMix.EnableStereoMix(true));
  EXPECT_EQ(kRecMic, Value(0, kRec, -1, 0));
}

TEST_F(XpFixture, OpeningFindsTheMixerAndLinesTheCardHas) {
  // A device name that no mixer carries: the first mixer with a speakers line.
  Configure({UsbSpeaker(), Realtek()}, 1, 1);
  CXPDevice dev;
  DeviceRecord usb;
  // This matches neither product name. waveOut points at the Realtek, so reading 1234 below shows
  // that the fallback is not the default wave device.
  usb.description = L"Speakers (USB Headset)";
  usb.hasGuid = 1;
  ASSERT_EQ(0, dev.Open(kDirPlayback, &usb));
  unsigned v = 0;
  ASSERT_EQ(0, dev.GetVolume(kDirPlayback, 0, &v));
  EXPECT_EQ(1234u, v);
  // The named one when there is one.
  DeviceRecord named;
  named.description = L"Realtek HD Audio";
  named.hasGuid = 1;
  // Playback is still open on the USB mixer; a second open without Close moves it to the new one.
  ASSERT_EQ(0, dev.Open(kDirPlayback, &named));
  ASSERT_EQ(0, dev.GetVolume(kDirPlayback, 0, &v));
  EXPECT_EQ(40000u, v);
  // The capture side falls back to the mixer that has a wave-in line.
  EXPECT_EQ(0, dev.Open(kDirCapture, &usb));

  // A wave-in line with a single source takes it as microphone, whatever its type.
  Mixer::Device single;
  single.productName = L"Line Card";
  single.destinations.push_back(L(snd::kLineWaveIn, L"Recording", {C(snd::kControlVolume, 100)},
                                  {L(snd::kLineSrcLine, L"Line In", {C(snd::kControlVolume, 5), C(snd::kControlMute, 1)})}));
  Mixer::Device twoLines = single;
  // Two sources of the same type rule out the single-source case. The standard library allows
  // passing a vector's own element to its push_back.
  twoLines.destinations[0].sources.push_back(twoLines.destinations[0].sources[0]);
  Configure({single, twoLines}, -1, 0);
  CXPDevice lineDev;
  DeviceRecord primary;
  ASSERT_EQ(0, lineDev.Open(kDirCapture, &primary));
  ASSERT_EQ(0, lineDev.SetVolume(kDirCapture, 1, 777));
  EXPECT_EQ(777, Value(0, 0, 0, 0));
  EXPECT_EQ(-1, lineDev.Open(kDirPlayback, &primary));  // no playback wave device
  // Two sources, neither a microphone: the capture open fails and leaves the side closed.
  Configure({twoLines}, -1, 0);
  // lineDev still has its capture side open from the earlier model; the failing open must drop
  // that too, or the SetVolume below would find an open side.
  EXPECT_EQ(-1, lineDev.Open(kDirCapture, &primary));
  EXPECT_EQ(-1, lineDev.SetVolume(kDirCapture, 1, 1));
}

}  // namespace
