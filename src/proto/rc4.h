// RC4 stream cipher: the key schedule and the key-stream xor. Team-room signalling bodies are
// enciphered with the room key, enciphered access-server responses with the package key.
#pragma once
#include <cstdint>

namespace zorvan {

struct RC4State {
  uint32_t x;
  uint32_t y;
  uint32_t m[256];
};

// Keys the state; the key index wraps at keyLength. A null key or a length <= 0 leaves the
// identity permutation.
void RC4SetKey(RC4State* state, int keyLength, const uint8_t* key);
// Xors `length` bytes of key stream over `in` into `out` (which may be `in`) and advances the
// state; the same call enciphers and deciphers.
void RC4Crypt(RC4State* state, uint32_t length, const uint8_t* in, uint8_t* out);

}  // namespace zorvan
