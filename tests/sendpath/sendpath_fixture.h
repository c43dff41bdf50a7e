// Fixtures of the send-path tests: buffers, command records, an engine context with its status
// block, a node that records what reaches it, and recording stand-ins of the callbacks.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/libinterface/engine_notify.h"
#include "engine/src/utils/ctx.h"

namespace sendtest {

using Bytes = std::vector<uint8_t>;

struct BufRelease {
  void operator()(ZorvanKiv::CDatBuf* b) const { b->Release(); }
};
using BufPtr = std::unique_ptr<ZorvanKiv::CDatBuf, BufRelease>;

// A standalone buffer holding `bytes` in a block of `capacity` bytes (at least their size).
inline BufPtr MakeBuf(const Bytes& bytes, uint32_t flags = 0, int capacity = 0) {
  ZorvanKiv::CDatBuf* buf = nullptr;
  ZorvanKiv::CDatBlk* blk = nullptr;
  EXPECT_TRUE(ZorvanKiv::CDatBuf::Create(&buf));
  const int size = std::max<int>({capacity, static_cast<int>(bytes.size()), 1});
  EXPECT_EQ(ZorvanKiv::CDatBlk::Create(&blk, size), 0);
  buf->SetBlock(blk, 0, 0);
  blk->Release();
  EXPECT_EQ(buf->SetData(bytes.data(), static_cast<int>(bytes.size())), 0);
  buf->SetFlags(flags);
  return BufPtr(buf);
}

inline BufPtr EosBuf() { return MakeBuf({}, ZorvanKiv::DBF_EOS); }

inline Bytes Payload(const ZorvanKiv::CDatBuf* buf) {
  return Bytes(buf->Data(), buf->Data() + buf->Length());
}

// A command record in a buffer of its own.
inline BufPtr CmdInt(int id, const char* to, int32_t value) {
  BufPtr b = MakeBuf({}, 0, ZorvanKiv::kEngineCmdSize);
  EXPECT_EQ(ZorvanKiv::BuildCmdInt(b.get(), id, "engine", 0, to, 0, value), 0);
  return b;
}
inline BufPtr CmdBool(int id, const char* to, uint8_t value) {
  BufPtr b = MakeBuf({}, 0, ZorvanKiv::kEngineCmdSize);
  EXPECT_EQ(ZorvanKiv::BuildCmdBool(b.get(), id, "engine", 0, to, 0, value), 0);
  return b;
}
inline BufPtr CmdPtr(int id, const char* to, void* value) {
  BufPtr b = MakeBuf({}, 0, ZorvanKiv::kEngineCmdSize);
  EXPECT_EQ(ZorvanKiv::BuildCmdPtr(b.get(), id, "engine", 0, to, 0, value), 0);
  return b;
}
inline BufPtr CmdData(int id, const char* to, const void* data, int length) {
  BufPtr b = MakeBuf({}, 0, ZorvanKiv::kEngineCmdSize);
  EXPECT_EQ(ZorvanKiv::BuildCmdData(b.get(), id, "engine", 0, to, 0, data, length), 0);
  return b;
}

// An engine context with its status block; voice mode 0 and Opus at 16 kHz mono by default.
struct Engine {
  ZorvanKiv::Ctx ctx;
  ZorvanKiv::EngineStatus status;
  Engine(int codec = 4102, int rate = 16000, int mode = 0) {
    ctx.SetParameterBlock(&status);
    status.codec = codec;
    status.captureRate = rate;
    status.captureChannels = 1;
    status.mode = mode;
  }
};

// Records every data buffer and command that reaches it.
class Capture : public ZorvanKiv::TNode {
 public:
  struct Item {
    Bytes bytes;
    uint32_t flags;
    uint32_t ts0;
    uint32_t ts1;
  };
  Capture() : TNode("Capture") {}
  int Process(ZorvanKiv::CDatBuf* buf) override {
    if (buf) items.push_back({Payload(buf), buf->GetFlags(), buf->GetTs0(), buf->GetTs1()});
    return 0;
  }
  int DoCmd(ZorvanKiv::CDatBuf* buf) override {
    ZorvanKiv::EngineCmd* cmd = ZorvanKiv::GetCmdRecord(buf);
    if (cmd) cmds.push_back(cmd->cmdId);
    return 0;
  }
  std::vector<Item> items;
  std::vector<int> cmds;
};

// A network sink that keeps every payload and answers with scripted flags.
class RecordingSink : public ZorvanKiv::INetworkSink {
 public:
  struct Sent {
    Bytes bytes;
    uint32_t number;
    int reserved;
  };
  int SendPacket(const void* data, int length, uint32_t packetNumber, int reserved, int* bad,
                 int* ignored) override {
    const auto* p = static_cast<const uint8_t*>(data);
    sent.push_back({Bytes(p, p + length), packetNumber, reserved});
    *bad = nextBad;
    *ignored = nextIgnored;
    return 0;
  }
  int OnSinkEvent(int) override { return 0; }
  std::vector<Sent> sent;
  int nextBad = 0;
  int nextIgnored = 0;
};

// Records the engine events the nodes post.
class EventRecorder : public ZorvanKiv::IEngineEventSink {
 public:
  struct Event {
    int id;
    intptr_t p1;
    intptr_t p2;
  };
  int32_t HandleEngineEvent(int32_t eventId, intptr_t p1, int32_t, intptr_t p2, int32_t) override {
    events.push_back({eventId, p1, p2});
    return 0;
  }
  std::vector<Event> events;
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace sendtest
