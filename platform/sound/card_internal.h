// The virtual sound card's inner parts, shared by its files: the endpoints and their capture
// sources, the buffer streams, the loopback clients, and the card's state (CardImpl) with the
// timeline that moves every stream on the platform clock. Nothing outside platform/sound/card*.cpp
// includes this.
#pragma once
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound/card.h"
#include "platform/sound/mixer.h"
#include "platform/thread.h"

namespace platform {
namespace sound {
namespace detail {

constexpr uint64_t kNsPerSec = 1000000000ull;
// What a playback endpoint keeps of what it played, for the acoustic path.
constexpr uint32_t kHistorySeconds = 2;

// Frames of `rate` in `ns` nanoseconds, without overflow.
inline uint64_t FramesIn(uint64_t ns, uint32_t rate) {
  return (ns / kNsPerSec) * rate + ((ns % kNsPerSec) * rate) / kNsPerSec;
}
// Nanoseconds of `frames` frames of `rate`.
inline uint64_t NsOf(uint64_t frames, uint32_t rate) {
  return (frames / rate) * kNsPerSec + ((frames % rate) * kNsPerSec) / rate;
}

inline int16_t Saturate(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrint(v));
}

inline float DbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

// Adds one frame of `inCh` samples to `outCh` accumulators: equal counts map one to one, a mono
// output takes the average, otherwise output c takes input c modulo the input count.
inline void AddFrame(const int16_t* in, int inCh, float* out, int outCh, float gain) {
  if (outCh == 1 && inCh > 1) {
    float sum = 0;
    for (int c = 0; c < inCh; ++c) sum += in[c];
    out[0] += sum / inCh * gain;
    return;
  }
  for (int c = 0; c < outCh; ++c) out[c] += in[c % inCh] * gain;
}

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

  void Step(uint32_t srcRate, uint32_t rate, uint64_t* consumed);
  // `frames` frames of the source at `rate` and `ch` channels (clips and queues are resampled).
  void Generate(int16_t* out, size_t frames, uint32_t rate, uint16_t ch);
  // Moves the source on by `frames` frames at `rate` without producing them.
  void Skip(uint64_t frames, uint32_t rate);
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

}  // namespace detail

// Which flows an endpoint call accepts.
constexpr int kAnyFlow = -1;
constexpr int kRenderOnly = 0;
constexpr int kCaptureOnly = 1;

// Runs f on the listed endpoint `id` (of the given flow) under the card lock, after a sync.
template <typename F>
int32_t WithEndpoint(detail::CardImpl* card, const std::wstring& id, int flow, F f) {
  std::lock_guard<std::mutex> g(card->m_mu);
  auto ep = card->Find(id);
  if (!ep) return kErrNotFound;
  if (flow != kAnyFlow && static_cast<int>(ep->info.flow) != flow) return kErrInvalidArg;
  card->Sync();
  return f(*ep);
}

}  // namespace sound
}  // namespace platform
