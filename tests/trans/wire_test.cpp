// The transport's wire encoding: primitive and container layouts, the reader's checks against
// the bytes received, framing, the frame check and string lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "trans/wire.h"

namespace ostrin {
namespace trans {
namespace {

class Fields : public Marshallable {
 public:
  std::function<void(Pack&)> write;
  void marshal(Pack& p) const override {
    if (write) write(p);
  }
  void unmarshal(Unpack&) override {}
};

std::string Body(std::function<void(Pack&)> write) {
  Fields f;
  f.write = std::move(write);
  std::string out;
  EXPECT_TRUE(marshalBody(f, out));
  return out;
}

TEST(Wire, Encodings) {
  struct Row {
    const char* name;
    std::function<void(Pack&)> write;
    std::string bytes;
  } rows[] = {
      {"u8", [](Pack& p) { p.putU8(0xAB); }, "\xAB"},
      {"u16", [](Pack& p) { p.putU16(0x1234); }, "\x12\x34"},
      {"u32", [](Pack& p) { p.putU32(0x01020304); }, "\x01\x02\x03\x04"},
      {"u64 1", [](Pack& p) { p.putU64(1); }, std::string(7, '\0') + "\x01"},
      {"var string", [](Pack& p) { p.putVarStr(std::string("abc")); }, std::string("\x00\x03" "abc", 5)},
      {"empty map", [](Pack& p) { p.putMapU16U16({}); }, std::string(2, '\0')},
      {"empty vector", [](Pack& p) { p.putVecU16({}); }, std::string(2, '\0')},
      {"map u16 u16 in key order", [](Pack& p) { p.putMapU16U16({{2, 7}, {1, 9}}); },
       std::string("\x00\x02\x00\x01\x00\x09\x00\x02\x00\x07", 10)},
      {"map u16 u32", [](Pack& p) { p.putMapU16U32({{1, 0x0A0B0C0D}}); }, std::string("\x00\x01\x00\x01\x0A\x0B\x0C\x0D", 8)},
      {"vector of strings", [](Pack& p) { p.putVecStr({"a", ""}); }, std::string("\x00\x02\x00\x01" "a" "\x00\x00", 7)},
  };
  for (const Row& r : rows) EXPECT_EQ(Body(r.write), r.bytes) << r.name;
}

TEST(Wire, WriterErrors) {
  Fields f;
  f.write = [](Pack& p) {
    p.putU8(1);
    p.putVarStr(std::string(70000, 'x'));  // too long: error, written as length 0
    p.putU8(2);
  };
  std::string out;
  EXPECT_FALSE(marshalBody(f, out));
  EXPECT_EQ(out, std::string("\x01\x00\x00\x02", 4));
  // replaceU16 inside the used bytes overwrites; past the end it cuts back and appends.
  BlockBuffer buf;
  Pack p(buf, 0);
  p.putU32(0xAABBCCDD);
  EXPECT_EQ(p.replaceU16(1, 0x1122), 3u);
  EXPECT_EQ(std::string(buf.data(), buf.size()), std::string("\xAA\x11\x22\xDD", 4));
  EXPECT_EQ(p.replaceU32(2, 0x01020304), 6u);
  EXPECT_EQ(std::string(buf.data(), buf.size()), std::string("\xAA\x11\x01\x02\x03\x04", 6));
  EXPECT_FALSE(p.error());
}

TEST(Wire, BlockBufferGrowsByTheBlocksItNeeds) {
  BlockBuffer b;
  EXPECT_TRUE(b.reserve(0));
  EXPECT_EQ(b.blocks(), 0u);
  EXPECT_TRUE(b.reserve(4097));
  EXPECT_EQ(b.blocks(), 2u);
  b.setSize(4000);
  EXPECT_TRUE(b.reserve(4192));
  EXPECT_EQ(b.blocks(), 2u);
  EXPECT_TRUE(b.reserve(4193));
  EXPECT_EQ(b.blocks(), 3u);
  EXPECT_FALSE(b.reserve(0xFFFFFFFFu));  // past 65536 blocks: refused, buffer unchanged
  EXPECT_EQ(b.blocks(), 3u);
}

TEST(Wire, ReaderNeverReadsPastTheInput) {
  {
    Unpack u("\x01\x02\x03", 3);
    EXPECT_EQ(u.popU32(), 0u);
    EXPECT_TRUE(u.error());
    EXPECT_EQ(u.remaining(), 3u);  // nothing consumed
  }
  {
    const std::string in("\x00\x0A" "abcd", 6);  // says 10, holds 4
    Unpack u(in.data(), in.size());
    const ByteView v = u.popVarStr();
    EXPECT_EQ(std::string(v.data, v.length), "abcd");
    EXPECT_TRUE(u.error());
    EXPECT_EQ(u.remaining(), 0u);
  }
  {
    const std::string in("\x00\x03\x00\x01\x00\x05\x00\x01\x00\x06\x00\x02", 12);  // repeated key, 3rd short
    Unpack u(in.data(), in.size());
    std::map<uint16_t, uint16_t> m;
    u.popMapU16U16(m);
    EXPECT_TRUE(u.error());
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[1], 5);  // the first value stays
  }
  {
    const std::string in("\xFF\xFF\x00\x01", 4);  // a count of 65535 over 2 bytes
    Unpack u(in.data(), in.size());
    std::vector<uint16_t> v;
    u.popVecU16(v);
    EXPECT_TRUE(u.error());
    EXPECT_EQ(v, std::vector<uint16_t>{1});
  }
  {
    Unpack u(nullptr, 100);
    EXPECT_EQ(u.popU8(), 0);
    EXPECT_TRUE(u.error());
  }
}

TEST(Wire, ReportMessagesRoundTripAndShortBodiesAreFlagged) {
  PRecvStats s;
  s.sdkVersion = 10016;
  s.rid = 0x0102030405060708ull;
  s.mid = 7;
  s.anchorMid = 9;
  s.streamId = 3;
  s.duration = 20000;
  s.seq = 1;
  s.platform = 3;
  s.device = "_Linux__";
  s.stats = {{30, 5}, {31, 0}};
  std::string frame;
  ASSERT_TRUE(packMessage(kUriRecvStats, s, frame));
  ASSERT_EQ(frameLength(frame.data(), static_cast<uint32_t>(frame.size())), static_cast<int>(frame.size()));
  EXPECT_EQ(frameUri(frame.data()), static_cast<uint32_t>(kUriRecvStats));
  PRecvStats back;
  Unpack u(frame.data() + 6, frame.size() - 6);
  back.unmarshal(u);
  EXPECT_FALSE(u.error());
  EXPECT_EQ(back.rid, s.rid);
  EXPECT_EQ(back.device, s.device);
  EXPECT_EQ(back.stats, s.stats);
  EXPECT_EQ(back.platform, 3);
  // Every cut of the body flags the reader.
  for (size_t cut = 0; cut + 6 < frame.size(); ++cut) {
    PRecvStats part;
    Unpack pu(frame.data() + 6, cut);
    part.unmarshal(pu);
    EXPECT_TRUE(pu.error()) << cut;
  }
  PrecvStampInfo st;
  st.rid = 5;
  st.serverIp = 0x0100007F;
  st.pushTicks = {{1, 100}};
  st.pullTicks = {{1, 120}, {2, 140}};
  ASSERT_TRUE(packMessage(kUriRecvStampInfo, st, frame));
  PrecvStampInfo st2;
  Unpack su(frame.data() + 6, frame.size() - 6);
  st2.unmarshal(su);
  EXPECT_FALSE(su.error());
  EXPECT_EQ(st2.pullTicks, st.pullTicks);
  EXPECT_EQ(st2.serverIp, st.serverIp);
}

TEST(Wire, FramingAndFrameCheck) {
  Fields none;
  std::string frame;
  ASSERT_TRUE(packMessage(0x0F1F1001, none, frame));
  EXPECT_EQ(frame, std::string("\x0F\x1F\x10\x01\x00\x06", 6));
  auto block = [](size_t n, uint16_t field) {
    std::string b(n, '\0');
    if (n >= 6) {
      b[4] = static_cast<char>(field >> 8);
      b[5] = static_cast<char>(field);
    }
    return b;
  };
  struct Row {
    const char* name;
    std::string b;
    int expect;
  } rows[] = {
      {"5 bytes", block(5, 5), -1},          {"1441 bytes", block(1441, 1441), -1},
      {"20 says 30", block(20, 30), -1},     {"20 says 20", block(20, 20), 20},
      {"1440 says 1440", block(1440, 1440), 1440},
      {"21 says 20 (one byte longer)", block(21, 20), 20},  // links drop it: 20 != 21
      {"6 says 0", block(6, 0), -1},         {"10 says 5", block(10, 5), -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(frameLength(r.b.data(), static_cast<uint32_t>(r.b.size())), r.expect) << r.name;
  }
  EXPECT_EQ(frameLength(nullptr, 10), -1);
  std::string framed;
  ASSERT_TRUE(frameBody(kUriData, "xy", framed));
  EXPECT_EQ(framed, std::string("\x0F\x1F\x10\x03\x00\x08xy", 8));
  EXPECT_FALSE(isReceivedUri(kUriPing));
  EXPECT_FALSE(isReceivedUri(0x0F1F1004));
  EXPECT_TRUE(isReceivedUri(kUriMData));
}

TEST(Wire, StringLists) {
  std::vector<std::string> list;
  EXPECT_TRUE(unmarshalStringList(std::string(2, '\0'), list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(unmarshalStringList(std::string(1, '\0'), list));
  std::string out;
  marshalStringList({"ab", "", "c"}, out);
  EXPECT_EQ(out, std::string("\x00\x03\x00\x02" "ab" "\x00\x00\x00\x01" "c", 11));
  EXPECT_TRUE(unmarshalStringList(out + "junk", list));
  EXPECT_EQ(list, (std::vector<std::string>{"ab", "", "c"}));
  // An item that does not fit: false, the items before it kept.
  EXPECT_FALSE(unmarshalStringList(out.substr(0, 10), list));
  EXPECT_EQ(list, (std::vector<std::string>{"ab", ""}));
  // A count above the byte length is refused at once.
  EXPECT_FALSE(unmarshalStringList(std::string("\x00\x09\x00\x00", 4), list));
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
