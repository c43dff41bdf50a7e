// The card's timeline: brings every playback endpoint's mix and every capture stream up to the
// platform clock; a stream at another rate than its endpoint's is converted (RateConverter).
#include "platform/sound/card_internal.h"

#include <algorithm>

#include "platform/clock.h"

namespace platform {
namespace sound {

namespace detail {

namespace {

// A clock step larger than this (a suspended process, a test swapping clocks) counts as this.
constexpr uint64_t kMaxStepNs = 10 * kNsPerSec;

int16_t ReadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

void CardImpl::Sync() {
  uint64_t now = MonotonicNs();
  if (now > m_lastClock) m_cardNs += std::min(now - m_lastClock, kMaxStepNs);
  m_lastClock = now;
  m_originNs = now - m_cardNs;  // steps taken short or backwards move the timeline's origin
  for (auto& e : m_endpoints)
    if (e->info.flow == Flow::kRender && !e->server) AdvanceRender(*e, FramesIn(m_cardNs, e->Rate()));
  for (auto& e : m_endpoints)
    if (e->info.flow == Flow::kCapture && !e->server) AdvanceCapture(*e);
}

void CardImpl::AdvanceRender(Endpoint& ep, uint64_t end) {
  if (end <= ep.committed) return;
  bool anyPlaying = false;
  for (RenderStream* s : ep.renders) anyPlaying = anyPlaying || s->playing;
  bool anyLoopback = false;
  for (LoopbackState* l : ep.loopbacks) anyLoopback = anyLoopback || l->started;
  uint64_t hist = ep.HistoryFrames();
  if (!anyPlaying && !anyLoopback) {
    // Nothing to mix: the history turns silent, and so does the speaker file.
    if (ep.wav) {
      static const int16_t kZeros[4800 * 8] = {};
      const uint64_t chunk = sizeof(kZeros) / sizeof(kZeros[0]) / ep.Channels();
      for (uint64_t f = ep.committed; f < end;) {
        uint64_t k = std::min(chunk, end - f);
        ep.wav->Append(kZeros, static_cast<size_t>(k));
        f += k;
      }
    }
    uint64_t n = std::min<uint64_t>(end - ep.committed, hist);
    size_t ch = ep.Channels();
    for (uint64_t f = end - n; f < end; ++f)
      std::fill_n(&ep.history[(f % hist) * ch], ch, int16_t(0));
    ep.historyEnd = end;
    ep.committed = end;
    return;
  }
  while (ep.committed < end) {
    uint64_t chunk = std::min<uint64_t>(end - ep.committed, ep.Rate() / 10);
    MixChunk(ep, ep.committed, ep.committed + chunk, anyPlaying);
    ep.committed += chunk;
  }
}

void CardImpl::MixChunk(Endpoint& ep, uint64_t e0, uint64_t e1, bool anyPlaying) {
  const int ch = ep.Channels();
  const uint32_t rate = ep.Rate();
  const size_t n = static_cast<size_t>(e1 - e0);
  // Room for the largest chunk (a tenth of a second) from the first one on: mixing allocates
  // nothing afterwards.
  const size_t most = static_cast<size_t>(std::max<uint32_t>(rate / 10, 1)) * static_cast<size_t>(ch);
  if (ep.acc.capacity() < most) ep.acc.reserve(most);
  if (ep.mixed.capacity() < most) ep.mixed.reserve(most);
  ep.acc.assign(n * ch, 0.0f);
  const float session = ep.sessionMute ? 0.0f : ep.sessionVolume;
  for (RenderStream* s : ep.renders) {
    if (!s->playing || s->frozen) continue;
    const uint32_t srate = s->format.sampleRate;
    const int sch = s->format.channels;
    const uint32_t ba = s->format.blockAlign;
    const float gain = s->gain * session;
    if (srate == rate || !MixConverted(ep, *s, e0, e1, gain)) {
      for (size_t i = 0; i < n; ++i) {
        uint64_t k = s->anchorFrames + ((e0 + i - s->anchorEp) * srate) / rate;
        uint64_t byte = (s->playPos + (k - s->framesDone) * ba) % s->size;
        int16_t frame[8];
        for (int c = 0; c < sch; ++c) frame[c] = ReadS16(&s->ring[byte + 2 * c]);
        AddFrame(frame, sch, &ep.acc[i * ch], ch, gain);
      }
    }
    uint64_t kEnd = s->anchorFrames + ((e1 - s->anchorEp) * srate) / rate;
    s->playPos = static_cast<uint32_t>((s->playPos + (kEnd - s->framesDone) * ba) % s->size);
    s->framesDone = kEnd;
  }
  const float epGain = ep.mute ? 0.0f : ep.volume;
  ep.mixed.resize(n * ch);
  for (size_t i = 0; i < n * ch; ++i) ep.mixed[i] = Saturate(ep.acc[i] * epGain);
  if (anyPlaying) {
    size_t limit = ep.playedLimit * ch;
    if (ep.played.capacity() < limit + limit / 2 + most) ep.played.reserve(limit + limit / 2 + most);
    ep.played.insert(ep.played.end(), ep.mixed.begin(), ep.mixed.end());
    if (ep.played.size() > limit + limit / 2) ep.played.erase(ep.played.begin(), ep.played.end() - limit);
  }
  if (ep.wav) ep.wav->Append(ep.mixed.data(), n);
  PushHistory(ep, ep.mixed.data(), n);
  for (LoopbackState* l : ep.loopbacks)
    if (l->started) l->Feed(ep.mixed.data(), n, !anyPlaying);
}

bool CardImpl::MixConverted(Endpoint& ep, RenderStream& s, uint64_t e0, uint64_t e1, float gain) {
  const uint32_t srate = s.format.sampleRate, rate = ep.Rate();
  const int sch = s.format.channels, ch = ep.Channels();
  const uint32_t ba = s.format.blockAlign;
  if (!s.converter.Configured(srate, rate, sch) || s.convNextEp != e0 || s.convAnchorEp != s.anchorEp ||
      s.convAnchorFrames != s.anchorFrames) {
    // Starts anew: its first output lies on the stream frame that endpoint frame e0 plays.
    if (!s.converter.Configure(srate, rate, sch)) return false;
    s.convFeed = s.anchorFrames + ((e0 - s.anchorEp) * srate) / rate;
    s.convAnchorEp = s.anchorEp;
    s.convAnchorFrames = s.anchorFrames;
  }
  const size_t n = static_cast<size_t>(e1 - e0);
  // Room for the largest chunk (a tenth of a second) from the first one on.
  const size_t most = static_cast<size_t>(std::max<uint32_t>(rate / 10, 1)) * static_cast<size_t>(sch);
  if (s.converted.capacity() < most) s.converted.reserve(most);
  s.converted.resize(n * static_cast<size_t>(sch));
  // It reads a little past the frame being played (its look-ahead), well inside the part of the
  // ring between the play and the write cursor.
  s.converter.Produce(s.converted.data(), n, [&](int16_t* dst, size_t m) {
    for (size_t j = 0; j < m; ++j, ++s.convFeed, dst += sch) {
      const uint64_t byte = (s.playPos + (s.convFeed - s.framesDone) * ba) % s.size;
      for (int c = 0; c < sch; ++c) dst[c] = ReadS16(&s.ring[byte + 2 * c]);
    }
  });
  for (size_t i = 0; i < n; ++i) AddFrame(&s.converted[i * sch], sch, &ep.acc[i * ch], ch, gain);
  s.convNextEp = e1;
  return true;
}

void CardImpl::PushHistory(Endpoint& ep, const int16_t* frames, size_t n) {
  const size_t ch = ep.Channels();
  const uint64_t hist = ep.HistoryFrames();
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(&ep.history[((ep.historyEnd + i) % hist) * ch], frames + i * ch, ch * 2);
  }
  ep.historyEnd += n;
}

void CardImpl::AdvanceCapture(Endpoint& ep) {
  float levelDb = 0;
  for (size_t p = 0; p < ep.topology.size(); ++p)
    if (ep.topology[p].hasLevel) levelDb += ep.levels[p][0];
  const float gain = ep.mute ? 0.0f : ep.volume * DbToGain(levelDb);
  for (CaptureStream* s : ep.captures) {
    if (!s->capturing) continue;
    const uint32_t rate = s->format.sampleRate;
    const int ch = s->format.channels;
    const uint32_t ba = s->format.blockAlign;
    uint64_t end = s->anchorFrames + FramesIn(m_cardNs - s->anchorNs, rate);
    if (end <= s->framesDone) continue;
    NoteClipStart(ep, *s);
    uint64_t n = end - s->framesDone;
    uint64_t ringFrames = s->size / ba;
    if (n > ringFrames) {
      // Everything older than one buffer would be overwritten anyway.
      uint64_t skip = n - ringFrames;
      ep.source.Skip(skip, rate);
      s->capturePos = static_cast<uint32_t>((s->capturePos + skip * ba) % s->size);
      s->framesDone += skip;
      n = ringFrames;
    }
    // Room for a whole buffer from the first pass on: capturing allocates nothing afterwards.
    const size_t most = static_cast<size_t>(ringFrames) * static_cast<size_t>(ch);
    if (s->scratch.capacity() < most) s->scratch.reserve(most);
    ep.source.ReserveFrames(static_cast<size_t>(ringFrames));
    s->scratch.resize(static_cast<size_t>(n) * ch);
    ep.source.Generate(s->scratch.data(), static_cast<size_t>(n), rate, static_cast<uint16_t>(ch));
    AddEcho(ep, *s, s->scratch.data(), static_cast<size_t>(n), s->framesDone);
    if (gain != 1.0f)
      for (int16_t& v : s->scratch) v = Saturate(v * gain);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(s->scratch.data());
    size_t bytes = static_cast<size_t>(n) * ba;
    size_t first = std::min<size_t>(bytes, s->size - s->capturePos);
    std::memcpy(&s->ring[s->capturePos], src, first);
    std::memcpy(&s->ring[0], src + first, bytes - first);
    s->capturePos = static_cast<uint32_t>((s->capturePos + bytes) % s->size);
    s->framesDone = end;
  }
}

// Where frame 0 of the default microphone's clip lies on the platform clock, judged from the
// stream's next frame and the clip position it will take; the speaker files carry it.
void CardImpl::NoteClipStart(Endpoint& ep, const CaptureStream& s) {
  const Source& src = ep.source;
  if (src.kind != Source::Kind::kClip || !src.clip || src.clip->rate == 0) return;
  if (Default(Flow::kCapture, Role::kConsole).get() != &ep) return;
  const uint32_t rate = s.format.sampleRate;
  const double frameNs = static_cast<double>(ClockNsOf(s.anchorNs + NsOf(s.framesDone - s.anchorFrames, rate)));
  const double startNs = frameNs - src.ClipPosition() * 1e9 / src.clip->rate;
  const uint64_t start = startNs > 0 ? static_cast<uint64_t>(std::llround(startNs)) : 0;
  // Rounding moves the figure by a few nanoseconds from call to call: only a real move counts.
  const uint64_t moved = start > m_micClock.clipStartNs ? start - m_micClock.clipStartNs : m_micClock.clipStartNs - start;
  if (m_micClock.hasClipStart && moved < 1000) return;
  m_micClock.hasClipStart = true;
  m_micClock.clipStartNs = start;
  for (auto& e : m_endpoints) {
    if (!e->wav) continue;
    WavClock c = e->wav->Clock();
    c.hasClipStart = true;
    c.clipStartNs = m_micClock.clipStartNs;
    e->wav->SetClock(c);
  }
}

}  // namespace detail

}  // namespace sound
}  // namespace platform
