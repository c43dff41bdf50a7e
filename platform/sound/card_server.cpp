// The card's side of a sound server: the server's endpoints in the card's registry, and the data
// of the server's streams moved into and out of the card's rings.
#include <algorithm>

#include "platform/sound/card_internal.h"

namespace platform {
namespace sound {

namespace detail {

namespace {

// A GUID made from the flow and the server's name of the endpoint, so that an endpoint keeps its
// GUID (and id) when the server comes back.
Guid ServerGuid(Flow flow, const std::string& name) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  // The flow goes into the hash so that a playback and a capture endpoint of the same name get
  // different GUIDs.
  h = (h ^ static_cast<unsigned>(flow)) * 1099511628211ull;
  Guid g;
  g.data1 = 0x4E565341u;  // "NVSA"
  g.data2 = static_cast<uint16_t>(h >> 48);
  // Twelve bits of the hash below a fixed top digit of 4: 0xABC gives 0x4ABC.
  g.data3 = static_cast<uint16_t>(0x4000 | ((h >> 36) & 0x0FFF));
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(h >> (8 * i));
  // Fixes the top two bits to 10 and keeps six bits of the hash: 0xF7 becomes 0xB7.
  g.data4[0] = static_cast<uint8_t>(0x80 | (g.data4[0] & 0x3F));
  return g;
}

// Above two channels the lowest bits are set, one for each channel: 6 gives 0x3F. The caller keeps
// the count between 1 and 8.
uint32_t ChannelMask(int channels) {
  if (channels == 1) return 0x4;
  if (channels == 2) return 0x3;
  return (1u << channels) - 1;
}

}  // namespace

// Goes by the server's name in whatever state, so an endpoint that went away is found again
// instead of being added twice.
std::shared_ptr<Endpoint> CardImpl::FindServer(Flow flow, const std::string& name) {
  for (auto& e : m_endpoints)
    if (e->listed && e->server && e->info.flow == flow && e->serverName == name) return e;
  return nullptr;
}

namespace {

// A server stream of the card stream `s` (which the server stream's pointer `mine` names).
template <class Stream>
bool Attach(ServerLink* link, Stream& s, ServerStream::Kind kind, Stream* ServerStream::*mine) {
  if (!link) return false;
  auto ss = std::make_shared<ServerStream>();
  ss->kind = kind;
  ss->device = s.ep->serverName;
  // The server side carries plain PCM whatever sample type a loopback client chose; Feed converts
  // later.
  ss->format = PcmFormat(s.format.sampleRate, s.format.channels);
  (*ss).*mine = &s;
  // Both objects point to each other before the link gets the stream.
  s.server = ss;
  link->OpenStream(ss);
  return true;
}

}  // namespace

bool CardImpl::AttachServer(RenderStream& s) {
  return Attach(m_server.get(), s, ServerStream::Kind::kPlayback, &ServerStream::render);
}

bool CardImpl::AttachServer(CaptureStream& s) {
  return Attach(m_server.get(), s, ServerStream::Kind::kRecord, &ServerStream::capture);
}

bool CardImpl::AttachServer(LoopbackState& s) {
  return Attach(m_server.get(), s, ServerStream::Kind::kMonitor, &ServerStream::loopback);
}

// The link may still hold the server stream after the card's stream is gone. With the pointers
// cleared under the lock, ServerPull then gives silence and ServerPush drops its data. Null is
// allowed.
void CardImpl::DetachServer(std::shared_ptr<ServerStream>& ss) {
  if (!ss) return;
  ss->render = nullptr;
  ss->capture = nullptr;
  ss->loopback = nullptr;
  if (m_server) m_server->CloseStream(ss);
  ss.reset();
}

// Adds an endpoint the server reports, or brings a known one up to date; repeated reports are
// normal. It takes the card lock itself, so the caller must not hold it.
void CardImpl::ServerEndpointSeen(Flow flow, const std::string& name, const std::wstring& description, uint32_t rate,
                                  int channels, float volume, bool muted) {
  std::lock_guard<std::mutex> g(m_mu);
  // LeaveSoundServer takes the link out of m_server before ending its thread, so late reports stop
  // here.
  if (!m_server) return;
  if (rate < 8000 || rate > 384000) rate = 48000;
  channels = std::max(1, std::min(channels, 8));
  const WaveFormat mix =
      ExtensibleFormat(rate, static_cast<uint16_t>(channels), kSubFormatFloat, 32, 32, ChannelMask(channels));
  auto ep = FindServer(flow, name);
  if (!ep) {
    EndpointDesc d;
    d.flow = flow;
    d.name = description;
    d.guid = ServerGuid(flow, name);
    d.mixFormat = mix;
    d.state = kStateNotPresent;  // listed first, then made active below with the server's fields
    ep = Add(d);
    ep->server = true;
    ep->serverName = name;
  }
  ep->info.name = description;
  // Open streams were set up for the present mix format, so it changes only while the endpoint
  // isn't active.
  if (!ep->Active()) ep->info.mixFormat = mix;
  ep->volume = std::max(0.0f, std::min(volume, 1.0f));
  ep->mute = muted;
  // Comes last, so that the endpoint has its volume and format before it can become a default. For
  // a new endpoint, clients hear that it was added, then that it is active.
  if (!ep->Active()) SetState(ep, kStateActive);
}

// The endpoint stays listed as not present, and keeps its id for when the server reports it again.
void CardImpl::ServerEndpointGone(Flow flow, const std::string& name) {
  std::lock_guard<std::mutex> g(m_mu);
  auto ep = FindServer(flow, name);
  if (ep && ep->Active()) SetState(ep, kStateNotPresent);
}

void CardImpl::ServerDefaultsSeen(const std::string& sink, const std::string& source) {
  std::lock_guard<std::mutex> g(m_mu);
  auto r = FindServer(Flow::kRender, sink);
  // 0x7 selects roles 0, 1 and 2. A name that isn't known or isn't active leaves the defaults as
  // they are.
  if (r && r->Active()) SetDefault(r, 0x7);
  auto c = FindServer(Flow::kCapture, source);
  if (c && c->Active()) SetDefault(c, 0x7);
}

void CardImpl::ServerLost() {
  std::lock_guard<std::mutex> g(m_mu);
  std::vector<std::shared_ptr<Endpoint>> gone;
  for (auto& e : m_endpoints)
    if (e->listed && e->server && e->Active()) gone.push_back(e);
  // Defaults move on with each step: with two active endpoints, losing the first hands its roles
  // to the second, and losing the second clears them.
  for (auto& e : gone) SetState(e, kStateNotPresent);
}

// Breaks the one stream behind this server stream; the endpoint and its other streams go on. After
// DetachServer the pointers are null and nothing happens.
void CardImpl::ServerStreamFailed(ServerStream& ss) {
  std::lock_guard<std::mutex> g(m_mu);
  if (ss.render) {
    ss.render->broken = true;
    ss.render->playing = false;
  }
  if (ss.capture) {
    ss.capture->broken = true;
    ss.capture->capturing = false;
  }
  if (ss.loopback) {
    ss.loopback->broken = true;
    ss.loopback->started = false;
  }
}

// Fills the whole output in each case, with silence when no stream is playing. The ring is read in
// a circle, more than once around if the server asks for more than its size.
void CardImpl::ServerPull(ServerStream& ss, uint8_t* out, size_t bytes) {
  std::lock_guard<std::mutex> g(m_mu);
  RenderStream* s = ss.render;
  if (!s || !s->playing || s->broken || s->lost || s->frozen || s->size == 0) {
    std::memset(out, 0, bytes);
    return;
  }
  const uint32_t ba = s->format.blockAlign;
  // A part of a frame at the end becomes zeros: of 1003 bytes with 4-byte frames, 1000 are played.
  const size_t whole = bytes - bytes % ba;
  std::memset(out + whole, 0, bytes - whole);
  const Endpoint& ep = *s->ep;
  const float gain = s->gain * (ep.sessionMute ? 0.0f : ep.sessionVolume);
  for (size_t done = 0; done < whole;) {
    // Copies up to the end of the ring at most. With a size of 1000 and a position of 900, 300
    // bytes go as 100 and then 200.
    const size_t n = std::min<size_t>(whole - done, s->size - s->playPos);
    std::memcpy(out + done, &s->ring[s->playPos], n);
    if (gain != 1.0f) {
      // Works on 16-bit samples in the output, so the ring keeps its own data unscaled.
      for (size_t i = 0; i + 1 < n; i += 2) {
        int16_t v;
        std::memcpy(&v, out + done + i, 2);
        v = Saturate(v * gain);
        std::memcpy(out + done + i, &v, 2);
      }
    }
    s->playPos = static_cast<uint32_t>((s->playPos + n) % s->size);
    done += n;
  }
  // Silence given out by the early return isn't counted.
  s->framesDone += whole / ba;
}

// Passes recorded data to the loopback client or into the capture ring. Null data stands for a
// stretch of silence of the given length, which still moves the positions on. Data for a stream
// that isn't running is dropped.
void CardImpl::ServerPush(ServerStream& ss, const uint8_t* data, size_t bytes) {
  std::lock_guard<std::mutex> g(m_mu);
  if (LoopbackState* l = ss.loopback) {
    if (!l->started || l->broken || l->format.channels == 0) return;
    const size_t frames = bytes / (2u * l->format.channels);
    // One buffer serves all loopback streams, since the lock is held until Feed is done.
    m_pushScratch.resize(frames * l->format.channels);
    bool silent = true;
    if (data) {
      std::memcpy(m_pushScratch.data(), data, frames * 2u * l->format.channels);
      // Data that is present counts as silent when every sample is 0.
      for (int16_t v : m_pushScratch) silent = silent && v == 0;
    } else {
      std::fill(m_pushScratch.begin(), m_pushScratch.end(), int16_t(0));
    }
    l->Feed(m_pushScratch.data(), frames, silent);
    return;
  }
  CaptureStream* s = ss.capture;
  if (!s || !s->capturing || s->broken || s->size == 0) return;
  const uint32_t ba = s->format.blockAlign;
  size_t whole = bytes - bytes % ba;
  const uint64_t frames = whole / ba;
  if (whole > s->size) {
    // Older than one buffer would be overwritten anyway.
    const size_t skip = whole - s->size;
    s->capturePos = static_cast<uint32_t>((s->capturePos + skip) % s->size);
    if (data) data += skip;
    whole = s->size;
  }
  for (size_t done = 0; done < whole;) {
    const size_t n = std::min<size_t>(whole - done, s->size - s->capturePos);
    if (data)
      std::memcpy(&s->ring[s->capturePos], data + done, n);
    else
      std::memset(&s->ring[s->capturePos], 0, n);
    s->capturePos = static_cast<uint32_t>((s->capturePos + n) % s->size);
    done += n;
  }
  // Includes skipped frames, because the count was taken before the cut.
  s->framesDone += frames;
}

}  // namespace detail

using detail::CardImpl;
using detail::Endpoint;

// Replaces the card's endpoints with those of the server. The result is that of WaitReady, and the
// link stays in place even when it is false.
bool SoundCard::UseSoundServer(const std::string& server, uint32_t waitMs) {
  LeaveSoundServer();
  detail::ServerLink* link = nullptr;
  {
    std::lock_guard<std::mutex> g(m_impl->m_mu);
    m_impl->Sync();
    for (auto& e : m_impl->m_endpoints) {
      // Streams opened before the switch end here, since their endpoints are no longer listed.
      if (e->listed && e->Active()) m_impl->Break(*e);
      e->listed = false;
    }
    for (auto& f : m_impl->m_defaults)
      for (auto& r : f) r.reset();
    // Made under the lock, so reports from the link wait until m_server is set and aren't ignored.
    m_impl->m_server = detail::NewPulseLink(m_impl, server);
    link = m_impl->m_server.get();
  }
  // Waits without the lock, which the link needs to report its endpoints.
  return link->WaitReady(waitMs);
}

void SoundCard::LeaveSoundServer() {
  std::unique_ptr<detail::ServerLink> link;
  {
    std::lock_guard<std::mutex> g(m_impl->m_mu);
    // From here on ServerEndpointSeen ignores reports and DetachServer finds no link to call.
    link = std::move(m_impl->m_server);
  }
  if (!link) return;
  link.reset();  // ends the link's thread, which may be waiting for the card lock
  {
    // Runs after the link's thread has ended, so no server endpoint can appear behind this loop.
    std::lock_guard<std::mutex> g(m_impl->m_mu);
    for (auto& e : m_impl->m_endpoints) {
      if (!e->server || !e->listed) continue;
      if (e->Active()) m_impl->Break(*e);
      e->listed = false;
    }
  }
  ResetToDefaults();  // the card's own endpoints again
}

bool SoundCard::UsesSoundServer() {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  return m_impl->m_server != nullptr;
}

bool SoundCard::SoundServerConnected() {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  return m_impl->m_server && m_impl->m_server->Connected();
}

// The largest latency among the server streams of the flow, so 20000 and 35000 give 35000, or -1
// without such a stream. Loopback streams aren't counted.
int64_t SoundCard::ServerLatencyUs(Flow flow) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  int64_t most = -1;
  for (auto& e : m_impl->m_endpoints) {
    if (!e->server || e->info.flow != flow) continue;
    for (detail::RenderStream* s : e->renders)
      if (s->server) most = std::max<int64_t>(most, s->server->latencyUs.load());
    for (detail::CaptureStream* s : e->captures)
      if (s->server) most = std::max<int64_t>(most, s->server->latencyUs.load());
  }
  return most;
}

}  // namespace sound
}  // namespace platform
