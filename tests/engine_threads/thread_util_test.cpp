/*
 * Drives the utility thread tick by tick on a manual clock and checks what reaches a probe behind
 * the receive path, the event recorder and the notify recorder. The first group plays recorded
 * images and a looped test stream, where the clock decides which frames are due. The middle ones
 * check the stall alarm and the handling of queued commands. The key voice group uses a fake
 * recogniser: loading and feeding happen inside RunTick, while the capture side only asks, queues
 * data and collects hits, and two tests run the tick on a second thread to check that those calls
 * do not block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/recv_proc.h"
#include "engine/src/framework/thread_util.h"
#include "tests/engine_threads/fake_key_voice.h"
#include "tests/engine_threads/threads_fixture.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;
using threadtest::Event;

namespace {

// Builds a record image, all numbers big-endian: member id at bytes 0-3, version at 8-9, frame
// count at 12-13, then for each frame a 2-byte length and its data from byte 14. countOverride
// lets the header claim a count that the data does not hold. Short images are padded to 16 bytes,
// the smallest size SetRecordData takes, so one without frames gets two zero bytes after its
// header.
std::vector<uint8_t> Image(uint32_t member, uint16_t version, const std::vector<std::vector<uint8_t>>& frames,
                           int countOverride = -1) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(member >> 24), static_cast<uint8_t>(member >> 16),
                            static_cast<uint8_t>(member >> 8), static_cast<uint8_t>(member), 0, 0, 0, 0,
                            static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version), 0, 0};
  const int count = countOverride >= 0 ? countOverride : static_cast<int>(frames.size());
  b.push_back(static_cast<uint8_t>(count >> 8));
  b.push_back(static_cast<uint8_t>(count));
  for (const auto& f : frames) {
    b.push_back(static_cast<uint8_t>(f.size() >> 8));
    b.push_back(static_cast<uint8_t>(f.size()));
    b.insert(b.end(), f.begin(), f.end());
  }
  while (b.size() < 16) b.push_back(0);
  return b;
}

// A utility thread (not running: the test ticks it) feeding a started receive path whose network
// source hands everything to a probe.
struct UtilEnv : threadtest::EngineEnv {
  UtilEnv() {
    recv.SetCtx(&ctx);
    recv.SetJitterBuffers(jitter);
    recv.Init();
    // Hooked in before recv starts, so the probe sees the packets from the first one on.
    recv.GetNetSrc()->SetNext(0, &probe);
    recv.Start();
    util.SetCtx(&ctx);
    util.SetRecvProc(&recv);
  }
  // One 40 ms tick.
  void Tick(uint64_t ms = 40) {
    // The clock moves before the tick runs, so the first tick already sees 40 ms gone by.
    clock.AdvanceMs(ms);
    util.RunTick();
  }
  size_t Packets() const { return probe.DataCount(); }
  bool LastIsEos() const {
    auto d = probe.Data();
    // The end of a play is a packet whose flags are exactly DBF_NETPKT. This is an equality and
    // not a bit test: a packet that carries further flags does not count as the end.
    return !d.empty() && d.back().flags == DBF_NETPKT;
  }

  // Members are destroyed in reverse order, so util goes first, while the receive path it feeds
  // and the clock still exist.
  nvtest::ManualClock clock;
  CJitterEx jitter[8];
  RecvProc recv;
  threadtest::ProbeNode probe;
  ThreadUtil util;
};

}  // namespace

// The return value does not tell an accepted image from one refused for its size or version: both
// give -1. The test therefore looks at IsRecordDataPlaying, the counters and event 20. A null
// pointer or zero length has its own code and raises no event, which is why five bad calls leave
// three events and three refusals.
TEST(ThreadUtil, RecordDataLimits) {
  UtilEnv e;
  const std::vector<uint8_t> tiny(15, 0);
  EXPECT_EQ(e.util.SetRecordData(nullptr, 20), ThreadUtil::kRecordDataNull);
  EXPECT_EQ(e.util.SetRecordData(tiny.data(), 0), ThreadUtil::kRecordDataNull);
  std::vector<uint8_t> big(75001, 0);
  EXPECT_EQ(e.util.SetRecordData(big.data(), 75001), ThreadUtil::kRecordDataTooLong);
  EXPECT_EQ(e.util.SetRecordData(tiny.data(), 15), -1);
  // At 17 bytes this image is long enough, so the version alone gets it refused; the event then
  // carries the member id 55 read from its header.
  const std::vector<uint8_t> v2 = Image(55, 2, {{1}});
  EXPECT_EQ(e.util.SetRecordData(v2.data(), static_cast<int>(v2.size())), -1);
  EXPECT_FALSE(e.util.IsRecordDataPlaying());
  EXPECT_EQ(e.events.EventsOf(20), (std::vector<Event>{{20, 1007, 0}, {20, 1006, 0}, {20, 1006, 55}}));
  EXPECT_EQ(e.status.recordDataRefused.load(), 3);

  // Exactly 75000 bytes: 14 header bytes and two frames of 2 + 37491 bytes.
  std::vector<std::vector<uint8_t>> frames(2, std::vector<uint8_t>(37491, 1));
  std::vector<uint8_t> full = Image(3, 1, frames);
  ASSERT_EQ(full.size(), 75000u);
  EXPECT_EQ(e.util.SetRecordData(full.data(), 75000), -1);
  EXPECT_TRUE(e.util.IsRecordDataPlaying());
  EXPECT_EQ(e.status.recordDataAccepted.load(), 1);
}

TEST(ThreadUtil, RecordDataPlaysOneFrameEvery80msWithCatchUp) {
  UtilEnv e;
  const std::vector<uint8_t> img = Image(0, 1, {{1}, {2, 2}, {3}, {4}, {5}});
  ASSERT_EQ(e.util.SetRecordData(img.data(), static_cast<int>(img.size())), -1);
  std::vector<size_t> after;
  // Frames fall due at 40, 120, 200, 280 and 360 ms. These ticks run at 40, 80, 120 and 160 ms and
  // send two; the late one runs at 280 ms and sends the two due at 200 and 280.
  for (int t = 1; t <= 4; ++t) {
    e.Tick();
    after.push_back(e.Packets());
  }
  EXPECT_EQ(after, (std::vector<size_t>{1, 1, 2, 2})) << "one frame per odd tick";
  e.Tick(120);  // the fifth tick comes 80 ms late: it catches up
  EXPECT_EQ(e.Packets(), 4u);
  const std::vector<threadtest::Seen> d = e.probe.Data();
  EXPECT_EQ(d[1].bytes, (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(d[3].sender1, 9999u) << "member 0 plays as 9999";
  EXPECT_EQ(d[3].sender3, 4u) << "the frame index";
  EXPECT_EQ(d[3].flags, 0x308u) << "record data is a packet of kind 2";
  // These two run at 320 and 360 ms, and the fifth frame goes out on the second. The end has a
  // slot of its own 80 ms later, at 440 ms, so event 18 is still missing here.
  e.Tick();
  e.Tick();
  EXPECT_EQ(e.Packets(), 5u);
  EXPECT_TRUE(e.events.EventsOf(18).empty());
  e.Tick();
  e.Tick();  // the odd tick after the last frame ends the play
  EXPECT_TRUE(e.LastIsEos());
  EXPECT_EQ(e.events.EventsOf(18), (std::vector<Event>{{18, 1005, 9999}}));
  EXPECT_FALSE(e.util.IsRecordDataPlaying());
}

TEST(ThreadUtil, RecordDataWithTheSpeakerOffKeepsItsPace) {
  UtilEnv e;
  // With the speaker off frames are dropped but still use up their slots: frame 1 at 40 ms, frame
  // 2 at 120 ms, the end at 200 ms, which is the fifth tick.
  e.status.speakerOn = 0;
  const std::vector<uint8_t> img = Image(8, 1, {{1}, {2}});
  e.util.SetRecordData(img.data(), static_cast<int>(img.size()));
  for (int t = 0; t < 4; ++t) e.Tick();
  EXPECT_EQ(e.Packets(), 0u);
  e.Tick();
  EXPECT_TRUE(e.LastIsEos()) << "two frames dropped at the pace of the play, then its end";
  EXPECT_EQ(e.events.EventsOf(18).size(), 1u);
}

TEST(ThreadUtil, BrokenRecordDataEndsThePlay) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    size_t packets;
  };
  std::vector<uint8_t> beyond = Image(4, 1, {{1, 2, 3}});
  // Byte 15 is the low byte of the first frame's length, which starts right after the 14-byte
  // header.
  beyond[15] = 9;  // the frame claims 9 bytes, 3 follow
  const Case cases[] = {
      {"length 0", Image(4, 1, {{}}), 0},
      {"length past the end", beyond, 0},
      {"more frames than data", Image(4, 1, {{1}}, 3), 1},
      {"16-byte image without frames", Image(4, 1, {}), 0},
  };
  for (const Case& c : cases) {
    UtilEnv e;
    ASSERT_EQ(e.util.SetRecordData(c.image.data(), static_cast<int>(c.image.size())), -1) << c.what;
    for (int t = 0; t < 5; ++t) e.Tick();
    EXPECT_TRUE(e.LastIsEos()) << c.what;
    // The extra packet is the end marker: a broken image ends like a complete one, with the same
    // event 18. In the third case the one whole frame is played before the missing second one ends
    // the play.
    EXPECT_EQ(e.Packets(), c.packets + 1) << c.what;
    EXPECT_EQ(e.events.EventsOf(18), (std::vector<Event>{{18, 1005, 4}})) << c.what;
  }
}

TEST(ThreadUtil, StopRecordDataAndReplace) {
  UtilEnv e;
  threadtest::Post(e.util, threadtest::CmdInt(e.pool, ENG_EVT_STOP_PLAY_RECDATA, NodeName::kThreadUtil, 0));
  e.Tick();
  EXPECT_TRUE(e.LastIsEos()) << "5006 with nothing playing still ends a play";
  EXPECT_EQ(e.events.EventsOf(18), (std::vector<Event>{{18, 1005, 0}}));

  e.events.Clear();
  const std::vector<uint8_t> a = Image(21, 1, {{1}, {2}});
  const std::vector<uint8_t> b = Image(22, 1, {{1}});
  e.util.SetRecordData(a.data(), static_cast<int>(a.size()));
  // No tick runs between the two calls, so the end event of member 21 comes from SetRecordData
  // itself and not from the thread's next pass.
  e.util.SetRecordData(b.data(), static_cast<int>(b.size()));
  EXPECT_EQ(e.events.EventsOf(18), (std::vector<Event>{{18, 1005, 21}})) << "a new image ends the running play";
  EXPECT_TRUE(e.util.IsRecordDataPlaying());
}

TEST(ThreadUtil, LoopedTestStream) {
  UtilEnv e;
  // 1000 bytes go out as four pieces of 250, so the second piece starts with data[250], which is
  // 250. The wrap takes tick 5 without sending, and the fifth packet, sent on tick 6, starts with
  // data[0] again.
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  e.ctx.SetPlayBuffer(data.data(), 1000);
  threadtest::Post(e.util, threadtest::CmdBool(e.pool, ENG_EVT_TEST_PLAY_ON, NodeName::kThreadUtil, true));
  std::vector<size_t> counts;
  for (int t = 1; t <= 26; ++t) {
    e.Tick();
    counts.push_back(e.Packets());
  }
  // Ticks 1-4 send the four pieces, tick 5 wraps around, and every 25th tick sends nothing.
  EXPECT_EQ(counts[3], 4u);
  EXPECT_EQ(counts[4], 4u);
  EXPECT_EQ(counts[5], 5u);
  EXPECT_EQ(counts[24], counts[23]);
  const std::vector<threadtest::Seen> d = e.probe.Data();
  EXPECT_EQ(d[1].bytes[0], 250 & 0xFF);
  EXPECT_EQ(d[1].sender1, ThreadUtil::kTestMemberId);
  EXPECT_EQ(d[4].bytes[0], 0) << "after the wrap the stream starts again";
  threadtest::Post(e.util, threadtest::CmdBool(e.pool, ENG_EVT_TEST_PLAY_OFF, NodeName::kThreadUtil, false));
  e.Tick();
  // Counted after the tick that handles the off command, so the check does not depend on whether
  // that tick still sends a piece.
  const size_t n = e.Packets();
  e.Tick();
  EXPECT_EQ(e.Packets(), n);
}

TEST(ThreadUtil, StalledRenderTicksRaiseEvent11Once) {
  UtilEnv e;
  e.status.renderTicks = 5;
  // The clock stands still here, so the stall is counted in ticks: with renderTicks stuck at 5,
  // ticks 1 to 101 stay quiet and tick 102 raises the event with the stuck value.
  for (int t = 0; t < 101; ++t) e.util.RunTick();
  EXPECT_TRUE(e.events.EventsOf(11).empty());
  e.util.RunTick();
  EXPECT_EQ(e.events.EventsOf(11), (std::vector<Event>{{11, 5, 0}}));
  for (int t = 0; t < 300; ++t) e.util.RunTick();
  e.status.renderTicks = 6;
  e.util.RunTick();
  EXPECT_EQ(e.events.EventsOf(11).size(), 1u) << "once per run of the thread";
}

TEST(ThreadUtil, CommandsAndTheirOrder) {
  UtilEnv e;
  threadtest::Post(e.util, threadtest::CmdInt(e.pool, 9999, NodeName::kThreadUtil, 0));
  threadtest::Post(e.util, threadtest::CmdInt(e.pool, ENG_EVT_DEVICE_CHANGED, NodeName::kThreadUtil, 0, 1));
  threadtest::Post(e.util, threadtest::CmdInt(e.pool, ENG_EVT_DEVICE_RESTART, NodeName::kThreadUtil, 1));
  threadtest::Post(e.util, threadtest::CmdInt(e.pool, ENG_EVT_REC_MODE_5005, NodeName::kThreadUtil, 0));
  threadtest::Post(e.util, threadtest::NotACmd(e.pool));
  threadtest::Post(e.util, threadtest::CmdBool(e.pool, ENG_EVT_MUTE_CHECK, NodeName::kThreadUtil, true));
  // Six buffers are queued. The first tick removes id 9999 and stops, leaving 5; the second runs
  // three commands, removes the buffer that is no command and stops, leaving 1; the third reaches
  // the mute check.
  e.util.RunTick();
  EXPECT_EQ(e.util.QueuedCommands(), 5) << "an unknown id stops the tick's commands";
  e.util.RunTick();
  EXPECT_EQ(e.util.QueuedCommands(), 1) << "then a buffer that is no command does";
  EXPECT_TRUE(e.notify.Calls().empty());
  e.util.RunTick();
  EXPECT_EQ(e.notify.Calls(), std::vector<std::string>{"mute:0"});
  EXPECT_EQ(e.util.QueuedCommands(), 0);
}

TEST(ThreadUtil, KeyVoiceFeedAndHits) {
  threadtest::FakeKeyVoice fake;
  UtilEnv e;
  e.util.SetKeyVoiceApi(&fake.api);
  std::vector<uint8_t> pcm(640, 1);
  EXPECT_EQ(e.util.InsertKeyVoiceData(pcm.data(), 640), 0) << "no pass running";
  EXPECT_EQ(e.util.KeyVoiceQueued(), 0u);
  EXPECT_EQ(e.util.InsertKeyVoiceData(nullptr, 640), -1);
  EXPECT_EQ(e.util.BeginKeyVoice(), -1);

  // Makes the fake's load fail. InitKeyVoice still returns 0, since that only says the request was
  // taken; the result is known after the next tick.
  fake.Reset(-1);
  EXPECT_EQ(e.util.InitKeyVoice("/models"), 0) << "asked for";
  EXPECT_TRUE(e.util.IsKeyVoiceLoading());
  EXPECT_EQ(threadtest::FakeKeyVoice::inits, 0) << "the utility thread loads it";
  e.util.RunTick();
  EXPECT_FALSE(e.util.IsKeyVoiceLoading());
  EXPECT_FALSE(e.util.IsKeyVoiceInitialised());
  EXPECT_EQ(threadtest::FakeKeyVoice::live, 0) << "a failed load's recogniser is released";
  EXPECT_EQ(e.util.InitKeyVoice(""), -1) << "an empty folder would name the filesystem's root";
  EXPECT_EQ(e.util.InitKeyVoice(nullptr), -1);

  fake.Reset(0);
  ASSERT_EQ(e.util.InitKeyVoice("/models"), 0);
  e.util.RunTick();
  EXPECT_EQ(threadtest::FakeKeyVoice::folder, "/models");
  EXPECT_EQ(threadtest::FakeKeyVoice::model, ThreadUtil::kKeyVoiceModel);
  EXPECT_TRUE(e.util.IsKeyVoiceRunning());
  EXPECT_EQ(e.util.InsertKeyVoiceData(pcm.data(), 640), 640);
  // The queue now holds 640 + 320 = 960 bytes: one piece of 640 is fed and 320 wait for more data.
  EXPECT_EQ(e.util.InsertKeyVoiceData(pcm.data(), 320), 320);
  threadtest::FakeKeyVoice::hitOnFeed = 1;
  e.util.RunTick();
  EXPECT_EQ(threadtest::FakeKeyVoice::feeds, 1) << "whole 640-byte pieces only";
  EXPECT_EQ(e.util.KeyVoiceQueued(), 320u);
  EXPECT_TRUE(e.util.CheckKeyVoiceHit());
  // The first begin came with the load, the second with taking the hit. Taking it also clears it,
  // so the next check finds none.
  EXPECT_EQ(threadtest::FakeKeyVoice::begins, 2) << "a hit restarts the pass";
  EXPECT_FALSE(e.util.CheckKeyVoiceHit());

  std::vector<uint8_t> lots(32001, 0);
  EXPECT_EQ(e.util.InsertKeyVoiceData(lots.data(), 32001), 0) << "all or nothing";
  EXPECT_EQ(e.util.UnInitKeyVoice(), 0);
  EXPECT_EQ(threadtest::FakeKeyVoice::live, 0);
}

// The fake recogniser's load, held until released (at most 10 s).
struct SlowLoad {
  // The flags are static and never set back: once released, the later loads of the test pass
  // straight through. The 10 s limit lets a held load end even if the release never comes.
  static int Init(void** h, const char* f, const char* m, const char* k) {
    entered = true;
    for (int i = 0; i < 10000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return threadtest::FakeKeyVoice::Init(h, f, m, k);
  }
  static const char* Error(void*) { return "not a regular file"; }
  static inline std::atomic<bool> entered{false}, release{false};
};

// A load that takes its time runs on the utility thread: the capture thread's calls do not wait
// for it, an UnInit meanwhile makes it stale (its recogniser is released when it ends, not
// installed), and a refused model is logged with why.
TEST(ThreadUtil, KeyVoiceLoadsWithoutHoldingUpTheCaptureThread) {
  threadtest::FakeKeyVoice fake;
  KeyVoiceApi api = fake.api;
  api.init = SlowLoad::Init;
  api.error = SlowLoad::Error;
  UtilEnv e;
  e.util.SetKeyVoiceApi(&api);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(e.util.InitKeyVoice("/models"), 0);
  // The second thread plays the utility thread, and this one the capture thread. The calls below
  // begin once the load has been entered, so they do overlap with it.
  std::thread tick([&] { e.util.RunTick(); });
  while (!SlowLoad::entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<uint8_t> pcm(640, 1);
  EXPECT_FALSE(e.util.CheckKeyVoiceHit());
  EXPECT_EQ(e.util.InsertKeyVoiceData(pcm.data(), 640), 0) << "no pass runs yet";
  EXPECT_EQ(e.util.UnInitKeyVoice(), 0);
  // Asked for while the stale load is still held. One tick makes one load, so after the join this
  // request is still pending and the next tick carries it out.
  EXPECT_EQ(e.util.InitKeyVoice("/other"), 0);
  // The load is held for up to 10 s, so a call that waited for it would go past these 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the capture side waited";
  SlowLoad::release = true;
  tick.join();
  EXPECT_FALSE(e.util.IsKeyVoiceInitialised()) << "the stale load is not installed";
  EXPECT_EQ(threadtest::FakeKeyVoice::live, 0) << "its recogniser is released";
  EXPECT_TRUE(e.util.IsKeyVoiceLoading());
  e.util.RunTick();
  EXPECT_TRUE(e.util.IsKeyVoiceRunning());
  EXPECT_EQ(threadtest::FakeKeyVoice::folder, "/other");

  e.util.UnInitKeyVoice();
  fake.Reset(-1);
  nvtest::LogCapture logs;
  // The folder ends in a slash this time, and the path in the log must still have only one before
  // the file name.
  ASSERT_EQ(e.util.InitKeyVoice("/models/"), 0);
  e.util.RunTick();
  EXPECT_TRUE(logs.Contains("the keyword model /models/liblumovoiceembed.bin is refused (not a regular file): keyword "
                            "detection is off"));
  EXPECT_EQ(threadtest::FakeKeyVoice::live, 0);
}

// The fake recogniser's decoding of a chunk, held until released (at most 5 s).
struct SlowFeed {
  // Holds the feed before the fake sees the data, so no hit can exist until release is set.
  static int Feed(void* h, const unsigned char* pcm, int bytes) {
    entered = true;
    for (int i = 0; i < 5000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return threadtest::FakeKeyVoice::Feed(h, pcm, bytes);
  }
  static inline std::atomic<bool> entered{false}, release{false};
};

// The capture thread asks for a hit at every frame: it does not wait while the utility thread
// feeds the recogniser (which it does under the thread's lock); a hit is still taken, once.
TEST(ThreadUtil, TheHitCheckOfEveryFrameDoesNotWaitForTheRecognisersFeed) {
  threadtest::FakeKeyVoice fake;
  KeyVoiceApi api = fake.api;
  api.feed = SlowFeed::Feed;
  UtilEnv e;
  e.util.SetKeyVoiceApi(&api);
  ASSERT_EQ(e.util.InitKeyVoice("/models"), 0);
  e.util.RunTick();
  ASSERT_TRUE(e.util.IsKeyVoiceRunning());
  std::vector<uint8_t> pcm(640, 1);
  ASSERT_EQ(e.util.InsertKeyVoiceData(pcm.data(), 640), 640);
  // Set before the thread starts, so the held feed is the one that yields the hit.
  threadtest::FakeKeyVoice::hitOnFeed = 1;
  std::thread tick([&] { e.util.RunTick(); });
  while (!SlowFeed::entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.util.CheckKeyVoiceHit()) << "no hit before the feed ends";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the check waited for the feed";
  SlowFeed::release = true;
  tick.join();
  // The check made during the feed returned false without using up the hit, so it is still there
  // to be taken.
  EXPECT_TRUE(e.util.CheckKeyVoiceHit());
  EXPECT_EQ(threadtest::FakeKeyVoice::begins, 2) << "a hit restarts the pass";
  EXPECT_FALSE(e.util.CheckKeyVoiceHit());
  e.util.UnInitKeyVoice();
}
