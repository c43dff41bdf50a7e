/*
 * Measures how late and how faithfully one player's speech reached another, and turns that into a
 * verdict. MatchPlayers takes file paths and room times from two summaries and hands them to
 * MatchFiles, which reads the WAVs and has SpokenSignal and HeardSignal bring both sides to mono
 * 16 kHz with start times on one clock. MatchHeard lays them on a common frame grid, finds the lag
 * of the whole recording and then of each talk spurt, and Judge holds the result against limits.
 * Nothing is kept between calls; a failed measurement comes back as ok = false with a text in
 * error.
 */
#include "tools/voice_match/voice_match.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/sound/wav.h"

namespace nvdemo {
namespace {

constexpr uint32_t kRate = 16000;   // analysis rate
constexpr int kHop = 80;            // 5 ms
constexpr int kBlocksPerWindow = 4; // 20 ms windows
constexpr double kHopMs = 1000.0 * kHop / kRate;
// One sample is exactly 62500 ns, so converting between sample counts and clock times in integers
// adds no drift. A rate that does not divide 1e9 would lose a fraction on each sample.
constexpr uint64_t kNsPerSample = 1000000000ull / kRate;  // exact at 16 kHz
constexpr int kBands = 5;
constexpr double kBandEdges[kBands + 1] = {150, 300, 600, 1200, 2400, 4800};
constexpr float kFloorDb = -70.0f;
constexpr uint64_t kMaxSeconds = 600;

// Mono, at the analysis rate. Rates above it are smoothed over one output period first.
std::vector<float> ToAnalysisRate(const std::vector<float>& in, uint32_t rate) {
  // An empty signal must return here, since src.size() - 1 below would wrap around.
  if (rate == kRate || in.empty()) return in;
  std::vector<float> src = in;
  if (rate > kRate) {
    // A running mean over w input samples, 3 for 48 kHz, damps what lies above the new Nyquist
    // limit and would otherwise fold back into the bands.
    const size_t w = static_cast<size_t>(std::lround(static_cast<double>(rate) / kRate));
    if (w > 1) {
      double acc = 0;
      for (size_t i = 0; i < in.size(); ++i) {
        acc += in[i];
        if (i >= w) acc -= in[i - w];
        src[i] = static_cast<float>(acc / w);
      }
    }
  }
  const double step = static_cast<double>(rate) / kRate;
  const size_t n = static_cast<size_t>(static_cast<double>(src.size() - 1) / step) + 1;
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double p = i * step;
    const size_t k = static_cast<size_t>(p);
    const double t = p - k;
    const float a = src[k], b = k + 1 < src.size() ? src[k + 1] : src[k];
    out[i] = static_cast<float>(a + (b - a) * t);
  }
  return out;
}

// Dividing by the channel count as well keeps a stereo file at the level of a mono one. Zero
// channels give an empty signal, and an incomplete last frame is dropped.
std::vector<float> Downmix(const std::vector<int16_t>& pcm, uint16_t channels) {
  const size_t frames = channels ? pcm.size() / channels : 0;
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    float s = 0;
    for (int c = 0; c < channels; ++c) s += pcm[i * channels + c];
    out[i] = s / (channels * 32768.0f);
  }
  return out;
}

// Second-order filter that remembers its last two inputs and outputs, so one instance serves one
// signal, fed in order. The coefficients come already divided by a0, which is why Run does not
// divide.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double Run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Band-pass with 0 dB at the centre.
Biquad BandPass(double lo, double hi) {
  const double fc = std::sqrt(lo * hi), q = fc / (hi - lo);
  const double w = 2 * M_PI * fc / kRate, alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  Biquad f;
  f.b0 = alpha / a0;
  f.b1 = 0;
  f.b2 = -alpha / a0;
  f.a1 = -2 * std::cos(w) / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

// Per frame (5 ms hop, 20 ms window ending at the frame's block): band log energies and the
// frame's total level. Frame k covers samples [k * hop - 3 * hop, k * hop + hop).
struct Envelopes {
  size_t frames = 0;
  std::vector<float> band;   // frames x kBands, dB
  std::vector<float> total;  // dB
  std::vector<uint8_t> active;
};

Envelopes MakeEnvelopes(const std::vector<float>& x) {
  Envelopes e;
  e.frames = x.size() / kHop;
  e.band.assign(e.frames * kBands, kFloorDb);
  e.total.assign(e.frames, kFloorDb);
  e.active.assign(e.frames, 0);
  std::vector<double> blocks(e.frames * kBands, 0.0);
  for (int b = 0; b < kBands; ++b) {
    // The band filter runs twice in cascade for steeper edges. f2 is copied before any sample has
    // run, so both start from silence.
    Biquad f1 = BandPass(kBandEdges[b], kBandEdges[b + 1]), f2 = f1;
    for (size_t k = 0; k < e.frames; ++k) {
      double sum = 0;
      for (int i = 0; i < kHop; ++i) {
        const double y = f2.Run(f1.Run(x[k * kHop + i]));
        sum += y * y;
      }
      blocks[k * kBands + b] = sum;
    }
  }
  const double floorPower = std::pow(10.0, kFloorDb / 10.0);
  for (size_t k = 0; k < e.frames; ++k) {
    double all = 0;
    for (int b = 0; b < kBands; ++b) {
      double p = 0;
      // The first three frames have fewer blocks behind them but are still divided by the full
      // window, so they read low.
      for (int j = 0; j < kBlocksPerWindow && j <= static_cast<int>(k); ++j) p += blocks[(k - j) * kBands + b];
      p /= kHop * kBlocksPerWindow;
      all += p;
      e.band[k * kBands + b] = static_cast<float>(10.0 * std::log10(std::max(p, floorPower)));
    }
    e.total[k] = static_cast<float>(10.0 * std::log10(std::max(all, floorPower)));
  }
  // Sound: within 30 dB of the loud end of the signal and above -55 dBFS.
  std::vector<float> sorted = e.total;
  float loud = kFloorDb;
  if (!sorted.empty()) {
    // The 98th percentile rather than the maximum, so a few clicks do not set the level. For 1000
    // frames it is index 980; the index stays below the size for any non-empty signal.
    const size_t at = sorted.size() * 98 / 100;
    std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
    loud = sorted[at];
  }
  // A loud end of -20 dB gives a threshold of -50; one of -40 would give -70, so -55 applies. An
  // all-silent signal sits at the -70 floor and has no active frame.
  const float threshold = std::max(-55.0f, loud - 30.0f);
  for (size_t k = 0; k < e.frames; ++k) e.active[k] = e.total[k] > threshold;
  return e;
}

struct Score {
  double corr = 0;
  size_t used = 0;         // frames with sound on either side
  size_t spokenFrames = 0; // of them, frames with the talker's sound
};

// Correlation of ear frames [from, to) with mouth frames shifted back by `lag` frames
// (mouth index = ear index + offset - lag), over frames with sound on either side.
Score Correlate(const Envelopes& mouth, const Envelopes& ear, size_t offset, int lag, size_t from, size_t to) {
  Score s;
  double meanM[kBands] = {}, meanE[kBands] = {};
  // With a 1000 ms limit the offset is 200: ear frame 0 meets mouth frame 200 at lag 0 and mouth
  // frame 0 at lag 200. Signed, so an index before the start can be skipped.
  auto mouthIndex = [&](size_t k) { return static_cast<long>(k + offset) - lag; };
  for (size_t k = from; k < to; ++k) {
    const long j = mouthIndex(k);
    if (j < 0 || static_cast<size_t>(j) >= mouth.frames) continue;
    if (!mouth.active[j] && !ear.active[k]) continue;
    ++s.used;
    s.spokenFrames += mouth.active[j];
    for (int b = 0; b < kBands; ++b) {
      meanM[b] += mouth.band[j * kBands + b];
      meanE[b] += ear.band[k * kBands + b];
    }
  }
  if (s.used < 10 || s.spokenFrames == 0) return s;
  for (int b = 0; b < kBands; ++b) {
    meanM[b] /= s.used;
    meanE[b] /= s.used;
  }
  double me = 0, mm = 0, ee = 0;
  // This pass must pick the same frames as the first, or the means would not belong to them.
  // Taking out each band's mean keeps a steady gain, an offset in dB, from lowering the score.
  for (size_t k = from; k < to; ++k) {
    const long j = mouthIndex(k);
    if (j < 0 || static_cast<size_t>(j) >= mouth.frames) continue;
    if (!mouth.active[j] && !ear.active[k]) continue;
    for (int b = 0; b < kBands; ++b) {
      const double m = mouth.band[j * kBands + b] - meanM[b], e = ear.band[k * kBands + b] - meanE[b];
      me += m * e;
      mm += m * m;
      ee += e * e;
    }
  }
  s.corr = (mm > 0 && ee > 0) ? me / std::sqrt(mm * ee) : 0.0;
  return s;
}

// The lowest correlation of the one-second pieces of ear frames [from, to) at `lag` (a last piece
// shorter than half a second joins the one before; a piece with less than a quarter second of the
// talker's sound is not judged); `whole` when no piece is.
double WorstSecond(const Envelopes& mouth, const Envelopes& ear, size_t offset, int lag, long from, long to,
                   double whole) {
  const long second = std::lround(1000.0 / kHopMs);
  from = std::max(0L, from);
  to = std::min(static_cast<long>(ear.frames), to);
  double worst = 0;
  bool judged = false;
  for (long a = from; a < to;) {
    // For 450 frames the pieces are 0..200 and 200..450, because the 50 left over are fewer than
    // 100; for 350 they are 0..200 and 200..350.
    const long z = to - (a + second) < second / 2 ? to : a + second;
    const Score s = Correlate(mouth, ear, offset, lag, static_cast<size_t>(a), static_cast<size_t>(z));
    if (s.spokenFrames >= static_cast<size_t>(second / 4)) {
      worst = judged ? std::min(worst, s.corr) : s.corr;
      judged = true;
    }
    a = z;
  }
  return std::max(0.0, judged ? worst : whole);
}

}  // namespace

// Repeats the resampled clip from clipStartNs to untilNs, up to kMaxSeconds. Unusable input gives
// a signal with its rate and start set but no samples, in which MatchHeard finds no talker sound.
TimedSignal SpokenSignal(const std::vector<int16_t>& clip, uint32_t rate, uint16_t channels, uint64_t clipStartNs,
                         uint64_t untilNs) {
  TimedSignal out;
  out.rate = kRate;
  out.startNs = clipStartNs;
  if (rate == 0 || channels == 0 || clip.size() < channels || untilNs <= clipStartNs) return out;
  const std::vector<float> one = ToAnalysisRate(Downmix(clip, channels), rate);
  const uint64_t seconds = std::min<uint64_t>((untilNs - clipStartNs) / 1000000000ull + 1, kMaxSeconds);
  const size_t n = std::min<size_t>(static_cast<size_t>((untilNs - clipStartNs) * kRate / 1000000000ull),
                                    static_cast<size_t>(seconds * kRate));
  out.samples.resize(n);
  for (size_t i = 0; i < n; ++i) out.samples[i] = one[i % one.size()];
  return out;
}

TimedSignal HeardSignal(const std::vector<int16_t>& pcm, uint32_t rate, uint16_t channels, uint64_t firstFrameNs) {
  TimedSignal out;
  out.rate = kRate;
  out.startNs = firstFrameNs;
  if (rate == 0 || channels == 0) return out;
  out.samples = ToAnalysisRate(Downmix(pcm, channels), rate);
  if (out.samples.size() > kMaxSeconds * kRate) out.samples.resize(kMaxSeconds * kRate);
  return out;
}

// Pads the listener's file to the time in the room, finds one main lag over everything, then
// measures each spurt near that lag. ok means only that a delay could be measured; whether it is
// good enough is for Judge.
MatchResult MatchHeard(const TimedSignal& spoken, const TimedSignal& heardFile, const MatchOptions& options) {
  MatchResult r;
  if (spoken.rate != kRate || heardFile.rate != kRate) {
    r.error = "signals are not at the analysis rate";
    return r;
  }
  if (heardFile.samples.size() < static_cast<size_t>(kRate)) {
    r.error = "less than a second was heard";
    return r;
  }
  // The listener's ear over the whole time both were in the room: silence where its file does not
  // reach. Samples [fileFrom, fileTo) of `heard` are the file's.
  const uint64_t fileStartNs = heardFile.startNs;
  const uint64_t fileEndNs = fileStartNs + heardFile.samples.size() * kNsPerSample;
  const uint64_t fromNs = options.fromNs ? options.fromNs : fileStartNs;
  const uint64_t untilNs = options.untilNs ? options.untilNs : fileEndNs;
  if (untilNs <= fromNs) {
    r.error = "the players were never in the room together";
    return r;
  }
  // A room time that starts 1 s before the file gives 16000 silent samples and a fileFrom of 200.
  // A start inside the file cuts nothing from the ear; the mouth is left silent there instead.
  const size_t before = fromNs < fileStartNs ? static_cast<size_t>((fileStartNs - fromNs) / kNsPerSample) : 0;
  const size_t after = untilNs > fileEndNs ? static_cast<size_t>((untilNs - fileEndNs) / kNsPerSample) : 0;
  if (before + after > kMaxSeconds * kRate) {
    r.error = "the listener's file lies far outside the time in the room";
    return r;
  }
  TimedSignal heard;
  heard.rate = kRate;
  heard.startNs = fileStartNs - before * kNsPerSample;
  heard.samples.assign(before, 0.0f);
  heard.samples.insert(heard.samples.end(), heardFile.samples.begin(), heardFile.samples.end());
  heard.samples.resize(heard.samples.size() + after, 0.0f);
  const size_t fileFrom = before / kHop, fileTo = (before + heardFile.samples.size()) / kHop;

  const int maxLag = static_cast<int>(std::ceil(options.maxDelayMs / kHopMs));
  // The mouth laid on the ear's grid, from maxLag frames before the ear's first frame; only what
  // was said while both were in the room.
  const size_t lead = static_cast<size_t>(maxLag) * kHop;
  // The extra lead at the front lets the longest lag still find a mouth frame for ear frame 0.
  std::vector<float> mouth(heard.samples.size() + lead, 0.0f);
  const double shift = (static_cast<double>(heard.startNs) - static_cast<double>(spoken.startNs)) * kRate / 1e9;
  // If the ear starts 2 s after the clip, shift is 32000; with a lead of 16000, mouth[0] is spoken
  // sample 16000 and mouth[16000] is the one spoken as the ear begins.
  const long first = std::lround(shift) - static_cast<long>(lead);  // spoken sample at mouth[0]
  for (size_t i = 0; i < mouth.size(); ++i) {
    const long j = first + static_cast<long>(i);
    if (j < 0 || static_cast<size_t>(j) >= spoken.samples.size()) continue;
    const uint64_t at = spoken.startNs + static_cast<uint64_t>(j) * kNsPerSample;
    if (at >= fromNs && at < untilNs) mouth[i] = spoken.samples[j];
  }
  const Envelopes m = MakeEnvelopes(mouth), e = MakeEnvelopes(heard.samples);
  const size_t offset = static_cast<size_t>(maxLag);

  // -1 marks a lag at which no talker sound was compared; the refinement below does not use such a
  // neighbour.
  std::vector<double> corr(maxLag + 1, -1.0);
  int best = -1;
  for (int lag = 0; lag <= maxLag; ++lag) {
    const Score s = Correlate(m, e, offset, lag, 0, e.frames);
    if (s.spokenFrames == 0) continue;
    corr[lag] = s.corr;
    if (best < 0 || s.corr > corr[best]) best = lag;
  }
  if (best < 0) {
    r.error = "the talker said nothing while the listener listened";
    return r;
  }
  double refined = best;
  // Fits a parabola through the peak and its neighbours to get a delay finer than 5 ms. Scores
  // 0.80, 0.90, 0.86 give d = -0.14 and a shift of +0.21 frames, so lag 40 becomes about 201 ms.
  if (best > 0 && best < maxLag && corr[best - 1] > -1.0 && corr[best + 1] > -1.0) {
    const double a = corr[best - 1], b = corr[best], c = corr[best + 1], d = a - 2 * b + c;
    if (d < 0) refined = best + 0.5 * (a - c) / d;
  }
  r.ok = true;
  r.roomStartSeconds = (static_cast<double>(fromNs) - static_cast<double>(fileStartNs)) / 1e9;
  r.delayMs = refined * kHopMs;
  r.delayMinMs = r.delayMaxMs = r.delayMs;
  // Whether the talker's sound falls on ear frame k at the main lag. Overlap and spurt bounds both
  // rest on it, so a spurt's own lag does not move them.
  auto spokenAt = [&](size_t k) {
    const long j = static_cast<long>(k + offset) - best;
    return j >= 0 && static_cast<size_t>(j) < m.frames && m.active[j];
  };
  size_t spokenFrames = 0, keptFrames = 0;
  for (size_t k = 0; k < e.frames; ++k) {
    if (!spokenAt(k)) continue;
    ++spokenFrames;
    keptFrames += k >= fileFrom && k < fileTo;
  }
  r.spokenSeconds = spokenFrames * kHopMs / 1000.0;
  r.overlapSeconds = keptFrames * kHopMs / 1000.0;

  // Per talk spurt of the talker, with a lag of its own near the main one (a jitter buffer sets
  // its delay anew when a spurt begins); weighted by the talker's frames.
  const int slack = static_cast<int>(std::lround(options.spurtSlackMs / kHopMs));
  const size_t gap = static_cast<size_t>(options.spurtGapMs / kHopMs);
  const size_t minSpurt = static_cast<size_t>(200.0 / kHopMs), pad = static_cast<size_t>(100.0 / kHopMs);
  double weighted = 0, weights = 0;
  bool anySpurt = false;
  for (size_t k = 0; k < e.frames;) {
    if (!spokenAt(k)) {
      ++k;
      continue;
    }
    const size_t from = k;
    size_t to = k + 1, quiet = 0;
    // Leaves `to` just past the last spoken frame before a long enough pause. With a gap of 40
    // frames, talk at 0..100 and 120..200 is one spurt, since the pause is only 20.
    for (size_t i = k + 1; i < e.frames && quiet < gap; ++i) {
      if (spokenAt(i)) {
        to = i + 1;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    // The scan has already found these gap frames quiet, or reached the end, so no spoken frame is
    // skipped.
    k = to + gap;
    // Too short to be judged by itself, but its frames still count in spokenSeconds and
    // overlapSeconds.
    if (to - from < minSpurt) continue;
    Score top;
    int topLag = best;
    for (int lag = std::max(0, best - slack); lag <= std::min(maxLag, best + slack); ++lag) {
      // The ear window moves with the lag so that the talker's side stays put: from + shift +
      // offset - lag equals from + offset - best. Apart from clamping at the ends, each lag is
      // scored on the same speech.
      const long shift = lag - best;
      const long a = std::max<long>(0, static_cast<long>(from) + shift - static_cast<long>(pad));
      const long z = std::min<long>(static_cast<long>(e.frames), static_cast<long>(to) + shift + static_cast<long>(pad));
      if (z <= a) continue;
      const Score sc = Correlate(m, e, offset, lag, static_cast<size_t>(a), static_cast<size_t>(z));
      if (sc.spokenFrames > 0 && (top.spokenFrames == 0 || sc.corr > top.corr)) {
        top = sc;
        topLag = lag;
      }
    }
    if (top.spokenFrames == 0) continue;
    const double ms = topLag * kHopMs;
    const double similarity = std::max(0.0, top.corr);
    Stretch st;
    st.worstSecond = WorstSecond(m, e, offset, topLag, static_cast<long>(from) + topLag - best,
                                 static_cast<long>(to) + topLag - best, top.corr);
    st.startSeconds = (static_cast<double>(from) - static_cast<double>(fileFrom)) * kHopMs / 1000.0;
    st.delayMs = ms;
    st.similarity = top.corr;
    st.spokenSeconds = top.spokenFrames * kHopMs / 1000.0;
    st.inFile = from >= fileFrom && to <= fileTo;
    r.stretches.push_back(st);
    // Weighting by spoken frames: 300 frames at 0.9 and 100 at 0.5 average to 0.8, not 0.7.
    weighted += similarity * top.spokenFrames;
    weights += top.spokenFrames;
    // The first measured spurt replaces the main lag here, so the delay range then describes
    // spurts only.
    if (!anySpurt) {
      r.delayMinMs = r.delayMaxMs = ms;
      r.minSimilarity = similarity;
      anySpurt = true;
    }
    r.delayMinMs = std::min(r.delayMinMs, ms);
    r.delayMaxMs = std::max(r.delayMaxMs, ms);
    r.minSimilarity = std::min(r.minSimilarity, similarity);
  }
  r.similarity = weights > 0 ? weighted / weights : std::max(0.0, corr[best]);
  if (!anySpurt) r.minSimilarity = r.similarity;
  return r;
}

// Returns the first reason found, so the order decides which one is reported: overlap, spurts,
// overall similarity, main delay, then the spurts' own delays. A value equal to its limit passes.
std::string Judge(const MatchResult& r, const HearingLimits& limits) {
  if (!r.ok) return "not measured: " + r.error;
  char b[160];
  if (r.overlapSeconds < limits.minOverlap * r.spokenSeconds) {
    std::snprintf(b, sizeof b, "its file holds %.1f s of the %.1f s spoken while both were in the room",
                  r.overlapSeconds, r.spokenSeconds);
    return b;
  }
  double spoken = 0, cut = 0;
  const Stretch* worst = nullptr;
  for (const Stretch& st : r.stretches) {
    spoken += st.spokenSeconds;
    if (st.similarity >= limits.minSpurtSimilarity) continue;
    // With the default limits a similarity of 0.15 fails at once, as does 0.25 outside the file;
    // 0.25 inside it only adds its seconds to cut.
    if (st.similarity < limits.minCutSpurtSimilarity || !st.inFile) {
      std::snprintf(b, sizeof b, "the talk spurt at %.1f s %s (similarity %.2f)", st.startSeconds,
                    st.inFile ? "does not match" : "lies outside its file", st.similarity);
      return b;
    }
    cut += st.spokenSeconds;
    if (!worst || st.similarity < worst->similarity) worst = &st;
  }
  // Of 10 s held by the spurts, 2 s cut short pass at the default quarter and 3 s do not.
  if (worst && cut > limits.maxCutShare * spoken) {
    std::snprintf(b, sizeof b, "the talk spurt at %.1f s does not match (similarity %.2f; spurts cut short hold %.1f s of %.1f s)",
                  worst->startSeconds, worst->similarity, cut, spoken);
    return b;
  }
  if (r.similarity < limits.minSimilarity) {
    std::snprintf(b, sizeof b, "similarity %.2f, below %.2f", r.similarity, limits.minSimilarity);
    return b;
  }
  if (r.delayMs > limits.maxDelayMs) {
    std::snprintf(b, sizeof b, "delay %.0f ms, over %.0f ms", r.delayMs, limits.maxDelayMs);
    return b;
  }
  for (const Stretch& st : r.stretches) {
    if (st.delayMs > limits.maxDelayMs) {
      std::snprintf(b, sizeof b, "the talk spurt at %.1f s came %.0f ms late, over %.0f ms", st.startSeconds, st.delayMs,
                    limits.maxDelayMs);
      return b;
    }
  }
  return "";
}

// Any failure returns at once with the file's name in error. The talker's speaker file is used for
// its times, not its sound: when the microphone clip began and when the talker stopped.
MatchResult MatchFiles(const std::string& talkerMicWav, const std::string& talkerSpeakerWav,
                       const std::string& listenerSpeakerWav, const MatchOptions& options) {
  MatchResult r;
  platform::sound::WavClip mic, talkerSpk, heard;
  std::string error;
  if (!platform::sound::ReadWavFile(talkerMicWav, &mic, &error)) {
    r.error = talkerMicWav + ": " + error;
    return r;
  }
  if (!platform::sound::ReadWavFile(talkerSpeakerWav, &talkerSpk, &error)) {
    r.error = talkerSpeakerWav + ": " + error;
    return r;
  }
  if (!platform::sound::ReadWavFile(listenerSpeakerWav, &heard, &error)) {
    r.error = listenerSpeakerWav + ": " + error;
    return r;
  }
  if (!talkerSpk.clock.hasClipStart) {
    r.error = talkerSpeakerWav + ": no microphone clip start in its clock record (the microphone never ran)";
    return r;
  }
  if (!heard.clock.hasFirstFrame) {
    r.error = listenerSpeakerWav + ": no clock record";
    return r;
  }
  // The talker spoke until its process ended (its speaker file ends there too); the listener
  // listened until options.untilNs, or else its file's end.
  const uint64_t heardEnd = heard.clock.firstFrameNs + heard.Frames() * 1000000000ull / heard.rate;
  const uint64_t listenerEnd = options.untilNs ? options.untilNs : heardEnd;
  const uint64_t talkerEnd =
      talkerSpk.clock.hasFirstFrame ? talkerSpk.clock.firstFrameNs + talkerSpk.Frames() * 1000000000ull / talkerSpk.rate
                                    : listenerEnd;
  // The clip loops without an end of its own, so the earlier of the two ends must cut it;
  // otherwise the listener would be expected to hear speech from after the talker stopped.
  const TimedSignal spoken =
      SpokenSignal(mic.samples, mic.rate, mic.channels, talkerSpk.clock.clipStartNs, std::min(listenerEnd, talkerEnd));
  const TimedSignal ear = HeardSignal(heard.samples, heard.rate, heard.channels, heard.clock.firstFrameNs);
  return MatchHeard(spoken, ear, options);
}

// Splits at the first '=', so a value may itself hold one. Lines without it are skipped, a
// repeated key keeps its last value, and entries already in *out stay unless overwritten.
bool ReadSummary(const std::string& path, Summary* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) (*out)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

MatchResult MatchPlayers(const Summary& talker, const Summary& listener, MatchOptions options) {
  auto text = [](const Summary& s, const char* key) {
    auto it = s.find(key);
    return it == s.end() ? std::string() : it->second;
  };
  auto ns = [&](const Summary& s, const char* key) {
    return static_cast<uint64_t>(std::strtoull(text(s, key).c_str(), nullptr, 10));
  };
  const uint64_t joined[2] = {ns(talker, "joined_ns"), ns(listener, "joined_ns")};
  const uint64_t left[2] = {ns(talker, "left_ns"), ns(listener, "left_ns")};
  // A missing or unreadable time reads as 0, and the caller's option then stands. Joins at 5 s and
  // 8 s with leaves at 60 s and 50 s give 8 s to 50 s.
  if (joined[0] && joined[1]) options.fromNs = std::max(joined[0], joined[1]);
  if (left[0] && left[1]) options.untilNs = std::min(left[0], left[1]);
  return MatchFiles(text(talker, "mic"), text(talker, "speaker"), text(listener, "speaker"), options);
}

// A log that cannot be opened yields no lines and so -1, which stays distinct from a measured 0
// ms.
double JitterBufferMs(const std::string& libraryLog, int senderMemberId) {
  std::ifstream in(libraryLog);
  std::string line;
  double sum = 0;
  int count = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find("m_jbBuffer.Insert m_nUserId=");
    if (at == std::string::npos) continue;
    const size_t size = line.find("jbsize=", at);
    if (size == std::string::npos) continue;
    const long sender = std::strtol(line.c_str() + at + std::strlen("m_jbBuffer.Insert m_nUserId="), nullptr, 10);
    if (senderMemberId >= 0 && sender != senderMemberId) continue;
    sum += std::strtol(line.c_str() + size + 7, nullptr, 10);
    ++count;
  }
  // Sizes 4, 5 and 6 average 5 frames, or 100 ms.
  return count ? sum / count * 20.0 : -1.0;
}

}  // namespace nvdemo
