/*
 * Builds small graphs of nodes and checks how data, commands and dumps travel through them. A
 * buffer enters at the first node and moves along output 0, while a command is an EngineCmd record
 * laid into a buffer's payload and finds its target by node name on the way. Nodes also form a
 * registry list whose head is kept in Ctx, so they need a context before they can be listed, and
 * SetNext lists the node it connects. The record tests pin down the byte layout that builders and
 * readers share.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/utils/ctx.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;

namespace {

// A node that records what reaches it, passes data on output 0 and commands along the chain.
// prefix > 0: it answers to every name whose first `prefix` characters match its own.
class ChainNode : public TNode {
 public:
  explicit ChainNode(const char* name, int prefix = 0) : TNode(name), m_prefix(prefix) {}
  int Process(CDatBuf* buf) override {
    uint8_t* p = nullptr;
    int len = 0;
    // Notes the first payload byte; a buffer without data is passed on unrecorded.
    if (buf && buf->GetData(&p, &len) == 0 && len > 0) seen.push_back(p[0]);
    return Output(kOutputData, 0, buf);
  }
  int DoCmd(CDatBuf* buf) override {
    EngineCmd* cmd = GetCmdRecord(buf);
    // A buffer that holds no command record stops here and is not passed on.
    if (!cmd) return -1;
    bool mine = m_prefix > 0 ? CompareNodeNamePrefix(cmd->to, GetName(), m_prefix) == 0
                             : CompareNodeName(cmd->to, GetName()) == 0;
    if (mine) handled.push_back(cmd->cmdId);
    // Forwards the command even after taking it, so the test can check that no later node takes it
    // too.
    return Output(kOutputCmd, 0, buf);
  }
  std::vector<int> seen;
  std::vector<int> handled;

 private:
  int m_prefix;
};

// The context and status are declared before the nodes, so they are destroyed after them.
struct Graph {
  Ctx ctx;
  EngineStatus status;
  ChainNode cap{"AudCapDs", kDeviceNodePrefix};
  ChainNode proc{"MicDataProcess"};
  ChainNode rnd{"AudRnd", kDeviceNodePrefix};
  Graph() {
    ctx.SetParameterBlock(&status);
    for (TNode* n : {static_cast<TNode*>(&cap), static_cast<TNode*>(&proc), static_cast<TNode*>(&rnd)})
      n->SetEngineCtx(&ctx);
    // The contexts must be set by now, because a node without one cannot reach the registry. cap
    // lists itself, and the two SetNext calls connect the others and add them.
    cap.RegisterNode(&cap);
    cap.SetNext(0, &proc);
    proc.SetNext(0, &rnd);
  }
};

TEST(NodeChain, CarriesDataAndDeliversCommandsByName) {
  Graph g;
  BufAlloc alloc;
  for (uint8_t v : {1, 2, 3}) {
    CDatBuf* buf = nullptr;
    ASSERT_EQ(alloc.GetBuf(&buf), 0);
    ASSERT_EQ(buf->SetData(&v, 1), 0);
    g.cap.Process(buf);
    buf->Release();
  }
  // Both nodes see the same bytes in the same order, since proc hands on the buffer it was given.
  EXPECT_EQ(g.rnd.seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(g.proc.seen, (std::vector<int>{1, 2, 3}));

  struct {
    const char* to;
    int cmdId;
    ChainNode* target;
  } cases[] = {
      {"micdataprocess", 4021, &g.proc},  // whole name, any case
      {"MICDATAPROCESS", 4022, &g.proc},
      {"AudCap", 4010, &g.cap},           // the capture base answers to its first six characters
      {"AudRndJava", 5002, &g.rnd},       // the render base likewise
      {"MicData", 4023, nullptr},         // a prefix is not the whole name
      {"Nobody", 4024, nullptr},          // falls off the end
  };
  // A command that no node claims also returns 0, so the return value says nothing about delivery.
  // The loop therefore looks at what the nodes recorded.
  for (auto& c : cases) {
    CDatBuf* buf = nullptr;
    ASSERT_EQ(alloc.GetBuf(&buf), 0);
    ASSERT_EQ(BuildCmdInt(buf, c.cmdId, NodeName::kEngine, 0, c.to, 0, 1), 0);
    EXPECT_EQ(g.cap.DoCmd(buf), 0) << c.to;
    buf->Release();
    for (ChainNode* n : {&g.cap, &g.proc, &g.rnd}) {
      // The command ids differ from case to case, so a matching last entry means that this very
      // command was taken here.
      bool got = !n->handled.empty() && n->handled.back() == c.cmdId;
      EXPECT_EQ(got, n == c.target) << c.to << " at " << n->GetName();
    }
  }
  // Equal counts show that no node kept a reference to a buffer.
  EXPECT_EQ(alloc.BufferPool()->LiveCount(), alloc.BufferPool()->FreeCount());

  // A data buffer reaching DoCmd is no command.
  CDatBuf* data = nullptr;
  ASSERT_EQ(alloc.GetBuf(&data), 0);
  // A buffer fresh from the pool is 3840 bytes long, which is not the length of a record.
  EXPECT_EQ(g.cap.DoCmd(data), -1);
  data->Release();
}

TEST(EngineCmdRecord, LayoutWithPointerWidthParameters) {
  // The data form ends at 50 + 512 = 562. With 8-byte pointers in the parameter the size is
  // rounded up to a multiple of 8, which gives 568.
  EXPECT_EQ(sizeof(EngineCmd), 568u);
  EXPECT_EQ(offsetof(EngineCmd, from), 0u);
  EXPECT_EQ(offsetof(EngineCmd, to), 16u);
  EXPECT_EQ(offsetof(EngineCmd, fromId), 32u);
  EXPECT_EQ(offsetof(EngineCmd, toId), 36u);
  EXPECT_EQ(offsetof(EngineCmd, cmdId), 40u);
  EXPECT_EQ(offsetof(EngineCmd, reserved), 44u);
  EXPECT_EQ(offsetof(EngineCmd, param.nValue), 48u);
  // The second integer lies right behind the first, 48 + 4 = 52.
  EXPECT_EQ(offsetof(EngineCmd, param.nValues) + sizeof(int32_t), 52u);
  EXPECT_EQ(offsetof(EngineCmd, param.bValue), 48u);
  EXPECT_EQ(offsetof(EngineCmd, param.data.len), 48u);
  EXPECT_EQ(offsetof(EngineCmd, param.data.bytes), 50u);
  EXPECT_EQ(sizeof(EngineCmdData::bytes), 512u);
  // The parameter forms share offset 48, so the reader must know from the command id which one was
  // written.
  EXPECT_EQ(offsetof(EngineCmd, param.pValue), 48u);
  EXPECT_EQ(sizeof(EngineCmdParam::pValue), sizeof(void*));

  // The bytes as a builder lays them out.
  BufAlloc alloc;
  CDatBuf* buf = nullptr;
  ASSERT_EQ(alloc.GetBuf(&buf), 0);
  ASSERT_EQ(BuildCmdInt2(buf, 5046, "engine", 3, "FecWrap", 5, -2, 7), 0);
  uint8_t* p = nullptr;
  int len = 0;
  ASSERT_EQ(buf->GetData(&p, &len), 0);
  // The builder sets the payload length to exactly one record, down from the 3840 of a fresh
  // buffer.
  ASSERT_EQ(len, 568);
  // Copies the word out instead of casting, which avoids alignment and aliasing trouble.
  auto word = [&](int off) {
    int32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
  };
  EXPECT_STREQ(reinterpret_cast<char*>(p), "engine");
  EXPECT_STREQ(reinterpret_cast<char*>(p + 16), "FecWrap");
  EXPECT_EQ(word(32), 3);
  EXPECT_EQ(word(36), 5);
  EXPECT_EQ(word(40), 5046);
  EXPECT_EQ(word(44), 0);
  EXPECT_EQ(word(48), -2);
  EXPECT_EQ(word(52), 7);
  // The two integers end at byte 56, and everything behind them must be zero, so a command carries
  // no leftovers from the block.
  for (int i = 56; i < 568; ++i) ASSERT_EQ(p[i], 0) << i;

  int marker = 0;
  // Reuses the buffer: a builder overwrites the former record.
  ASSERT_EQ(BuildCmdPtr(buf, 5001, "engine", 0, "NetSink", 0, &marker), 0);
  void* back = nullptr;
  ASSERT_EQ(buf->GetData(&p, &len), 0);
  std::memcpy(&back, p + 48, sizeof back);
  // The full pointer comes back, not one cut to 32 bits.
  EXPECT_EQ(back, &marker);
  EXPECT_EQ(GetCmdRecord(buf)->param.pValue, &marker);
  buf->Release();
}

TEST(EngineCmdRecord, BuildersCheckTheirArgumentsAndCutLongInput) {
  BufAlloc alloc;
  CDatBuf* buf = nullptr;
  ASSERT_EQ(alloc.GetBuf(&buf), 0);

  std::vector<uint8_t> data(600);
  // Neighbouring bytes differ in this pattern, so data copied from a shifted position would not
  // match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(BuildCmdData(buf, 5050, "engine", 0, "JitterEx", 2, data.data(), 600), 0);
  EngineCmd* cmd = GetCmdRecord(buf);
  ASSERT_NE(cmd, nullptr);
  // 600 bytes are cut to the 512 that fit, and the builder still reports success.
  EXPECT_EQ(cmd->param.data.len, 512);
  EXPECT_EQ(std::memcmp(cmd->param.data.bytes, data.data(), 512), 0);

  // Refused data leaves the buffer as it was.
  EXPECT_EQ(BuildCmdData(buf, 1, "engine", 0, "x", 0, nullptr, 4), -1);
  EXPECT_EQ(BuildCmdData(buf, 1, "engine", 0, "x", 0, data.data(), 0), -1);
  // The earlier record is still there, so the arguments are checked before anything is written.
  EXPECT_EQ(GetCmdRecord(buf)->cmdId, 5050);

  EXPECT_EQ(BuildCmdBool(nullptr, 1, "a", 0, "b", 0, 1), -1);
  EXPECT_EQ(BuildCmdBool(buf, 1, nullptr, 0, "b", 0, 1), -1);
  EXPECT_EQ(BuildCmdBool(buf, 1, "a", 0, nullptr, 0, 1), -1);

  // Names longer than 15 characters are cut; the record stays terminated.
  ASSERT_EQ(BuildCmdBool(buf, 4017, "engine", 0, "AudCapLoopBackAndMore", 0, 1), 0);
  cmd = GetCmdRecord(buf);
  // A name field has 16 bytes, so 15 characters and the terminator fit.
  EXPECT_STREQ(cmd->to, "AudCapLoopBackA");
  EXPECT_EQ(cmd->param.bValue, 1);

  // Only a payload of exactly one record is a command.
  for (int n : {567, 569, 0}) {
    // Changes the length and not the bytes. A complete record is still in the block, yet one byte
    // more or less makes it unreadable as a command.
    ASSERT_EQ(buf->SetLength(n), 0);
    EXPECT_EQ(GetCmdRecord(buf), nullptr) << n;
  }
  EXPECT_EQ(GetCmdRecord(nullptr), nullptr);
  buf->Release();

  // A buffer without a block, or with a block too small for a record.
  CDatBuf* bare = nullptr;
  ASSERT_TRUE(CDatBuf::Create(&bare));
  EXPECT_EQ(BuildCmdInt(bare, 1, "a", 0, "b", 0, 1), -1);
  CDatBlk* small = nullptr;
  ASSERT_EQ(CDatBlk::Create(&small, 100), 0);
  bare->SetBlock(small, 0, 0);
  // bare holds its own reference, so the creator's can go at once and the block lives until bare
  // is released.
  small->Release();
  // The block's 100 bytes cannot hold a record of 568.
  EXPECT_EQ(BuildCmdInt(bare, 1, "a", 0, "b", 0, 1), -1);
  bare->Release();
}

// The microphone and speaker switches: the 264-byte record the engine sends (trace key, flag,
// padding) and the bool form.
TEST(EngineCmdRecord, SwitchReadsTheEnginesRecordAndTheBoolForm) {
  BufAlloc alloc;
  CDatBuf* buf = nullptr;
  ASSERT_EQ(alloc.GetBuf(&buf), 0);
  // name and id are the trace key expected afterwards; the bool form carries none, so its cases
  // expect an empty one.
  struct Case {
    const char* form;
    bool flag;
    const char* name;
    uint32_t id;
  };
  for (const Case& c : {Case{"record", false, "EnableMic", 7}, Case{"record", true, "EnableMic", 7},
                        Case{"record", false, "", 0}, Case{"record", true, "", 0}, Case{"bool", false, "", 0},
                        Case{"bool", true, "", 0}}) {
    SCOPED_TRACE(std::string(c.form) + (c.flag ? " on " : " off ") + c.name);
    if (std::strcmp(c.form, "bool") == 0) {
      ASSERT_EQ(BuildCmdBool(buf, ENG_EVT_ENABLE_CAPTURE, "engine", 0, "AudCap", 0, c.flag ? 1 : 0), 0);
    } else {
      // Laid out by hand: the name from byte 0, the id at 256, the flag at 260 and three bytes of
      // padding up to 264. The array starts zeroed and 255 characters at most are copied, so the
      // name stays terminated.
      uint8_t rec[264] = {};
      std::strncpy(reinterpret_cast<char*>(rec), c.name, 255);
      std::memcpy(rec + 256, &c.id, 4);
      rec[260] = c.flag ? 1 : 0;
      ASSERT_EQ(BuildCmdData(buf, ENG_EVT_ENABLE_CAPTURE, "engine", 0, "AudCap", 0, rec, sizeof rec), 0);
    }
    // The stale values must disappear in both forms, so CmdSwitch has to write the key even when
    // the command brings none.
    TraceKey key("stale", 99);
    EXPECT_EQ(CmdSwitch(*GetCmdRecord(buf), &key), c.flag);
    EXPECT_STREQ(key.name, c.name);
    EXPECT_EQ(key.id, c.id);
  }
  buf->Release();
}

// A node that takes in whatever it gets and forwards nothing; the registry test needs just its
// name, id and links.
class Leaf : public TNode {
 public:
  using TNode::TNode;
  int Process(CDatBuf*) override { return 0; }
  int DoCmd(CDatBuf*) override { return 0; }
};

std::vector<TNode*> Listed(Ctx& ctx) {
  std::vector<TNode*> v;
  // Walks the list from the head in the context along the nodes' own links, so the result shows
  // the registration order.
  for (TNode* n = ctx.GetRegistryHead(); n; n = n->GetRegistryLink()) v.push_back(n);
  return v;
}

TEST(NodeRegistry, RegisterFindRemove) {
  Ctx ctx;
  // loose gets no context, which makes its registry calls fail.
  Leaf a("AudCap"), b("micdataprocess"), c("AutoEnc"), loose("Pack");
  for (Leaf* n : {&a, &b, &c}) n->SetEngineCtx(&ctx);
  EXPECT_EQ(loose.RegisterNode(&a), -1);  // no context to find the list through
  EXPECT_EQ(loose.ClearRegistry(), -1);

  // Outputs are numbered 0 to 7. A refused connection, by number or by null target, leaves the
  // output count at 0.
  EXPECT_EQ(a.SetNext(8, &b), -1);
  EXPECT_EQ(a.SetNext(0, nullptr), -1);
  EXPECT_EQ(a.GetOutputCount(), 0);
  // Ids also run from 0 to 7, and a refused one leaves the node at -1, the value for not set.
  EXPECT_EQ(a.SetId(8), -1);
  EXPECT_EQ(a.SetId(-1), -1);
  EXPECT_EQ(a.GetId(), -1);
  for (Leaf* n : {&a, &b, &c}) ASSERT_EQ(n->SetId(0), 0);

  ASSERT_EQ(a.RegisterNode(&a), 0);
  ASSERT_EQ(a.SetNext(0, &b), 0);
  ASSERT_EQ(b.SetNext(0, &c), 0);
  EXPECT_EQ(a.GetOutputCount(), 1);
  EXPECT_EQ(a.GetNext(0), &b);
  // SetNext has already listed b, and a node may stand in the list once.
  EXPECT_EQ(a.RegisterNode(&b), -1);
  EXPECT_EQ(a.RegisterNode(nullptr), -1);
  EXPECT_EQ(Listed(ctx), (std::vector<TNode*>{&a, &b, &c}));

  // The search starts at the head, not at the calling node: c is last and still finds b before it.
  // The name matches in any case, but the id must match too.
  EXPECT_EQ(c.FindNode("MicDataProcess", 0), &b);
  EXPECT_EQ(c.FindNode("MicDataProcess", 1), nullptr);
  EXPECT_EQ(c.FindNode("MicDataProcess", 8), nullptr);
  EXPECT_EQ(c.FindNode(nullptr, 0), nullptr);

  // Removing the middle node joins a directly to c.
  ASSERT_EQ(a.RemoveNode(&b), 0);
  EXPECT_EQ(Listed(ctx), (std::vector<TNode*>{&a, &c}));
  EXPECT_EQ(a.RemoveNode(&b), -1);
  EXPECT_EQ(a.RemoveNode(&loose), -1);  // id -1

  // The first node can be removed too, so a destroyed node never stays listed.
  ASSERT_EQ(c.RemoveNode(&a), 0);
  EXPECT_EQ(Listed(ctx), (std::vector<TNode*>{&c}));

  ASSERT_EQ(c.ClearRegistry(), 0);
  EXPECT_TRUE(Listed(ctx).empty());
  ASSERT_EQ(c.RegisterNode(&b), 0);  // a stale link is rewritten on registration
  // b used to stand in front of c. Had it kept that link, c would show up behind it.
  EXPECT_EQ(Listed(ctx), (std::vector<TNode*>{&b}));
}

// Records what a dump hands to the plugin. lastId starts at -2 because -1 is the id of a node that
// was given none.
struct Tap : INodeDumpPlugin {
  void OnNodeData(uint32_t uid, const uint8_t* data, int length, const char* name, int id) override {
    uids.push_back(uid);
    bytes += length;
    lastName = name;
    lastId = id;
    (void)data;
  }
  void ReportCivilVoice(const char*) override {}
  std::vector<uint32_t> uids;
  int bytes = 0;
  std::string lastName;
  int lastId = -2;
};

TEST(NodeDump, FileSkipsTheOpeningBufferAndTapSeesAll) {
  nvtest::TempDir dir;
  Graph g;
  // The dump file is written to the folder named in the status.
  ASSERT_TRUE(g.status.SetDumpFolder(dir.path().c_str()));
  // The id becomes part of the file name, here MicDataProcess_2.pcm.
  g.proc.SetId(2);
  Tap tap;
  g.proc.SetDumpPlugin(&tap);
  g.proc.SetDump(true);

  BufAlloc alloc;
  for (uint8_t v : {10, 20, 30}) {
    CDatBuf* buf = nullptr;
    ASSERT_EQ(alloc.GetBuf(&buf), 0);
    buf->SetData(&v, 1);
    // The uid equals the payload byte, so the list of uids tells which buffers the tap saw.
    buf->SetUid(v);
    g.cap.Process(buf);
    buf->Release();
  }
  // Dumping is switched off before the file is read below.
  g.proc.SetDump(false);
  EXPECT_FALSE(g.proc.GetDump());

  std::ifstream f(dir.File("MicDataProcess_2.pcm"), std::ios::binary);
  ASSERT_TRUE(f.good());
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The first buffer, 10, opens the file and is not written; 20 and 30 follow as 0x14 and 0x1e.
  // The tap gets all three.
  EXPECT_EQ(content, std::string("\x14\x1e"));
  EXPECT_EQ(tap.uids, (std::vector<uint32_t>{10, 20, 30}));
  EXPECT_EQ(tap.bytes, 3);
  EXPECT_EQ(tap.lastName, "MicDataProcess");
  EXPECT_EQ(tap.lastId, 2);
}

}  // namespace
