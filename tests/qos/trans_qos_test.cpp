// The transport QoS exchange: the request as the access server reads it, and replies with their
// time zone, configuration version and text, and the replies that are dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "pb_gen/qos_client_data.pb.h"
#include "pb_gen/trans_qos.pb.h"
#include "src/trans_qos_msg.h"

using namespace zorvan;

namespace {

std::string LE32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

// The server's side: reads a request datagram.
bool ReadRequest(const std::string& datagram, trans_qos::QosMsg* msg, trans_qos::QosClientDataReq* req) {
  if (datagram.size() < 4 || datagram.substr(0, 4) != LE32(kTransQosMagic)) return false;
  if (!msg->ParseFromString(datagram.substr(4)) || !msg->has_qos_req()) return false;
  const std::string& info = msg->qos_req().client_info();
  return info.size() >= 4 && info.substr(0, 4) == LE32(1) && req->ParseFromString(info.substr(4));
}

std::string Reply(const trans_qos::QosClientDataRsp& rsp, uint32_t innerTag = 1) {
  trans_qos::QosMsg msg;
  msg.mutable_qos_rsp()->set_qos_ctl(LE32(innerTag) + rsp.SerializeAsString());
  return LE32(kTransQosMagic) + msg.SerializeAsString();
}

int Take(TransQosClient* c, const std::string& d, std::atomic<uint64_t>* process, std::string* config) {
  return c->TakeReply(reinterpret_cast<const uint8_t*>(d.data()), d.size(), process, "room-1", false, config);
}

TransQosRequestParams Params() {
  TransQosRequestParams p;
  p.bitrate = 24000;
  p.appId = "app-1";
  p.roomName = "room-1";
  p.roomId = 0x1122334455667788ull;
  p.memberId = 7;
  p.openId = "open-1";
  return p;
}

}  // namespace

TEST(TransQos, RequestCarriesTheLossWindowAndTheTimeZoneOfTheLastReply) {
  TransQosClient client;
  LossStatistics loss;
  for (uint32_t q : {10u, 11u, 13u, 14u, 18u}) loss.Add(q);
  TransQosEngineLoss engine;
  engine.receivedFrames = 500;
  engine.lostFrames = 9;
  for (int i = 0; i < 7; ++i) engine.loss[i] = i + 1;
  std::string datagram;
  ASSERT_TRUE(client.BuildRequest(Params(), &loss, engine, &datagram));
  trans_qos::QosMsg msg;
  trans_qos::QosClientDataReq req;
  ASSERT_TRUE(ReadRequest(datagram, &msg, &req));
  EXPECT_EQ(msg.qos_req().member().roomid(), 0x1122334455667788ull);
  EXPECT_EQ(msg.qos_req().member().memberid(), 7u);
  EXPECT_EQ(msg.qos_req().member().openid(), "open-1");
  EXPECT_FALSE(msg.has_qos_rsp());
  EXPECT_EQ(req.version(), 1u);
  EXPECT_FALSE(req.has_timezone()) << "no reply yet";
  EXPECT_EQ(req.bitrate(), 24000u);
  EXPECT_EQ(req.appid(), "app-1");
  EXPECT_EQ(req.room_name(), "room-1");
  EXPECT_EQ(req.data().net_recv_pkg_cnt(), 5u);
  EXPECT_EQ(req.data().net_max_pkg_sn(), 18u);
  EXPECT_EQ(req.data().net_min_pkg_sn(), 10u);
  EXPECT_EQ(req.data().net_continuous_loss_pkg_distribution(), "1|0|1|0");
  EXPECT_EQ(req.data().eng_recv_frame_cnt(), 500u);
  EXPECT_EQ(req.data().eng_lost_frame_cnt(), 9u);
  EXPECT_EQ(req.data().eng_continuous_loss_frame_distribution(), "1|2|3|4|5|6|7");
  EXPECT_EQ(loss.Received(), 0u) << "the collection restarted the window";

  trans_qos::QosClientDataRsp rsp;
  rsp.set_version(1);
  rsp.set_timezone("UTC+8");
  std::atomic<uint64_t> process{0};
  EXPECT_EQ(Take(&client, Reply(rsp), &process, nullptr), kTransQosKept);

  // A request after a quiet period: every loss field is there, with zeros; the kept time zone.
  TransQosRequestParams noBitrate = Params();
  noBitrate.bitrate = 0;
  ASSERT_TRUE(client.BuildRequest(noBitrate, &loss, TransQosEngineLoss(), &datagram));
  ASSERT_TRUE(ReadRequest(datagram, &msg, &req));
  EXPECT_EQ(req.timezone(), "UTC+8");
  EXPECT_FALSE(req.has_bitrate());
  EXPECT_TRUE(req.data().has_net_recv_pkg_cnt());
  EXPECT_TRUE(req.data().has_net_max_pkg_sn());
  EXPECT_TRUE(req.data().has_net_min_pkg_sn());
  EXPECT_EQ(req.data().net_recv_pkg_cnt(), 0u);
  EXPECT_EQ(req.data().net_continuous_loss_pkg_distribution(), "0|0|0|0");
  EXPECT_EQ(req.data().eng_continuous_loss_frame_distribution(), "0|0|0|0|0|0|0");
}

TEST(TransQos, ANewerConfigurationIsHandedOutOnce) {
  TransQosClient a, b;
  std::atomic<uint64_t> process{4};
  trans_qos::QosClientDataRsp rsp;
  rsp.set_version(1);
  rsp.set_configversion(5);
  rsp.set_data("<cfg v=5/>");
  std::string config;
  EXPECT_EQ(Take(&a, Reply(rsp), &process, &config), kTransQosApplied);
  EXPECT_EQ(config, "<cfg v=5/>");
  EXPECT_EQ(process.load(), 5u);
  EXPECT_EQ(a.ConfigVersion(), 5u);

  // A second room with the same version: only its own version changes.
  config.clear();
  EXPECT_EQ(Take(&b, Reply(rsp), &process, &config), kTransQosKept);
  EXPECT_TRUE(config.empty());
  EXPECT_EQ(b.ConfigVersion(), 5u);
  EXPECT_EQ(process.load(), 5u);

  // Newer without text: the version moves, nothing to apply.
  rsp.set_configversion(6);
  rsp.clear_data();
  EXPECT_EQ(Take(&a, Reply(rsp), &process, &config), kTransQosKept);
  EXPECT_EQ(process.load(), 6u);
  EXPECT_TRUE(config.empty());
}

TEST(TransQos, RepliesThatDoNotReadAreDroppedAndChangeNothing) {
  trans_qos::QosClientDataRsp rsp;
  rsp.set_version(1);
  rsp.set_timezone("UTC-3");
  rsp.set_configversion(9);
  rsp.set_data("x");
  trans_qos::QosMsg noRsp;
  noRsp.set_call_back_data("cb");
  trans_qos::QosMsg noCtl;
  noCtl.mutable_qos_rsp();
  trans_qos::QosMsg shortCtl;
  shortCtl.mutable_qos_rsp()->set_qos_ctl(std::string("\x01\x00", 2));
  trans_qos::QosMsg badBody;
  badBody.mutable_qos_rsp()->set_qos_ctl(LE32(1) + "\xff\xff\xff");
  const std::string good = Reply(rsp);
  struct Case {
    const char* what;
    std::string datagram;
    int code;
  };
  const Case cases[] = {
      {"wrong magic", LE32(0x20180930u) + good.substr(4), kTransQosBadMagic},
      {"three bytes", good.substr(0, 3), kTransQosBadMagic},
      {"not a message", LE32(kTransQosMagic) + "\xff\xff\xff\xff", kTransQosBadMessage},
      {"empty message", LE32(kTransQosMagic), kTransQosBadMessage},
      {"no qos_rsp", LE32(kTransQosMagic) + noRsp.SerializeAsString(), kTransQosNoRsp},
      {"qos_rsp without its required qos_ctl", LE32(kTransQosMagic) + noCtl.SerializePartialAsString(),
       kTransQosBadMessage},
      {"inner tag 2", Reply(rsp, 2), kTransQosBadCtl},
      {"qos_ctl of 2 bytes", LE32(kTransQosMagic) + shortCtl.SerializeAsString(), kTransQosBadCtl},
      {"inner body unreadable", LE32(kTransQosMagic) + badBody.SerializeAsString(), kTransQosBadBody},
  };
  for (const Case& c : cases) {
    TransQosClient client;
    std::atomic<uint64_t> process{0};
    std::string config;
    EXPECT_EQ(Take(&client, c.datagram, &process, &config), c.code) << c.what;
    EXPECT_EQ(process.load(), 0u) << c.what;
    EXPECT_TRUE(client.TimeZone().empty()) << c.what;
    EXPECT_EQ(client.ConfigVersion(), 0u) << c.what;
    EXPECT_TRUE(config.empty()) << c.what;
  }
}
