// The keyword recogniser's interface: an opaque handle over one recogniser loaded from a model
// file (kws/resource_file.h), fed with 16 kHz 16-bit little-endian mono PCM.
//
//   KeyVoice_Init -> { KeyVoice_Begin -> KeyVoice_Feed (chunks)... -> [KeyVoice_End] }...
//   -> KeyVoice_Release
//
// An utterance ends with a hit (Feed returns 1) or with End; Begin starts the next one. An
// utterance restarts by itself once 30 s were fed without a hit. The recogniser writes its own
// "ERROR(...)" / "WARN(...)" / "INFO(...)" lines to standard output and "[ERROR] ..." lines of the
// front end to standard error, never to the library's log. Init and Release are serialised
// process-wide; the other calls of one handle must not overlap.
#pragma once

// Creates a recogniser in *handle and loads folder + "/" + modelName; keywords (may be null) is a
// list of keywords, one a line, for the grammar's keyword rules. 0 when loaded; -1 for a null
// handle slot or a model that cannot be read or fails a check. After a failed load *handle may
// still hold a recogniser that the caller releases.
int KeyVoice_Init(void** handle, const char* folder, const char* modelName, const char* keywords);
// Starts an utterance: 0, or -1 for a null handle or when the decoder cannot be reset.
int KeyVoice_Begin(void* handle);
// Ends the utterance with a final decode: 0 when it had already ended with a hit, else the
// decoder's result count (grammar mode: the sentences found; WFST mode: 1 when a keyword label is
// known); -1 for a null handle or a failure.
int KeyVoice_End(void* handle);
// 1 on a keyword hit in this chunk (later chunks give 0 until Begin); 2 in WFST mode when the
// middle of a keyword was passed; 0 otherwise; -1 for a null handle, a negative length, null PCM
// with a length, or a failure.
int KeyVoice_Feed(void* handle, const unsigned char* pcm, int bytes);
// Destroys the recogniser (a null slot or a null handle does nothing) and clears the handle.
void KeyVoice_Release(void** handle);
// Why the recogniser's load failed, in a few words for a log line (the model file refused and
// why, or a model that does not load); "" when it did not fail or for a null handle.
const char* KeyVoice_Error(void* handle);
