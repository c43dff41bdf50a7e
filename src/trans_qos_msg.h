// The transport QoS exchange of a joined room with its access server: the room tells how well
// voice arrives (the received-sequence window and the engine's loss figures) and takes back the
// server's time zone, configuration version and configuration text.
//
//   TransQosClient qos;                                   // one per room agent, task thread
//   std::string datagram;
//   qos.BuildRequest(params, &lossStatistics, engine, &datagram);  // collects the window
//   ...send it on the room link...
//   std::string config;
//   if (qos.TakeReply(bytes, n, &processVersion, roomName, false, &config)) ApplyConfig(config);
//
// Datagrams: the u32 MAGIC_CLIENT_QOS (little-endian) and a serialised trans_qos::QosMsg; the
// request's client_info and the reply's qos_ctl are a u32 1 (little-endian) followed by the
// serialised QosClientDataReq / QosClientDataRsp. A reply that does not read is logged and
// dropped; it changes nothing.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/loss_statistics.h"

namespace zorvan {

constexpr uint32_t kTransQosMagic = 0x20180929u;  // MAGIC_CLIENT_QOS

// What the request carries besides the loss figures.
struct TransQosRequestParams {
  uint32_t bitrate = 0;  // the room configuration's bit rate; 0: not sent
  std::string appId;
  std::string roomName;
  uint64_t roomId = 0;
  uint32_t memberId = 0;
  std::string openId;
};

// The audio engine's receive figures that the room agent last fetched.
struct TransQosEngineLoss {
  uint32_t receivedFrames = 0;
  uint32_t lostFrames = 0;
  int32_t loss[7] = {};
};

enum TransQosReplyResult {
  kTransQosApplied = 0,      // read; a configuration text was handed out
  kTransQosKept = 1,         // read; nothing to apply (no newer version, or no text)
  kTransQosBadMagic = -1,    // "DealWithRtcpPkg Get A package with error magic number!"
  kTransQosBadMessage = -2,  // " CDNVProtoMgr::UnpackRtcpRsp failed"
  kTransQosNoRsp = -3,       // "has_qos_rsp return false."
  kTransQosNoCtl = -4,       // "has_qos_ctl return false."
  kTransQosBadCtl = -5,      // "magic is not 1"
  kTransQosBadBody = -6,     // " CDNVProtoMgr::UnpackRtcpRsp failed"
};

class TransQosClient {
 public:
  // Collects the loss window (which restarts it) and builds the request datagram.
  bool BuildRequest(const TransQosRequestParams& params, LossStatistics* loss, const TransQosEngineLoss& engine,
                    std::string* datagram) const;
  // Reads a reply: its time zone and configuration version replace the kept ones; when the kept
  // version is then above *processVersion, that takes it and a configuration text present in the
  // reply goes to *config (kTransQosApplied). bigRoom selects the log line's room kind.
  int TakeReply(const uint8_t* data, size_t length, std::atomic<uint64_t>* processVersion, const char* roomName,
                bool bigRoom, std::string* config);

  const std::string& TimeZone() const { return m_timeZone; }
  uint64_t ConfigVersion() const { return m_configVersion; }
  void Reset() {
    m_timeZone.clear();
    m_configVersion = 0;
  }

 private:
  std::string m_timeZone;
  uint64_t m_configVersion = 0;
};

}  // namespace zorvan
