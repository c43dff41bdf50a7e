// What the jitter-buffer benchmarks share: a trace of sent frames and their arrivals, the figures
// both buffers are judged by (taken from their pull outputs the same way), and speexdsp's jitter
// buffer (the anchor) pulled every 20 ms on the same arrivals. Everything runs on a simulated
// clock.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "engine/src/framework/jitterEx.h"
#include "platform/seam.h"

namespace jitterbench {

constexpr int kFrameMs = 20;

// The simulated clock (milliseconds from the start), installed with platform::SetClock.
class SimClock : public platform::IClock {
 public:
  uint64_t MonotonicNs() override { return 1000000000ull + static_cast<uint64_t>(nowMs * 1e6); }
  int64_t WallUs() override { return 1767225600000000ll + static_cast<int64_t>(nowMs * 1000.0); }
  double nowMs = 0;
};

// A renderer that holds heldMs of audio queued at its device all along (0: nothing, and our
// jitter buffer alone decides), as a device's prebuffer, music or another member's voice do.
class HeldRenderer : public ZorvanKiv::IJitterRenderer {
 public:
  explicit HeldRenderer(int held = 0) : heldMs(held) {}
  bool HasAudioToPlay() override { return heldMs > 0; }
  int GetBufferedMs() override { return heldMs; }
  void SetVoiceEffectMode(int) override {}
  bool QueryRenderSwitch() override { return true; }
  void ReleaseMemberRef() override {}
  int heldMs;
};

// What our jitter buffer handed on at a pull: its flags and the tick it played or concealed.
class Collect : public ZorvanKiv::TNode {
 public:
  Collect() : TNode("Collect") {}
  int Process(ZorvanKiv::CDatBuf* b) override {
    flags = b->GetFlags();
    b->GetSenderInfo(&tick, nullptr, nullptr);
    return 0;
  }
  int DoCmd(ZorvanKiv::CDatBuf*) override { return 0; }
  uint32_t flags = 0;
  uint32_t tick = 0;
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
  std::vector<Frame> sent;          // every frame, by index
  std::map<int, int> tickIndex;     // tick -> index in sent
  std::vector<int> spurtLastTick;   // last tick of each spurt
  std::vector<Arrival> arrivals;    // sorted by time (Finish)
  std::vector<bool> arrived;        // per frame (Finish)
  // Sorts the arrivals by time (stable) and marks the frames that arrived.
  void Finish();
};

enum class Out { kReal, kConceal, kNothing };

// Figures of one buffer on one world: playout delay (send to playout) of every frame played,
// late discards (frames that arrived and were never played), concealment (concealed outputs
// inside talk spurts) and breaks (runs of 100 ms or more without voice inside a spurt).
struct Figures {
  std::vector<double> delays;
  int conceal = 0;
  int breaks = 0;
  int late = 0;
  int sent = 0;
  double MeanDelay() const;
  double P95Delay() const;
  double ConcealPercent() const { return sent ? 100.0 * conceal / sent : 0; }
  double LatePercent() const { return sent ? 100.0 * late / sent : 0; }
};

// Turns a buffer's pull outputs into Figures.
class Tracker {
 public:
  Tracker(const World& w, Figures& fig);
  // One pull at `now`: what came out (for a real frame, its tick).
  void Pull(double now, Out out, int tick);
  void Finish();

 private:
  void EndRun();
  const World& m_w;
  Figures& m_fig;
  std::vector<bool> m_played;
  bool m_inSpurt = false;
  int m_run = 0;
};

// speexdsp's jitter buffer on the world's arrivals, pulled every 20 ms from `startMs` until 2 s
// after the last arrival.
Figures RunSpeex(const World& w, double startMs);

}  // namespace jitterbench
