// Base64 (standard and URL-safe), MD5 as lowercase hex, SHA-256 and HMAC-SHA256 with lengths in
// bits, hex decoding, and small string routines. Decoders refuse malformed input rather than
// read or write past a buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvan {

bool Base64Encode(const std::string& in, std::string* out);
// False (output cleared) for characters outside the alphabet, a length of 4k+1, or "=" that is
// not trailing padding.
bool Base64Decode(const std::string& in, std::string* out);
std::string Base64UrlEncode(const std::string& in);
// Stops at the first character outside the URL-safe alphabet ("=" included).
std::string Base64UrlDecode(const std::string& in);

struct Md5Context {
  uint64_t bitCount;
  uint32_t state[4];
  uint8_t block[64];
  uint8_t digest[16];
  char hex[33];
};

std::string Md5Hex(const void* data, size_t length);
const char* Md5HexWithContext(Md5Context* ctx, const void* data, size_t length);
const char* Md5FinalHex(Md5Context* ctx);
// Internal stages, exposed for the streaming callers.
void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* data, size_t length);

// SHA-256 over a message of `bits` bits (the last byte may be partial: its high bits count).
void Sha256Bits(const uint8_t* data, uint64_t bits, uint8_t out[32]);
// HMAC-SHA256 with key and data lengths in bits. False (nothing written) when the key length
// does not fit 16 bits or the data length does not fit 32 bits.
bool HmacSha256(uint8_t out[32], const uint8_t* key, uint64_t keyBits, const uint8_t* data, uint64_t dataBits);

// Decodes pairs of hex digits (other characters count as 0; an odd last character is ignored).
// Returns the number of bytes written, or -1 when outCapacity is smaller than that.
int HexToBytes(const char* hex, uint8_t* out, size_t outCapacity);

void SplitString(const std::string& src, std::vector<std::string>* out, const std::string& delimiter);
const char* StrCaseStr(const char* text, const char* pattern);
std::string TrimString(const std::string& s);
// The text as a JSON string literal: in double quotes, with quotes and backslashes escaped and
// control characters as \u00XX (other bytes, UTF-8 included, as they are).
std::string JsonQuote(const std::string& text);
// The length of the longest start of the text of at most maxBytes bytes that ends on a UTF-8
// character boundary: a cut there never splits a multi-byte sequence. Bytes that are not valid
// UTF-8 count as characters of one byte.
size_t Utf8PrefixLength(const char* text, size_t length, size_t maxBytes);
inline std::string Utf8Prefix(const std::string& text, size_t maxBytes) {
  return text.substr(0, Utf8PrefixLength(text.data(), text.size(), maxBytes));
}
// A compact JSON Web Token signed with HMAC-SHA256: base64url of the header
// {"alg":"HS256","typ":"JWT"}, ".", base64url of the payload, ".", base64url of the 32-byte
// signature keyed with the key's bytes over the first two parts (no padding anywhere).
std::string Hs256Token(const std::string& payload, const std::string& key);

}  // namespace zorvan
