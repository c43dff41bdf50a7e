// Requests to a room service's access server: auth key, speech-to-text, and joining and quitting
// team and large rooms. Each fills one access-server package, signs it (the MD5 hex of a
// bracketed text that ends with the business key, which is never sent) or carries a token from
// the game, and packs it into its own buffer for one datagram. Request bodies travel plain.
#pragma once
#include <cstdint>
#include <string>

#include "src/proto/access_cs_pkg.h"

namespace zorvan {

constexpr uint32_t kXBPackedBufferSize = 10240;

// The RC4 key of enciphered access-server responses (setting "access.package-key").
std::string AccessPackageKey();

class XBProtoMessage {
 public:
  XBProtoMessage(std::string businessId, std::string businessKey, std::string openId, std::string roomName,
                 uint16_t cmd, uint32_t traceId);
  virtual ~XBProtoMessage() = default;
  XBProtoMessage(const XBProtoMessage&) = delete;
  XBProtoMessage& operator=(const XBProtoMessage&) = delete;

  virtual uint32_t GetPackedLength() const { return m_packedLength; }
  virtual const uint8_t* GetPackedBuffer() const { return m_packed; }
  // Packs with the game's token (cut to 127 characters) and time; no digest is computed.
  virtual bool PackWithToken(const std::string& token, uint32_t time);
  // Packs with the current time (seconds since 1970, low 32 bits) and the signed token.
  virtual bool Pack();
  virtual bool Unpack(const uint8_t* buffer, uint32_t length) { return true; }

  // Deciphers in place the body of a received package whose cipher flag is not 222, with the
  // package key. False when the head cannot be read; a plain package is left unchanged.
  static bool UnDecryptoRC4(uint8_t* buffer, uint32_t length);

  const AccessCSPkg& Package() const { return m_pkg; }

 protected:
  // Fills the body member of the command (time included) and returns its token field.
  virtual char* FillBody(uint32_t time) = 0;
  // Formats the text that is signed, from the values held in the package.
  virtual int FormatSignedText(char* out, size_t size) const = 0;

  std::string m_businessId;
  std::string m_businessKey;
  std::string m_openId;
  std::string m_roomName;
  AccessCSPkg m_pkg;

 private:
  bool Build(uint32_t time, const std::string* token);

  uint16_t m_cmd;
  uint32_t m_traceId;
  uint8_t m_packed[kXBPackedBufferSize];
  uint32_t m_packedLength;
};

class XBAuthKeyReq : public XBProtoMessage {
 public:
  XBAuthKeyReq(std::string businessId, std::string businessKey, std::string openId);

 protected:
  char* FillBody(uint32_t time) override;
  int FormatSignedText(char* out, size_t size) const override;
};

class XBSTTReq : public XBProtoMessage {
 public:
  XBSTTReq(std::string businessId, std::string businessKey, std::string fileKey);

 protected:
  char* FillBody(uint32_t time) override;
  int FormatSignedText(char* out, size_t size) const override;

 private:
  std::string m_fileKey;
};

// `kind` is kept and not sent.
class XBJoinRoomReq : public XBProtoMessage {
 public:
  XBJoinRoomReq(std::string businessId, std::string businessKey, std::string openId, std::string roomName,
                uint32_t kind, uint32_t traceId);
  uint32_t Kind() const { return m_kind; }

 protected:
  char* FillBody(uint32_t time) override;
  int FormatSignedText(char* out, size_t size) const override;

 private:
  uint32_t m_kind;
};

// The role is sent but not signed: the text is that of a team-room join.
class XBJoinLargeRoomReq : public XBProtoMessage {
 public:
  XBJoinLargeRoomReq(std::string businessId, std::string businessKey, std::string openId, std::string roomName,
                     uint32_t kind, uint32_t role, uint32_t traceId);
  uint32_t Kind() const { return m_kind; }

 protected:
  char* FillBody(uint32_t time) override;
  int FormatSignedText(char* out, size_t size) const override;

 private:
  uint32_t m_kind;
  uint32_t m_role;
};

class XBQuitRoomReq : public XBProtoMessage {
 public:
  XBQuitRoomReq(std::string businessId, std::string businessKey, std::string openId, std::string roomName,
                uint32_t memberId);

 protected:
  XBQuitRoomReq(std::string businessId, std::string businessKey, std::string openId, std::string roomName,
                uint32_t memberId, uint16_t cmd);
  char* FillBody(uint32_t time) override;
  int FormatSignedText(char* out, size_t size) const override;

 private:
  uint32_t m_memberId;
};

// Same body and signed text as the team-room quit, command 9.
class XBQuitLargeRoomReq : public XBQuitRoomReq {
 public:
  XBQuitLargeRoomReq(std::string businessId, std::string businessKey, std::string openId, std::string roomName,
                     uint32_t memberId);
};

}  // namespace zorvan
