/*
 * Converts bytes to and from Base64, reads hex, computes MD5, SHA-256 and HMAC digests, and
 * splits, searches, trims, quotes and cuts strings. MD5 runs on a context the caller holds, which
 * goes through init, any number of updates and a final step, with one-shot wrappers on top.
 * SHA-256 keeps its state in a local struct that takes whole bytes first and at most one partial
 * byte at the end; the HMAC runs that struct twice. The token builder at the end joins the URL
 * form of Base64 with the HMAC. Apart from two decode tables, built on first use and then only
 * read, nothing is kept between calls.
 */
#include "utils/src/common/encodings.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace zorvan {
namespace {

const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a character to its 6-bit value, or to -1 when it is not in the alphabet. The index is cast
// to uint8_t because a plain char may be negative.
struct DecodeTable {
  int8_t v[256];
  explicit DecodeTable(const char* alphabet) {
    std::memset(v, -1, sizeof(v));
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  }
};
const DecodeTable& StdTable() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together.
  static const DecodeTable t(kStd);
  return t;
}
const DecodeTable& UrlTable() {
  static const DecodeTable t(kUrl);
  return t;
}

}  // namespace

// Fills the output with '=' at its final size and then writes over it, so whatever the tail leaves
// untouched is the padding. The byte "M" (0x4D) gives the values 19 and 16, hence "TQ==". Empty
// input gives an empty string and true. The input and *out must be different strings, since
// assign() runs before the input is read.
bool Base64Encode(const std::string& in, std::string* out) {
  if (!out) return false;
  const size_t n = in.size();
  out->assign(4 * ((n + 2) / 3), '=');
  const auto* s = reinterpret_cast<const uint8_t*>(in.data());
  size_t o = 0, i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(s[i]) << 16) | (uint32_t(s[i + 1]) << 8) | s[i + 2];
    (*out)[o++] = kStd[(v >> 18) & 63];
    (*out)[o++] = kStd[(v >> 12) & 63];
    (*out)[o++] = kStd[(v >> 6) & 63];
    (*out)[o++] = kStd[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t(s[i]) << 16;
    (*out)[o++] = kStd[(v >> 18) & 63];
    (*out)[o++] = kStd[(v >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(s[i]) << 16) | (uint32_t(s[i + 1]) << 8);
    (*out)[o++] = kStd[(v >> 18) & 63];
    (*out)[o++] = kStd[(v >> 12) & 63];
    (*out)[o++] = kStd[(v >> 6) & 63];
  }
  return out->size() == 4 * ((n + 2) / 3);
}

// Strict decoder: a character outside the alphabet, white space and inner '=' included, fails and
// leaves *out empty. Padding may be left off, so "TQ==" and "TQ" both give "M". Empty input
// succeeds with an empty result. The input must not be *out, which is cleared first.
bool Base64Decode(const std::string& in, std::string* out) {
  if (!out) return false;
  out->clear();
  size_t n = in.size();
  size_t pad = 0;
  while (pad < 2 && pad < n && in[n - 1 - pad] == '=') ++pad;
  const size_t body = n - pad;
  // A group of one character cannot carry a byte; padding only completes a group of four.
  if (body % 4 == 1 || (pad > 0 && n % 4 != 0)) return false;
  const DecodeTable& t = StdTable();
  out->reserve(body * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    int8_t v = t.v[static_cast<uint8_t>(in[i])];
    if (v < 0) {
      out->clear();
      return false;
    }
    // Old bits fall off the top of acc unharmed: only the lowest bits, as many as the count says,
    // are still to be used.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Compares with the size the input length implies: "TQ==" gives 24 / 8 - 2 = 1, the unpadded
  // "TQ" 12 / 8 = 1.
  return out->size() == (6 * n) / 8 - pad;
}

// Writes no '=' padding, so n bytes become 4n/3 characters rounded up, which is what the reserve
// computes.
std::string Base64UrlEncode(const std::string& in) {
  std::string out;
  out.reserve((in.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kUrl[(acc >> bits) & 63]);
    }
  }
  // One or two input bytes beyond a group of three leave 2 or 4 bits, moved to the top of a last
  // character. The byte 0xFF gives 63 and then binary 11 shifted to 48, so "_w".
  if (bits > 0) out.push_back(kUrl[(acc << (6 - bits)) & 63]);
  return out;
}

// Lenient, unlike Base64Decode: it stops at the first character outside the URL alphabet and
// returns the bytes decoded so far, with no sign of an error. Trailing '=' therefore does no harm,
// while a '+' or '/' cuts the result short.
std::string Base64UrlDecode(const std::string& in) {
  std::string out;
  const DecodeTable& t = UrlTable();
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    int8_t v = t.v[c];
    if (v < 0) break;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// ---- MD5 (RFC 1321) ----
namespace {

const uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                       14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       4,  11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// c must lie in 1..31, because shifting a 32-bit value by 32 is undefined; the shifts in kMd5S run
// from 4 to 23.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Mixes one 64-byte block into the state. Words are read little-endian byte by byte, so the result
// depends on neither host byte order nor alignment.
void Md5Block(uint32_t st[4], const uint8_t* p) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(p[i * 4]) | (uint32_t(p[i * 4 + 1]) << 8) | (uint32_t(p[i * 4 + 2]) << 16) |
           (uint32_t(p[i * 4 + 3]) << 24);
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // g picks the message word in a different order for each round: step 16 takes (80 + 1) & 15
      // = 1, step 17 takes 6, and so on through all sixteen.
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    uint32_t tmp = d;
    d = c;
    c = b;
    // Here b still holds its old value, which c has just received; f was computed before the
    // variables moved.
    b = b + Rotl(a + f + kMd5K[i] + m[g], kMd5S[i]);
    a = tmp;
  }
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
}

}  // namespace

void Md5Init(Md5Context* ctx) {
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

// Full blocks are hashed straight from the input; only the remainder is kept in ctx->block until
// more data or the final step arrives. The fill level is not stored but derived from bitCount, so
// it has to be read before the count grows.
void Md5Update(Md5Context* ctx, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t have = static_cast<size_t>((ctx->bitCount >> 3) & 63);
  ctx->bitCount += static_cast<uint64_t>(length) << 3;
  if (have) {
    size_t take = 64 - have < length ? 64 - have : length;
    std::memcpy(ctx->block + have, p, take);
    p += take;
    length -= take;
    // Still short of a full block: the bytes just copied wait there for the next call.
    if (have + take < 64) return;
    Md5Block(ctx->state, ctx->block);
  }
  for (; length >= 64; p += 64, length -= 64) Md5Block(ctx->state, p);
  if (length) std::memcpy(ctx->block, p, length);
}

// Pads and finishes a copy, so updates may go on afterwards and a later call covers the longer
// message. The returned pointer lies inside ctx: it lives as long as ctx does, and the next call
// overwrites its text.
const char* Md5FinalHex(Md5Context* ctx) {
  Md5Context copy = *ctx;  // the record's running state stays as it was
  uint8_t lenBytes[8];
  // The length is saved before padding, because Md5Update counts the padding bytes too.
  for (int i = 0; i < 8; ++i) lenBytes[i] = static_cast<uint8_t>(copy.bitCount >> (8 * i));
  static const uint8_t kPad[64] = {0x80};
  size_t have = static_cast<size_t>((copy.bitCount >> 3) & 63);
  // Fills up to byte 56 of a block, leaving 8 for the length. With 55 bytes held one padding byte
  // is enough; with 56 it takes 64 and runs into another block, which is the most kPad has to
  // supply.
  size_t padLen = have < 56 ? 56 - have : 120 - have;
  Md5Update(&copy, kPad, padLen);
  Md5Update(&copy, lenBytes, 8);
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) ctx->digest[i * 4 + j] = static_cast<uint8_t>(copy.state[i] >> (8 * j));
  for (int i = 0; i < 16; ++i) {
    ctx->hex[i * 2] = kHex[ctx->digest[i] >> 4];
    ctx->hex[i * 2 + 1] = kHex[ctx->digest[i] & 15];
  }
  ctx->hex[32] = 0;
  return ctx->hex;
}

// Discards whatever ctx held. Null data or a zero length gives the digest of the empty message.
const char* Md5HexWithContext(Md5Context* ctx, const void* data, size_t length) {
  Md5Init(ctx);
  if (data && length) Md5Update(ctx, data, length);
  return Md5FinalHex(ctx);
}

std::string Md5Hex(const void* data, size_t length) {
  Md5Context ctx;
  // The string is built from ctx.hex before ctx goes out of scope.
  return Md5HexWithContext(&ctx, data, length);
}

// ---- SHA-256 (FIPS 180-4), message lengths in bits ----
namespace {

const uint32_t kShaK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int c) { return (x >> c) | (x << (32 - c)); }

// Mixes one 64-byte block into h. Words are big-endian here, the reverse of Md5Block.
void ShaBlock(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[i * 4]) << 24) | (uint32_t(p[i * 4 + 1]) << 16) | (uint32_t(p[i * 4 + 2]) << 8) |
           p[i * 4 + 3];
  // Each further word depends on words 2, 7, 15 and 16 places back, so the schedule has to be
  // filled in ascending order.
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = hh + S1 + ch + kShaK[i] + w[i];
    uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    uint32_t mj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = S0 + mj;
    // The variables move from the last to the first, so that each is copied before it is
    // overwritten; e takes d + t1 while d is still the old value.
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

struct Sha256 {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t buf[64];
  size_t bufBits = 0;  // always a multiple of 8 except after the final partial byte
  uint64_t total = 0;

  // Whole bytes only.
  void Bytes(const uint8_t* p, size_t n) {
    total += static_cast<uint64_t>(n) * 8;
    size_t have = bufBits / 8;
    while (n) {
      size_t take = 64 - have < n ? 64 - have : n;
      std::memcpy(buf + have, p, take);
      have += take;
      p += take;
      n -= take;
      if (have == 64) {
        ShaBlock(h, buf);
        have = 0;
      }
    }
    bufBits = have * 8;
  }
  // Closes the message with an optional partial byte, the stop bit, zeros and the bit length. It
  // changes h and total, so it can run only once per object.
  void Finish(const uint8_t* last, int lastBits, uint8_t out[32]) {
    size_t have = bufBits / 8;
    uint8_t b = 0;
    if (lastBits > 0) {
      // Keeps the top lastBits bits of the byte. For 3 bits the mask leaves 0xE0, and the stop bit
      // below becomes 0x10, directly after them.
      b = static_cast<uint8_t>(*last & (0xFF00 >> lastBits));
      total += static_cast<uint64_t>(lastBits);
    }
    b |= static_cast<uint8_t>(0x80 >> lastBits);
    buf[have++] = b;
    // No room left for the 8 length bytes: this block is filled with zeros and hashed, and the
    // length goes into another. A 55-byte message still fits in one block, a 56-byte one needs
    // two.
    if (have > 56) {
      std::memset(buf + have, 0, 64 - have);
      ShaBlock(h, buf);
      have = 0;
    }
    std::memset(buf + have, 0, 56 - have);
    for (int i = 0; i < 8; ++i) buf[56 + i] = static_cast<uint8_t>(total >> (56 - 8 * i));
    ShaBlock(h, buf);
    for (int i = 0; i < 8; ++i) {
      out[i * 4] = static_cast<uint8_t>(h[i] >> 24);
      out[i * 4 + 1] = static_cast<uint8_t>(h[i] >> 16);
      out[i * 4 + 2] = static_cast<uint8_t>(h[i] >> 8);
      out[i * 4 + 3] = static_cast<uint8_t>(h[i]);
    }
  }
  // Hashes the whole bytes and only remembers where the partial one is. The pointer refers to the
  // caller's data, which must stay valid until Finish, and nothing may be added after a partial
  // byte.
  void Bits(const uint8_t* p, uint64_t bits) {
    size_t whole = static_cast<size_t>(bits / 8);
    if (whole) Bytes(p, whole);
    pendingBits = static_cast<int>(bits % 8);
    pending = pendingBits ? p + whole : nullptr;
  }
  const uint8_t* pending = nullptr;
  int pendingBits = 0;
};

}  // namespace

// Null data or zero bits gives the digest of the empty message.
void Sha256Bits(const uint8_t* data, uint64_t bits, uint8_t out[32]) {
  Sha256 s;
  if (data && bits) s.Bits(data, bits);
  s.Finish(s.pending, s.pendingBits, out);
}

// Lengths are in bits. Returns false, with out untouched, for a null out, a length without its
// pointer, or a key over 65535 bits (8191 whole bytes fit).
bool HmacSha256(uint8_t out[32], const uint8_t* key, uint64_t keyBits, const uint8_t* data, uint64_t dataBits) {
  if (!out || keyBits > 0xFFFFu || dataBits > 0xFFFFFFFFu) return false;
  if ((keyBits && !key) || (dataBits && !data)) return false;
  uint8_t k[64] = {0};
  // The key has to fill one 64-byte block: up to 64 bytes are used as they are with zeros behind,
  // while a longer key is replaced by its 32-byte digest.
  if (keyBits <= 512) {
    std::memcpy(k, key, static_cast<size_t>((keyBits + 7) / 8));
  } else {
    Sha256Bits(key, keyBits, k);
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
  uint8_t inner[32];
  {
    Sha256 s;
    s.Bytes(pad, 64);
    if (dataBits) s.Bits(data, dataBits);
    s.Finish(s.pending, s.pendingBits, inner);
  }
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
  // The outer pass hashes the second pad and the inner digest, not the data again.
  Sha256 s;
  s.Bytes(pad, 64);
  s.Bytes(inner, 32);
  s.Finish(nullptr, 0, out);
  return true;
}

// Returns the number of bytes written, 0 for null or fewer than two characters, and -1, writing
// nothing, when out is null or too small. An odd last digit is ignored, so "4f2" gives the single
// byte 0x4F; a character that is not a hex digit counts as 0.
int HexToBytes(const char* hex, uint8_t* out, size_t outCapacity) {
  if (!hex) return 0;
  size_t n = std::strlen(hex) / 2;
  if (n == 0) return 0;
  if (!out || n > outCapacity) return -1;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  };
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(val(hex[2 * i]) * 16 + val(hex[2 * i + 1]));
  return static_cast<int>(n);
}

// Appends to *out without clearing it. Empty pieces at the start and in the middle are kept, but
// not one at the end: "a,,b," split at "," adds "a", "" and "b".
void SplitString(const std::string& src, std::vector<std::string>* out, const std::string& delimiter) {
  if (!out || src.empty() || delimiter.empty()) return;
  size_t start = 0;
  while (true) {
    size_t pos = src.find(delimiter, start);
    if (pos == std::string::npos) break;
    out->push_back(src.substr(start, pos - start));
    start = pos + delimiter.size();
  }
  if (start < src.size()) out->push_back(src.substr(start));
}

// Returns a pointer into text at the first match, or null when there is none or either string is
// null or empty.
const char* StrCaseStr(const char* text, const char* pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  for (const char* t = text; *t; ++t) {
    const char* a = t;
    const char* b = pattern;
    while (*a && *b && std::tolower(static_cast<unsigned char>(*a)) == std::tolower(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    if (!*b) return t;
  }
  return nullptr;
}

std::string TrimString(const std::string& s) {
  const char* ws = " \n\t\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string JsonQuote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // Compared as a signed char, bytes from 0x80 up would be negative and pass for control
    // characters; as unsigned they are copied unchanged, which keeps UTF-8 text intact.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace zorvan

namespace zorvan {

// Returns how many bytes to keep so that at most maxBytes remain and no character is split. For
// "a" followed by the two bytes C3 A9 and a limit of 2, text[2] is a continuation byte and its
// lead is one back, so the result is 1.
size_t Utf8PrefixLength(const char* text, size_t length, size_t maxBytes) {
  if (!text || length <= maxBytes) return text ? length : 0;
  // The cut lies before byte maxBytes; step back over continuation bytes (at most three) to the
  // lead byte of the character that would be split, when its sequence does not end in time.
  size_t cut = maxBytes;
  size_t back = 0;
  while (back < 3 && cut > back && (static_cast<unsigned char>(text[cut - back]) & 0xC0) == 0x80) ++back;
  if (back == 0) return cut;  // text[cut] starts a character
  const unsigned char lead = static_cast<unsigned char>(text[cut - back]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // With back >= need, the lead's sequence ended before the cut, so the bytes at the cut do not
  // belong to it.
  if (lead < 0xC0 || back >= need) return cut;  // stray continuation bytes: one-byte characters
  return cut - back;
}

// Builds header.payload.signature, each part in unpadded URL Base64. The payload is taken as it
// comes, without a check that it is JSON.
std::string Hs256Token(const std::string& payload, const std::string& key) {
  static const char kHeader[] = "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";
  const std::string signingInput = Base64UrlEncode(kHeader) + "." + Base64UrlEncode(payload);
  uint8_t mac[32] = {0};
  HmacSha256(mac, reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint64_t>(key.size()) * 8,
             reinterpret_cast<const uint8_t*>(signingInput.data()), static_cast<uint64_t>(signingInput.size()) * 8);
  // The signature covers the encoded text, dot included, and is encoded from the 32 raw bytes, not
  // from hex, which makes 43 characters.
  return signingInput + "." + Base64UrlEncode(std::string(reinterpret_cast<const char*>(mac), sizeof(mac)));
}

}  // namespace zorvan
