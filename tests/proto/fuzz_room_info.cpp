// Arbitrary texts through the room-information and auth-key readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/proto/room_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks an envelope that the rest completes, or none.
  static const char* kEnvelopes[] = {
      "", "{\"version\":\"0.1.1\",\"type\":\"room_info\",\"info\":{",
      "{\"version\":\"0.1.1\",\"type\":\"large_room_info\",\"info\":{",
      "{\"version\":\"0.1.1\",\"type\":\"auth_key_info\",\"info\":{"};
  std::string text = kEnvelopes[data[0] % 4];
  text.append(reinterpret_cast<const char*>(data + 1), size - 1);
  zorvan::RoomInfo room;
  room.Clear();
  zorvan::ParseRoomInfo(&room, text.c_str());
  zorvan::AuthKeyInfo auth;
  zorvan::ParseAuthKeyInfo(&auth, text.c_str());
  zorvan::MakeLcsUrl(text);
  zorvan::HexToByteString(text.c_str());
  return 0;
}
