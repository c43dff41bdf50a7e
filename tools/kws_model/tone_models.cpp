// The built-in models: the tone keyword (WFST and grammar mode), constant-score networks, and the
// tone keyword's audio.
#include <cmath>
#include <string>

#include "tools/kws_model/model_writer.h"

namespace kwsmodel {

namespace {

constexpr int kFeatDim = 120;   // FBank_16k_E_Pitch_Diff2_Online_120: 39 channels + energy, x 3
constexpr int kChannelA = 13;   // filter-bank channels (1-based) of the two tones
constexpr int kChannelB = 22;
constexpr int kHidden = 8;

double ChannelHz(int channel) {
  const double melHi = 1127.0 * std::log(1.0 + 8000.0 / 700.0);
  return 700.0 * (std::exp(channel / 40.0 * melHi / 1127.0) - 1.0);
}

// Static dimensions (0-based) a tone on this channel lights up.
bool Near(int dim, int channel) { return dim >= channel - 2 && dim <= channel; }

FloatLayer Layer(int rows, int cols) {
  FloatLayer l;
  l.rows = rows;
  l.cols = cols;
  l.weights.assign(static_cast<size_t>(rows) * cols, 0.0f);
  l.bias.assign(static_cast<size_t>(rows), -10.0f);
  return l;
}

std::string WfstText(const std::string& arcs, const std::string& insyms, const std::string& outsyms) {
  return "1\n" + arcs + "<WfstInsyms>\n" + insyms + "<WfstOutsyms>\n" + outsyms + "<WfstGraph>\n";
}

}  // namespace

double ToneAHz() { return ChannelHz(kChannelA); }
double ToneBHz() { return ChannelHz(kChannelB); }

std::string BaseConfig(bool wfst, bool finishSoon) {
  std::string c = "# keyword model written by kws_model\n_BIN_VERSION_ 1\n";
  c += std::string("_DECODE_BY_WFST_ ") + (wfst ? "1" : "0") + "\n";
  c += std::string("_FINISH_SOON_ ") + (finishSoon ? "1" : "0") + "\n";
  c += "feature_name FBank_16k_E_Pitch_Diff2_Online_120\nfeature_remove_zero 0\n";
  c += "_REPEAT_PRUN_ 1\nprunThres 7000\nnBeamNum 3000\n";
  return c;
}

// The tone network. Features are normalised by running means, so a tone shows as a rise of its
// channels for some frames after it starts and a fall after it stops. Layer 0 (five frames):
// unit 0 "A above B", unit 1 "B rising while A falls" (the switch from A to B), units 2 and 3
// "the other channels move" (a veto against broadband sounds). Layers 1 and 2 widen the evidence
// in time; the outputs are background, tone A and the switch to B.
static FloatNet ToneNet() {
  FloatNet n;
  n.featDim = kFeatDim;
  n.logPriors.assign(3, static_cast<float>(std::log(1.0 / 3.0)));
  FloatLayer l0 = Layer(kHidden, 5 * kFeatDim);
  const int a = kChannelA - 1, b = kChannelB - 1;
  int far = 0;
  for (int d = 0; d < 39; ++d) far += !Near(d, a + 1) && !Near(d, b + 1) ? 1 : 0;
  for (int f = 0; f < 5; ++f) {
    for (int d = 0; d < 39; ++d) {
      const size_t at = static_cast<size_t>(f) * kFeatDim + d;
      const bool inA = Near(d, a + 1), inB = Near(d, b + 1);
      if (inA) l0.weights[at] = 4.0f / 15, l0.weights[5 * kFeatDim + at] = -2.0f / 15;
      if (inB) l0.weights[at] = -4.0f / 15, l0.weights[5 * kFeatDim + at] = 2.0f / 15;
      if (!inA && !inB) {
        l0.weights[2 * 5 * kFeatDim + at] = 4.0f / (5 * far);
        l0.weights[3 * 5 * kFeatDim + at] = -4.0f / (5 * far);
      }
    }
  }
  l0.bias[0] = -4.0f * 2.5f;
  l0.bias[1] = -2.0f * 6.5f;
  l0.bias[2] = l0.bias[3] = -4.0f * 1.0f;
  FloatLayer l1 = Layer(kHidden, 2 * kHidden);
  for (int u = 0; u < 2; ++u) {
    for (int slot = 0; slot < 2; ++slot) {
      l1.weights[static_cast<size_t>(u) * l1.cols + slot * kHidden + u] = 6.0f;
      l1.weights[static_cast<size_t>(u) * l1.cols + slot * kHidden + 2] = -8.0f;
      l1.weights[static_cast<size_t>(u) * l1.cols + slot * kHidden + 3] = -8.0f;
    }
    l1.bias[static_cast<size_t>(u)] = -3.0f;
  }
  FloatLayer l2 = Layer(kHidden, 2 * kHidden);
  for (int u = 0; u < 2; ++u) {
    for (int slot = 0; slot < 2; ++slot) l2.weights[static_cast<size_t>(u) * l2.cols + slot * kHidden + u] = 6.0f;
    l2.bias[static_cast<size_t>(u)] = -3.0f;
  }
  FloatLayer out = Layer(3, 2 * kHidden);
  out.bias[0] = 0.0f;
  for (int u = 0; u < 2; ++u) {
    for (int slot = 0; slot < 2; ++slot) out.weights[static_cast<size_t>(u + 1) * out.cols + slot * kHidden + u] = 10.0f;
    // Tone A from either slot, the switch to B only from both.
    out.bias[static_cast<size_t>(u + 1)] = u == 0 ? -8.0f : -14.0f;
  }
  n.layers = {l0, l1, l2, out};
  return n;
}

void AddAcousticHmms(IntNet* n, int outputs) {
  // The acoustic model's own HMM table: one single-state HMM per output.
  for (int i = 0; i < outputs; ++i) {
    n->hmms.push_back(HmmEntry{1, i, 0, i, i, "state" + std::to_string(i)});
    n->stateIndex.push_back(i);
  }
}

static GrammarParts ToneGrammar() {
  GrammarParts g;
  g.phones = {"*", "sp", "sil", "a", "b"};
  g.dictionary = {{"ab", {"a", "b"}}};
  g.hmms = {{"sil", {{"", {""}}}, {0, 0, 0}, {}},
            {"sp", {{"", {""}}}, {0}, {}},
            {"a", {{"sil", {"b"}}, {"sp", {"sp"}}}, {1, 1, 0}, {}},
            {"b", {{"a", {"sil"}}}, {2, 0, 0}, {}}};
  // A garbage loop of silence and tone A (a reject slot pays gbgPenal at each entry) in front of
  // the word: only tone B after tone A lifts the word above the loop.
  g.grammar = "$FILL_SELFLOOP_REJECT = sil | a;\n$AB_END = ab;\n$SIL_END = sil;\n#\n"
              "($FILL_SELFLOOP_REJECT $AB_END $SIL_END)\n";
  return g;
}

ModelDesc ToneKeyword(const ToneOptions& o) {
  ModelDesc d;
  d.wfstMode = !o.grammarMode;
  d.config = BaseConfig(d.wfstMode, o.finishSoon);
  d.dnn = Quantise(ToneNet());
  AddAcousticHmms(&d.dnn, 3);
  UnitCms(&d);
  if (o.grammarMode) {
    d.grammar = ToneGrammar();
    return d;
  }
  // Filler: state 0 -> 2 on anything (the switch to B at a penalty of 3 nats), back by epsilon.
  // Keyword: three frames of tone A (0 -> 5 -> 8 -> 9, 9 holds it), then at most gapFrames of
  // background or A (states 10..), then three frames of the switch to B (6 -> 60 -> 61, the last
  // arc labelled), 61 holds it; 7 at the end. Only frames where the switch to B wins can lift the
  // keyword above the filler, and only after tone A.
  const int penalty = 73;
  std::string arcs = "0 2 1 0 0\n0 2 2 0 0\n0 2 3 0 -" + std::to_string(penalty) + "\n2 0 0 0 0\n0 5 2 0 0\n";
  arcs += "5 8 2 0 0\n8 9 2 0 0\n9 9 2 0 0\n";
  arcs += "9 6 3 0 0\n6 60 3 0 0\n60 61 3 1 0\n61 61 3 0 0\n61 7 0 0 0\n";
  for (int i = 0; i < o.gapFrames; ++i) {
    const int s = 10 + i;
    const std::string from = i == 0 ? "9" : std::to_string(s - 1);
    arcs += from + " " + std::to_string(s) + " 1 0 0\n" + from + " " + std::to_string(s) + " 2 0 0\n";
    arcs += std::to_string(s) + " 6 3 0 0\n";
  }
  d.wfst = WfstText(arcs, "<eps> 0\nbackground|0|0 1\ntoneA|0|1 2\ntoneB|0|2 3\n",
                    "<eps> 0\nTONE_KEYWORD 1\n");
  return d;
}

IntNet ConstantNet(const std::vector<float>& logits, int hidden) {
  FloatNet n;
  n.featDim = kFeatDim;
  n.logPriors.assign(logits.size(), static_cast<float>(std::log(1.0 / static_cast<double>(logits.size()))));
  FloatLayer l0 = Layer(hidden, 5 * kFeatDim), l1 = Layer(hidden, 2 * hidden), l2 = Layer(hidden, 2 * hidden),
             out = Layer(static_cast<int>(logits.size()), 2 * hidden);
  for (size_t i = 0; i < logits.size(); ++i) out.bias[i] = logits[i];
  n.layers = {l0, l1, l2, out};
  IntNet q = Quantise(n);
  AddAcousticHmms(&q, static_cast<int>(logits.size()));
  return q;
}

ModelDesc ConstantWfst(const std::vector<float>& logits, bool finishSoon, int hidden) {
  ModelDesc d;
  d.config = BaseConfig(true, finishSoon);
  d.dnn = ConstantNet(logits, hidden);
  UnitCms(&d);
  d.wfst = WfstText("0 2 1 0 0\n2 0 0 0 0\n0 5 2 1 0\n5 5 2 0 0\n5 7 0 0 0\n", "<eps> 0\nbackground|0|0 1\nkeyword|0|1 2\n",
                    "<eps> 0\nKEYWORD 1\n");
  return d;
}

ModelDesc ConstantGrammar(const std::vector<float>& logits, int hidden) {
  ModelDesc d;
  d.wfstMode = false;
  d.config = BaseConfig(false, true);
  d.dnn = ConstantNet(logits, hidden);
  UnitCms(&d);
  d.grammar = ToneGrammar();
  return d;
}

std::vector<int16_t> ToneKeywordAudio(int leadMs, int toneMs, int tailMs, double noiseRms, uint32_t seed, bool swap) {
  const int rate = 16000, fade = 80;  // 5 ms raised-cosine edges: no clicks
  const int lead = leadMs * 16, tone = toneMs * 16, tail = tailMs * 16;
  const int total = lead + 2 * tone + tail;
  std::vector<int16_t> x(static_cast<size_t>(total));
  const double fa = swap ? ToneBHz() : ToneAHz(), fb = swap ? ToneAHz() : ToneBHz();
  uint32_t s = seed;
  auto envelope = [&](int i, int start) {
    const int k = i - start;
    if (k < 0 || k >= tone) return 0.0;
    const int edge = k < fade ? k : (tone - 1 - k < fade ? tone - 1 - k : fade);
    return edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * edge / fade);
  };
  for (int i = 0; i < total; ++i) {
    s = s * 1664525u + 1013904223u;
    double v = (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * noiseRms * 3.4641016;
    v += 3000.0 * envelope(i, lead) * std::sin(2 * M_PI * fa * i / rate);
    v += 3000.0 * envelope(i, lead + tone) * std::sin(2 * M_PI * fb * i / rate);
    x[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return x;
}

}  // namespace kwsmodel
