// The virtual sound card: the audio hardware and system audio services of this platform.
//
// It keeps a registry of playback and capture endpoints (names, ids, DirectSound-style GUIDs,
// states, default roles) and reports their changes to registered notification clients on its
// own thread (or, when a test asks for it, only when PumpNotifications is called). It offers
// endpoint and session volume and mute, a capture topology whose level parts (microphone boost)
// act on the captured signal, looping render buffers with play and write cursors, looping
// capture buffers, and loopback clients that return what a playback endpoint played.
//
// Time: every stream moves on the platform clock (platform/clock.h). The card brings itself up
// to the clock at each call, so a test that drives the manual clock sees cursors, played audio
// and captured audio move in exact steps. A playback endpoint mixes its playing render buffers
// with their volumes at its mix rate, applies its own volume and mute, and keeps what it played
// (while any buffer plays). A capture endpoint's signal comes from its source (silence, a tone,
// a clip or WAV file, PCM pushed by a test), scaled by its volume and level parts, plus the
// optional acoustic path from a playback endpoint (delayed and attenuated).
//
// All calls are thread-safe. The card never holds its lock while it calls a client.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/types.h"
#include "platform/sound/wav.h"

namespace platform {
namespace sound {

// One part on the path from a capture endpoint back to its jack.
struct TopologyPart {
  enum class Kind { kConnector, kSubunit };
  Kind kind = Kind::kSubunit;
  std::wstring name;
  // Volume-level control in dB (its level acts on the captured signal).
  bool hasLevel = false;
  float minDb = 0.0f;
  float maxDb = 0.0f;
  float stepDb = 0.0f;
  float levelDb = 0.0f;  // initial level of every channel
  int channels = 1;
  // Automatic gain control switch (no effect on the signal).
  bool hasAgc = false;
  bool agcOn = false;
};

struct EndpointDesc {
  Flow flow = Flow::kRender;
  std::wstring name;
  std::wstring id;  // empty: one is made up
  Guid guid;        // all zero: one is made up
  uint32_t state = kStateActive;
  WaveFormat mixFormat;  // channels 0: 48000 Hz stereo 32-bit float, extensible form
  std::vector<TopologyPart> topology;
};

struct EndpointInfo {
  Flow flow = Flow::kRender;
  std::wstring id;
  std::wstring name;
  Guid guid;
  uint32_t state = 0;
  WaveFormat mixFormat;
};

// Interface ids of the notification client.
extern const Guid kIidUnknown;
extern const Guid kIidNotificationClient;

// Told about endpoint changes. Reference counted: the card holds one reference while the client
// is registered and one more for the time of each call.
class INotificationClient {
 public:
  virtual int32_t QueryInterface(const Guid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual int32_t OnDeviceStateChanged(const wchar_t* id, uint32_t newState) = 0;
  virtual int32_t OnDeviceAdded(const wchar_t* id) = 0;
  virtual int32_t OnDeviceRemoved(const wchar_t* id) = 0;
  virtual int32_t OnDefaultDeviceChanged(Flow flow, Role role, const wchar_t* id) = 0;
  virtual int32_t OnPropertyValueChanged(const wchar_t* id) = 0;

 protected:
  virtual ~INotificationClient() = default;
};

// Status bits of render and capture buffers.
constexpr uint32_t kStatusPlaying = 0x1;     // render: playing; capture: capturing
constexpr uint32_t kStatusBufferLost = 0x2;  // render only
constexpr uint32_t kStatusLooping = 0x4;
// Packet flag of a loopback capture.
constexpr uint32_t kPacketSilent = 0x2;

enum class Fault {
  kOpenDevice,    // opening a playback or capture device
  kCreateBuffer,  // creating a render or capture buffer
  kLock,          // locking a render or capture buffer
  kPosition,      // reading a buffer's cursors
  kEnumerate,     // DirectSound-style enumeration
  kActivate,      // activating an audio client or a topology control
};

namespace detail {
struct Endpoint;
struct RenderStream;
struct CaptureStream;
struct LoopbackState;
class CardImpl;
}  // namespace detail

// A looping render buffer of a playback endpoint (one second or whatever size was asked for).
class RenderBuffer {
 public:
  ~RenderBuffer();
  int32_t GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor);
  // Two parts when the region wraps. The pointers stay valid until Unlock.
  int32_t Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2);
  int32_t Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);
  // Looping playback from the current position.
  int32_t Play();
  int32_t Stop();
  int32_t GetStatus(uint32_t* status);
  int32_t Restore();
  int32_t SetCurrentPosition(uint32_t position);
  // Attenuation in hundredths of a dB, -10000..0.
  int32_t SetVolume(int32_t hundredthsDb);
  int32_t GetVolume(int32_t* hundredthsDb);
  WaveFormat Format() const;
  uint32_t Size() const;

 private:
  friend class PlaybackDevice;
  explicit RenderBuffer(std::shared_ptr<detail::RenderStream> s) : m_s(std::move(s)) {}
  std::shared_ptr<detail::RenderStream> m_s;
};

class PlaybackDevice {
 public:
  ~PlaybackDevice();
  // 16-bit PCM; more than two channels need the extensible form.
  int32_t CreateBuffer(const WaveFormat& format, uint32_t bytes, std::unique_ptr<RenderBuffer>* out);
  std::wstring EndpointId() const;

 private:
  friend class SoundCard;
  explicit PlaybackDevice(std::shared_ptr<detail::Endpoint> ep) : m_ep(std::move(ep)) {}
  std::shared_ptr<detail::Endpoint> m_ep;
};

// A looping capture buffer of a capture endpoint.
class CaptureBuffer {
 public:
  ~CaptureBuffer();
  // Looping capture.
  int32_t Start();
  int32_t Stop();
  int32_t GetStatus(uint32_t* status);
  int32_t GetCurrentPosition(uint32_t* captureCursor, uint32_t* readCursor);
  int32_t Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2);
  int32_t Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);
  WaveFormat Format() const;
  uint32_t Size() const;

 private:
  friend class CaptureDevice;
  explicit CaptureBuffer(std::shared_ptr<detail::CaptureStream> s) : m_s(std::move(s)) {}
  std::shared_ptr<detail::CaptureStream> m_s;
};

class CaptureDevice {
 public:
  ~CaptureDevice();
  int32_t CreateBuffer(const WaveFormat& format, uint32_t bytes, std::unique_ptr<CaptureBuffer>* out);
  std::wstring EndpointId() const;

 private:
  friend class SoundCard;
  explicit CaptureDevice(std::shared_ptr<detail::Endpoint> ep) : m_ep(std::move(ep)) {}
  std::shared_ptr<detail::Endpoint> m_ep;
};

// Capture service of a loopback audio client: packets of what the endpoint played.
class LoopbackCapture {
 public:
  ~LoopbackCapture();
  int32_t GetNextPacketSize(uint32_t* frames);
  // kBufferEmpty (and no data) when no packet waits. The data stays valid until ReleaseBuffer.
  int32_t GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags);
  int32_t ReleaseBuffer(uint32_t frames);

 private:
  friend class AudioClient;
  explicit LoopbackCapture(std::shared_ptr<detail::LoopbackState> s) : m_s(std::move(s)) {}
  std::shared_ptr<detail::LoopbackState> m_s;
};

// Clock service of an audio client (the client's position in frames of its format).
class AudioClock {
 public:
  ~AudioClock();
  int32_t GetPosition(uint64_t* frames);

 private:
  friend class AudioClient;
  explicit AudioClock(std::shared_ptr<detail::LoopbackState> s) : m_s(std::move(s)) {}
  std::shared_ptr<detail::LoopbackState> m_s;
};

// A shared-mode audio client of a playback endpoint, used in loopback mode.
class AudioClient {
 public:
  ~AudioClient();
  // The endpoint's mix format.
  int32_t GetMixFormat(WaveFormat* out);
  // The format must have the mix format's rate and channels; its samples may be 16, 24 or
  // 32-bit PCM or 32-bit float (the card converts). Buffer duration in 100 ns units.
  int32_t Initialize(bool loopback, int64_t bufferDuration, const WaveFormat& format);
  int32_t Start();
  int32_t Stop();
  int32_t Reset();
  int32_t GetCaptureService(std::unique_ptr<LoopbackCapture>* out);
  int32_t GetClockService(std::unique_ptr<AudioClock>* out);

 private:
  friend class SoundCard;
  explicit AudioClient(std::shared_ptr<detail::LoopbackState> s) : m_s(std::move(s)) {}
  std::shared_ptr<detail::LoopbackState> m_s;
};

// A volume-level control of a topology part.
class PartLevel {
 public:
  int32_t GetLevelRange(int channel, float* minDb, float* maxDb, float* stepDb);
  int32_t GetLevel(int channel, float* db);
  // Refused outside the part's range.
  int32_t SetLevelAllChannels(float db);
  int Channels() const;

 private:
  friend class SoundCard;
  PartLevel(std::shared_ptr<detail::Endpoint> ep, int index) : m_ep(std::move(ep)), m_index(index) {}
  std::shared_ptr<detail::Endpoint> m_ep;
  int m_index;
};

// An automatic-gain-control switch of a topology part.
class PartAgc {
 public:
  int32_t GetEnabled(bool* on);
  int32_t SetEnabled(bool on);

 private:
  friend class SoundCard;
  PartAgc(std::shared_ptr<detail::Endpoint> ep, int index) : m_ep(std::move(ep)), m_index(index) {}
  std::shared_ptr<detail::Endpoint> m_ep;
  int m_index;
};

class LegacyMixer;

class SoundCard {
 public:
  // The process-wide card, made on first use with the default endpoints: one playback endpoint
  // "Speakers (Virtual Audio)" and one capture endpoint "Microphone (Virtual Audio)" with a
  // microphone-boost part of 0..30 dB in steps of 10 dB, both default for every role.
  static SoundCard& Get();

  // ---- endpoint registry ----
  // Back to the default endpoints, sources, faults and mixer model; streams still open keep
  // working on their (now unlisted) endpoints.
  void ResetToDefaults();
  // Removes every endpoint (a machine without sound hardware).
  void RemoveAllEndpoints();
  // Adds an endpoint and returns its id; the first active endpoint of a flow becomes its
  // default for every role. Reports it as added.
  std::wstring AddEndpoint(const EndpointDesc& desc);
  // A new state reports a state change. An endpoint that leaves the active state breaks its
  // open streams; when it was a default, the default moves to the next active endpoint.
  bool SetEndpointState(const std::wstring& id, uint32_t state);
  // roleMask: bit (1 << role). Reports a default change for each role that changed.
  bool SetDefaultEndpoint(const std::wstring& id, uint32_t roleMask = 0x7);
  std::vector<EndpointInfo> ListEndpoints(Flow flow, uint32_t stateMask = kStateActive);
  bool GetEndpoint(const std::wstring& id, EndpointInfo* out);
  bool GetDefaultEndpoint(Flow flow, Role role, std::wstring* id);
  bool FindEndpointByGuid(Flow flow, const Guid& guid, std::wstring* id);

  // DirectSound-style enumeration: first the primary device (no GUID, empty module), then each
  // active endpoint of the flow with its GUID, name and endpoint id as module. The callback
  // returns false to stop. kErrFail when the enumeration fault fires.
  typedef bool (*EnumCallback)(const Guid* guid, const wchar_t* description, const wchar_t* module, void* context);
  int32_t EnumerateDirectSound(Flow flow, EnumCallback callback, void* context);

  // ---- notifications ----
  int32_t RegisterNotificationClient(INotificationClient* client);
  int32_t UnregisterNotificationClient(INotificationClient* client);
  // Manual delivery (tests): changes are queued until PumpNotifications.
  void SetManualNotifications(bool manual);
  // Delivers the queued changes on the calling thread; returns how many.
  int PumpNotifications();
  // Waits until the card's thread has delivered everything queued; false on time-out.
  bool WaitNotificationsDelivered(uint32_t timeoutMs);

  // ---- controls ----
  int32_t GetEndpointVolume(const std::wstring& id, float* scalar);
  int32_t SetEndpointVolume(const std::wstring& id, float scalar);
  int32_t GetEndpointMute(const std::wstring& id, bool* muted);
  int32_t SetEndpointMute(const std::wstring& id, bool muted);
  // This process's audio session on a playback endpoint.
  int32_t GetSessionVolume(const std::wstring& id, float* scalar);
  int32_t SetSessionVolume(const std::wstring& id, float scalar);
  int32_t GetSessionMute(const std::wstring& id, bool* muted);
  int32_t SetSessionMute(const std::wstring& id, bool muted);
  int32_t GetDuckingOptOut(const std::wstring& id, bool* optOut);
  int32_t SetDuckingOptOut(const std::wstring& id, bool optOut);
  // Capture topology, in order from the endpoint back to the jack.
  int32_t GetTopology(const std::wstring& id, std::vector<TopologyPart>* parts);
  int32_t ActivatePartLevel(const std::wstring& id, int index, std::unique_ptr<PartLevel>* out);
  int32_t ActivatePartAgc(const std::wstring& id, int index, std::unique_ptr<PartAgc>* out);

  // ---- streams ----
  // A null or all-zero GUID opens the default (console) endpoint of the flow.
  int32_t OpenPlaybackDevice(const Guid* guid, std::unique_ptr<PlaybackDevice>* out);
  int32_t OpenCaptureDevice(const Guid* guid, std::unique_ptr<CaptureDevice>* out);
  // An audio client of a playback endpoint (for loopback capture).
  int32_t ActivateAudioClient(const std::wstring& id, std::unique_ptr<AudioClient>* out);

  // ---- sources (capture endpoints) ----
  int32_t SetSourceSilence(const std::wstring& id);
  int32_t SetSourceTone(const std::wstring& id, double hz, int16_t amplitude);
  int32_t SetSourceClip(const std::wstring& id, const WavClip& clip, bool loop);
  int32_t SetSourceWav(const std::wstring& id, const std::string& path, bool loop, std::string* error);
  // Queues PCM; the first push (or one in another format) switches the source to the queue.
  // The queue plays once; when it runs dry the microphone hears silence.
  int32_t PushCapturePcm(const std::wstring& id, const int16_t* samples, size_t frames, uint32_t rate,
                         uint16_t channels);
  // Adds what the playback endpoint plays, delayed and attenuated, to the capture endpoint.
  int32_t SetAcousticPath(const std::wstring& captureId, const std::wstring& renderId, uint32_t delayMs,
                          float attenuationDb);
  int32_t ClearAcousticPath(const std::wstring& captureId);

  // ---- sinks (playback endpoints) ----
  // What the endpoint played (interleaved 16-bit at its mix rate and channels), oldest first;
  // at most the history limit (30 s unless set) is kept.
  int32_t GetPlayed(const std::wstring& id, std::vector<int16_t>* samples, uint32_t* rate, uint16_t* channels);
  int32_t ClearPlayed(const std::wstring& id);
  int32_t SetPlayedHistoryLimit(const std::wstring& id, uint32_t seconds);
  // Writes what the endpoint plays into a WAV file as it plays.
  int32_t StartWavSink(const std::wstring& id, const std::string& path);
  int32_t StopWavSink(const std::wstring& id);

  // ---- faults ----
  // The next `count` occurrences fail (on that endpoint, or on any when id is empty).
  void InjectFault(Fault fault, int count, const std::wstring& id = std::wstring());
  // Freezes (or frees) the play cursor of the render buffers open on the endpoint now.
  int32_t FreezePlayCursor(const std::wstring& id, bool frozen);
  // The render buffers open on the endpoint lose their memory until restored.
  int32_t LoseRenderBuffers(const std::wstring& id);
  void ClearFaults();

  struct Counters {
    uint64_t playbackDevicesOpened = 0;
    uint64_t renderBuffersCreated = 0;
    uint64_t captureBuffersCreated = 0;
    uint64_t audioClientsActivated = 0;
  };
  Counters GetCounters();

  // The legacy multimedia mixer model.
  LegacyMixer& Mixer();

  // ---- sound server ----
  // The card stands for a PulseAudio server (`server` in libpulse's form, e.g. "unix:/run/x/native";
  // empty: the one the environment names, PULSE_SERVER or the user's own): the server's sinks and
  // sources (monitors left out) replace the card's own endpoints, the server's defaults are the
  // card's defaults for every role, and the server's changes (a sink or source added, removed or
  // changed, a new default) are reported like the card's own. Streams on its endpoints move on
  // the server's timing with small buffers (20 ms playback target, 10 ms capture fragments); the
  // server converts rates and channels, and applies endpoint volume and mute. A server that goes
  // away turns its endpoints not present (their streams break, as an unplugged device's do); the
  // card connects again every half second and, when the server is back, the endpoints of the
  // same names turn active again with the same ids. No card call ever waits for the server.
  // True when the server answered and its endpoints were listed within waitMs; false otherwise,
  // while the card keeps trying until LeaveSoundServer.
  bool UseSoundServer(const std::string& server, uint32_t waitMs);
  // Back to the card's own endpoints, as ResetToDefaults (which leaves the server too); the
  // server's streams break.
  void LeaveSoundServer();
  bool UsesSoundServer();
  bool SoundServerConnected();
  // What the server holds of the streams open on its endpoints of the flow (playback: the
  // stream's buffer and the sink's latency; capture: the source's latency and what waits to be
  // read), the largest as last reported, in microseconds; -1 when there is none.
  int64_t ServerLatencyUs(Flow flow);

 private:
  SoundCard();
  ~SoundCard();
  detail::CardImpl* m_impl;
};

inline SoundCard& Card() { return SoundCard::Get(); }

}  // namespace sound
}  // namespace platform
