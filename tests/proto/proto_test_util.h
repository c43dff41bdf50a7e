// Hex helpers for the protocol tests.
#pragma once
#include <cctype>
#include <cstdint>
#include <string>

namespace prototest {

// "08 01 0a" -> bytes (spaces ignored).
inline std::string Bytes(const std::string& hex) {
  std::string out;
  // Holds the first digit of a pair, or -1 when none is waiting. An unpaired last digit is
  // dropped.
  int hi = -1;
  for (char c : hex) {
    // Skips any character that is not a hex digit, not just spaces.
    if (!isxdigit(static_cast<unsigned char>(c))) continue;
    int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    // Without the cast a byte such as 0xbb could be negative and index outside the digits.
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out.push_back(d[b >> 4]);
    out.push_back(d[b & 15]);
  }
  return out;
}

inline std::string Hex(const uint8_t* p, size_t n) { return Hex(std::string(reinterpret_cast<const char*>(p), n)); }

// The pointer is valid only as long as the string; a temporary lasts until the end of the full
// expression.
inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace prototest
