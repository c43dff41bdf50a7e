// Writes keyword model files (the recogniser's ResourceFile, kws/resource_file.h) from a
// description, and the corrupt variants of one that the loader must refuse.
//
// A description holds the configuration text, the network (WFST text, or for grammar mode the
// monophone list, the dictionary, the HMMs with the contexts they serve, and the grammar text),
// the acoustic model in its integer form and the front end's running-mean statistics. A trainer
// exports its network in float form (FloatNet); Quantise turns it into the integer form the
// acoustic model reads:
//   layer 0: weights x 100 as int16, biases x 10000 (inputs are features x 100, and the sigmoid's
//            thresholds are in units of 1/10000);
//   later layers: scale = the largest |weight| of the layer, weights x 127 / scale as int8, biases
//            x 127 x 255 / scale (hidden activations are 255 x sigmoid); the output layer is linear
//            (its value is a natural-log logit) and the model normalises it as a softmax.
// Built-in descriptions: the tone keyword (tone A then tone B in background noise) in WFST or
// grammar mode, and models whose network gives constant scores.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kwsmodel {

// A network as a trainer has it: sigmoid hidden layers, a linear output layer (logits), and the
// log priors (natural log) of the outputs.
struct FloatLayer {
  int rows = 0, cols = 0;
  std::vector<float> weights;  // rows x cols, row-major
  std::vector<float> bias;     // rows
};
struct FloatNet {
  int featDim = 0;
  std::vector<float> logPriors;
  std::vector<FloatLayer> layers;
};

// The integer form, field for field as the model file holds it (values are kept wider than the
// file's so that a corrupt variant can hold anything).
struct IntLayer {
  int32_t rows = 0, cols = 0;
  uint8_t softmax = 0;
  float scale = 1.0f;
  std::vector<int32_t> weights;  // int16 range on layer 0, int8 range after
  std::vector<int32_t> bias;
};
struct HmmEntry {
  int32_t states = 0, start = 0, trans = 0, id = 0, id2 = 0;
  std::string name;
};
struct IntNet {
  int32_t featDim = 0;
  std::vector<float> logPriors;
  std::vector<IntLayer> layers;
  std::vector<HmmEntry> hmms;
  std::vector<int32_t> stateIndex;
};

// Values beyond a type's range are clamped.
IntNet Quantise(const FloatNet& net);

// Grammar mode. Phone names in order get the ids 1, 2, ...: the list must start "*", "sp" (the
// triphone map's open context and short pause), and hold "sil". An HMM serves a centre phone in
// the contexts listed ("" for no context) with its states' network outputs (1..5 of them).
struct Pron {
  std::string word;
  std::vector<std::string> phones;
};
struct HmmDesc {
  std::string centre;
  std::vector<std::pair<std::string, std::vector<std::string>>> contexts;  // left -> rights
  std::vector<int> states;
  std::vector<uint8_t> packedTree;  // when set, written in place of the packed context tree
};
struct GrammarParts {
  std::vector<std::string> phones;
  std::vector<Pron> dictionary;
  std::vector<HmmDesc> hmms;
  std::string grammar;
};

struct ModelDesc {
  std::string config;
  bool wfstMode = true;  // must agree with _DECODE_BY_WFST_ in config
  std::string wfst;
  GrammarParts grammar;
  IntNet dnn;
  std::vector<float> cmsMeans, cmsVars;  // empty: no front-end data
};

// Where each field of a written model lies; counts and lengths are marked.
struct Field {
  std::string name;
  size_t offset = 0;
  size_t size = 0;
  bool count = false;
};

// The model file's bytes; the field log when asked. Empty for a description that cannot be
// written (an unknown phone, a phone id above 127 in a context tree).
std::vector<uint8_t> Write(const ModelDesc& d, std::vector<Field>* fields = nullptr, std::string* error = nullptr);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A model the loader must refuse, and why.
struct Variant {
  std::string name;
  std::vector<uint8_t> bytes;
};
// Truncations at every field boundary, counts set to values no section can hold, and the
// description's semantic faults (layouts, flags, networks naming missing outputs, context trees,
// list files outside the model folder, front-end data that does not fit).
std::vector<Variant> CorruptVariants(const ModelDesc& d);

// The built-in models. Features: FBank_16k_E_Pitch_Diff2_Online_120 with running means from
// zero; network outputs 0 background, 1 tone A, 2 tone A -> tone B.
struct ToneOptions {
  bool grammarMode = false;
  bool finishSoon = true;
  int gapFrames = 40;         // WFST: at most this many frames between tone A and tone B
};
ModelDesc ToneKeyword(const ToneOptions& options = ToneOptions());
// The two tones (Hz): filter-bank channel centres far apart.
double ToneAHz();
double ToneBHz();
// Tone keyword audio at 16 kHz: leadMs of noise, toneMs of A, toneMs of B, tailMs of noise; the
// noise is white with the given RMS; swap plays B before A.
std::vector<int16_t> ToneKeywordAudio(int leadMs, int toneMs, int tailMs, double noiseRms = 100.0,
                                      uint32_t seed = 1, bool swap = false);

// A network whose outputs have the given logits whatever the input (the time-delay layout over
// the 120-dimension features).
IntNet ConstantNet(const std::vector<float>& logits, int hidden = 4);
// WFST: output 0 background (filler), output 1 the keyword; the first keyword frame carries the
// keyword label, state 7 holds it at the end.
ModelDesc ConstantWfst(const std::vector<float>& logits, bool finishSoon = true, int hidden = 4);
// Grammar mode: the word "ab" of phones a (output 1) and b (output 2) between silences (output 0).
ModelDesc ConstantGrammar(const std::vector<float>& logits, int hidden = 4);

// The configuration lines the built-in models share (features, pruning).
std::string BaseConfig(bool wfst, bool finishSoon);
// Running-mean statistics of a 120-dimension feature: means 0, variances 1.
void UnitCms(ModelDesc* d, int dim = 120);
// The front-end data section of running-mean statistics (what Online feature types read).
std::vector<uint8_t> CmsSection(const std::vector<float>& means, const std::vector<float>& variances);

}  // namespace kwsmodel
