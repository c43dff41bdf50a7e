// The transport's framing, body writer and reader, string lists and the three report messages.
#include "trans/wire.h"

#include <cstring>
#include <new>

namespace ostrin {
namespace trans {

namespace {
void Be16(unsigned char* b, uint16_t v) {
  b[0] = static_cast<unsigned char>(v >> 8);
  b[1] = static_cast<unsigned char>(v);
}
void Be32(unsigned char* b, uint32_t v) {
  // The shift runs 24, 16, 8, 0, so the highest byte lands first whatever the host's byte order.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
uint16_t Rd16(const unsigned char* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
uint32_t Rd32(const unsigned char* b) {
  // The casts come before the shifts because a byte of 0x80 or more, promoted to a signed int,
  // would not fit after a shift by 24.
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}
}  // namespace

// An allow list: a uri that is not named gives false, so a new incoming message has to be added
// here to be recognised.
bool isReceivedUri(uint32_t uri) {
  switch (uri) {
    case kUriPong:
    case kUriData:
    case kUriNak:
    case kUriRedundant:
    case kUriProbeCapacity:
    case kUriProbeReq:
    case kUriMData:
    case kUriSpeedPolicyRsp:
    case kUriSpeedTestPkt:
    case kUriSpeedResultSetRsp:
      return true;
    default:
      return false;
  }
}

// --- BlockBuffer ---

BlockBuffer::~BlockBuffer() { delete[] m_data; }

// Makes room for n bytes beyond the current size, growing by whole blocks. Growth moves the
// storage, so pointers taken from data() earlier are dead afterwards. On false, whether from the
// block limit or a failed allocation, the old contents and size are untouched.
bool BlockBuffer::reserve(uint32_t n) {
  if (n == 0) return true;
  const uint64_t capacity = static_cast<uint64_t>(m_blocks) * kBlockSize;
  const uint64_t freeBytes = capacity - m_size;
  if (freeBytes >= n) return true;
  // Rounds the shortfall up to blocks. Were kBlockSize 1000, with 100 bytes free and n = 250, the
  // missing 150 would give (150 + 999) / 1000 = 1 more block. The early return above ensures that
  // n - freeBytes cannot go below zero.
  const uint64_t newBlocks = m_blocks + (n - freeBytes + kBlockSize - 1) / kBlockSize;
  if (newBlocks > kMaxBlocks) return false;
  char* grown = new (std::nothrow) char[static_cast<size_t>(newBlocks * kBlockSize)];
  if (!grown) return false;
  if (m_size > 0) std::memcpy(grown, m_data, m_size);
  delete[] m_data;
  m_data = grown;
  m_blocks = static_cast<uint32_t>(newBlocks);
  return true;
}

// --- Pack ---

void Pack::putBytes(const void* p, uint32_t n) {
  // A write goes in whole or not at all. The error does not block later, smaller writes, so the
  // output is complete only if the flag is still clear at the end. The source must not lie inside
  // this buffer, since reserve may free the old storage before the copy.
  if (!m_buf.reserve(n)) {
    m_error = true;
    return;
  }
  if (n > 0) std::memcpy(m_buf.data() + m_buf.size(), p, n);
  m_buf.setSize(m_buf.size() + n);
}

void Pack::putU8(uint8_t v) { putBytes(&v, 1); }
void Pack::putU16(uint16_t v) {
  unsigned char b[2];
  Be16(b, v);
  putBytes(b, 2);
}
void Pack::putU32(uint32_t v) {
  unsigned char b[4];
  Be32(b, v);
  putBytes(b, 4);
}
void Pack::putU64(uint64_t v) {
  unsigned char b[8];
  Be32(b, static_cast<uint32_t>(v >> 32));
  Be32(b + 4, static_cast<uint32_t>(v));
  putBytes(b, 8);
}

// A string over 65535 bytes does not fit the length field. It is replaced by an empty one and the
// error flag is set, so the fields behind it keep their places but the message counts as failed.
void Pack::putVarStr(const void* bytes, size_t length) {
  if (length > 0xFFFF) {
    m_error = true;
    putU16(0);
    return;
  }
  putU16(static_cast<uint16_t>(length));
  if (length > 0) putBytes(bytes, static_cast<uint32_t>(length));
}

void Pack::putVecU16(const std::vector<uint16_t>& v) {
  putU16(static_cast<uint16_t>(v.size()));
  // Masked like the count above, so both wrap together: 65537 values produce a count of 1 and one
  // value.
  const size_t n = v.size() & 0xFFFF;
  for (size_t i = 0; i < n; ++i) putU16(v[i]);
}

void Pack::putVecStr(const std::vector<std::string>& v) {
  putU16(static_cast<uint16_t>(v.size()));
  const size_t n = v.size() & 0xFFFF;
  for (size_t i = 0; i < n; ++i) putVarStr(v[i]);
}

void Pack::putMapU16U16(const std::map<uint16_t, uint16_t>& m) {
  putU16(static_cast<uint16_t>(m.size()));
  // Only a map holding all 65536 possible keys wraps; it is written as a count of 0 with no pairs.
  size_t n = m.size() & 0xFFFF;
  for (auto it = m.begin(); n > 0; ++it, --n) {
    putU16(it->first);
    putU16(it->second);
  }
}

void Pack::putMapU16U32(const std::map<uint16_t, uint32_t>& m) {
  putU16(static_cast<uint16_t>(m.size()));
  size_t n = m.size() & 0xFFFF;
  for (auto it = m.begin(); n > 0; ++it, --n) {
    putU16(it->first);
    putU32(it->second);
  }
}

uint32_t Pack::replace(uint32_t pos, const unsigned char* bytes, uint32_t width) {
  // Summed in 64 bits so that a pos near the top of the u32 range cannot wrap and pass as inside
  // the buffer.
  const uint64_t end = static_cast<uint64_t>(pos) + width;
  if (end <= m_buf.size()) {
    std::memcpy(m_buf.data() + pos, bytes, width);
  } else {
    // A field that straddles the end is cut back and appended: with size 10, pos 8 and width 4 the
    // size drops to 8, then grows to 12.
    if (pos < m_buf.size()) m_buf.setSize(pos);
    putBytes(bytes, width);
  }
  return pos + width;
}

uint32_t Pack::replaceU16(uint32_t pos, uint16_t v) {
  unsigned char b[2];
  Be16(b, v);
  return replace(pos, b, 2);
}

uint32_t Pack::replaceU32(uint32_t pos, uint32_t v) {
  unsigned char b[4];
  Be32(b, v);
  return replace(pos, b, 4);
}

// --- Unpack ---

Unpack::Unpack(const void* data, size_t length)
    : m_cursor(static_cast<const char*>(data)),
      m_remaining(data ? static_cast<uint32_t>(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : length) : 0) {}

// On a shortfall the output is zeroed and the cursor stays put. The pop methods pass in
// uninitialised storage and rely on that zeroing. Since nothing is consumed, a narrower read may
// still succeed afterwards, so validity is judged by the error flag and not by the values.
bool Unpack::take(void* out, uint32_t n) {
  if (m_remaining < n) {
    m_error = true;
    std::memset(out, 0, n);
    return false;
  }
  std::memcpy(out, m_cursor, n);
  m_cursor += n;
  m_remaining -= n;
  return true;
}

uint8_t Unpack::popU8() {
  uint8_t v;
  take(&v, 1);
  return v;
}
uint16_t Unpack::popU16() {
  unsigned char b[2];
  take(b, 2);
  return Rd16(b);
}
uint32_t Unpack::popU32() {
  unsigned char b[4];
  take(b, 4);
  return Rd32(b);
}
uint64_t Unpack::popU64() {
  unsigned char b[8];
  take(b, 8);
  return (static_cast<uint64_t>(Rd32(b)) << 32) | Rd32(b + 4);
}

// Returns a view into the input without copying, so it lasts no longer than those bytes. An
// overlong length is cut to what is left: a length of 10 with 4 bytes remaining gives a 4-byte
// view, moves the cursor to the end and sets the error flag.
ByteView Unpack::popVarStr() {
  ByteView v;
  if (m_remaining < 2) {
    m_error = true;
    return v;
  }
  uint32_t n = popU16();
  if (n > m_remaining) {
    m_error = true;
    n = m_remaining;
  }
  v.data = m_cursor;
  v.length = n;
  m_cursor += n;
  m_remaining -= n;
  return v;
}

std::string Unpack::popString() {
  const ByteView v = popVarStr();
  return v.length ? std::string(v.data, v.length) : std::string();
}

void Unpack::popVecU16(std::vector<uint16_t>& out) {
  if (m_remaining < 2) {
    m_error = true;
    return;
  }
  const uint16_t count = popU16();
  // Nothing is reserved from the count, so a large count over a short input costs no more than the
  // values really present.
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = popU16();
    if (m_error) return;
    out.push_back(v);
  }
}

void Unpack::popVecStr(std::vector<std::string>& out) {
  if (m_remaining < 2) {
    m_error = true;
    return;
  }
  const uint16_t count = popU16();
  for (uint32_t i = 0; i < count; ++i) {
    std::string s = popString();
    // popString returns the fragment of a cut-off string; checking before the push keeps it out of
    // the list.
    if (m_error) return;
    out.push_back(std::move(s));
  }
}

namespace {
// The (u16, u16) pairs of a counted map, handed to put until one runs short.
template <class Put>
void ReadPairs(Unpack& u, Put put) {
  if (u.remaining() < 2) {
    u.popU16();  // sets the error flag
    return;
  }
  const uint16_t count = u.popU16();
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t k = u.popU16();
    const uint16_t v = u.popU16();
    // Checked after both reads: when the input ends between key and value, v is a made-up zero and
    // the pair must not be handed on.
    if (u.error()) return;
    put(k, v);
  }
}
}  // namespace

void Unpack::popMapU16U16(std::map<uint16_t, uint16_t>& out) {
  ReadPairs(*this, [&](uint16_t k, uint16_t v) { out.emplace(k, v); });  // a repeated key keeps its first value
}

namespace {
// Bounds the node array that the reusing readers keep on the stack; entries beyond it are freed
// and allocated again as usual.
constexpr size_t kReusedNodes = 16;
using MapNode = std::map<uint16_t, uint16_t>::node_type;

// Moves up to kReusedNodes nodes out of the map and frees the rest, leaving it empty. The spares
// are nodes[0] to nodes[n - 1], which PutNode takes from the back.
size_t TakeNodes(std::map<uint16_t, uint16_t>& m, MapNode* nodes) {
  size_t n = 0;
  while (!m.empty() && n < kReusedNodes) nodes[n++] = m.extract(m.begin());
  m.clear();
  return n;
}

void PutNode(std::map<uint16_t, uint16_t>& m, MapNode* nodes, size_t& n, uint16_t k, uint16_t v) {
  // Tested before a spare is taken, so a repeated key keeps its first value and uses up no node.
  if (m.count(k)) return;
  if (n == 0) {
    m.emplace(k, v);
    return;
  }
  MapNode node = std::move(nodes[--n]);
  // A key can be changed only while its node is outside a map, which is why the node is extracted
  // and inserted again. With 3 spares and 5 distinct pairs, three inserts allocate nothing and two
  // fall back to emplace.
  node.key() = k;
  node.mapped() = v;
  m.insert(std::move(node));
}
}  // namespace

void Unpack::popMapU16U16Reusing(std::map<uint16_t, uint16_t>& out) {
  MapNode nodes[kReusedNodes];
  // Empties the map even if no pair can be read, whereas popMapU16U16 adds to what is there.
  // Spares left unused are freed when the array goes out of scope.
  size_t n = TakeNodes(out, nodes);
  ReadPairs(*this, [&](uint16_t k, uint16_t v) { PutNode(out, nodes, n, k, v); });
}

void assignMapU16U16(std::map<uint16_t, uint16_t>& m, const std::pair<uint16_t, uint16_t>* pairs, size_t n) {
  MapNode nodes[kReusedNodes];
  size_t spare = TakeNodes(m, nodes);
  for (size_t i = 0; i < n; ++i) PutNode(m, nodes, spare, pairs[i].first, pairs[i].second);
}

void Unpack::popMapU16U32(std::map<uint16_t, uint32_t>& out) {
  if (m_remaining < 2) {
    m_error = true;
    return;
  }
  const uint16_t count = popU16();
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t k = popU16();
    const uint32_t v = popU32();
    if (m_error) return;
    out.emplace(k, v);
  }
}

// --- framing ---

bool packMessage(uint32_t uri, const Marshallable& message, std::string& out) {
  BlockBuffer buf;
  const bool ok = packMessage(uri, message, buf);
  // out is filled even when packing failed, so only the return value tells whether it is a usable
  // frame. data() may be null if nothing could be reserved.
  out.assign(buf.data() ? buf.data() : "", buf.size());
  return ok;
}

bool packMessage(uint32_t uri, const Marshallable& message, BlockBuffer& buf) {
  buf.clear();
  Pack body(buf, kFrameHeaderSize);
  bool headerOk = buf.reserve(kFrameHeaderSize);
  if (headerOk) {
    // The header's place is held with zeros because the total length is known only once the body
    // is written behind it.
    std::memset(buf.data(), 0, kFrameHeaderSize);
    buf.setSize(kFrameHeaderSize);
    message.marshal(body);
  }
  const uint32_t total = buf.size();
  Pack header(buf, 0);
  if (headerOk) {
    // Overwrites the six held bytes without changing the size. A 20-byte body gives a total of 26,
    // stored as 00 1A. A total above 65535 is stored cut to 16 bits, and the return value then
    // reports failure.
    header.replaceU32(0, uri);
    header.replaceU16(4, static_cast<uint16_t>(total));
  }
  // A frame's length field holds at most 65535.
  return headerOk && !body.error() && !header.error() && total <= 0xFFFF;
}

// Produces the body without a frame header; frameBody can put one in front later. As with
// packMessage, out is written on failure too.
bool marshalBody(const Marshallable& message, std::string& out) {
  BlockBuffer buf;
  Pack body(buf, 0);
  message.marshal(body);
  out.assign(buf.data() ? buf.data() : "", buf.size());
  return !body.error();
}

bool frameBody(uint32_t uri, const std::string& body, std::string& out) {
  // The header counts toward the length field, so the largest body is 65535 - 6 = 65529 bytes. On
  // refusal out is left alone.
  if (body.size() > 0xFFFF - kFrameHeaderSize) return false;
  unsigned char h[kFrameHeaderSize];
  Be32(h, uri);
  Be16(h + 4, static_cast<uint16_t>(body.size() + kFrameHeaderSize));
  out.reserve(body.size() + kFrameHeaderSize);
  // out is overwritten before body is appended, so the two must be different strings.
  out.assign(reinterpret_cast<const char*>(h), kFrameHeaderSize);
  out.append(body);
  return true;
}

// For a datagram, which must hold the whole frame: of 30 bytes received, a length field of 26
// returns 26 and ignores the tail, while 31 returns -1.
int frameLength(const char* data, uint32_t length) {
  if (!data || length < kFrameHeaderSize || length > kMaxDatagram) return -1;
  const uint32_t total = Rd16(reinterpret_cast<const unsigned char*>(data) + 4);
  // A length field shorter than the header itself is a lying frame, not an empty one.
  if (length < total || total < kFrameHeaderSize) return -1;
  return static_cast<int>(total);
}

// For a stream, where 0 means wait for more bytes and -1 means the length can never be valid. Ten
// bytes whose field says 26 give 0; a field of 3 gives -1 at once instead of waiting.
int streamFrameLength(const char* data, uint32_t length) {
  if (!data || length < kFrameHeaderSize) return 0;
  const uint32_t total = Rd16(reinterpret_cast<const unsigned char*>(data) + 4);
  if (total < kFrameHeaderSize || total > kMaxDatagram) return -1;
  return length < total ? 0 : static_cast<int>(total);
}

// Reads four bytes unchecked, so the frame's length has to be verified first.
uint32_t frameUri(const char* frame) { return Rd32(reinterpret_cast<const unsigned char*>(frame)); }

void marshalStringList(const std::vector<std::string>& list, std::string& out) {
  out.clear();
  unsigned char b[2];
  Be16(b, static_cast<uint16_t>(list.size()));
  out.append(reinterpret_cast<const char*>(b), 2);
  const size_t n = list.size() & 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    // Unlike putVarStr, an overlong string is cut to its first 65535 bytes and no error is raised.
    const size_t len = list[i].size() > 0xFFFF ? 0xFFFF : list[i].size();
    Be16(b, static_cast<uint16_t>(len));
    out.append(reinterpret_cast<const char*>(b), 2);
    out.append(list[i].data(), len);
  }
}

bool unmarshalStringList(const std::string& in, std::vector<std::string>& list) {
  list.clear();
  if (in.size() < 2) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
  const uint32_t count = Rd16(p);
  // Each entry needs at least two bytes, so a count above the input size is refused before any
  // entry is built.
  if (count > in.size()) return false;
  size_t pos = 2;
  for (uint32_t i = 0; i < count; ++i) {
    // pos never passes in.size(), so the subtraction cannot wrap. For 00 01 00 02 'h' 'i' the
    // count is 1, the length 2, and pos ends at 6. On false the list keeps the entries already
    // read.
    if (in.size() - pos < 2) return false;
    const size_t len = Rd16(p + pos);
    pos += 2;
    if (in.size() - pos < len) return false;
    list.emplace_back(in.data() + pos, len);
    pos += len;
  }
  return true;
}

// --- report messages ---

void PSdkInfoStats::marshal(Pack& p) const {
  p.putU8(version);
  p.putU32(sdkVersion);
  p.putU64(rid);
  p.putU16(mid);
  p.putMapU16U16(stats);
}

void PSdkInfoStats::unmarshal(Unpack& u) {
  version = u.popU8();
  sdkVersion = u.popU32();
  rid = u.popU64();
  mid = u.popU16();
  u.popMapU16U16(stats);
}

void PRecvStats::marshal(Pack& p) const {
  p.putU8(version);
  p.putU32(sdkVersion);
  p.putU64(rid);
  p.putU16(mid);
  // This extra u16 between mid and streamId sets the layout apart from PSendStats, so neither
  // reader can take the other's body.
  p.putU16(anchorMid);
  p.putU8(streamId);
  p.putU32(duration);
  p.putU16(seq);
  p.putU8(platform);
  p.putVarStr(device);
  p.putMapU16U16(stats);
}

void PRecvStats::unmarshal(Unpack& u) {
  version = u.popU8();
  sdkVersion = u.popU32();
  rid = u.popU64();
  mid = u.popU16();
  anchorMid = u.popU16();
  streamId = u.popU8();
  duration = u.popU32();
  seq = u.popU16();
  platform = u.popU8();
  device = u.popString();
  u.popMapU16U16(stats);
}

void PrecvStampInfo::marshal(Pack& p) const {
  p.putU16(reserved);
  p.putU64(rid);
  p.putU16(anchorMid);
  p.putU32(serverIp);
  // Tick values need the u32 map form, 6 bytes a pair; the maps follow each other untagged, push
  // before pull, in both methods.
  p.putMapU16U32(pushTicks);
  p.putMapU16U32(pullTicks);
}

void PrecvStampInfo::unmarshal(Unpack& u) {
  reserved = u.popU16();
  rid = u.popU64();
  anchorMid = u.popU16();
  serverIp = u.popU32();
  u.popMapU16U32(pushTicks);
  u.popMapU16U32(pullTicks);
}

}  // namespace trans
}  // namespace ostrin
