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
#include <speex/speex_jitter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "engine/src/framework/jitterEx.h"
#include "engine/src/framework/strm_type.h"
#include "platform/seam.h"

using namespace ZorvanKiv;

namespace {

constexpr int kFrameMs = 20;
constexpr int kSeconds = 180;
constexpr double kBaseDelayMs = 40.0;

class SimClock : public platform::IClock {
 public:
  uint64_t MonotonicNs() override { return 1000000000ull + static_cast<uint64_t>(nowMs * 1e6); }
  int64_t WallUs() override { return 1767225600000000ll + static_cast<int64_t>(nowMs * 1000.0); }
  double nowMs = 0;
};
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

struct Frame {
  int tick;
  int spurt;
  double sendMs;
};
struct Arrival {
  double atMs;
  std::vector<Frame> frames;  // empty: end of stream
  int spurt;
};

struct World {
  std::vector<Frame> sent;               // every frame, by index
  std::map<int, int> tickIndex;          // tick -> index in sent
  std::vector<int> spurtLastTick;        // last tick of each spurt
  std::vector<Arrival> arrivals;         // sorted by time
  std::vector<bool> arrived;             // per frame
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
  std::stable_sort(w.arrivals.begin(), w.arrivals.end(),
                   [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
  w.arrived.assign(w.sent.size(), false);
  for (const Arrival& a : w.arrivals) {
    for (const Frame& f : a.frames) w.arrived[w.tickIndex[f.tick]] = true;
  }
  return w;
}

enum class Out { kReal, kConceal, kNothing };

// Turns the pull outputs of a buffer into the figures, the same way for both.
struct Figures {
  std::vector<double> delays;
  int conceal = 0;
  int breaks = 0;
  int late = 0;
  int sent = 0;

  void Finish(const World& w, const std::vector<bool>& played) {
    sent = static_cast<int>(w.sent.size());
    for (size_t i = 0; i < w.sent.size(); ++i) late += (w.arrived[i] && !played[i]) ? 1 : 0;
  }
};

class Tracker {
 public:
  Tracker(const World& w, Figures& fig) : m_w(w), m_fig(fig), m_played(w.sent.size(), false) {}
  // One pull at `now`: what came out (for a real frame, its tick).
  void Pull(double now, Out out, int tick) {
    if (out == Out::kReal) {
      auto it = m_w.tickIndex.find(tick);
      if (it == m_w.tickIndex.end() || m_played[it->second]) return;
      m_played[it->second] = true;
      const Frame& f = m_w.sent[it->second];
      m_fig.delays.push_back(now - f.sendMs);
      m_inSpurt = tick < m_w.spurtLastTick[f.spurt];
      m_spurt = f.spurt;
      EndRun();
      return;
    }
    if (!m_inSpurt) return;
    if (out == Out::kConceal) ++m_fig.conceal;
    ++m_run;
  }
  void Finish() {
    EndRun();
    m_fig.Finish(m_w, m_played);
  }

 private:
  void EndRun() {
    if (m_run >= 5) ++m_fig.breaks;
    m_run = 0;
  }
  const World& m_w;
  Figures& m_fig;
  std::vector<bool> m_played;
  bool m_inSpurt = false;
  int m_spurt = -1;
  int m_run = 0;
};

class NullRenderer : public IJitterRenderer {
 public:
  bool HasAudioToPlay() override { return false; }
  int GetBufferedMs() override { return 0; }
  void SetVoiceEffectMode(int) override {}
  bool QueryRenderSwitch() override { return true; }
  void ReleaseMemberRef() override {}
};

class Collect : public TNode {
 public:
  Collect() : TNode("Collect") {}
  int Process(CDatBuf* b) override {
    flags = b->GetFlags();
    b->GetSenderInfo(&tick, nullptr, nullptr);
    return 0;
  }
  int DoCmd(CDatBuf*) override { return 0; }
  uint32_t flags = 0;
  uint32_t tick = 0;
};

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

Figures RunOurs(const World& w, int minDelayMs) {
  Figures fig;
  Tracker tr(w, fig);
  CJitterEx jb;
  NullRenderer render;
  Collect out;
  jb.SetRender(&render);
  jb.SetNext(0, &out);
  if (minDelayMs) jb.SetJitterDelay(minDelayMs, minDelayMs, 2000);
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

Figures RunSpeex(const World& w) {
  Figures fig;
  Tracker tr(w, fig);
  JitterBuffer* jb = jitter_buffer_init(kFrameMs);
  size_t next = 0;
  const double end = w.arrivals.back().atMs + 2000;
  char payload[16] = {};
  bool started = false;
  for (double now = 7.0; now < end; now += kFrameMs) {
    for (; next < w.arrivals.size() && w.arrivals[next].atMs <= now; ++next) {
      for (const Frame& f : w.arrivals[next].frames) {
        JitterBufferPacket p{};
        p.data = payload;
        p.len = 10;
        p.timestamp = static_cast<spx_uint32_t>(f.tick * kFrameMs);
        p.span = kFrameMs;
        p.sequence = static_cast<spx_uint16_t>(f.tick);
        jitter_buffer_put(jb, &p);
        started = true;
      }
    }
    char buf[16];
    JitterBufferPacket p{};
    p.data = buf;
    p.len = sizeof buf;
    spx_int32_t offset = 0;
    const int r = started ? jitter_buffer_get(jb, &p, kFrameMs, &offset) : JITTER_BUFFER_MISSING;
    if (r == JITTER_BUFFER_OK) {
      tr.Pull(now, Out::kReal, static_cast<int>(p.timestamp / kFrameMs));
    } else {
      tr.Pull(now, Out::kConceal, 0);
    }
    jitter_buffer_tick(jb);
  }
  jitter_buffer_destroy(jb);
  tr.Finish();
  return fig;
}

void Print(const char* trace, const char* who, const Figures& f) {
  std::vector<double> d = f.delays;
  std::sort(d.begin(), d.end());
  double mean = 0;
  for (double x : d) mean += x;
  mean = d.empty() ? 0 : mean / d.size();
  const double p95 = d.empty() ? 0 : d[static_cast<size_t>(0.95 * (d.size() - 1))];
  std::printf("%-28s %-8s %8.1f %8.1f %8.2f %8.2f %7d\n", trace, who, mean, p95, 100.0 * f.late / f.sent,
              100.0 * f.conceal / f.sent, f.breaks);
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
  // Per configuration (built-in delays; the lowest minimum delay the engine can set): traces with
  // no more late loss than the anchor, and traces with a lower mean delay.
  int notWorse[2] = {}, lowerDelay[2] = {};
  auto mean = [](const Figures& f) {
    double m = 0;
    for (double x : f.delays) m += x;
    return m / std::max<size_t>(1, f.delays.size());
  };
  for (const Trace& t : traces) {
    const World w = MakeWorld(t);
    const Figures ours[2] = {RunOurs(w, 0), RunOurs(w, 80)};
    const Figures spx = RunSpeex(w);
    Print(t.name, "ours", ours[0]);
    Print(t.name, "ours-80", ours[1]);
    Print(t.name, "speexdsp", spx);
    for (int k = 0; k < 2; ++k) {
      notWorse[k] += ours[k].late <= spx.late;
      lowerDelay[k] += mean(ours[k]) < mean(spx);
    }
  }
  const size_t n = sizeof traces / sizeof traces[0];
  std::printf("anchor speexdsp on %zu traces: no more late loss / lower mean delay: ours %d / %d, ours-80 %d / %d\n", n,
              notWorse[0], lowerDelay[0], notWorse[1], lowerDelay[1]);
  std::printf("(ours: the built-in delays; ours-80: minimum and default delay 80 ms set by command 4008)\n");
  platform::SetClock(nullptr);
  return 0;
}
