// The decoder configuration section.
#include "kws/DecConfig.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kws/recog_helpers.h"
#include "kws/resource_file.h"

namespace kws {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ':'; }

// Config's own line reader: like ReadTextLine, but CR, LF, blanks and tabs all leave the end, and
// an over-long line is reported without the log prefix.
char* ReadConfigLine(char* line, int capacity, const char** cursor) {
  line[0] = '\0';
  const char* p = *cursor;
  while (*p) {
    int n = 0;
    while (*p && *p != '\n' && !(p[0] == '\r' && p[1] == '\n')) {
      if (n + 1 >= capacity) {
        std::fputs("Config: the grammar length exceed the max buf len, fail", stdout);
        std::fflush(stdout);
        line[0] = '\0';
        return nullptr;
      }
      line[n++] = *p++;
    }
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    line[n] = '\0';
    *cursor = p;
    TrimRightLineEnd(line);
    if (line[0]) return line;
  }
  *cursor = p;
  return nullptr;
}

}  // namespace

int32_t LeadingInt(const char* text) {
  if (!text) return 0;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double LeadingDouble(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  return end == text || !std::isfinite(v) ? 0.0 : v;
}

int32_t TruncToInt(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

int Config::Read(ResourceFile* stream) {
  if (!stream || !stream->IsOpen()) {
    RecogLog(__FILE__, __LINE__, kRecogError)("Config: open the configure file sr.conf fail");
    return -1;
  }
  uint32_t length = 0;
  if (!stream->ReadU32(&length)) {
    RecogLog(__FILE__, __LINE__, kRecogError)("Config: the configure section is short");
    return -1;
  }
  if (length > kMaxBytes) {
    RecogLog(__FILE__, __LINE__, kRecogError)("Config: the buf len = %d is exception, maybe open the wrong file",
                                              static_cast<int>(length));
    return -1;
  }
  std::string text(length, '\0');
  if (!stream->ReadBytes(&text[0], length)) {
    RecogLog(__FILE__, __LINE__, kRecogError)("Config: the configure section is short");
    return -1;
  }
  for (char& c : text) c = static_cast<char>(c ^ kResourceScrambleKey);
  // A NUL inside the text ends it, as it ends the stored C text.
  return Apply(text.c_str());
}

int Config::Apply(const char* text) {
  char line[kLineCapacity];
  const char* cursor = text ? text : "";
  while (ReadConfigLine(line, kLineCapacity, &cursor)) {
    if (line[0] == '#') continue;
    char* p = line;
    while (*p && IsSeparator(*p)) ++p;
    if (!*p) {
      std::printf("Config: the configure item's format is wrong:\n%s\n", line);
      std::fflush(stdout);
      return -1;
    }
    char* key = p;
    while (*p && !IsSeparator(*p)) ++p;
    if (*p) *p++ = '\0';
    while (*p && IsSeparator(*p)) ++p;
    char* value = p;
    while (*p && !IsSeparator(*p)) ++p;
    *p = '\0';
    if (!*value) {
      // A key without a value changes nothing.
      RecogLog(__FILE__, __LINE__, kRecogWarn)("Config: the item %s has no value, ignored", key);
      continue;
    }
    struct IntKey {
      const char* key;
      int32_t* field;
    };
    struct BoolKey {
      const char* key;
      bool* field;
    };
    struct FloatKey {
      const char* key;
      float* field;
    };
    const BoolKey bools[] = {{"_FINISH_SOON_", &finishSoon}, {"_STEP_PRUN_", &stepPrune},
                             {"_NBESTPRUN_", &nbestPrune},   {"_FRAME_PRUN_", &framePrune},
                             {"_REPEAT_PRUN_", &repeatPrune}, {"bTwoFilter", &twoFilter},
                             {"_DECODE_BY_WFST_", &decodeByWfst}};
    const IntKey ints[] = {{"_BIN_VERSION_", &binVersion},     {"prunLevel", &prunLevel},
                           {"nBest", &nBest},                  {"nGbgBest", &nGbgBest},
                           {"nBeamNum", &nBeamNum},            {"nGbgNum", &nGbgNum},
                           {"nPrunFrame", &nPrunFrame},        {"nTwoFilterThres", &twoFilterThres},
                           {"nGramGraphType", &gramGraphType}, {"_GET_CONFIDENCE_", &getConfidence},
                           {"nTranThres", &tranThres},         {"nGetAcousByFrame", &getAcousByFrame}};
    const FloatKey floats[] = {{"phraseTailPenal", &phraseTailPenal},
                               {"phnTailPenal", &phnTailPenal},
                               {"gbgPenal", &gbgPenal},
                               {"loopPenal", &loopPenal}};
    bool done = false;
    for (const BoolKey& k : bools) {
      if (!done && std::strcmp(key, k.key) == 0) {
        *k.field = LeadingInt(value) != 0;
        done = true;
      }
    }
    for (const IntKey& k : ints) {
      if (!done && std::strcmp(key, k.key) == 0) {
        *k.field = LeadingInt(value);
        done = true;
      }
    }
    for (const FloatKey& k : floats) {
      if (!done && std::strcmp(key, k.key) == 0) {
        const double v = LeadingDouble(value);
        *k.field = static_cast<float>(v > 3.0e38 ? 3.0e38 : (v < -3.0e38 ? -3.0e38 : v));
        done = true;
      }
    }
    if (done) continue;
    if (std::strcmp(key, "prunThres") == 0) {
      prunThres = LeadingDouble(value);
    } else if (std::strcmp(key, "feature_name") == 0) {
      featureTree.add_relative_prop("name", value, true);
    } else if (std::strcmp(key, "feature_remove_zero") == 0) {
      featureTree.add_relative_prop("remove_zero", value, true);
    }
  }
  return 0;
}

}  // namespace kws
