// CDNV signalling framing: CRC-8, RC4, the prefix and the packet classes of both room kinds,
// and the readers of received datagrams.
#include <gtest/gtest.h>

#include "pb_gen/magicvoice.pb.h"
#include "pb_gen/translator.pb.h"
#include "src/proto/cdnv_proto_checkin.h"
#include "src/proto/cdnv_proto_coordinate.h"
#include "src/proto/cdnv_proto_live.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "src/proto/cdnv_proto_reciver.h"
#include "src/proto/cdnv_proto_stat.h"
#include "src/proto/cdnv_proto_synchromeminfo.h"
#include "src/proto/cdnv_proto_verify.h"
#include "src/proto/rc4.h"
#include "tests/proto/proto_test_util.h"

using namespace zorvan;
using prototest::Bytes;
using prototest::Hex;
using prototest::U8;
namespace team = da::voip::client_2_access;
namespace live = interact_live::access_client;

namespace {

// The two halves differ (low 0x55667788, high 0x11223344), so a reader that gets them in the wrong
// order works with another key.
const uint64_t kRoomKey = 0x1122334455667788ull;

struct Split {
  CDNVPacketView view;
  bool ok;
};

// A gtest ASSERT needs a void function, so the result is handed back in ok and the calling test
// can assert it.
Split SplitPacket(const CDNVProto& p) {
  Split s{};
  s.ok = CDNVProtoMgr::SplitDatagram(p.GetData(), p.GetLength(), &s.view);
  return s;
}

// The length is passed explicitly because an enciphered or protobuf body may hold zero bytes,
// where a plain C-string copy would stop.
std::string BodyOf(const CDNVPacketView& v) { return std::string(reinterpret_cast<const char*>(v.body), v.bodyLength); }

}  // namespace

TEST(CdnvCrypto, Crc8CheckValues) {
  // The usual check string for CRC routines; 0xA1 is the published result of the CRC-8/MAXIM
  // variant.
  EXPECT_EQ(CDNVProtoCrc8(U8("123456789"), 9), 0xA1);
  EXPECT_EQ(CDNVProtoCrc8(U8(""), 0), 0x00);
  // Ten bytes, traced from a start of 0: the seven leading zeros leave the register at 0, then 01
  // gives 0x5E, 00 gives 0xC4 and 02 gives 0x17. Zero bytes count once the register is no longer
  // 0.
  std::string ids = Bytes("00 00 00 00 00 00 00 01 00 02");
  EXPECT_EQ(CDNVProtoCrc8(U8(ids), 10), 0x17);
}

TEST(CdnvCrypto, Rc4KnownVectorsAndZeroKey) {
  struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } vectors[] = {{"Key", "Plaintext", "bb f3 16 e8 d9 40 af 0a d3"}, {"Wiki", "pedia", "10 21 bf 04 20"}};
  for (auto& v : vectors) {
    RC4State s;
    // The key has to be set before the first RC4Crypt, which runs on the state built from it. The
    // length comes from strlen, so the terminating zero is not part of the key.
    RC4SetKey(&s, static_cast<int>(strlen(v.key)), U8(v.key));
    // RC4 is a stream cipher, so the output is as long as the input: nine letters of "Plaintext"
    // give nine bytes. The string is sized first because RC4Crypt writes through a raw pointer.
    std::string out(strlen(v.plain), '\0');
    RC4Crypt(&s, static_cast<uint32_t>(out.size()), U8(v.plain), reinterpret_cast<uint8_t*>(&out[0]));
    EXPECT_EQ(Hex(out), v.cipher) << v.key;
  }
  // An all-zero room key still changes the bytes.
  uint8_t zero[8] = {};
  RC4State s;
  RC4SetKey(&s, 8, zero);
  // With zero input the XOR leaves the bare keystream in out. Separate buffers keep the input
  // intact for the comparison.
  uint8_t in[16] = {}, out[16];
  RC4Crypt(&s, sizeof(in), in, out);
  EXPECT_NE(Hex(in, 16), Hex(out, 16));
}

TEST(CdnvSignal, TeamCheckinIsFramedAndEnciphered) {
  // In order: room, member, uin, client address, client port, sequence number, flavour, business
  // id and role. The checks below find them again in the head or the body.
  CDNVProtoCheckinReq req(42, 7, "uin", 0x0100007F, 5000, 9, kCDNVFlavourTeam, 0, 1);
  req.SetRoomKey(kRoomKey);
  ASSERT_TRUE(req.Pack());
  Split s = SplitPacket(req);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.view.kind, CDNVPacketKind::kTeamSignal);
  EXPECT_EQ(Hex(req.GetData(), 2), "28 28");
  // The prefix is five bytes: two of magic, the checksum, and two of head length. The checksum
  // covers what follows it, head and body, and is taken over the body as sent, that is after
  // enciphering.
  EXPECT_EQ(s.view.prefix.crc, CDNVProtoCrc8(req.GetData() + 5, static_cast<uint16_t>(req.GetLength() - 5)));

  team::VoipClient2AccessHead head;
  // No key is passed here: the head travels in clear, and only the body is enciphered.
  ASSERT_TRUE(CDNVProtoMgr::UnpackSignalHead(s.view.head, s.view.headLength, &head));
  EXPECT_EQ(head.cmdtype(), 1u);
  EXPECT_EQ(head.version(), 1u);
  EXPECT_EQ(head.roomid(), 42u);
  EXPECT_EQ(head.memberid(), 7u);
  EXPECT_EQ(head.uin(), "uin");
  EXPECT_EQ(head.sn(), 9u);
  // The constructor was given no error number, yet the field is present on the wire. The
  // large-room head below leaves it out.
  EXPECT_TRUE(head.has_error_no());

  // The body is not the plain serialisation, but deciphers to it with the room key.
  EXPECT_NE(BodyOf(s.view), req.m_teamBody.SerializeAsString());
  team::VoipCheckInReq body;
  // The key goes in as two 32-bit values, low half first.
  ASSERT_TRUE(CDNVProtoMgr::UnpackTeamBody(s.view.body, s.view.bodyLength, &body, uint32_t(kRoomKey),
                                           uint32_t(kRoomKey >> 32)));
  EXPECT_EQ(body.clientip(), 0x0100007Fu);
  EXPECT_EQ(body.client_port(), 5000u);

  // Packing again gives the same datagram.
  std::string first(reinterpret_cast<const char*>(req.GetData()), req.GetLength());
  // Repeating Pack must neither append to the old output nor carry on with a used cipher state,
  // and it must leave m_teamBody plain. The first datagram was copied out beforehand because the
  // same object is packed over again.
  ASSERT_TRUE(req.Pack());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(req.GetData()), req.GetLength()), first);
}

TEST(CdnvSignal, LargeCheckinBodyIsPlain) {
  CDNVProtoCheckinReq req(42, 7, "uin", 1, 2, 9, kCDNVFlavourLive, 77, 3);
  // No room key has been set: a large-room packet packs without one.
  ASSERT_TRUE(req.Pack());
  Split s = SplitPacket(req);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.view.kind, CDNVPacketKind::kLiveSignal);
  live::InteractLiveAccessClientSignalHead head;
  ASSERT_TRUE(CDNVProtoMgr::UnpackSignalHead(s.view.head, s.view.headLength, &head));
  EXPECT_EQ(head.busid(), 77u);
  // Version 0 is written out rather than omitted, which is why the value and the presence are
  // checked separately.
  EXPECT_EQ(head.version(), 0u);
  EXPECT_TRUE(head.has_version());
  EXPECT_FALSE(head.has_error_no());
  EXPECT_EQ(BodyOf(s.view), req.m_liveBody.SerializeAsString());
  // The last constructor argument, 3, ends up as the role in the body.
  EXPECT_EQ(req.m_liveBody.role(), 3u);
}

TEST(CdnvSignal, HeadLengthIsBigEndian) {
  // A 300-byte head: cmdtype, version, roomid, memberid, sn, error_no plus a uin that fills it.
  CDNVProtoStatReq probe(1, 1, "", 0, 0, 1);
  // An empty uin still costs two bytes, its tag and a zero length. The probe uses the same room,
  // member and sequence number as the real request, so the remaining fields have the same size in
  // both.
  const size_t rest = probe.m_teamHead.ByteSizeLong() - 2;  // without the empty uin field
  // A uin longer than 127 bytes needs a tag and a two-byte length, hence the 3. If the other
  // fields took 12 bytes, the uin would be 285 long: 12 + 3 + 285 = 300.
  CDNVProtoStatReq req(1, 1, std::string(300 - rest - 3, 'u'), 0, 0, 1);
  // Checks the arithmetic first, so that a failure further down can be put down to the byte order.
  ASSERT_EQ(req.m_teamHead.ByteSizeLong(), 300u);
  ASSERT_TRUE(req.Pack());
  // 300 is 1 * 256 + 44, so the high byte 01 comes first and 2c follows. A head under 256 bytes
  // would leave the high byte zero.
  EXPECT_EQ(Hex(req.GetData() + 3, 2), "01 2c");
}

TEST(CdnvSignal, CommandsAndFlavoursOfEveryClass) {
  struct Case {
    const char* name;
    std::unique_ptr<CDNVProtoSignal> packet;
    // Packing and building are separate results. An unsupported flavour makes Pack fail, while a
    // team-room exit or heartbeat succeeds with nothing built; both leave a length of 0, so packs
    // has to be checked as well.
    bool packs;
    int kind;  // -1: nothing built, 1: team, 2: large
    // Compared only when a packet was built; the 0 in the other rows is a filler.
    uint32_t cmd;
  };
  std::vector<Case> cases;
  // The rows hold a unique_ptr and cannot be copied out of an initializer list, so they are pushed
  // one by one. The vector takes ownership of the raw pointer.
  auto add = [&](const char* n, CDNVProtoSignal* p, bool packs, int kind, uint32_t cmd) {
    cases.push_back({n, std::unique_ptr<CDNVProtoSignal>(p), packs, kind, cmd});
  };
  add("checkin team", new CDNVProtoCheckinReq(1, 2, "", 3, 4, 5, 1, 0, 0), true, 1, 1);
  add("checkin large", new CDNVProtoCheckinReq(1, 2, "", 3, 4, 5, 2, 6, 0), true, 2, 1);
  add("checkin flavour 3", new CDNVProtoCheckinReq(1, 2, "", 3, 4, 5, 3, 6, 0), false, -1, 0);
  add("verify team", new CDNVProtoVerifyRsp(1, 2, "", 3, 4, 5, 1, 0), true, 1, 7);
  add("verify large", new CDNVProtoVerifyRsp(1, 2, "", 3, 4, 5, 2, 6), true, 2, 7);
  add("stat", new CDNVProtoStatReq(1, 2, "", 10, 20, 5), true, 1, 4);
  // One class can use a different command for each room kind: opening is 8 for a team and 16 for a
  // large room, closing is 10 and 18.
  add("open team", new CDNVProtoOpenVoiceReq(1, 2, "", 3, 4, 5, 1, 0), true, 1, 8);
  add("open large", new CDNVProtoOpenVoiceReq(1, 2, "", 3, 4, 5, 2, 6), true, 2, 16);
  add("close team", new CDNVProtoCloseVoiceReqReq(1, 2, "", 3, 4, 5, 1, 0), true, 1, 10);
  add("close large", new CDNVProtoCloseVoiceReqReq(1, 2, "", 3, 4, 5, 2, 6), true, 2, 18);
  add("close flavour 0", new CDNVProtoCloseVoiceReqReq(1, 2, "", 3, 4, 5, 0, 6), false, -1, 0);
  add("coordinate", new CDNVProtoCoordinateReq(1, 2, "", 5, -1, 1, 0, 2), true, 1, 100);
  // Command 8 again, but in a large room it means exit. A command number has a meaning only
  // together with the packet kind.
  add("exit large", new CDNVProtoExitReq(1, 2, "", 3, 4, 5, 2, 6, 1), true, 2, 8);
  add("exit team builds nothing", new CDNVProtoExitReq(1, 2, "", 3, 4, 5, 1, 6, 1), true, -1, 0);
  add("heartbeat large", new CDNVProtoHBReq(1, 2, "", 3, 4, 5, 2, 6), true, 2, 12);
  add("heartbeat team builds nothing", new CDNVProtoHBReq(1, 2, "", 3, 4, 5, 1, 6), true, -1, 0);
  add("role large", new CDNVProtoRoleReq(1, 2, "", 3, 4, 5, 2, 6, 9), true, 2, 14);
  add("checkin response", new CDNVProtoCheckinRsp(), false, -1, 0);
  for (Case& c : cases) {
    c.packet->SetRoomKey(kRoomKey);
    ASSERT_EQ(c.packet->Pack(), c.packs) << c.name;
    if (c.kind < 0) {
      // The length is how a caller can tell that there is nothing to send, even after Pack
      // returned true.
      EXPECT_EQ(c.packet->GetLength(), 0u) << c.name;
      continue;
    }
    Split s = SplitPacket(*c.packet);
    ASSERT_TRUE(s.ok) << c.name;
    uint32_t cmd;
    if (c.kind == 1) {
      // The kind decides which head message fits, so it is asserted before the head is parsed.
      ASSERT_EQ(s.view.kind, CDNVPacketKind::kTeamSignal) << c.name;
      team::VoipClient2AccessHead h;
      ASSERT_TRUE(CDNVProtoMgr::UnpackSignalHead(s.view.head, s.view.headLength, &h));
      cmd = h.cmdtype();
    } else {
      ASSERT_EQ(s.view.kind, CDNVPacketKind::kLiveSignal) << c.name;
      live::InteractLiveAccessClientSignalHead h;
      ASSERT_TRUE(CDNVProtoMgr::UnpackSignalHead(s.view.head, s.view.headLength, &h));
      cmd = h.cmdtype();
    }
    EXPECT_EQ(cmd, c.cmd) << c.name;
  }
  // Check agrees with the table, where Pack of the same class fails. A default-built verify
  // request passes it.
  EXPECT_FALSE(CDNVProtoCheckinRsp().Check());
  EXPECT_TRUE(CDNVProtoVerifyReq().Check());
}

TEST(CdnvSignal, BodiesOfTheSmallerClasses) {
  CDNVProtoRoleReq role(1, 2, "", 3, 4, 5, kCDNVFlavourLive, 6, 9);
  ASSERT_TRUE(role.Pack());
  Split s = SplitPacket(role);
  // 08 is the protobuf tag of field 1 as a varint and 09 is the role. No key is needed, as
  // large-room bodies are plain.
  EXPECT_EQ(Hex(BodyOf(s.view)), "08 09");  // only the role, no client address

  // The four values after the sequence number are -1, 1, 0 and 2.
  CDNVProtoCoordinateReq coord(1, 2, "", 5, -1, 1, 0, 2);
  coord.SetRoomKey(kRoomKey);
  ASSERT_TRUE(coord.Pack());
  s = SplitPacket(coord);
  team::CoordinateReq c;
  ASSERT_TRUE(CDNVProtoMgr::UnpackTeamBody(s.view.body, s.view.bodyLength, &c, uint32_t(kRoomKey), uint32_t(kRoomKey >> 32)));
  // The values are zigzag-encoded, so -1, 1, 0 and 2 become 1, 2, 0 and 4. A plain int32 field
  // would spend ten bytes on -1. The zero is sent too, as 18 00.
  EXPECT_EQ(c.SerializeAsString(), Bytes("08 01 10 02 18 00 20 04"));

  // Member synchronisation: the caller fills the body; the reader deciphers it.
  CDNVProtoSynchroMemInfo sync(1, 2, "", 5, kCDNVFlavourTeam, 0);
  sync.m_teamBody.set_status(519);
  team::MemInfo* src = sync.m_teamBody.mutable_src_member();
  src->set_memberid(2);
  // In proto2 a field set to 0 still counts as present, unlike one that was not set.
  src->set_member_ipport(0);
  src->set_uin("blob");
  sync.SetRoomKey(kRoomKey);
  ASSERT_TRUE(sync.Pack());
  s = SplitPacket(sync);
  team::SynchronizeMemInfo got;
  ASSERT_TRUE(CDNVProtoMgr::UnpackSynchroMemInfo(s.view.body, s.view.bodyLength, &got, uint32_t(kRoomKey), uint32_t(kRoomKey >> 32)));
  EXPECT_EQ(got.status(), 519u);
  EXPECT_EQ(got.src_member().uin(), "blob");
  // With the wrong key the bytes do not decipher into a valid message (or not into this one).
  team::SynchronizeMemInfo wrong;
  bool parsed = CDNVProtoMgr::UnpackSynchroMemInfo(s.view.body, s.view.bodyLength, &wrong, 1, 2);
  // Garbled bytes may parse by chance, so the test refuses only the case where parsing succeeds
  // and the status matches too.
  EXPECT_FALSE(parsed && wrong.status() == 519u);

  CDNVProtoSynchroMemInfo received(0, 0, "", 0, kCDNVFlavourTeam, 0);
  std::string plain = got.SerializeAsString();
  // Unpack of the class takes plain bytes and no key; deciphering is the work of the CDNVProtoMgr
  // readers.
  EXPECT_TRUE(received.Unpack(U8(plain), static_cast<int32_t>(plain.size())));
  EXPECT_EQ(received.m_teamBody.status(), 519u);
}

TEST(CdnvReaders, TeamBodyReaders) {
  team::VoipCheckInRsp rsp;
  team::SynchronizeMemInfo sync;
  const uint8_t* nothing = U8("");
  // A zero-length body parses to a cleared message, except when a required field is missing.
  rsp.set_clientip(5);
  EXPECT_TRUE(CDNVProtoMgr::UnpackCheckinRsp(nothing, 0, &rsp, 1, 2));
  EXPECT_FALSE(rsp.has_clientip());
  EXPECT_FALSE(CDNVProtoMgr::UnpackSynchroMemInfo(nothing, 0, &sync, 1, 2));
  // A null pointer is refused even with length 0, which is otherwise accepted for this message,
  // and so is a negative length.
  EXPECT_FALSE(CDNVProtoMgr::UnpackCheckinRsp(nullptr, 0, &rsp, 1, 2));
  EXPECT_FALSE(CDNVProtoMgr::UnpackCheckinRsp(nothing, -1, &rsp, 1, 2));

  CDNVProtoCheckinRsp holder;
  // Field 1 is 5 and field 2 is 6.
  std::string b = Bytes("08 05 10 06");
  EXPECT_TRUE(holder.Unpack(U8(b), 4));
  EXPECT_EQ(holder.m_teamBody.client_port(), 6u);
  // m_flavour chooses which message Unpack fills. The same bytes now go to m_liveBody, where field
  // 1 is the client address as well.
  holder.m_flavour = kCDNVFlavourLive;
  EXPECT_TRUE(holder.Unpack(U8(b), 4));
  EXPECT_EQ(holder.m_liveBody.clientip(), 5u);
}

TEST(CdnvReaders, ServicePacketRoundTrip) {
  magicvoice_pb::MVReq req;
  req.set_app_id("app");
  req.set_room_id(5);
  std::string packet;
  PackServicePacket(magicvoice_pb::MAGIC_USER_MAGICVOICE, req, &packet);  // required fields missing: sent anyway
  // The tag is written low byte first: 0x1103BBBB becomes bb bb 03 11. The protobuf body follows
  // directly, without checksum or head length.
  EXPECT_EQ(Hex(packet.substr(0, 4)), "bb bb 03 11");
  CDNVPacketView v;
  ASSERT_TRUE(CDNVProtoMgr::SplitDatagram(U8(packet), static_cast<uint32_t>(packet.size()), &v));
  EXPECT_EQ(v.kind, CDNVPacketKind::kService);
  EXPECT_EQ(v.serviceTag, 0x1103BBBBu);
  magicvoice_pb::MVReq back;
  // ParseFromArray would return false for the missing required fields, so the partial variant is
  // needed to read the packet back.
  ASSERT_TRUE(back.ParsePartialFromArray(v.body, static_cast<int>(v.bodyLength)));
  EXPECT_EQ(back.app_id(), "app");
  EXPECT_EQ(back.room_id(), 5u);
}

TEST(CdnvReaders, ServiceReplyReaders) {
  translator_pb::TransResp trans;
  magicvoice_pb::MVResp mv;
  const uint8_t* nothing = U8("");
  EXPECT_FALSE(CDNVProtoMgr::UnpackRtcpRsp(nothing, 0, &trans));  // refused before parsing
  // Protobuf's ordinary parse logs missing required fields to stderr, so both refusals run while
  // it is captured.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CDNVProtoMgr::UnpackMagicVoiceRsp(nothing, 0, &mv));  // parsed: required fields missing
  // 08 announces a varint for field 1, but the input ends before its value.
  EXPECT_FALSE(CDNVProtoMgr::UnpackMagicVoiceRsp(U8("\x08"), 1, &mv));  // malformed
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a peer's bad reply prints nothing
  // Fields 1, 2 and 3 hold 1, 1 and 0, which satisfies both reply messages.
  std::string ok = Bytes("08 01 10 01 18 00");
  EXPECT_TRUE(CDNVProtoMgr::UnpackEnableTranslateRsp(U8(ok), 6, &trans));
  EXPECT_TRUE(CDNVProtoMgr::UnpackMagicVoiceRsp(U8(ok), 6, &mv));
  EXPECT_FALSE(CDNVProtoMgr::UnpackMagicVoiceRsp(U8(ok), -1, &mv));
}

TEST(CdnvReaders, SplitDatagramRefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    const char* hex;
    bool ok;
    // Compared only for accepted rows; in the refused ones it is a filler.
    CDNVPacketKind kind;
  } cases[] = {
      {"signal prefix only", "28 28 00 00 00", true, CDNVPacketKind::kTeamSignal},
      {"signal shorter than the prefix", "28 28 00 00", false, CDNVPacketKind::kTeamSignal},
      {"head length past the end", "35 36 00 00 03 08 01", false, CDNVPacketKind::kLiveSignal},
      {"head length to the end", "35 36 00 00 02 08 01", true, CDNVPacketKind::kLiveSignal},
      {"team data header too short", "29 29 00 00 0f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", false,
       CDNVPacketKind::kTeamData},
      {"large data head_len 16", "37 38 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", false,
       CDNVPacketKind::kLiveData},
      {"client QoS tag is a service packet", "29 09 18 20 0a 00", true, CDNVPacketKind::kService},
      {"avatar tag", "00 00 34 12", true, CDNVPacketKind::kService},
      {"three unknown bytes", "00 00 34", false, CDNVPacketKind::kService},
      {"one byte", "28", false, CDNVPacketKind::kService},
  };
  // The two 35 36 rows mark the boundary: two bytes follow the prefix, so a head length of 2 fits
  // with an empty body and 3 is refused. Signal rows leave the checksum byte at 00; the splitter
  // goes by magic and lengths, so a new row needs no matching CRC.
  for (const Case& c : cases) {
    std::string b = Bytes(c.hex);
    CDNVPacketView v;
    ASSERT_EQ(CDNVProtoMgr::SplitDatagram(U8(b), static_cast<uint32_t>(b.size()), &v), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(v.kind, c.kind) << c.name;
    }
  }
  std::string qos = Bytes("29 09 18 20 0a 00");
  CDNVPacketView v;
  ASSERT_TRUE(CDNVProtoMgr::SplitDatagram(U8(qos), 6, &v));
  // The first byte 29 also opens team data, but the second does not match, so the four bytes are
  // read low byte first as a service tag. The remaining 0a 00 is the body.
  EXPECT_EQ(v.serviceTag, 0x20180929u);
  EXPECT_EQ(v.bodyLength, 2u);

  CDNVMagicHead head;
  // Five bytes are the minimum, the size of the prefix.
  EXPECT_FALSE(CDNVProtoMgr::UnpackMagicHead(U8(qos), 4, &head));
  ASSERT_TRUE(CDNVProtoMgr::UnpackMagicHead(U8(qos), 5, &head));
  EXPECT_EQ(head.magic, 0x2909);
  // Bytes 3 and 4, high byte first, unlike the service tag. The value 8202 is far beyond this
  // six-byte buffer: the reader reports the field and does not compare it with the length.
  EXPECT_EQ(head.head_len, 0x200a);

  // A head that does not parse.
  std::string bad = Bytes("28 28 00 00 02 0f 00 01");
  // The lengths fit, with a head of 0f 00 and a body of 01, so the split succeeds. The head parse
  // then fails, because tag 0f has wire type 7, which protobuf does not define.
  ASSERT_TRUE(CDNVProtoMgr::SplitDatagram(U8(bad), static_cast<uint32_t>(bad.size()), &v));
  team::VoipClient2AccessHead h;
  EXPECT_FALSE(CDNVProtoMgr::UnpackSignalHead(v.head, v.headLength, &h));
}
