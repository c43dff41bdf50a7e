// The loopback access server answers room joins as the rooms expect them: a team join gets
// room_info (plain or enciphered), a large join large_room_info, a quit is logged unanswered.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/net/cdnv_net.h"
#include "src/proto/access_cs_pkg.h"
#include "src/proto/room_info.h"
#include "src/proto/xb_proto_message.h"
#include "tests/support/access_server_fixture.h"

using namespace zorvan;

namespace {

// Sends a request and reads the answer (empty when none comes within the wait).
std::string Exchange(CDNVSocket* s, XBProtoMessage* req, uint64_t waitMs = 2000) {
  EXPECT_TRUE(req->Pack());
  EXPECT_GT(cdnv_send(s, req->GetPackedBuffer(), req->GetPackedLength(), 0, 0, 1), 0);
  std::string buf(kXBPackedBufferSize, '\0');
  int32_t type = 0;
  const int32_t n = cdnv_recv(s, &buf[0], static_cast<uint32_t>(buf.size()), waitMs, &type);
  return n > 0 ? buf.substr(0, static_cast<size_t>(n)) : std::string();
}

}  // namespace

TEST(AccessServerFixture, AnswersJoinsAndLogsQuits) {
  nvtest::AccessServerFixture server;
  server.AddBusiness("app1", "key1");
  nvtest::RoomInfoScript room;
  room.memberId = 9;
  server.SetRoomInfo(room);
  CDNVSocket s;
  ASSERT_EQ(cdnv_connect(server.Url().c_str(), &s, 5000, 0, false), 0);

  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered);
    nvtest::AccessReplyScript script;
    script.enciphered = enciphered;
    server.SetReply(kAccessCmdJoinRoomReq, script);
    XBJoinRoomReq join("app1", "key1", "me", "room-1", 3, 55);
    std::string answer = Exchange(&s, &join);
    ASSERT_FALSE(answer.empty());
    std::vector<uint8_t> bytes(answer.begin(), answer.end());
    ASSERT_TRUE(XBProtoMessage::UnDecryptoRC4(bytes.data(), static_cast<uint32_t>(bytes.size())));
    std::unique_ptr<AccessCSPkg> pkg(new AccessCSPkg());
    uint32_t used = 0;
    ASSERT_EQ(pkg->Unpack(bytes.data(), static_cast<uint32_t>(bytes.size()), &used, 0), kOrdlOk);
    EXPECT_EQ(pkg->stHead.wCmd, kAccessCmdJoinRoomRsp);
    EXPECT_EQ(pkg->stHead.iTrace_id, 55u);
    EXPECT_EQ(pkg->stBody.stJoin_room_rsp.iErr_code, 0u);
    RoomInfo info;
    info.Clear();
    ASSERT_TRUE(ParseRoomInfo(&info, pkg->stBody.stJoin_room_rsp.szInfo));
    EXPECT_EQ(info.m_roomType, kRoomTypeTeam);
    EXPECT_EQ(info.m_roomId, room.roomId);
    EXPECT_EQ(info.m_roomKey, room.roomKey);
    EXPECT_EQ(info.m_memberId, 9);
    EXPECT_EQ(info.m_accessIps, std::vector<std::string>{server.Url()});
  }

  XBJoinLargeRoomReq large("app1", "key1", "me", "room-2", 3, 2, 56);
  std::string answer = Exchange(&s, &large);
  std::unique_ptr<AccessCSPkg> pkg(new AccessCSPkg());
  uint32_t used = 0;
  ASSERT_EQ(pkg->Unpack(reinterpret_cast<const uint8_t*>(answer.data()), static_cast<uint32_t>(answer.size()),
                        &used, 0),
            kOrdlOk);
  EXPECT_EQ(pkg->stHead.wCmd, kAccessCmdJoinLargeRoomRsp);
  RoomInfo info;
  info.Clear();
  ASSERT_TRUE(ParseRoomInfo(&info, pkg->stBody.stJoin_largeroom_rsp.szInfo));
  EXPECT_EQ(info.m_roomType, kRoomTypeLarge);
  EXPECT_EQ(info.m_role, room.role);
  EXPECT_EQ(info.m_cdnBusinessId, room.cdnBusinessId);

  XBQuitRoomReq quit("app1", "key1", "me", "room-1", 9);
  EXPECT_TRUE(Exchange(&s, &quit, 100).empty()) << "quits are not answered";
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].role, 2u);
  EXPECT_EQ(reqs[3].cmd, kAccessCmdQuitRoomReq);
  EXPECT_EQ(reqs[3].memberId, "9");
  for (const auto& r : reqs) EXPECT_TRUE(r.signatureOk) << r.cmd;

  // A datagram that is no request package is counted and not answered.
  ASSERT_EQ(cdnv_send(&s, "junk", 4, 0, 0, 1), 4);
  std::string buf(64, '\0');
  int32_t type = 0;
  EXPECT_EQ(cdnv_recv(&s, &buf[0], 64, 100, &type), kCdnvErrTimeout);
  EXPECT_EQ(server.MalformedCount(), 1u);
}
