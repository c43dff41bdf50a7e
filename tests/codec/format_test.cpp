// The audio packet header: byte layouts both ways, frame iteration and malformed packets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/src/format/format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pins the wire format of audio packets by comparing writer output with literal bytes and by
// parsing literal bytes into an FmtFrame. After a parse returns 0, the frames are pulled one at a
// time with fmt_get_frame, which gives 0 per frame, 1 at the end and a negative code on failure.
// The helpers build a descriptor and drain that iterator into copies, so that tests can compare
// whole frames. The iteration state lives in the FmtFrame, so a new parse starts a new walk and a
// failure sticks until then.
FmtInfo Info(uint8_t options, uint32_t field1 = 0, uint32_t field2 = 0) {
  FmtInfo info{};
  info.nSize = 24;
  info.cOptions = options;
  info.nField1 = field1;
  info.nField2 = field2;
  info.cChannels = 1;
  return info;
}

// Every frame of a parsed packet, and the iterator's final result.
std::vector<Bytes> Frames(FmtFrame* frm, int* last) {
  std::vector<Bytes> frames;
  const uint8_t* p = nullptr;
  int n = 0;
  while ((*last = fmt_get_frame(frm, &p, &n)) == 0) frames.emplace_back(p, p + n);
  return frames;
}

std::vector<Bytes> ParseFrames(const Bytes& packet, int* last, FmtFrame* frm) {
  EXPECT_EQ(fmt_parse(packet.data(), static_cast<int>(packet.size()), frm), 0);
  return Frames(frm, last);
}

}  // namespace

TEST(PacketHeader, ShortUnknownAndEmptyPackets) {
  FmtFrame frm;
  const uint8_t two[] = {0x00, 0x04};
  EXPECT_EQ(fmt_parse(two, 2, &frm), -2);
  const uint8_t v5[] = {0x00, 0x05, 0x00, 0x00};
  EXPECT_EQ(fmt_parse(v5, 4, &frm), -3);
  const uint8_t* p;
  int n;
  EXPECT_EQ(fmt_get_frame(&frm, &p, &n), -3) << "a failed parse stays failed";
  // No data, either a null pointer or size 0, is a valid empty frame rather than a short packet,
  // so the iterator reports the end at once.
  EXPECT_EQ(fmt_parse(nullptr, 10, &frm), 0);
  EXPECT_EQ(fmt_get_frame(&frm, &p, &n), 1) << "an empty frame has no frames";
  EXPECT_EQ(fmt_parse(v5, 0, &frm), 0);
  EXPECT_EQ(fmt_parse(v5, 4, nullptr), -1);
  EXPECT_EQ(fmt_get_frame(nullptr, &p, &n), -1);
  FmtFrame junk{};
  EXPECT_EQ(fmt_get_frame(&junk, &p, &n), -1) << "not parsed";
}

// Version 4 with options 0x55 (lengths, 16-bit field 2, codec byte, FEC bit): a 5-byte header
// and 1-byte lengths; 0x75 makes the lengths 2 bytes. Written, then read back.
TEST(PacketHeader, Version4FramesBothWays) {
  const Bytes f1 = {1, 2, 3}, f2(300, 0xAB);
  struct Case {
    uint8_t options;
    Bytes expectHead;
    Bytes frame2;
  } cases[] = {
      {0x55, {0x05, 0x54, 0xA5, 0x12, 0x34, 3, 1, 2, 3}, Bytes(200, 0xAB)},
      {0x75, {0x07, 0x54, 0xA5, 0x12, 0x34, 0, 3, 1, 2, 3}, f2},
  };
  // The options byte is split over the first two bytes: its high half sits under the packet type
  // and its low half above the version, so 0x55 with type 0 and version 4 becomes 0x05 0x54, and
  // 0x75 becomes 0x07 0x54.
  for (const Case& c : cases) {
    FmtInfo info = Info(c.options, 0, 0x00051234);  // field 2 is cut to 16 bits
    // Channels, rate and codec share one byte: channels minus one in the top bit, the rate index
    // in the next three and the codec in the low four. Here 1, 2 and 5 give 0xA5.
    info.cSampleRateIdx = 2;
    info.cCodec = 5;
    info.cChannels = 2;
    Bytes buf(1000);
    FmtEnc enc;
    ASSERT_EQ(fmt_enc_init_v4(&info, buf.data(), static_cast<int>(buf.size()), &enc), 0);
    ASSERT_EQ(fmt_enc_add_payload(&enc, f1.data(), 3), 0);
    ASSERT_EQ(fmt_enc_add_payload(&enc, c.frame2.data(), static_cast<int>(c.frame2.size())), 0);
    int len = 0;
    ASSERT_EQ(fmt_enc_get_len(&enc, &len), 0);
    // The buffer is cut to the written length, so the parser sees only the packet and not the
    // unused zeros, which it would read as the end of the list.
    buf.resize(static_cast<size_t>(len));
    ASSERT_TRUE(std::equal(c.expectHead.begin(), c.expectHead.end(), buf.begin())) << int(c.options);

    FmtFrame frm;
    int last = 0;
    auto frames = ParseFrames(buf, &last, &frm);
    EXPECT_EQ(last, 1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], f1);
    EXPECT_EQ(frames[1], c.frame2);
    EXPECT_EQ(frm.cVersion, 4);
    EXPECT_EQ(frm.cOptions, c.options);
    EXPECT_EQ(frm.nField2, 0x1234u);
    // Options 0x55 and 0x75 carry no field 1, so it reads back as 0.
    EXPECT_EQ(frm.nField1, 0u);
    EXPECT_EQ(frm.cChannels, 2);
    EXPECT_EQ(frm.cSampleRateIdx, 2);
    EXPECT_EQ(fmt_sample_rate(frm.cSampleRateIdx), 16000);
    EXPECT_EQ(fmt_codec_id(frm.cCodec), 4102);
    EXPECT_EQ(frm.cFramesPerPacket, 1);
    EXPECT_TRUE(fmt_is_audio(&frm));
    EXPECT_FALSE(fmt_is_eos(&frm));
  }
}

// The FEC block behind the frame list starts with a zero byte: it ends the list.
TEST(PacketHeader, Version4FrameListEndsAtTheFecBlock) {
  const Bytes packet = {0x05, 0x54, 0x25, 0x00, 0x07, 2, 0xA, 0xB, 1, 0xC, 0x00, 0x10, 0x05, 0x00, 9, 9, 9};
  FmtFrame frm;
  int last = 0;
  auto frames = ParseFrames(packet, &last, &frm);
  EXPECT_EQ(last, 1);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (Bytes{0xA, 0xB}));
  EXPECT_EQ(frames[1], (Bytes{0xC}));
  EXPECT_EQ(fmt_get_frame(&frm, nullptr, nullptr), -1);
}

// The end-of-stream packets of the send path (version 4, options 0xC0) and of the receive
// processor (version 3, options 0x41), written and read back.
TEST(PacketHeader, EndOfStreamPackets) {
  Bytes buf(64);
  int len = 0;
  FmtInfo v4 = Info(0xC7, 0x01020304, 99);  // the codec, frames and FEC bits are dropped
  ASSERT_EQ(fmt_build_cmd_v4(&v4, buf.data(), static_cast<int>(buf.size()), &len), 0);
  // Type 1 and options 0xC0 give 0x1C 0x04, then come field 1, a 1-byte length of 4 and the 32-bit
  // command 1: 2 + 4 + 1 + 4 = 11 bytes.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), (Bytes{0x1C, 0x04, 1, 2, 3, 4, 0x04, 0, 0, 0, 1}));
  FmtFrame frm;
  ASSERT_EQ(fmt_parse(buf.data(), len, &frm), 0);
  EXPECT_EQ(frm.cType, 1);
  EXPECT_EQ(frm.nField1, 0x01020304u);
  EXPECT_EQ(frm.nCmd, FMT_CMD_EOS);
  EXPECT_EQ(frm.cChannels, 1);
  EXPECT_EQ(frm.cCodec, 0);
  EXPECT_TRUE(fmt_is_eos(&frm));
  EXPECT_FALSE(fmt_is_audio(&frm));
  int last = 0;
  auto frames = Frames(&frm, &last);
  ASSERT_EQ(frames.size(), 1u) << "the iterator returns the whole command frame";
  EXPECT_EQ(frames[0], (Bytes{0, 0, 0, 1}));

  FmtInfo v3 = Info(0x41, 0x01020304);
  ASSERT_EQ(fmt_build_eos(&v3, buf.data(), static_cast<int>(buf.size()), &len), 0);
  // Version 3 keeps the options in a byte of their own and closes the list with a zero length: 3 +
  // 4 + 1 + 4 + 1 = 13 bytes.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), (Bytes{0x10, 0x03, 0x41, 1, 2, 3, 4, 0x04, 0, 0, 0, 1, 0}));
  ASSERT_EQ(fmt_parse(buf.data(), len, &frm), 0);
  EXPECT_TRUE(fmt_is_eos(&frm));
  EXPECT_EQ(frm.nField1, 0x01020304u);
  // Fields that the options leave out get defaults: 0 for field 2 but -1 for field 3.
  EXPECT_EQ(frm.nField2, 0u);
  EXPECT_EQ(frm.sField3, -1);

  // The version 4 command is exactly 11 bytes long, yet a buffer of 11 is refused: the writer
  // wants one spare length field behind it.
  EXPECT_EQ(fmt_build_cmd_v4(&v4, buf.data(), 11, &len), -1) << "no room for one more length field";
  EXPECT_EQ(fmt_build_eos(&v3, buf.data(), 12, &len), -1) << "no room for the terminator";
  EXPECT_EQ(fmt_build_eos(&v3, buf.data(), 5, &len), -1);
}

TEST(PacketHeader, Version3FieldsAndExtensionBytes) {
  // Options: extension, 1-byte lengths, frames byte, codec byte, field 3, field 2, field 1;
  // extension byte 0x03 announces 8 bytes to skip after the fixed fields.
  Bytes packet = {0x00, 0x03, 0xF7, 0x03, 4, 0xF2, 0xFF, 0xFE, 0, 0, 0, 9, 0, 0, 0, 7};
  packet.insert(packet.end(), 8, 0xEE);
  packet.insert(packet.end(), {2, 0x55, 0x66, 0});
  FmtFrame frm;
  int last = 0;
  auto frames = ParseFrames(packet, &last, &frm);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (Bytes{0x55, 0x66}));
  EXPECT_EQ(last, 1);
  EXPECT_EQ(frm.cFramesPerPacket, 4);
  EXPECT_EQ(frm.cChannels, 2);
  EXPECT_EQ(frm.cSampleRateIdx, 7);
  EXPECT_EQ(frm.cCodec, 2);
  EXPECT_EQ(frm.sField3, -2);
  EXPECT_EQ(frm.nField2, 9u);
  EXPECT_EQ(frm.nField1, 7u);

  // The extension bytes run past the packet, or announce more than it holds.
  const Bytes endless = {0x00, 0x03, 0x80, 0x81, 0x81};
  EXPECT_EQ(fmt_parse(endless.data(), static_cast<int>(endless.size()), &frm), -2);
  // Extension byte 0x03 asks for 8 bytes to skip, but only 3 follow.
  const Bytes shortSkip = {0x00, 0x03, 0x80, 0x03, 1, 2, 3};
  EXPECT_EQ(fmt_parse(shortSkip.data(), static_cast<int>(shortSkip.size()), &frm), -2);
  const Bytes type3 = {0x30, 0x03, 0x00, 1};
  EXPECT_EQ(fmt_parse(type3.data(), 4, &frm), -2);
}

TEST(PacketHeader, Versions0To2) {
  FmtFrame frm;
  int last = 0;
  // Version 0: 16-bit field 1, 32-bit field 2, the rest is one frame.
  const Bytes v0 = {0x00, 0x00, 0x12, 0x34, 0, 0, 1, 0, 7, 8, 9};
  auto frames = ParseFrames(v0, &last, &frm);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (Bytes{7, 8, 9}));
  EXPECT_EQ(frm.nField1, 0x1234u);
  EXPECT_EQ(frm.nField2, 256u);
  EXPECT_EQ(frm.cOptions, 0x9E);

  // A version-0 command other than end of stream is reported and accepted.
  const Bytes v0cmd = {0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2};
  EXPECT_EQ(fmt_parse(v0cmd.data(), static_cast<int>(v0cmd.size()), &frm), 0);
  // The unexpected command 2 still parses with 0; what it leaves behind is the text of the failed
  // condition in fmt_last_assert.
  ASSERT_NE(fmt_last_assert(), nullptr);
  EXPECT_STREQ(fmt_last_assert(), "frm->nCmd == FMT_CMD_EOS");
  const uint8_t* p;
  int n;
  EXPECT_EQ(fmt_get_frame(&frm, &p, &n), -1) << "version 0 iterates audio only";

  // Version 1: a packet list, each item a complete packet parsed again.
  Bytes v1 = {0x10, 0x01, 0, 0, 0, 1, 0, 0, 0, 2};
  const Bytes inner1 = {0x00, 0x04, 5, 6}, inner2 = {0x00, 0x04, 7};
  // The list body is the 32-bit command 2, then each item behind its 32-bit length, then a zero
  // length: 4 + (4 + 4) + (4 + 3) + 4 = 23 bytes, so its size fits the one-byte cast below.
  Bytes body = {0, 0, 0, 2};
  for (const Bytes* in : {&inner1, &inner2}) {
    body.insert(body.end(), {0, 0, 0, static_cast<uint8_t>(in->size())});
    body.insert(body.end(), in->begin(), in->end());
  }
  body.insert(body.end(), {0, 0, 0, 0});
  v1.insert(v1.end(), {0, 0, 0, static_cast<uint8_t>(body.size())});
  v1.insert(v1.end(), body.begin(), body.end());
  frames = ParseFrames(v1, &last, &frm);
  // A version 1 packet list has the command type (0x10 in its first byte) but counts as audio.
  EXPECT_TRUE(fmt_is_audio(&frm));
  EXPECT_EQ(last, 1);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], inner1);
  FmtFrame inner;
  auto innerFrames = ParseFrames(frames[1], &last, &inner);
  // The inner packet has options 0, so it carries no length fields and everything after its 2
  // header bytes is one frame.
  ASSERT_EQ(innerFrames.size(), 1u);
  EXPECT_EQ(innerFrames[0], (Bytes{7}));

  // Version 2: sub-fields, then field 1, field 2, codec byte, frames byte.
  const Bytes v2 = {0x0A, 0xB2, 0x96, 0, 0, 0, 5, 0, 6, 0x25, 3, 0xAA};
  frames = ParseFrames(v2, &last, &frm);
  EXPECT_EQ(frm.cSubA, 0xA);
  EXPECT_EQ(frm.cSubB, 0xB);
  EXPECT_EQ(frm.nField1, 5u);
  EXPECT_EQ(frm.nField2, 6u);
  EXPECT_EQ(frm.cCodec, 5);
  EXPECT_EQ(frm.cFramesPerPacket, 3);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (Bytes{0xAA}));
}

// Lengths read from a packet never reach past it.
TEST(PacketHeader, MalformedPacketsAreRefused) {
  struct Case {
    const char* what;
    Bytes packet;
    int parse;
    int frame;  // first fmt_get_frame result after a successful parse
  } cases[] = {
      {"v4 header shorter than its options", {0x08, 0x04, 0, 0}, -2, 0},
      {"v4 type 2", {0x20, 0x04, 0}, -2, 0},
      {"v4 frame longer than the packet", {0x04, 0x04, 9, 1, 2}, 0, -2},
      {"v4 2-byte length cut", {0x06, 0x04, 0}, 0, -2},
      {"v4 command shorter than 4 bytes", {0x14, 0x04, 3, 0, 0, 1}, -4, 0},
      {"v3 header shorter than its options", {0x00, 0x03, 0x03, 1, 2}, -2, 0},
      {"v0 short", {0x00, 0x00, 1, 2, 3, 4, 5}, -2, 0},
      {"v0 command body short", {0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}, -4, 0},
      {"v0 command length too big", {0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1}, -4, 0},
      {"v1 command length below 4", {0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1}, -4, 0},
      {"v1 item longer than the rest",
       {0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 2, 0, 0, 0, 9, 1, 2, 3, 4},
       0,
       -4},
      {"v1 item length cut", {0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0}, 0, -4},
  };
  for (const Case& c : cases) {
    FmtFrame frm;
    EXPECT_EQ(fmt_parse(c.packet.data(), static_cast<int>(c.packet.size()), &frm), c.parse) << c.what;
    // Header and command lengths are checked by the parse, but frame and list item lengths only
    // when the iterator reaches them. A frame length of 9 with 2 bytes left therefore parses with
    // 0 and fails with -2 in the first fmt_get_frame.
    if (c.parse != 0) continue;
    const uint8_t* p = nullptr;
    int n = -1;
    EXPECT_EQ(fmt_get_frame(&frm, &p, &n), c.frame) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
    EXPECT_EQ(fmt_get_frame(&frm, &p, &n), c.frame) << c.what << ": the failure sticks";
  }
}

TEST(PacketHeader, WritersRefuseWhatDoesNotFit) {
  Bytes buf(16);
  FmtEnc enc;
  FmtInfo info = Info(0x55);
  ASSERT_EQ(fmt_enc_init_v4(&info, buf.data(), 16, &enc), 0);
  const Bytes big(256, 1);
  EXPECT_EQ(fmt_enc_add_payload(&enc, big.data(), 256), -1) << "too long for a 1-byte length";
  // A failed version 4 add marks the encoder, as fmt_enc_get_len shows below, so a fresh init is
  // needed before the next case.
  ASSERT_EQ(fmt_enc_init_v4(&info, buf.data(), 16, &enc), 0);
  EXPECT_EQ(fmt_enc_add_payload(&enc, big.data(), 10), 0);
  EXPECT_EQ(fmt_enc_add_payload(&enc, big.data(), 1), -1) << "5 + 11 bytes are full";
  int len = 0;
  EXPECT_EQ(fmt_enc_get_len(&enc, &len), -1);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(fmt_enc_add_payload(&enc, nullptr, 1), -1);
  EXPECT_EQ(fmt_enc_add_payload(&enc, big.data(), 0), -1);
  EXPECT_EQ(fmt_enc_init_v4(&info, buf.data(), 4, &enc), -1) << "header does not fit";
  EXPECT_EQ(fmt_enc_add_payload(&enc, big.data(), 1), -1);

  FmtInfo ext = Info(0x80);
  EXPECT_EQ(fmt_enc_init_v3(&ext, buf.data(), 16, &enc), -1) << "the writer writes no extension bytes";

  // A version-3 frame that does not fit is left out without marking the packet.
  FmtInfo v3 = Info(0x40);
  ASSERT_EQ(fmt_enc_init_v3(&v3, buf.data(), 8, &enc), 0);
  // The 3-byte header, the length byte and 5 payload bytes make 9, one too many for 8. With 3
  // payload bytes it is 7, and fmt_enc_finish adds the zero terminator as the eighth.
  EXPECT_EQ(fmt_enc_add_payload_v3(&enc, big.data(), 5), -1);
  EXPECT_EQ(fmt_enc_add_payload_v3(&enc, big.data(), 3), 0);
  EXPECT_EQ(fmt_enc_finish(&enc, &len), 0);
  EXPECT_EQ(len, 8);
}

TEST(PacketHeader, SizesAndTimeUnits) {
  FmtInfo u = Info(0x55);
  // The size is 3 bytes, the optional fields, the payload and one length more than there are
  // frames: 3 frames of 120 bytes in total, with a codec byte and a 16-bit field 2, need 3 + 3 +
  // 120 + 4 = 130.
  EXPECT_EQ(fmt_enc_size_v4(&u, 3, 120), 3 + 3 + 120 + 4 * 1);
  FmtInfo wide = Info(0x75 | 0x80);
  EXPECT_EQ(fmt_enc_size_v4(&wide, 2, 600), 3 + 7 + 600 + 3 * 2);
  FmtInfo none = Info(0x00);
  EXPECT_EQ(fmt_enc_size_v4(&none, 2, 100), 3 + 100 + 3 * 1);
  EXPECT_EQ(fmt_enc_size_v4(&none, 1, 100), 3 + 100);
  FmtInfo v3 = Info(0x08 | 0x01);
  EXPECT_EQ(fmt_enc_size_v3(&v3, 1, 50), 3 + 4 + 50 + 2 * 2);

  FmtFrame frm{};
  frm.cVersion = 3;
  const struct {
    int idx;
    int64_t units;
  } rates[] = {{0, 200000}, {2, 100000}, {4, 66666}, {6, 50000}, {7, 33333}, {5, 200000}};
  for (auto r : rates) {
    // Version 3 converts a sample count to units of 100 ns: 160 samples at 16000 Hz (index 2) last
    // 10 ms, which is 100000. Fractions are dropped (66666, 33333), and index 5 gives the same
    // 200000 as index 0.
    frm.cSampleRateIdx = static_cast<uint8_t>(r.idx);
    EXPECT_EQ(fmt_time_units(&frm, 160), r.units) << r.idx;
  }
  frm.cVersion = 4;
  EXPECT_EQ(fmt_time_units(&frm, 160), 160);
  EXPECT_EQ(fmt_sample_rate(9), 0);
  EXPECT_EQ(fmt_sample_rate(15), 48000);
  EXPECT_EQ(fmt_codec_id(0), 4098);
  EXPECT_EQ(fmt_codec_id(12), 4109);
  EXPECT_EQ(fmt_codec_id(13), 0);
}
