// Endpoint and session volume and mute, ducking, and the capture topology's level and AGC parts.
#include "platform/sound/card_internal.h"

namespace platform {
namespace sound {

using detail::CardImpl;
using detail::Endpoint;

// ---- controls ----

int32_t SoundCard::GetEndpointVolume(const std::wstring& id, float* scalar) {
  if (!scalar) return kErrPointer;
  return WithEndpoint(m_impl, id, kAnyFlow, [&](Endpoint& e) { *scalar = e.volume; return kOk; });
}

int32_t SoundCard::SetEndpointVolume(const std::wstring& id, float scalar) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too.
  if (!(scalar >= 0.0f && scalar <= 1.0f)) return kErrInvalidArg;
  return WithEndpoint(m_impl, id, kAnyFlow, [&](Endpoint& e) {
    e.volume = scalar;
    // The value is also kept in the endpoint, where GetEndpointVolume reads it, while the server
    // applies it to the sound. The link only queues the request, so holding the card lock here
    // never means waiting for the server.
    if (e.server && m_impl->m_server) m_impl->m_server->SetVolume(e.info.flow, e.serverName, scalar);
    return kOk;
  });
}

int32_t SoundCard::GetEndpointMute(const std::wstring& id, bool* muted) {
  if (!muted) return kErrPointer;
  return WithEndpoint(m_impl, id, kAnyFlow, [&](Endpoint& e) { *muted = e.mute; return kOk; });
}

int32_t SoundCard::SetEndpointMute(const std::wstring& id, bool muted) {
  return WithEndpoint(m_impl, id, kAnyFlow, [&](Endpoint& e) {
    e.mute = muted;
    if (e.server && m_impl->m_server) m_impl->m_server->SetMute(e.info.flow, e.serverName, muted);
    return kOk;
  });
}

// Session settings are for playback endpoints only: a capture id gives kErrInvalidArg, an unknown
// id kErrNotFound.
int32_t SoundCard::GetSessionVolume(const std::wstring& id, float* scalar) {
  if (!scalar) return kErrPointer;
  return WithEndpoint(m_impl, id, kRenderOnly, [&](Endpoint& e) { *scalar = e.sessionVolume; return kOk; });
}

int32_t SoundCard::SetSessionVolume(const std::wstring& id, float scalar) {
  if (!(scalar >= 0.0f && scalar <= 1.0f)) return kErrInvalidArg;
  // WithEndpoint syncs before it runs the lambda, so frames already due are dealt with at the
  // former volume.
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
    // SetLevelAllChannels changes only the levels table, so the copied levelDb has to be replaced
    // by the live value. Channel 0 stands for the whole part, which requires a row with at least
    // one channel for each part.
    for (size_t i = 0; i < parts->size(); ++i) (*parts)[i].levelDb = e.levels[i][0];
    return kOk;
  });
}

// Does its own lookup instead of using WithEndpoint, so an unknown id gives kErrInvalidArg here,
// the same as an index out of range. The index is checked only now: the PartLevel made from it
// uses it unchecked, so the endpoint's topology must not shrink afterwards.
int32_t SoundCard::ActivatePartLevel(const std::wstring& id, int index, std::unique_ptr<PartLevel>* out) {
  if (!out) return kErrPointer;
  out->reset();
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->Find(id);
  if (!ep || index < 0 || index >= static_cast<int>(ep->topology.size())) return kErrInvalidArg;
  if (m_impl->TakeFault(Fault::kActivate, id)) return kErrFail;
  // A part that exists but has no level control is told apart from a wrong index by its own error
  // code.
  if (!ep->topology[index].hasLevel) return kErrNoInterface;
  out->reset(new PartLevel(ep, index));
  return kOk;
}

// Follows the same steps as ActivatePartLevel, with hasAgc deciding whether the part offers the
// control.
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
  // The channel count of the part bounds the index into its row of levels, so the two must agree.
  if (channel < 0 || channel >= m_ep->topology[m_index].channels) return kErrInvalidArg;
  *db = m_ep->levels[m_index][channel];
  return kOk;
}

int32_t PartLevel::SetLevelAllChannels(float db) {
  CardImpl* card = m_ep->card;
  std::lock_guard<std::mutex> g(card->m_mu);
  const TopologyPart& p = m_ep->topology[m_index];
  // The limits are inclusive and NaN is refused. The level is stored as given, without rounding it
  // to the part's stepDb.
  if (!(db >= p.minDb && db <= p.maxDb)) return kErrInvalidArg;
  // Brings the streams up to the clock first, so that the new level does not reach back over time
  // already passed.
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
  // The flag lives in the endpoint's topology, so GetTopology and other PartAgc objects for the
  // same part see the change.
  m_ep->topology[m_index].agcOn = on;
  return kOk;
}

}  // namespace sound
}  // namespace platform
