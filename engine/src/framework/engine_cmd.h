// The engine command record: the fixed 568-byte payload of a command buffer that carries every
// setting to a node, addressed by node name. A buffer is a command buffer exactly when its
// payload length is 568.
//
// Parameters start at offset 48 in one of five forms: one int32; two (or three) int32; one byte;
// a uint16 length followed by at most 512 data bytes; or a pointer. A pointer is carried at
// pointer width (8 bytes at offset 48 on 64-bit builds); every other field keeps its offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/src/framework/dat_buf.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

constexpr int kEngineCmdSize = 568;
constexpr int kCmdNameSize = 16;  // zero-padded, at most 15 characters
constexpr int kCmdMaxData = 512;

struct EngineCmdData {
  uint16_t len;
  uint8_t bytes[kCmdMaxData];
};

union EngineCmdParam {
  int32_t nValue;       // int form
  int32_t nValues[3];   // two (or three) ints
  uint8_t bValue;       // bool form
  EngineCmdData data;   // data form
  void* pValue;         // pointer form
  uint8_t raw[kEngineCmdSize - 48];
};

struct EngineCmd {
  char from[kCmdNameSize];
  char to[kCmdNameSize];
  int32_t fromId;
  int32_t toId;  // id of the target node, or a value of the command
  int32_t cmdId;
  int32_t reserved;
  EngineCmdParam param;
};

static_assert(sizeof(EngineCmd) == kEngineCmdSize, "the command record is 568 bytes");
static_assert(offsetof(EngineCmd, param) == 48, "parameters start at 48");
static_assert(offsetof(EngineCmd, param.data.bytes) == 50, "data bytes start at 50");

// Each builder clears a record, fills its header and parameters, writes it at the start of the
// buffer's block and sets the payload to those 568 bytes. -1 when buf, from or to is null, the
// buffer has no block or its block is smaller than a record. `from` and `to` longer than 15
// characters are cut.
int BuildCmdInt(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                int32_t toId, int32_t value);
int BuildCmdInt2(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                 int32_t toId, int32_t a, int32_t b);
int BuildCmdBool(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                 int32_t toId, uint8_t value);
// -1 also for null data or length < 1 (the buffer is left unchanged); more than 512 bytes are
// cut to 512.
int BuildCmdData(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                 int32_t toId, const void* data, int length);
int BuildCmdPtr(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                int32_t toId, void* value);

// The record carried by a buffer; null for a null buffer or a payload that is not exactly one
// (suitably aligned) record.
EngineCmd* GetCmdRecord(CDatBuf* buf);

// The i-th int32 of a command's data form (0 when the data are shorter).
inline int32_t CmdDataInt(const EngineCmd& cmd, int i) {
  int32_t v = 0;
  size_t at = static_cast<size_t>(i) * sizeof(v);
  if (cmd.param.data.len >= at + sizeof(v) && at + sizeof(v) <= sizeof(cmd.param.data.bytes))
    std::memcpy(&v, cmd.param.data.bytes + at, sizeof(v));
  return v;
}

// The switch record of commands 4002 and 4003: a trace key, its flag byte and padding to 264
// data bytes (empty name and id 0 for a null key).
constexpr int kCmdSwitchRecordSize = 264;
static_assert(sizeof(TraceKeyWithFlag) <= kCmdSwitchRecordSize, "the switch record fits");
int BuildCmdSwitch(CDatBuf* buf, int32_t cmdId, const char* from, const char* to, const TraceKey* key, bool flag);

// A switch command: the bool form, or the data form holding a trace key and its flag byte. The
// key is filled from the data form (reset otherwise). A bool record's length word is its value
// byte (below 256), so any longer data are the switch record.
inline bool CmdSwitch(const EngineCmd& cmd, TraceKey* key) {
  if (cmd.param.data.len >= sizeof(TraceKeyWithFlag)) {
    std::memcpy(key, cmd.param.data.bytes, sizeof(TraceKey));
    key->name[sizeof(key->name) - 1] = '\0';
    return cmd.param.data.bytes[sizeof(TraceKey)] != 0;
  }
  key->Reset();
  return cmd.param.bValue != 0;
}

}  // namespace ZorvanKiv
