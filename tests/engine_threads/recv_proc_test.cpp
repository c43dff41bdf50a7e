/*
 * Pushes packets, local data and end-of-stream marks into RecvProc and checks the buffers that
 * leave its network source, the channels Dmx gives to senders, and the statistics. RecvEnv puts a
 * probe behind the network source, so its tests see each buffer just as RecvProc wrapped it; the
 * channel test keeps the real chain instead. Init needs a context and jitter buffers first, and
 * packets get through only after Start. Queued commands have no thread of their own here: they
 * wait until the next push runs them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/src/format/format.h"
#include "engine/src/framework/Dmx.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/recv_proc.h"
#include "platform/clock.h"
#include "tests/engine_threads/threads_fixture.h"
#include "tests/support/engine_voice_packet.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;
using threadtest::EngineEnv;
using threadtest::ProbeNode;

namespace {

// A receive path whose network source hands everything to a probe.
struct RecvEnv : EngineEnv {
  RecvEnv() {
    recv.SetCtx(&ctx);
    recv.SetJitterBuffers(jitter);
    EXPECT_EQ(recv.Init(), 0);
    // Must follow Init, which links the path's own nodes; the probe then takes the place of the
    // network source's successor.
    recv.GetNetSrc()->SetNext(0, &probe);
  }
  // Declared before recv and so destroyed after it, since the nodes inside recv point at these
  // buffers.
  CJitterEx jitter[8];
  RecvProc recv;
  ProbeNode probe;
};

// Sets the full-link QoS switch for its lifetime.
struct QoSSwitch {
  // The member is initialised before the body runs, so saved holds the setting from before this
  // object, and the destructor puts it back for the tests that follow.
  explicit QoSSwitch(bool on) : saved(Q_IsFLQoSEnabled()) { Q_EnableFLQoS(on); }
  ~QoSSwitch() { Q_EnableFLQoS(saved); }
  bool saved;
};

}  // namespace

TEST(RecvProc, InitNeedsContextAndJitterBuffers) {
  EngineEnv env;
  RecvProc a;
  EXPECT_EQ(a.Init(), -1);
  a.SetCtx(&env.ctx);
  EXPECT_EQ(a.Init(), -1) << "no jitter buffers";
  // A refused null leaves the object usable: the same RecvProc initialises once it gets real
  // buffers.
  EXPECT_EQ(a.SetJitterBuffers(nullptr), -1);
  CJitterEx jitter[8];
  a.SetJitterBuffers(jitter);
  EXPECT_EQ(a.Init(), 0);
  EXPECT_EQ(jitter[5].GetCtx(), &env.ctx) << "a jitter buffer without context gets the path's";
  // Channels are wired index to index: unpacker 3 leads to jitter buffer 3, and output 3 of Dmx to
  // FEC unwrapper 3.
  EXPECT_EQ(a.GetUnpack(3)->GetNext(0), &jitter[3]);
  EXPECT_EQ(a.GetDmx()->GetNext(3), a.GetFecUnWrap(3));
}

TEST(RecvProc, PacketsBeforeStartReachNothing) {
  RecvEnv e;
  const uint8_t pkt[4] = {1, 2, 3, 4};
  // Before Start a push answers 0, the same as for a delivered packet, so only the probe's count
  // shows that it was dropped.
  EXPECT_EQ(e.recv.PushPacket(pkt, 4, 1, 0, 5, 0, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(e.recv.PushEos(1, 0, 5, 0), 0);
  EXPECT_EQ(e.recv.PushLocal(pkt, 4, 0), 0);
  EXPECT_EQ(e.probe.DataCount(), 0u);
}

TEST(RecvProc, WrapsPacketsWithKindSenderAndExtension) {
  // Time moves only when the test moves it, which allows the exact comparison of ts1 with the
  // current tick below.
  nvtest::ManualClock clock;
  RecvEnv e;
  e.recv.Start();
  // The network flags are the local ones plus 0x300: type 0 gives 0x8 and 0x308, type 1 gives
  // 0x408 and 0x708. Types 3 to 6 each add one higher bit, while 2 and 9 get the same flags as
  // type 0.
  struct Case {
    int type;
    uint32_t flags, localFlags;
  } cases[] = {{0, 0x308, 0x8},           {1, 0x708, 0x408},         {2, 0x308, 0x8},
               {3, 0x400308, 0x400008}, {4, 0x800308, 0x800008},   {5, 0x1000308, 0x1000008},
               {6, 0x2000308, 0x2000008}, {9, 0x308, 0x8}};
  const uint8_t pkt[5] = {9, 8, 7, 6, 5};
  for (const Case& c : cases) {
    ASSERT_EQ(e.recv.PushPacket(pkt, 5, 0, 0, 42, 3, 0x12345, c.type, nullptr, 0), 0);
    ASSERT_EQ(e.recv.PushLocal(pkt, 5, c.type), 0);
  }
  const std::vector<threadtest::Seen> seen = e.probe.Data();
  ASSERT_EQ(seen.size(), 2 * (sizeof(cases) / sizeof(cases[0])));
  // Each case pushed a network packet and then a local one, so case i is found at 2 * i and 2 * i
  // + 1.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(seen[2 * i].flags, cases[i].flags) << "type " << cases[i].type;
    EXPECT_EQ(seen[2 * i + 1].flags, cases[i].localFlags) << "local type " << cases[i].type;
  }
  EXPECT_EQ(seen[0].bytes, std::vector<uint8_t>(pkt, pkt + 5));
  EXPECT_EQ(seen[0].sender1, 42u);
  EXPECT_EQ(seen[0].sender2, 3u);
  EXPECT_EQ(seen[0].sender3, 0x2345u) << "the third sender word is 16 bits";
  EXPECT_EQ(seen[0].ts1, platform::TickMs32());
  EXPECT_EQ(seen[1].sender1, 0u) << "a local packet has no sender";

  const uint8_t ext[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // All four packets arrive, which is why the checks count back from the end. An extension of 8
  // bytes costs the packet only its extension, not its delivery.
  for (int n : {7, 1, 8, 0}) e.recv.PushPacket(pkt, 5, 0, 0, 1, 0, 0, 0, ext, n);
  const std::vector<threadtest::Seen> more = e.probe.Data();
  EXPECT_EQ(more[more.size() - 4].ext.size(), 7u);
  EXPECT_EQ(more[more.size() - 3].ext.size(), 1u);
  EXPECT_TRUE(more[more.size() - 2].ext.empty()) << "8 extension bytes are refused";
  EXPECT_TRUE(more[more.size() - 1].ext.empty());
}

// A stop and a start free every channel: a sender of before holds none until it sends again, and
// the free-channel count agrees with the channels.
TEST(RecvProc, AStartFreesTheChannelsOfTheSendersOfBefore) {
  // A plain EngineEnv, because the probe of RecvEnv would keep the packets from reaching Dmx.
  EngineEnv env;
  CJitterEx jitter[8];
  RecvProc recv;
  recv.SetCtx(&env.ctx);
  recv.SetJitterBuffers(jitter);
  ASSERT_EQ(recv.Init(), 0);
  recv.Start();
  const std::vector<uint8_t> pkt = nvtest::EngineVoicePacket(1);
  const int len = static_cast<int>(pkt.size());
  for (int member : {42, 43}) ASSERT_EQ(recv.PushPacket(pkt.data(), len, 1, 0, member, 0, 0, 0, nullptr, 0), 0);
  const Dmx& dmx = *recv.GetDmx();
  ASSERT_GE(dmx.FindChannel(42), 0);
  ASSERT_GE(dmx.FindChannel(43), 0);
  EXPECT_EQ(dmx.GetFreeChannels(), Dmx::kChannels - 2);

  recv.Stop();
  recv.Start();
  EXPECT_EQ(dmx.FindChannel(42), -1);
  EXPECT_EQ(dmx.FindChannel(43), -1);
  EXPECT_EQ(dmx.GetFreeChannels(), Dmx::kChannels);
  // The free count is kept apart from the channel states, so each channel is checked as well: a
  // count of kChannels alone would not show one still in use.
  for (int i = 0; i < Dmx::kChannels; ++i) {
    EXPECT_EQ(dmx.GetChannel(i).state, Dmx::kFree) << i;
    EXPECT_EQ(dmx.GetChannel(i).held, nullptr) << i;
  }
  ASSERT_EQ(recv.PushPacket(pkt.data(), len, 1, 0, 44, 0, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(dmx.FindChannel(44), 0) << "a new sender takes the first channel";
  EXPECT_EQ(dmx.GetFreeChannels(), Dmx::kChannels - 1);
}

TEST(RecvProc, BadInputIsRefusedAndLongPacketsAreCut) {
  RecvEnv e;
  e.recv.Start();
  EXPECT_EQ(e.recv.PushPacket(nullptr, 5, 0, 0, 1, 0, 0, 0, nullptr, 0), -1);
  const uint8_t pkt[4] = {};
  EXPECT_EQ(e.recv.PushPacket(pkt, -1, 0, 0, 1, 0, 0, 0, nullptr, 0), -1);
  EXPECT_EQ(e.recv.PushLocal(nullptr, 4, 0), -1);
  EXPECT_EQ(e.probe.DataCount(), 0u);
  std::vector<uint8_t> big(5000, 0xAB);
  // The cut is silent: the push answers 0 although only the first kDefaultBlockSize bytes go on.
  EXPECT_EQ(e.recv.PushPacket(big.data(), 5000, 0, 0, 1, 0, 0, 0, nullptr, 0), 0);
  ASSERT_EQ(e.probe.DataCount(), 1u);
  EXPECT_EQ(e.probe.Data()[0].bytes.size(), static_cast<size_t>(BufAlloc::kDefaultBlockSize));
}

TEST(RecvProc, EndOfStreamPacketCarriesTheMember) {
  RecvEnv e;
  e.recv.Start();
  // The two numbers travel differently: member 1234 is written into the packet itself and read
  // back from nField1, while 17 goes beside it in the buffer's third sender word.
  ASSERT_EQ(e.recv.PushEos(0, 0, 1234, 17), 0);
  ASSERT_EQ(e.probe.DataCount(), 1u);
  const threadtest::Seen s = e.probe.Data()[0];
  EXPECT_EQ(s.flags, static_cast<uint32_t>(DBF_NETPKT));
  EXPECT_EQ(s.sender3, 17u);
  FmtFrame frm;
  ASSERT_EQ(fmt_parse(s.bytes.data(), static_cast<int>(s.bytes.size()), &frm), 0);
  EXPECT_TRUE(fmt_is_eos(&frm));
  EXPECT_EQ(frm.nField1, 1234u);
}

TEST(RecvProc, QueuedCommandsRunAtTheNextPush) {
  RecvEnv e;
  e.recv.Start();
  threadtest::Post(e.recv, threadtest::CmdBool(e.pool, ENG_EVT_ENABLE_XOR_FEC, NodeName::kFecUnWrap, true));
  EXPECT_EQ(e.recv.PostCmd(nullptr), -1);
  EXPECT_TRUE(e.probe.Commands().empty());
  const uint8_t pkt[2] = {};
  // A local push serves the queue too, and the command passes down the graph to the probe although
  // it is addressed to another node.
  e.recv.PushLocal(pkt, 2, 0);
  EXPECT_EQ(e.probe.Commands(), std::vector<int>{ENG_EVT_ENABLE_XOR_FEC});
  EXPECT_EQ(e.recv.QueuedCommands(), 0);
}

TEST(RecvProc, SenderStatisticsForTheQoSReport) {
  RecvEnv e;
  // The odd starting values show whether GetStat wrote to its outputs at all.
  char text[512] = "untouched";
  int grade = -7, calls = -7;
  bool idle = true;
  {
    QoSSwitch off(false);
    e.recv.GetStat(text, sizeof(text), &grade, &calls, &idle);
    EXPECT_STREQ(text, "untouched") << "full-link QoS off: nothing written";
    EXPECT_EQ(grade, -7);
    EXPECT_EQ(calls, -7);
  }

  QoSSwitch on(true);
  e.recv.Start();
  const uint8_t pkt[3] = {};
  // The first packet of a sender creates its record: not counted in, but counted out.
  e.recv.PushPacket(pkt, 3, 1, 1, 7, 0, 0, 0, nullptr, 0);
  e.recv.PushPacket(pkt, 3, 1, 1, 7, 0, 0, 0, nullptr, 0);
  e.recv.PushEos(1, 1, 7, 0);
  e.recv.PushPacket(pkt, 3, 0, 0, 8, 0, 0, 0, nullptr, 0);  // stream 0: never counted
  e.recv.GetStat(text, sizeof(text), &grade, &calls, &idle);
  // The id joins two 32-bit words: 1 * 2^32 + 1 = 4294967297, followed by the member 7. Two
  // packets and one end mark give in 1, out 2, ei 1 and eo 1.
  EXPECT_STREQ(text, "id:4294967297_7,in:1,out:2,ei:1,eo:1");
  // The four pushes since Start, with the one for stream 0 among them.
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(idle);

  // The report above emptied the records, so all 16 places are free. Each sender pushes twice,
  // because its first packet is not counted in; 16 senders then make 16 in and 32 out.
  for (uint32_t s = 1; s <= 17; ++s) {
    e.recv.PushPacket(pkt, 3, s, 0, 9, 0, 0, 0, nullptr, 0);
    e.recv.PushPacket(pkt, 3, s, 0, 9, 0, 0, 0, nullptr, 0);
  }
  EXPECT_EQ(e.recv.SenderCount(), 16) << "a 17th sender is not recorded";
  e.recv.GetStat(text, sizeof(text), &grade, &calls, &idle);
  const std::string t = text;
  // The keys sort as text, where the digit 0 comes before the underscore, so 10_9 stands ahead of
  // 1_9.
  EXPECT_EQ(t.find("id:10_9,in:1,out:2,ei:0,eo:0 id:11_9"), 0u) << t;  // key order
  EXPECT_NE(t.find("$enable:1,in:16,out:32"), std::string::npos) << t;
  EXPECT_EQ(t.find("17_9"), std::string::npos);
  EXPECT_EQ(e.recv.SenderCount(), 0) << "the report empties the records";

  e.recv.Stop();
  e.recv.GetStat(text, sizeof(text), &grade, &calls, &idle);
  EXPECT_STREQ(text, "enable:0,in:0,out:0");
  EXPECT_EQ(grade, 5) << "stopped and nothing in";
}
