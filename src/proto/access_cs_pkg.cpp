/*
 * Converts access packages between structs and their wire bytes. OrdlBuf is a bounds-checked
 * cursor, and OrdlWriter and OrdlReader offer the same Fields call over it, so one field list per
 * record serves both directions. AccessCSPkg codes the head first, because its wCmd selects the
 * union member that CodeBody then codes. The body length is known only after the body is written,
 * so it is patched into the head last. Errors travel up as negative codes, and the first one stops
 * the work.
 */
#include "src/proto/access_cs_pkg.h"

#include <cstdlib>
#include <cstring>

#include "src/proto/wire_bytes.h"

namespace zorvan {

// ---- OrdlBuf ----

int OrdlBuf::WriteU16(uint16_t v) {
  if (Remaining() < 2) return kOrdlNoRoom;
  PutBE16(data + position, v);
  position += 2;
  return kOrdlOk;
}

int OrdlBuf::WriteU32(uint32_t v) {
  if (Remaining() < 4) return kOrdlNoRoom;
  PutBE32(data + position, v);
  position += 4;
  return kOrdlOk;
}

int OrdlBuf::WriteU64(uint64_t v) {
  if (Remaining() < 8) return kOrdlNoRoom;
  PutBE64(data + position, v);
  position += 8;
  return kOrdlOk;
}

int OrdlBuf::WriteBytes(const void* src, uint32_t n) {
  if (src == nullptr) return kOrdlNullBytes;
  if (n > Remaining()) return kOrdlNoRoom;
  if (n > 0) memcpy(data + position, src, n);
  position += n;
  return kOrdlOk;
}

int OrdlBuf::Reserve(uint32_t n) {
  // Compares by subtraction because position + n could wrap: with position 10 and n 0xFFFFFFFF the
  // sum would be 9 and seem to fit.
  if (position > length || n > length - position) return kOrdlNoRoom;
  position += n;
  return kOrdlOk;
}

int OrdlBuf::PatchU32(uint32_t v, uint32_t at) {
  // Patches overwrite earlier bytes without moving the cursor. The first test keeps the
  // subtraction from wrapping; with length 10, at 6 fits and at 7 fails.
  if (at > length || length - at < 4) return kOrdlNoRoom;
  PutBE32(data + at, v);
  return kOrdlOk;
}

int OrdlBuf::PatchU16(uint16_t v, uint32_t at) {
  if (at > length || length - at < 2) return kOrdlNoRoom;
  PutBE16(data + at, v);
  return kOrdlOk;
}

int OrdlBuf::ReadU16(uint16_t* out) {
  if (Remaining() < 2) return kOrdlShort;
  *out = GetBE16(data + position);
  position += 2;
  return kOrdlOk;
}

int OrdlBuf::ReadU32(uint32_t* out) {
  if (Remaining() < 4) return kOrdlShort;
  *out = GetBE32(data + position);
  position += 4;
  return kOrdlOk;
}

int OrdlBuf::ReadU64(uint64_t* out) {
  if (Remaining() < 8) return kOrdlShort;
  *out = GetBE64(data + position);
  position += 8;
  return kOrdlOk;
}

int OrdlBuf::ReadBytes(void* dst, uint32_t n) {
  if (dst == nullptr) return kOrdlNullBytes;
  if (n > Remaining()) return kOrdlShort;
  if (n > 0) memcpy(dst, data + position, n);
  position += n;
  return kOrdlOk;
}

int OrdlBuf::WriteText(char* field, uint32_t capacity) {
  const uint32_t start = position;
  if (Reserve(4) != kOrdlOk) return kOrdlNoRoom;
  // Ends the text in the caller's own record, so packing can change it. This also bounds the
  // strlen below.
  field[capacity - 1] = '\0';
  // The count includes the NUL: "ok" gives 3 and takes 7 bytes on the wire.
  const uint32_t n = static_cast<uint32_t>(strlen(field)) + 1;
  int r = WriteBytes(field, n);
  if (r != kOrdlOk) {
    // Gives back the 4 bytes reserved for the length, so a failed write leaves the cursor where it
    // began.
    position = start;
    return r;
  }
  return PatchU32(n, start);
}

int OrdlBuf::ReadText(char* field, uint32_t capacity) {
  const uint32_t start = position;
  uint32_t n = 0;
  if (ReadU32(&n) != kOrdlOk) return kOrdlShort;
  int r = kOrdlOk;
  // Nothing is copied until the length has passed these checks, so a forged one can't overrun the
  // field.
  if (n > Remaining()) {
    r = kOrdlShort;
  } else if (n > capacity) {
    r = kOrdlTextTooLong;
  } else if (n == 0) {
    r = kOrdlTextEmpty;
  } else {
    ReadBytes(field, n);
    // The first NUL must be the last byte: with n 3, "ok" and its NUL pass, while a NUL in second
    // place fails. By then the field has already been overwritten.
    if (memchr(field, '\0', n) != field + n - 1) r = kOrdlTextNoNul;
  }
  if (r != kOrdlOk) position = start;
  return r;
}

void OrdlBuf::Release() {
  if (owned) free(data);
  // Clearing both members makes a second call harmless.
  data = nullptr;
  owned = false;
}

// ---- record coders ----

namespace {

// Writes the fields in order, stopping at the first error.
struct OrdlWriter {
  OrdlBuf* buf;
  // Fields come by reference so that the array overload can deduce its capacity N, and because
  // WriteText may cut the text in place.
  int Field(uint16_t& v) { return buf->WriteU16(v); }
  int Field(uint32_t& v) { return buf->WriteU32(v); }
  int Field(uint64_t& v) { return buf->WriteU64(v); }
  template <size_t N>
  int Field(char (&text)[N]) {
    return buf->WriteText(text, N);
  }
  template <class... F>
  int Fields(F&... f) {
    // The fold below short-circuits on &&, so r keeps the first error and later fields are not
    // touched.
    int r = kOrdlOk;
    (void)(((r = Field(f)) == kOrdlOk) && ...);
    return r;
  }
};

struct OrdlReader {
  OrdlBuf* buf;
  int Field(uint16_t& v) { return buf->ReadU16(&v); }
  int Field(uint32_t& v) { return buf->ReadU32(&v); }
  int Field(uint64_t& v) { return buf->ReadU64(&v); }
  template <size_t N>
  int Field(char (&text)[N]) {
    return buf->ReadText(text, N);
  }
  template <class... F>
  int Fields(F&... f) {
    int r = kOrdlOk;
    (void)(((r = Field(f)) == kOrdlOk) && ...);
    return r;
  }
};

template <class C>
int CodeBody(AccessCSBody* b, uint16_t cmd, C& c) {
  switch (cmd) {
    case 1: return b->stJoin_room_req.Code(c);
    case 2: return b->stJoin_room_rsp.Code(c);
    case 3: return b->stQuit_room_req.Code(c);
    case 4: return b->stCmd4.Code(c);
    case 5: return b->stCmd5.Code(c);
    case 6: return b->stCmd6.Code(c);
    case 7: return b->stJoin_largeroom_req.Code(c);
    case 8: return b->stJoin_largeroom_rsp.Code(c);
    case 9: return b->stQuit_largeroom_req.Code(c);
    case 10: return b->stCmd10.Code(c);
    case 11: return b->stCmd11.Code(c);
    case 12: return b->stCmd12.Code(c);
    case 13: return b->stCmd13.Code(c);
    case 14: return b->stCmd14.Code(c);
    case 15: return b->stStt_req.Code(c);
    case 16: return b->stStt_rsp.Code(c);
    case 17: return b->stCmd17.Code(c);
    case 18: return b->stCmd18.Code(c);
    case 19: return b->stCmd19.Code(c);
    case 20: return b->stGet_authkey_req.Code(c);
    case 21: return b->stGet_authkey_rsp.Code(c);
    // An unknown command counts as an empty body, not as an error.
    default: return kOrdlOk;
  }
}

template <size_t N>
void SetOk(char (&text)[N]) {
  // Three bytes take the NUL along.
  memcpy(text, "ok", 3);
}

}  // namespace

int AccessCSHead::Pack(OrdlBuf* buf, uint32_t) {
  OrdlWriter w{buf};
  // wBody_len must stay second: PackTo patches it at offset 2, right after the 2-byte magic.
  return w.Fields(wMagic, wBody_len, wCmd, iCipher, iTrace_id, szBusiness_id);
}

int AccessCSHead::Unpack(OrdlBuf* buf, uint32_t) {
  OrdlReader r{buf};
  return r.Fields(wMagic, wBody_len, wCmd, iCipher, iTrace_id, szBusiness_id);
}

int AccessCSBody::Construct(uint16_t cmd) {
  // Returns before the memset, so an unknown command leaves the body's old contents in place.
  if (cmd < 1 || cmd > 21) return kOrdlOk;
  memset(this, 0, sizeof(*this));
  switch (cmd) {
    // Commands 8 and 14 can go through this member because theirs have the same type and all union
    // members start at the same address.
    case 2: case 8: case 14: SetOk(stJoin_room_rsp.szErr_msg); break;
    case 4: case 10: SetOk(stCmd4.szMsg); break;
    case 6: case 12: SetOk(stCmd6.szMsg); break;
    case 16: SetOk(stStt_rsp.szErr_msg); break;
    case 21: SetOk(stGet_authkey_rsp.szErr_msg); break;
    default: break;
  }
  return kOrdlOk;
}

int AccessCSBody::Pack(uint16_t cmd, OrdlBuf* buf, uint32_t) {
  OrdlWriter w{buf};
  return CodeBody(this, cmd, w);
}

int AccessCSBody::Unpack(uint16_t cmd, OrdlBuf* buf, uint32_t) {
  OrdlReader r{buf};
  return CodeBody(this, cmd, r);
}

// ---- package ----

int AccessCSPkg::Construct() {
  stHead.wMagic = kAccessMagic;
  stHead.wBody_len = 0;
  stHead.wCmd = 0;
  stHead.iCipher = 0;
  stHead.iTrace_id = 0;
  memset(stHead.szBusiness_id, 0, sizeof(stHead.szBusiness_id));
  return kOrdlOk;
}

int AccessCSPkg::PackTo(OrdlBuf* buf, uint32_t version) {
  // The package may start anywhere in the buffer, so the patch offset below is relative to this
  // position.
  const uint32_t start = buf->position;
  int r = stHead.Pack(buf, version);
  if (r != kOrdlOk) return r;
  const uint32_t bodyStart = buf->position;
  r = stBody.Pack(stHead.wCmd, buf, version);
  if (r != kOrdlOk) return r;
  // Only the wire bytes get the length; stHead.wBody_len keeps its old value. The cast loses
  // nothing: the largest body, command 16, takes 4 + 3 * 1028 + 4 = 3092 bytes.
  return buf->PatchU16(static_cast<uint16_t>(buf->position - bodyStart), start + 2);
}

int AccessCSPkg::Pack(uint8_t* buffer, uint32_t size, uint32_t* usedLength, uint32_t version) {
  if (buffer == nullptr) return kOrdlNullBuffer;
  OrdlBuf buf(buffer, size);
  int r = PackTo(&buf, version);
  // After a failure this is the end of the last field written whole.
  if (usedLength != nullptr) *usedLength = buf.position;
  return r;
}

int AccessCSPkg::UnpackFrom(OrdlBuf* buf, uint32_t version) {
  int r = stHead.Unpack(buf, version);
  if (r != kOrdlOk) return r;
  // Rejects a truncated datagram before any body field is read; bytes beyond the stated length are
  // allowed.
  if (stHead.wBody_len > buf->Remaining()) return kOrdlShort;
  return stBody.Unpack(stHead.wCmd, buf, version);
}

int AccessCSPkg::Unpack(const uint8_t* buffer, uint32_t length, uint32_t* usedLength, uint32_t version) {
  if (buffer == nullptr) return kOrdlNullBuffer;
  OrdlBuf buf(buffer, length);
  int r = UnpackFrom(&buf, version);
  if (usedLength != nullptr) *usedLength = buf.position;
  return r;
}

int AccessCSPkg::UnpackHead(const uint8_t* buffer, uint32_t length, uint32_t* usedLength, uint32_t version) {
  if (buffer == nullptr) return kOrdlNullBuffer;
  OrdlBuf buf(buffer, length);
  // Leaves stBody untouched and doesn't compare wBody_len with the bytes present, so a caller can
  // look at wCmd first.
  int r = stHead.Unpack(&buf, version);
  if (usedLength != nullptr) *usedLength = buf.position;
  return r;
}

}  // namespace zorvan
