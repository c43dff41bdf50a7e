// The transport QoS request and reply datagrams.
#include "src/trans_qos_msg.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pb_gen/qos_client_data.pb.h"
#include "pb_gen/trans_qos.pb.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

constexpr uint32_t kInnerTag = 1;

void PutLE32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool TransQosClient::BuildRequest(const TransQosRequestParams& params, LossStatistics* loss,
                                  const TransQosEngineLoss& engine, std::string* datagram) const {
  if (datagram == nullptr) return false;
  LossResult net;
  if (loss != nullptr) loss->Collect(&net);

  trans_qos::QosClientDataReq req;
  req.set_version(1);
  if (!m_timeZone.empty()) req.set_timezone(m_timeZone);
  if (params.bitrate > 0) req.set_bitrate(params.bitrate);
  req.set_appid(params.appId);
  req.set_room_name(params.roomName);
  trans_qos::QosPackageLossInfo* info = req.mutable_data();
  info->set_net_recv_pkg_cnt(net.received);
  info->set_net_max_pkg_sn(net.highest);
  info->set_net_min_pkg_sn(net.first);
  char text[128];
  std::snprintf(text, sizeof text, "%u|%u|%u|%u", net.gaps1, net.gaps2, net.gaps3, net.gaps4);
  info->set_net_continuous_loss_pkg_distribution(text);
  info->set_eng_recv_frame_cnt(engine.receivedFrames);
  info->set_eng_lost_frame_cnt(engine.lostFrames);
  std::snprintf(text, sizeof text, "%d|%d|%d|%d|%d|%d|%d", engine.loss[0], engine.loss[1], engine.loss[2],
                engine.loss[3], engine.loss[4], engine.loss[5], engine.loss[6]);
  info->set_eng_continuous_loss_frame_distribution(text);

  std::string clientInfo;
  PutLE32(&clientInfo, kInnerTag);
  if (!req.AppendToString(&clientInfo)) return false;

  trans_qos::QosMsg msg;
  trans_qos::QosReq* qosReq = msg.mutable_qos_req();
  qosReq->set_client_info(clientInfo);
  trans_qos::Member* member = qosReq->mutable_member();
  member->set_roomid(params.roomId);
  member->set_memberid(params.memberId);
  member->set_openid(params.openId);

  datagram->clear();
  PutLE32(datagram, kTransQosMagic);
  return msg.AppendToString(datagram);
}

int TransQosClient::TakeReply(const uint8_t* data, size_t length, std::atomic<uint64_t>* processVersion,
                              const char* roomName, bool bigRoom, std::string* config) {
  if (data == nullptr || length < 4 || GetLE32(data) != kTransQosMagic) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "DealWithRtcpPkg Get A package with error magic number!");
    return kTransQosBadMagic;
  }
  trans_qos::QosMsg msg;
  if (length - 4 > INT32_MAX ||
      !CDNVProtoMgr::UnpackRtcpRsp(data + 4, static_cast<int32_t>(length - 4), &msg)) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, " CDNVProtoMgr::UnpackRtcpRsp failed");
    return kTransQosBadMessage;
  }
  if (!msg.has_qos_rsp()) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "has_qos_rsp return false.");
    return kTransQosNoRsp;
  }
  if (!msg.qos_rsp().has_qos_ctl()) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "has_qos_ctl return false.");
    return kTransQosNoCtl;
  }
  const std::string& ctl = msg.qos_rsp().qos_ctl();
  const uint8_t* body = reinterpret_cast<const uint8_t*>(ctl.data());
  if (ctl.size() < 4 || GetLE32(body) != kInnerTag) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "magic is not 1");
    return kTransQosBadCtl;
  }
  trans_qos::QosClientDataRsp rsp;
  if (!CDNVProtoMgr::UnpackRtcpRsp(body + 4, static_cast<int32_t>(ctl.size() - 4), &rsp)) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, " CDNVProtoMgr::UnpackRtcpRsp failed");
    return kTransQosBadBody;
  }
  if (rsp.has_timezone()) m_timeZone = rsp.timezone();
  if (rsp.has_configversion()) m_configVersion = rsp.configversion();
  const uint64_t process = processVersion != nullptr ? processVersion->load() : 0;
  LOGI("current version:%" PRIu64 ", local version:%" PRIu64, m_configVersion, process);

  if (processVersion == nullptr) return kTransQosKept;
  uint64_t seen = process;
  while (m_configVersion > seen) {
    if (!processVersion->compare_exchange_weak(seen, m_configVersion)) continue;
    if (!rsp.has_data()) {
      LOGE("has_data return false");
      return kTransQosKept;
    }
    LOGI("##### %s, RoomName:%s, Rtcp rsp, xml: %s", bigRoom ? "bigroom" : "smallroom", roomName ? roomName : "",
         rsp.data().c_str());
    if (config != nullptr) *config = rsp.data();
    return kTransQosApplied;
  }
  return kTransQosKept;
}

}  // namespace zorvan
