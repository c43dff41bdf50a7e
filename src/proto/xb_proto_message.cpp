#include "src/proto/xb_proto_message.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "src/proto/rc4.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"

namespace zorvan {

namespace {

const char kDefaultPackageKey[] = "nimbrel_voice_access_pkg_2024";
const char kLocalIp[] = "127.0.0.1";
const size_t kTokenCapacity = 128;

// Copies a text into a field of `capacity` bytes, cut to capacity - 1 characters.
void CopyCut(char* field, size_t capacity, const char* text) {
  size_t n = strnlen(text, capacity - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  CopyCut(field, N, text.c_str());
}

}  // namespace

std::string AccessPackageKey() {
  std::string key = GetSetting("access.package-key", kDefaultPackageKey);
  return key.empty() ? std::string(kDefaultPackageKey) : key;
}

XBProtoMessage::XBProtoMessage(std::string businessId, std::string businessKey, std::string openId,
                               std::string roomName, uint16_t cmd, uint32_t traceId)
    : m_businessId(std::move(businessId)),
      m_businessKey(std::move(businessKey)),
      m_openId(std::move(openId)),
      m_roomName(std::move(roomName)),
      m_pkg(),
      m_cmd(cmd),
      m_traceId(traceId),
      m_packed(),
      m_packedLength(kXBPackedBufferSize) {}

bool XBProtoMessage::PackWithToken(const std::string& token, uint32_t time) { return Build(time, &token); }

bool XBProtoMessage::Pack() {
  const uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(platform::WallUs() / 1000000));
  return Build(now, nullptr);
}

bool XBProtoMessage::Build(uint32_t time, const std::string* token) {
  m_pkg.Construct();
  m_pkg.stHead.iTrace_id = m_traceId;
  m_pkg.stHead.iCipher = kAccessCipherPlain;
  m_pkg.stHead.wCmd = m_cmd;
  CopyText(m_pkg.stHead.szBusiness_id, m_businessId);
  m_pkg.stBody.Construct(m_cmd);
  char* tokenField = FillBody(time);
  if (token != nullptr) {
    CopyCut(tokenField, kTokenCapacity, token->c_str());
  } else {
    memset(m_packed, 0, sizeof(m_packed));
    char* text = reinterpret_cast<char*>(m_packed);
    int n = FormatSignedText(text, sizeof(m_packed));
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof(m_packed)) - 1) n = sizeof(m_packed) - 1;
    const std::string hex = Md5Hex(text, static_cast<size_t>(n));
    CopyCut(tokenField, kTokenCapacity, hex.c_str());
  }
  memset(m_packed, 0, sizeof(m_packed));
  uint32_t used = 0;
  if (m_pkg.Pack(m_packed, sizeof(m_packed), &used, 0) != kOrdlOk) return false;
  m_packedLength = used;
  return true;
}

bool XBProtoMessage::UnDecryptoRC4(uint8_t* buffer, uint32_t length) {
  AccessCSPkg pkg;
  uint32_t headSize = 0;
  if (pkg.UnpackHead(buffer, length, &headSize, 0) != kOrdlOk) return false;
  if (pkg.stHead.iCipher == kAccessCipherPlain) return true;
  const std::string key = AccessPackageKey();
  RC4State rc4;
  RC4SetKey(&rc4, static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(key.data()));
  RC4Crypt(&rc4, length - headSize, buffer + headSize, buffer + headSize);
  return true;
}

// ---- auth key ----

XBAuthKeyReq::XBAuthKeyReq(std::string businessId, std::string businessKey, std::string openId)
    : XBProtoMessage(std::move(businessId), std::move(businessKey), std::move(openId), "", kAccessCmdGetAuthKeyReq, 0) {}

char* XBAuthKeyReq::FillBody(uint32_t time) {
  AccessGetAuthKeyReq& b = m_pkg.stBody.stGet_authkey_req;
  CopyText(b.szOpen_id, m_openId);
  CopyText(b.szIp, kLocalIp);
  b.iTime = time;
  return b.szToken;
}

int XBAuthKeyReq::FormatSignedText(char* out, size_t size) const {
  const AccessGetAuthKeyReq& b = m_pkg.stBody.stGet_authkey_req;
  return snprintf(out, size, "[business_id:%s][open_id:%s][ip:%s][time:%d][business_key:%s]",
                  m_pkg.stHead.szBusiness_id, b.szOpen_id, b.szIp, static_cast<int32_t>(b.iTime),
                  m_businessKey.c_str());
}

// ---- speech-to-text ----

XBSTTReq::XBSTTReq(std::string businessId, std::string businessKey, std::string fileKey)
    : XBProtoMessage(std::move(businessId), std::move(businessKey), "", "", kAccessCmdSttReq, 0),
      m_fileKey(std::move(fileKey)) {}

char* XBSTTReq::FillBody(uint32_t time) {
  AccessSttReq& b = m_pkg.stBody.stStt_req;
  CopyText(b.szFile_key, m_fileKey);
  b.iTime = time;
  return b.szToken;
}

int XBSTTReq::FormatSignedText(char* out, size_t size) const {
  const AccessSttReq& b = m_pkg.stBody.stStt_req;
  return snprintf(out, size, "[business_id:%s][file_key:%s][time:%d][business_key:%s]", m_pkg.stHead.szBusiness_id,
                  b.szFile_key, static_cast<int32_t>(b.iTime), m_businessKey.c_str());
}

// ---- joins ----

namespace {
const char kJoinText[] =
    "[room_name:%s][business_id:%s][open_id:%s][ip:%s][net_type:%d][time:%d][business_key:%s]";
}

XBJoinRoomReq::XBJoinRoomReq(std::string businessId, std::string businessKey, std::string openId,
                             std::string roomName, uint32_t kind, uint32_t traceId)
    : XBProtoMessage(std::move(businessId), std::move(businessKey), std::move(openId), std::move(roomName),
                     kAccessCmdJoinRoomReq, traceId),
      m_kind(kind) {}

char* XBJoinRoomReq::FillBody(uint32_t time) {
  AccessJoinRoomReq& b = m_pkg.stBody.stJoin_room_req;
  CopyText(b.szOpen_id, m_openId);
  CopyText(b.szRoom_name, m_roomName);
  CopyText(b.szIp, kLocalIp);
  b.iNet_type = 0;
  b.iTime = time;
  return b.szToken;
}

int XBJoinRoomReq::FormatSignedText(char* out, size_t size) const {
  const AccessJoinRoomReq& b = m_pkg.stBody.stJoin_room_req;
  return snprintf(out, size, kJoinText, b.szRoom_name, m_pkg.stHead.szBusiness_id, b.szOpen_id, b.szIp,
                  static_cast<int32_t>(b.iNet_type), static_cast<int32_t>(b.iTime), m_businessKey.c_str());
}

XBJoinLargeRoomReq::XBJoinLargeRoomReq(std::string businessId, std::string businessKey, std::string openId,
                                       std::string roomName, uint32_t kind, uint32_t role, uint32_t traceId)
    : XBProtoMessage(std::move(businessId), std::move(businessKey), std::move(openId), std::move(roomName),
                     kAccessCmdJoinLargeRoomReq, traceId),
      m_kind(kind),
      m_role(role) {}

char* XBJoinLargeRoomReq::FillBody(uint32_t time) {
  AccessJoinLargeRoomReq& b = m_pkg.stBody.stJoin_largeroom_req;
  CopyText(b.szOpen_id, m_openId);
  CopyText(b.szRoom_name, m_roomName);
  b.iRole = m_role;
  CopyText(b.szIp, kLocalIp);
  b.iNet_type = 0;
  b.iTime = time;
  return b.szToken;
}

int XBJoinLargeRoomReq::FormatSignedText(char* out, size_t size) const {
  const AccessJoinLargeRoomReq& b = m_pkg.stBody.stJoin_largeroom_req;
  return snprintf(out, size, kJoinText, b.szRoom_name, m_pkg.stHead.szBusiness_id, b.szOpen_id, b.szIp,
                  static_cast<int32_t>(b.iNet_type), static_cast<int32_t>(b.iTime), m_businessKey.c_str());
}

// ---- quits ----

XBQuitRoomReq::XBQuitRoomReq(std::string businessId, std::string businessKey, std::string openId,
                             std::string roomName, uint32_t memberId)
    : XBQuitRoomReq(std::move(businessId), std::move(businessKey), std::move(openId), std::move(roomName), memberId,
                    kAccessCmdQuitRoomReq) {}

XBQuitRoomReq::XBQuitRoomReq(std::string businessId, std::string businessKey, std::string openId,
                             std::string roomName, uint32_t memberId, uint16_t cmd)
    : XBProtoMessage(std::move(businessId), std::move(businessKey), std::move(openId), std::move(roomName), cmd, 0),
      m_memberId(memberId) {}

// Commands 3 and 9 share one body layout.
char* XBQuitRoomReq::FillBody(uint32_t time) {
  AccessQuitRoomReq& b = m_pkg.stBody.stQuit_room_req;
  CopyText(b.szRoom_name, m_roomName);
  CopyText(b.szOpen_id, m_openId);
  snprintf(b.szMember_id, sizeof(b.szMember_id), "%u", m_memberId);
  b.iReserved = 0;
  b.iTime = time;
  return b.szToken;
}

int XBQuitRoomReq::FormatSignedText(char* out, size_t size) const {
  const AccessQuitRoomReq& b = m_pkg.stBody.stQuit_room_req;
  return snprintf(out, size, "[room_name:%s][business_id:%s][open_id:%s][member_id:%s][time:%d][business_key:%s]",
                  b.szRoom_name, m_pkg.stHead.szBusiness_id, b.szOpen_id, b.szMember_id,
                  static_cast<int32_t>(b.iTime), m_businessKey.c_str());
}

XBQuitLargeRoomReq::XBQuitLargeRoomReq(std::string businessId, std::string businessKey, std::string openId,
                                       std::string roomName, uint32_t memberId)
    : XBQuitRoomReq(std::move(businessId), std::move(businessKey), std::move(openId), std::move(roomName), memberId,
                    kAccessCmdQuitLargeRoomReq) {}

}  // namespace zorvan
