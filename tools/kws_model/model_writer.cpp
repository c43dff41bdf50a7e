// Model files from descriptions: quantisation, the sections in file order, and corrupt variants.
#include "tools/kws_model/model_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "kws/resource_file.h"

namespace kwsmodel {

namespace {

int32_t Clamp(double v, double lo, double hi) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::lround(std::min(hi, std::max(lo, v))));
}

// Little-endian output that remembers where each field went.
class Out {
 public:
  explicit Out(std::vector<Field>* fields) : m_fields(fields) {}
  void U8(const std::string& name, uint8_t v) {
    Note(name, 1, false);
    m_b.push_back(v);
  }
  void U16(const std::string& name, uint16_t v, bool count = false) {
    Note(name, 2, count);
    m_b.push_back(static_cast<uint8_t>(v));
    m_b.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(const std::string& name, uint32_t v, bool count = false) {
    Note(name, 4, count);
    for (int i = 0; i < 4; ++i) m_b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(const std::string& name, int32_t v, bool count = false) { U32(name, static_cast<uint32_t>(v), count); }
  void F32(const std::string& name, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(name, u);
  }
  void Bytes(const std::string& name, const void* p, size_t n) {
    Note(name, n, false);
    const uint8_t* q = static_cast<const uint8_t*>(p);
    m_b.insert(m_b.end(), q, q + n);
  }
  void Text(const std::string& name, const std::string& text) {
    U32(name + ".length", static_cast<uint32_t>(text.size()), true);
    std::string s(text);
    for (char& c : s) c = static_cast<char>(c ^ kws::kResourceScrambleKey);
    Bytes(name + ".text", s.data(), s.size());
  }
  size_t Size() const { return m_b.size(); }
  std::vector<uint8_t>& Data() { return m_b; }

 private:
  void Note(const std::string& name, size_t size, bool count) {
    if (m_fields && size > 0) m_fields->push_back(Field{name, m_b.size(), size, count});
  }
  std::vector<uint8_t> m_b;
  std::vector<Field>* m_fields;
};

bool WriteGrammarSections(const GrammarParts& g, Out* o, std::string* error) {
  std::map<std::string, int> id;
  for (size_t i = 0; i < g.phones.size(); ++i) id[g.phones[i]] = static_cast<int>(i) + 1;
  auto phone = [&](const std::string& name, int* out) {
    if (name.empty()) {
      *out = 0;
      return true;
    }
    auto it = id.find(name);
    if (it == id.end()) {
      if (error) *error = "unknown phone " + name;
      return false;
    }
    *out = it->second;
    return true;
  };
  // Dictionary: words sorted by text, their pronunciations grouped.
  std::map<std::string, std::vector<std::vector<int>>> words;
  for (const Pron& p : g.dictionary) {
    std::vector<int> ids;
    for (const std::string& ph : p.phones) {
      int v = 0;
      if (!phone(ph, &v)) return false;
      ids.push_back(v);
    }
    words[p.word].push_back(ids);
  }
  std::vector<uint8_t> entries, index, text, prons;
  for (const auto& w : words) {
    const uint16_t textAt = static_cast<uint16_t>(text.size());
    text.insert(text.end(), w.first.begin(), w.first.end());
    text.push_back(0);
    const uint16_t first = static_cast<uint16_t>(index.size() / 2);
    for (const std::vector<int>& p : w.second) {
      const uint16_t at = static_cast<uint16_t>(prons.size());
      index.push_back(static_cast<uint8_t>(at));
      index.push_back(static_cast<uint8_t>(at >> 8));
      prons.push_back(static_cast<uint8_t>(p.size()));
      for (int v : p) prons.push_back(static_cast<uint8_t>(v));
    }
    const uint8_t e[6] = {static_cast<uint8_t>(textAt), static_cast<uint8_t>(textAt >> 8), static_cast<uint8_t>(first),
                          static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(w.second.size()), 0};
    entries.insert(entries.end(), e, e + 6);
  }
  std::string names;
  for (const std::string& p : g.phones) names += p + '\0';
  const uint32_t entriesAt = 0, indexAt = static_cast<uint32_t>(entries.size());
  const uint32_t textAt = indexAt + static_cast<uint32_t>(index.size());
  const uint32_t pronAt = textAt + static_cast<uint32_t>(text.size());
  const uint32_t dataLength = pronAt + static_cast<uint32_t>(prons.size());
  o->U32("dict.total", 56 + dataLength + static_cast<uint32_t>(names.size()), true);
  uint32_t head[14] = {};
  head[0] = entriesAt;
  head[2] = indexAt;
  head[4] = textAt;
  head[6] = pronAt;
  head[10] = static_cast<uint32_t>(words.size());
  head[11] = static_cast<uint32_t>(g.phones.size());
  head[12] = dataLength;
  for (int i = 0; i < 14; ++i) {
    const bool used = i == 0 || i == 2 || i == 4 || i == 6 || i == 10 || i == 11 || i == 12;
    o->U32("dict.head" + std::to_string(i), head[i], used);
  }
  o->Bytes("dict.entries", entries.data(), entries.size());
  o->Bytes("dict.index", index.data(), index.size());
  o->Bytes("dict.text", text.data(), text.size());
  o->Bytes("dict.prons", prons.data(), prons.size());
  o->Bytes("dict.phones", names.data(), names.size());

  // Triphone map.
  const uint32_t phones = static_cast<uint32_t>(g.phones.size()) + 1;
  uint32_t states = 0;
  for (const HmmDesc& h : g.hmms) states += static_cast<uint32_t>(h.states.size());
  o->U32("am.unused", 0);
  o->U32("am.phones", phones, true);
  o->U32("am.hmmNum", static_cast<uint32_t>(g.hmms.size()));
  o->U32("am.states", states, true);
  o->U32("am.stateToPhone", 0, true);
  o->U32("am.hmms", static_cast<uint32_t>(g.hmms.size()), true);
  for (uint32_t i = 0; i < phones; ++i) {
    char name[10] = {};
    if (i > 0) std::strncpy(name, g.phones[i - 1].c_str(), 9);
    o->Bytes("am.name" + std::to_string(i), name, 10);
  }
  int32_t at = 0;
  for (size_t i = 0; i < g.hmms.size(); ++i) {
    const std::string h = "am.hmm" + std::to_string(i);
    o->I32(h + ".first", at);
    o->U8(h + ".count", static_cast<uint8_t>(g.hmms[i].states.size()));
    const uint8_t pad[3] = {0, 0, 0};
    o->Bytes(h + ".pad", pad, 3);
    at += static_cast<int32_t>(g.hmms[i].states.size());
  }
  for (size_t i = 0; i < g.hmms.size(); ++i) {
    for (size_t s = 0; s < g.hmms[i].states.size(); ++s) {
      o->U16("am.hmm" + std::to_string(i) + ".state" + std::to_string(s), static_cast<uint16_t>(g.hmms[i].states[s]));
    }
  }
  for (size_t i = 0; i < g.hmms.size(); ++i) {
    const HmmDesc& h = g.hmms[i];
    std::vector<uint8_t> tree;
    int centre = 0;
    if (!phone(h.centre, &centre)) return false;
    std::vector<std::pair<int, std::vector<int>>> groups;
    for (const auto& c : h.contexts) {
      int left = 0;
      if (!phone(c.first, &left)) return false;
      std::vector<int> rights;
      for (const std::string& r : c.second) {
        int v = 0;
        if (!phone(r, &v)) return false;
        rights.push_back(v);
      }
      std::sort(rights.begin(), rights.end());
      groups.emplace_back(left, rights);
    }
    std::sort(groups.begin(), groups.end());
    tree.push_back(static_cast<uint8_t>(centre));
    tree.push_back(static_cast<uint8_t>(groups.size()));
    for (const auto& gr : groups) {
      tree.push_back(static_cast<uint8_t>(gr.first));
      tree.push_back(static_cast<uint8_t>(gr.second.size()));
    }
    for (const auto& gr : groups) {
      for (int r : gr.second) tree.push_back(static_cast<uint8_t>(r));
    }
    // Bytes below 0x80 pack as themselves; the unpacker reverses the result.
    for (uint8_t b : tree) {
      if (b >= 0x80) {
        if (error) *error = "a context tree holds a value above 127";
        return false;
      }
    }
    std::vector<uint8_t> packed(tree.rbegin(), tree.rend());
    if (!h.packedTree.empty()) packed = h.packedTree;
    const std::string t = "am.tree" + std::to_string(i);
    o->U16(t + ".index", static_cast<uint16_t>(i), true);
    o->U32(t + ".length", static_cast<uint32_t>(packed.size()), true);
    o->Bytes(t + ".bytes", packed.data(), packed.size());
  }
  o->Text("grammar", g.grammar);
  return true;
}

void WriteDnn(const IntNet& n, Out* o) {
  o->U32("dnn.unused", 0);
  o->I32("dnn.featDim", n.featDim, true);
  o->I32("dnn.gmm", static_cast<int32_t>(n.logPriors.size()), true);
  for (size_t i = 0; i < n.logPriors.size(); ++i) o->F32("dnn.prior" + std::to_string(i), n.logPriors[i]);
  o->I32("dnn.layers", static_cast<int32_t>(n.layers.size()), true);
  int64_t weights = 0, biases = 0;
  for (size_t i = 0; i < n.layers.size(); ++i) {
    const IntLayer& l = n.layers[i];
    const std::string p = "dnn.layer" + std::to_string(i);
    o->I32(p + ".rows", l.rows, true);
    o->I32(p + ".cols", l.cols, true);
    o->U8(p + ".softmax", l.softmax);
    o->F32(p + ".scale", l.scale);
    weights += static_cast<int64_t>(l.weights.size());
    biases += static_cast<int64_t>(l.bias.size());
  }
  o->I32("dnn.weightAlloc", static_cast<int32_t>(weights), true);
  for (size_t i = 1; i < n.layers.size(); ++i) {
    std::vector<uint8_t> w;
    for (int32_t v : n.layers[i].weights) w.push_back(static_cast<uint8_t>(static_cast<int8_t>(v)));
    o->Bytes("dnn.layer" + std::to_string(i) + ".weights", w.data(), w.size());
  }
  o->I32("dnn.biasAlloc", static_cast<int32_t>(biases), true);
  for (size_t i = 1; i < n.layers.size(); ++i) {
    for (size_t r = 0; r < n.layers[i].bias.size(); ++r) {
      o->I32("dnn.layer" + std::to_string(i) + ".bias" + std::to_string(r), n.layers[i].bias[r]);
    }
  }
  if (!n.layers.empty()) {
    std::vector<uint8_t> w;
    for (int32_t v : n.layers[0].weights) {
      const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
      w.push_back(static_cast<uint8_t>(u));
      w.push_back(static_cast<uint8_t>(u >> 8));
    }
    o->Bytes("dnn.layer0.weights", w.data(), w.size());
    for (size_t r = 0; r < n.layers[0].bias.size(); ++r) o->I32("dnn.layer0.bias" + std::to_string(r), n.layers[0].bias[r]);
  }
  o->I32("dnn.hmmNum", static_cast<int32_t>(n.hmms.size()), true);
  o->I32("dnn.gmmIdxNum", static_cast<int32_t>(n.stateIndex.size()), true);
  const char* what[5] = {"states", "start", "trans", "id", "id2"};
  for (int k = 0; k < 5; ++k) {
    for (size_t i = 0; i < n.hmms.size(); ++i) {
      const HmmEntry& h = n.hmms[i];
      const int32_t v[5] = {h.states, h.start, h.trans, h.id, h.id2};
      o->I32("dnn.hmm" + std::to_string(i) + "." + what[k], v[k]);
    }
  }
  for (size_t i = 0; i < n.stateIndex.size(); ++i) o->I32("dnn.stateIndex" + std::to_string(i), n.stateIndex[i]);
  for (size_t i = 0; i < n.hmms.size(); ++i) {
    char name[64] = {};
    std::strncpy(name, n.hmms[i].name.c_str(), 63);
    o->Bytes("dnn.hmm" + std::to_string(i) + ".name", name, 64);
  }
}

}  // namespace

IntNet Quantise(const FloatNet& net) {
  IntNet out;
  out.featDim = net.featDim;
  out.logPriors = net.logPriors;
  for (size_t i = 0; i < net.layers.size(); ++i) {
    const FloatLayer& f = net.layers[i];
    IntLayer l;
    l.rows = f.rows;
    l.cols = f.cols;
    l.softmax = i + 1 == net.layers.size() ? 1 : 0;
    if (i == 0) {
      for (float w : f.weights) l.weights.push_back(Clamp(w * 100.0, -32768, 32767));
      for (float b : f.bias) l.bias.push_back(Clamp(b * 10000.0, INT32_MIN, INT32_MAX));
    } else {
      float scale = 0.0f;
      for (float w : f.weights) scale = std::max(scale, std::fabs(w));
      if (!(scale > 0.0f)) scale = 1.0f;
      l.scale = scale;
      for (float w : f.weights) l.weights.push_back(Clamp(w * 127.0 / scale, -127, 127));
      for (float b : f.bias) l.bias.push_back(Clamp(b * 127.0 * 255.0 / scale, INT32_MIN / 2, INT32_MAX / 2));
    }
    out.layers.push_back(l);
  }
  return out;
}

std::vector<uint8_t> Write(const ModelDesc& d, std::vector<Field>* fields, std::string* error) {
  if (fields) fields->clear();
  Out o(fields);
  o.Text("config", d.config);
  if (d.wfstMode) {
    o.Text("wfst", d.wfst);
  } else if (!WriteGrammarSections(d.grammar, &o, error)) {
    return {};
  }
  WriteDnn(d.dnn, &o);
  if (!d.cmsMeans.empty() || !d.cmsVars.empty()) {
    o.U32("cms.unused", 0);
    o.U16("cms.dim", static_cast<uint16_t>(d.cmsMeans.size()), true);
    o.U16("cms.unused2", 0);
    for (size_t i = 0; i < d.cmsMeans.size(); ++i) o.F32("cms.mean" + std::to_string(i), d.cmsMeans[i]);
    for (size_t i = 0; i < d.cmsVars.size(); ++i) o.F32("cms.var" + std::to_string(i), d.cmsVars[i]);
  }
  return std::move(o.Data());
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> CmsSection(const std::vector<float>& means, const std::vector<float>& variances) {
  Out o(nullptr);
  o.U32("", 0);
  o.U16("", static_cast<uint16_t>(means.size()));
  o.U16("", 0);
  for (float v : means) o.F32("", v);
  for (float v : variances) o.F32("", v);
  return std::move(o.Data());
}

void UnitCms(ModelDesc* d, int dim) {
  d->cmsMeans.assign(static_cast<size_t>(dim), 0.0f);
  d->cmsVars.assign(static_cast<size_t>(dim), 1.0f);
}

std::vector<Variant> CorruptVariants(const ModelDesc& d) {
  std::vector<Variant> out;
  std::vector<Field> fields;
  const std::vector<uint8_t> good = Write(d, &fields);
  // Every prefix that ends at a field boundary, and the file without its last byte.
  std::vector<size_t> cuts;
  for (const Field& f : fields) cuts.push_back(f.offset);
  cuts.push_back(good.size() - 1);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t c : cuts) out.push_back({"truncated at " + std::to_string(c), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(c))});
  // Counts no file can hold.
  for (const Field& f : fields) {
    if (!f.count) continue;
    const uint32_t values[3] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u};
    for (uint32_t v : values) {
      if (f.size == 2 && v != 0xFFFFFFFFu) continue;
      std::vector<uint8_t> b(good);
      for (size_t i = 0; i < f.size; ++i) b[f.offset + i] = static_cast<uint8_t>(v >> (8 * i));
      char name[96];
      std::snprintf(name, sizeof(name), "%s = 0x%X", f.name.c_str(), v);
      out.push_back({name, b});
    }
  }
  auto variant = [&](const std::string& name, ModelDesc m) { out.push_back({name, Write(m)}); };
  auto patched = [&](const std::string& name, const std::string& field, const std::vector<uint8_t>& bytes) {
    for (const Field& f : fields) {
      if (f.name != field) continue;
      std::vector<uint8_t> b(good);
      for (size_t i = 0; i < bytes.size() && i < f.size; ++i) b[f.offset + i] = bytes[i];
      out.push_back({name, b});
      return;
    }
  };
  auto config = [&](const std::string& from, const std::string& to) {
    ModelDesc m = d;
    const size_t at = m.config.find(from);
    if (at == std::string::npos) return m;
    m.config.replace(at, from.size(), to);
    return m;
  };
  variant("unknown feature type", config("FBank_16k_E_Pitch_Diff2_Online_120", "FBank_16k_No_Such_Type"));
  variant("no feature_remove_zero", config("feature_remove_zero", "feature_remove_nothing"));
  variant("feature type of another dimension", config("FBank_16k_E_Pitch_Diff2_Online_120", "PLP_16k_E_Pitch_Diff3_Online_52"));
  {
    ModelDesc m = d;
    m.cmsVars[3] = -1.0f;
    variant("negative running variance", m);
    m = d;
    m.cmsMeans.pop_back();
    m.cmsVars.pop_back();
    variant("running statistics of another dimension", m);
  }
  {
    ModelDesc m = d;
    m.dnn.layers[1].softmax = 1;
    variant("softmax on a hidden layer", m);
    m = d;
    m.dnn.layers.back().softmax = 0;
    variant("no softmax on the last layer", m);
    m = d;
    m.dnn.layers[1].scale = 0.0f;
    variant("zero layer scale", m);
    m = d;
    m.dnn.layers[1].scale = std::numeric_limits<float>::quiet_NaN();
    variant("layer scale not a number", m);
    m = d;
    m.dnn.logPriors[0] = std::numeric_limits<float>::infinity();
    variant("infinite log prior", m);
    m = d;
    m.dnn.logPriors.push_back(0.0f);
    variant("more outputs than the last layer", m);
    m = d;
    m.dnn.featDim += 1;
    variant("first layer not five frames wide", m);
    m = d;
    m.dnn.layers[1].rows += 1;
    m.dnn.layers[1].bias.push_back(0);
    m.dnn.layers[1].weights.resize(static_cast<size_t>(m.dnn.layers[1].rows) * m.dnn.layers[1].cols);
    variant("hidden layer of another width", m);
    m = d;
    m.dnn.layers[1].bias[0] = INT32_MAX;
    for (int c = 0; c < m.dnn.layers[1].cols; ++c) m.dnn.layers[1].weights[static_cast<size_t>(c)] = 100;
    variant("bias that overflows with its weights", m);
    m = d;
    m.dnn.hmms.push_back(HmmEntry{3, static_cast<int32_t>(m.dnn.stateIndex.size()), 0, 0, 0, "past"});
    variant("acoustic HMM past its state indices", m);
  }
  if (d.wfstMode) {
    auto wfst = [&](const std::string& from, const std::string& to) {
      ModelDesc m = d;
      const size_t at = m.wfst.find(from);
      if (at != std::string::npos) m.wfst.replace(at, from.size(), to);
      return m;
    };
    ModelDesc m = d;
    m.wfst = "0\n" + d.wfst.substr(d.wfst.find('\n') + 1);
    variant("no graph", m);
    m.wfst = "16\n" + d.wfst.substr(d.wfst.find('\n') + 1);
    variant("sixteen graphs", m);
    variant("state beyond the token banks", wfst("<WfstInsyms>", "0 40000 1 0\n<WfstInsyms>"));
    variant("negative state", wfst("<WfstInsyms>", "-3 0 1 0\n<WfstInsyms>"));
    variant("input label beyond the symbols", wfst("<WfstInsyms>", "0 0 40000 0\n<WfstInsyms>"));
    variant("input symbol without numbers", wfst("<WfstOutsyms>", "bad 9\n<WfstOutsyms>"));
    variant("arc scored by a missing output", wfst("<WfstInsyms>", "0 0 9 0\n<WfstInsyms>\nmissing|0|77 9"));
    variant("line longer than the reader", wfst("<WfstInsyms>", std::string(1500, '1') + "\n<WfstInsyms>"));
  } else {
    ModelDesc m = d;
    m.grammar.hmms[0].packedTree.assign(64, 0x80);
    m.grammar.hmms[0].packedTree[0] = 1;
    variant("context tree that unpacks past its bound", m);
    m = d;
    m.grammar.hmms[0].packedTree = {1, 9, 3};  // reversed: 3 groups of which none is there
    variant("context tree shorter than its groups", m);
    m = d;
    m.grammar.hmms[0].states.clear();
    variant("HMM without states", m);
    m = d;
    m.grammar.hmms[0].states.assign(6, 0);
    variant("HMM of six states", m);
    m = d;
    m.grammar.hmms[0].states[0] = 99;
    variant("HMM state beyond the outputs", m);
    m = d;
    for (HmmDesc& h : m.grammar.hmms) {
      if (h.centre == "sp") h.centre = "sil";
    }
    variant("no short-pause HMM", m);
    for (const Field& f : fields) {
      if (f.name != "dict.phones") continue;
      std::vector<uint8_t> b(good);
      const std::string names(b.begin() + static_cast<long>(f.offset), b.begin() + static_cast<long>(f.offset + f.size));
      const size_t at = names.find(std::string("sil\0", 4));
      if (at != std::string::npos) b[f.offset + at + 1] = 'x';
      out.push_back({"monophone list without sil", b});
    }
    patched("word text past the data block", "dict.entries", {0xFF, 0xFF});
    patched("pronunciation index past the data block", "dict.entries", {0, 0, 0xF0, 0xFF});
    patched("monophone count not the head's", "dict.head11", {99});
    patched("HMM states past the state ids", "am.hmm0.first", {0xF0, 0xFF, 0, 0});
    patched("tree of another index", "am.tree1.index", {0});
    m = d;
    m.config += "prunLevel 101\n";
    variant("prunLevel above 100", m);
    m = d;
    m.grammar.grammar = "$SIL = sil;\n$SIL_END = sil;\n$X_END = [../outside.txt];\n#\n($SIL $X_END $SIL_END)\n";
    variant("list file outside the model folder", m);
    m.grammar.grammar = "$SIL = sil;\n$SIL_END = sil;\n$X_END = [/etc/hostname];\n#\n($SIL $X_END $SIL_END)\n";
    variant("list file by absolute path", m);
    m.grammar.grammar = "$SIL = sil;\n$X_END = ab | ab\n";
    variant("definition without its end", m);
  }
  return out;
}

}  // namespace kwsmodel
