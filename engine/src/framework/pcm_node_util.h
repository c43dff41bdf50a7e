// Small helpers shared by the PCM processing nodes of the capture and render graphs.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/utils/ctx.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

// A PCM format the nodes accept: 8000..192000 Hz in multiples of 8000 or 11025, 1..8 channels.
inline bool IsValidPcmFormat(int rate, int channels) {
  if (rate < 8000 || rate > 192000 || channels < 1 || channels > 8) return false;
  return rate % 8000 == 0 || rate % 11025 == 0;
}

// Bytes of 20 ms of 16-bit PCM.
inline int PcmFrameBytes(int rate, int channels) {
  return static_cast<int>(static_cast<int64_t>(rate) * channels * 40 / 1000);
}

// Stage figures are counted while full-link QoS is on and the engine runs a real-time mode (0, 4).
inline bool StageCountingOn(const Ctx* ctx) {
  if (!Q_IsFLQoSEnabled()) return false;
  EngineStatus* st = ctx ? ctx->GetStatus() : nullptr;
  int mode = st ? st->mode.load() : 0;
  return mode == 0 || mode == 4;
}

}  // namespace ZorvanKiv
