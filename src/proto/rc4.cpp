#include "src/proto/rc4.h"

namespace zorvan {

void RC4SetKey(RC4State* state, int keyLength, const uint8_t* key) {
  state->x = 0;
  state->y = 0;
  for (uint32_t i = 0; i < 256; ++i) state->m[i] = i;
  if (key == nullptr || keyLength <= 0) return;
  uint32_t j = 0;
  int k = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t a = state->m[i];
    j = (j + a + key[k]) & 0xFF;
    state->m[i] = state->m[j];
    state->m[j] = a;
    if (++k >= keyLength) k = 0;
  }
}

void RC4Crypt(RC4State* state, uint32_t length, const uint8_t* in, uint8_t* out) {
  uint32_t x = state->x;
  uint32_t y = state->y;
  uint32_t* m = state->m;
  for (uint32_t i = 0; i < length; ++i) {
    x = (x + 1) & 0xFF;
    uint32_t a = m[x];
    y = (y + a) & 0xFF;
    uint32_t b = m[y];
    m[x] = b;
    m[y] = a;
    out[i] = static_cast<uint8_t>(in[i] ^ m[(a + b) & 0xFF]);
  }
  state->x = x;
  state->y = y;
}

}  // namespace zorvan
