// Speed of the keyword recogniser past its front end, in microseconds per 10 ms of audio (one
// feature frame):
// - the fixed-point DNN forward pass for networks of the sizes a keyword model has (both
//   layouts), beside a plain float evaluation of the same network (anchor: what the integer form
//   must beat), and
// - both decoders with the tone keyword models over half a minute of speech and noise, with the
//   DNN inside, beside the front end on the same audio and the whole Feed call;
// best of five passes. Real time is 10000 us per 10 ms.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_signal.h"
#include "kws/DecManage.h"
#include "kws/FeatureExtract.h"
#include "kws/key_voice.h"
#include "kws/resource_file.h"
#include "tools/kws_model/model_writer.h"

namespace {

constexpr int kRate = 16000;
// Counted in bytes, since the loops step through the audio as bytes: 640 bytes are 320 16-bit
// samples, 20 ms at 16000 Hz, so one chunk spans two 10 ms frames.
constexpr int kChunk = 640;
// Results are added here because volatile accesses must be kept; without them the compiler could
// drop a timed calculation whose result nobody reads.
volatile float g_sink = 0;

// Returns the time of one whole pass, so callers divide by their own frame count. The first pass
// runs untimed, to fill caches and grow buffers, and the minimum of the rest discards passes
// disturbed by other load.
template <class F>
double Best(F pass, int passes = 5) {
  pass();
  double best = 1e30;
  for (int i = 0; i < passes; ++i) {
    const double t0 = dspbench::NowUs();
    pass();
    best = std::min(best, dspbench::NowUs() - t0);
  }
  return best;
}

// The fixed start makes every run use the same numbers. The state is shared by all calls, so
// adding or reordering calls to Uniform changes the networks and frames that come later.
uint32_t g_seed = 3;
float Uniform(float a) {
  g_seed = g_seed * 1664525u + 1013904223u;
  // The top 24 bits fit a float exactly, giving a value from -a up to just below a: a shifted seed
  // of 8388608 becomes 0.5, then 0.
  return (static_cast<float>(g_seed >> 8) / 16777216.0f * 2.0f - 1.0f) * a;
}

kwsmodel::FloatNet Net(int featDim, const std::vector<std::pair<int, int>>& shapes) {
  kwsmodel::FloatNet n;
  n.featDim = featDim;
  for (const auto& s : shapes) {
    kwsmodel::FloatLayer l;
    l.rows = s.first;
    l.cols = s.second;
    // The range shrinks with the square root of the input count, so the spread of a row's sum does
    // not grow with layer width: 256 inputs give weights within 0.1875 of zero.
    for (int i = 0; i < s.first * s.second; ++i) l.weights.push_back(Uniform(3.0f / std::sqrt(static_cast<float>(s.second))));
    l.bias.assign(static_cast<size_t>(s.first), 0.1f);
    n.layers.push_back(l);
  }
  n.logPriors.assign(static_cast<size_t>(shapes.back().first), -5.0f);
  return n;
}

// Weights are stored row by row. The output must not overlap the input, because each row reads the
// whole input after earlier rows have been written.
void Dense(const kwsmodel::FloatLayer& l, const float* in, float* out, bool sigmoid) {
  for (int r = 0; r < l.rows; ++r) {
    float z = l.bias[static_cast<size_t>(r)];
    const float* w = l.weights.data() + static_cast<size_t>(r) * l.cols;
    for (int c = 0; c < l.cols; ++c) z += w[c] * in[c];
    out[r] = sigmoid ? 1.0f / (1.0f + std::exp(-z)) : z;
  }
}

// The float network evaluated once per frame pair as the integer one is (time-delay: each layer's
// output once per position, the later layers reading two of them).
double FloatPerFrame(const kwsmodel::FloatNet& n, const std::vector<float>& frames, int count) {
  const int dim = n.featDim;
  // The first layer's width picks the layout: 600 inputs are 5 frames of 120 values (time-delay),
  // while 1320 are 11 spliced frames.
  const bool delay = n.layers[0].cols <= 600;
  const int width = n.layers[0].rows;
  // Both buffers hold two hidden outputs side by side, as a time-delay layer reads two positions.
  // All hidden layers are taken to be as wide as the first.
  std::vector<float> in(static_cast<size_t>(n.layers[0].cols)), a(static_cast<size_t>(width) * 2), b(a.size());
  std::vector<std::vector<float>> ring(n.layers.size(), std::vector<float>(static_cast<size_t>(width) * 100));
  std::vector<float> out(static_cast<size_t>(n.layers.back().rows));
  // Indices outside the audio are clamped, so the first or last frame is repeated at the edges;
  // frame -5 reads frame 0.
  auto frame = [&](int i) { return frames.data() + static_cast<size_t>(std::max(0, std::min(count - 1, i))) * dim; };
  const double us = Best([&] {
    for (int c = 0; c < count; c += 2) {
      const int span = delay ? 5 : n.layers[0].cols / dim;
      // The time-delay window is c+6 to c+10, centred on the c+8 where its output is stored. An
      // 11-frame splice is centred on c, starting at c-5.
      const int first = delay ? c + 6 : c - (span == 11 ? 5 : 10);
      for (int f = 0; f < span; ++f) std::copy(frame(first + f), frame(first + f) + dim, in.begin() + f * dim);
      if (delay) {
        // Positions are even, so p / 2 numbers them without gaps, and the 100 slots cover 200
        // frames. Adding 100 before the second modulo keeps negative positions in range: p = -12
        // gives -6, then slot 94.
        auto slot = [&](size_t layer, int p) { return ring[layer].data() + static_cast<size_t>(((p / 2) % 100 + 100) % 100) * width; };
        Dense(n.layers[0], in.data(), slot(0, c + 8), true);
        // Offsets from c: layer 1 reads layer 0 at c+4 and c+8 and writes c+6, layer 2 reads layer
        // 1 at c-2 and c+6 and writes c+2, and layer 3 reads layer 2 at c-12 and c+2. The later
        // position of each pair was written in this same step, so the layers must run in order.
        const int gather[3][2] = {{4, 8}, {-2, 6}, {-12, 2}}, write[2] = {6, 2};
        for (size_t l = 1; l < 4; ++l) {
          std::copy(slot(l - 1, c + gather[l - 1][0]), slot(l - 1, c + gather[l - 1][0]) + width, a.begin());
          std::copy(slot(l - 1, c + gather[l - 1][1]), slot(l - 1, c + gather[l - 1][1]) + width, a.begin() + width);
          Dense(n.layers[l], a.data(), l == 3 ? out.data() : slot(l, c + write[l - 1]), l != 3);
        }
      } else {
        Dense(n.layers[0], in.data(), a.data(), true);
        for (size_t l = 1; l < n.layers.size(); ++l) {
          Dense(n.layers[l], a.data(), l + 1 == n.layers.size() ? out.data() : b.data(), l + 1 != n.layers.size());
          // After the swap, a holds the output just computed, ready as the next layer's input.
          std::swap(a, b);
        }
      }
      // Subtracting the largest output keeps each exponent at or below zero, so exp cannot
      // overflow and the sum is at least about 1 before the logarithm.
      float top = out[0], sum = 0;
      for (float v : out) top = std::max(top, v);
      for (float v : out) sum += std::exp(v - top);
      g_sink = g_sink + std::log(sum);
    }
  });
  return us / count;
}

// Quantises the network and loads it back from serialised model bytes, so the timing runs on the
// recogniser's own DnnAcous. Returns -1 if loading fails.
double IntPerFrame(const kwsmodel::FloatNet& net, const std::vector<float>& frames, int count) {
  kwsmodel::ModelDesc d;
  d.dnn = kwsmodel::Quantise(net);
  const std::vector<uint8_t> bytes = kwsmodel::Write(d);
  kws::ResourceFile f;
  f.Assign(bytes.data(), bytes.size());
  kws::Config config;
  std::string wfst;
  kws::LogMath logMath(1.00001, 12, true);
  kws::DnnAcous dnn(&logMath);
  // The reads share one resource and run left to right, so their order matters; the WFST text is
  // read ahead of the network but not used afterwards.
  if (config.Read(&f) != 0 || !f.ReadScrambledText(UINT32_MAX, &wfst) || dnn.Load(&f) != 0) return -1;
  std::vector<const float*> rows;
  for (int i = 0; i < count; ++i) rows.push_back(frames.data() + static_cast<size_t>(i) * net.featDim);
  const int outputs = dnn.GmmNum();
  const double us = Best([&] {
    // These calls come before the first block and continue the same step of 10: -21, -11, -1, then
    // 9, 19 and so on. For b = 10, Forward gets 9 and scores are read at 0, 2, 4, 6 and 8.
    for (int t : {-21, -11, -1}) dnn.Forward(rows.data(), count, t);
    for (int b = 10; b <= count; b += 10) {
      dnn.Forward(rows.data(), count, b - 1);
      // Each frame reads its pair's scores once, as a decoder does for its active outputs.
      for (int t = b - 10; t < b; t += 2) {
        for (int s = 0; s < outputs; ++s) g_sink = g_sink + static_cast<float>(dnn.GetScore(t, s));
      }
    }
  });
  return us / count;
}

std::vector<int16_t> Audio() {
  std::vector<bool> pause;
  std::vector<int16_t> x = dspbench::EspeakSpeech({"Meet me at the bridge when the sun goes down.",
                                                   "Bring the maps, the radio and two spare batteries.",
                                                   "The red team holds the tower; we take the river."},
                                                  kRate, 0.4, &pause);
  const std::vector<int16_t> key = kwsmodel::ToneKeywordAudio(500, 300, 500);
  std::vector<int16_t> out;
  // Whole rounds of speech and keyword are appended until 29 s is reached, then the excess is cut,
  // leaving exactly 464000 samples.
  while (out.size() < static_cast<size_t>(kRate) * 29) {
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), key.begin(), key.end());
  }
  out.resize(static_cast<size_t>(kRate) * 29);
  return out;
}

// The times hold microseconds per whole pass until the end of Decoders, which scales them to one
// frame. If the model does not load, everything stays zero.
struct Decoded {
  double fe = 0, decoder = 0, dnn = 0, feed = 0;
  int frames = 0;
};

Decoded Decoders(bool grammar, const std::vector<int16_t>& audio) {
  Decoded r;
  kwsmodel::ToneOptions o;
  o.grammarMode = grammar;
  o.finishSoon = false;  // the whole audio is decoded, whatever it holds
  const std::vector<uint8_t> bytes = kwsmodel::Write(kwsmodel::ToneKeyword(o));
  kws::DecManage m;
  if (m.InitBytes(bytes.data(), bytes.size(), "/nonexistent", nullptr) != 0 || m.Begin() != 0) return r;
  const unsigned char* pcm = reinterpret_cast<const unsigned char*>(audio.data());
  const size_t n = audio.size() * 2;
  // 29 s is 928000 bytes, exactly 1450 chunks, so no tail is left over. Begin opens every pass,
  // making each one a fresh utterance.
  r.feed = Best([&] {
    m.Begin();
    for (size_t at = 0; at + kChunk <= n; at += kChunk) m.Decode(pcm + at, kChunk);
  });
  r.frames = m.Frames();
  // The matrix now holds the utterance's frames: the decoder alone over them, and the DNN alone.
  if (grammar) {
    // The decoder works on the network, acoustic model and matrix obtained from m, so m must
    // outlive it and its matrix must stay as the last timed pass left it.
    kws::Decoder d;
    d.SetParam(m.Configuration());
    r.decoder = Best([&] {
      d.Release();
      d.Init(m.GrammarNetwork(), m.Acoustic());
      d.Decode(m.Matrix(), r.frames, 0, r.frames, true);
    });
  } else {
    kws::DecoderWfst d;
    d.SetParam(m.Configuration());
    r.decoder = Best([&] {
      d.Init(m.WfstNetwork(), m.Acoustic());
      d.Decode(m.Matrix(), r.frames, 0, r.frames, true);
    });
  }
  kws::DnnAcous* dnn = m.Acoustic();
  r.dnn = Best([&] {
    for (int t : {-21, -11, -1}) dnn->Forward(m.Matrix(), r.frames, t);
    for (int b = 10; b <= r.frames - 10; b += 10) dnn->Forward(m.Matrix(), r.frames, b - 1);
  });
  // The front end on the same audio.
  kwsmodel::ModelDesc cms;
  kwsmodel::UnitCms(&cms);
  const std::vector<uint8_t> section = kwsmodel::CmsSection(cms.cmsMeans, cms.cmsVars);
  kws::ResourceFile data;
  data.Assign(section.data(), section.size());
  base_tools::prop_tree tree;
  tree.add_relative_prop("remove_zero", "0", true);
  HSEG_HANDLE h = nullptr;
  // If no handle is obtained, the front end time stays 0 and there is nothing to release.
  if (FE_GetHandle(&h, "FBank_16k_E_Pitch_Diff2_Online_120", &tree, "/", &data) == 0) {
    const FeatFrames* frames = nullptr;
    r.fe = Best([&] {
      FE_InitHandle(h);
      for (size_t at = 0; at + kChunk <= n; at += kChunk) FE_Extract(h, pcm + at, kChunk, &frames, 0);
    });
    FE_ReleaseHandle(&h);
  }
  const double per = 1.0 / r.frames;
  r.fe *= per, r.decoder *= per, r.dnn *= per, r.feed *= per;
  return r;
}

}  // namespace

// The table goes out at the end: loading a model writes the recogniser's own lines to standard
// output.
std::string g_out;
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text is cut to 511 characters per call by the buffer size, then appended to g_out, which main
// prints once all measurements are done.
void Line(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  g_out += buf;
}

int main() {
  Line("Keyword recogniser past the front end: us per 10 ms frame, best of 5 passes (real time: 10000)\n\n");
  const int count = 3000;
  Line("%-44s %10s %10s %8s\n", "DNN forward pass (per frame)", "fixed", "float", "x float");
  // Each pair is rows, then columns. In the time-delay shapes later layers have twice the previous
  // rows as columns, 256 for 128, because two positions are joined; in the spliced shape they are
  // equal.
  struct Shape {
    const char* name;
    int featDim;
    std::vector<std::pair<int, int>> layers;
  } shapes[] = {
      {"time-delay 600-128-128-128-200", 120, {{128, 600}, {128, 256}, {128, 256}, {200, 256}}},
      {"time-delay 600-64-64-64-40", 120, {{64, 600}, {64, 128}, {64, 128}, {40, 128}}},
      {"spliced 11x120-256-256-200", 120, {{256, 1320}, {256, 256}, {200, 256}}},
      {"tone keyword 600-8-8-8-3", 120, {{8, 600}, {8, 16}, {8, 16}, {3, 16}}},
  };
  for (const Shape& s : shapes) {
    const kwsmodel::FloatNet net = Net(s.featDim, s.layers);
    std::vector<float> frames(static_cast<size_t>(count) * s.featDim);
    for (float& v : frames) v = Uniform(3.0f);
    // Both forms get the same network and frames, so the ratio compares like with like: 5 us fixed
    // against 10 us float prints 0.50, and below 1 the integer form is faster.
    const double fixed = IntPerFrame(net, frames, count), flt = FloatPerFrame(net, frames, count);
    Line("%-44s %10.2f %10.2f %8.2f\n", s.name, fixed, flt, fixed / flt);
  }
  const std::vector<int16_t> audio = Audio();
  FE_Init(nullptr);
  Line("\n%-44s %10s %10s %10s %10s\n", "decoders, tone keyword models, 29 s", "search", "DNN", "front end", "Feed");
  for (bool grammar : {false, true}) {
    const Decoded d = Decoders(grammar, audio);
    Line("%-44s %10.2f %10.2f %10.2f %10.2f\n", grammar ? "grammar decoder (with its DNN)" : "WFST decoder (with its DNN)",
         d.decoder, d.dnn, d.fe, d.feed);
  }
  Line("(search includes the DNN; Feed is the whole call: front end, DNN and search)\n");
  std::fflush(stdout);
  std::fputs(g_out.c_str(), stdout);
  return g_sink == 12345.0f ? 1 : 0;
}
