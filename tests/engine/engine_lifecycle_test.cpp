// The engine's lifecycle (codes and the status block), failures that must be reported, the mode
// and voice-effects presets, and the device configuration record.
#include <algorithm>

#include "engine/src/libinterface/engine.h"
#include "platform/clock.h"
#include "tests/engine/engine_fixture.h"

namespace nvtest {
namespace {

using namespace ZorvanKiv;

constexpr EngineQueue C = kQueueCapture;
constexpr EngineQueue R = kQueueRender;
const char* const MDP = "MicDataProcess";

using EngineLifecycle = EngineTest;

// Walks one engine through its whole life; the steps build on each other, and st refers to the
// same status block from start to end. GetEngineState reads 3 while the engine is not started, 1
// once started with the microphone off, and 2 with it on.
TEST_F(EngineLifecycle, CreateInitStartStopUninit) {
  EngineStatus& st = *engine->GetStatus();
  EXPECT_EQ(4106, st.codec);
  EXPECT_EQ(32000, st.bitrate);
  EXPECT_EQ(48000, st.captureRate);
  EXPECT_EQ(2, st.captureChannels);
  EXPECT_EQ(3, engine->GetEngineState());
  EXPECT_EQ(2, engine->GetEngineMode());
  EXPECT_EQ(engine->GetCtx(), graph->m_ctx) << "the graph gets the context at construction";

  EXPECT_EQ(0, engine->InitEngine());
  EXPECT_TRUE(engine->IsInitialised());
  EXPECT_FALSE(engine->IsStarted());
  // The context must point at the engine's own status block and configuration, not at copies, so
  // that later changes are seen through it.
  EXPECT_EQ(&st, engine->GetCtx()->GetStatus());
  EXPECT_EQ(&engine->GetDeviceConfig(), engine->GetCtx()->GetDeviceConfig());
  EXPECT_EQ(1, st.vistaOrLater);
  EXPECT_EQ(1, st.windows10);
  EXPECT_EQ((std::vector<std::string>{"Init"}), TakeCalls());
  EXPECT_EQ(3, engine->GetEngineState());

  // Moves the clock on before the start, so the start time is checked against an advanced tick
  // count and its return to 0 after the stop is a real change.
  clock.AdvanceMs(1234);
  EXPECT_EQ(0, engine->StartEngine());
  EXPECT_TRUE(engine->IsStarted());
  // The selected devices are reopened on the default devices.
  EXPECT_EQ(Texts({Int2(C, "AudCap", 4010, 0, 0), Int2(R, "AudRnd", 4011, 0, 0)}), TakePosts());
  EXPECT_EQ((std::vector<std::string>{"Start"}), TakeCalls());
  EXPECT_EQ(1, st.packetFrames);
  EXPECT_EQ(1000, st.channelTakeoverMs);
  EXPECT_EQ(5000, st.channelReleaseMs);
  EXPECT_EQ(8, st.unpackCountdown);
  EXPECT_EQ(1, st.startedOnce);
  EXPECT_EQ(platform::TickMs32(), st.startTime);
  EXPECT_EQ(1, engine->GetEngineState());
  engine->EnableMic(nullptr, true);
  EXPECT_EQ(2, engine->GetEngineState());

  // The refusal comes before the graph is touched, hence the empty call list, and the microphone
  // stays enabled.
  EXPECT_EQ(-1, engine->StartEngine()) << "a started engine refuses a second start";
  EXPECT_TRUE(TakeCalls().empty());
  TakePosts();
  EXPECT_TRUE(engine->IsMicEnabled());

  // These two calls leave member state behind for StopEngine to clear. Below, query 5001 must find
  // no speaking member, and a packet from member 9 must reach the graph again.
  engine->Invoke(5012, 9, 0, nullptr);
  engine->HandleEngineEvent(1, 5, 0, 1, 0);
  EXPECT_EQ(0, engine->StopEngine());
  EXPECT_FALSE(engine->IsStarted());
  EXPECT_EQ(3, engine->GetEngineState());
  // Every status field is cleared but the started-once flag; codec and bit rate read 0.
  EXPECT_EQ(1, st.startedOnce);
  EXPECT_EQ(0, st.codec);
  EXPECT_EQ(0, st.bitrate);
  EXPECT_EQ(0, st.captureRate);
  EXPECT_EQ(0, st.micOn);
  EXPECT_EQ(0, st.capMixOn);
  EXPECT_EQ(0, st.packetFrames);
  EXPECT_EQ(0u, st.startTime);
  // This flag reads true after the stop, unlike micOn, which reads 0.
  EXPECT_TRUE(engine->IsSpeakerOnFlag());
  int32_t pairs[4] = {};
  EXPECT_EQ(0, engine->Invoke(5001, 4, 0, pairs)) << "the speaking members are gone";
  engine->ReceiveNetPacket("abcde", 5, 0, 0, 9, 0, 0, 0);
  // The list was last emptied after the refused start, so the single call is the passed-on packet;
  // stopping itself logs no graph call.
  EXPECT_EQ(1u, TakeCalls().size()) << "the forbidden members are gone";
  // Stopping an engine that is already stopped succeeds.
  EXPECT_EQ(0, engine->StopEngine());

  EXPECT_EQ(0, engine->UninitEngine());
  EXPECT_FALSE(engine->IsInitialised());
  EXPECT_EQ((std::vector<std::string>{"Uninit"}), TakeCalls());
}

// UninitEngine on a running engine stops it first. The log holds only Uninit because the stop
// makes no direct graph call, and the started-once flag survives as it does with StopEngine.
TEST_F(EngineLifecycle, UninitStopsAStartedEngine) {
  ASSERT_EQ(0, engine->InitEngine());
  ASSERT_EQ(0, engine->StartEngine());
  TakeCalls();
  EXPECT_EQ(0, engine->UninitEngine());
  EXPECT_FALSE(engine->IsStarted());
  EXPECT_EQ(1, engine->GetStatus()->startedOnce);
  EXPECT_EQ((std::vector<std::string>{"Uninit"}), TakeCalls());
}

// The two failures differ: a failed init still leaves the engine marked initialised, while a
// failed start leaves both the started state and the started-once flag unset.
TEST_F(EngineLifecycle, GraphFailuresAreReported) {
  graph->initResult = -1;
  EXPECT_EQ(-1, engine->InitEngine());
  EXPECT_TRUE(engine->IsInitialised()) << "the graphs built so far stay";
  graph->startResult = -1;
  EXPECT_EQ(-1, engine->StartEngine());
  EXPECT_FALSE(engine->IsStarted());
  EXPECT_EQ(0, engine->GetStatus()->startedOnce);
  EXPECT_EQ(3, engine->GetEngineState());
}

TEST_F(EngineLifecycle, FactoryMakesTheLibrarysEngine) {
  // With a null factory NewSpeechEngine falls back to the library's own class, which the
  // dynamic_cast below confirms. This engine is separate from the fixture's and is not given the
  // scripted graph.
  SetSpeechEngineFactory(nullptr);
  std::unique_ptr<ISpeechEngine> e(NewSpeechEngine());
  ASSERT_NE(nullptr, e);
  EXPECT_NE(nullptr, dynamic_cast<CEngine*>(e.get()));
  EXPECT_EQ(0, e->InitEngine());
  EXPECT_EQ(0, e->StartEngine());
  EXPECT_EQ(0, e->EnableMic(nullptr, true));
  EXPECT_EQ(0, e->EnableSpeaker(nullptr, true));
  EXPECT_EQ(2, e->GetEngineState());
  EXPECT_EQ(0, e->StopEngine());
  EXPECT_EQ(0, e->UninitEngine());
  ISpeakerControl* spk = nullptr;
  IMicControl* mic = nullptr;
  // The speaker and microphone controls can still be fetched after UninitEngine; a null out
  // pointer is answered with kEngineMissing.
  EXPECT_EQ(0, e->GetSpeakerCtrl(&spk));
  EXPECT_EQ(0, e->GetMicCtrl(&mic));
  EXPECT_EQ(0, spk->IsReady());
  EXPECT_EQ(kEngineMissing, e->GetMicCtrl(nullptr));
}

// Every buffer of a setter is taken from the engine's pool: without one the setter fails, and
// the status block and the nodes keep their state.
TEST_F(EngineLifecycle, StarvedPoolFailsAndChangesNothing) {
  EngineStatus& st = *engine->GetStatus();
  // At 0 TestEngine refuses each request and the budget stays 0, so all the calls up to the next
  // budget fail for the same reason.
  engine->budget = 0;
  EXPECT_EQ(-1, engine->EnableNS(true));
  EXPECT_EQ(0, st.nsOn);
  EXPECT_EQ(-1, engine->EnableMic(nullptr, true));
  EXPECT_EQ(0, st.micOn);
  EXPECT_EQ(-1, engine->SetBitRate(8000, 0));
  EXPECT_EQ(32000, st.bitrate);
  EXPECT_EQ(-1, engine->Invoke(5004, 8000, 0, nullptr)) << "a command whose only action failed reports it";
  EXPECT_EQ(-1, engine->Invoke(5003, 100, 0, nullptr));
  EXPECT_EQ(0, st.speakerVolume);
  EXPECT_EQ(-1, engine->Invoke(7000, 1, 0, nullptr));
  EXPECT_EQ(-1, engine->Invoke(5009, 0, 0, nullptr));
  EXPECT_TRUE(TakePosts().empty());

  // EnableSpeaker needs five buffers: with four nothing is posted.
  engine->budget = 4;
  EXPECT_EQ(-1, engine->EnableSpeaker(nullptr, true));
  EXPECT_EQ(0, st.speakerOn);
  EXPECT_TRUE(TakePosts().empty());

  // SetAudioFormat reaches all thirteen nodes or none.
  engine->budget = 12;
  EXPECT_EQ(-1, engine->SetAudioFormat(16000, 1));
  EXPECT_EQ(48000, st.captureRate);
  EXPECT_TRUE(TakePosts().empty());
  // Exactly enough: one buffer for each of the five single nodes and the eight PostProcess
  // instances.
  engine->budget = 13;
  EXPECT_EQ(0, engine->SetAudioFormat(16000, 1));
  EXPECT_EQ(13u, TakePosts().size());

  // SetCodec changes the encoder and the packer together.
  engine->budget = 1;
  // The codec goes to two nodes, so one buffer is too few, and the buffer already taken must not
  // lead to a post.
  EXPECT_EQ(-1, engine->SetCodec(4098, 0));
  EXPECT_EQ(4106, st.codec);
  EXPECT_TRUE(TakePosts().empty());

  // A partly applied command still succeeds.
  engine->budget = 1;
  // Command 7000 failed above with no buffer at all; with one it posts what it can and returns 0.
  // The setters above are all or nothing instead.
  EXPECT_EQ(0, engine->Invoke(7000, 1, 0, nullptr));
  EXPECT_EQ(1u, TakePosts().size());
}

// ---- presets ----

std::vector<Cmd> FormatPosts(int rate, int channels) {
  const int32_t f[2] = {rate, channels};
  std::vector<Cmd> v = {DataOf(C, "AudCap", 4004, f), DataOf(C, "ResamplePrep", 4004, f), DataOf(R, "AudRnd", 4004, f),
                        DataOf(C, MDP, 4004, f), DataOf(C, "Pack", 4004, f)};
  for (int id = 0; id < 8; ++id) v.push_back(DataOf(R, "PostProcess", 4004, f).Id(id));
  return v;
}

// The commands that close every mode preset. Mode 1 takes the second branch although its middle
// part is a speech preset, so it switches the effects off on the microphone node rather than
// sending 9 to the encoder.
std::vector<Cmd> Tail(int mode) {
  std::vector<Cmd> v = {Int64(C, MDP, 5021, mode), Int2(C, MDP, 5052, 0, 0), Int2(R, "AudRnd", 5052, 0, 0)};
  if (mode == 3 || mode == 5) {
    v.push_back(Int64(C, "AutoEnc", 5037, 9));  // the speech modes hand the effect to the encoder
  } else {
    v.push_back(Bool(C, MDP, 5035, false));  // effects 9: both off
    v.push_back(Bool(C, MDP, 5037, false));
  }
  v.push_back(Bool(R, "AudRnd", 5101, true));
  return v;
}

std::vector<Cmd> Concat(std::vector<Cmd> a, const std::vector<Cmd>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each preset is expected as three runs in a fixed order: the format posts for 16000 Hz mono, the
// middle part of the case, and the tail. The whole list is compared, so an added, missing or moved
// command fails the test.
TEST_F(EngineLifecycle, ModePresets) {
  struct Case {
    int mode;
    bool keyVoice;
    std::vector<Cmd> middle;
  };
  // The codec is expected at both the encoder and the packer, which must agree; the rate goes to
  // the encoder alone.
  auto speech = [](int codec, int rate) {
    return std::vector<Cmd>{Bool(C, MDP, 4036, false), Bool(C, MDP, 4022, false), Bool(C, MDP, 4021, false),
                            Bool(C, MDP, 4024, false), Bool(C, MDP, 5056, false), Bool(C, MDP, 5019, false),
                            Int64(C, "AutoEnc", 4012, codec), Int64(C, "Pack", 4012, codec),
                            Int64(C, "AutoEnc", 4013, rate), Bool(C, "AutoEnc", 5078, false)};
  };
  auto realtime = [](int rate) {
    return std::vector<Cmd>{Bool(C, MDP, 4036, true), Bool(C, MDP, 4022, true), Bool(C, MDP, 4021, true),
                            Bool(C, MDP, 4024, true), Bool(C, MDP, 5056, false), Int64(C, "AutoEnc", 4012, 4102),
                            Int64(C, "Pack", 4012, 4102), Int64(C, "AutoEnc", 4013, rate), Bool(C, "AudCap", 5042, false),
                            Bool(C, "AutoEnc", 5078, true)};
  };
  // Key voice matters for mode 1: without it the preset uses codec 4098 at 23800, with it codec
  // 4102 at 24000, the same pair as mode 3.
  const Case cases[] = {
      {0, false, realtime(32000)},    {4, false, realtime(32000)}, {1, false, speech(4098, 23800)},
      {1, true, speech(4102, 24000)}, {3, false, speech(4102, 24000)}, {5, false, speech(4098, 23800)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.keyVoice ? " with key voice" : ""));
    // A new engine for each case keeps the key voice switch and the last mode from carrying over.
    MakeEngine();
    if (c.keyVoice) engine->Invoke(8707, 1, 0, nullptr);
    // Drops whatever the key voice command posted, so that only the preset is compared.
    TakePosts();
    EXPECT_EQ(0, engine->Invoke(5009, c.mode, 0, nullptr));
    EXPECT_EQ(Texts(Concat(Concat(FormatPosts(16000, 1), c.middle), Tail(c.mode))), TakePosts());
    EXPECT_EQ(c.mode, engine->GetStatus()->mode);
    // Only modes 0 and 4 are real-time here. They switch on 4036, which goes with aecOn reading 1;
    // the speech modes leave it at 0.
    const bool speechMode = c.mode != 0 && c.mode != 4;
    EXPECT_EQ(speechMode ? 0 : 1, engine->GetStatus()->aecOn);
  }

  // The bit-rate override and the room's rate of the real-time preset.
  MakeEngine();
  engine->Invoke(6201, 48000, 0, nullptr);
  TakePosts();
  engine->Invoke(5009, 0, 0, nullptr);
  EXPECT_EQ(48000, engine->GetStatus()->bitrate);
  // A value of 0 withdraws the override. It must go before the room's rate is tried, so that the
  // 20000 below can come only from the record.
  engine->Invoke(6201, 0, 0, nullptr);
  // Entry 9 carries the bit rate; the others are -1.
  const int32_t rtcp[14] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, 20000, -1, -1, -1, -1};
  engine->Invoke(8701, 0, 0, const_cast<int32_t*>(rtcp));
  engine->Invoke(5009, 0, 0, nullptr);
  EXPECT_EQ(20000, engine->GetStatus()->bitrate);
}

// One engine runs through all the rows, so each preset must state its own off switches and not
// rely on what the row before left behind.
TEST_F(EngineLifecycle, VoiceEffectsPresets) {
  struct Case {
    int mode;
    std::vector<Cmd> posts;
  };
  // Pitch and tempo may be negative and travel as 64-bit values: a pitch of -10 is sent as the
  // halves -10 and -1. The 5035 switch goes off before 5037 goes on.
  auto change = [](int pitch, int tempo) {
    return std::vector<Cmd>{Bool(C, MDP, 5035, false), Bool(C, MDP, 5037, true), Int64(C, MDP, 5038, pitch),
                            Int64(C, MDP, 5039, tempo)};
  };
  // Row 3 is the one that turns both switches on. Rows 9 and -1 post the same two off commands,
  // yet the getter must return the mode as it was given, -1 included.
  const Case cases[] = {
      {0, {Bool(C, MDP, 5037, false), Bool(C, MDP, 5035, true), Int64(C, MDP, 5036, 4)}},
      {1, {Bool(C, MDP, 5037, false), Bool(C, MDP, 5035, true), Int64(C, MDP, 5036, 5)}},
      {2, change(-10, -30)},
      {3,
       {Bool(C, MDP, 5035, true), Int64(C, MDP, 5036, 5), Bool(C, MDP, 5037, true), Int64(C, MDP, 5038, -9),
        Int64(C, MDP, 5039, -10)}},
      {4, change(9, 0)},
      {5, change(-9, 0)},
      {6, change(-3, -30)},
      {7, change(4, 0)},
      {8, change(7, 30)},
      {9, {Bool(C, MDP, 5035, false), Bool(C, MDP, 5037, false)}},
      {-1, {Bool(C, MDP, 5035, false), Bool(C, MDP, 5037, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("effects " + std::to_string(c.mode));
    EXPECT_EQ(0, engine->SetVoiceEffectsMode(c.mode));
    EXPECT_EQ(Texts(c.posts), TakePosts());
    EXPECT_EQ(c.mode, engine->GetVoiceEffectsMode());
  }
}

// ---- device configuration record ----

// The commands of the always-applied words of a fresh record: civil voice (-1: no command, 0 off,
// 1 on), the external-engine switches off, restart-on-resume.
std::vector<Cmd> AlwaysApplied(int civilVoice, bool restart) {
  std::vector<Cmd> v;
  if (civilVoice >= 0) v.push_back(Bool(C, "AudioKeyVoice", 5093, civilVoice == 1));
  v.push_back(Bool(R, "AudRnd", 5098, false));
  v.push_back(Bool(R, "AudRnd", 5099, false));
  v.push_back(Bool(C, MDP, 5102, false));
  v.push_back(Bool(C, MDP, 5103, false));
  v.push_back(Bool(R, "ThreadRender", 5106, restart));
  return v;
}

TEST_F(EngineLifecycle, FreshConfigurationRecordChangesOnlyTheAlwaysAppliedWords) {
  Audio3AConfig cfg;
  Init3AConfigRecord(&cfg);
  EXPECT_EQ(0, engine->Invoke(8400, 0, 0, &cfg));
  // A fresh record means civil voice off and restart-on-resume on.
  EXPECT_EQ(Texts(AlwaysApplied(0, true)), TakePosts());
  // The engine writes to the caller's record as well as to its own copy, so a record must not be
  // assumed unchanged after the call.
  EXPECT_EQ(0, cfg.words[1]) << "the caller's interface type is forced to 0";
  EXPECT_EQ(0, engine->GetDeviceConfig().words[1]);
  EXPECT_EQ(150, engine->GetDeviceConfig().words[5]);
  EXPECT_EQ(-1, Init3AConfigRecord(nullptr));
  // A null record is accepted through Invoke and has no effect, while Init3AConfigRecord reports
  // -1 for null.
  EXPECT_EQ(0, engine->Invoke(8400, 0, 0, nullptr));
  EXPECT_TRUE(TakePosts().empty());
}

// Changes one word of a fresh record per row and checks what that word adds to the always-applied
// commands. Rows with no extra commands show that a value is ignored or only alters state, which
// their check function then reads.
TEST_F(EngineLifecycle, ConfigurationWords) {
  struct Case {
    const char* name;
    int word;
    int32_t value;
    std::vector<Cmd> extra;  // before the always-applied words
    std::function<void(TestEngine&)> check;
  };
  // The two flag rows isolate one bit: 0x300 contains 0x100 and 0x200 does not, so only the first
  // sets IsConfigFlag100.
  const Case cases[] = {
      {"mixing mode 1", 20, 1, {Bool(R, "PlayMix", 5059, true), Bool(R, "AudRnd", 5059, true),
                                Bool(R, "PlayMix", 5071, false), Bool(R, "AudRnd", 5071, false)}, nullptr},
      {"mixing mode 3 changes nothing", 20, 3, {}, nullptr},
      {"AGC 2 is on", 26, 2, {Bool(C, MDP, 4024, true)}, [](TestEngine& e) { EXPECT_TRUE(e.IsAGCEnabled()); }},
      {"messaging-app mode 2 is ignored", 16, 2, {}, nullptr},
      {"messaging-app mode 1", 16, 1, {Bool(C, MDP, 5056, true)}, nullptr},
      {"VAD level", 9, 2, {Int64(C, MDP, 5065, 2)}, nullptr},
      {"status word -5 is not copied", 59, -5, {}, [](TestEngine& e) { EXPECT_EQ(0, e.GetStatus()->configWord59); }},
      {"status word 7", 59, 7, {}, [](TestEngine& e) { EXPECT_EQ(7, e.GetStatus()->configWord59); }},
      {"flag word 0x300", 54, 0x300, {}, [](TestEngine& e) { EXPECT_TRUE(e.IsConfigFlag100()); }},
      {"flag word 0x200", 54, 0x200, {}, [](TestEngine& e) { EXPECT_FALSE(e.IsConfigFlag100()); }},
      {"Bluetooth capture", 48, 1, {Bool(C, "AudCap", 5069, true)}, nullptr},
      {"AEC", 34, 0, {Bool(C, MDP, 4036, false)}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the engine and the record start afresh, so an expected command can come only from the
    // one word set below.
    MakeEngine();
    Audio3AConfig cfg;
    Init3AConfigRecord(&cfg);
    cfg.words[c.word] = c.value;
    EXPECT_EQ(0, engine->SetConfigData(&cfg));
    std::vector<Cmd> expected = c.extra;
    // The rows are applied in the record's order; the always-applied words come last except for
    // civil voice (word 58), which sits between words 55 and 59.
    std::vector<std::string> got = TakePosts();
    // The always-applied commands are removed by their text wherever they stand, which leaves the
    // row's own in posting order. For mixing mode 1 ten posts shrink to four. A row whose extra
    // command equals an always-applied one would lose it here, so keep the two sets distinct.
    std::vector<std::string> tail = Texts(AlwaysApplied(0, true));
    ASSERT_GE(got.size(), tail.size());
    std::vector<std::string> head;
    for (const std::string& t : got)
      if (std::find(tail.begin(), tail.end(), t) == tail.end()) head.push_back(t);
    EXPECT_EQ(Texts(expected), head);
    // An empty std::function tests as false, so rows with nullptr skip this step.
    if (c.check) c.check(*engine);
  }

  // Civil voice: 0 on, 1 or -1 off, other values no change; restart-on-resume follows word 68.
  MakeEngine();
  Audio3AConfig cfg;
  Init3AConfigRecord(&cfg);
  // The value 5 is neither on nor off, so no 5093 command is expected, and word 68 at 0 turns the
  // last command to false. This list is compared directly, so it also checks the order of the
  // five.
  cfg.words[58] = 5;
  cfg.words[68] = 0;
  engine->SetConfigData(&cfg);
  EXPECT_EQ(Texts(AlwaysApplied(-1, false)), TakePosts());
}

// The interface type in word 1 may change on an initialised engine only while the capture device
// flag is clear. Type 2 is set first, so that keeping it and resetting it to 0 give different
// results.
TEST_F(EngineLifecycle, CaptureInterfaceTypeOfAnInitialisedEngine) {
  ASSERT_EQ(0, engine->InitEngine());
  engine->SetAudioSource(2, 0, 0);
  Audio3AConfig cfg;
  Init3AConfigRecord(&cfg);
  graph->captureDeviceFlag = true;
  engine->SetConfigData(&cfg);
  EXPECT_EQ(2, engine->GetDeviceConfig().words[1]) << "kept while the capture thread holds its device";
  // Nothing was taken before this point, so the match also shows that InitEngine and
  // SetAudioSource post no commands here.
  EXPECT_EQ(Texts(AlwaysApplied(0, true)), TakePosts());

  graph->captureDeviceFlag = false;
  // The record is filled anew because the call above may have written to it.
  Init3AConfigRecord(&cfg);
  engine->SetConfigData(&cfg);
  EXPECT_EQ(0, engine->GetDeviceConfig().words[1]);
  std::vector<std::string> posts = TakePosts();
  // Stops the test on an empty list before posts[0] is read. The type change is announced to
  // ThreadRender ahead of all other commands.
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(Int64(R, "ThreadRender", 5091, 0).Text(), posts[0]);
}

}  // namespace
}  // namespace nvtest
