// Jitter-buffer simulator. A sender produces 20-ms frames in talk spurts (about 3 s of voice,
// then about 1 s of silence), two frames per packet, and ends every spurt with an end-of-stream
// packet; a seeded network drops (Bernoulli or bursts), delays (uniform jitter), reorders and
// lets the sender's clock drift. The same arrivals feed our jitter buffer and speexdsp's, each
// pulled every 20 ms on the receiver's clock, all on a simulated clock.
//
// Figures per buffer: playout delay (packet send to playout, mean and p95), late discards
// (frames that arrived and were never played), concealment (concealed output frames inside talk
// spurts) and breaks (runs of 100 ms or more without voice inside a spurt), as shares of the
// frames sent.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "bench/jitter/jitter_replay.h"
#include "engine/src/framework/jitterEx.h"
#include "engine/src/framework/strm_type.h"
#include "platform/seam.h"

using namespace ZorvanKiv;
using namespace jitterbench;

namespace {

constexpr int kSeconds = 180;
constexpr double kBaseDelayMs = 40.0;

SimClock g_clock;

struct Trace {
  const char* name;
  bool burst;
  double loss;      // share of packets lost
  double jitterMs;  // uniform extra delay 0..jitter
  double reorder;   // share of packets held back 60 ms more
  double ppm;       // sender clock drift
  unsigned seed;
};

World MakeWorld(const Trace& t) {
  World w;
  std::mt19937 rng(t.seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double interval = kFrameMs * (1.0 + t.ppm * 1e-6);
  // Gilbert-Elliott bursts with a mean length of 3 packets and the trace's mean loss.
  const double pBadToGood = 1.0 / 3.0;
  const double pGoodToBad = t.loss * pBadToGood / std::max(1e-9, 1.0 - t.loss);
  bool bad = false;
  auto lost = [&]() {
    if (!t.burst) return u(rng) < t.loss;
    bad = bad ? u(rng) >= pBadToGood : u(rng) < pGoodToBad;
    return bad;
  };
  auto delay = [&]() {
    double d = kBaseDelayMs + t.jitterMs * u(rng);
    if (u(rng) < t.reorder) d += 60.0;
    return d;
  };
  int tick = 1;
  double clock = 0;
  int spurt = 0;
  const int totalFrames = kSeconds * 1000 / kFrameMs;
  int produced = 0;
  while (produced < totalFrames) {
    const int talk = 100 + static_cast<int>(u(rng) * 100);     // 2..4 s
    const int silence = 30 + static_cast<int>(u(rng) * 40);   // 0.6..1.4 s
    for (int f = 0; f < talk; f += 2) {
      Arrival a;
      a.spurt = spurt;
      for (int k = 0; k < 2 && f + k < talk; ++k) {
        Frame fr{tick, spurt, clock + (k + 1) * interval};
        w.tickIndex[tick] = static_cast<int>(w.sent.size());
        w.sent.push_back(fr);
        a.frames.push_back(fr);
        ++tick;
      }
      clock += interval * a.frames.size();
      const double sendMs = clock;
      for (Frame& fr : a.frames) w.sent[w.tickIndex[fr.tick]].sendMs = sendMs;
      for (Frame& fr : a.frames) fr.sendMs = sendMs;
      if (!lost()) {
        a.atMs = sendMs + delay();
        w.arrivals.push_back(a);
      }
    }
    w.spurtLastTick.push_back(tick - 1);
    produced += talk;
    if (!lost()) w.arrivals.push_back(Arrival{clock + delay(), {}, spurt});
    tick += 50;  // the sender's frame sequence jumps at every end of stream
    clock += silence * interval;
    ++spurt;
  }
  w.Finish();
  return w;
}

CDatBuf* MakeFrame(int tick, CParStrmType* type, bool eos) {
  CDatBuf* b = nullptr;
  CDatBlk* blk = nullptr;
  CDatBuf::Create(&b);
  CDatBlk::Create(&blk, 16);
  b->SetBlock(blk, 0, eos ? 0 : 10);
  blk->Release();
  b->SetFlags(eos ? static_cast<uint32_t>(DBF_EOS) : 0x38Cu);
  if (!eos) b->SetStreamType(type);
  b->SetTs0(static_cast<uint32_t>(tick) & 0xFFFF);
  b->SetVersion(4);
  b->SetUid(7);
  return b;
}

// Our jitter buffer with its own limits (minDelayMs 0), or with minimum and default minDelayMs
// and maximum maxDelayMs set by command 4008; its renderer holding heldMs all along.
Figures RunOurs(const World& w, int minDelayMs, int maxDelayMs, int heldMs) {
  // Every run on a clock of its own from 0 (a clock that went back from the last run's end kept
  // the delay point of the buffer's construction the newest for good).
  g_clock.nowMs = 0;
  Figures fig;
  Tracker tr(w, fig);
  CJitterEx jb;
  HeldRenderer render(heldMs);
  Collect out;
  jb.SetRender(&render);
  jb.SetNext(0, &out);
  if (minDelayMs) jb.SetJitterDelay(minDelayMs, minDelayMs, maxDelayMs);
  CParStrmType* type = nullptr;
  CParStrmType::CreateAudio(&type, 4102, 16000, 1, 16, 200000, 18000);
  size_t next = 0;
  const double end = w.arrivals.back().atMs + 2000;
  for (double now = 7.0; now < end; now += kFrameMs) {
    for (; next < w.arrivals.size() && w.arrivals[next].atMs <= now; ++next) {
      const Arrival& a = w.arrivals[next];
      g_clock.nowMs = a.atMs;
      if (a.frames.empty()) {
        CDatBuf* b = MakeFrame(0, type, true);
        jb.Process(b);
        b->Release();
      }
      for (const Frame& f : a.frames) {
        CDatBuf* b = MakeFrame(f.tick, type, false);
        jb.Process(b);
        b->Release();
      }
    }
    g_clock.nowMs = now;
    out.flags = DBF_NOTNEED;
    const int r = jb.Process(nullptr);
    if (r == 0 && (out.flags & DBF_TSO)) {
      tr.Pull(now, Out::kReal, static_cast<int>(out.tick));
    } else {
      tr.Pull(now, (out.flags & DBF_LOST) ? Out::kConceal : Out::kNothing, 0);
    }
  }
  type->Release();
  tr.Finish();
  return fig;
}

void Print(const char* trace, const char* who, const Figures& f) {
  std::printf("%-28s %-8s %8.1f %8.1f %8.2f %8.2f %7d\n", trace, who, f.MeanDelay(), f.P95Delay(), f.LatePercent(),
              f.ConcealPercent(), f.breaks);
}

}  // namespace

int main() {
  platform::SetClock(&g_clock);
  const Trace traces[] = {
      {"clean", false, 0.00, 0, 0, 0, 1},
      {"bernoulli 1% jitter 20", false, 0.01, 20, 0, 0, 2},
      {"bernoulli 5% jitter 50", false, 0.05, 50, 0, 0, 3},
      {"bernoulli 10% jitter 100", false, 0.10, 100, 0, 0, 4},
      {"bernoulli 20% jitter 100", false, 0.20, 100, 0, 0, 5},
      {"burst 5% jitter 50", true, 0.05, 50, 0, 0, 6},
      {"burst 20% jitter 100", true, 0.20, 100, 0, 0, 7},
      {"bernoulli 1% jitter 200", false, 0.01, 200, 0, 0, 8},
      {"reorder 5% jitter 60", false, 0.01, 60, 0.05, 0, 9},
      {"drift +100ppm jitter 40", false, 0.01, 40, 0, 100, 10},
      {"drift -100ppm jitter 40", false, 0.01, 40, 0, -100, 11},
  };
  std::printf("jitter buffers on the same traces (%d s each, 20-ms frames, 2 per packet, base delay %.0f ms)\n",
              kSeconds, kBaseDelayMs);
  std::printf("%-28s %-8s %8s %8s %8s %8s %7s\n", "trace", "buffer", "mean ms", "p95 ms", "late %", "conc %",
              "breaks");
  // Per configuration (the node's own delays; the lowest minimum delay the engine can set; the
  // library's built-in limits, also with 80 ms queued at the renderer all along): traces with no
  // more late loss than the anchor, and traces with a lower mean delay.
  const struct {
    const char* name;
    int minDelayMs, maxDelayMs, heldMs;
  } configs[] = {{"ours", 0, 0, 0}, {"ours-80", 80, 2000, 0}, {"ours-300", 300, 1200, 0}, {"ours-r80", 300, 1200, 80}};
  constexpr int kConfigs = sizeof configs / sizeof configs[0];
  int notWorse[kConfigs] = {}, lowerDelay[kConfigs] = {};
  for (const Trace& t : traces) {
    const World w = MakeWorld(t);
    const Figures spx = RunSpeex(w, 7.0);
    for (int k = 0; k < kConfigs; ++k) {
      const Figures ours = RunOurs(w, configs[k].minDelayMs, configs[k].maxDelayMs, configs[k].heldMs);
      Print(t.name, configs[k].name, ours);
      notWorse[k] += ours.late <= spx.late;
      lowerDelay[k] += ours.MeanDelay() < spx.MeanDelay();
    }
    Print(t.name, "speexdsp", spx);
  }
  const size_t n = sizeof traces / sizeof traces[0];
  std::printf("anchor speexdsp on %zu traces: no more late loss / lower mean delay:", n);
  for (int k = 0; k < kConfigs; ++k) std::printf("%s %s %d / %d", k ? "," : "", configs[k].name, notWorse[k], lowerDelay[k]);
  std::printf("\n(ours: the node's own delays; ours-80: minimum and default delay 80 ms set by command 4008; ours-300: "
              "the library's built-in 300 / 300 / 1200 ms; ours-r80: the same with the renderer holding 80 ms all along, "
              "as its device's prebuffer does)\n");
  platform::SetClock(nullptr);
  return 0;
}
