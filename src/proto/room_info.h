// The JSON documents inside access-server responses: the auth-key information and the room
// information of a join. Both come in one envelope {"version": "0.1.1", "type": ..., "info": {...}};
// member names are matched without regard to letter case, values exactly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct cJSON;

namespace zorvan {

struct AuthKeyInfo {
  std::string m_authKey;                 // bytes decoded from hex
  std::vector<std::string> m_accessUrls; // HTTPS urls made from "access_ips"
  std::string m_subBid;                  // bytes decoded from hex
  std::string m_businessId;
  std::string m_openId;
};

constexpr int32_t kRoomTypeTeam = 1;
constexpr int32_t kRoomTypeLarge = 2;

struct RoomInfo {
  uint64_t m_roomId = 0;
  uint64_t m_roomKey = 0;  // its eight bytes, least significant first, key team-room bodies
  int32_t m_memberId = 0;
  int32_t m_cdnBusinessId = -1;
  int32_t m_role = -1;
  std::vector<std::string> m_accessIps;
  std::vector<std::string> m_smallMianLiuUrls;
  std::vector<std::string> m_largeMianLiuUrls;
  std::string m_businessId;
  std::string m_openId;
  bool m_switchOstrin = false;  // the room's datagrams go through the media transport
  int32_t m_roomType = kRoomTypeTeam;

  // Back to the state the join readers start from (cdn business id 0, role -1).
  void Clear();
};

// An "auth_key_info" document. False for an empty text, JSON that does not parse, a wrong
// envelope or a missing or empty required member; fields read before the failure keep their
// new values.
bool ParseAuthKeyInfo(AuthKeyInfo* info, const char* json);
// A "room_info" (room type 1) or "large_room_info" (room type 2) document. Room id, room key,
// member id and the access addresses are reset first; callers Clear() the rest.
bool ParseRoomInfo(RoomInfo* info, const char* json);
bool ParseAuthKeyInfoFields(AuthKeyInfo* info, const cJSON* fields);
bool ParseRoomInfoFields(RoomInfo* info, const cJSON* fields);

// "scheme://host:port" gives the HTTPS url of the host with the message store's port (setting
// message.store-port, 443 by default); an address without a "//"
// followed by a ':' gives the empty text (and is skipped by the auth-key reader).
std::string MakeLcsUrl(const std::string& address);
// Pairs of hex digits to bytes (any other character counts as 0; an odd last one is ignored).
std::string HexToByteString(const char* hex);

}  // namespace zorvan
