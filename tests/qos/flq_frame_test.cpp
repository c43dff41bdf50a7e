// The full-link QoS datagram: what a request frame carries field by field (read back with the
// schema's own classes), the capacity check, and which replies count as acknowledgements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pb_gen/full_link_qos.pb.h"
#include "src/proto/full_link_qos_frame.h"
#include "tests/support/test_support.h"

using zorvan::Action;

namespace {

// Holds what Parse reads back, as copies, so a Frame stays valid after the packing buffer is
// reused.
struct Frame {
  uint32_t magic = 0;
  uint32_t headLength = 0;
  full_link_qos::LinkQosHead head;
  full_link_qos::LinkQosBody body;
};

// Splits a datagram into a 4-byte magic and a 2-byte head length, both little-endian, then the
// head and the body. The body takes every byte left over, so its length is implied by n and not
// stored. Failures here are EXPECTs: the caller gets the Frame back anyway and goes on checking
// it.
Frame Parse(const uint8_t* b, uint32_t n) {
  Frame f;
  EXPECT_GT(n, 6u);
  // The top byte is cast before its shift because a uint8_t promotes to signed int, where a value
  // of 0x80 or more would reach the sign bit. Bytes CC CC 02 11 give 0x1102CCCC.
  f.magic = static_cast<uint32_t>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  f.headLength = static_cast<uint32_t>(b[4]) | b[5] << 8;
  EXPECT_TRUE(f.head.ParseFromArray(b + 6, static_cast<int>(f.headLength)));
  EXPECT_TRUE(f.body.ParseFromArray(b + 6 + f.headLength, static_cast<int>(n - 6 - f.headLength)));
  return f;
}

// Sets no has flag, so the packer should leave out every optional field. The reporter holds only
// two of its three parts; the packer appends the third from its fourth argument.
Action Minimal() {
  Action a;
  a.name = "SetMode";
  a.appId = "app-1";
  a.openId = "open-1";
  a.sequence = 77;
  a.index = 3000;
  a.result = 5;
  a.reporter = "1$1";
  return a;
}

// Writes the six bytes in front of the head in the order Parse reads them. Nothing ties headLength
// to the bytes that follow, which lets a test announce a false length such as 0xFFFF.
std::string Prefix(uint32_t magic, uint32_t headLength) {
  std::string s(6, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(magic >> (8 * i));
  s[4] = static_cast<char>(headLength);
  s[5] = static_cast<char>(headLength >> 8);
  return s;
}

// Partial serialization skips the check for missing required fields, so a head without seq or cmd
// still yields bytes.
std::string HeadBytes(bool withSeq, bool withCmd = true) {
  full_link_qos::LinkQosHead h;
  h.set_version(1);
  if (withCmd) h.set_cmd(2);
  if (withSeq) h.set_seq(4242);
  return h.SerializePartialAsString();
}

}  // namespace

TEST(FlqFrame, ARecordWithNothingSetCarriesOnlyTheRequiredValues) {
  const Action a = Minimal();
  uint8_t buffer[1500];
  uint32_t n = sizeof buffer;
  // n goes in as the buffer's capacity and comes back as the frame's length, which Parse needs.
  ASSERT_TRUE(zorvan::PackFullLinkQoS(buffer, &n, &a, 1, "Linux$1.0$net$desc"));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0xCC, 0xCC, 0x02, 0x11}));
  const Frame f = Parse(buffer, n);
  EXPECT_EQ(n, 6 + f.headLength + f.body.ByteSizeLong()) << "nothing follows the body";
  EXPECT_EQ(f.head.version(), 1u);
  EXPECT_EQ(f.head.cmd(), 1u);
  EXPECT_EQ(f.head.seq(), 77u);
  EXPECT_EQ(f.head.reporter_id().reporter_type(), 1u);
  EXPECT_EQ(f.head.reporter_id().open_id(), "open-1");
  ASSERT_TRUE(f.body.has_link_qos_req());
  EXPECT_FALSE(f.body.has_link_qos_rsp());
  const full_link_qos::LinkQosReq& req = f.body.link_qos_req();
  EXPECT_EQ(req.module(), 1u);
  EXPECT_EQ(req.source(), 1u);
  EXPECT_EQ(req.reporter(), "1$1$1");
  EXPECT_EQ(req.environment(), "Linux$1.0$net$desc");
  const full_link_qos::ID& id = req.id();
  EXPECT_EQ(id.app_id(), "app-1");
  EXPECT_EQ(id.open_id(), "open-1");
  EXPECT_TRUE(id.has_index());
  EXPECT_EQ(id.index(), 3000u);
  EXPECT_FALSE(id.has_room_name() || id.has_room_type() || id.has_room_id() || id.has_member_id());
  ASSERT_EQ(req.action_size(), 1);
  const full_link_qos::Action& act = req.action(0);
  EXPECT_EQ(act.name(), "SetMode");
  EXPECT_EQ(act.result(), 5u);
  EXPECT_EQ(act.sequence(), 77u);
  // Presence is tested rather than value, because an unset field and one sent as zero or empty
  // read the same through the plain getters.
  EXPECT_FALSE(act.has_start_time() || act.has_end_time() || act.has_input() || act.has_process() ||
               act.has_return_() || act.has_additional() || act.has_peer());
}

TEST(FlqFrame, EveryValueSetGoesOutAndTheReturnIsTheLeadingInteger) {
  Action a = Minimal();
  // The values below count only through these flags. hasRoomIds stands for two fields, roomId and
  // memberId.
  a.hasStart = a.hasEnd = a.hasRoomName = a.hasRoomType = a.hasReturn = a.hasAdditional = a.hasInput =
      a.hasProcess = a.hasRoomIds = true;
  a.startTime = 1000;
  a.endTime = 1250;
  a.roomName = "team-1";
  a.roomType = 2;
  // Needs 37 bits, so cutting it to 32 anywhere on the way would show.
  a.roomId = 0x1122334455ull;
  a.memberId = 9;
  a.input = "mode:1";
  a.process = "STATUS_JOIN`STATUS_READY";
  a.additional = "old mode:0";
  a.reporter = "5$12";
  struct Case {
    const char* returnText;
    int32_t expected;
  };
  // Parsing stops at the first character that is no digit, so "-7abc" gives -7. Text without a
  // leading number gives 0, and a number too large for 32 bits is clamped instead of wrapping.
  for (const Case& c : {Case{"-7abc", -7}, Case{"abc", 0}, Case{"8193", 8193}, Case{"99999999999", INT32_MAX}}) {
    a.returnText = c.returnText;
    uint8_t buffer[1500];
    // Set again for each case, since the previous pack replaced it with that frame's length, which
    // would then act as the capacity.
    uint32_t n = sizeof buffer;
    ASSERT_TRUE(zorvan::PackFullLinkQoS(buffer, &n, &a, 3, "env"));
    const Frame f = Parse(buffer, n);
    const full_link_qos::LinkQosReq& req = f.body.link_qos_req();
    const full_link_qos::Action& act = req.action(0);
    EXPECT_EQ(act.return_(), c.expected) << c.returnText;
    EXPECT_EQ(req.reporter(), "5$12$3");
    EXPECT_EQ(req.id().room_name(), "team-1");
    EXPECT_EQ(req.id().room_type(), 2u);
    EXPECT_EQ(req.id().room_id(), 0x1122334455ull);
    EXPECT_EQ(req.id().member_id(), 9u);
    EXPECT_EQ(act.start_time(), 1000u);
    EXPECT_EQ(act.end_time(), 1250u);
    EXPECT_EQ(act.input(), "mode:1");
    EXPECT_EQ(act.process(), "STATUS_JOIN`STATUS_READY");
    EXPECT_EQ(act.additional(), "old mode:0");
    EXPECT_FALSE(act.has_peer());
  }
}

// The first call, with ample room, only measures the frame. The same record is then packed at
// exactly that size, which must pass, and at one byte less, which must fail.
TEST(FlqFrame, TheFrameMustFitItsCapacityExactly) {
  const Action a = Minimal();
  uint8_t buffer[1500];
  uint32_t need = sizeof buffer;
  ASSERT_TRUE(zorvan::PackFullLinkQoS(buffer, &need, &a, 1, "env"));

  uint32_t n = need;
  EXPECT_TRUE(zorvan::PackFullLinkQoS(buffer, &n, &a, 1, "env"));
  EXPECT_EQ(n, need);

  nvtest::LogCapture log;
  n = need - 1;
  EXPECT_FALSE(zorvan::PackFullLinkQoS(buffer, &n, &a, 1, "env"));
  EXPECT_EQ(n, need - 1) << "the length is left as it was";
  EXPECT_TRUE(log.Contains("len error, in:" + std::to_string(need - 1) + ", need:" + std::to_string(need)));

  n = 0;
  EXPECT_FALSE(zorvan::PackFullLinkQoS(buffer, &n, &a, 1, "env"));
  // The full capacity is restored so that the null pointer, and not a lack of room, is what gets
  // refused.
  n = sizeof buffer;
  EXPECT_FALSE(zorvan::PackFullLinkQoS(nullptr, &n, &a, 1, "env"));
  EXPECT_FALSE(zorvan::PackFullLinkQoS(buffer, &n, nullptr, 1, "env"));
}

TEST(FlqFrame, OnlyAWholeHeadWithASequenceNumberIsAnAcknowledgement) {
  uint8_t reply[64];
  const uint32_t n = zorvan::PackFullLinkQoSReply(reply, sizeof reply, 4242, 0);
  // More than ten bytes are needed for the "ten bytes" case below to be a cut-off reply.
  ASSERT_GT(n, 10u);
  uint32_t seq = 0;
  EXPECT_TRUE(zorvan::UnpackFullLinkQoS(reply, n, &seq));
  EXPECT_EQ(seq, 4242u);

  const std::string head = HeadBytes(true);
  const std::string body = "\x12\x02\x08\x00";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The accepted magic is 0x1102CCCC, the same one requests carry. A datagram that ends right
  // after its head is refused too, even though that head holds the sequence number.
  const std::vector<Case> refused = {
      {"ten bytes", std::string(reinterpret_cast<const char*>(reply), 10)},
      {"the schema's magic", Prefix(0x1102BBBBu, static_cast<uint32_t>(head.size())) + head + body},
      {"nothing after the head (6 + H bytes)", Prefix(0x1102CCCCu, static_cast<uint32_t>(head.size())) + head},
      {"a head without seq", Prefix(0x1102CCCCu, static_cast<uint32_t>(HeadBytes(false).size())) + HeadBytes(false) + body},
      {"a head without cmd",
       Prefix(0x1102CCCCu, static_cast<uint32_t>(HeadBytes(true, false).size())) + HeadBytes(true, false) + body},
      {"a head length beyond the datagram", Prefix(0x1102CCCCu, 0xFFFF) + head + body},
  };
  for (const Case& c : refused) {
    // The heads that have a seq carry 4242, so 7 surviving the call proves that a refused reply
    // writes nothing to the output.
    seq = 7;
    EXPECT_FALSE(zorvan::UnpackFullLinkQoS(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                           static_cast<uint32_t>(c.bytes.size()), &seq))
        << c.what;
    EXPECT_EQ(seq, 7u) << c.what;
  }
  EXPECT_FALSE(zorvan::UnpackFullLinkQoS(nullptr, 20, &seq));
}
