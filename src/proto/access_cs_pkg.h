// The access-server package: one datagram holding a fixed head and the body member that the
// head's command selects, in the Ordl record coding (fields in declaration order, big-endian
// integers, texts as a 32-bit length followed by the characters and a NUL, no tags).
#pragma once
#include <cstddef>
#include <cstdint>

namespace zorvan {

enum OrdlError {
  kOrdlOk = 0,
  kOrdlNoRoom = -1,        // writing: the field does not fit
  kOrdlShort = -2,         // reading: fewer bytes than the field or the stated body length
  kOrdlTextTooLong = -3,   // reading: a text longer than its field
  kOrdlTextEmpty = -4,     // reading: a text length of 0
  kOrdlTextNoNul = -5,     // reading: a text not ended by its NUL, or with a NUL inside
  kOrdlNullBytes = -8,     // a null source or destination
  kOrdlNullBuffer = -19,   // a null package buffer
};

// A cursor over a caller's bytes. A failing call leaves the position unchanged.
struct OrdlBuf {
  uint8_t* data = nullptr;
  uint32_t position = 0;
  uint32_t length = 0;
  bool owned = false;

  OrdlBuf() = default;
  OrdlBuf(uint8_t* d, uint32_t n) : data(d), length(n) {}
  // Read-only use: the reading calls never write through the pointer.
  OrdlBuf(const uint8_t* d, uint32_t n) : data(const_cast<uint8_t*>(d)), length(n) {}
  uint32_t Remaining() const { return position <= length ? length - position : 0; }

  int WriteU16(uint16_t v);
  int WriteU32(uint32_t v);
  int WriteU64(uint64_t v);
  int WriteBytes(const void* src, uint32_t n);
  int Reserve(uint32_t n);
  int PatchU32(uint32_t v, uint32_t at);
  int PatchU16(uint16_t v, uint32_t at);
  int ReadU16(uint16_t* out);
  int ReadU32(uint32_t* out);
  int ReadU64(uint64_t* out);
  int ReadBytes(void* dst, uint32_t n);
  // A text field of capacity N: writing cuts the record's text to N - 1 characters first.
  int WriteText(char* field, uint32_t capacity);
  int ReadText(char* field, uint32_t capacity);
  void Release();
};

enum AccessCSCmd : uint16_t {
  kAccessCmdJoinRoomReq = 1,
  kAccessCmdJoinRoomRsp = 2,
  kAccessCmdQuitRoomReq = 3,
  kAccessCmdJoinLargeRoomReq = 7,
  kAccessCmdJoinLargeRoomRsp = 8,
  kAccessCmdQuitLargeRoomReq = 9,
  kAccessCmdSttReq = 15,
  kAccessCmdSttRsp = 16,
  kAccessCmdGetAuthKeyReq = 20,
  kAccessCmdGetAuthKeyRsp = 21,
};

constexpr uint32_t kAccessCipherPlain = 222;
constexpr uint16_t kAccessMagic = 0x7575;
constexpr uint32_t kAccessMaxPackage = 3238;

struct AccessCSHead {
  uint16_t wMagic;
  uint16_t wBody_len;
  uint16_t wCmd;
  uint32_t iCipher;
  uint32_t iTrace_id;
  char szBusiness_id[128];

  int Pack(OrdlBuf* buf, uint32_t version);
  int Unpack(OrdlBuf* buf, uint32_t version);
};

// Calls c.Fields(...) with the record's fields in wire order.
#define NV_ORDL_FIELDS(...) \
  template <class C>        \
  int Code(C& c) {          \
    return c.Fields(__VA_ARGS__); \
  }

struct AccessJoinRoomReq {  // 1
  char szOpen_id[128];
  char szRoom_name[128];
  char szIp[64];
  uint32_t iNet_type;
  uint32_t iTime;
  char szToken[128];
  NV_ORDL_FIELDS(szOpen_id, szRoom_name, szIp, iNet_type, iTime, szToken)
};

struct AccessRoomRsp {  // 2, 8, 14
  uint32_t iErr_code;
  char szErr_msg[1024];
  char szInfo[1024];
  uint32_t iReserved;
  NV_ORDL_FIELDS(iErr_code, szErr_msg, szInfo, iReserved)
};

struct AccessQuitRoomReq {  // 3, 9
  char szRoom_name[128];
  char szOpen_id[128];
  char szMember_id[128];
  uint32_t iReserved;
  uint32_t iTime;
  char szToken[128];
  NV_ORDL_FIELDS(szRoom_name, szOpen_id, szMember_id, iReserved, iTime, szToken)
};

struct AccessCmd4 {  // 4, 10
  uint32_t iErr_code;
  char szMsg[1024];
  char szText1[128];
  uint64_t llValue;
  char szText2[128];
  char szText3[128];
  uint32_t iReserved;
  NV_ORDL_FIELDS(iErr_code, szMsg, szText1, llValue, szText2, szText3, iReserved)
};

struct AccessCmd5 {  // 5, 11
  char szText1[128];
  uint32_t iValue1;
  uint32_t iValue2;
  char szText2[128];
  NV_ORDL_FIELDS(szText1, iValue1, iValue2, szText2)
};

struct AccessCmd6 {  // 6, 12
  uint32_t iErr_code;
  char szMsg[1024];
  char szText1[128];
  uint64_t llValue;
  uint32_t iReserved;
  NV_ORDL_FIELDS(iErr_code, szMsg, szText1, llValue, iReserved)
};

struct AccessJoinLargeRoomReq {  // 7
  char szOpen_id[128];
  char szRoom_name[128];
  uint32_t iRole;
  char szIp[64];
  uint32_t iNet_type;
  uint32_t iTime;
  char szToken[128];
  NV_ORDL_FIELDS(szOpen_id, szRoom_name, iRole, szIp, iNet_type, iTime, szToken)
};

struct AccessSttReq {  // 15
  char szFile_key[1024];
  uint32_t iTime;
  char szToken[128];
  NV_ORDL_FIELDS(szFile_key, iTime, szToken)
};

struct AccessSttRsp {  // 16
  uint32_t iErr_code;
  char szErr_msg[1024];
  char szFile_id[1024];
  char szText[1024];
  uint32_t iReserved;
  NV_ORDL_FIELDS(iErr_code, szErr_msg, szFile_id, szText, iReserved)
};

struct AccessCmd17 {  // 17
  uint32_t iValue1;
  uint32_t iValue2;
  uint32_t iValue3;
  NV_ORDL_FIELDS(iValue1, iValue2, iValue3)
};

struct AccessCmd18 {  // 18
  AccessJoinRoomReq stReq;
  uint32_t iExtra;
  template <class C>
  int Code(C& c) {
    int r = stReq.Code(c);
    return r != 0 ? r : c.Fields(iExtra);
  }
};

struct AccessCmd19 {  // 19
  AccessJoinLargeRoomReq stReq;
  uint32_t iExtra;
  template <class C>
  int Code(C& c) {
    int r = stReq.Code(c);
    return r != 0 ? r : c.Fields(iExtra);
  }
};

struct AccessGetAuthKeyReq {  // 20, 13
  char szOpen_id[128];
  char szIp[64];
  uint32_t iTime;
  char szToken[128];
  NV_ORDL_FIELDS(szOpen_id, szIp, iTime, szToken)
};

struct AccessGetAuthKeyRsp {  // 21
  uint32_t iErr_code;
  char szErr_msg[1024];
  char szInfo[1024];
  uint32_t iReserved;
  char szApp_id[128];
  char szUrl[512];
  NV_ORDL_FIELDS(iErr_code, szErr_msg, szInfo, iReserved, szApp_id, szUrl)
};

#undef NV_ORDL_FIELDS

union AccessCSBody {
  AccessJoinRoomReq stJoin_room_req;
  AccessRoomRsp stJoin_room_rsp;
  AccessQuitRoomReq stQuit_room_req;
  AccessCmd4 stCmd4;
  AccessCmd5 stCmd5;
  AccessCmd6 stCmd6;
  AccessJoinLargeRoomReq stJoin_largeroom_req;
  AccessRoomRsp stJoin_largeroom_rsp;
  AccessQuitRoomReq stQuit_largeroom_req;
  AccessCmd4 stCmd10;
  AccessCmd5 stCmd11;
  AccessCmd6 stCmd12;
  AccessGetAuthKeyReq stCmd13;
  AccessRoomRsp stCmd14;
  AccessSttReq stStt_req;
  AccessSttRsp stStt_rsp;
  AccessCmd17 stCmd17;
  AccessCmd18 stCmd18;
  AccessCmd19 stCmd19;
  AccessGetAuthKeyReq stGet_authkey_req;
  AccessGetAuthKeyRsp stGet_authkey_rsp;

  // Applies the defaults of the command's member: integers 0, texts empty, the text after the
  // leading integer of the response-like members "ok". Other commands change nothing.
  int Construct(uint16_t cmd);
  int Pack(uint16_t cmd, OrdlBuf* buf, uint32_t version);
  int Unpack(uint16_t cmd, OrdlBuf* buf, uint32_t version);
};

struct AccessCSPkg {
  AccessCSHead stHead;
  AccessCSBody stBody;

  // Magic 0x7575, everything else of the head zero or empty; the body is left as it is.
  int Construct();
  // Packs head and body into `buffer`; `usedLength` (when not null) receives the bytes written,
  // also after a failure. 0 or a negative OrdlError.
  int Pack(uint8_t* buffer, uint32_t size, uint32_t* usedLength, uint32_t version);
  int PackTo(OrdlBuf* buf, uint32_t version);
  // Reads head and body; `usedLength` receives the bytes consumed. Bytes after the body are
  // ignored; a stated body length beyond the datagram fails with -2.
  int Unpack(const uint8_t* buffer, uint32_t length, uint32_t* usedLength, uint32_t version);
  int UnpackFrom(OrdlBuf* buf, uint32_t version);
  // Reads only the head into stHead; `usedLength` receives its size on the wire.
  int UnpackHead(const uint8_t* buffer, uint32_t length, uint32_t* usedLength, uint32_t version);
};

}  // namespace zorvan
