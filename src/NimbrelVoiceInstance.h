// The process-wide engine pointers behind the exports.
#pragma once
#include <atomic>

#include "INimbrelVoiceEngine.h"

namespace nimbrel_voice {

class NimbrelVoiceEngine;

// The one engine object: set by the first creating export, never cleared.
extern std::atomic<NimbrelVoiceEngine*> g_pEngine;
// Its game-facing face: set only by NimbrelVoice_CreateInstance; every other C function reads it,
// on any game thread.
extern std::atomic<INimbrelVoiceEngine*> g_nimbrelvoice;

// Starts the log-file thread and creates the engine object when it does not exist yet; the
// engine object or null when it cannot be allocated. Any thread may call it: one object is made.
NimbrelVoiceEngine* CreateEngineOnce();

}  // namespace nimbrel_voice
