#include "src/proto/room_info.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

const char kVersion[] = "0.1.1";

// The string value of a member, or null when it is absent or not a string.
const char* StringMember(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A string member that must be present and not empty.
const char* RequiredText(const cJSON* object, const char* name) {
  const char* s = StringMember(object, name);
  return (s != nullptr && s[0] != '\0') ? s : nullptr;
}

// Appends the string elements of an array member; false when it is absent or has no element.
template <class F>
bool ForEachString(const cJSON* object, const char* name, F add) {
  const cJSON* array = cJSON_GetObjectItem(object, name);
  if (!cJSON_IsArray(array) || array->child == nullptr) return false;
  for (const cJSON* e = array->child; e != nullptr; e = e->next) {
    if (cJSON_IsString(e)) add(e->valuestring);
  }
  return true;
}

// Leading decimal digits like atoi: 0 when there are none, the low 32 bits of a longer value.
int32_t ToInt32(const char* text) {
  return static_cast<int32_t>(static_cast<uint32_t>(strtoll(text, nullptr, 10)));
}

uint64_t ToUint64(const char* text) { return strtoull(text, nullptr, 10); }

// The port of the message store's HTTPS addresses: the setting when it is a port number, else 443.
std::string MessageStorePort() {
  const int64_t port = GetSettingInt("message.store-port", 443);
  return std::to_string(port >= 1 && port <= 65535 ? port : 443);
}

// Parses the envelope; returns the document (to be deleted) and its "info" member, or null.
cJSON* ParseEnvelope(const char* json, const cJSON** info, const char** type) {
  cJSON* root = cJSON_Parse(json);
  if (root == nullptr) return nullptr;
  const char* version = StringMember(root, "version");
  *type = StringMember(root, "type");
  *info = cJSON_GetObjectItem(root, "info");
  if (!cJSON_IsObject(root) || version == nullptr || strcmp(version, kVersion) != 0 || *type == nullptr) {
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}

}  // namespace

void RoomInfo::Clear() {
  m_roomId = 0;
  m_roomKey = 0;
  m_memberId = 0;
  m_cdnBusinessId = 0;
  m_role = -1;
  m_accessIps.clear();
  m_smallMianLiuUrls.clear();
  m_largeMianLiuUrls.clear();
  m_businessId.clear();
  m_openId.clear();
  m_switchOstrin = false;
  m_roomType = kRoomTypeTeam;
}

std::string HexToByteString(const char* hex) {
  if (hex == nullptr) return std::string();
  const size_t n = strlen(hex) / 2;
  std::string out(n, '\0');
  if (n > 0 && HexToBytes(hex, reinterpret_cast<uint8_t*>(&out[0]), n) != static_cast<int>(n)) return std::string();
  return out;
}

std::string MakeLcsUrl(const std::string& address) {
  const size_t slashes = address.find("//");
  const size_t colon = address.rfind(':');
  if (slashes == std::string::npos || colon == std::string::npos || colon < slashes + 2) return std::string();
  std::string url = "https://" + address.substr(slashes + 2, colon - slashes - 2) + ":" + MessageStorePort();
  LOGD("lcs url is %s", url.c_str());
  return url;
}

bool ParseAuthKeyInfoFields(AuthKeyInfo* info, const cJSON* fields) {
  const char* s = RequiredText(fields, "authkey");
  if (s == nullptr) return false;
  info->m_authKey = HexToByteString(s);
  if ((s = RequiredText(fields, "subbid")) == nullptr) return false;
  info->m_subBid = HexToByteString(s);
  if ((s = StringMember(fields, "business_id")) == nullptr) return false;
  info->m_businessId = s;
  if ((s = StringMember(fields, "open_id")) == nullptr) return false;
  info->m_openId = s;
  return ForEachString(fields, "access_ips", [info](const char* address) {
    std::string url = MakeLcsUrl(address);
    if (!url.empty()) info->m_accessUrls.push_back(std::move(url));
  });
}

bool ParseAuthKeyInfo(AuthKeyInfo* info, const char* json) {
  if (info == nullptr || json == nullptr || json[0] == '\0') return false;
  info->m_accessUrls.clear();
  const cJSON* fields = nullptr;
  const char* type = nullptr;
  cJSON* root = ParseEnvelope(json, &fields, &type);
  if (root == nullptr) return false;
  const bool ok = strcmp(type, "auth_key_info") == 0 && fields != nullptr && ParseAuthKeyInfoFields(info, fields);
  cJSON_Delete(root);
  return ok;
}

bool ParseRoomInfoFields(RoomInfo* info, const cJSON* fields) {
  const char* s = RequiredText(fields, "room_id");
  if (s == nullptr) return false;
  info->m_roomId = ToUint64(s);
  if ((s = RequiredText(fields, "room_key")) == nullptr) return false;
  info->m_roomKey = ToUint64(s);
  if ((s = RequiredText(fields, "member_id")) == nullptr) return false;
  info->m_memberId = ToInt32(s);
  if (!ForEachString(fields, "access_ip", [info](const char* a) { info->m_accessIps.emplace_back(a); })) return false;
  const cJSON* sw = cJSON_GetObjectItem(fields, "switch_ostrin");
  if (cJSON_IsTrue(sw) || (cJSON_IsNumber(sw) && sw->valueint != 0)) info->m_switchOstrin = true;
  ForEachString(fields, "small_mian_liu_url", [info](const char* u) { info->m_smallMianLiuUrls.emplace_back(u); });
  ForEachString(fields, "large_mian_liu_url", [info](const char* u) { info->m_largeMianLiuUrls.emplace_back(u); });
  if ((s = StringMember(fields, "business_id")) == nullptr) return false;
  info->m_businessId = s;
  if ((s = StringMember(fields, "open_id")) == nullptr) return false;
  info->m_openId = s;
  if (info->m_roomType == kRoomTypeLarge) {
    if ((s = RequiredText(fields, "cdn_business_id")) == nullptr) return false;
    info->m_cdnBusinessId = ToInt32(s);
    if ((s = RequiredText(fields, "role")) == nullptr) return false;
    info->m_role = ToInt32(s);
  }
  return true;
}

bool ParseRoomInfo(RoomInfo* info, const char* json) {
  if (info == nullptr) return false;
  info->m_roomId = 0;
  info->m_roomKey = 0;
  info->m_memberId = 0;
  info->m_accessIps.clear();
  if (json == nullptr || json[0] == '\0') return false;
  const cJSON* fields = nullptr;
  const char* type = nullptr;
  cJSON* root = ParseEnvelope(json, &fields, &type);
  if (root == nullptr) return false;
  bool ok = false;
  if (strcmp(type, "room_info") == 0 || strcmp(type, "large_room_info") == 0) {
    info->m_roomType = type[0] == 'r' ? kRoomTypeTeam : kRoomTypeLarge;
    ok = fields != nullptr && ParseRoomInfoFields(info, fields);
  }
  cJSON_Delete(root);
  return ok;
}

}  // namespace zorvan
