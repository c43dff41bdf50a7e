// Engine events (the engine's own actions and what reaches the facade's notify), the speaking
// members, and the network receive entry.
#include "tests/engine/engine_fixture.h"

namespace nvtest {
namespace {

using namespace ZorvanKiv;
namespace snd = platform::sound;

constexpr EngineQueue C = kQueueCapture;
constexpr EngineQueue R = kQueueRender;
constexpr EngineQueue U = kQueueUtility;

std::atomic<int> g_callbackCalls{0};
std::atomic<int> g_callbackArg{-1};
void PlayFinished(int reason) {
  ++g_callbackCalls;
  g_callbackArg = reason;
}

class EngineEvents : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    notify.result = 7;
    engine->SetNotify(&notify);
  }
  RecordingNotify notify;
};

TEST_F(EngineEvents, ActionsAndForwarding) {
  static const wchar_t kText[] = L"{0.0.0.00000000}.{11111111-2222-3333-4444-555555555555}";
  const intptr_t text = reinterpret_cast<intptr_t>(kText);
  const std::string shown = "{0.0.0.00000000}.{11111111-2222-3333-4444-555555555555}";
  struct Case {
    int id;
    intptr_t p1, p2;
    int result;
    std::vector<Cmd> posts;
    std::vector<std::string> forwarded;
  };
  const std::vector<Cmd> micOff = {Trace(C, "AudCap", 4003, false), Trace(C, "CapMix", 4003, false)};
  const Case cases[] = {
      {0, 1, 2, 0, {}, {}},
      {34, 1, 2, 0, {}, {}},
      {10, 1, 2, 0, {}, {}},
      {22, 1, 2, 0, {}, {}},
      {33, 1, 2, 0, {Int(C, "AudCap", 5109, 0)}, {}},
      {1, 5, 2, 7, {}, {"1 5 2"}},
      {2, 1, 0, 7, {}, {"2 1 0"}},
      {3, 0, 0, 7, micOff, {"3 0 0"}},
      {12, 0, 0, 7, micOff, {"12 0 0"}},
      {13, 0, 0, 7, micOff, {"13 0 0"}},
      {21, 0, 0, 7, micOff, {"21 0 0"}},
      {23, 4, 0, 7, {}, {"23 4 0"}},
      {24, 0, 0, 0,
       {Int2(C, "micdataprocess", 5012, 0, 0), Int2(C, "autoenc", 5012, 0, 0), Int2(R, "autodec", 5012, 0, 0)}, {}},
      {25, 0, 0, 0,
       {Int2(C, "micdataprocess", 5011, 0, 0), Int2(C, "autoenc", 5011, 0, 0), Int2(R, "autodec", 5011, 0, 0)}, {}},
      // The current devices are the default devices: a default change or arrival reopens them.
      {29, 0, text, 7,
       {Int2(U, "ThreadUtil", 5027, 0, 0).Id(0), Int2(R, "AudRnd", 4011, 0, 0), Int64(U, "ThreadUtil", 5028, 0)},
       {"29 0 " + shown}},
      {31, 1, text, 7,
       {Int2(U, "ThreadUtil", 5027, 0, 0).Id(1), Int2(C, "AudCap", 4010, 0, 0), Int64(U, "ThreadUtil", 5028, 1)},
       {"31 1 " + shown}},
      {32, 0, 0, 7, {}, {"32 0 0"}},
  };
  engine->SetPlayCallback(&PlayFinished);
  for (const Case& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.id));
    EXPECT_EQ(c.result, engine->HandleEngineEvent(c.id, c.p1, 0, c.p2, 0));
    EXPECT_EQ(Texts(c.posts), TakePosts());
    EXPECT_EQ(c.forwarded, notify.Take());
  }
  EXPECT_EQ(1, g_callbackCalls.load());
  EXPECT_EQ(0, g_callbackArg.load());
}

TEST_F(EngineEvents, WithoutNotifyTheEngineStillActs) {
  engine->SetNotify(nullptr);
  EXPECT_EQ(kEngineMissing, engine->HandleEngineEvent(1, 9, 0, 1, 0));
  EXPECT_EQ(kEngineMissing, engine->HandleEngineEvent(3, 0, 0, 0, 0));
  EXPECT_EQ(2u, TakePosts().size()) << "the microphone is switched off all the same";
  int32_t pairs[2] = {};
  EXPECT_EQ(1, engine->Invoke(5001, 2, 0, pairs));
  EXPECT_EQ(9, pairs[0]);
  EXPECT_EQ(1, pairs[1]);
}

TEST_F(EngineEvents, SpeakingMembersAreTakenOnce) {
  engine->HandleEngineEvent(1, 30, 0, 1, 0);
  engine->HandleEngineEvent(1, 10, 0, 1, 0);
  engine->HandleEngineEvent(1, 20, 0, 1, 0);
  engine->HandleEngineEvent(1, 10, 0, 0, 0);  // the last state counts
  int32_t out[6];
  std::fill(std::begin(out), std::end(out), -7);
  EXPECT_EQ(3, engine->Invoke(5001, 6, 0, out));
  EXPECT_EQ((std::vector<int32_t>{10, 0, 20, 1, 30, 1}), std::vector<int32_t>(out, out + 6));
  EXPECT_EQ(0, engine->Invoke(5001, 6, 0, out)) << "taking empties the map";

  engine->HandleEngineEvent(1, 1, 0, 1, 0);
  engine->HandleEngineEvent(1, 2, 0, 1, 0);
  std::fill(std::begin(out), std::end(out), -7);
  EXPECT_EQ(1, engine->Invoke(5001, 3, 0, out)) << "a pair that does not fit is dropped";
  EXPECT_EQ((std::vector<int32_t>{1, 1, 0, -7}), std::vector<int32_t>(out, out + 4));
  EXPECT_EQ(0, engine->Invoke(5001, 6, 0, out));
  EXPECT_EQ(0, engine->Invoke(5001, 6, 0, nullptr));
}

// A device leaving the machine, reported by the sound card's notifier through the device
// manager: the engine posts the device change, reopens the capture device when it was the current
// one, and the facade's notify hears of it.
TEST_F(EngineEvents, RemovedDeviceFromTheNotifier) {
  ASSERT_EQ(0, engine->InitEngine());
  CDeviceManager* dm = engine->GetDeviceManager();
  std::wstring mic = DefaultMic();
  int count = 0;
  ASSERT_EQ(0, dm->GetDeviceCount(1, &count));
  ASSERT_GE(count, 2);
  ASSERT_EQ(0, dm->SelectDevice(1, 1));  // the microphone itself, not the default entry
  TakePosts();
  notify.Take();

  std::wstring other = AddMic(L"USB Mic");
  card().PumpNotifications();
  TakePosts();
  notify.Take();

  ASSERT_TRUE(card().SetEndpointState(other, snd::kStateUnplugged));
  card().PumpNotifications();
  std::vector<std::string> posts = TakePosts();
  ASSERT_EQ(1u, posts.size()) << "another device left: only the device change";
  EXPECT_EQ(Int2(U, "ThreadUtil", 5027, 0, 0).Id(1).Text(), posts[0]);
  std::vector<std::string> events = notify.Take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(0u, events[0].find("30 1 {"));

  ASSERT_TRUE(card().SetEndpointState(mic, snd::kStateUnplugged));
  card().PumpNotifications();
  EXPECT_EQ(Texts({Int2(U, "ThreadUtil", 5027, 0, 0).Id(1), Int2(C, "AudCap", 4010, 0, 0),
                   Int64(U, "ThreadUtil", 5028, 1)}),
            TakePosts());
  events = notify.Take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("30 1 " + [&] {
    std::string s;
    for (wchar_t ch : snd::GuidText(GuidOf(mic))) s += static_cast<char>(ch);
    return s;
  }(), events[0]);
}

// ---- receive entry ----

TEST_F(EngineEvents, ReceiveNetPacket) {
  const uint8_t eos[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t notEos[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  engine->SetMemberId(5);
  TakePosts();

  engine->ReceiveNetPacket(notEos, 5, 1, 2, 7, 3, 4, 0);
  engine->ReceiveNetPacket(eos, 4, 1, 2, 7, 3, 4, 0);
  engine->ReceiveNetPacket(notEos, 5, 1, 2, 5, 3, 4, 1);  // the own id passes this form
  EXPECT_EQ((std::vector<std::string>{"PushPacket len=5 stream=2:1 member=7 a6=3 a7=4 kind=0 ext=none",
                                      "PushEos stream=2:1 member=7 a4=4",
                                      "PushPacket len=5 stream=2:1 member=5 a6=3 a7=4 kind=1 ext=none"}),
            TakeCalls());

  // Record data is played locally: the jitter buffer stops its play, the utility thread gets it.
  engine->ReceiveNetPacket(notEos, 5, 0, 0, 7, 3, 4, 2);
  EXPECT_EQ(Texts({Int2(R, "JitterEx", 5006, 0, 0)}), TakePosts());
  EXPECT_EQ((std::vector<std::string>{"SetRecordData len=5 member=7 a6=3"}), TakeCalls());
  EXPECT_EQ(1, engine->GetStatus()->runInfo[kRunInfoRecordPlays]);

  // A forbidden member's packets are dropped, the end-of-stream marker too.
  EXPECT_EQ(0, engine->Invoke(5012, 7, 0, nullptr));
  EXPECT_EQ(0, engine->ReceiveNetPacket(eos, 4, 1, 2, 7, 3, 4, 0));
  engine->ReceiveNetPacket(notEos, 5, 1, 2, 7, 3, 4, 2);
  engine->ReceiveNetPacket(notEos, 5, 1, 2, 7, 3, 4, 0, eos, 4);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(TakePosts().empty());
  engine->Invoke(5012, 7, 0, nullptr);  // already forbidden: no change
  engine->Invoke(5012, 7, 1, nullptr);
  engine->ReceiveNetPacket(notEos, 5, 1, 2, 7, 3, 4, 0);
  EXPECT_EQ(1u, TakeCalls().size());

  // The form with extension bytes drops the own member id and does not know kind 2.
  engine->ReceiveNetPacket(notEos, 5, 1, 2, 5, 3, 4, 0, eos, 3);
  engine->ReceiveNetPacket(eos, 4, 1, 2, 8, 3, 4, 0, nullptr, 0);
  engine->ReceiveNetPacket(notEos, 5, 1, 2, 8, 3, 4, 2, eos, 3);
  EXPECT_EQ((std::vector<std::string>{"PushEos stream=2:1 member=8 a4=4",
                                      "PushPacket len=5 stream=2:1 member=8 a6=3 a7=4 kind=2 ext=3"}),
            TakeCalls());

  EXPECT_EQ(0, engine->PushEndOfStream(1, 2, 5, 9));
  EXPECT_EQ(0, engine->PushEndOfStream(1, 2, 6, 9));
  engine->PushLocalPacket(notEos, 5, 3);
  EXPECT_EQ((std::vector<std::string>{"PushEos stream=2:1 member=6 a4=9", "PushLocal len=5 kind=3"}), TakeCalls());
}

}  // namespace
}  // namespace nvtest
