// A voice packet of the audio engine's own format, as the receive path takes it from a room: a
// version-4 header without a sender (the demultiplexer takes the buffer's member id) and one
// frame of `frameBytes` bytes of `sequence`'s low byte, which no decoder takes for audio.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/src/format/format.h"

namespace nvtest {

inline std::vector<uint8_t> EngineVoicePacket(uint32_t sequence, size_t frameBytes = 20) {
  FmtInfo info{};
  info.cOptions = 0x54;
  info.nField2 = sequence;
  info.cChannels = 1;
  info.cSampleRateIdx = 2;
  info.cCodec = 5;
  info.cFramesPerPacket = 1;
  std::vector<uint8_t> buf(frameBytes + 64);
  FmtEnc enc;
  EXPECT_EQ(fmt_enc_init_v4(&info, buf.data(), static_cast<int>(buf.size()), &enc), 0);
  const std::vector<uint8_t> frame(frameBytes, static_cast<uint8_t>(sequence));
  EXPECT_EQ(fmt_enc_add_payload(&enc, frame.data(), static_cast<int>(frame.size())), 0);
  int len = 0;
  fmt_enc_get_len(&enc, &len);
  buf.resize(static_cast<size_t>(len));
  return buf;
}

}  // namespace nvtest
