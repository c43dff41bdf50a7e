// PLACEHOLDER keyword recogniser: no model can be loaded, so KeyVoice_Init fails and leaves the
// handle null; the other calls answer as for a null handle. The keyword recogniser replaces this
// file.
#include "kws/key_voice.h"

int KeyVoice_Init(void** handle, const char*, const char*, const char*) {
  if (handle) *handle = nullptr;
  return -1;
}
int KeyVoice_Begin(void* handle) { return handle ? 0 : -1; }
int KeyVoice_End(void* handle) { return handle ? 0 : -1; }
int KeyVoice_Feed(void* handle, const unsigned char*, int) { return handle ? 0 : -1; }
void KeyVoice_Release(void** handle) {
  if (handle) *handle = nullptr;
}
