/*
 * Builds the fixed-size command records that travel in a CDatBuf and finds them again on the
 * receiving side. Each builder has Begin check the buffer and fill a cleared local record, sets
 * its one parameter form, and lets Store copy the record into the block. The buffer is not written
 * until Store, so a refused call leaves its payload as it was.
 */
#include "engine/src/framework/engine_cmd.h"

#include <cstring>

namespace ZorvanKiv {
namespace {

// Copies no terminator: at most 15 characters go into the 16-byte field, and the zero after them
// comes from the memset in Begin, which must run first.
void CopyName(char (&dst)[kCmdNameSize], const char* src) {
  size_t n = strnlen(src, kCmdNameSize - 1);
  std::memcpy(dst, src, n);
}

// Fills the header; the caller sets the parameters, then Store writes the record.
bool Begin(EngineCmd& rec, CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId,
           const char* to, int32_t toId) {
  if (!buf || !from || !to) return false;
  CDatBlk* blk = nullptr;
  int offset = 0, length = 0;
  if (buf->GetBlock(&blk, &offset, &length) != 0 || !blk) return false;
  bool fits = blk->GetSize() >= kEngineCmdSize;
  blk->Release();
  if (!fits) return false;
  std::memset(&rec, 0, sizeof rec);
  CopyName(rec.from, from);
  CopyName(rec.to, to);
  rec.fromId = fromId;
  rec.toId = toId;
  rec.cmdId = cmdId;
  return true;
}

int Store(const EngineCmd& rec, CDatBuf* buf) {
  // The record goes to the start of the block, where it is aligned for its pointer form.
  CDatBlk* blk = nullptr;
  int offset = 0, length = 0;
  // Begin has already shown that the block exists and can hold a record, so Store must only follow
  // a successful Begin.
  buf->GetBlock(&blk, &offset, &length);
  int r = buf->SetBlock(blk, 0, 0);
  blk->Release();
  if (r != 0) return -1;
  return buf->SetData(&rec, kEngineCmdSize);
}

}  // namespace

int BuildCmdInt(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                int32_t toId, int32_t value) {
  EngineCmd rec;
  if (!Begin(rec, buf, cmdId, from, fromId, to, toId)) return -1;
  rec.param.nValue = value;
  return Store(rec, buf);
}

int BuildCmdInt2(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                 int32_t toId, int32_t a, int32_t b) {
  EngineCmd rec;
  if (!Begin(rec, buf, cmdId, from, fromId, to, toId)) return -1;
  rec.param.nValues[0] = a;
  rec.param.nValues[1] = b;
  return Store(rec, buf);
}

int BuildCmdBool(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                 int32_t toId, uint8_t value) {
  EngineCmd rec;
  if (!Begin(rec, buf, cmdId, from, fromId, to, toId)) return -1;
  rec.param.bValue = value;
  return Store(rec, buf);
}

int BuildCmdData(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                 int32_t toId, const void* data, int length) {
  if (!data || length < 1) return -1;
  EngineCmd rec;
  if (!Begin(rec, buf, cmdId, from, fromId, to, toId)) return -1;
  // The cut comes before the narrowing to uint16: a length of 70000 is stored as 512, where a
  // direct cast would give 4464.
  if (length > kCmdMaxData) length = kCmdMaxData;
  rec.param.data.len = static_cast<uint16_t>(length);
  std::memcpy(rec.param.data.bytes, data, static_cast<size_t>(length));
  return Store(rec, buf);
}

int BuildCmdSwitch(CDatBuf* buf, int32_t cmdId, const char* from, const char* to, const TraceKey* key, bool flag) {
  uint8_t rec[kCmdSwitchRecordSize] = {};
  const TraceKeyWithFlag switchRec(key, flag ? 1 : 0);
  std::memcpy(rec, &switchRec, sizeof switchRec);
  // The full 264 bytes are sent, so the length word exceeds any bool value and CmdSwitch
  // recognises the data form.
  return BuildCmdData(buf, cmdId, from, 0, to, 0, rec, sizeof rec);
}

int BuildCmdPtr(CDatBuf* buf, int32_t cmdId, const char* from, int32_t fromId, const char* to,
                int32_t toId, void* value) {
  EngineCmd rec;
  if (!Begin(rec, buf, cmdId, from, fromId, to, toId)) return -1;
  // Only the address is stored, so the object must live until the receiver has used it.
  rec.param.pValue = value;
  return Store(rec, buf);
}

EngineCmd* GetCmdRecord(CDatBuf* buf) {
  if (!buf || buf->Length() != kEngineCmdSize) return nullptr;
  uint8_t* p = buf->Data();
  // The record holds a pointer member, so it is read in place only at a suitably aligned address.
  // The result points into the buffer and is valid only as long as its data.
  if (!p || reinterpret_cast<uintptr_t>(p) % alignof(EngineCmd) != 0) return nullptr;
  return reinterpret_cast<EngineCmd*>(p);
}

}  // namespace ZorvanKiv
