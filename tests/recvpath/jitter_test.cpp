// The jitter buffer node: start of playout, concealment and breaks, late and duplicate frames,
// resets, tick unwrapping, trimming, delay settings, commands, MOS and the QoS grade.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/src/framework/jitterEx.h"
#include "tests/recvpath/recv_fixture.h"

using namespace ZorvanKiv;
using namespace recvtest;

namespace {

constexpr uint32_t kFirstFrame = DBF_TSO | DBF_FIRST;

TEST(JitterEx, StartsAtTheTargetDepth) {
  JbRig r;
  // A new node waits for 14 frames (280 ms).
  for (int t = 1; t <= 13; ++t) r.Push(t);
  EXPECT_EQ(r.Pull(), 3);
  EXPECT_EQ(r.LastFlags(), DBF_JB_FILLING);
  EXPECT_EQ(r.jb.GetTarget(), 14);
  r.Push(14);
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.LastFlags(), kFirstFrame);
  EXPECT_EQ(r.sink.items.back().sender, 1u);  // the played tick
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.LastFlags(), static_cast<uint32_t>(DBF_TSO));
  ASSERT_FALSE(r.events.events.empty());
  EXPECT_EQ(r.events.events.front().id, 1);
  EXPECT_EQ(r.events.events.front().p1, 77);
  EXPECT_EQ(r.events.events.front().p2, 1);

  // A lone frame whose followers never come: it plays once the sender has sent 13 more since
  // it came (they are lost or late, and the depth is reached in time).
  JbRig s;
  s.Push(1);
  EXPECT_EQ(s.Pull(), 3);
  s.clock.AdvanceMs(259);
  EXPECT_EQ(s.Pull(), 3);
  s.clock.AdvanceMs(1);
  EXPECT_EQ(s.Pull(), 0);
}

// The built-in limits (300 ms minimum and default): every spurt starts 10 frames deep. Frames
// come two to a packet, one packet every 40 ms, pulled every 20 ms.
struct SpurtRig : JbRig {
  SpurtRig() { EXPECT_EQ(jb.SetJitterDelay(300, 300, 1200), 0); }
  void Packet(int first, bool lost = false) {
    if (!lost) {
      Push(static_cast<uint32_t>(first));
      Push(static_cast<uint32_t>(first + 1));
    }
  }
  // Two pulls, 20 ms apart, after each 40 ms.
  void Tick40() {
    for (int i = 0; i < 2; ++i) {
      clock.AdvanceMs(20);
      Pull();
    }
  }
  void Eos() { jb.Process(sendtest::EosBuf().get()); }
  std::vector<uint32_t> Played() const {
    std::vector<uint32_t> t;
    for (const auto& i : sink.items) {
      if (i.flags & DBF_TSO) t.push_back(i.sender);
    }
    return t;
  }
};

TEST(JitterEx, LostFramesDoNotHoldTheStartBack) {
  // One packet of the fill lost: the frames after it cover its ticks.
  SpurtRig r;
  for (int p = 0; p < 5; ++p) {
    r.Packet(1 + 2 * p, p == 2);
    if (p < 4) {
      EXPECT_EQ(r.Pull(), 3);
      r.clock.AdvanceMs(40);
    }
  }
  EXPECT_EQ(r.Pull(), 0);  // 8 frames stored, 10 ticks deep
  EXPECT_EQ(r.sink.items.back().sender, 1u);

  // The packet that would complete the fill lost: the start does not wait for the next one.
  SpurtRig s;
  for (int p = 0; p < 4; ++p) {
    s.Packet(1 + 2 * p);
    EXPECT_EQ(s.Pull(), 3);
    s.clock.AdvanceMs(40);
  }
  EXPECT_EQ(s.Pull(), 0);  // 160 ms after the first frames came, 8 ticks stored
}

TEST(JitterEx, WhatTheRendererHoldsDoesNotShortenTheStart) {
  // A packet every 40 ms, each before the pull of its time, the seventh 140 ms late. Whatever the
  // renderer holds to play (another member's voice, music, the last spurt's tail), the spurt
  // starts 10 frames deep and the late packet plays: the render thread pulls a frame every 20 ms
  // however much the device has queued.
  for (int held : {0, 80}) {
    SpurtRig r;
    r.render.bufferedMs = held;
    int storedAtStart = 0;
    for (int ms = 0; ms <= 800; ms += 20, r.clock.AdvanceMs(20)) {
      const int n = ms % 40 == 0 ? ms / 40 : -1;
      if (n >= 0 && n != 6) r.Packet(1 + 2 * n);
      if (ms == 6 * 40 + 140) r.Packet(13);
      const size_t before = r.sink.items.size();
      r.Pull();
      if (r.sink.items.size() > before && (r.LastFlags() & DBF_FIRST)) storedAtStart = r.jb.GetPacketCount() + 1;
    }
    EXPECT_EQ(storedAtStart, 10) << held << " ms held";
    const std::vector<uint32_t> played = r.Played();
    EXPECT_EQ(std::count(played.begin(), played.end(), 13u), 1) << held << " ms held";
    EXPECT_EQ(r.jb.Stat().DroppedBy(kDropLate), 0u) << held << " ms held";
  }
}

TEST(JitterEx, LostFramesDoNotDeepenTheNextSpurtLateOnesDo) {
  // A spurt of 40 packets, each sent when due, every fourth lost (or, with `late`, coming 80 ms
  // after its time); then its end of stream and the next spurt's fill.
  auto nextTarget = [](bool late) {
    SpurtRig r;
    int first = 1;
    for (int p = 0; p < 40; ++p, first += 2) {
      const bool lost = p % 4 == 3;
      r.Packet(first, lost);
      if (late && p >= 7 && p % 4 == 2) r.Packet(first - 14);  // the one lost 7 packets ago
      r.Tick40();
    }
    r.Eos();
    for (int i = 0; i < 20; ++i) r.Tick40();
    EXPECT_EQ(r.jb.GetState(), CJitterEx::kIdle);
    r.Packet(200);
    r.Pull();
    return r.jb.GetTarget();
  };
  EXPECT_EQ(nextTarget(false), 10);  // the built-in floor: loss is no reason to wait
  EXPECT_GE(nextTarget(true), 16);   // each frame that came too late is
}

TEST(JitterEx, ASpurtWhoseEndIsLostDoesNotDeepenTheNextOnes) {
  // Three spurts of one length (2.4 to 3.4 s), the two packets after each start lost; the first
  // spurt's end (its last three packets and its end of stream) lost in a burst, so that its store
  // runs dry and the buffer resets; the others end with their end of stream. However long the
  // spurt before played when its estimate was taken, each spurt starts 10 ticks deep: 160 ms
  // after its first packet, when its fourth has come.
  for (int packets = 60; packets <= 85; ++packets) {
    SpurtRig r;
    std::vector<int> starts;  // per spurt, the packets it had sent when its first frame played
    int first = 1;
    for (int spurt = 0; spurt < 3; ++spurt) {
      int started = 0;
      for (int p = 0; p < packets; ++p) {
        const bool lost = p == 4 || p == 5 || (spurt == 0 && p >= packets - 3);
        const size_t before = r.sink.items.size();
        r.Packet(first + 2 * p, lost);
        r.Tick40();
        for (size_t i = before; i < r.sink.items.size() && !started; ++i) {
          if (r.sink.items[i].flags & DBF_FIRST) started = p + 1;
        }
      }
      if (spurt > 0) r.Eos();
      for (int i = 0; i < 40; ++i) r.Tick40();
      EXPECT_EQ(r.jb.GetState(), CJitterEx::kIdle);
      starts.push_back(started);
      first += 2 * packets + 50;
    }
    EXPECT_EQ(starts, (std::vector<int>{4, 4, 4})) << packets << " packets a spurt";
  }
}

TEST(JitterEx, ConcealsUpToEightFramesThenBreaksUntilARealFrame) {
  JbRig r;
  ASSERT_EQ(r.jb.SetJitterDelay(100, 80, 2000), 0);  // start at 2 frames
  r.Push(1);
  r.Push(2);
  r.Push(30);
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.Pull(), 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r.Pull(), 3);
    EXPECT_EQ(r.LastFlags(), static_cast<uint32_t>(DBF_LOST));
    EXPECT_EQ(r.sink.items.back().sender, static_cast<uint32_t>(3 + i));
    EXPECT_TRUE(r.sink.items.back().bytes.empty());
  }
  const size_t handed = r.sink.items.size();
  for (int i = 0; i < 19; ++i) EXPECT_EQ(r.Pull(), 3);
  EXPECT_EQ(r.sink.items.size(), handed);  // breaks go nowhere
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.LastFlags(), DBF_TSO | DBF_HASEXTRA);
  EXPECT_EQ(r.sink.items.back().extra, 27u);  // frames skipped before it
  EXPECT_EQ(r.jb.Stat().ConcealBreaks(), 1u);
  EXPECT_EQ(r.jb.Stat().LossRun(8), 1u);
}

TEST(JitterEx, AGapOfMoreThan600msStartsTheSpurtAfterItAfresh) {
  JbRig r;
  r.jb.SetJitterDelay(100, 80, 2000);  // 2 frames deep
  r.Push(1);
  r.Push(2);
  r.Push(40);  // 37 frames (740 ms) after the next expected tick
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.Pull(), 3);  // the jump: filling again
  EXPECT_EQ(r.LastFlags(), DBF_JB_FILLING);
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kFilling);
  r.clock.AdvanceMs(40);  // the estimator's 3 frames (its default, without arrivals to count)
  ASSERT_EQ(r.Pull(), 0);
  ASSERT_FALSE(r.sink.items.back().bytes.empty());
  EXPECT_EQ(r.sink.items.back().bytes[0], 40);
  EXPECT_EQ(r.LastFlags(), kFirstFrame);
  EXPECT_EQ(r.jb.Stat().Jumps(), 0u);  // 37 frames is beyond what a jump counts
}

TEST(JitterEx, TheNextSpurtStoredBeforePlayoutReachesTheEndOfStreamStartsAfresh) {
  SpurtRig r;
  for (int p = 0; p < 5; ++p) r.Packet(1 + 2 * p);
  r.Eos();             // stored at tick 40
  r.Packet(61);        // the next spurt (the sender skips 50 ticks) before playout is there
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.Pull(), 3);  // the end of stream goes on, so that the decoder starts afresh
  EXPECT_EQ(r.LastFlags(), static_cast<uint32_t>(DBF_EOS));
  EXPECT_EQ(r.Pull(), 3);  // and the next spurt fills to the depth, as every spurt does
  EXPECT_EQ(r.LastFlags(), DBF_JB_FILLING);
  for (int p = 1; p < 5; ++p) r.Packet(61 + 2 * p);
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.sink.items.back().sender, 61u);
  EXPECT_EQ(r.LastFlags(), kFirstFrame);
}

// The next spurt's first packet comes while the last spurt still plays, the two after it are
// lost and the rest come late: its fill counts from when that packet came, as after a pause, not from when playout
// reaches it (the demo's first spurt, stored behind a few frames the sender sent on joining,
// started 40 ms deeper than every other). While the device still plays the last spurt's tail,
// the fill adds no silence to its queue (the spurt would start that much later behind it).
TEST(JitterEx, ASpurtStoredBehindTheLastOneStartsAsSoonAfterItCameAsAfterAPause) {
  for (bool behind : {false, true}) {
    SpurtRig r;
    r.render.hasAudio = behind;
    if (behind) {
      for (int p = 0; p < 5; ++p) r.Packet(1 + 2 * p);  // ticks 1..10, played from 0 ms
      r.Eos();
    }
    int startMs = -1;
    std::vector<uint32_t> fillFlags;
    for (int ms = 0; ms <= 600 && startMs < 0; ms += 20, r.clock.AdvanceMs(20)) {
      // The next spurt's first packet; 63 and 65 are lost, and those after them come late.
      if (ms == 100) r.Packet(61);
      if (ms >= 300 && ms % 40 == 20) r.Packet(67 + (ms - 300) / 20);
      if (ms == 240) r.render.hasAudio = false;  // the last spurt's tail has played out
      const size_t before = r.sink.items.size();
      const bool filling = r.jb.GetState() == CJitterEx::kFilling;
      r.Pull();
      if (r.sink.items.size() > before && r.sink.items.back().sender == 61u) startMs = ms;
      if (filling && startMs < 0) fillFlags.push_back(r.LastFlags());
    }
    EXPECT_EQ(startMs, 100 + 160) << (behind ? "behind the last spurt" : "after a pause");
    if (behind) {
      ASSERT_FALSE(fillFlags.empty());
      EXPECT_EQ(fillFlags.front(), static_cast<uint32_t>(DBF_EMPTY)) << "no silence while the tail plays";
      EXPECT_EQ(fillFlags.back(), DBF_JB_FILLING) << "silence once it has played out";
    }
  }
}

TEST(JitterEx, AStoreThatRunsDryIsBridgedAndTheSpurtKeepsItsTimeline) {
  // Two packets lost while the store holds nothing after them: they are concealed in their
  // place, and the next packet plays at its own time.
  SpurtRig r;
  for (int p = 0; p < 5; ++p) r.Packet(1 + 2 * p);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.Pull(), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.Pull(), 3);
    EXPECT_EQ(r.LastFlags(), static_cast<uint32_t>(DBF_LOST));
  }
  r.Packet(15);
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.sink.items.back().sender, 15u);
  EXPECT_EQ(r.jb.Stat().ResetsBy(CJitterEx::kResetEmpty), 0u);

  // The same two packets late rather than lost: the first of them, coming while the store is
  // dry, takes playout back to it (the network is that much later now), and none is dropped.
  SpurtRig l;
  for (int p = 0; p < 5; ++p) l.Packet(1 + 2 * p);
  for (int i = 0; i < 10 + 3; ++i) l.Pull();  // ticks 11 to 13 concealed
  l.Packet(11);
  l.Packet(13);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.Pull(), 0);
  EXPECT_EQ(l.Played(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(l.jb.Stat().DroppedBy(kDropLate), 0u);

  // A spurt whose end of stream was lost: the next one, after the sender's skip of 50 ticks,
  // comes 500 ms into the bridge and starts afresh (not when the expected tick reaches it).
  SpurtRig s;
  for (int p = 0; p < 5; ++p) s.Packet(1 + 2 * p);
  for (int i = 0; i < 10 + 25; ++i) s.Pull();
  for (int p = 0; p < 5; ++p) s.Packet(61 + 2 * p);
  EXPECT_EQ(s.Pull(), 3);
  EXPECT_EQ(s.LastFlags(), DBF_JB_FILLING);
  EXPECT_EQ(s.Pull(), 0);
  EXPECT_EQ(s.sink.items.back().sender, 61u);

  // Nothing for 600 ms: the buffer resets (and the next frame fills it anew).
  SpurtRig t;
  for (int p = 0; p < 5; ++p) t.Packet(1 + 2 * p);
  for (int i = 0; i < 10 + 30; ++i) t.Pull();
  EXPECT_EQ(t.jb.GetState(), CJitterEx::kPlaying);
  EXPECT_EQ(t.Pull(), 3);
  EXPECT_EQ(t.LastFlags(), static_cast<uint32_t>(DBF_EMPTY));
  EXPECT_EQ(t.jb.GetState(), CJitterEx::kIdle);
}

TEST(JitterEx, LateAndDuplicateFramesAreRefusedAndManyLateOnesReset) {
  JbRig r;
  r.jb.SetJitterDelay(100, 80, 2000);
  for (int t = 100; t < 110; ++t) r.Push(t);
  r.Pull();
  r.Pull();
  r.Pull();
  r.Push(105);  // stored already
  EXPECT_EQ(r.jb.Stat().DroppedBy(kDropDuplicate), 1u);
  for (int i = 0; i < 50; ++i) r.Push(50 + i);  // behind the playout point
  EXPECT_EQ(r.jb.Stat().DroppedBy(kDropLate), 50u);
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kPlaying);
  r.Push(20);  // the 51st in a row
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kIdle);
  EXPECT_EQ(r.jb.GetPacketCount(), 0);
  EXPECT_EQ(r.jb.Stat().ResetsBy(CJitterEx::kResetLate), 1u);
}

TEST(JitterEx, NewSenderResetsAndTicksUnwrapAcrossTheSixteenBitLimit) {
  JbRig r;
  r.Push(5, 77);
  r.Push(6, 88);
  EXPECT_EQ(r.jb.GetBoundSender(), 88u);
  EXPECT_EQ(r.jb.GetPacketCount(), 1);
  const auto& ev = r.events.events;
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[ev.size() - 2].p1, 77);  // 77 stops talking
  EXPECT_EQ(ev[ev.size() - 2].p2, 0);
  EXPECT_EQ(ev.back().p1, 88);  // 88 starts
  EXPECT_EQ(ev.back().p2, 1);

  JbRig w;
  w.jb.SetJitterDelay(100, 80, 2000);
  w.Push(65534);
  w.Push(65535);
  w.Push(0);  // wraps: 65536
  w.Push(1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.Pull(), 0);
  EXPECT_EQ(w.jb.GetExpectedTick(), 65538);

  // After a reset past a wrap, the next wrap (65536 frames on) is seen as well.
  w.jb.Process(sendtest::EosBuf().get());
  for (int i = 0; i < 4; ++i) w.Pull();
  ASSERT_EQ(w.jb.GetState(), CJitterEx::kIdle);
  w.sink.items.clear();
  uint32_t last = 0;
  int played = 0, outOfOrder = 0;
  for (uint32_t raw = 100; raw < 100 + 65536 + 40; ++raw) {
    w.Push(raw & 0xFFFF);
    w.Pull();
    for (const auto& item : w.sink.items) {
      if (!(item.flags & DBF_TSO)) continue;
      outOfOrder += played > 0 && item.sender != last + 1;
      last = item.sender;
      ++played;
    }
    w.sink.items.clear();
  }
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_GE(played, 65536 + 30);
  EXPECT_EQ(w.jb.Stat().DroppedBy(kDropLate), 0u);
}

TEST(JitterEx, TicksAndCodecsBelowOneAreRefused) {
  JbRig r;
  r.Push(0);
  BufPtr noType = MakeBuf({1, 2, 3, 4, 5, 6, 7, 8}, kNetFlags);
  noType->SetTs0(5);
  noType->SetUid(77);
  r.jb.Process(noType.get());
  EXPECT_EQ(r.jb.GetPacketCount(), 0);
  r.engine.status.playoutOn = 0;
  r.Push(9);
  EXPECT_EQ(r.jb.GetPacketCount(), 0);
  EXPECT_EQ(r.Pull(), 3);
  EXPECT_EQ(r.LastFlags(), static_cast<uint32_t>(DBF_EMPTY));
}

TEST(JitterEx, AFullStoreIsTrimmedToTheEstimatorTarget) {
  JbRig r;
  for (int t = 1; t <= 99; ++t) r.Push(t);
  EXPECT_EQ(r.jb.GetPacketCount(), 99);
  r.Push(100);  // 2000 ms stored
  EXPECT_EQ(r.jb.GetPacketCount(), 14);
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kPlaying);
  EXPECT_EQ(r.jb.GetExpectedTick(), 87);
  EXPECT_EQ(r.jb.Stat().DroppedBy(kDropTrim), 86u);
  r.engine.status.delayTrim = 2;
  for (int t = 101; t <= 200; ++t) r.Push(t);
  EXPECT_EQ(r.jb.GetPacketCount(), 114);
}

TEST(JitterEx, EndOfStreamEndsPlayoutAfterTheStoredFrames) {
  JbRig r;
  r.jb.SetJitterDelay(100, 80, 2000);
  r.Push(1);
  r.jb.Process(MakeBuf({}, DBF_EOS).get());  // arrives while filling: playout starts
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kPlaying);
  EXPECT_EQ(r.Pull(), 0);
  const size_t n = r.sink.items.size();
  EXPECT_EQ(r.Pull(), 0);  // the end of stream: a break, nothing handed on
  EXPECT_EQ(r.sink.items.size(), n);
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kIdle);
  for (int t = 40; t <= 42; ++t) r.Push(t);  // the next talk spurt starts with a first frame
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.LastFlags(), kFirstFrame);

  // A store empty for 600 ms with nothing left at the renderer is a break; it ends at the next
  // frame.
  JbRig b;
  b.jb.SetJitterDelay(100, 80, 2000);
  b.Push(1);
  b.Push(2);
  b.Pull();
  b.Pull();
  for (int i = 0; i < 30; ++i) EXPECT_EQ(b.Pull(), 3);  // concealed, then broken
  EXPECT_EQ(b.Pull(), 3);
  EXPECT_EQ(b.LastFlags(), static_cast<uint32_t>(DBF_EMPTY));
  EXPECT_EQ(b.jb.GetState(), CJitterEx::kIdle);
  b.clock.AdvanceMs(300);
  for (int t = 20; t <= 22; ++t) b.Push(t);
  EXPECT_EQ(b.Pull(), 0);
  EXPECT_EQ(b.jb.Stat().Breaks(), 1u);
}

TEST(JitterEx, JitterDelaySettings) {
  struct Case {
    int dflt, min, max, result;
  };
  for (const Case& c : {Case{100, 80, 2000, 0}, Case{100, 60, 2000, -1}, Case{70, 80, 2000, -1},
                        Case{100, 80, 2001, -1}}) {
    JbRig r;
    EXPECT_EQ(r.jb.SetJitterDelay(c.dflt, c.min, c.max), c.result) << c.dflt << " " << c.min << " " << c.max;
  }
  JbRig r;
  r.jb.SetJitterDelay(400, 80, 2000);
  r.Push(1);
  r.Pull();
  EXPECT_EQ(r.jb.GetTarget(), 2);
}

TEST(JitterEx, CommandsAndPullsWithoutRendererOrWithoutNeed) {
  JbRig r;
  EXPECT_EQ(r.jb.DoCmd(nullptr), -1);
  const int32_t delays[3] = {80, 100, 2000};
  EXPECT_EQ(r.jb.DoCmd(sendtest::CmdData(ENG_EVT_SET_JITTER_DELAY, "jitterex", delays, sizeof delays).get()), 0);
  r.Push(1);
  r.Push(2);
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.jb.DoCmd(sendtest::CmdInt(ENG_EVT_STOP_PLAY_RECDATA, "JitterEx", 0).get()), 0);
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kIdle);
  EXPECT_EQ(r.jb.DoCmd(sendtest::CmdInt(4999, "JitterEx", 0).get()), -1);
  EXPECT_EQ(r.jb.DoCmd(sendtest::CmdInt(ENG_EVT_TTS_PLAY_STOP, "JitterEx", 0).get()), -1);
  EXPECT_EQ(r.jb.DoCmd(sendtest::CmdInt(4999, "Other", 0).get()), 0);

  // Command 4002 with enable false resets the node.
  r.Push(5);
  uint8_t trace[261] = {};
  std::memcpy(trace, "trace-a", 7);
  EXPECT_EQ(r.jb.DoCmd(sendtest::CmdData(ENG_EVT_ENABLE_RENDER, "JitterEx", trace, sizeof trace).get()), 0);
  EXPECT_EQ(r.jb.GetPacketCount(), 0);

  CJitterEx bare;
  EXPECT_EQ(bare.SetRender(nullptr), -1);
  EXPECT_EQ(bare.Process(nullptr), -1);
  struct NoNeed : IJitterFillQuery {
    bool IsNeedFillData() override { return false; }
  } noNeed;
  r.jb.SetPlayMix(&noNeed);
  EXPECT_EQ(r.Pull(), 3);
}

TEST(JitterEx, StatisticsGettersAfterLossesAndABreak) {
  JbRig r;
  r.jb.SetJitterDelay(100, 80, 2000);
  for (int t : {1, 2, 3, 5, 6, 9, 10}) r.Push(t);
  for (int i = 0; i < 10; ++i) r.Pull();
  EXPECT_TRUE(r.jb.GetPacketCount() == 0);
  EXPECT_FLOAT_EQ(r.jb.GetLossRate(), 3.0f / 10.0f);  // ticks 4, 7 and 8 concealed
  EXPECT_FLOAT_EQ(r.jb.GetLossRate(), -1.0f);         // nothing since
  JBRunInfo info{};
  ASSERT_EQ(r.jb.GetRunInfo(&info, false), 0);
  EXPECT_EQ(info.received, 7u);
  EXPECT_EQ(info.concealed, 3u);
  EXPECT_EQ(info.lossRun[0], 1u);
  EXPECT_EQ(info.lossRun[1], 1u);
  EXPECT_FLOAT_EQ(info.lossRatio, 0.3f);
  JBStatRecordEx ex{};
  ASSERT_EQ(r.jb.GetStatRecordEx(&ex, true), 0);
  EXPECT_EQ(ex.received, 7u);
  EXPECT_EQ(ex.lost, 3u);
  EXPECT_EQ(ex.playoutMs, 200u);
  uint32_t table[7] = {};
  EXPECT_EQ(r.jb.GetJBStat(table, true), 0);
  EXPECT_EQ(table[0], 3u);
  EXPECT_EQ(r.jb.GetJBStat(nullptr, false), -1);
  CJitterEx bare;
  EXPECT_EQ(bare.GetRunInfo(&info, false), -1);

  // The next expected frame is missing while the renderer still plays.
  JbRig m;
  m.jb.SetJitterDelay(100, 80, 2000);
  for (int t : {1, 2, 3, 4, 5, 7}) m.Push(t);
  for (int i = 0; i < 5; ++i) m.Pull();
  m.render.bufferedMs = 100;
  EXPECT_TRUE(m.jb.IsExpectedMissing());
  m.Push(6);
  EXPECT_FALSE(m.jb.IsExpectedMissing());
  EXPECT_FALSE(m.jb.HasEnoughData());
}

TEST(JitterEx, MosEstimateFromTheChannelRecord) {
  JbRig r;
  ChannelStat* rec = nullptr;
  ASSERT_EQ(r.engine.ctx.GetChannelStat(0, &rec), 0);
  EXPECT_FLOAT_EQ(r.jb.GetMosVal(false), -1.0f);  // nothing played
  rec->counter[0] = 99;
  EXPECT_NEAR(r.jb.GetMosVal(false), 49.0f, 1e-4);
  rec->counter[1] = 10;
  EXPECT_NEAR(r.jb.GetMosVal(true), 40.69f, 1e-3);
  EXPECT_EQ(static_cast<int>(rec->counter[0]), 0);
  CJitterEx noCtx;
  EXPECT_FLOAT_EQ(noCtx.GetMosVal(false), -1.0f);
}

TEST(JitterEx, QosGradeFromInputAndOutput) {
  Q_EnableFLQoS(true);
  JbRig r;
  auto report = [&r](uint32_t in, uint32_t out) {
    r.jb.m_nIn = in;
    r.jb.m_nOut = out;
    char text[512] = {};
    int grade = 0, calls = 0;
    bool idle = true;
    r.jb.GetStat(text, sizeof text, &grade, &calls, &idle);
    EXPECT_NE(std::string(text).find("in:"), std::string::npos);
    return grade;
  };
  EXPECT_EQ(report(50, 45), 5);
  EXPECT_EQ(report(50, 4), 3);
  EXPECT_EQ(report(50, 4), 2);
  EXPECT_EQ(report(50, 4), 2);
  EXPECT_EQ(report(50, 4), 1);
  EXPECT_EQ(report(50, 40), 4);
  EXPECT_EQ(report(5, 0), 3);  // too little to judge
  Q_EnableFLQoS(false);
}

}  // namespace
