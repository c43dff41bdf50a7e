#include "platform/sound/card.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <deque>
#include <mutex>

#include "platform/clock.h"
#include "platform/sound/mixer.h"
#include "platform/thread.h"

namespace platform {
namespace sound {

const Guid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const Guid kIidNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

namespace detail {
namespace {

constexpr uint64_t kNsPerSec = 1000000000ull;
constexpr double kTwoPi = 6.283185307179586;
// A clock step larger than this (a suspended process, a test swapping clocks) counts as this.
constexpr uint64_t kMaxStepNs = 10 * kNsPerSec;
constexpr uint32_t kHistorySeconds = 2;
constexpr uint32_t kMaxPathDelayMs = 1000;
constexpr uint32_t kDefaultPlayedSeconds = 30;

// Frames of `rate` in `ns` nanoseconds, without overflow.
uint64_t FramesIn(uint64_t ns, uint32_t rate) {
  return (ns / kNsPerSec) * rate + ((ns % kNsPerSec) * rate) / kNsPerSec;
}
// Nanoseconds of `frames` frames of `rate`.
uint64_t NsOf(uint64_t frames, uint32_t rate) {
  return (frames / rate) * kNsPerSec + ((frames % rate) * kNsPerSec) / rate;
}

int16_t Saturate(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrint(v));
}

float DbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

int16_t ReadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Adds one frame of `inCh` samples to `outCh` accumulators: equal counts map one to one, a mono
// output takes the average, otherwise output c takes input c modulo the input count.
void AddFrame(const int16_t* in, int inCh, float* out, int outCh, float gain) {
  if (outCh == 1 && inCh > 1) {
    float sum = 0;
    for (int c = 0; c < inCh; ++c) sum += in[c];
    out[0] += sum / inCh * gain;
    return;
  }
  for (int c = 0; c < outCh; ++c) out[c] += in[c % inCh] * gain;
}

bool StreamFormatOk(const WaveFormat& f, bool allowMultichannel) {
  if (SampleTypeOf(f) != SampleType::kPcm16) return false;
  if (f.sampleRate < 8000 || f.sampleRate > 192000) return false;
  if (f.formatTag == kFormatPcm) return f.channels <= 2;
  return f.channels <= (allowMultichannel ? 8 : 2);
}

}  // namespace

struct Source {
  enum class Kind { kSilence, kTone, kClip, kQueue };
  Kind kind = Kind::kSilence;
  double hz = 0;
  int16_t amplitude = 0;
  double phase = 0;  // cycles
  std::shared_ptr<const WavClip> clip;
  bool loop = false;
  uint64_t pos = 0;   // clip frame
  uint64_t frac = 0;  // fractional position, in units of 1/outRate
  uint64_t consumed = 0;  // clip frames consumed since the clip was set, loops unrolled
  uint32_t outRate = 0;
  std::deque<int16_t> queue;
  uint32_t queueRate = 0;
  uint16_t queueChannels = 0;

  void Reset(Kind k) {
    kind = k;
    clip.reset();
    queue.clear();
    phase = 0;
    pos = 0;
    frac = 0;
    consumed = 0;
    outRate = 0;
  }

  // The clip position in frames since it was set (loops unrolled), fractions included.
  double ClipPosition() const { return static_cast<double>(consumed) + (outRate ? static_cast<double>(frac) / outRate : 0.0); }

  // Clip or queue: advance the source position by one output frame.
  void Step(uint32_t srcRate, uint32_t rate, uint64_t* consumed) {
    frac += srcRate;
    while (frac >= rate) {
      frac -= rate;
      ++*consumed;
    }
  }

  void Generate(int16_t* out, size_t frames, uint32_t rate, uint16_t ch) {
    if (outRate != rate) {
      frac = 0;
      outRate = rate;
    }
    switch (kind) {
      case Kind::kSilence:
        std::fill(out, out + frames * ch, int16_t(0));
        return;
      case Kind::kTone:
        for (size_t i = 0; i < frames; ++i) {
          int16_t v = static_cast<int16_t>(std::lrint(amplitude * std::sin(kTwoPi * phase)));
          for (int c = 0; c < ch; ++c) out[i * ch + c] = v;
          phase += hz / rate;
          phase -= std::floor(phase);
        }
        return;
      case Kind::kClip: {
        size_t len = clip ? clip->Frames() : 0;
        int sch = clip ? clip->channels : 1;
        for (size_t i = 0; i < frames; ++i) {
          float acc[8] = {0};
          if (pos < len) {
            const int16_t* a = &clip->samples[pos * sch];
            if (frac == 0 || clip->rate == rate) {
              AddFrame(a, sch, acc, ch, 1.0f);
            } else {
              // Linear interpolation between this frame and the next.
              uint64_t next = pos + 1 < len ? pos + 1 : (loop ? 0 : pos);
              float t = static_cast<float>(frac) / rate;
              AddFrame(a, sch, acc, ch, 1.0f - t);
              AddFrame(&clip->samples[next * sch], sch, acc, ch, t);
            }
            uint64_t step = 0;
            Step(clip->rate, rate, &step);
            pos += step;
            consumed += step;
            if (pos >= len && loop) pos %= len;
          }
          for (int c = 0; c < ch; ++c) out[i * ch + c] = Saturate(acc[c]);
        }
        return;
      }
      case Kind::kQueue:
        for (size_t i = 0; i < frames; ++i) {
          float acc[8] = {0};
          if (queue.size() >= queueChannels) {
            int16_t frame[8];
            for (int c = 0; c < queueChannels; ++c) frame[c] = queue[c];
            AddFrame(frame, queueChannels, acc, ch, 1.0f);
            uint64_t step = 0;
            Step(queueRate, rate, &step);
            for (uint64_t s = 0; s < step && queue.size() >= queueChannels; ++s)
              queue.erase(queue.begin(), queue.begin() + queueChannels);
          }
          for (int c = 0; c < ch; ++c) out[i * ch + c] = Saturate(acc[c]);
        }
        return;
    }
  }

  void Skip(uint64_t frames, uint32_t rate) {
    if (outRate != rate) {
      frac = 0;
      outRate = rate;
    }
    switch (kind) {
      case Kind::kSilence:
        return;
      case Kind::kTone:
        phase += hz * static_cast<double>(frames) / rate;
        phase -= std::floor(phase);
        return;
      case Kind::kClip:
      case Kind::kQueue: {
        uint32_t srcRate = kind == Kind::kClip ? (clip ? clip->rate : rate) : queueRate;
        uint64_t total = frac + frames * srcRate;
        uint64_t step = total / rate;
        frac = total % rate;
        if (kind == Kind::kClip) {
          size_t len = clip ? clip->Frames() : 0;
          pos += step;
          consumed += step;
          if (len && pos >= len) pos = loop ? pos % len : len;
        } else {
          uint64_t drop = std::min<uint64_t>(step * queueChannels, queue.size());
          queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        return;
      }
    }
  }
};

struct Endpoint {
  CardImpl* card = nullptr;
  EndpointInfo info;
  std::vector<TopologyPart> topology;
  std::vector<std::vector<float>> levels;  // per part, per channel
  bool listed = true;
  float volume = 1.0f;
  bool mute = false;
  float sessionVolume = 1.0f;
  bool sessionMute = false;
  bool duckingOptOut = false;
  // Playback side.
  uint64_t committed = 0;  // endpoint frames mixed so far on the card's timeline
  std::vector<RenderStream*> renders;
  std::vector<LoopbackState*> loopbacks;
  std::vector<int16_t> played;
  size_t playedLimit = 0;  // frames
  std::unique_ptr<WavWriter> wav;
  std::vector<int16_t> history;  // the last history frames (ring), by endpoint frame index
  uint64_t historyEnd = 0;
  std::vector<float> acc;
  std::vector<int16_t> mixed;
  // Capture side.
  std::vector<CaptureStream*> captures;
  Source source;
  std::weak_ptr<Endpoint> pathFrom;
  uint64_t pathDelayNs = 0;
  float pathGain = 0;

  uint32_t Rate() const { return info.mixFormat.sampleRate; }
  int Channels() const { return info.mixFormat.channels; }
  size_t HistoryFrames() const { return static_cast<size_t>(Rate()) * kHistorySeconds; }
  bool Active() const { return info.state == kStateActive; }
};

// What a render and a capture buffer share: the looping ring and the staging copy that Lock
// hands out.
struct BufferStream {
  CardImpl* card = nullptr;
  std::shared_ptr<Endpoint> ep;
  WaveFormat format;
  uint32_t size = 0;
  std::vector<uint8_t> ring;
  std::vector<uint8_t> staging;  // what Lock hands out; Unlock copies it back
  bool broken = false;           // the endpoint went away
  uint64_t anchorFrames = 0;     // stream frames done at the timeline's anchor
  uint64_t framesDone = 0;

  int32_t LockRegion(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2);
  int32_t UnlockParts(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);

 private:
  int32_t UnlockPart(void* part, uint32_t bytes);
};

struct RenderStream : BufferStream {
  uint32_t playPos = 0;
  bool playing = false;
  bool lost = false;
  bool frozen = false;
  int32_t volume = 0;
  float gain = 1.0f;
  uint64_t anchorEp = 0;  // endpoint frame at which the stream's timeline is anchored
  ~RenderStream();
};

struct CaptureStream : BufferStream {
  uint32_t capturePos = 0;
  bool capturing = false;
  uint64_t anchorNs = 0;
  std::vector<int16_t> scratch;
  ~CaptureStream();
};

int32_t BufferStream::LockRegion(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                                 uint32_t* bytes2) {
  if (!part1 || !bytes1 || offset >= size || bytes == 0 || bytes > size) return kErrInvalidArg;
  uint32_t first = std::min(bytes, size - offset);
  uint32_t second = bytes - first;
  std::memcpy(&staging[offset], &ring[offset], first);
  if (second) std::memcpy(&staging[0], &ring[0], second);
  *part1 = &staging[offset];
  *bytes1 = first;
  if (part2) *part2 = second ? &staging[0] : nullptr;
  if (bytes2) *bytes2 = second;
  if (second && (!part2 || !bytes2)) return kErrInvalidArg;
  return kOk;
}

int32_t BufferStream::UnlockParts(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  int32_t r = UnlockPart(part1, bytes1);
  return r == kOk ? UnlockPart(part2, bytes2) : r;
}

int32_t BufferStream::UnlockPart(void* part, uint32_t bytes) {
  if (!part || bytes == 0) return kOk;
  uint8_t* p = static_cast<uint8_t*>(part);
  if (p < staging.data() || p >= staging.data() + staging.size()) return kErrInvalidArg;
  size_t off = static_cast<size_t>(p - staging.data());
  if (bytes > staging.size() - off) return kErrInvalidArg;
  std::memcpy(&ring[off], p, bytes);
  return kOk;
}

struct LoopbackState {
  CardImpl* card = nullptr;
  std::shared_ptr<Endpoint> ep;
  WaveFormat mixFormat;
  WaveFormat format;
  SampleType type = SampleType::kUnknown;
  bool initialized = false;
  bool started = false;
  bool broken = false;
  bool bufferOut = false;
  uint32_t period = 0;  // frames per packet (10 ms)
  size_t maxPackets = 0;
  uint64_t position = 0;
  struct Packet {
    std::vector<uint8_t> data;
    uint32_t frames = 0;
    bool silent = true;
  };
  std::deque<Packet> packets;
  Packet filling;
  std::vector<Packet> spare;  // released packets, reused so that a running capture allocates nothing
  ~LoopbackState();

  void Feed(const int16_t* samples, size_t frames, bool silent);
};

void LoopbackState::Feed(const int16_t* samples, size_t frames, bool silent) {
  int ch = format.channels;
  size_t bytesPer = format.blockAlign / ch;
  for (size_t i = 0; i < frames; ++i) {
    if (filling.frames == 0) {
      if (filling.data.empty() && !spare.empty()) {
        filling = std::move(spare.back());
        spare.pop_back();
      }
      filling.data.resize(static_cast<size_t>(period) * format.blockAlign);
      filling.frames = 0;
      filling.silent = true;
    }
    uint8_t* dst = filling.data.data() + static_cast<size_t>(filling.frames) * format.blockAlign;
    for (int c = 0; c < ch; ++c, dst += bytesPer) {
      int16_t s = samples[i * ch + c];
      switch (type) {
        case SampleType::kPcm16:
          std::memcpy(dst, &s, 2);
          break;
        case SampleType::kPcm24: {
          int32_t v = static_cast<int32_t>(s) * 256;
          dst[0] = static_cast<uint8_t>(v);
          dst[1] = static_cast<uint8_t>(v >> 8);
          dst[2] = static_cast<uint8_t>(v >> 16);
          break;
        }
        case SampleType::kPcm32: {
          int32_t v = static_cast<int32_t>(s) * 65536;
          std::memcpy(dst, &v, 4);
          break;
        }
        case SampleType::kFloat32: {
          float v = s / 32768.0f;
          std::memcpy(dst, &v, 4);
          break;
        }
        case SampleType::kUnknown:
          break;
      }
    }
    filling.silent = filling.silent && silent;
    if (++filling.frames == period) {
      if (packets.size() >= maxPackets) {
        // Full: the oldest packet goes (never the one handed out).
        auto oldest = packets.begin() + (bufferOut ? 1 : 0);
        spare.push_back(std::move(*oldest));
        packets.erase(oldest);
      }
      packets.push_back(std::move(filling));
      filling = Packet();
    }
    ++position;
  }
}

struct Note {
  enum class Kind { kState, kAdded, kDefault };
  Kind kind;
  std::wstring id;
  uint32_t state = 0;
  Flow flow = Flow::kRender;
  Role role = Role::kConsole;
};

struct FaultRule {
  Fault fault;
  int count;
  std::wstring id;
};

class CardImpl {
 public:
  CardImpl();
  void Defaults();

  // Brings every stream up to the clock. Caller holds m_mu.
  void Sync();
  void AdvanceRender(Endpoint& ep, uint64_t end);
  void MixChunk(Endpoint& ep, uint64_t e0, uint64_t e1, bool anyPlaying);
  void PushHistory(Endpoint& ep, const int16_t* frames, size_t n);
  void AdvanceCapture(Endpoint& ep);
  void AddEcho(Endpoint& ep, CaptureStream& s, int16_t* out, size_t n, uint64_t firstFrame);

  std::shared_ptr<Endpoint> Find(const std::wstring& id);
  std::shared_ptr<Endpoint> FindGuid(Flow flow, const Guid& g);
  std::shared_ptr<Endpoint> Default(Flow flow, Role role);
  void ChooseDefaults(Flow flow, const std::shared_ptr<Endpoint>& gone);
  void Queue(Note n);
  bool TakeFault(Fault f, const std::wstring& id);
  void Break(Endpoint& ep);
  void DeliverOne(std::unique_lock<std::mutex>& lk);
  int NotifyThread();

  // The platform clock's time of a point of the card's timeline.
  uint64_t ClockNsOf(uint64_t cardNs) const { return m_originNs + cardNs; }
  void NoteClipStart(Endpoint& ep, const CaptureStream& s);

  std::mutex m_mu;
  std::condition_variable m_cv;
  uint64_t m_lastClock = 0;
  uint64_t m_cardNs = 0;
  uint64_t m_originNs = 0;  // platform clock at card time 0 (as of the last Sync; modular)
  WavClock m_micClock;      // the default microphone's clip start, for the speaker files
  std::vector<std::shared_ptr<Endpoint>> m_endpoints;  // listed ones and unlisted ones with streams
  std::weak_ptr<Endpoint> m_defaults[2][kRoleCount];
  uint32_t m_nextId = 1;
  std::deque<Note> m_notes;
  std::vector<INotificationClient*> m_clients;
  bool m_manual = false;
  int m_delivering = 0;
  std::vector<FaultRule> m_faults;
  SoundCard::Counters m_counters;
  Thread m_thread;
  LegacyMixer m_mixer;
};

RenderStream::~RenderStream() {
  std::lock_guard<std::mutex> g(card->m_mu);
  card->Sync();
  auto& v = ep->renders;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

CaptureStream::~CaptureStream() {
  std::lock_guard<std::mutex> g(card->m_mu);
  auto& v = ep->captures;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

LoopbackState::~LoopbackState() {
  std::lock_guard<std::mutex> g(card->m_mu);
  auto& v = ep->loopbacks;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

CardImpl::CardImpl() {
  m_lastClock = MonotonicNs();
  m_originNs = m_lastClock;
  Defaults();
  m_thread.Start([this] { return NotifyThread(); });
  m_thread.Detach();  // the card lives as long as the process
}

std::shared_ptr<Endpoint> CardImpl::Find(const std::wstring& id) {
  for (auto& e : m_endpoints)
    if (e->listed && e->info.id == id) return e;
  return nullptr;
}

std::shared_ptr<Endpoint> CardImpl::FindGuid(Flow flow, const Guid& g) {
  for (auto& e : m_endpoints)
    if (e->listed && e->info.flow == flow && e->Active() && e->info.guid == g) return e;
  return nullptr;
}

std::shared_ptr<Endpoint> CardImpl::Default(Flow flow, Role role) {
  auto e = m_defaults[static_cast<int>(flow)][static_cast<int>(role)].lock();
  return (e && e->listed && e->Active()) ? e : nullptr;
}

void CardImpl::Queue(Note n) {
  m_notes.push_back(std::move(n));
  m_cv.notify_all();
}

// After `gone` left the active state (or a new endpoint arrived), every role of the flow without
// an active default takes the first active endpoint.
void CardImpl::ChooseDefaults(Flow flow, const std::shared_ptr<Endpoint>& gone) {
  int f = static_cast<int>(flow);
  for (int r = 0; r < kRoleCount; ++r) {
    auto cur = m_defaults[f][r].lock();
    if (cur && cur != gone && cur->listed && cur->Active()) continue;
    std::shared_ptr<Endpoint> next;
    for (auto& e : m_endpoints)
      if (e->listed && e->info.flow == flow && e->Active()) {
        next = e;
        break;
      }
    if (next == cur) continue;
    m_defaults[f][r] = next;
    if (next || cur) Queue({Note::Kind::kDefault, next ? next->info.id : std::wstring(), 0, flow, static_cast<Role>(r)});
  }
}

bool CardImpl::TakeFault(Fault f, const std::wstring& id) {
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (it->fault != f || (!it->id.empty() && it->id != id)) continue;
    if (--it->count <= 0) m_faults.erase(it);
    return true;
  }
  return false;
}

void CardImpl::Break(Endpoint& ep) {
  for (RenderStream* s : ep.renders) {
    s->broken = true;
    s->playing = false;
  }
  for (CaptureStream* s : ep.captures) {
    s->broken = true;
    s->capturing = false;
  }
  for (LoopbackState* s : ep.loopbacks) {
    s->broken = true;
    s->started = false;
  }
}

void CardImpl::Defaults() {
  for (auto& e : m_endpoints) e->listed = false;
  m_endpoints.erase(std::remove_if(m_endpoints.begin(), m_endpoints.end(),
                                   [](const std::shared_ptr<Endpoint>& e) {
                                     return e->renders.empty() && e->captures.empty() && e->loopbacks.empty();
                                   }),
                    m_endpoints.end());
  for (auto& f : m_defaults)
    for (auto& r : f) r.reset();
  m_notes.clear();
  m_manual = false;
  m_faults.clear();
  m_counters = SoundCard::Counters();
}

int CardImpl::NotifyThread() {
  SetCurrentThreadName("nv-soundcard");
  std::unique_lock<std::mutex> lk(m_mu);
  for (;;) {
    m_cv.wait(lk, [this] { return !m_manual && !m_notes.empty(); });
    DeliverOne(lk);
  }
}

// Hands the oldest queued change to every client, without the card lock.
void CardImpl::DeliverOne(std::unique_lock<std::mutex>& lk) {
  Note n = std::move(m_notes.front());
  m_notes.pop_front();
  std::vector<INotificationClient*> clients = m_clients;
  for (INotificationClient* c : clients) c->AddRef();
  ++m_delivering;
  lk.unlock();
  for (INotificationClient* c : clients) {
    switch (n.kind) {
      case Note::Kind::kState: c->OnDeviceStateChanged(n.id.c_str(), n.state); break;
      case Note::Kind::kAdded: c->OnDeviceAdded(n.id.c_str()); break;
      case Note::Kind::kDefault: c->OnDefaultDeviceChanged(n.flow, n.role, n.id.empty() ? nullptr : n.id.c_str()); break;
    }
  }
  for (INotificationClient* c : clients) c->Release();
  lk.lock();
  --m_delivering;
  m_cv.notify_all();
}

// ---- the timeline ----

void CardImpl::Sync() {
  uint64_t now = MonotonicNs();
  if (now > m_lastClock) m_cardNs += std::min(now - m_lastClock, kMaxStepNs);
  m_lastClock = now;
  m_originNs = now - m_cardNs;  // steps taken short or backwards move the timeline's origin
  for (auto& e : m_endpoints)
    if (e->info.flow == Flow::kRender) AdvanceRender(*e, FramesIn(m_cardNs, e->Rate()));
  for (auto& e : m_endpoints)
    if (e->info.flow == Flow::kCapture) AdvanceCapture(*e);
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
  ep.acc.assign(n * ch, 0.0f);
  const float session = ep.sessionMute ? 0.0f : ep.sessionVolume;
  for (RenderStream* s : ep.renders) {
    if (!s->playing || s->frozen) continue;
    const uint32_t srate = s->format.sampleRate;
    const int sch = s->format.channels;
    const uint32_t ba = s->format.blockAlign;
    const float gain = s->gain * session;
    for (size_t i = 0; i < n; ++i) {
      uint64_t k = s->anchorFrames + ((e0 + i - s->anchorEp) * srate) / rate;
      uint64_t byte = (s->playPos + (k - s->framesDone) * ba) % s->size;
      int16_t frame[8];
      for (int c = 0; c < sch; ++c) frame[c] = ReadS16(&s->ring[byte + 2 * c]);
      AddFrame(frame, sch, &ep.acc[i * ch], ch, gain);
    }
    uint64_t kEnd = s->anchorFrames + ((e1 - s->anchorEp) * srate) / rate;
    s->playPos = static_cast<uint32_t>((s->playPos + (kEnd - s->framesDone) * ba) % s->size);
    s->framesDone = kEnd;
  }
  const float epGain = ep.mute ? 0.0f : ep.volume;
  ep.mixed.resize(n * ch);
  for (size_t i = 0; i < n * ch; ++i) ep.mixed[i] = Saturate(ep.acc[i] * epGain);
  if (anyPlaying) {
    ep.played.insert(ep.played.end(), ep.mixed.begin(), ep.mixed.end());
    size_t limit = ep.playedLimit * ch;
    if (ep.played.size() > limit + limit / 2) ep.played.erase(ep.played.begin(), ep.played.end() - limit);
  }
  if (ep.wav) ep.wav->Append(ep.mixed.data(), n);
  PushHistory(ep, ep.mixed.data(), n);
  for (LoopbackState* l : ep.loopbacks)
    if (l->started) l->Feed(ep.mixed.data(), n, !anyPlaying);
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

void CardImpl::AddEcho(Endpoint& ep, CaptureStream& s, int16_t* out, size_t n, uint64_t firstFrame) {
  auto from = ep.pathFrom.lock();
  if (!from || ep.pathGain <= 0.0f) return;
  const uint32_t rate = s.format.sampleRate;
  const int ch = s.format.channels;
  const uint32_t frate = from->Rate();
  const int fch = from->Channels();
  const uint64_t hist = from->HistoryFrames();
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = s.anchorNs + NsOf(firstFrame + i - s.anchorFrames, rate);
    if (t < ep.pathDelayNs) continue;
    uint64_t f = FramesIn(t - ep.pathDelayNs, frate);
    if (f >= from->historyEnd || f + hist < from->historyEnd) continue;
    float acc[8] = {0};
    for (int c = 0; c < ch; ++c) acc[c] = out[i * ch + c];
    AddFrame(&from->history[(f % hist) * fch], fch, acc, ch, ep.pathGain);
    for (int c = 0; c < ch; ++c) out[i * ch + c] = Saturate(acc[c]);
  }
}

}  // namespace detail

using detail::CardImpl;
using detail::Endpoint;

// ---- render buffer ----

RenderBuffer::~RenderBuffer() = default;

int32_t RenderBuffer::GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.card->TakeFault(Fault::kPosition, s.ep->info.id)) return kErrFail;
  s.card->Sync();
  uint32_t lead = 0;
  if (s.playing) {
    lead = std::min<uint32_t>(s.format.blockAlign * (s.format.sampleRate / 100), s.size / 2);
    lead -= lead % s.format.blockAlign;
  }
  if (playCursor) *playCursor = s.playPos;
  if (writeCursor) *writeCursor = (s.playPos + lead) % s.size;
  return kOk;
}

int32_t RenderBuffer::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                           uint32_t* bytes2) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.lost) return kErrBufferLost;
  if (s.card->TakeFault(Fault::kLock, s.ep->info.id)) return kErrFail;
  s.card->Sync();
  return s.LockRegion(offset, bytes, part1, bytes1, part2, bytes2);
}

int32_t RenderBuffer::Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  s.card->Sync();
  if (s.lost || s.broken) return kOk;  // the memory is gone; what was written is lost
  return s.UnlockParts(part1, bytes1, part2, bytes2);
}

int32_t RenderBuffer::Play() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.lost) return kErrBufferLost;
  s.card->Sync();
  if (s.playing) return kOk;
  s.playing = true;
  s.anchorEp = s.ep->committed;
  s.anchorFrames = s.framesDone;
  return kOk;
}

int32_t RenderBuffer::Stop() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  s.card->Sync();
  s.playing = false;
  return kOk;
}

int32_t RenderBuffer::GetStatus(uint32_t* status) {
  if (!status) return kErrInvalidArg;
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  s.card->Sync();
  *status = (s.playing ? kStatusPlaying | kStatusLooping : 0) | (s.lost ? kStatusBufferLost : 0);
  return kOk;
}

int32_t RenderBuffer::Restore() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.lost) {
    s.lost = false;
    std::fill(s.ring.begin(), s.ring.end(), uint8_t(0));
  }
  return kOk;
}

int32_t RenderBuffer::SetCurrentPosition(uint32_t position) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (position >= s.size) return kErrInvalidArg;
  s.card->Sync();
  s.playPos = position - position % s.format.blockAlign;
  s.anchorEp = s.ep->committed;
  s.anchorFrames = s.framesDone;
  return kOk;
}

int32_t RenderBuffer::SetVolume(int32_t hundredthsDb) {
  if (hundredthsDb < -10000 || hundredthsDb > 0) return kErrInvalidArg;
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  s.card->Sync();
  s.volume = hundredthsDb;
  s.gain = hundredthsDb <= -10000 ? 0.0f : detail::DbToGain(hundredthsDb / 100.0f);
  return kOk;
}

int32_t RenderBuffer::GetVolume(int32_t* hundredthsDb) {
  if (!hundredthsDb) return kErrInvalidArg;
  std::lock_guard<std::mutex> g(m_s->card->m_mu);
  *hundredthsDb = m_s->volume;
  return kOk;
}

WaveFormat RenderBuffer::Format() const { return m_s->format; }
uint32_t RenderBuffer::Size() const { return m_s->size; }

// ---- playback device ----

PlaybackDevice::~PlaybackDevice() = default;
std::wstring PlaybackDevice::EndpointId() const { return m_ep->info.id; }

namespace {

// A new buffer stream of the endpoint, listed with the endpoint's streams of its kind.
template <class Stream>
int32_t NewStream(const std::shared_ptr<Endpoint>& ep, const WaveFormat& format, uint32_t bytes, bool multichannel,
                  std::vector<Stream*> Endpoint::*streams, uint64_t SoundCard::Counters::*made,
                  std::shared_ptr<Stream>* out) {
  CardImpl* card = ep->card;
  std::lock_guard<std::mutex> g(card->m_mu);
  if (!ep->listed || !ep->Active()) return kErrNoDriver;
  if (!detail::StreamFormatOk(format, multichannel)) return kErrBadFormat;
  if (bytes < 4 || bytes > 0x0FFFFFFF || bytes % format.blockAlign != 0) return kErrInvalidArg;
  if (card->TakeFault(Fault::kCreateBuffer, ep->info.id)) return kErrFail;
  card->Sync();
  auto s = std::make_shared<Stream>();
  s->card = card;
  s->ep = ep;
  s->format = format;
  s->size = bytes;
  s->ring.assign(bytes, 0);
  s->staging.assign(bytes, 0);
  ((*ep).*streams).push_back(s.get());
  ++(card->m_counters.*made);
  *out = std::move(s);
  return kOk;
}

}  // namespace

int32_t PlaybackDevice::CreateBuffer(const WaveFormat& format, uint32_t bytes, std::unique_ptr<RenderBuffer>* out) {
  if (!out) return kErrInvalidArg;
  out->reset();
  std::shared_ptr<detail::RenderStream> s;
  const int32_t r = NewStream(m_ep, format, bytes, true, &Endpoint::renders,
                              &SoundCard::Counters::renderBuffersCreated, &s);
  if (r == kOk) out->reset(new RenderBuffer(std::move(s)));
  return r;
}

// ---- capture buffer ----

CaptureBuffer::~CaptureBuffer() = default;

int32_t CaptureBuffer::Start() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  s.card->Sync();
  if (s.capturing) return kOk;
  s.capturing = true;
  s.anchorNs = s.card->m_cardNs;
  s.anchorFrames = s.framesDone;
  return kOk;
}

int32_t CaptureBuffer::Stop() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  s.card->Sync();
  s.capturing = false;
  return kOk;
}

int32_t CaptureBuffer::GetStatus(uint32_t* status) {
  if (!status) return kErrInvalidArg;
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  *status = s.capturing ? kStatusPlaying | kStatusLooping : 0;
  return kOk;
}

int32_t CaptureBuffer::GetCurrentPosition(uint32_t* captureCursor, uint32_t* readCursor) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.card->TakeFault(Fault::kPosition, s.ep->info.id)) return kErrFail;
  s.card->Sync();
  if (captureCursor) *captureCursor = s.capturePos;
  if (readCursor) *readCursor = s.capturePos;
  return kOk;
}

int32_t CaptureBuffer::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                            uint32_t* bytes2) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.card->TakeFault(Fault::kLock, s.ep->info.id)) return kErrFail;
  s.card->Sync();
  return s.LockRegion(offset, bytes, part1, bytes1, part2, bytes2);
}

int32_t CaptureBuffer::Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kOk;
  return s.UnlockParts(part1, bytes1, part2, bytes2);
}

WaveFormat CaptureBuffer::Format() const { return m_s->format; }
uint32_t CaptureBuffer::Size() const { return m_s->size; }

// ---- capture device ----

CaptureDevice::~CaptureDevice() = default;
std::wstring CaptureDevice::EndpointId() const { return m_ep->info.id; }

int32_t CaptureDevice::CreateBuffer(const WaveFormat& format, uint32_t bytes, std::unique_ptr<CaptureBuffer>* out) {
  if (!out) return kErrInvalidArg;
  out->reset();
  std::shared_ptr<detail::CaptureStream> s;
  const int32_t r = NewStream(m_ep, format, bytes, false, &Endpoint::captures,
                              &SoundCard::Counters::captureBuffersCreated, &s);
  if (r == kOk) out->reset(new CaptureBuffer(std::move(s)));
  return r;
}

// ---- loopback client ----

AudioClient::~AudioClient() = default;
LoopbackCapture::~LoopbackCapture() = default;
AudioClock::~AudioClock() = default;

int32_t AudioClient::GetMixFormat(WaveFormat* out) {
  if (!out) return kErrPointer;
  std::lock_guard<std::mutex> g(m_s->card->m_mu);
  if (m_s->broken) return kErrDeviceInvalidated;
  *out = m_s->mixFormat;
  return kOk;
}

int32_t AudioClient::Initialize(bool loopback, int64_t bufferDuration, const WaveFormat& format) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrDeviceInvalidated;
  if (s.initialized) return kErrAlreadyInitialized;
  if (!loopback || bufferDuration < 0) return kErrInvalidArg;
  SampleType type = SampleTypeOf(format);
  if (type == SampleType::kUnknown || format.sampleRate != s.mixFormat.sampleRate ||
      format.channels != s.mixFormat.channels)
    return kErrUnsupportedFormat;
  s.card->Sync();
  s.format = format;
  s.type = type;
  s.period = format.sampleRate / 100;
  uint64_t frames = static_cast<uint64_t>(bufferDuration) * format.sampleRate / 10000000ull;
  s.maxPackets = std::max<size_t>(2, static_cast<size_t>(frames / s.period));
  s.initialized = true;
  s.ep->loopbacks.push_back(&s);
  return kOk;
}

int32_t AudioClient::Start() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrDeviceInvalidated;
  if (!s.initialized) return kErrNotInitialized;
  if (s.started) return kErrNotStopped;
  s.card->Sync();
  s.started = true;
  return kOk;
}

int32_t AudioClient::Stop() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrDeviceInvalidated;
  if (!s.initialized) return kErrNotInitialized;
  s.card->Sync();
  if (!s.started) return kFalse;
  s.started = false;
  return kOk;
}

int32_t AudioClient::Reset() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrDeviceInvalidated;
  if (!s.initialized) return kErrNotInitialized;
  if (s.started) return kErrNotStopped;
  if (s.bufferOut) return kErrFail;
  s.packets.clear();
  s.filling = detail::LoopbackState::Packet();
  s.position = 0;
  return kOk;
}

int32_t AudioClient::GetCaptureService(std::unique_ptr<LoopbackCapture>* out) {
  if (!out) return kErrPointer;
  std::lock_guard<std::mutex> g(m_s->card->m_mu);
  if (m_s->broken) return kErrDeviceInvalidated;
  if (!m_s->initialized) return kErrNotInitialized;
  out->reset(new LoopbackCapture(m_s));
  return kOk;
}

int32_t AudioClient::GetClockService(std::unique_ptr<AudioClock>* out) {
  if (!out) return kErrPointer;
  std::lock_guard<std::mutex> g(m_s->card->m_mu);
  if (m_s->broken) return kErrDeviceInvalidated;
  if (!m_s->initialized) return kErrNotInitialized;
  out->reset(new AudioClock(m_s));
  return kOk;
}

int32_t LoopbackCapture::GetNextPacketSize(uint32_t* frames) {
  if (!frames) return kErrPointer;
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrDeviceInvalidated;
  s.card->Sync();
  *frames = s.packets.empty() ? 0 : s.packets.front().frames;
  return kOk;
}

int32_t LoopbackCapture::GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags) {
  if (!data || !frames || !flags) return kErrPointer;
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  *data = nullptr;
  *frames = 0;
  *flags = 0;
  if (s.broken) return kErrDeviceInvalidated;
  if (s.bufferOut) return kErrFail;
  if (s.card->TakeFault(Fault::kLock, s.ep->info.id)) return kErrFail;
  s.card->Sync();
  if (s.packets.empty()) return kBufferEmpty;
  auto& p = s.packets.front();
  *data = p.data.data();
  *frames = p.frames;
  *flags = p.silent ? kPacketSilent : 0;
  s.bufferOut = true;
  return kOk;
}

int32_t LoopbackCapture::ReleaseBuffer(uint32_t frames) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (!s.bufferOut) return kErrFail;
  if (frames != 0 && frames != s.packets.front().frames) return kErrInvalidArg;
  s.bufferOut = false;
  if (frames) {
    s.spare.push_back(std::move(s.packets.front()));
    s.packets.pop_front();
  }
  return kOk;
}

int32_t AudioClock::GetPosition(uint64_t* frames) {
  if (!frames) return kErrPointer;
  std::lock_guard<std::mutex> g(m_s->card->m_mu);
  if (m_s->broken) return kErrDeviceInvalidated;
  m_s->card->Sync();
  *frames = m_s->position;
  return kOk;
}

// ---- topology parts ----

int32_t PartLevel::GetLevelRange(int channel, float* minDb, float* maxDb, float* stepDb) {
  if (!minDb || !maxDb || !stepDb) return kErrPointer;
  std::lock_guard<std::mutex> g(m_ep->card->m_mu);
  const TopologyPart& p = m_ep->topology[m_index];
  if (channel < 0 || channel >= p.channels) return kErrInvalidArg;
  *minDb = p.minDb;
  *maxDb = p.maxDb;
  *stepDb = p.stepDb;
  return kOk;
}

int32_t PartLevel::GetLevel(int channel, float* db) {
  if (!db) return kErrPointer;
  std::lock_guard<std::mutex> g(m_ep->card->m_mu);
  if (channel < 0 || channel >= m_ep->topology[m_index].channels) return kErrInvalidArg;
  *db = m_ep->levels[m_index][channel];
  return kOk;
}

int32_t PartLevel::SetLevelAllChannels(float db) {
  CardImpl* card = m_ep->card;
  std::lock_guard<std::mutex> g(card->m_mu);
  const TopologyPart& p = m_ep->topology[m_index];
  if (!(db >= p.minDb && db <= p.maxDb)) return kErrInvalidArg;
  card->Sync();
  for (float& l : m_ep->levels[m_index]) l = db;
  return kOk;
}

int PartLevel::Channels() const { return m_ep->topology[m_index].channels; }

int32_t PartAgc::GetEnabled(bool* on) {
  if (!on) return kErrPointer;
  std::lock_guard<std::mutex> g(m_ep->card->m_mu);
  *on = m_ep->topology[m_index].agcOn;
  return kOk;
}

int32_t PartAgc::SetEnabled(bool on) {
  std::lock_guard<std::mutex> g(m_ep->card->m_mu);
  m_ep->topology[m_index].agcOn = on;
  return kOk;
}

// ---- the card ----

SoundCard::SoundCard() : m_impl(new CardImpl()) {}
SoundCard::~SoundCard() = default;

SoundCard& SoundCard::Get() {
  static SoundCard* card = [] {
    SoundCard* c = new SoundCard();
    c->ResetToDefaults();
    return c;
  }();
  return *card;
}

void SoundCard::ResetToDefaults() {
  {
    std::lock_guard<std::mutex> g(m_impl->m_mu);
    m_impl->Sync();
    m_impl->Defaults();
    m_impl->m_micClock = WavClock();
  }
  EndpointDesc spk;
  spk.flow = Flow::kRender;
  spk.name = L"Speakers (Virtual Audio)";
  AddEndpoint(spk);
  EndpointDesc mic;
  mic.flow = Flow::kCapture;
  mic.name = L"Microphone (Virtual Audio)";
  TopologyPart in;
  in.kind = TopologyPart::Kind::kConnector;
  in.name = L"Input";
  TopologyPart boost;
  boost.name = L"Microphone Boost";
  boost.hasLevel = true;
  boost.minDb = 0.0f;
  boost.maxDb = 30.0f;
  boost.stepDb = 10.0f;
  TopologyPart jack;
  jack.kind = TopologyPart::Kind::kConnector;
  jack.name = L"Microphone";
  mic.topology = {in, boost, jack};
  AddEndpoint(mic);
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  m_impl->m_notes.clear();  // the default set is there from the start, not "added"
  m_impl->m_mixer.Configure({}, -1, -1);
}

void SoundCard::RemoveAllEndpoints() {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  m_impl->Sync();
  for (auto& e : m_impl->m_endpoints) e->listed = false;
  for (auto& f : m_impl->m_defaults)
    for (auto& r : f) r.reset();
}

std::wstring SoundCard::AddEndpoint(const EndpointDesc& desc) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  m_impl->Sync();
  auto ep = std::make_shared<Endpoint>();
  ep->card = m_impl;
  uint32_t n = m_impl->m_nextId++;
  ep->info.flow = desc.flow;
  ep->info.name = desc.name;
  ep->info.state = desc.state;
  ep->info.guid = desc.guid;
  if (IsZeroGuid(ep->info.guid)) {
    ep->info.guid.data1 = 0x4E560000u + n;
    ep->info.guid.data2 = 0x5643;
    ep->info.guid.data3 = static_cast<uint16_t>(0x4000 | static_cast<int>(desc.flow));
    const uint8_t tail[8] = {0x80, 0x00, 0x56, 0x49, 0x52, 0x54, 0x00, static_cast<uint8_t>(n)};
    std::memcpy(ep->info.guid.data4, tail, 8);
  }
  if (desc.id.empty()) {
    std::wstring g = GuidText(ep->info.guid);
    for (wchar_t& c : g) c = static_cast<wchar_t>(std::towlower(c));
    ep->info.id = (desc.flow == Flow::kRender ? L"{0.0.0.00000000}." : L"{0.0.1.00000000}.") + g;
  } else {
    ep->info.id = desc.id;
  }
  ep->info.mixFormat = desc.mixFormat.channels
                           ? desc.mixFormat
                           : ExtensibleFormat(48000, 2, kSubFormatFloat, 32, 32, 0x3);
  if (ep->info.mixFormat.sampleRate < 8000 || ep->info.mixFormat.sampleRate > 384000 ||
      ep->info.mixFormat.channels < 1 || ep->info.mixFormat.channels > 8)
    ep->info.mixFormat = ExtensibleFormat(48000, 2, kSubFormatFloat, 32, 32, 0x3);
  ep->topology = desc.topology;
  for (auto& p : ep->topology) {
    p.channels = std::max(1, std::min(p.channels, 8));
    ep->levels.emplace_back(p.channels, p.levelDb);
  }
  ep->playedLimit = static_cast<size_t>(ep->Rate()) * detail::kDefaultPlayedSeconds;
  ep->history.assign(ep->HistoryFrames() * ep->Channels(), 0);
  ep->committed = detail::FramesIn(m_impl->m_cardNs, ep->Rate());
  ep->historyEnd = ep->committed;
  m_impl->m_endpoints.push_back(ep);
  m_impl->Queue({detail::Note::Kind::kAdded, ep->info.id});
  if (ep->Active()) m_impl->ChooseDefaults(desc.flow, nullptr);
  return ep->info.id;
}

bool SoundCard::SetEndpointState(const std::wstring& id, uint32_t state) {
  if (state != kStateActive && state != kStateDisabled && state != kStateNotPresent && state != kStateUnplugged)
    return false;
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  m_impl->Sync();
  auto ep = m_impl->Find(id);
  if (!ep) return false;
  if (ep->info.state == state) return true;
  bool wasActive = ep->Active();
  ep->info.state = state;
  if (wasActive) m_impl->Break(*ep);
  m_impl->Queue({detail::Note::Kind::kState, id, state});
  m_impl->ChooseDefaults(ep->info.flow, wasActive ? ep : nullptr);
  return true;
}

bool SoundCard::SetDefaultEndpoint(const std::wstring& id, uint32_t roleMask) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->Find(id);
  if (!ep || !ep->Active()) return false;
  int f = static_cast<int>(ep->info.flow);
  for (int r = 0; r < kRoleCount; ++r) {
    if (!(roleMask & (1u << r))) continue;
    if (m_impl->m_defaults[f][r].lock() == ep) continue;
    m_impl->m_defaults[f][r] = ep;
    m_impl->Queue({detail::Note::Kind::kDefault, id, 0, ep->info.flow, static_cast<Role>(r)});
  }
  return true;
}

std::vector<EndpointInfo> SoundCard::ListEndpoints(Flow flow, uint32_t stateMask) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  std::vector<EndpointInfo> out;
  for (auto& e : m_impl->m_endpoints)
    if (e->listed && e->info.flow == flow && (e->info.state & stateMask)) out.push_back(e->info);
  return out;
}

bool SoundCard::GetEndpoint(const std::wstring& id, EndpointInfo* out) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->Find(id);
  if (!ep || !out) return false;
  *out = ep->info;
  return true;
}

bool SoundCard::GetDefaultEndpoint(Flow flow, Role role, std::wstring* id) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->Default(flow, role);
  if (!ep || !id) return false;
  *id = ep->info.id;
  return true;
}

bool SoundCard::FindEndpointByGuid(Flow flow, const Guid& guid, std::wstring* id) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->FindGuid(flow, guid);
  if (!ep || !id) return false;
  *id = ep->info.id;
  return true;
}

int32_t SoundCard::EnumerateDirectSound(Flow flow, EnumCallback callback, void* context) {
  if (!callback) return kErrInvalidArg;
  std::vector<EndpointInfo> list;
  {
    std::lock_guard<std::mutex> g(m_impl->m_mu);
    if (m_impl->TakeFault(Fault::kEnumerate, std::wstring())) return kErrFail;
    for (auto& e : m_impl->m_endpoints)
      if (e->listed && e->info.flow == flow && e->Active()) list.push_back(e->info);
  }
  const wchar_t* primary = flow == Flow::kRender ? L"Primary Sound Driver" : L"Primary Sound Capture Driver";
  if (!callback(nullptr, primary, L"", context)) return kOk;
  for (const EndpointInfo& e : list)
    if (!callback(&e.guid, e.name.c_str(), e.id.c_str(), context)) break;
  return kOk;
}

int32_t SoundCard::RegisterNotificationClient(INotificationClient* client) {
  if (!client) return kErrPointer;
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto& v = m_impl->m_clients;
  if (std::find(v.begin(), v.end(), client) != v.end()) return kErrInvalidArg;
  client->AddRef();
  v.push_back(client);
  return kOk;
}

int32_t SoundCard::UnregisterNotificationClient(INotificationClient* client) {
  if (!client) return kErrPointer;
  {
    std::lock_guard<std::mutex> g(m_impl->m_mu);
    auto& v = m_impl->m_clients;
    auto it = std::find(v.begin(), v.end(), client);
    if (it == v.end()) return kErrNotFound;
    v.erase(it);
  }
  client->Release();
  return kOk;
}

void SoundCard::SetManualNotifications(bool manual) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  m_impl->m_manual = manual;
  m_impl->m_cv.notify_all();
}

int SoundCard::PumpNotifications() {
  std::unique_lock<std::mutex> lk(m_impl->m_mu);
  int n = 0;
  while (!m_impl->m_notes.empty()) {
    m_impl->DeliverOne(lk);
    ++n;
  }
  return n;
}

bool SoundCard::WaitNotificationsDelivered(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(m_impl->m_mu);
  return m_impl->m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_impl->m_notes.empty() && m_impl->m_delivering == 0; });
}

// ---- controls ----

namespace {

constexpr int kAnyFlow = -1;
constexpr int kRenderOnly = 0;
constexpr int kCaptureOnly = 1;

// Runs f on the listed endpoint `id` (of the given flow) under the card lock, after a sync.
template <typename F>
int32_t WithEndpoint(CardImpl* card, const std::wstring& id, int flow, F f) {
  std::lock_guard<std::mutex> g(card->m_mu);
  auto ep = card->Find(id);
  if (!ep) return kErrNotFound;
  if (flow != kAnyFlow && static_cast<int>(ep->info.flow) != flow) return kErrInvalidArg;
  card->Sync();
  return f(*ep);
}

}  // namespace

int32_t SoundCard::GetEndpointVolume(const std::wstring& id, float* scalar) {
  if (!scalar) return kErrPointer;
  return WithEndpoint(m_impl, id, kAnyFlow, [&](Endpoint& e) { *scalar = e.volume; return kOk; });
}

int32_t SoundCard::SetEndpointVolume(const std::wstring& id, float scalar) {
  if (!(scalar >= 0.0f && scalar <= 1.0f)) return kErrInvalidArg;
  return WithEndpoint(m_impl, id, kAnyFlow, [&](Endpoint& e) { e.volume = scalar; return kOk; });
}

int32_t SoundCard::GetEndpointMute(const std::wstring& id, bool* muted) {
  if (!muted) return kErrPointer;
  return WithEndpoint(m_impl, id, kAnyFlow, [&](Endpoint& e) { *muted = e.mute; return kOk; });
}

int32_t SoundCard::SetEndpointMute(const std::wstring& id, bool muted) {
  return WithEndpoint(m_impl, id, kAnyFlow, [&](Endpoint& e) { e.mute = muted; return kOk; });
}

int32_t SoundCard::GetSessionVolume(const std::wstring& id, float* scalar) {
  if (!scalar) return kErrPointer;
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) { *scalar = e.sessionVolume; return kOk; });
}

int32_t SoundCard::SetSessionVolume(const std::wstring& id, float scalar) {
  if (!(scalar >= 0.0f && scalar <= 1.0f)) return kErrInvalidArg;
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) { e.sessionVolume = scalar; return kOk; });
}

int32_t SoundCard::GetSessionMute(const std::wstring& id, bool* muted) {
  if (!muted) return kErrPointer;
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) { *muted = e.sessionMute; return kOk; });
}

int32_t SoundCard::SetSessionMute(const std::wstring& id, bool muted) {
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) { e.sessionMute = muted; return kOk; });
}

int32_t SoundCard::GetDuckingOptOut(const std::wstring& id, bool* optOut) {
  if (!optOut) return kErrPointer;
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) { *optOut = e.duckingOptOut; return kOk; });
}

int32_t SoundCard::SetDuckingOptOut(const std::wstring& id, bool optOut) {
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) { e.duckingOptOut = optOut; return kOk; });
}

int32_t SoundCard::GetTopology(const std::wstring& id, std::vector<TopologyPart>* parts) {
  if (!parts) return kErrPointer;
  return WithEndpoint(m_impl, id, kAnyFlow, [&](Endpoint& e) {
    *parts = e.topology;
    for (size_t i = 0; i < parts->size(); ++i) (*parts)[i].levelDb = e.levels[i][0];
    return kOk;
  });
}

int32_t SoundCard::ActivatePartLevel(const std::wstring& id, int index, std::unique_ptr<PartLevel>* out) {
  if (!out) return kErrPointer;
  out->reset();
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->Find(id);
  if (!ep || index < 0 || index >= static_cast<int>(ep->topology.size())) return kErrInvalidArg;
  if (m_impl->TakeFault(Fault::kActivate, id)) return kErrFail;
  if (!ep->topology[index].hasLevel) return kErrNoInterface;
  out->reset(new PartLevel(ep, index));
  return kOk;
}

int32_t SoundCard::ActivatePartAgc(const std::wstring& id, int index, std::unique_ptr<PartAgc>* out) {
  if (!out) return kErrPointer;
  out->reset();
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->Find(id);
  if (!ep || index < 0 || index >= static_cast<int>(ep->topology.size())) return kErrInvalidArg;
  if (m_impl->TakeFault(Fault::kActivate, id)) return kErrFail;
  if (!ep->topology[index].hasAgc) return kErrNoInterface;
  out->reset(new PartAgc(ep, index));
  return kOk;
}

// ---- streams ----

int32_t SoundCard::OpenPlaybackDevice(const Guid* guid, std::unique_ptr<PlaybackDevice>* out) {
  if (!out) return kErrInvalidArg;
  out->reset();
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = (!guid || IsZeroGuid(*guid)) ? m_impl->Default(Flow::kRender, Role::kConsole)
                                         : m_impl->FindGuid(Flow::kRender, *guid);
  if (!ep) return kErrNoDriver;
  if (m_impl->TakeFault(Fault::kOpenDevice, ep->info.id)) return kErrNoDriver;
  ++m_impl->m_counters.playbackDevicesOpened;
  out->reset(new PlaybackDevice(ep));
  return kOk;
}

int32_t SoundCard::OpenCaptureDevice(const Guid* guid, std::unique_ptr<CaptureDevice>* out) {
  if (!out) return kErrInvalidArg;
  out->reset();
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = (!guid || IsZeroGuid(*guid)) ? m_impl->Default(Flow::kCapture, Role::kConsole)
                                         : m_impl->FindGuid(Flow::kCapture, *guid);
  if (!ep) return kErrNoDriver;
  if (m_impl->TakeFault(Fault::kOpenDevice, ep->info.id)) return kErrNoDriver;
  out->reset(new CaptureDevice(ep));
  return kOk;
}

int32_t SoundCard::ActivateAudioClient(const std::wstring& id, std::unique_ptr<AudioClient>* out) {
  if (!out) return kErrPointer;
  out->reset();
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->Find(id);
  if (!ep) return kErrNotFound;
  if (!ep->Active()) return kErrDeviceInvalidated;
  if (ep->info.flow != Flow::kRender) return kErrInvalidArg;
  if (m_impl->TakeFault(Fault::kActivate, id)) return kErrFail;
  auto s = std::make_shared<detail::LoopbackState>();
  s->card = m_impl;
  s->ep = ep;
  s->mixFormat = ep->info.mixFormat;
  ++m_impl->m_counters.audioClientsActivated;
  out->reset(new AudioClient(std::move(s)));
  return kOk;
}

// ---- sources ----

int32_t SoundCard::SetSourceSilence(const std::wstring& id) {
  return WithEndpoint(m_impl, id, kCaptureOnly, [&](Endpoint& e) {
    e.source.Reset(detail::Source::Kind::kSilence);
    return kOk;
  });
}

int32_t SoundCard::SetSourceTone(const std::wstring& id, double hz, int16_t amplitude) {
  if (!(hz >= 0.0 && hz < 96000.0)) return kErrInvalidArg;
  return WithEndpoint(m_impl, id, kCaptureOnly, [&](Endpoint& e) {
    e.source.Reset(detail::Source::Kind::kTone);
    e.source.hz = hz;
    e.source.amplitude = amplitude;
    return kOk;
  });
}

int32_t SoundCard::SetSourceClip(const std::wstring& id, const WavClip& clip, bool loop) {
  if (clip.channels < 1 || clip.channels > 8 || clip.rate < 1000 || clip.rate > 384000 ||
      clip.samples.size() % clip.channels != 0)
    return kErrInvalidArg;
  auto shared = std::make_shared<const WavClip>(clip);
  return WithEndpoint(m_impl, id, kCaptureOnly, [&](Endpoint& e) {
    e.source.Reset(detail::Source::Kind::kClip);
    e.source.clip = shared;
    e.source.loop = loop && clip.Frames() > 0;
    return kOk;
  });
}

int32_t SoundCard::SetSourceWav(const std::wstring& id, const std::string& path, bool loop, std::string* error) {
  WavClip clip;
  if (!ReadWavFile(path, &clip, error)) return kErrBadFormat;
  return SetSourceClip(id, clip, loop);
}

int32_t SoundCard::PushCapturePcm(const std::wstring& id, const int16_t* samples, size_t frames, uint32_t rate,
                                  uint16_t channels) {
  if ((!samples && frames) || channels < 1 || channels > 8 || rate < 1000 || rate > 384000) return kErrInvalidArg;
  return WithEndpoint(m_impl, id, kCaptureOnly, [&](Endpoint& e) {
    auto& s = e.source;
    if (s.kind != detail::Source::Kind::kQueue || s.queueRate != rate || s.queueChannels != channels) {
      s.Reset(detail::Source::Kind::kQueue);
      s.queueRate = rate;
      s.queueChannels = channels;
    }
    s.queue.insert(s.queue.end(), samples, samples + frames * channels);
    return kOk;
  });
}

int32_t SoundCard::SetAcousticPath(const std::wstring& captureId, const std::wstring& renderId, uint32_t delayMs,
                                   float attenuationDb) {
  if (delayMs > detail::kMaxPathDelayMs || !(attenuationDb >= 0.0f)) return kErrInvalidArg;
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto cap = m_impl->Find(captureId);
  auto rnd = m_impl->Find(renderId);
  if (!cap || !rnd || cap->info.flow != Flow::kCapture || rnd->info.flow != Flow::kRender) return kErrInvalidArg;
  m_impl->Sync();
  cap->pathFrom = rnd;
  cap->pathDelayNs = static_cast<uint64_t>(delayMs) * 1000000ull;
  cap->pathGain = detail::DbToGain(-attenuationDb);
  return kOk;
}

int32_t SoundCard::ClearAcousticPath(const std::wstring& captureId) {
  return WithEndpoint(m_impl, captureId, kCaptureOnly, [&](Endpoint& e) {
    e.pathFrom.reset();
    e.pathGain = 0;
    return kOk;
  });
}

// ---- sinks ----

int32_t SoundCard::GetPlayed(const std::wstring& id, std::vector<int16_t>* samples, uint32_t* rate,
                             uint16_t* channels) {
  if (!samples) return kErrPointer;
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) {
    size_t limit = e.playedLimit * e.Channels();
    size_t skip = e.played.size() > limit ? e.played.size() - limit : 0;
    samples->assign(e.played.begin() + skip, e.played.end());
    if (rate) *rate = e.Rate();
    if (channels) *channels = static_cast<uint16_t>(e.Channels());
    return kOk;
  });
}

int32_t SoundCard::ClearPlayed(const std::wstring& id) {
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) {
    e.played.clear();
    return kOk;
  });
}

int32_t SoundCard::SetPlayedHistoryLimit(const std::wstring& id, uint32_t seconds) {
  if (seconds == 0 || seconds > 3600) return kErrInvalidArg;
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) {
    e.playedLimit = static_cast<size_t>(e.Rate()) * seconds;
    return kOk;
  });
}

int32_t SoundCard::StartWavSink(const std::wstring& id, const std::string& path) {
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) {
    auto w = std::make_unique<WavWriter>();
    WavClock clock = m_impl->m_micClock;
    clock.hasFirstFrame = true;
    clock.firstFrameNs = m_impl->ClockNsOf(detail::NsOf(e.committed, e.Rate()));
    w->SetClock(clock);
    if (!w->Open(path, e.Rate(), static_cast<uint16_t>(e.Channels()), true)) return kErrFail;
    e.wav = std::move(w);
    return kOk;
  });
}

int32_t SoundCard::StopWavSink(const std::wstring& id) {
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) {
    e.wav.reset();
    return kOk;
  });
}

// ---- faults ----

void SoundCard::InjectFault(Fault fault, int count, const std::wstring& id) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  m_impl->m_faults.push_back({fault, count, id});
}

int32_t SoundCard::FreezePlayCursor(const std::wstring& id, bool frozen) {
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) {
    for (detail::RenderStream* s : e.renders) {
      if (s->frozen == frozen) continue;
      s->frozen = frozen;
      s->anchorEp = e.committed;
      s->anchorFrames = s->framesDone;
    }
    return kOk;
  });
}

int32_t SoundCard::LoseRenderBuffers(const std::wstring& id) {
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) {
    for (detail::RenderStream* s : e.renders) {
      s->lost = true;
      s->playing = false;
    }
    return kOk;
  });
}

void SoundCard::ClearFaults() {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  m_impl->m_faults.clear();
}

SoundCard::Counters SoundCard::GetCounters() {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  return m_impl->m_counters;
}

LegacyMixer& SoundCard::Mixer() { return m_impl->m_mixer; }

}  // namespace sound
}  // namespace platform
