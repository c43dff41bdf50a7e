/*
 * Scores a jitter buffer by replaying one World through it and feeding each pull's result to a
 * Tracker, which fills a Figures. World::Finish has to run first, since the replay walks arrivals
 * in time order and the late count reads arrived. RunSpeex does this for speexdsp, with one put
 * phase, one get and one tick per 20 ms step.
 */
#include "bench/jitter/jitter_replay.h"

#include <speex/speex_jitter.h>

#include <algorithm>

namespace jitterbench {

void World::Finish() {
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
  arrived.assign(sent.size(), false);
  for (const Arrival& a : arrivals) {
    for (const Frame& f : a.frames) {
      auto it = tickIndex.find(f.tick);
      if (it != tickIndex.end()) arrived[it->second] = true;
    }
  }
}

double Figures::MeanDelay() const {
  double m = 0;
  for (double x : delays) m += x;
  return delays.empty() ? 0 : m / delays.size();
}

// The index is truncated, not interpolated: 20 delays give 0.95 * 19 = 18.05, so the second
// largest.
double Figures::P95Delay() const {
  std::vector<double> d = delays;
  std::sort(d.begin(), d.end());
  return d.empty() ? 0 : d[static_cast<size_t>(0.95 * (d.size() - 1))];
}

Tracker::Tracker(const World& w, Figures& fig) : m_w(w), m_fig(fig), m_played(w.sent.size(), false) {}

void Tracker::Pull(double now, Out out, int tick) {
  if (out == Out::kReal) {
    auto it = m_w.tickIndex.find(tick);
    // An unknown or repeated tick counts as neither voice nor gap, so a run in progress goes on.
    if (it == m_w.tickIndex.end() || m_played[it->second]) return;
    m_played[it->second] = true;
    const Frame& f = m_w.sent[it->second];
    m_fig.delays.push_back(now - f.sendMs);
    // Playing a spurt's last tick closes it, so the silence that follows adds no concealment or
    // break.
    m_inSpurt = tick < m_w.spurtLastTick[f.spurt];
    EndRun();
    return;
  }
  if (!m_inSpurt) return;
  if (out == Out::kConceal) ++m_fig.conceal;
  ++m_run;
}

void Tracker::Finish() {
  EndRun();
  m_fig.sent = static_cast<int>(m_w.sent.size());
  for (size_t i = 0; i < m_w.sent.size(); ++i) m_fig.late += (m_w.arrived[i] && !m_played[i]) ? 1 : 0;
}

void Tracker::EndRun() {
  // Five pulls of 20 ms make the 100 ms of a break.
  if (m_run >= 5) ++m_fig.breaks;
  m_run = 0;
}

Figures RunSpeex(const World& w, double startMs) {
  Figures fig;
  Tracker tr(w, fig);
  JitterBuffer* jb = jitter_buffer_init(kFrameMs);
  size_t next = 0;
  const double end = w.arrivals.empty() ? startMs : w.arrivals.back().atMs + 2000;
  char payload[16] = {};
  bool started = false;
  for (double now = startMs; now < end; now += kFrameMs) {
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
    // Pulls before the first put count as missing without asking the library.
    const int r = started ? jitter_buffer_get(jb, &p, kFrameMs, &offset) : JITTER_BUFFER_MISSING;
    if (r == JITTER_BUFFER_OK) {
      // Undoes the put's scaling: tick 50 went in as timestamp 1000 and comes back as 50.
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

}  // namespace jitterbench
