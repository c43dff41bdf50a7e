// The keyword recogniser's interface: an opaque handle over one recogniser loaded from a model
// file, fed with 16 kHz 16-bit mono PCM.
#pragma once

// 0 when the recogniser was created and loaded (handle set); non-zero otherwise. After a failed
// load the handle may still hold a recogniser that the caller releases.
int KeyVoice_Init(void** handle, const char* folder, const char* modelName, const char* keywords);
// -1 for a null handle.
int KeyVoice_Begin(void* handle);
int KeyVoice_End(void* handle);
// 1 on a keyword hit in this chunk; -1 for a null handle.
int KeyVoice_Feed(void* handle, const unsigned char* pcm, int bytes);
// Destroys the recogniser and clears the handle.
void KeyVoice_Release(void** handle);
