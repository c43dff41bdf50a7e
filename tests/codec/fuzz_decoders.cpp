// The decoder wrappers on received bytes: the first byte picks the table row (Speex narrow band,
// Speex wide band, Opus), then length-prefixed packets follow, some flagged lost; every packet
// is decoded into a destination of the size its flags pick. Nothing may crash, read or write
// outside its buffers, and a frame is never longer than the destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audiocodec/dec_wrappers.h"

using namespace ZorvanKiv;

namespace {

CDatBuf* MakeBuf(const uint8_t* data, int bytes, uint32_t flags) {
  CDatBuf* buf = nullptr;
  CDatBlk* blk = nullptr;
  if (!CDatBuf::Create(&buf)) return nullptr;
  if (CDatBlk::Create(&blk, bytes > 0 ? bytes : 1) != 0) {
    buf->Release();
    return nullptr;
  }
  buf->SetBlock(blk, 0, 0);
  blk->Release();
  buf->SetData(data, bytes);
  buf->SetFlags(flags);
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const DecTableRow& row = g_decTable[2 + data[0] % 3];
  std::unique_ptr<IDecBase> dec(row.create(row.sampleRate, row.channels, 200000, row.codecId, row.bitRate));
  if (!dec) return 0;
  size_t at = 1;
  while (at + 2 <= size) {
    const uint8_t flags = data[at];
    size_t len = data[at + 1];
    if (flags & 1) len *= 8;  // packets up to 2 KB
    at += 2;
    if (len > size - at) len = size - at;
    CDatBuf* buf = MakeBuf(data + at, static_cast<int>(len), (flags & 2) ? DBF_LOST : 0);
    at += len;
    if (!buf) break;
    dec->SetInput(buf);
    buf->Release();
    // Exactly the destination's size on the heap, so that a write past it is caught.
    std::vector<uint8_t> dst((flags & 4) ? 100 : 8192);
    const int n = dec->GetFrame(dst.data(), static_cast<int>(dst.size()));
    if (n < 0 || n > static_cast<int>(dst.size())) std::abort();
    if (flags & 8) dec->Reset();
  }
  return 0;
}
