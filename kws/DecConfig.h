// The search settings of the keyword recogniser ("sr.conf"): the first section of the model file,
// a scrambled text of "key value" lines. Keys and defaults:
//
//   _BIN_VERSION_ 0      _FINISH_SOON_ 1     _STEP_PRUN_ 1     _NBESTPRUN_ 0    _FRAME_PRUN_ 0
//   _REPEAT_PRUN_ 0      prunThres 7000.0    prunLevel 10      phraseTailPenal 0  phnTailPenal 0
//   gbgPenal -100        loopPenal 0         nBest 10          nGbgBest 1       nBeamNum 10000
//   nGbgNum 1            nPrunFrame 5        bTwoFilter 1      nTwoFilterThres 6  nGramGraphType 0
//   _DECODE_BY_WFST_ 0   _GET_CONFIDENCE_ 0  nTranThres 20     nGetAcousByFrame 2
//   feature_name, feature_remove_zero: copied as "name" and "remove_zero" into the feature tree.
//
// A line is split at runs of blanks, tabs and colons; "#" starts a comment line; unknown keys are
// ignored; the later of two lines with one key wins. Numbers are read from the value's leading
// characters (a value that starts with no number gives 0). The readers range-check what they use.
#pragma once
#include <cstdint>

#include "kws/prop_tree.h"

namespace kws {

class ResourceFile;

class Config {
 public:
  static constexpr uint32_t kMaxBytes = 10240;
  static constexpr int kLineCapacity = 1024;

  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Reads the section at the stream's position and applies every line; the stream is left after
  // the section. 0, or -1 for a missing stream, a length above 10240, a short section or a line
  // without a key.
  int Read(ResourceFile* stream);
  // Applies one text of lines (what Read does with the unscrambled section).
  int Apply(const char* text);

  int32_t binVersion = 0;
  bool finishSoon = true;
  base_tools::prop_tree featureTree;
  bool stepPrune = true;
  bool nbestPrune = false;
  bool framePrune = false;
  bool repeatPrune = false;
  double prunThres = 7000.0;
  int32_t prunLevel = 10;
  float phraseTailPenal = 0.0f;
  float phnTailPenal = 0.0f;
  float gbgPenal = -100.0f;
  float loopPenal = 0.0f;
  int32_t nBest = 10;
  int32_t nGbgBest = 1;
  int32_t nBeamNum = 10000;
  int32_t nGbgNum = 1;
  int32_t nPrunFrame = 5;
  bool twoFilter = true;
  int32_t twoFilterThres = 6;
  int32_t gramGraphType = 0;
  bool decodeByWfst = false;
  int32_t getConfidence = 0;
  int32_t tranThres = 20;
  int32_t getAcousByFrame = 2;
};

// The value's leading optionally signed decimal integer (saturated to int32), 0 when there is none.
int32_t LeadingInt(const char* text);
// The value's leading decimal number, 0 when there is none or it is not finite.
double LeadingDouble(const char* text);
// x truncated toward zero and saturated to the int32 range (0 for a value that is not a number).
int32_t TruncToInt(double x);

}  // namespace kws
