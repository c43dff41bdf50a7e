// The factory seam through which the facade creates its audio engine.
#include <atomic>

#include "engine/src/libinterface/engine.h"

namespace ZorvanKiv {

namespace {
std::atomic<SpeechEngineFactory> g_factory{nullptr};
}  // namespace

void SetSpeechEngineFactory(SpeechEngineFactory factory) { g_factory.store(factory); }

ISpeechEngine* NewSpeechEngine() {
  SpeechEngineFactory factory = g_factory.load();
  return factory ? factory() : CreateKivEngine();
}

}  // namespace ZorvanKiv
