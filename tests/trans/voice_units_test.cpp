// The voice stream's parts that need no running transport: message layouts and their readers,
// the statistics text, the configuration rules and refusals, the RTT estimate, the rate
// sections and the stream frame check.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "trans/nimvoice_config.h"
#include "trans/nimvoice_link.h"
#include "trans/nimvoice_session.h"
#include "trans/stats_text.h"
#include "trans/voice_msgs.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {
namespace {

std::string Body(const Marshallable& m) {
  std::string out;
  EXPECT_TRUE(marshalBody(m, out));
  return out;
}

template <class M>
bool Read(const std::string& bytes, M& m) {
  Unpack u(bytes.data(), bytes.size());
  m.unmarshal(u);
  return !u.error();
}

TEST(VoiceMsgs, DataMessagesByteExactAndVersionGates) {
  NimvoiceData item;
  item.seq = 0x0102;
  item.flag = 1;
  item.streamId = 7;
  item.payload = "ab";
  const std::string itemBytes = Body(item);
  EXPECT_EQ(itemBytes, std::string("\x01\x02\x01\x07\x00\x02" "ab" "\x00\x00", 10));
  PData d;
  d.seq = 5;
  d.items = {ByteView{itemBytes.data(), static_cast<uint32_t>(itemBytes.size())}};
  d.kind = 6;
  d.probeSeq = 9;
  d.constant = kWireConstant;
  const std::string pdata = Body(d);
  EXPECT_EQ(pdata, std::string("\x04\x00\x05\x00\x01\x00\x0A", 7) + itemBytes + std::string("\x06\x00\x09\x27\x20", 5));

  // One object read again and again: fields behind a version it does not reach go back to 0.
  PData r;
  ASSERT_TRUE(Read(pdata, r));
  EXPECT_EQ(r.kind, 6);
  EXPECT_EQ(r.probeSeq, 9);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(std::string(r.items[0].data, r.items[0].length), itemBytes);
  std::string v1 = pdata;
  v1[0] = 1;  // version 1: version, sequence and items only; the rest is ignored
  ASSERT_TRUE(Read(v1, r));
  EXPECT_EQ(r.kind, 0);
  EXPECT_EQ(r.probeSeq, 0);
  EXPECT_EQ(r.constant, 0);
  std::string v2 = pdata;
  v2[0] = 2;  // version 2: the flags, then nothing more, whatever follows
  ASSERT_TRUE(Read(v2, r));
  EXPECT_EQ(r.kind, 6);
  EXPECT_EQ(r.probeSeq, 0);

  PPong pong;
  pong.version = 2;
  pong.pingSeq = 3;
  pong.config = {{3000, 2}, {2001, 3}};  // written in ascending key order
  const std::string pongBytes = Body(pong);
  EXPECT_EQ(pongBytes, std::string("\x02\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x02\x07\xD1\x00\x03\x0B\xB8\x00\x02", 21));
  PPong back;
  back.addr.port = 99;  // from an earlier read
  ASSERT_TRUE(Read(pongBytes, back));
  EXPECT_EQ(back.config, pong.config);
  EXPECT_EQ(back.addr.port, 0);  // version 2 carries no address

  // A NAK: version, rid, the asking mid, the source mid, the stream, the ranges.
  PNak nak;
  nak.version = 2;
  nak.rid = 0x0102030405060708ull;
  nak.mid = 0x0A0B;
  nak.srcMid = 0x0C0D;
  nak.streamId = 0x0E;
  nak.ranges = {{24, 24}, {12, 13}};
  const std::string nakBytes = Body(nak);
  EXPECT_EQ(nakBytes, std::string("\x02\x01\x02\x03\x04\x05\x06\x07\x08\x0A\x0B\x0C\x0D\x0E"
                                  "\x00\x02\x00\x0C\x00\x0D\x00\x18\x00\x18", 24));
  PNak nakBack;
  ASSERT_TRUE(Read(nakBytes, nakBack));
  EXPECT_EQ(nakBack.mid, nak.mid);
  EXPECT_EQ(nakBack.srcMid, nak.srcMid);
  EXPECT_EQ(nakBack.streamId, nak.streamId);
}

// Every message: what it writes reads back whole, and every shorter prefix sets the error flag.
TEST(VoiceMsgs, EveryMessageRoundTripsAndRefusesShortBodies) {
  std::string item = Body(NimvoiceData());
  PData data;
  data.items = {ByteView{item.data(), static_cast<uint32_t>(item.size())}};
  MData mdata;
  mdata.items = data.items;
  PRedundant red;
  red.group = {{7, 100}};
  red.data = "xyz";
  PSendStats send;
  send.stats = {{1, 2}};
  PNak nak;
  nak.ranges = {{65534, 1}};
  PPing ping;
  ping.os1 = "Linux";
  ping.state = {{0, 0}};
  PPong pong;
  pong.addr.ipv6 = "::1";
  PSpeedPolicyRsp policy;
  policy.accessPoints = {"a", "bc"};
  PSpeedResultSetRsp result;
  result.text = "t";
  PSpeedTestPkt test;
  test.serverSeqs = {1, 2};
  test.payload = "p";
  PEndReportStats end;
  end.c2cLossContinuePkt = {{0, 1}};
  const NimvoiceData plainItem;
  const PProbeCapacity capacity;
  const PProbeReq probeReq;
  struct Row {
    const char* name;
    const Marshallable& sample;
    std::function<bool(const std::string&)> read;  // true when read without error
    std::function<bool(const std::string&)> same;  // the read equals the sample
  };
  auto reader = [](auto proto) {
    return [](const std::string& b) {
      decltype(proto) m;
      return Read(b, m);
    };
  };
  const Row rows[] = {
      {"item", plainItem, reader(NimvoiceData()), nullptr},
      {"PData", data, reader(PData()), nullptr},
      {"MData", mdata, reader(MData()), nullptr},
      {"PRedundant", red, reader(PRedundant()), [&](const std::string& b) { PRedundant m; return Read(b, m) && m.group == red.group && m.data == "xyz"; }},
      {"PSendStats", send, reader(PSendStats()), nullptr},
      {"PNak", nak, reader(PNak()), [&](const std::string& b) { PNak m; return Read(b, m) && m.ranges == nak.ranges; }},
      {"PPing", ping, reader(PPing()), [&](const std::string& b) { PPing m; return Read(b, m) && m.os1 == "Linux" && m.state == ping.state; }},
      {"PPong", pong, reader(PPong()), [&](const std::string& b) { PPong m; return Read(b, m) && m.addr.ipv6 == "::1"; }},
      {"PProbeCapacity", capacity, reader(PProbeCapacity()), nullptr},
      {"PProbeReq", probeReq, reader(PProbeReq()), nullptr},
      {"PSpeedPolicyRsp", policy, reader(PSpeedPolicyRsp()), [&](const std::string& b) { PSpeedPolicyRsp m; return Read(b, m) && m.accessPoints == policy.accessPoints; }},
      {"PSpeedResultSetRsp", result, reader(PSpeedResultSetRsp()), nullptr},
      {"PSpeedTestPkt", test, reader(PSpeedTestPkt()), [&](const std::string& b) { PSpeedTestPkt m; return Read(b, m) && m.serverSeqs == test.serverSeqs && m.payload == "p"; }},
      {"PEndReportStats", end, reader(PEndReportStats()), [&](const std::string& b) { PEndReportStats m; return Read(b, m) && m.c2cLossContinuePkt == end.c2cLossContinuePkt; }},
  };
  for (const Row& r : rows) {
    const std::string bytes = Body(r.sample);
    EXPECT_TRUE(r.read(bytes)) << r.name;
    if (r.same) {
      EXPECT_TRUE(r.same(bytes)) << r.name;
    }
    EXPECT_TRUE(r.read(bytes + "trailing")) << r.name;
    for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(r.read(bytes.substr(0, n))) << r.name << " prefix " << n;
  }
}

TEST(StatsTextTest, AppendsCutsAndFormats) {
  StatsText t;
  EXPECT_STREQ(t.c_str(), "");
  t << uint64_t{18446744073709551615ull} << " " << uint8_t{255} << " " << 12.5f << " "
    << std::map<uint16_t, uint16_t>{{200, 1}, {0, 3}} << std::map<uint16_t, uint16_t>{};
  EXPECT_STREQ(t.c_str(), "18446744073709551615 255 12.50 [(0,3)(200,1)][]");
  t.clear();
  EXPECT_EQ(t.length(), 0u);
  const std::string piece(100, 'x');
  for (int i = 0; i < 21; ++i) t << piece.c_str();  // 2100 characters
  EXPECT_EQ(t.length(), 2047u);
  EXPECT_EQ(std::string(t.c_str()), std::string(2047, 'x'));
  t << "more" << uint32_t{7};
  EXPECT_EQ(t.length(), 2047u);
  StatsText empty;
  empty.clear();
  empty << "a";
  EXPECT_STREQ(empty.c_str(), "a");
}

TEST(NimvoiceConfigTest, RulesDefaultsAndRefusals) {
  NimvoiceConfig c(nullptr);  // no session: the local settings are out of reach
  struct Row {
    uint16_t key, value;
  } defaults[] = {{1000, 800}, {1001, 50}, {1002, 30000}, {2001, 0}, {2002, 100}, {2003, 40}, {2004, 100},
                  {2005, 300}, {3000, 14}, {3001, 0},     {3002, 100}, {3005, 300}, {3006, 2},  {3007, 30},
                  {3008, 4000}, {3010, 3000}, {3011, 30}, {3012, 30}, {3013, 0},   {3014, 3},  {3015, 300}};
  for (const Row& r : defaults) EXPECT_EQ(c.number(r.key), r.value) << r.key;
  EXPECT_FALSE(c.flag(1));
  EXPECT_FALSE(c.flag(4));
  EXPECT_TRUE(c.flag(5));
  EXPECT_TRUE(c.flag(7));
  // Switches: a server 0 switches a server-map switch off; a non-zero one switches on.
  EXPECT_TRUE(c.set(5, 0));
  EXPECT_FALSE(c.flag(5));
  EXPECT_TRUE(c.set(2, 1));
  EXPECT_TRUE(c.flag(2));
  EXPECT_TRUE(c.set(2001, 3));
  EXPECT_EQ(c.number(2001), 3);
  EXPECT_TRUE(c.set(2002, 0));  // a server value of 0 is a value
  EXPECT_EQ(c.number(2002), 0);
  // Refused: an idle time-out of 0, divisors, an empty pop and negative sizes; the previous value
  // stays.
  struct Refusal {
    uint16_t key, value, kept;
  } refused[] = {{1002, 0, 30000},   {3007, 0, 30},      {3008, 999, 4000}, {3014, 0, 3},     {3015, 40000, 300},
                 {1000, 0x8000, 800}, {2005, 65535, 300}, {3005, 0x8000, 300}, {3006, 0xFFFF, 2}};
  for (const Refusal& r : refused) {
    EXPECT_FALSE(c.set(r.key, r.value)) << r.key;
    EXPECT_EQ(c.number(r.key), r.kept) << r.key;
  }
  EXPECT_TRUE(c.set(3008, 1000));
  EXPECT_TRUE(c.set(3015, 0x7FFF));
  EXPECT_EQ(c.number(3015), 0x7FFF);
  EXPECT_FALSE(c.set(3015, 0x8000));
  EXPECT_EQ(c.number(3015), 0x7FFF);
  // With key 6 on, a new key and a changed value are logged; a repeated value is not.
  c.set(6, 1);
  testing::internal::CaptureStderr();
  c.set(3013, 20);
  c.set(3013, 20);
  c.set(3013, 25);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[config] server add new config key 3013 val 20"), std::string::npos) << log;
  EXPECT_NE(log.find("[config] server update config key 3013 val from 20 to 25"), std::string::npos);
  EXPECT_EQ(log.find("val from 20 to 20"), std::string::npos);
}

TEST(RTOCalculatorTest, SmoothingTimeOutAndLoss) {
  RTOCalculator r;
  EXPECT_EQ(r.rto(), 80u);
  r.onPong(1, 0);  // a first sample of 0 leaves srtt 0: the next is again the first
  EXPECT_EQ(r.srtt(), 0u);
  r.onPong(2, 100);
  EXPECT_EQ(r.srtt(), 100u);
  EXPECT_EQ(r.rttvar(), 50u);
  EXPECT_EQ(r.rto(), 160u);
  r.onPong(3, 60);
  EXPECT_EQ(r.srtt(), 95u);
  EXPECT_EQ(r.rttvar(), 48u);
  EXPECT_EQ(r.rto(), 153u);

  RTOCalculator l;
  for (uint32_t i = 1; i <= 11; ++i) l.addPing(i, 1000);
  EXPECT_EQ(l.records(), 10u);  // ping 1 went
  l.onPong(10, 20);             // srtt 20, rttvar 10
  for (uint16_t s : {2, 3, 4, 5, 6}) l.onPong(s, 20);
  EXPECT_EQ(l.rto(), 34u);  // rttvar 10 -> 8 -> 7 -> 6 -> 5 -> 4
  // Pings 2-6 and 10 answered; 7, 8, 9, 11 not. At 1030 all unanswered ones are younger than the
  // RTO: 6 counted, all answered.
  EXPECT_EQ(l.loss(1030), 0u);
  // 500 ms later the stored value stands without a walk.
  EXPECT_EQ(l.loss(1530), 0u);
  // After 1000 ms the four unanswered ones count: (10 - 6) * 10000 / 10.
  EXPECT_EQ(l.loss(2031), 4000u);
  // The pong carries 16 bits: ping 65537 is matched by its low half.
  RTOCalculator w;
  w.addPing(65537, 5000);
  w.onPong(1, 30);
  EXPECT_EQ(w.loss(9000), 0u);
}

TEST(StatsSectionTest, CountsUnderTheFirstBoundNotBelow) {
  StatsSection loss{0, 200, 400, 700, 1000, 1500, 2000, 10000};
  loss.count(200);
  loss.count(201);
  loss.count(0);
  loss.count(10001);  // above every bound: nowhere
  EXPECT_EQ(loss.map(), (std::map<uint16_t, uint16_t>{{0, 1}, {200, 1}, {400, 1}, {700, 0}, {1000, 0}, {1500, 0},
                                                      {2000, 0}, {10000, 0}}));
  StatsSection rate{0, 10, 20, 30, 40, 50, 60, 200};
  rate.count(250);
  for (const auto& e : rate.map()) EXPECT_EQ(e.second, 0) << e.first;
}

TEST(WireStream, FrameLengthOfAStream) {
  const std::string frame("\x0F\x1F\x10\x03\x00\x08" "ab", 8);
  struct Row {
    std::string bytes;
    int expected;
  } rows[] = {
      {"", 0},
      {frame.substr(0, 5), 0},               // header incomplete
      {frame.substr(0, 7), 0},               // body incomplete
      {frame, 8},
      {frame + "\x0F\x1F", 8},               // the next frame begins
      {std::string("\x00\x00\x00\x00\x00\x05", 6), -1},
      {std::string("\x00\x00\x00\x00\x05\xA1", 6), -1},  // 1441
  };
  for (const Row& r : rows) EXPECT_EQ(streamFrameLength(r.bytes.data(), static_cast<uint32_t>(r.bytes.size())), r.expected);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
