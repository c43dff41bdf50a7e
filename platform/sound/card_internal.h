// The virtual sound card's inner parts, shared by its files: the endpoints and their capture
// sources, the buffer streams, the loopback clients, and the card's state (CardImpl) with the
// timeline that moves every stream on the platform clock. Nothing outside platform/sound/card*.cpp
// includes this.
#pragma once
#include <atomic>
#include <algorithm>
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
#include "platform/sound/rate_converter.h"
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
template <typename Sample>
inline void AddFrame(const Sample* in, int inCh, float* out, int outCh, float gain) {
  if (outCh == 1 && inCh > 1) {
    float sum = 0;
    for (int c = 0; c < inCh; ++c) sum += in[c];
    out[0] += sum / inCh * gain;
    return;
  }
  for (int c = 0; c < outCh; ++c) out[c] += in[c % inCh] * gain;
}

// A stream that a sound server carries for one of the card's streams (server endpoints only).
// The card's side (the stream pointers, under the card lock) says whose ring the server's data
// moves; the server link's thread alone touches `handle`.
struct ServerStream {
  enum class Kind { kPlayback, kRecord, kMonitor };
  Kind kind = Kind::kPlayback;
  std::string device;  // the server's name of the sink or source
  WaveFormat format;   // 16-bit PCM at the stream's rate and channels
  RenderStream* render = nullptr;
  CaptureStream* capture = nullptr;
  LoopbackState* loopback = nullptr;
  std::atomic<int64_t> latencyUs{-1};  // what the server holds of it, as it last reported
  void* handle = nullptr;
};

// The card's way to a sound server (pulse_server.cpp): every call only queues its request for
// the link's own thread, so that no caller ever waits for the server. The link's thread calls
// the card's Server* operations, which take the card lock; the link never holds its own lock
// while it does.
class ServerLink {
 public:
  virtual ~ServerLink() = default;
  // Waits until the server's endpoints are known; false on time-out (the link keeps trying).
  virtual bool WaitReady(uint32_t timeoutMs) = 0;
  virtual bool Connected() const = 0;
  virtual void OpenStream(const std::shared_ptr<ServerStream>& s) = 0;
  virtual void CloseStream(const std::shared_ptr<ServerStream>& s) = 0;
  virtual void SetVolume(Flow flow, const std::string& device, float scalar) = 0;
  virtual void SetMute(Flow flow, const std::string& device, bool muted) = 0;
};

// The link to a PulseAudio server ("" names the default one).
std::unique_ptr<ServerLink> NewPulseLink(CardImpl* card, const std::string& server);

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
  // A clip or queue at another rate than the stream's goes through the converter, which reads
  // from feedPos (clip frame) on; it starts anew (at pos) when not primed.
  RateConverter converter;
  bool primed = false;
  uint64_t feedPos = 0;
  std::vector<float> converted;
  size_t mostFrames = 0;  // the most frames a Generate call asks (ReserveFrames)

  void Reset(Kind k) {
    kind = k;
    clip.reset();
    queue.clear();
    phase = 0;
    pos = 0;
    frac = 0;
    consumed = 0;
    outRate = 0;
    primed = false;
  }

  // The clip position in frames since it was set (loops unrolled), fractions included.
  double ClipPosition() const { return static_cast<double>(consumed) + (outRate ? static_cast<double>(frac) / outRate : 0.0); }

  void Step(uint32_t srcRate, uint32_t rate, uint64_t* consumed);
  // The most frames one Generate call will ask for: converting allocates nothing up to that.
  void ReserveFrames(size_t frames) { mostFrames = std::max(mostFrames, frames); }
  // Converts `frames` frames of the clip or queue to `rate`; false when the converter cannot.
  bool Convert(int16_t* out, size_t frames, uint32_t srcRate, uint32_t rate, uint16_t ch);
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
  // A sound server's endpoint (its name there): its streams move on the server's timing, not on
  // the card's timeline, and the server applies its volume and mute.
  bool server = false;
  std::string serverName;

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
  std::shared_ptr<ServerStream> server;  // on a server endpoint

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
  // At another rate than the endpoint's the stream goes through the converter, which reads the
  // ring from stream frame convFeed on; it starts anew when the next endpoint frame or the anchor
  // is not the one it left off at.
  RateConverter converter;
  std::vector<float> converted;
  uint64_t convFeed = 0;
  uint64_t convNextEp = UINT64_MAX;
  uint64_t convAnchorEp = 0, convAnchorFrames = 0;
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
  std::shared_ptr<ServerStream> server;  // on a server endpoint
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
  // Adds endpoint frames [e0, e1) of a stream at another rate to ep.acc; false when it cannot.
  bool MixConverted(Endpoint& ep, RenderStream& s, uint64_t e0, uint64_t e1, float gain);
  void PushHistory(Endpoint& ep, const int16_t* frames, size_t n);
  void AdvanceCapture(Endpoint& ep);
  void AddEcho(Endpoint& ep, CaptureStream& s, int16_t* out, size_t n, uint64_t firstFrame);

  // A new listed endpoint (reported as added; the first active one of its flow becomes default).
  std::shared_ptr<Endpoint> Add(const EndpointDesc& desc);
  // A new state (reported); an endpoint that leaves the active state breaks its streams and
  // hands its default roles on.
  void SetState(const std::shared_ptr<Endpoint>& ep, uint32_t state);
  // The endpoint becomes default for the roles of the mask (bit 1 << role), each change reported.
  void SetDefault(const std::shared_ptr<Endpoint>& ep, uint32_t roleMask);
  std::shared_ptr<Endpoint> Find(const std::wstring& id);
  std::shared_ptr<Endpoint> FindGuid(Flow flow, const Guid& g);
  std::shared_ptr<Endpoint> Default(Flow flow, Role role);
  void ChooseDefaults(Flow flow, const std::shared_ptr<Endpoint>& gone);
  void Queue(Note n);
  bool TakeFault(Fault f, const std::wstring& id);
  void Break(Endpoint& ep);
  void DeliverOne(std::unique_lock<std::mutex>& lk);
  int NotifyThread();

  // ---- the sound server (card_server.cpp) ----
  // Caller holds m_mu. A new server stream for the card's stream, opened by the link; false
  // without a link.
  bool AttachServer(RenderStream& s);
  bool AttachServer(CaptureStream& s);
  bool AttachServer(LoopbackState& s);
  // Caller holds m_mu: the stream goes, and its server stream with it.
  void DetachServer(std::shared_ptr<ServerStream>& ss);
  // Called by the link's thread, without the card lock.
  void ServerEndpointSeen(Flow flow, const std::string& name, const std::wstring& description, uint32_t rate,
                          int channels, float volume, bool muted);
  void ServerEndpointGone(Flow flow, const std::string& name);
  void ServerDefaultsSeen(const std::string& sink, const std::string& source);
  void ServerLost();
  void ServerStreamFailed(ServerStream& ss);
  // Fills `bytes` for the server from the render stream's ring (silence while it does not play).
  void ServerPull(ServerStream& ss, uint8_t* out, size_t bytes);
  // What the server captured (null: a gap of silence) into the capture ring or loopback packets.
  void ServerPush(ServerStream& ss, const uint8_t* data, size_t bytes);
  std::shared_ptr<Endpoint> FindServer(Flow flow, const std::string& name);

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
  std::unique_ptr<ServerLink> m_server;  // set while the card stands for a sound server
  std::vector<int16_t> m_pushScratch;    // the server's captured samples for a loopback client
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
