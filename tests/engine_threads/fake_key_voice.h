// A keyword recogniser for the tests: counts its calls, loads or fails as told, and reports a
// hit on the next feed when asked.
#pragma once
#include <string>

#include "engine/src/framework/thread_util.h"

namespace threadtest {

struct FakeKeyVoice {
  FakeKeyVoice() { Reset(0); }
  // initResult: what the next init answers (a failing init still leaves a recogniser behind).
  void Reset(int initResult) {
    result = initResult;
    inits = begins = ends = feeds = hitOnFeed = 0;
  }

  static int Init(void** handle, const char* f, const char* m, const char*) {
    ++inits;
    folder = f ? f : "";
    model = m ? m : "";
    *handle = &live;
    ++live;
    return result;
  }
  static int Begin(void* h) {
    ++begins;
    return h ? 0 : -1;
  }
  static int End(void* h) {
    ++ends;
    return h ? 0 : -1;
  }
  static int Feed(void* h, const unsigned char*, int) {
    ++feeds;
    const int r = hitOnFeed;
    hitOnFeed = 0;
    return h ? r : -1;
  }
  static void Release(void** h) {
    if (h && *h) --live;
    if (h) *h = nullptr;
  }

  ZorvanKiv::KeyVoiceApi api{Init, Begin, End, Feed, Release};
  static inline int result = 0, inits = 0, begins = 0, ends = 0, feeds = 0, hitOnFeed = 0, live = 0;
  static inline std::string folder, model;
};

}  // namespace threadtest
