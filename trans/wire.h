// The transport's wire encoding. Every datagram exchanged with a voice server (and the stamp
// collector) is one frame:
//
//   offset  width      field
//   0       4          uri, u32 big-endian (the message id, table below)
//   4       2          total length of the frame in bytes, u16 big-endian, header included
//   6       total - 6  body: the message's fields in the order its marshal() writes them
//
// Body encodings (big-endian, no gaps, no checksum, no terminator): u8, u16, u32, u64; var string
// = u16 length + bytes; vector of u16 / of var strings and maps u16->u16 / u16->u32 = u16 count +
// entries (maps in ascending key order). A container holds at most 65535 entries.
//
// Writing (Pack) reserves before every write; a failed reservation or a string over 65535 bytes
// sets the writer's error flag (never cleared) and writes nothing (the string: length 0).
// Reading (Unpack) checks every length, count and offset against the bytes left: a short read
// sets the error flag, yields 0 or empty and consumes nothing; a var string whose length passes
// the end takes the remaining bytes and sets the flag; a container stops at the first entry that
// runs short (that entry is not added); a repeated map key keeps its first value. A caller learns
// of a short or lying body only from error() after unmarshal(), and drops the message then.
//
// Received datagrams are framed by frameLength (-1 unless 6..1440 bytes holding at least the
// length the header claims, itself at least 6); links hand on only datagrams whose frameLength
// equals their size.
//
// Pack and Unpack here are the transport's body writer and reader (the audio engine's nodes of
// the same short names are unrelated).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrin {
namespace trans {

// Message uris (direction seen from this library).
enum TransUri : uint32_t {
  kUriPing = 0x0F1F1001,               // to server
  kUriPong = 0x0F1F1002,               // from server
  kUriData = 0x0F1F1003,               // both
  kUriNak = 0x0F1F1005,                // both
  kUriRedundant = 0x0F1F1006,          // both
  kUriProbeCapacity = 0x0F1F1007,      // from server
  kUriProbeReq = 0x0F1F1008,           // from server
  kUriProbeRsp = 0x0F1F1009,           // to server
  kUriSendStats = 0x0F1F100A,          // to server
  kUriRecvStats = 0x0F1F100B,          // to server
  kUriSdkInfoStats = 0x0F1F100C,       // to server
  kUriEndReportStats = 0x0F1F100D,     // to server
  kUriMData = 0x0F1F100E,              // from server
  kUriSpeedPolicyReq = 0x0F1F1100,     // to server
  kUriSpeedPolicyRsp = 0x0F1F1101,     // from server
  kUriSpeedTestPkt = 0x0F1F1102,       // both
  kUriSpeedResultSetReq = 0x0F1F1103,  // to server
  kUriSpeedResultSetRsp = 0x0F1F1104,  // from server
  kUriRecvStampInfo = 0x0F1F1105,      // to the stamp collector
};
// True for the uris this library receives (from server or both).
bool isReceivedUri(uint32_t uri);

constexpr uint32_t kFrameHeaderSize = 6;
constexpr uint32_t kMaxDatagram = 1440;

// An owned, growable byte array in 4096-byte blocks (at most 65536 blocks); it grows by exactly
// the blocks it needs.
class BlockBuffer {
 public:
  static constexpr uint32_t kBlockSize = 4096;
  static constexpr uint32_t kMaxBlocks = 65536;
  BlockBuffer() = default;
  virtual ~BlockBuffer();
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

  bool reserve(uint32_t n);  // room for n more bytes after the used ones
  char* data() { return m_data; }
  const char* data() const { return m_data; }
  uint32_t size() const { return m_size; }
  uint32_t blocks() const { return m_blocks; }
  void setSize(uint32_t n) { m_size = n; }  // n <= capacity
  void clear() { m_size = 0; }              // keeps the capacity

 private:
  char* m_data = nullptr;
  uint32_t m_size = 0;
  uint32_t m_blocks = 0;
};

class Pack {
 public:
  Pack(BlockBuffer& buffer, uint32_t offset) : m_buf(buffer), m_offset(offset) {}
  virtual ~Pack() = default;

  void putU8(uint8_t v);
  void putU16(uint16_t v);
  void putU32(uint32_t v);
  void putU64(uint64_t v);
  void putVarStr(const void* bytes, size_t length);
  void putVarStr(const std::string& s) { putVarStr(s.data(), s.size()); }
  void putVecU16(const std::vector<uint16_t>& v);
  void putVecStr(const std::vector<std::string>& v);
  void putMapU16U16(const std::map<uint16_t, uint16_t>& m);
  void putMapU16U32(const std::map<uint16_t, uint32_t>& m);
  // Overwrite at pos (from the buffer's start) when the field lies in the used bytes; otherwise
  // cut the used size back to pos (when pos is inside) and append. Returns pos + width.
  uint32_t replaceU16(uint32_t pos, uint16_t v);
  uint32_t replaceU32(uint32_t pos, uint32_t v);
  bool error() const { return m_error; }
  uint32_t offset() const { return m_offset; }

 private:
  void putBytes(const void* p, uint32_t n);
  uint32_t replace(uint32_t pos, const unsigned char* bytes, uint32_t width);
  BlockBuffer& m_buf;
  uint32_t m_offset;
  bool m_error = false;
};

// A view of bytes inside the reader's input.
struct ByteView {
  const char* data = nullptr;
  uint32_t length = 0;
};

class Unpack {
 public:
  Unpack(const void* data, size_t length);
  virtual ~Unpack() = default;

  uint8_t popU8();
  uint16_t popU16();
  uint32_t popU32();
  uint64_t popU64();
  ByteView popVarStr();
  std::string popString();
  void popVecU16(std::vector<uint16_t>& out);
  void popVecStr(std::vector<std::string>& out);
  void popMapU16U16(std::map<uint16_t, uint16_t>& out);
  // The same into a map that is emptied first, reusing its nodes (a map read again and again with
  // as many entries allocates nothing).
  void popMapU16U16Reusing(std::map<uint16_t, uint16_t>& out);
  void popMapU16U32(std::map<uint16_t, uint32_t>& out);
  bool error() const { return m_error; }
  uint32_t remaining() const { return m_remaining; }
  const char* cursor() const { return m_cursor; }

 private:
  bool take(void* out, uint32_t n);
  const char* m_cursor;
  uint32_t m_remaining;
  bool m_error = false;
};

// Replaces the content of m with the n pairs (a repeated key keeps its first value), reusing its
// nodes.
void assignMapU16U16(std::map<uint16_t, uint16_t>& m, const std::pair<uint16_t, uint16_t>* pairs, size_t n);

class Marshallable {
 public:
  virtual void marshal(Pack& p) const = 0;
  virtual void unmarshal(Unpack& u) = 0;
  virtual ~Marshallable() = default;
};

// Frames one message: true when neither writer failed (send `out` only then).
bool packMessage(uint32_t uri, const Marshallable& message, std::string& out);
// The same into a buffer the caller keeps between calls (cleared first; it keeps its capacity, so
// a warm buffer frames without allocating): the frame is scratch.data(), scratch.size() bytes.
bool packMessage(uint32_t uri, const Marshallable& message, BlockBuffer& scratch);
// The message body alone (no header); false when the marshal failed.
bool marshalBody(const Marshallable& message, std::string& out);
// Puts the 6-byte header in front of an already marshalled body; false when the frame would pass
// 65535 bytes.
bool frameBody(uint32_t uri, const std::string& body, std::string& out);
// -1 for no data, fewer than 6 or more than 1440 bytes, fewer bytes than the length field, or a
// length field below 6; otherwise the length field.
int frameLength(const char* data, uint32_t length);
// The same for the bytes of a stream (TCP): 0 while fewer than 6 bytes are held or the frame is
// not complete yet, -1 for a length field below 6 or above 1440, otherwise the length field.
int streamFrameLength(const char* data, uint32_t length);
// The uri of a frame (its first 4 bytes); call only on 6 bytes or more.
uint32_t frameUri(const char* frame);

// A byte string holding several byte strings: u16 count, then per item u16 length + bytes.
void marshalStringList(const std::vector<std::string>& list, std::string& out);
// Clears the list first; false (keeping the items decoded so far) when the input is under 2 bytes,
// its count is above its byte length, or an item does not fit. Extra bytes are ignored.
bool unmarshalStringList(const std::string& in, std::vector<std::string>& list);

// Participant report (uri 0x0F1F100C).
class PSdkInfoStats : public Marshallable {
 public:
  uint8_t version = 2;
  uint32_t sdkVersion = 0;
  uint64_t rid = 0;
  uint16_t mid = 0;
  std::map<uint16_t, uint16_t> stats;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

// Receive report of one stream (uri 0x0F1F100B).
class PRecvStats : public Marshallable {
 public:
  uint8_t version = 2;
  uint32_t sdkVersion = 0;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint16_t anchorMid = 0;
  uint8_t streamId = 0;
  uint32_t duration = 0;  // ms since the stream's receiver was made
  uint16_t seq = 0;       // report counter of the stream
  uint8_t platform = 0xFF;
  std::string device;
  std::map<uint16_t, uint16_t> stats;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

// Push and pull ticks of a received stream (uri 0x0F1F1105).
class PrecvStampInfo : public Marshallable {
 public:
  uint16_t reserved = 0;
  uint64_t rid = 0;
  uint16_t anchorMid = 0;
  uint32_t serverIp = 0;  // network order, as stored
  std::map<uint16_t, uint32_t> pushTicks;
  std::map<uint16_t, uint32_t> pullTicks;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

}  // namespace trans
}  // namespace ostrin
