// kws_model: writes keyword model files, the tone keyword's audio, and the recogniser's features
// of a recording (so that a trainer sees what the recogniser sees).
//
//   kws_model tone [--grammar] [--no-finish-soon] OUT.bin
//   kws_model tone-audio [--swap] OUT.wav
//   kws_model write DESCRIPTION OUT.bin
//   kws_model features [--warp A] TYPE IN.wav OUT.f32 [CMS]
//
// DESCRIPTION holds "key path" lines (paths relative to the description's folder):
//   config C      the decoder configuration text (its _DECODE_BY_WFST_ picks the mode)
//   wfst W        WFST mode: the WFST text
//   phones P      grammar mode: monophone names ("*", "sp", "sil", ...) separated by blanks
//   dictionary D  grammar mode: "word phone phone ..." lines, one pronunciation each
//   hmms H        grammar mode: "centre out,out,... left:right,right ..." lines ("-": no context)
//   grammar G     grammar mode: the grammar text
//   dnn N         the network in float form (quantised here): "feat_dim F", "priors p...", then per
//                 layer "layer ROWS COLS", ROWS x COLS weights (row-major) and ROWS biases; the
//                 last layer is the linear output layer
//   cms S         running-mean statistics: "means m..." and "variances v..." (optional)
// The features (TYPE a feature type of the front end, e.g. FBank_16k_E_Pitch_Diff2_Online_120) are
// float32 frames; CMS gives the statistics of Online types (default: means 0, variances 1). --warp A
// warps the filter bank as a vocal tract A times shorter would (the front end's warp_freq, with the
// warp bent back to the top of the band from 6.5 kHz), the features a trainer warps speakers with.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kws/FeatureExtract.h"
#include "kws/prop_tree.h"
#include "kws/resource_file.h"
#include "platform/sound/wav.h"
#include "tools/kws_model/model_writer.h"

namespace {

bool ReadText(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kws_model tone [--grammar] [--no-finish-soon] OUT.bin\n"
               "       kws_model tone-audio [--swap] OUT.wav\n"
               "       kws_model write DESCRIPTION OUT.bin\n"
               "       kws_model features [--warp A] TYPE IN.wav OUT.f32 [CMS]\n");
  return 2;
}

bool ParseFloatNet(const std::string& text, kwsmodel::FloatNet* net, std::string* error) {
  std::istringstream in(text);
  std::string key;
  while (in >> key) {
    if (key == "feat_dim") {
      in >> net->featDim;
    } else if (key == "priors") {
      std::string line;
      std::getline(in, line);
      std::istringstream l(line);
      float v;
      while (l >> v) net->logPriors.push_back(v);
    } else if (key == "layer") {
      kwsmodel::FloatLayer layer;
      in >> layer.rows >> layer.cols;
      if (!in || layer.rows <= 0 || layer.cols <= 0) break;
      layer.weights.resize(static_cast<size_t>(layer.rows) * layer.cols);
      layer.bias.resize(static_cast<size_t>(layer.rows));
      for (float& w : layer.weights) in >> w;
      for (float& b : layer.bias) in >> b;
      net->layers.push_back(layer);
    } else {
      *error = "unknown key " + key;
      return false;
    }
    if (!in) {
      *error = "short network after " + key;
      return false;
    }
  }
  if (net->featDim <= 0 || net->layers.size() < 2 || net->logPriors.size() != static_cast<size_t>(net->layers.back().rows)) {
    *error = "the network needs feat_dim, priors for every output and at least two layers";
    return false;
  }
  return true;
}

bool ParseCms(const std::string& text, kwsmodel::ModelDesc* d) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key;
    l >> key;
    std::vector<float>* to = key == "means" ? &d->cmsMeans : (key == "variances" ? &d->cmsVars : nullptr);
    float v;
    while (to && l >> v) to->push_back(v);
  }
  return !d->cmsMeans.empty() && d->cmsMeans.size() == d->cmsVars.size();
}

bool ParseHmms(const std::string& text, kwsmodel::GrammarParts* g) {
  std::istringstream in(text);
  std::string line;
  auto phone = [](const std::string& s) { return s == "-" ? std::string() : s; };
  while (std::getline(in, line)) {
    std::istringstream l(line);
    kwsmodel::HmmDesc h;
    std::string states;
    if (!(l >> h.centre)) continue;
    if (!(l >> states)) return false;
    std::istringstream s(states);
    std::string v;
    while (std::getline(s, v, ',')) h.states.push_back(std::atoi(v.c_str()));
    std::string ctx;
    while (l >> ctx) {
      const size_t colon = ctx.find(':');
      if (colon == std::string::npos) return false;
      std::vector<std::string> rights;
      std::istringstream r(ctx.substr(colon + 1));
      while (std::getline(r, v, ',')) rights.push_back(phone(v));
      h.contexts.emplace_back(phone(ctx.substr(0, colon)), rights);
    }
    g->hmms.push_back(h);
  }
  return true;
}

int Write(const std::string& descPath, const std::string& out) {
  std::string desc;
  if (!ReadText(descPath, &desc)) {
    std::fprintf(stderr, "kws_model: cannot read %s\n", descPath.c_str());
    return 1;
  }
  const size_t slash = descPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : descPath.substr(0, slash);
  std::map<std::string, std::string> parts;
  std::istringstream in(desc);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key, path;
    if (!(l >> key) || key[0] == '#') continue;
    l >> path;
    std::string text;
    if (!ReadText(path.size() && path[0] == '/' ? path : folder + "/" + path, &text)) {
      std::fprintf(stderr, "kws_model: cannot read the %s file %s\n", key.c_str(), path.c_str());
      return 1;
    }
    parts[key] = text;
  }
  kwsmodel::ModelDesc d;
  d.config = parts["config"];
  d.wfstMode = parts.count("wfst") > 0;
  d.wfst = parts["wfst"];
  std::string error;
  kwsmodel::FloatNet net;
  if (!ParseFloatNet(parts["dnn"], &net, &error)) {
    std::fprintf(stderr, "kws_model: dnn: %s\n", error.c_str());
    return 1;
  }
  d.dnn = kwsmodel::Quantise(net);
  for (size_t i = 0; i < d.dnn.logPriors.size(); ++i) {
    d.dnn.hmms.push_back(kwsmodel::HmmEntry{1, static_cast<int32_t>(i), 0, static_cast<int32_t>(i), static_cast<int32_t>(i),
                                            "state" + std::to_string(i)});
    d.dnn.stateIndex.push_back(static_cast<int32_t>(i));
  }
  if (parts.count("cms") && !ParseCms(parts["cms"], &d)) {
    std::fprintf(stderr, "kws_model: cms: means and variances of one dimension expected\n");
    return 1;
  }
  if (!d.wfstMode) {
    std::istringstream p(parts["phones"]);
    std::string name;
    while (p >> name) d.grammar.phones.push_back(name);
    std::istringstream dict(parts["dictionary"]);
    while (std::getline(dict, line)) {
      std::istringstream l(line);
      kwsmodel::Pron pron;
      if (!(l >> pron.word)) continue;
      while (l >> name) pron.phones.push_back(name);
      d.grammar.dictionary.push_back(pron);
    }
    if (!ParseHmms(parts["hmms"], &d.grammar)) {
      std::fprintf(stderr, "kws_model: hmms: a line is malformed\n");
      return 1;
    }
    d.grammar.grammar = parts["grammar"];
  }
  const std::vector<uint8_t> bytes = kwsmodel::Write(d, nullptr, &error);
  if (bytes.empty() || !kwsmodel::WriteFile(out, bytes)) {
    std::fprintf(stderr, "kws_model: cannot write %s %s\n", out.c_str(), error.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", out.c_str(), bytes.size());
  return 0;
}

int Features(const std::string& type, const std::string& wav, const std::string& out, const std::string& cms,
             const std::string& warp) {
  platform::sound::WavClip clip;
  std::string error;
  if (!platform::sound::ReadWavFile(wav, &clip, &error) || clip.channels != 1 || clip.rate != 16000) {
    std::fprintf(stderr, "kws_model: %s: 16 kHz mono expected %s\n", wav.c_str(), error.c_str());
    return 1;
  }
  kwsmodel::ModelDesc d;
  if (cms.empty()) {
    kwsmodel::UnitCms(&d);
  } else {
    std::string text;
    if (!ReadText(cms, &text) || !ParseCms(text, &d)) {
      std::fprintf(stderr, "kws_model: cannot read the statistics %s\n", cms.c_str());
      return 1;
    }
  }
  const std::vector<uint8_t> section = kwsmodel::CmsSection(d.cmsMeans, d.cmsVars);
  kws::ResourceFile data;
  data.Assign(section.data(), section.size());
  base_tools::prop_tree tree;
  tree.add_relative_prop("remove_zero", "0", true);
  if (!warp.empty()) {
    tree.add_relative_prop("warp_freq", warp.c_str(), true);
    tree.add_relative_prop("warp_upper_cut_off", "6500", true);
  }
  HSEG_HANDLE h = nullptr;
  const FeatFrames* frames = nullptr;
  if (FE_Init(nullptr) != 0 || FE_GetHandle(&h, type.c_str(), &tree, "/", &data) != 0 ||
      FE_Extract(h, clip.samples.data(), static_cast<int>(clip.samples.size() * 2), &frames, 1) != 0) {
    std::fprintf(stderr, "kws_model: the front end refused %s\n", type.c_str());
    if (h) FE_ReleaseHandle(&h);
    return 1;
  }
  FeatParam param{};
  FE_GetFeatParam(h, &param);
  FILE* f = std::fopen(out.c_str(), "wb");
  const size_t n = static_cast<size_t>(frames->count) * static_cast<size_t>(param.frameBytes) / 4;
  const bool ok = f && std::fwrite(frames->data, 4, n, f) == n;
  if (f) std::fclose(f);
  std::printf("%s: %d frames of %d floats\n", out.c_str(), frames->count, param.frameBytes / 4);
  FE_ReleaseHandle(&h);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  auto flag = [&](const char* name) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (*it == name) {
        args.erase(it);
        return true;
      }
    }
    return false;
  };
  if (cmd == "tone") {
    kwsmodel::ToneOptions o;
    o.grammarMode = flag("--grammar");
    o.finishSoon = !flag("--no-finish-soon");
    if (args.size() != 1) return Usage();
    const std::vector<uint8_t> bytes = kwsmodel::Write(kwsmodel::ToneKeyword(o));
    if (bytes.empty() || !kwsmodel::WriteFile(args[0], bytes)) return 1;
    std::printf("%s: %zu bytes\n", args[0].c_str(), bytes.size());
    return 0;
  }
  if (cmd == "tone-audio") {
    const bool swap = flag("--swap");
    if (args.size() != 1) return Usage();
    const std::vector<int16_t> x = kwsmodel::ToneKeywordAudio(1000, 300, 1000, 100.0, 1, swap);
    return platform::sound::WriteWavFile(args[0], x.data(), x.size(), 16000, 1) ? 0 : 1;
  }
  if (cmd == "write" && args.size() == 2) return Write(args[0], args[1]);
  if (cmd == "features") {
    std::string warp;
    const auto w = std::find(args.begin(), args.end(), "--warp");
    if (w != args.end() && w + 1 != args.end()) {
      warp = *(w + 1);
      args.erase(w, w + 2);
    }
    if (args.size() == 3 || args.size() == 4) {
      return Features(args[0], args[1], args[2], args.size() == 4 ? args[3] : std::string(), warp);
    }
  }
  return Usage();
}
