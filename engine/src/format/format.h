// The audio packet header: a reader of header versions 0 to 4 that parses a packet into a
// caller-owned parse state and then hands out its frames one by one, and writers of versions 3
// and 4. Free functions over caller-owned records: no allocation, no locks, reentrant. Every
// length read from a packet is checked against the bytes the packet has.
//
// Byte 0 bits 7-4 hold the frame type and byte 1 bits 3-0 the header version in every version;
// multi-byte fields are big-endian.
#pragma once
#include <cstdint>

constexpr uint32_t FMT_MAGIC_CODE = 0x12345678;
constexpr uint8_t FMT_TYPE_AUD = 0;  // audio frame; type 1 is a command frame
constexpr uint8_t FMT_TYPE_CMD = 1;
constexpr uint32_t FMT_CMD_EOS = 1;    // end of stream
constexpr uint32_t FMT_CMD_V1PCK = 2;  // data: a list of [32-bit length][wrapped packet]
constexpr int FMT_HDR_V0 = 8;
constexpr int FMT_HDR_V1 = 10;
constexpr int FMT_HDR_V2_MIN = 3;
constexpr int FMT_HDR_V3_MIN = 3;
constexpr int FMT_HDR_V4_MIN = 3;

// Option bits of versions 2 and 4.
constexpr uint8_t FMT_OPT_FIELD1 = 0x80;       // 32-bit field 1
constexpr uint8_t FMT_OPT_LEN = 0x40;          // every frame is preceded by its length
constexpr uint8_t FMT_OPT_WLEN = 0x20;         // frame lengths are 2 bytes (else 1)
constexpr uint8_t FMT_OPT_FIELD2 = 0x10;       // field 2
constexpr uint8_t FMT_OPT_FIELD2_WIDE = 0x08;  // field 2 is 32 bits (else 16)
constexpr uint8_t FMT_OPT_CODEC = 0x04;        // codec byte
constexpr uint8_t FMT_OPT_FRAMES = 0x02;       // frames-per-packet byte
constexpr uint8_t FMT_OPT_FEC = 0x01;          // an FEC block follows the frame list

// Option bits of version 3.
constexpr uint8_t FMT_V3_EXT = 0x80;     // extension bytes follow the options
constexpr uint8_t FMT_V3_LEN = 0x40;     // 1-byte frame lengths
constexpr uint8_t FMT_V3_FRAMES = 0x20;  // frames byte
constexpr uint8_t FMT_V3_CODEC = 0x10;   // codec byte
constexpr uint8_t FMT_V3_WLEN = 0x08;    // 2-byte frame lengths
constexpr uint8_t FMT_V3_FIELD3 = 0x04;  // 16-bit field 3
constexpr uint8_t FMT_V3_FIELD2 = 0x02;  // 32-bit field 2
constexpr uint8_t FMT_V3_FIELD1 = 0x01;  // 32-bit field 1

// Parse state.
struct FmtFrame {
  uint8_t cOptions;
  uint8_t cType;
  uint8_t cVersion;
  uint32_t nField1;
  uint32_t nField2;
  uint8_t cSubA;  // version 2 only, not interpreted
  uint8_t cSubB;
  uint8_t cChannels;
  uint8_t cSampleRateIdx;
  uint8_t cCodec;  // codec number of the codec byte
  uint8_t cFramesPerPacket;
  uint32_t nCmd;
  int16_t sField3;  // version 3 only
  uint32_t nInitialized;
  int32_t status;
  const uint8_t* buf;
  int32_t nMaxLen;
  const uint8_t* ptr;
  int32_t nLeft;
  uint32_t nPayload;  // command body length of versions 0 and 1
};

// Header description for the writers.
struct FmtInfo {
  uint32_t nSize;  // 24; not read
  uint8_t cOptions;
  uint8_t cType;
  uint8_t cReserved[2];
  uint32_t nField1;
  uint32_t nField2;
  uint8_t cChannels;  // 2 or more means stereo
  uint8_t cSampleRateIdx;
  uint8_t cCodec;
  uint8_t cFramesPerPacket;
  uint16_t sField3;  // version 3 only
  uint8_t cReserved2[2];
};

// Write state.
struct FmtEnc {
  uint32_t nInitialized;
  uint32_t nOptions;
  uint8_t* buf;
  int32_t nLen;
  uint8_t* ptr;
  int32_t nLeft;
  bool bWLen;
  bool bLen;
  int32_t status;
};

// 0 ready, -2 short or inconsistent header, -3 unknown version, -4 malformed command body.
int fmt_parse(const uint8_t* buf, int nLen, FmtFrame* frm);
// 0 with the next frame, 1 when no frame is left, or a negative status.
int fmt_get_frame(FmtFrame* frm, const uint8_t** ppBuf, int* pnLen);
bool fmt_is_audio(const FmtFrame* frm);
bool fmt_is_eos(const FmtFrame* frm);
int fmt_sample_rate(int index);
// Version 4: n unchanged; other versions: a sample count in 100-ns units.
int64_t fmt_time_units(const FmtFrame* frm, int64_t n);
// Engine codec id of a 4-bit codec number (0 for the invalid numbers above 12).
int fmt_codec_id(int codecNumber);

// Worst-case packet size for nFrmCnt frames of nTotalPayload bytes in all.
int fmt_enc_size_v3(const FmtInfo* info, int nFrmCnt, int nTotalPayload);
int fmt_enc_size_v4(const FmtInfo* info, int nFrmCnt, int nTotalPayload);
// 0, or -1 when the header does not fit the buffer.
int fmt_enc_init_v4(const FmtInfo* info, uint8_t* buf, int nLen, FmtEnc* enc);
int fmt_enc_init_v3(const FmtInfo* info, uint8_t* buf, int nLen, FmtEnc* enc);
// 0, or -1 when the frame does not fit (status -1) or its length cannot be written.
int fmt_enc_add_payload(FmtEnc* enc, const uint8_t* payload, int nLen);
// As fmt_enc_add_payload, but a frame that does not fit leaves the status alone.
int fmt_enc_add_payload_v3(FmtEnc* enc, const uint8_t* payload, int nLen);
int fmt_enc_get_len(FmtEnc* enc, int* pnLen);
// Writes the terminating zero length (version 3).
int fmt_enc_finish(FmtEnc* enc, int* pnLen);
// A version-3 end-of-stream command packet.
int fmt_build_eos(const FmtInfo* info, uint8_t* buf, int nLen, int* pnLen);
// A version-4 end-of-stream command packet.
int fmt_build_cmd_v4(const FmtInfo* info, uint8_t* buf, int nLen, int* pnLen);

// The codec's check hook: reports a failed condition through the debugger output (the first
// 64 reports of the process, as outside packets can fail checks at any rate) and returns.
void fmt_assert(bool condition, const char* text, const char* file, int line);
// The condition text of the last failed check, or null.
const char* fmt_last_assert();
