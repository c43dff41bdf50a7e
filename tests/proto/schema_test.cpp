// The generated schemas: descriptor sizes, wire encodings and the required-field rules that the
// peers depend on.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.pb.h>

#include <functional>

#include "pb_gen/interact_live_access_client.pb.h"
#include "pb_gen/magicvoice.pb.h"
#include "pb_gen/trans_user_avatar.pb.h"
#include "pb_gen/translator.pb.h"
#include "pb_gen/translator_rstt.pb.h"
#include "pb_gen/voip_client_2_access_protocol.pb.h"
#include "tests/proto/proto_test_util.h"

using prototest::Bytes;
using prototest::Hex;
namespace team = da::voip::client_2_access;
namespace live = interact_live::access_client;

namespace {

size_t DescriptorSize(const google::protobuf::FileDescriptor* file) {
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  return proto.ByteSizeLong();
}

}  // namespace

TEST(Schema, SignallingDescriptorsHaveTheirSizes) {
  EXPECT_EQ(DescriptorSize(team::VoipClient2AccessHead::descriptor()->file()), 1575u);
  EXPECT_EQ(DescriptorSize(live::InteractLiveAccessClientSignalHead::descriptor()->file()), 2116u);
  EXPECT_EQ(team::VoipClient2AccessHead::descriptor()->file()->message_type_count(), 16);
  EXPECT_EQ(live::InteractLiveAccessClientSignalHead::descriptor()->file()->message_type_count(), 20);
}

TEST(Schema, ServiceMagicsOnTheWire) {
  EXPECT_EQ(translator_pb::MAGIC_USER_TRANSLATOR, 0x1101BBBB);
  EXPECT_EQ(translator_rstt_pb::MAGIC_USER_RSTT, 0x1104AAAA);
  EXPECT_EQ(magicvoice_pb::MAGIC_USER_MAGICVOICE, 0x1103BBBB);
  EXPECT_EQ(trans_user_avatar::MAGIC_USER_AVATAR, 0x12340000);
  EXPECT_EQ(trans_user_avatar::CMD_GET_AVATAR_BY_ROOM, 0x10001);
  EXPECT_EQ(trans_user_avatar::MB_MINI, 0x10001);
}

TEST(Schema, Encodings) {
  struct Case {
    const char* name;
    std::function<std::string()> build;
    const char* hex;
  } cases[] = {
      {"empty team head", [] { return team::VoipClient2AccessHead().SerializeAsString(); }, ""},
      {"cmdtype 1", [] { team::VoipClient2AccessHead h; h.set_cmdtype(1); return h.SerializeAsString(); }, "08 01"},
      {"cmdtype 0 set", [] { team::VoipClient2AccessHead h; h.set_cmdtype(0); return h.SerializeAsString(); }, "08 00"},
      {"error_no -1",
       [] { team::VoipClient2AccessHead h; h.set_error_no(-1); return h.SerializeAsString(); },
       "38 ff ff ff ff ff ff ff ff ff 01"},
      {"roomid 2^32",
       [] { team::VoipClient2AccessHead h; h.set_roomid(4294967296ull); return h.SerializeAsString(); },
       "18 80 80 80 80 10"},
      {"coordinates zigzag",
       [] {
         team::CoordinateReq c;
         c.set_x(-1); c.set_y(1); c.set_z(0); c.set_r(2);
         return c.SerializeAsString();
       },
       "08 01 10 02 18 00 20 04"},
      {"empty src_member",
       [] {
         team::SynchronizeMemInfo s;
         s.set_status(1);
         s.mutable_src_member();
         return s.SerializePartialAsString();
       },
       "08 01 1a 00"},
      {"large head",
       [] { live::InteractLiveAccessClientSignalHead h; h.set_cmdtype(12); h.set_version(0); return h.SerializeAsString(); },
       "08 0c 10 00"},
      {"large head roomid and error_no",
       [] {
         live::InteractLiveAccessClientSignalHead h;
         h.set_roomid(4294967296ull);
         h.set_error_no(-1);
         return h.SerializeAsString();
       },
       "20 80 80 80 80 10 40 ff ff ff ff ff ff ff ff ff 01"},
      {"redirect unpacked",
       [] { live::InteractLiveRedirectReq r; r.add_redirect_access_ips(1); r.add_redirect_access_ips(300); return r.SerializeAsString(); },
       "08 01 08 ac 02"},
      {"empty speaker list",
       [] {
         translator_pb::TransReq t;
         t.set_app_id("a"); t.set_room_id(1); t.set_listener_lang("zh"); t.set_listener_member_id(2);
         t.set_room_name("r"); t.set_enable(1); t.set_open_id("o");
         return t.SerializeAsString();
       },
       "0a 01 61 10 01 22 02 7a 68 28 02 32 01 72 38 01 42 01 6f"},
      {"err_code -1",
       [] { magicvoice_pb::MVResp m; m.set_room_id(1); m.set_enable(0); m.set_err_code(-1); return m.SerializeAsString(); },
       "08 01 10 00 18 ff ff ff ff ff ff ff ff ff 01"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.build()), Hex(Bytes(c.hex))) << c.name;
}

TEST(Schema, WholeBufferParseRules) {
  struct Case {
    const char* name;
    google::protobuf::Message* message;
    const char* hex;
    bool ok;
  };
  team::CoordinateReq coord;
  team::VoipCheckInReady ready;
  team::MemInfo mem;
  team::SynchronizeMemInfo sync;
  team::VoipClient2AccessHead head;
  live::InteractLiveRedirectReq redirect;
  live::InteractLiveCheckInReady liveReady;
  translator_pb::TransResp trans;
  translator_rstt_pb::TranRstt rstt;
  magicvoice_pb::MVResp mv;
  trans_user_avatar::AvatarResp avatar;
  Case cases[] = {
      {"coordinate without r", &coord, "08 01 10 02 18 00", false},
      {"coordinate complete", &coord, "08 01 10 02 18 00 20 04", true},
      {"second member lacks ipport", &ready, "12 04 08 01 10 01 12 02 08 02", false},
      {"two complete members", &ready, "12 04 08 01 10 01 12 04 08 02 10 02", true},
      {"empty MemInfo", &mem, "", false},
      {"empty SynchronizeMemInfo", &sync, "", false},
      {"empty CoordinateReq", &coord, "", false},
      {"empty check-in ready", &ready, "", true},
      {"empty large ready", &liveReady, "", true},
      {"dst_member lacks memberid", &sync, "08 00 22 02 10 01", false},
      {"head cmdtype 300", &head, "08 ac 02", true},
      {"head varint of 11 bytes", &head, "08 ff ff ff ff ff ff ff ff ff ff 01", false},
      {"head wire type 7", &head, "0f", false},
      {"head length past the end", &head, "2a 05 61", false},
      {"head ended by an end-group tag", &head, "08 01 0c 10 01", false},
      {"redirect packed", &redirect, "0a 03 01 ac 02", true},
      {"redirect mixed", &redirect, "08 01 0a 02 ac 02", true},
      {"redirect packed runs past its varints", &redirect, "0a 02 01 ac", false},
      {"TransResp without err_code", &trans, "08 01 10 01", false},
      {"TranRstt empty", &rstt, "", false},
      {"MVResp without enable", &mv, "08 01 18 00", false},
      {"AvatarResp avatar lacks member_info", &avatar, "08 01 12 02 08 01 18 00", false},
      {"AvatarResp frag_info lacks frag_cnt", &avatar, "08 01 18 00 42 04 08 01 10 01", false},
      {"AvatarResp complete", &avatar, "08 01 12 05 08 01 12 01 78 18 00 42 06 08 01 10 01 18 01", true},
  };
  for (Case& c : cases) {
    std::string b = Bytes(c.hex);
    EXPECT_EQ(c.message->ParseFromString(b), c.ok) << c.name;
  }
}

TEST(Schema, ParsedValuesAndRetainedFields) {
  team::VoipClient2AccessHead head;
  // sn twice (the later counts), an undeclared field 9, a uint32 varint above 32 bits.
  ASSERT_TRUE(head.ParseFromString(Bytes("30 01 30 02 48 07 08 80 80 80 80 10")));
  EXPECT_EQ(head.sn(), 2u);
  EXPECT_EQ(head.cmdtype(), 0u);  // the low 32 bits of 2^32
  EXPECT_EQ(Hex(head.SerializeAsString()), Hex(Bytes("08 00 30 02 48 07")));
  ASSERT_TRUE(head.ParseFromString(Bytes("38 ff ff ff ff ff ff ff ff ff 01")));
  EXPECT_EQ(head.error_no(), -1);

  live::InteractLiveRedirectReq redirect;
  ASSERT_TRUE(redirect.ParseFromString(Bytes("08 01 0a 02 ac 02")));
  ASSERT_EQ(redirect.redirect_access_ips_size(), 2);
  EXPECT_EQ(redirect.redirect_access_ips(1), 300u);

  live::InteractLiveChangeRoleRsp role;
  ASSERT_TRUE(role.ParseFromString(Bytes("08 01 08 03")));
  EXPECT_EQ(role.role(), 3u);

  team::SynchronizeMemInfo sync;
  ASSERT_TRUE(sync.ParseFromString(Bytes("08 00 22 04 08 05 10 01 22 04 08 03 10 01")));
  ASSERT_EQ(sync.dst_member_size(), 2);
  EXPECT_EQ(sync.dst_member(0).memberid(), 5u);
  EXPECT_EQ(sync.dst_member(1).memberid(), 3u);

  // An enum value outside MemberType stays unknown and is written back.
  trans_user_avatar::ReqParamGetAvatarByRoom query;
  ASSERT_TRUE(query.ParseFromString(Bytes("18 05")));
  EXPECT_FALSE(query.has_member_type());
  EXPECT_EQ(query.member_type(), trans_user_avatar::MB_SDK);
  EXPECT_EQ(Hex(query.SerializeAsString()), "18 05");
}
