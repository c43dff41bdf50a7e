// The echo-path setting of the virtual sound card: "DELAY_MS,LOSS_DB" (for example "80,6") gives
// the default microphone an acoustic path from the default speaker, delayed by DELAY_MS (0 to
// 1000, whole milliseconds) and attenuated by LOSS_DB (0 or more), so that echo can be made and
// measured through the library. Blanks around the numbers are allowed; an empty text means no
// path.
#pragma once
#include <cstdint>
#include <string>

#include "platform/sound/card.h"

namespace platform {
namespace sound {

struct EchoPathSetting {
  bool set = false;  // false: the text was empty
  uint32_t delayMs = 0;
  float lossDb = 0.0f;
};

// false for a malformed text (then *out is left as it was).
bool ParseEchoPathSetting(const std::string& text, EchoPathSetting* out);

// Applies the text to the card's default (console) endpoints: kOk (also for an empty text, which
// changes nothing), kErrInvalidArg for a malformed text, kErrNotFound without a default
// microphone or speaker; error says why.
int32_t ApplyEchoPathSetting(SoundCard& card, const std::string& text, std::string* error);

}  // namespace sound
}  // namespace platform
