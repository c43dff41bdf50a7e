// The two buffer layouts of the C# bridge (little-endian, no padding).
#pragma once
#include "INimbrelVoiceEngine.h"
#include "src/PollMessage.h"

namespace nimbrel_voice {

// what, arg1, arg2, T, T text bytes, D, D data bytes: 20 + T + D bytes. False (buffer untouched)
// when the buffer is shorter than that.
bool SerializePollMessage(const PollMessage& message, unsigned char* buffer, int length);

// The room members as U (bytes used, these four included) and one entry per member that fits:
// member id, L, L bytes of open id. Returns the member count, or the engine's answer when it is
// not positive (buffer untouched; also for a buffer too short to hold U).
int WriteRoomMembers(INimbrelVoiceEngine* engine, const char* roomName, unsigned char* buffer, int length);

}  // namespace nimbrel_voice
