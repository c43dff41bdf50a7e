/*
 * Writes poll messages and room member lists into the caller's byte buffers. SerializePollMessage
 * checks the full size before its first write, while WriteRoomMembers asks the engine twice, first
 * for the number of members and then for their records, and packs entry by entry.
 */
#include "src/csharp/csharp_bridge.h"

#include <cstring>
#include <vector>

#include "src/proto/wire_bytes.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

using zorvan::PutLE32;

bool SerializePollMessage(const PollMessage& message, unsigned char* buffer, int length) {
  const uint32_t textLength = static_cast<uint32_t>(message.text.size());
  const uint32_t dataLength = static_cast<uint32_t>(message.DataLength());
  // Five 4-byte fields make the 20; the sum is 64-bit so that two large lengths can't wrap. A
  // 5-byte text without data needs 25 bytes.
  const uint64_t needed = 20ull + textLength + dataLength;
  if (!buffer || length < 0 || needed > static_cast<uint64_t>(length)) return false;
  PutLE32(buffer, static_cast<uint32_t>(message.what));
  PutLE32(buffer + 4, static_cast<uint32_t>(message.arg1));
  PutLE32(buffer + 8, static_cast<uint32_t>(message.arg2));
  PutLE32(buffer + 12, textLength);
  std::memcpy(buffer + 16, message.text.data(), textLength);
  PutLE32(buffer + 16 + textLength, dataLength);
  if (dataLength) std::memcpy(buffer + 20 + textLength, message.Data(), dataLength);
  return true;
}

int WriteRoomMembers(INimbrelVoiceEngine* engine, const char* roomName, unsigned char* buffer, int length) {
  int count = engine->GetRoomMembers(roomName, nullptr, -1);
  if (count <= 0 || !buffer || length < 4) return count;
  std::vector<NimbrelVoiceRoomMember> records(static_cast<size_t>(count));
  std::memset(records.data(), 0, records.size() * sizeof(NimbrelVoiceRoomMember));
  // The room may have changed since the count was taken, so the loop below stops at the smaller of
  // n and count.
  int n = engine->GetRoomMembers(roomName, records.data(), count);
  LOGI("vaknew roommember num = %d", n);
  uint32_t used = 4;
  for (int i = 0; i < n && i < count; ++i) {
    const NimbrelVoiceRoomMember& record = records[static_cast<size_t>(i)];
    // Bounded, because an id that fills the whole field has no terminator.
    uint32_t openIdLength = static_cast<uint32_t>(strnlen(record.openId, sizeof(record.openId)));
    if (static_cast<uint64_t>(used) + 8 + openIdLength < static_cast<uint64_t>(length)) {
      LOGI("vaknew seq:%d, memberid:%d, openid:%.*s", i, record.memberId, static_cast<int>(openIdLength),
           record.openId);
      PutLE32(buffer + used, static_cast<uint32_t>(record.memberId));
      PutLE32(buffer + used + 4, openIdLength);
      std::memcpy(buffer + used + 8, record.openId, openIdLength);
      used += 8 + openIdLength;
    } else {
      LOGI("the roommembers buf len not enought, return it, total:%d, return:%d, len:%d, usedlen;%d", n, i, length,
           static_cast<int>(used));
    }
  }
  // Written last, once the entries have settled the total.
  PutLE32(buffer, used);
  return n;
}

}  // namespace nimbrel_voice
