// The engine status of the tests' 16 kHz mono loop: microphone and speaker on, Opus at 32 kbit/s
// in one-frame packets, member 7, the receive path's usual take-over and release times.
#pragma once
#include "engine/src/utils/engine_status.h"

namespace nvtest {

inline void SetLoopStatus(ZorvanKiv::EngineStatus* status) {
  status->captureRate = 16000;
  status->captureChannels = 1;
  status->renderRate = 16000;
  status->renderChannels = 1;
  status->micOn = 1;
  status->speakerOn = 1;
  status->mode = 0;
  status->codec = 4102;
  status->bitrate = 32000;
  status->ownMemberId = 7;
  status->packetFrames = 1;
  status->channelTakeoverMs = 1000;
  status->channelReleaseMs = 5000;
  status->unpackCountdown = 8;
  status->playoutOn = 1;
}

}  // namespace nvtest
