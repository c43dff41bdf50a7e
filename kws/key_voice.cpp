// The five key-voice calls over a decoder manager.
#include "kws/key_voice.h"

#include <new>

#include "kws/DecManage.h"

int KeyVoice_Init(void** handle, const char* folder, const char* modelName, const char* keywords) {
  if (!handle) return -1;
  kws::DecManage* manager = new (std::nothrow) kws::DecManage;
  *handle = manager;
  if (!manager) return -1;
  return manager->Init(folder, modelName, keywords) == 0 ? 0 : -1;
}

int KeyVoice_Feed(void* handle, const unsigned char* pcm, int bytes) {
  return handle ? static_cast<kws::DecManage*>(handle)->Decode(pcm, bytes) : -1;
}

int KeyVoice_Begin(void* handle) { return handle ? static_cast<kws::DecManage*>(handle)->Begin() : -1; }

int KeyVoice_End(void* handle) { return handle ? static_cast<kws::DecManage*>(handle)->End() : -1; }

void KeyVoice_Release(void** handle) {
  if (!handle) return;
  delete static_cast<kws::DecManage*>(*handle);
  *handle = nullptr;
}

const char* KeyVoice_Error(void* handle) { return handle ? static_cast<kws::DecManage*>(handle)->Error() : ""; }
