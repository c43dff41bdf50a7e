// The readers of full-link QoS datagrams: the collector's acknowledgement reader and the request
// reader of the loopback server. Any bytes are refused or read; a request that reads packs again
// (as the collector would send it) into a frame that reads back to the same values.
#include <cstdint>
#include <cstdlib>

#include "src/proto/full_link_qos_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t n = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  uint32_t seq = 0;
  const bool ack = zorvan::UnpackFullLinkQoS(data, n, &seq);
  zorvan::FlqRequestView v;
  if (!zorvan::ReadFullLinkQoSRequest(data, n, &v)) return 0;
  if (ack && seq != v.seq) std::abort();
  zorvan::Action a;
  a.name = v.name;
  a.appId = v.appId;
  a.openId = v.openId;
  a.sequence = v.seq;
  a.index = v.index;
  a.result = static_cast<int32_t>(v.result);
  a.hasInput = v.hasInput;
  a.input = v.input;
  a.hasProcess = v.hasProcess;
  a.process = v.process;
  static uint8_t frame[1 << 17];
  uint32_t length = sizeof frame;
  if (!zorvan::PackFullLinkQoS(frame, &length, &a, 1, v.environment)) std::abort();
  zorvan::FlqRequestView back;
  if (!zorvan::ReadFullLinkQoSRequest(frame, length, &back)) std::abort();
  if (back.name != v.name || back.input != v.input || back.process != v.process || back.seq != v.seq ||
      back.environment != v.environment || back.hasInput != v.hasInput)
    std::abort();
  uint32_t again = 0;
  if (!zorvan::UnpackFullLinkQoS(frame, length, &again) || again != v.seq) std::abort();
  return 0;
}
