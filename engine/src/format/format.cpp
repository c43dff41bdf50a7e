/*
 * Reads and writes audio packets that carry a type, a version, optional fields and a list of
 * frames. fmt_parse picks a reader by version and leaves a cursor (ptr, nLeft) at the body, from
 * which repeated fmt_get_frame calls take frames until one returns 1. Writing goes the other way:
 * an init call lays down the header, add calls append frames, and fmt_enc_finish or
 * fmt_enc_get_len reports the size. Both sides work inside the caller's buffer, so it has to
 * outlive the FmtFrame or FmtEnc. Errors stay in the status field. Assertions only report, which
 * is why the checks are repeated as plain conditions after them.
 */
#include "engine/src/format/format.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"

// One plain call expression, so it can stand alone after an if. The condition is evaluated once
// and handed over with its source text.
#define FMT_ASSERT(cond) fmt_assert((cond), #cond, __FILE__, __LINE__)

namespace {

// Holds the pointer, not a copy, so the text must live as long as the program. FMT_ASSERT passes a
// string literal.
std::atomic<const char*> g_lastAssert{nullptr};
std::atomic<int> g_assertReports{0};
constexpr int kMaxAssertReports = 64;

// Sample rates by sample-rate index.
constexpr int kSampleRates[8] = {8000, 0, 16000, 0, 24000, 0, 32000, 48000};
// Engine codec ids by codec number.
constexpr int kCodecIds[13] = {4098, 4099, 4100, 4101, 4097, 4102, 4103, 4104, 4105, 4106, 4107, 4108, 4109};
constexpr int kCodecCount = 13;

// Numbers in the packets are big-endian and are put together byte by byte, so neither the
// alignment of p nor the host's byte order matters.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift: a first byte of 0x80 or more shifted by 24
  // as an int would reach the sign bit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
// Writes the low 16 bits of v and returns the position after them, so that writes can be chained.
uint8_t* PutBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}
uint8_t* PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, v >> 16);
  return PutBe16(p + 2, v);
}

// Default frames per packet by codec number and sample-rate index: 1 everywhere.
uint8_t DefaultFrames(int codec, int rateIdx) {
  static const uint8_t kTable[13][8] = {
      {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 1}};
  // The codec number comes from a 4-bit field and can reach 15, past the table's 13 rows; such a
  // value uses row 0.
  return kTable[codec < kCodecCount ? codec : 0][rateIdx < 8 ? rateIdx : 0];
}

// Bit 7 is stereo, bits 4 to 6 the sample-rate index, bits 0 to 3 the codec number. 0xF1 gives 2
// channels, index 7 (48000) and codec 1.
void ReadCodecByte(FmtFrame* frm, uint8_t b) {
  frm->cChannels = (b & 0x80) ? 2 : 1;
  frm->cSampleRateIdx = (b >> 4) & 0x07;
  frm->cCodec = b & 0x0F;
}

// The inverse of ReadCodecByte. There is a single channel bit, so any count of 2 or more is
// written as stereo and reads back as 2.
uint8_t CodecByte(const FmtInfo& info) {
  return static_cast<uint8_t>((info.cChannels >= 2 ? 0x80 : 0) | ((info.cSampleRateIdx & 7) << 4) |
                              (info.cCodec & 15));
}

// Bytes of a frame length field in a version's frame list.
int LenSize(uint8_t version, uint8_t options) {
  // In version 3 the wide flag is enough by itself for 2-byte lengths; in the other versions it
  // counts only together with the length flag. 0 means the frames carry no lengths.
  if (version == 3) return (options & FMT_V3_WLEN) ? 2 : (options & FMT_V3_LEN) ? 1 : 0;
  return (options & FMT_OPT_LEN) ? ((options & FMT_OPT_WLEN) ? 2 : 1) : 0;
}

int ReadLen(const uint8_t* p, int size) { return size == 2 ? Be16(p) : p[0]; }

// Records the error in the frame as well as returning it, so later fmt_get_frame calls repeat it
// instead of reading on.
int Fail(FmtFrame* frm, int status) {
  frm->status = status;
  return status;
}

// Command body of versions 0 and 1: [32-bit length L][32-bit command][L - 4 bytes of data].
int ReadCommandV01(FmtFrame* frm) {
  FMT_ASSERT(frm->nLeft >= 8);
  if (frm->nLeft < 8) return Fail(frm, -4);
  frm->nPayload = Be32(frm->ptr);
  FMT_ASSERT(frm->nPayload >= 4);
  FMT_ASSERT(static_cast<int64_t>(frm->nPayload) <= frm->nLeft - 4);
  // L counts the command and its data but not itself. With 20 bytes left, L may be 4 to 16. The
  // comparison is made in 64 bits, so a length with its top bit set is refused too.
  if (frm->nPayload < 4 || static_cast<int64_t>(frm->nPayload) > frm->nLeft - 4) return Fail(frm, -4);
  frm->nCmd = Be32(frm->ptr + 4);
  if (frm->cVersion == 0) {
    FMT_ASSERT(frm->nCmd == FMT_CMD_EOS);
  } else {
    FMT_ASSERT((frm->nCmd == FMT_CMD_EOS) || (frm->nCmd == FMT_CMD_V1PCK));
  }
  frm->ptr += 8;
  // The cursor now covers only the data announced by L: L = 12 leaves 8 bytes, and anything behind
  // them in the buffer is ignored.
  frm->nLeft = static_cast<int32_t>(frm->nPayload) - 4;
  return 0;
}

// Command of versions 2 to 4: the first 4 bytes of the first frame; the cursor stays put.
int ReadCommandV234(FmtFrame* frm) {
  const int lsz = LenSize(frm->cVersion, frm->cOptions);
  const uint8_t* body = frm->ptr;
  if (lsz > 0) {
    if (frm->nLeft < lsz) return Fail(frm, -4);
    const int len = ReadLen(frm->ptr, lsz);
    // The length has to cover the 4 command bytes and end inside the packet. With 10 bytes left
    // and 2-byte lengths, 4 to 8 pass.
    if (len < 4 || len > frm->nLeft - lsz) return Fail(frm, -4);
    body += lsz;
  } else if (frm->nLeft < 4) {
    return Fail(frm, -4);
  }
  frm->nCmd = Be32(body);
  return 0;
}

int ParseV01(FmtFrame* frm) {
  const bool v0 = frm->cVersion == 0;
  const int hdr = v0 ? FMT_HDR_V0 : FMT_HDR_V1;
  if (frm->nMaxLen < hdr || frm->cType > 1) return Fail(frm, -2);
  const uint8_t* b = frm->buf;
  // Version 0 has a 2-byte first field and its second at byte 4; version 1 has 4 bytes for the
  // first and its second at byte 6.
  frm->nField1 = v0 ? Be16(b + 2) : Be32(b + 2);
  frm->nField2 = v0 ? Be32(b + 4) : Be32(b + 6);
  frm->cOptions = 0x9E;
  frm->cChannels = 1;
  frm->cFramesPerPacket = DefaultFrames(0, 0);
  frm->ptr = b + hdr;
  frm->nLeft = frm->nMaxLen - hdr;
  FMT_ASSERT((frm->ptr - frm->buf) == (v0 ? FMT_HDR_V0 : FMT_HDR_V1));
  return frm->cType == 1 ? ReadCommandV01(frm) : 0;
}

// Versions 2 and 4 differ in where the options sit and in the order of the fields.
int ParseV24(FmtFrame* frm) {
  const uint8_t* b = frm->buf;
  const bool v2 = frm->cVersion == 2;
  FMT_ASSERT(frm->nMaxLen >= (v2 ? FMT_HDR_V2_MIN : FMT_HDR_V4_MIN));
  uint8_t o;
  int pos;
  if (v2) {
    o = b[2];
    frm->cSubA = b[0] & 0x0F;
    frm->cSubB = b[1] >> 4;
    pos = 3;
  } else {
    // Version 4 splits the options over two bytes: the low half of byte 0 is their high half, the
    // high half of byte 1 their low half. Bytes 0x1A 0xC4 mean type 1, options 0xAC, version 4.
    o = static_cast<uint8_t>(((b[0] & 0x0F) << 4) | (b[1] >> 4));
    pos = 2;
  }
  frm->cOptions = o;
  const int field2Size = (o & FMT_OPT_FIELD2) ? ((o & FMT_OPT_FIELD2_WIDE) ? 4 : 2) : 0;
  // The whole header is measured before any optional field is read, so the reads below need no
  // bounds checks. A new optional field must be counted here as well.
  const int need = pos + ((o & FMT_OPT_CODEC) ? 1 : 0) + ((o & FMT_OPT_FIELD1) ? 4 : 0) +
                   ((o & FMT_OPT_FRAMES) ? 1 : 0) + field2Size;
  if (frm->nMaxLen < need || frm->cType > 1) return Fail(frm, -2);
  frm->cChannels = 1;
  // Version 4 has the codec byte ahead of the two fields, version 2 behind them, hence the two
  // mirrored conditions.
  if (!v2 && (o & FMT_OPT_CODEC)) ReadCodecByte(frm, b[pos++]);
  if (o & FMT_OPT_FIELD1) {
    frm->nField1 = Be32(b + pos);
    pos += 4;
  }
  if (field2Size) {
    frm->nField2 = field2Size == 4 ? Be32(b + pos) : Be16(b + pos);
    pos += field2Size;
  }
  if (v2 && (o & FMT_OPT_CODEC)) ReadCodecByte(frm, b[pos++]);
  // Has to come after the codec byte in both versions, since the default is looked up by codec and
  // rate. Without a codec byte both are still 0 from fmt_parse.
  frm->cFramesPerPacket = (o & FMT_OPT_FRAMES) ? b[pos++] : DefaultFrames(frm->cCodec, frm->cSampleRateIdx);
  frm->ptr = b + pos;
  frm->nLeft = frm->nMaxLen - pos;
  return frm->cType == 1 ? ReadCommandV234(frm) : 0;
}

// Bytes of extension data announced by one flag byte; 0x15 gives 4 + 2 + 1 = 7. Bit 7 adds
// nothing: it says that another flag byte follows.
int ExtensionBytes(uint8_t e) {
  return ((e & 0x01) ? 4 : 0) + ((e & 0x02) ? 4 : 0) + ((e & 0x04) ? 2 : 0) + ((e & 0x08) ? 2 : 0) +
         ((e & 0x10) ? 1 : 0) + ((e & 0x20) ? 1 : 0) + ((e & 0x40) ? 1 : 0);
}

int ParseV3(FmtFrame* frm) {
  const uint8_t* b = frm->buf;
  FMT_ASSERT(frm->nMaxLen >= FMT_HDR_V3_MIN);
  const uint8_t o = b[2];
  frm->cOptions = o;
  const int fixed = ((o & FMT_V3_FIELD3) ? 2 : 0) + ((o & FMT_V3_CODEC) ? 1 : 0) +
                    ((o & FMT_V3_FRAMES) ? 1 : 0) + ((o & FMT_V3_FIELD2) ? 4 : 0) +
                    ((o & FMT_V3_FIELD1) ? 4 : 0);
  // A first check on the fixed fields alone; the one after the extension flags repeats it with the
  // flag bytes and the extension data included.
  if (frm->nMaxLen < 3 + fixed || frm->cType > 2) return Fail(frm, -2);
  int pos = 3;
  int skip = 0;
  // The flag bytes stand directly behind the options, but the data they announce comes after the
  // fixed fields. So the sizes are summed here and the data is stepped over at the end.
  if (o & FMT_V3_EXT) {
    uint8_t e;
    do {
      // A chain whose last byte still has bit 7 set would otherwise run past the end of the
      // packet.
      if (pos >= frm->nMaxLen) return Fail(frm, -2);
      e = b[pos++];
      skip += ExtensionBytes(e);
    } while (e & 0x80);
  }
  if (frm->nMaxLen - pos < fixed + skip) return Fail(frm, -2);
  frm->cChannels = 1;
  frm->cFramesPerPacket = 0;
  bool framesByte = false;
  if (o & FMT_V3_FRAMES) {
    frm->cFramesPerPacket = b[pos++];
    framesByte = true;
  }
  if (o & FMT_V3_CODEC) ReadCodecByte(frm, b[pos++]);
  // Here the frames byte precedes the codec byte, so the default has to wait until codec and rate
  // are known. The flag keeps a transmitted 0 from being replaced.
  if (!framesByte) frm->cFramesPerPacket = DefaultFrames(frm->cCodec, frm->cSampleRateIdx);
  // -1 here and 0xFFFFFFFF in nField1 stand for an absent field. A packet that carries those very
  // values looks the same to the caller.
  frm->sField3 = -1;
  if (o & FMT_V3_FIELD3) {
    frm->sField3 = static_cast<int16_t>(Be16(b + pos));
    pos += 2;
  }
  if (o & FMT_V3_FIELD2) {
    frm->nField2 = Be32(b + pos);
    pos += 4;
  }
  frm->nField1 = 0xFFFFFFFFu;
  if (o & FMT_V3_FIELD1) {
    frm->nField1 = Be32(b + pos);
    pos += 4;
  }
  pos += skip;
  frm->ptr = b + pos;
  frm->nLeft = frm->nMaxLen - pos;
  return frm->cType == 1 ? ReadCommandV234(frm) : 0;
}

// The rest of the packet as one frame.
int TakeRest(FmtFrame* frm, const uint8_t** ppBuf, int* pnLen) {
  // The first call takes everything, so a second one finds nothing left and returns 1, the end of
  // the list.
  if (frm->nLeft <= 0) return 1;
  *ppBuf = frm->ptr;
  *pnLen = frm->nLeft;
  frm->ptr += frm->nLeft;
  frm->nLeft = 0;
  return 0;
}

// The next frame of a list in which each frame is preceded by its length.
int TakeLengthFrame(FmtFrame* frm, int lsz, const uint8_t** ppBuf, int* pnLen) {
  if (lsz == 0) return TakeRest(frm, ppBuf, pnLen);
  if (frm->nLeft <= 0) return 1;
  if (frm->nLeft < lsz) return Fail(frm, -2);
  const int len = ReadLen(frm->ptr, lsz);
  if (len == 0) {
    frm->nLeft = 0;  // the zero length ends the list; what follows is no frame
    return 1;
  }
  // A frame reaching past the packet sets the status, so it ends the reading for good, while
  // frames already handed out stay valid.
  if (len > frm->nLeft - lsz) return Fail(frm, -2);
  *ppBuf = frm->ptr + lsz;
  *pnLen = len;
  frm->ptr += lsz + len;
  frm->nLeft -= lsz + len;
  return 0;
}

// The next wrapped packet of a version-1 packet list: [32-bit length][packet].
int TakeWrapped(FmtFrame* frm, const uint8_t** ppBuf, int* pnLen) {
  // No bytes left is a normal end; 1 to 3 stray bytes cannot hold a length and are an error.
  if (frm->nLeft < 4) return frm->nLeft > 0 ? Fail(frm, -4) : 1;
  const uint32_t len = Be32(frm->ptr);
  if (len == 0) {
    frm->nLeft = 0;
    return 1;
  }
  if (static_cast<int64_t>(len) > frm->nLeft - 4) return Fail(frm, -4);
  *ppBuf = frm->ptr + 4;
  *pnLen = static_cast<int>(len);
  frm->ptr += 4 + len;
  frm->nLeft -= 4 + static_cast<int32_t>(len);
  return 0;
}

}  // namespace

void fmt_assert(bool condition, const char* text, const char* file, int line) {
  if (condition) return;
  g_lastAssert.store(text, std::memory_order_relaxed);
  // Only the first 64 failures are printed, so a bad stream cannot flood the debug output. Later
  // ones still update the text returned by fmt_last_assert.
  if (g_assertReports.fetch_add(1, std::memory_order_relaxed) >= kMaxAssertReports) return;
  char msg[512];
  std::snprintf(msg, sizeof(msg), "[ASSERT] [%s] @[%s] #[%d]\n", text ? text : "", file ? file : "", line);
  platform::OutputDebugText(msg);
}

const char* fmt_last_assert() { return g_lastAssert.load(std::memory_order_relaxed); }

int fmt_parse(const uint8_t* buf, int nLen, FmtFrame* frm) {
  FMT_ASSERT(frm);
  if (!frm) return -1;
  // Readers set only the fields a packet carries and rely on this zeroing for the rest, the status
  // included.
  std::memset(frm, 0, sizeof(*frm));
  frm->nInitialized = FMT_MAGIC_CODE;
  frm->buf = buf;
  frm->nMaxLen = nLen;
  FMT_ASSERT(buf);
  FMT_ASSERT(nLen);
  // No data is not an error: the status stays 0 and nothing is left to read.
  if (!buf || nLen == 0) {
    frm->nMaxLen = 0;
    return 0;
  }
  FMT_ASSERT(nLen >= 0);
  // Also catches a negative length. The 3 bytes guaranteed here let the readers look at bytes 0 to
  // 2 without checking.
  if (nLen < 3) return Fail(frm, -2);
  frm->cType = buf[0] >> 4;
  frm->cVersion = buf[1] & 0x0F;
  switch (frm->cVersion) {
    case 0:
    case 1: return ParseV01(frm);
    case 2:
    case 4: return ParseV24(frm);
    case 3: return ParseV3(frm);
    default: return Fail(frm, -3);
  }
}

int fmt_get_frame(FmtFrame* frm, const uint8_t** ppBuf, int* pnLen) {
  FMT_ASSERT(frm);
  FMT_ASSERT(ppBuf);
  FMT_ASSERT(pnLen);
  if (!frm || !ppBuf || !pnLen) return -1;
  *ppBuf = nullptr;
  *pnLen = 0;
  FMT_ASSERT(frm->nInitialized == FMT_MAGIC_CODE);
  if (frm->nInitialized != FMT_MAGIC_CODE) return -1;
  // A failed parse or an earlier bad frame is returned again on each call. The end of a list is
  // not kept here; it shows as nLeft being 0.
  if (frm->status != 0) return frm->status;
  switch (frm->cVersion) {
    case 0:
      FMT_ASSERT(frm->cType == FMT_TYPE_AUD);
      if (frm->cType != FMT_TYPE_AUD) return -1;
      return TakeRest(frm, ppBuf, pnLen);
    case 1:
      if (frm->cType == FMT_TYPE_AUD) return TakeRest(frm, ppBuf, pnLen);
      if (frm->cType == FMT_TYPE_CMD) return TakeWrapped(frm, ppBuf, pnLen);
      return -1;
    default: return TakeLengthFrame(frm, LenSize(frm->cVersion, frm->cOptions), ppBuf, pnLen);
  }
}

bool fmt_is_audio(const FmtFrame* frm) {
  return frm && (frm->cType == FMT_TYPE_AUD || (frm->cType == FMT_TYPE_CMD && frm->nCmd == FMT_CMD_V1PCK));
}

bool fmt_is_eos(const FmtFrame* frm) { return frm && frm->cType == FMT_TYPE_CMD && frm->nCmd == FMT_CMD_EOS; }

// The mask keeps every index inside the table; indexes without a rate give 0, which a caller must
// not divide by.
int fmt_sample_rate(int index) { return kSampleRates[index & 7]; }

int fmt_codec_id(int codecNumber) {
  return codecNumber >= 0 && codecNumber < kCodecCount ? kCodecIds[codecNumber] : 0;
}

// Converts a count of samples to units of 100 ns by the frame's rate: 960 samples at 48000 Hz are
// 960 * 625 / 3 = 200000 units, or 20 ms. Multiplying first keeps the precision, and the division
// drops the fraction. Version 4 values pass through unchanged, and a null frame counts as 8000 Hz.
int64_t fmt_time_units(const FmtFrame* frm, int64_t n) {
  if (frm && frm->cVersion == 4) return n;
  switch (frm ? frm->cSampleRateIdx : 0) {
    case 2: return n * 625;
    case 4: return n * 1250 / 3;
    case 6: return n * 625 / 2;
    case 7: return n * 625 / 3;
    default: return n * 1250;
  }
}

namespace {

int HeaderBytesV3(uint8_t o) {
  return ((o & FMT_V3_FRAMES) ? 1 : 0) + ((o & FMT_V3_CODEC) ? 1 : 0) + ((o & FMT_V3_FIELD3) ? 2 : 0) +
         ((o & FMT_V3_FIELD2) ? 4 : 0) + ((o & FMT_V3_FIELD1) ? 4 : 0);
}

int HeaderBytesV4(uint8_t o) {
  return ((o & FMT_OPT_CODEC) ? 1 : 0) + ((o & FMT_OPT_FIELD1) ? 4 : 0) +
         ((o & FMT_OPT_FIELD2) ? ((o & FMT_OPT_FIELD2_WIDE) ? 4 : 2) : 0) + ((o & FMT_OPT_FRAMES) ? 1 : 0);
}

int EncSize(int headerBytes, int lenSize, int wideIfNoLen, int nFrmCnt, int nTotalPayload) {
  const int frames = nFrmCnt > 1 ? nFrmCnt : 1;
  int nLenSize = lenSize;
  // Several frames cannot be told apart without lengths, so the estimate allows for them even when
  // the options have none.
  if (nLenSize == 0 && nFrmCnt > 1) nLenSize = wideIfNoLen;
  // This looks at the average frame size only; the limit for a single frame is enforced in
  // AddPayload.
  FMT_ASSERT((nTotalPayload / frames < 256) || (nLenSize > 1) || ((nFrmCnt == 1) && (nLenSize == 0)));
  // One length per frame plus one for the closing zero. Version 3 without optional fields, 1-byte
  // lengths and 2 frames of 100 bytes in total: 3 + 0 + 100 + 3 = 106.
  return 3 + headerBytes + nTotalPayload + (frames + 1) * nLenSize;
}

int EncLenSize(const FmtEnc* enc) { return enc->bLen ? (enc->bWLen ? 2 : 1) : 0; }

bool EncReady(const FmtEnc* enc) {
  FMT_ASSERT(enc);
  if (!enc) return false;
  FMT_ASSERT(enc->nInitialized == FMT_MAGIC_CODE);
  return enc->nInitialized == FMT_MAGIC_CODE;
}

// Writes one frame; a frame that does not fit is refused, and marks the status when asked.
int AddPayload(FmtEnc* enc, const uint8_t* payload, int nLen, bool markStatus) {
  FMT_ASSERT(enc && payload && (nLen > 0));
  if (!payload || nLen <= 0 || !EncReady(enc)) return -1;
  const int nLenSize = EncLenSize(enc);
  // A frame longer than its length field can say would corrupt the frame list.
  if (nLenSize > 0 && nLen >= (1 << (8 * nLenSize))) {
    if (markStatus) enc->status = -1;
    return -1;
  }
  FMT_ASSERT(nLen + nLenSize <= enc->nLeft);
  // Nothing has been written yet at this point, so a refused frame leaves the cursor and the bytes
  // before it intact.
  if (nLen + nLenSize > enc->nLeft) {
    if (markStatus) enc->status = -1;
    return -1;
  }
  if (nLenSize == 2) {
    enc->ptr = PutBe16(enc->ptr, static_cast<uint32_t>(nLen));
  } else if (nLenSize == 1) {
    *enc->ptr++ = static_cast<uint8_t>(nLen);
  }
  std::memcpy(enc->ptr, payload, static_cast<size_t>(nLen));
  enc->ptr += nLen;
  enc->nLeft -= nLen + nLenSize;
  return 0;
}

// Common start of both writers: 0, or -1 when the header does not fit.
int EncStart(const FmtInfo* info, uint8_t* buf, int nLen, FmtEnc* enc, int headerBytes) {
  FMT_ASSERT(enc);
  if (!enc) return -1;
  std::memset(enc, 0, sizeof(*enc));
  enc->nInitialized = FMT_MAGIC_CODE;
  enc->buf = buf;
  enc->nLen = nLen;
  enc->ptr = buf;
  FMT_ASSERT(info);
  FMT_ASSERT(buf);
  if (!info || !buf || nLen < headerBytes) {
    enc->status = -1;
    // With no room left, every later attempt to add a frame to this writer is refused.
    enc->nLeft = 0;
    return -1;
  }
  enc->nLeft = nLen;
  return 0;
}

}  // namespace

// The size to reserve before fmt_enc_init_v3, closing zero included; 0 when there is no info.
int fmt_enc_size_v3(const FmtInfo* info, int nFrmCnt, int nTotalPayload) {
  if (!info) return 0;
  const uint8_t o = info->cOptions;
  return EncSize(HeaderBytesV3(o), LenSize(3, o), 2, nFrmCnt, nTotalPayload);
}

int fmt_enc_size_v4(const FmtInfo* info, int nFrmCnt, int nTotalPayload) {
  if (!info) return 0;
  const uint8_t o = info->cOptions;
  return EncSize(HeaderBytesV4(o), LenSize(4, o), (o & FMT_OPT_WLEN) ? 2 : 1, nFrmCnt, nTotalPayload);
}

int fmt_enc_init_v4(const FmtInfo* info, uint8_t* buf, int nLen, FmtEnc* enc) {
  const int headerBytes = info ? 2 + HeaderBytesV4(info->cOptions) : 0;
  if (info) FMT_ASSERT(fmt_enc_size_v4(info, 1, 0) <= nLen);
  if (EncStart(info, buf, nLen, enc, headerBytes) != 0) return -1;
  const uint8_t o = info->cOptions;
  enc->nOptions = o;
  uint8_t* p = buf;
  *p++ = static_cast<uint8_t>((info->cType << 4) | (o >> 4));
  *p++ = static_cast<uint8_t>(((o & 0x0F) << 4) | 4);
  // The order of these fields must match what ParseV24 reads for version 4: codec, first field,
  // second field, frames.
  if (o & FMT_OPT_CODEC) *p++ = CodecByte(*info);
  if (o & FMT_OPT_FIELD1) p = PutBe32(p, info->nField1);
  // The narrow form keeps only the low 16 bits of the field.
  if (o & FMT_OPT_FIELD2) p = (o & FMT_OPT_FIELD2_WIDE) ? PutBe32(p, info->nField2) : PutBe16(p, info->nField2);
  if (o & FMT_OPT_FRAMES) *p++ = info->cFramesPerPacket;
  enc->ptr = p;
  enc->nLeft = nLen - headerBytes;
  enc->bLen = (o & FMT_OPT_LEN) != 0;
  enc->bWLen = (o & FMT_OPT_WLEN) != 0;
  return 0;
}

int fmt_enc_init_v3(const FmtInfo* info, uint8_t* buf, int nLen, FmtEnc* enc) {
  const int headerBytes = info ? 3 + HeaderBytesV3(info->cOptions) : 0;
  if (info) {
    FMT_ASSERT(fmt_enc_size_v3(info, 1, 0) <= nLen);
    FMT_ASSERT(!(info->cOptions & 0x80));
  }
  if (EncStart(info, buf, nLen, enc, headerBytes) != 0) return -1;
  const uint8_t o = info->cOptions;
  // This writer writes no extension bytes: a packet announcing them would be misread.
  if (o & FMT_V3_EXT) {
    enc->status = -1;
    enc->nLeft = 0;
    return -1;
  }
  const uint8_t codec = CodecByte(*info);
  // Keeps the sample-rate index above the 8 option bits, in bits 8 to 10: index 7 adds 0x700. The
  // options byte in the packet stays as given.
  enc->nOptions = o | ((codec & 0x70u) << 4);
  uint8_t* p = buf;
  *p++ = static_cast<uint8_t>(info->cType << 4);
  *p++ = 3;
  *p++ = o;
  // The same order as in ParseV3; a change on one side needs the other.
  if (o & FMT_V3_FRAMES) *p++ = info->cFramesPerPacket;
  if (o & FMT_V3_CODEC) *p++ = codec;
  if (o & FMT_V3_FIELD3) p = PutBe16(p, info->sField3);
  if (o & FMT_V3_FIELD2) p = PutBe32(p, info->nField2);
  if (o & FMT_V3_FIELD1) p = PutBe32(p, info->nField1);
  enc->ptr = p;
  enc->nLeft = nLen - headerBytes;
  // The reader takes 0x08 alone as 2-byte lengths too; the writer follows it.
  enc->bLen = (o & (FMT_V3_LEN | FMT_V3_WLEN)) != 0;
  enc->bWLen = (o & FMT_V3_WLEN) != 0;
  return 0;
}

// A frame refused for its size marks the writer as failed, so the final call returns -1 even if
// later frames fit.
int fmt_enc_add_payload(FmtEnc* enc, const uint8_t* payload, int nLen) {
  return AddPayload(enc, payload, nLen, true);
}

// A refused frame leaves the status alone: the caller can try a shorter one or finish the packet
// with what it has.
int fmt_enc_add_payload_v3(FmtEnc* enc, const uint8_t* payload, int nLen) {
  return AddPayload(enc, payload, nLen, false);
}

// Reports the bytes written so far without closing the list, so frames can still be added. If no
// room is left for a closing length, the writer is marked as failed.
int fmt_enc_get_len(FmtEnc* enc, int* pnLen) {
  FMT_ASSERT(pnLen);
  if (!pnLen || !EncReady(enc)) return -1;
  FMT_ASSERT(enc->nLeft >= 0);
  *pnLen = static_cast<int>(enc->ptr - enc->buf);
  FMT_ASSERT(((enc->bLen) ? ((enc->bWLen) ? 2 : 1) : 0) <= enc->nLeft);
  if (EncLenSize(enc) > enc->nLeft) enc->status = -1;
  return enc->status;
}

int fmt_enc_finish(FmtEnc* enc, int* pnLen) {
  FMT_ASSERT(pnLen);
  if (!pnLen || !EncReady(enc)) return -1;
  const int nLenSize = EncLenSize(enc);
  FMT_ASSERT(nLenSize <= enc->nLeft);
  if (nLenSize > enc->nLeft) {
    enc->status = -1;
  } else if (enc->status == 0) {
    // The zero length tells TakeLengthFrame to stop, even if more bytes follow in the buffer.
    // Without length fields this writes nothing. Call it once: with room left, a second call
    // appends another zero.
    std::memset(enc->ptr, 0, static_cast<size_t>(nLenSize));
    enc->ptr += nLenSize;
    enc->nLeft -= nLenSize;
  }
  *pnLen = static_cast<int>(enc->ptr - enc->buf);
  return enc->status;
}

namespace {
// The command as a 4-byte big-endian number, the form ReadCommandV234 reads from the first frame.
const uint8_t kEosCommand[4] = {0, 0, 0, FMT_CMD_EOS};
}

int fmt_build_eos(const FmtInfo* info, uint8_t* buf, int nLen, int* pnLen) {
  if (!info || !pnLen) return -1;
  // Works on a copy, so the caller's info keeps its type.
  FmtInfo eos = *info;
  eos.cType = FMT_TYPE_CMD;
  FmtEnc enc;
  if (fmt_enc_init_v3(&eos, buf, nLen, &enc) != 0) return -1;
  if (fmt_enc_add_payload_v3(&enc, kEosCommand, sizeof(kEosCommand)) != 0) return -1;
  return fmt_enc_finish(&enc, pnLen);
}

int fmt_build_cmd_v4(const FmtInfo* info, uint8_t* buf, int nLen, int* pnLen) {
  if (!info || !pnLen) return -1;
  FmtInfo cmd = *info;
  cmd.cType = FMT_TYPE_CMD;
  // The low three option bits are cleared for the command packet, whatever the caller had set; the
  // other options and their fields are kept.
  cmd.cOptions &= 0xF8;
  FmtEnc enc;
  if (fmt_enc_init_v4(&cmd, buf, nLen, &enc) != 0) return -1;
  if (fmt_enc_add_payload(&enc, kEosCommand, sizeof(kEosCommand)) != 0) return -1;
  // Takes the length without closing the list, unlike fmt_build_eos: the packet ends right after
  // the command.
  return fmt_enc_get_len(&enc, pnLen);
}
