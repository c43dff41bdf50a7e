// The microphone and speaker controls on the virtual sound card: device lists and selection,
// volumes, mute, the microphone boost, and the client error counts.
#include <cmath>
#include <limits>

#include "tests/engine/engine_fixture.h"
#include "tests/support/test_support.h"

namespace nvtest {
namespace {

using namespace ZorvanKiv;
namespace snd = platform::sound;

constexpr EngineQueue C = kQueueCapture;
constexpr EngineQueue R = kQueueRender;

class Controls : public EngineTest {
 protected:
  IMicControl* Mic() {
    IMicControl* m = nullptr;
    engine->GetMicCtrl(&m);
    return m;
  }
  ISpeakerControl* Spk() {
    ISpeakerControl* s = nullptr;
    engine->GetSpeakerCtrl(&s);
    return s;
  }
};

TEST_F(Controls, DeviceCountsDescriptionsAndNullPointers) {
  for (int os : {10, 5}) {
    SCOPED_TRACE("system " + std::to_string(os));
    MakeEngine(os);
    EXPECT_EQ(-1, Mic()->GetDeviceCount(nullptr));
    EXPECT_EQ(1, engine->ErrorCount(1017)) << "counted on every system";
    EXPECT_EQ(-1, Spk()->GetDeviceCount(nullptr));
  }
  int n = -1;
  EXPECT_EQ(0, Mic()->GetDeviceCount(&n));
  EXPECT_GE(n, 2);  // the default entry and the microphone
  EXPECT_EQ(0, Spk()->GetDeviceCount(&n));
  EXPECT_GE(n, 2);
  DeviceDesc d;
  EXPECT_EQ(kEngineMissing, Mic()->DescribeDevice(0, nullptr));
  EXPECT_EQ(0, Mic()->DescribeDevice(1, &d));
  EXPECT_EQ(std::wstring(L"Microphone (Virtual Audio)"), d.name);
  EXPECT_EQ(0, Spk()->DescribeDevice(1, &d));
  EXPECT_EQ(std::wstring(L"Speakers (Virtual Audio)"), d.name);
  EXPECT_EQ(kEngineMissing, Mic()->GetSelectedDevice(nullptr));
  EXPECT_EQ(kEngineMissing, Spk()->GetVolume(nullptr));
  EXPECT_EQ(kEngineMissing, Spk()->Reserved8(nullptr));
  EXPECT_EQ(0, Mic()->IsReady());
  EXPECT_EQ(0, Spk()->IsReady());

  EXPECT_EQ(-1, Mic()->GetLevel(nullptr));
  EXPECT_EQ(1, engine->ErrorCount(1012));
  engine->ReportClientError(1027, "outside the range");
  engine->ReportClientError(1012, nullptr);
  EXPECT_EQ(1, engine->ErrorCount(1012));
  EXPECT_EQ(0, engine->ErrorCount(1027));

  // The counts are reported when the engine goes away.
  LogCapture capture;
  engine.reset();
  EXPECT_TRUE(capture.Contains("XP1012:1;XP1017:1;")) << "this engine believes it runs below version 6";
}

TEST_F(Controls, SelectingDevicesReappliesTheSwitches) {
  engine->EnableMic(nullptr, true);
  TakePosts();
  DeviceDesc d;
  ASSERT_EQ(0, Mic()->DescribeDevice(1, &d));
  EXPECT_EQ(0, Mic()->SelectDeviceById(d.id));
  int index = -1;
  EXPECT_EQ(0, Mic()->GetSelectedDevice(&index));
  EXPECT_EQ(1, index);
  EXPECT_EQ(Texts({Int2(C, "AudCap", 4010, 0, 0), Trace(C, "AudCap", 4003, true), Trace(C, "CapMix", 4003, true)}),
            TakePosts());
  EXPECT_EQ(-1, Mic()->SelectDeviceById(L"{no such device}"));
  EXPECT_EQ(-1, Mic()->SelectDeviceById(nullptr));

  // An invalid index on the modern system: the node is still restarted and the switch re-applied.
  EXPECT_LT(Mic()->SelectDevice(99), 0);
  EXPECT_EQ(Texts({Int2(C, "AudCap", 4010, 0, 0), Trace(C, "AudCap", 4003, true), Trace(C, "CapMix", 4003, true)}),
            TakePosts());
  EXPECT_EQ(0, engine->ErrorCount(1019));

  // Below version 6 the failure is counted and nothing else happens.
  MakeEngine(5);
  EXPECT_EQ(0, Mic()->SelectDevice(99));
  EXPECT_EQ(1, engine->ErrorCount(1019));
  EXPECT_TRUE(TakePosts().empty());

  // The speaker: a failed selection stops at once; an existing one restarts the render node.
  MakeEngine();
  EXPECT_EQ(-1, Spk()->SelectDevice(99));
  EXPECT_EQ(1, engine->ErrorCount(1025));
  EXPECT_TRUE(TakePosts().empty());
  engine->EnableSpeaker(nullptr, true);
  TakePosts();
  EXPECT_EQ(0, Spk()->SelectDevice(1));
  EXPECT_EQ(Texts({Int2(R, "AudRnd", 4011, 0, 0)}), TakePosts()) << "the speaker stays on: nothing to re-apply";
  ASSERT_EQ(0, Spk()->DescribeDevice(1, &d));
  EXPECT_EQ(0, Spk()->SelectDeviceById(d.id));
  EXPECT_EQ(Texts({Trace(C, "AudCap", 4003, false), Trace(C, "CapMix", 4003, false)}), TakePosts());
  EXPECT_EQ(-1, Spk()->SelectDeviceById(L"{no such device}"));
}

TEST_F(Controls, VolumesAndMute) {
  // Microphone: the capture lines of the selected device.
  EXPECT_EQ(0, Mic()->SetVolume(32768));
  int v = -1;
  EXPECT_EQ(0, Mic()->GetVolume(&v));
  EXPECT_NEAR(32768, v, 64);  // through the device's own scale
  EXPECT_EQ(-1, Mic()->SetVolume(-5));
  EXPECT_EQ(0, engine->ErrorCount(1010)) << "counted only below version 6";

  // Speaker: the engine's playback volume, the device and the level gain.
  EXPECT_EQ(0, Spk()->SetVolume(32768));
  EXPECT_EQ(Texts({Int64(R, "AudRnd", 4009, 32768)}), TakePosts());
  EXPECT_NEAR(0.5f, engine->GetCtx()->GetSpeakerGain(), 1e-4);
  EXPECT_EQ(0, Spk()->GetVolume(&v));
  EXPECT_EQ(32768, v);

  EXPECT_EQ(0, Spk()->SetVolume(70000));
  EXPECT_EQ(Texts({Int64(R, "AudRnd", 4009, 70000)}), TakePosts());
  EXPECT_EQ(70000, engine->GetStatus()->speakerVolume);
  EXPECT_NEAR(0.5f, engine->GetCtx()->GetSpeakerGain(), 1e-4) << "the gain keeps its value";
  EXPECT_EQ(1, engine->ErrorCount(1020)) << "the device refused the volume";

  EXPECT_EQ(-1, Spk()->SetVolume(-1));
  EXPECT_TRUE(TakePosts().empty());
  EXPECT_EQ(70000, engine->GetStatus()->speakerVolume);
  EXPECT_NEAR(0.5f, engine->GetCtx()->GetSpeakerGain(), 1e-4);

  // Mute: a zero handle touches no line.
  bool muted = true;
  const std::wstring mic = DefaultMic(), spk = DefaultSpeaker();
  EXPECT_EQ(kEngineMissing, Mic()->SetMuteState(0, true));
  EXPECT_EQ(kEngineMissing, Spk()->SetMuteState(0, true));
  card().GetEndpointMute(mic, &muted);
  EXPECT_FALSE(muted);
  card().GetEndpointMute(spk, &muted);
  EXPECT_FALSE(muted);
  EXPECT_EQ(0, Mic()->SetMuteState(1, true));
  card().GetEndpointMute(mic, &muted);
  EXPECT_TRUE(muted);

  // A muted microphone and a silent speaker are reported as events 4 and 8.
  RecordingNotify notify;
  engine->SetNotify(&notify);
  EXPECT_EQ(0, Spk()->SetVolume(0));
  TakePosts();
  EXPECT_EQ(0, engine->CheckCaptureDevice());
  EXPECT_EQ(0, engine->CheckRenderDevice());
  std::vector<std::string> events = notify.Take();
  EXPECT_NE(std::find(events.begin(), events.end(), "4 0 0"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "8 0 0"), events.end());
  EXPECT_EQ(std::find(events.begin(), events.end(), "7 0 0"), events.end());
}

TEST_F(Controls, MicrophoneBoostLevel) {
  struct Case {
    float level;
    int result;
    float engineBoost;  // NaN: no command
  };
  const float none = std::numeric_limits<float>::quiet_NaN();
  const Case accepting[] = {{80.0f, 0, 8.0f}, {20.0f, 0, 2.0f}, {5.0f, 0, 5.0f},
                            {1.0f, 0, 1.0f},  {0.5f, -1, none}, {80.5f, -1, none}, {none, -1, none}};
  for (const Case& c : accepting) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    EXPECT_EQ(c.result, Mic()->SetMicBoostLevel(c.level));
    std::vector<Cmd> expected;
    if (!std::isnan(c.engineBoost)) expected.push_back(DataOf(C, "MicDataProcess", 4032, c.engineBoost));
    EXPECT_EQ(Texts(expected), TakePosts());
  }
  bool on = false;
  EXPECT_EQ(0, engine->GetDeviceManager()->GetMicBoost(&on));

  // A microphone without a boost part refuses it: the engine takes the whole level.
  engine.reset();
  card().RemoveAllEndpoints();
  AddSpeaker(L"Speakers", snd::WaveFormat());
  AddMic(L"Plain Mic");
  card().PumpNotifications();
  MakeEngine();
  EXPECT_EQ(0, Mic()->SetMicBoostLevel(80.0f));
  EXPECT_EQ(Texts({DataOf(C, "MicDataProcess", 4032, 80.0f)}), TakePosts());
  EXPECT_FLOAT_EQ(80.0f, engine->GetStatus()->micBoost);
}

TEST_F(Controls, ProcessFlagAndBoostSwitches) {
  EXPECT_EQ(0, Mic()->SetMicProcessFlag(3));
  EXPECT_EQ(Texts({Bool(C, "MicDataProcess", 4028, true)}), TakePosts());
  EXPECT_EQ(3, Mic()->GetMicProcessFlag(0));
  EXPECT_EQ(0, engine->Invoke(8100, 1, 0, nullptr));
  int boost = 0;
  EXPECT_EQ(0, Mic()->GetMicBoost(&boost));
  EXPECT_EQ(1, boost);
  EXPECT_EQ(kEngineMissing, Mic()->GetMicBoost(nullptr));
}

}  // namespace
}  // namespace nvtest
