// The echo-path setting: its text and the acoustic path it gives the default endpoints.
#include "platform/sound/echo_path_setting.h"

namespace platform {
namespace sound {

namespace {

constexpr uint32_t kMaxDelayMs = 1000;  // what the card's acoustic path takes
constexpr double kMaxLossDb = 200.0;

// Strips blanks and tabs at both ends only; a text of nothing else becomes empty.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whole milliseconds, 0..kMaxDelayMs.
bool ParseDelay(const std::string& s, uint32_t* out) {
  // At most four digits, so v can't exceed 9999 and never overflows. Leading zeros count: "0080"
  // gives 80, "00080" is refused.
  if (s.empty() || s.size() > 4) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > kMaxDelayMs) return false;
  *out = v;
  return true;
}

// Decibels: digits with an optional fraction, 0..kMaxLossDb (no sign, no exponent; the decimal
// mark is a point whatever the locale).
bool ParseLoss(const std::string& s, float* out) {
  if (s.empty() || s.size() > 12) return false;
  double v = 0, scale = 1;
  bool point = false, digits = false;
  for (char c : s) {
    // A second point falls through to IsDigit and is refused there.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(c)) return false;
    digits = true;
    if (point) {
      scale /= 10;
      // For "6.25", v goes 6, 6.2, 6.25 as scale goes 1, 0.1, 0.01.
      v += (c - '0') * scale;
    } else {
      v = v * 10 + (c - '0');
    }
  }
  // digits refuses a lone "."; ".5" and "5." both pass.
  if (!digits || v > kMaxLossDb) return false;
  *out = static_cast<float>(v);
  return true;
}

}  // namespace

bool ParseEchoPathSetting(const std::string& text, EchoPathSetting* out) {
  if (!out) return false;
  const std::string t = Trim(text);
  if (t.empty()) {
    *out = EchoPathSetting();
    return true;
  }
  const size_t comma = t.find(',');
  // Exactly one comma is accepted, so a decimal comma as in "80,6,5" fails instead of being cut
  // short.
  if (comma == std::string::npos || t.find(',', comma + 1) != std::string::npos) return false;
  // Parsed into a local, so a good delay followed by a bad loss leaves *out untouched.
  EchoPathSetting s;
  if (!ParseDelay(Trim(t.substr(0, comma)), &s.delayMs) || !ParseLoss(Trim(t.substr(comma + 1)), &s.lossDb))
    return false;
  s.set = true;
  *out = s;
  return true;
}

int32_t ApplyEchoPathSetting(SoundCard& card, const std::string& text, std::string* error) {
  EchoPathSetting s;
  if (!ParseEchoPathSetting(text, &s)) {
    if (error) *error = "expected DELAY_MS,LOSS_DB with a delay of 0..1000 ms and a loss of 0..200 dB";
    return kErrInvalidArg;
  }
  // Returns before any endpoint is looked up: an empty text succeeds even without a default
  // microphone or speaker, and a path set earlier stays.
  if (!s.set) return kOk;
  std::wstring mic, speaker;
  if (!card.GetDefaultEndpoint(Flow::kCapture, Role::kConsole, &mic) ||
      !card.GetDefaultEndpoint(Flow::kRender, Role::kConsole, &speaker)) {
    if (error) *error = "no default microphone or speaker";
    return kErrNotFound;
  }
  // The card's own code is handed back; error only gets a general text.
  const int32_t r = card.SetAcousticPath(mic, speaker, s.delayMs, s.lossDb);
  if (r != kOk && error) *error = "the card refused the path";
  return r;
}

}  // namespace sound
}  // namespace platform
