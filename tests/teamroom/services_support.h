// Helpers of the in-room service tests (team and large rooms): service packets and RTCP replies as
// the access address sends them, the engine settings record of task 25, the avatar entry text, and
// a manual clock start for tests that count RTCP periods.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "pb_gen/qos_client_data.pb.h"
#include "pb_gen/trans_qos.pb.h"
#include "src/proto/cdnv_proto.h"
#include "src/proto/wire_bytes.h"
#include "src/room_agent.h"
#include "utils/src/common/encodings.h"

namespace nvtest {

// A tag and one message.
inline std::string Service(uint32_t tag, const google::protobuf::MessageLite& message) {
  std::string out;
  zorvan::PackServicePacket(tag, message, &out);
  return out;
}

// An RTCP reply: version, time zone and configuration text inside qos_ctl behind `magic`.
inline std::string RtcpReply(uint64_t version, const std::string& timeZone, const std::string& config,
                             uint32_t magic = 1) {
  trans_qos::QosClientDataRsp rsp;
  rsp.set_version(1);
  rsp.set_timezone(timeZone);
  rsp.set_configversion(version);
  if (!config.empty()) rsp.set_data(config);
  std::string control(4, '\0');
  zorvan::PutLE32(reinterpret_cast<uint8_t*>(&control[0]), magic);
  trans_qos::QosMsg message;
  message.mutable_qos_rsp()->set_qos_ctl(control + rsp.SerializeAsString());
  return Service(zorvan::kServiceTagRtcp, message);
}

// The 14 words of an engine settings record.
inline std::vector<int32_t> SettingsWords(const std::vector<uint8_t>& record) {
  std::vector<int32_t> words;
  for (size_t i = 0; i + 4 <= record.size(); i += 4) words.push_back(static_cast<int32_t>(zorvan::GetLE32(&record[i])));
  return words;
}

// A member's avatar entry: base64 of the decimal member id, of the open id and of the information.
inline std::string EntryText(uint64_t memberId, const std::string& openId, const std::string& info) {
  std::string id, open, blob;
  zorvan::Base64Encode(std::to_string(memberId), &id);
  zorvan::Base64Encode(openId, &open);
  zorvan::Base64Encode(info, &blob);
  return id + "$" + open + "$" + blob;
}

// Each test's manual clock starts an hour after the last one's: the RTCP period is counted on a
// process-wide clock reading that must not go backwards.
inline int64_t NextServiceWallUs() {
  static int64_t wallUs = 1767225600000000ll;
  wallUs += 3600ll * 1000000;
  return wallUs;
}

inline void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace nvtest
