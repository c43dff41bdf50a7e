// The link to a PulseAudio server (libpulse, on a thread of its own with libpulse's plain main
// loop): the server's sinks and sources and their changes, and one server stream per card stream.
//
// Requests of the card arrive through a queue and a wake-up of the main loop, so no caller waits
// for the server. The server's data moves on this thread, into and out of the card's rings (the
// card's Server* operations, which take the card lock). A connection that fails or breaks is
// tried again every half second.
#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/sound/card_internal.h"
#include "platform/thread.h"

namespace platform {
namespace sound {
namespace detail {
namespace {

constexpr pa_usec_t kRetryUs = 500000;
constexpr pa_usec_t kPlaybackTargetUs = 20000;  // what the server holds of our playback
constexpr pa_usec_t kCaptureFragmentUs = 10000;

float VolumeScalar(const pa_cvolume& v) {
  const float s = static_cast<float>(pa_cvolume_avg(&v)) / PA_VOLUME_NORM;
  return s > 1.0f ? 1.0f : s;
}

class PulseLink final : public ServerLink {
 public:
  PulseLink(CardImpl* card, std::string server) : m_card(card), m_server(std::move(server)) {
    m_loop = pa_mainloop_new();
    if (!m_loop) return;  // never ready
    m_api = pa_mainloop_get_api(m_loop);
    m_running = m_thread.Start([this] { return Run(); });
  }

  ~PulseLink() override {
    if (m_loop) pa_mainloop_free(m_loop);
  }

  // Ends the thread; false when it did not end in time (logged and left running, with this link).
  bool Stop() {
    if (!m_running) return true;
    m_quit.store(true);
    pa_mainloop_wakeup(m_loop);
    if (m_thread.Join(5000)) return true;
    OutputDebugText("sound server: the link's thread did not end within 5 s; left running\n");
    m_thread.Detach();
    return false;
  }

  bool WaitReady(uint32_t timeoutMs) override {
    std::unique_lock<std::mutex> lk(m_mu);
    return m_readyCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return m_ready; });
  }

  bool Connected() const override {
    std::lock_guard<std::mutex> g(m_mu);
    return m_ready;
  }

  void OpenStream(const std::shared_ptr<ServerStream>& s) override {
    Post({Cmd::kOpen, s, Flow::kRender, {}, 0, false});
  }
  void CloseStream(const std::shared_ptr<ServerStream>& s) override {
    Post({Cmd::kClose, s, Flow::kRender, {}, 0, false});
  }
  void SetVolume(Flow flow, const std::string& device, float scalar) override {
    Post({Cmd::kVolume, nullptr, flow, device, scalar, false});
  }
  void SetMute(Flow flow, const std::string& device, bool muted) override {
    Post({Cmd::kMute, nullptr, flow, device, 0, muted});
  }

 private:
  struct Cmd {
    enum Kind { kOpen, kClose, kVolume, kMute } kind;
    std::shared_ptr<ServerStream> stream;
    Flow flow;
    std::string device;
    float volume;
    bool mute;
  };
  // What the link knows of one sink or source (by its index on the server).
  struct Device {
    std::string name;
    std::string monitor;  // sinks: their monitor source
    int channels = 2;
  };

  void Post(Cmd c) {
    if (!m_running) return;
    {
      std::lock_guard<std::mutex> g(m_mu);
      m_cmds.push_back(std::move(c));
    }
    pa_mainloop_wakeup(m_loop);
  }

  int Run() {
    SetCurrentThreadName("nv-soundserver");
    Connect();
    while (!m_quit.load()) {
      RunCommands();
      // The loop's prepare step empties its wake-up pipe, so a Post or Stop that came after the
      // commands were taken would be lost there and the poll would sleep until the server next
      // speaks (never, on an idle connection): look once more, and wake the poll if so.
      if (pa_mainloop_prepare(m_loop, -1) < 0) break;
      if (m_quit.load() || Pending()) pa_mainloop_wakeup(m_loop);
      if (pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0) break;
    }
    Disconnect(false);
    if (m_retry) m_api->time_free(m_retry);
    m_retry = nullptr;
    return 0;
  }

  bool Pending() const {
    std::lock_guard<std::mutex> g(m_mu);
    return !m_cmds.empty();
  }

  void RunCommands() {
    std::deque<Cmd> cmds;
    {
      std::lock_guard<std::mutex> g(m_mu);
      cmds.swap(m_cmds);
    }
    for (Cmd& c : cmds) {
      switch (c.kind) {
        case Cmd::kOpen:
          Open(c.stream);
          break;
        case Cmd::kClose:
          Close(c.stream.get());
          break;
        case Cmd::kVolume:
          Volume(c.flow, c.device, c.volume);
          break;
        case Cmd::kMute:
          Mute(c.flow, c.device, c.mute);
          break;
      }
    }
  }

  // ---- the connection ----

  void Connect() {
    m_ctx = pa_context_new(m_api, "NimbrelVoice");
    if (!m_ctx) return Retry();
    pa_context_set_state_callback(m_ctx, &PulseLink::OnContextState, this);
    if (pa_context_connect(m_ctx, m_server.empty() ? nullptr : m_server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      Lost();
  }

  void Retry() {
    if (m_quit.load()) return;
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, kRetryUs);
    if (m_retry)
      m_api->time_restart(m_retry, &tv);
    else
      m_retry = m_api->time_new(m_api, &tv, &PulseLink::OnRetry, this);
  }

  static void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<PulseLink*>(self)->Connect();
  }

  // The connection is gone (or never came): the card's server endpoints turn not present, every
  // server stream goes, and a new try is due.
  void Lost() {
    const bool was = Disconnect(true);
    if (was) OutputDebugText("sound server: connection lost; trying again\n");
    Retry();
  }

  // Returns whether the link was ready.
  bool Disconnect(bool tellCard) {
    for (auto& s : m_streams) DropStream(s.get());
    m_streams.clear();
    if (m_ctx) {
      pa_context_set_state_callback(m_ctx, nullptr, nullptr);
      pa_context_set_subscribe_callback(m_ctx, nullptr, nullptr);
      pa_context_disconnect(m_ctx);
      pa_context_unref(m_ctx);
      m_ctx = nullptr;
    }
    m_sinks.clear();
    m_sources.clear();
    bool was;
    {
      std::lock_guard<std::mutex> g(m_mu);
      was = m_ready;
      m_ready = false;
    }
    if (tellCard) m_card->ServerLost();
    return was;
  }

  static void OnContextState(pa_context* c, void* self) {
    auto* l = static_cast<PulseLink*>(self);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        l->OnReady();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        l->Lost();
        break;
      default:
        break;
    }
  }

  void OnReady() {
    pa_context_set_subscribe_callback(m_ctx, &PulseLink::OnEvent, this);
    Drop(pa_context_subscribe(
        m_ctx,
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr));
    // The lists, then the defaults; the link is ready when the defaults have arrived.
    Drop(pa_context_get_sink_info_list(m_ctx, &PulseLink::OnSink, this));
    Drop(pa_context_get_source_info_list(m_ctx, &PulseLink::OnSource, this));
    Drop(pa_context_get_server_info(m_ctx, &PulseLink::OnServerInfo, this));
  }

  static void Drop(pa_operation* o) {
    if (o) pa_operation_unref(o);
  }

  static void OnSink(pa_context*, const pa_sink_info* i, int eol, void* self) {
    if (eol || !i) return;
    auto* l = static_cast<PulseLink*>(self);
    Device& d = l->m_sinks[i->index];
    d.name = i->name ? i->name : "";
    d.monitor = i->monitor_source_name ? i->monitor_source_name : "";
    d.channels = i->sample_spec.channels;
    l->m_card->ServerEndpointSeen(Flow::kRender, d.name, WideFromUtf8(i->description ? i->description : i->name),
                                  i->sample_spec.rate, i->sample_spec.channels, VolumeScalar(i->volume), i->mute != 0);
  }

  static void OnSource(pa_context*, const pa_source_info* i, int eol, void* self) {
    if (eol || !i) return;
    if (i->monitor_of_sink != PA_INVALID_INDEX) return;  // what a sink plays is the loopback's
    auto* l = static_cast<PulseLink*>(self);
    Device& d = l->m_sources[i->index];
    d.name = i->name ? i->name : "";
    d.channels = i->sample_spec.channels;
    l->m_card->ServerEndpointSeen(Flow::kCapture, d.name, WideFromUtf8(i->description ? i->description : i->name),
                                  i->sample_spec.rate, i->sample_spec.channels, VolumeScalar(i->volume), i->mute != 0);
  }

  static void OnServerInfo(pa_context*, const pa_server_info* i, void* self) {
    auto* l = static_cast<PulseLink*>(self);
    if (i)
      l->m_card->ServerDefaultsSeen(i->default_sink_name ? i->default_sink_name : "",
                                    i->default_source_name ? i->default_source_name : "");
    {
      std::lock_guard<std::mutex> g(l->m_mu);
      l->m_ready = true;
    }
    l->m_readyCv.notify_all();
  }

  static void OnEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* self) {
    auto* l = static_cast<PulseLink*>(self);
    const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      Drop(pa_context_get_server_info(c, &PulseLink::OnServerInfo, self));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      const bool sink = facility == PA_SUBSCRIPTION_EVENT_SINK;
      auto& known = sink ? l->m_sinks : l->m_sources;
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto it = known.find(index);
        if (it == known.end()) return;
        const std::string name = it->second.name;
        known.erase(it);
        l->m_card->ServerEndpointGone(sink ? Flow::kRender : Flow::kCapture, name);
      } else if (sink) {
        Drop(pa_context_get_sink_info_by_index(c, index, &PulseLink::OnSink, self));
      } else {
        Drop(pa_context_get_source_info_by_index(c, index, &PulseLink::OnSource, self));
      }
    }
  }

  // ---- streams ----

  void Open(const std::shared_ptr<ServerStream>& ss) {
    if (!ss->render && !ss->capture && !ss->loopback) return;  // closed before it opened
    if (!m_ctx || pa_context_get_state(m_ctx) != PA_CONTEXT_READY) {
      m_card->ServerStreamFailed(*ss);
      return;
    }
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = ss->format.sampleRate;
    spec.channels = static_cast<uint8_t>(ss->format.channels);
    const char* what = ss->kind == ServerStream::Kind::kPlayback ? "voice playback"
                       : ss->kind == ServerStream::Kind::kRecord ? "voice capture"
                                                                 : "playback loopback";
    pa_stream* s = pa_stream_new(m_ctx, what, &spec, nullptr);
    if (!s) {
      m_card->ServerStreamFailed(*ss);
      return;
    }
    ss->handle = s;
    m_streams.push_back(ss);
    pa_stream_set_state_callback(s, &PulseLink::OnStreamState, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    int r;
    if (ss->kind == ServerStream::Kind::kPlayback) {
      attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPlaybackTargetUs, &spec));
      pa_stream_set_write_callback(s, &PulseLink::OnWritable, this);
      r = pa_stream_connect_playback(s, ss->device.c_str(), &attr, flags, nullptr, nullptr);
    } else {
      attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kCaptureFragmentUs, &spec));
      pa_stream_set_read_callback(s, &PulseLink::OnReadable, this);
      std::string device = ss->device;
      if (ss->kind == ServerStream::Kind::kMonitor) {
        device += ".monitor";
        for (auto& kv : m_sinks)
          if (kv.second.name == ss->device && !kv.second.monitor.empty()) device = kv.second.monitor;
      }
      r = pa_stream_connect_record(s, device.c_str(), &attr, flags);
    }
    if (r < 0) {
      Close(ss.get());
      m_card->ServerStreamFailed(*ss);
    }
  }

  ServerStream* StreamOf(pa_stream* s) {
    for (auto& ss : m_streams)
      if (ss->handle == s) return ss.get();
    return nullptr;
  }

  static void OnStreamState(pa_stream* s, void* self) {
    auto* l = static_cast<PulseLink*>(self);
    ServerStream* ss = l->StreamOf(s);
    if (!ss || pa_stream_get_state(s) != PA_STREAM_FAILED) return;
    // The card's stream breaks (its sink or source went away); its owner opens a new one.
    ss->latencyUs.store(-1);
    l->m_card->ServerStreamFailed(*ss);
  }

  static void OnWritable(pa_stream* s, size_t nbytes, void* self) {
    auto* l = static_cast<PulseLink*>(self);
    ServerStream* ss = l->StreamOf(s);
    if (!ss || nbytes == 0) return;
    if (l->m_scratch.size() < nbytes) l->m_scratch.resize(nbytes);  // grows to the largest request, once
    l->m_card->ServerPull(*ss, l->m_scratch.data(), nbytes);
    pa_stream_write(s, l->m_scratch.data(), nbytes, nullptr, 0, PA_SEEK_RELATIVE);
    NoteLatency(s, ss);
  }

  static void OnReadable(pa_stream* s, size_t, void* self) {
    auto* l = static_cast<PulseLink*>(self);
    ServerStream* ss = l->StreamOf(s);
    if (!ss) return;
    const void* data = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &n) < 0) return;
      if (n == 0) break;                                                 // nothing yet
      l->m_card->ServerPush(*ss, static_cast<const uint8_t*>(data), n);  // null data: a hole
      pa_stream_drop(s);
    }
    NoteLatency(s, ss);
  }

  static void NoteLatency(pa_stream* s, ServerStream* ss) {
    pa_usec_t us = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &us, &negative) == 0) ss->latencyUs.store(negative ? 0 : static_cast<int64_t>(us));
  }

  // Disconnects the server stream; its card stream is left as it is.
  void DropStream(ServerStream* ss) {
    auto* s = static_cast<pa_stream*>(ss->handle);
    if (!s) return;
    ss->handle = nullptr;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }

  void Close(ServerStream* ss) {
    DropStream(ss);
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it)
      if (it->get() == ss) {
        m_streams.erase(it);
        break;
      }
  }

  // ---- controls ----

  const Device* Find(Flow flow, const std::string& name) const {
    for (auto& kv : flow == Flow::kRender ? m_sinks : m_sources)
      if (kv.second.name == name) return &kv.second;
    return nullptr;
  }

  void Volume(Flow flow, const std::string& name, float scalar) {
    const Device* d = Find(flow, name);
    if (!m_ctx || !d) return;
    pa_cvolume v;
    pa_cvolume_set(&v, static_cast<unsigned>(d->channels),
                   static_cast<pa_volume_t>(scalar * static_cast<float>(PA_VOLUME_NORM) + 0.5f));
    Drop(flow == Flow::kRender ? pa_context_set_sink_volume_by_name(m_ctx, name.c_str(), &v, nullptr, nullptr)
                               : pa_context_set_source_volume_by_name(m_ctx, name.c_str(), &v, nullptr, nullptr));
  }

  void Mute(Flow flow, const std::string& name, bool muted) {
    if (!m_ctx || !Find(flow, name)) return;
    Drop(flow == Flow::kRender ? pa_context_set_sink_mute_by_name(m_ctx, name.c_str(), muted, nullptr, nullptr)
                               : pa_context_set_source_mute_by_name(m_ctx, name.c_str(), muted, nullptr, nullptr));
  }

  CardImpl* m_card;
  const std::string m_server;
  pa_mainloop* m_loop = nullptr;
  pa_mainloop_api* m_api = nullptr;
  pa_context* m_ctx = nullptr;
  pa_time_event* m_retry = nullptr;
  std::map<uint32_t, Device> m_sinks, m_sources;
  std::vector<std::shared_ptr<ServerStream>> m_streams;  // open on the server (this thread only)
  std::vector<uint8_t> m_scratch;                        // what a playback stream asks for

  mutable std::mutex m_mu;  // m_cmds, m_ready
  std::condition_variable m_readyCv;
  std::deque<Cmd> m_cmds;
  bool m_ready = false;
  std::atomic<bool> m_quit{false};
  bool m_running = false;
  Thread m_thread;
};

// The card's handle of a link: a link whose thread does not end is left to that thread, never
// freed under it.
class PulseLinkOwner final : public ServerLink {
 public:
  explicit PulseLinkOwner(PulseLink* link) : m_link(link) {}
  ~PulseLinkOwner() override {
    if (m_link->Stop()) delete m_link;
  }
  bool WaitReady(uint32_t timeoutMs) override { return m_link->WaitReady(timeoutMs); }
  bool Connected() const override { return m_link->Connected(); }
  void OpenStream(const std::shared_ptr<ServerStream>& s) override { m_link->OpenStream(s); }
  void CloseStream(const std::shared_ptr<ServerStream>& s) override { m_link->CloseStream(s); }
  void SetVolume(Flow flow, const std::string& device, float scalar) override {
    m_link->SetVolume(flow, device, scalar);
  }
  void SetMute(Flow flow, const std::string& device, bool muted) override { m_link->SetMute(flow, device, muted); }

 private:
  PulseLink* m_link;
};

}  // namespace

std::unique_ptr<ServerLink> NewPulseLink(CardImpl* card, const std::string& server) {
  return std::make_unique<PulseLinkOwner>(new PulseLink(card, server));
}

}  // namespace detail
}  // namespace sound
}  // namespace platform
