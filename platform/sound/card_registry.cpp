// The card's endpoint registry (endpoints, states, defaults, enumeration) and the notification
// clients told about its changes on the card's thread.
#include "platform/sound/card_internal.h"

#include <algorithm>
#include <cwctype>

#include "platform/clock.h"

namespace platform {
namespace sound {

namespace detail {

namespace {

// At 48000 Hz this gives an endpoint a limit of 1440000 frames.
constexpr uint32_t kDefaultPlayedSeconds = 30;

}  // namespace

// The thread starts last because it uses the lock, the queue and the manual flag at once, and
// Defaults sets the latter two without taking the lock.
CardImpl::CardImpl() {
  m_lastClock = MonotonicNs();
  m_originNs = m_lastClock;
  Defaults();
  m_thread.Start([this] { return NotifyThread(); });
  m_thread.Detach();  // the card lives as long as the process
}

// Finds an endpoint in whatever state, by exact comparison of the id. Unlisted endpoints can stay
// in the vector while they have streams, so they must be skipped.
std::shared_ptr<Endpoint> CardImpl::Find(const std::wstring& id) {
  for (auto& e : m_endpoints)
    if (e->listed && e->info.id == id) return e;
  return nullptr;
}

// Unlike Find, this passes over endpoints that aren't active.
std::shared_ptr<Endpoint> CardImpl::FindGuid(Flow flow, const Guid& g) {
  for (auto& e : m_endpoints)
    if (e->listed && e->info.flow == flow && e->Active() && e->info.guid == g) return e;
  return nullptr;
}

// The table holds weak pointers and can still name an endpoint that was freed, unlisted or made
// inactive. Each of these gives null; picking a replacement is left to ChooseDefaults.
std::shared_ptr<Endpoint> CardImpl::Default(Flow flow, Role role) {
  auto e = m_defaults[static_cast<int>(flow)][static_cast<int>(role)].lock();
  return (e && e->listed && e->Active()) ? e : nullptr;
}

// Wakes all waiters, because NotifyThread and WaitNotificationsDelivered wait on the same
// condition variable for different things.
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
    // No change, or no endpoint before and after: no note is queued.
    if (next == cur) continue;
    m_defaults[f][r] = next;
    // An empty id tells that the role has no default any more, as when the last active endpoint of
    // the flow is unplugged. DeliverOne passes it on as null.
    if (next || cur) Queue({Note::Kind::kDefault, next ? next->info.id : std::wstring(), 0, flow, static_cast<Role>(r)});
  }
}

// Uses up one count of the first matching fault. An entry without an id matches every endpoint; an
// entry with count 2 makes two calls fail and is erased by the second.
bool CardImpl::TakeFault(Fault f, const std::wstring& id) {
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (it->fault != f || (!it->id.empty() && it->id != id)) continue;
    if (--it->count <= 0) m_faults.erase(it);
    return true;
  }
  return false;
}

// Ends all streams of the endpoint but leaves them in its lists; a loopback takes itself out in
// its destructor. Callers hold the card lock.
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

// Empties the registry and sets queue, faults, counters and manual mode back. Endpoints with open
// streams stay in the vector, unlisted. Notes not yet delivered are dropped, and registered
// clients stay registered.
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
    // The condition is tested again under the lock after each wake-up, so a switch to manual mode
    // keeps queued notes where they are.
    m_cv.wait(lk, [this] { return !m_manual && !m_notes.empty(); });
    DeliverOne(lk);
  }
}

// Hands the oldest queued change to every client, without the card lock.
void CardImpl::DeliverOne(std::unique_lock<std::mutex>& lk) {
  // The note leaves the queue before the lock is dropped, so the thread and PumpNotifications
  // can't deliver the same one twice. The queue must not be empty here.
  Note n = std::move(m_notes.front());
  m_notes.pop_front();
  std::vector<INotificationClient*> clients = m_clients;
  // A client may be unregistered while the lock is open. The reference keeps it alive until the
  // calls are done, and it can still get this one change.
  for (INotificationClient* c : clients) c->AddRef();
  // The queue may already be empty during the calls; this count tells WaitNotificationsDelivered
  // that a change is still on its way.
  ++m_delivering;
  lk.unlock();
  for (INotificationClient* c : clients) {
    switch (n.kind) {
      case Note::Kind::kState: c->OnDeviceStateChanged(n.id.c_str(), n.state); break;
      case Note::Kind::kAdded: c->OnDeviceAdded(n.id.c_str()); break;
      case Note::Kind::kDefault: c->OnDefaultDeviceChanged(n.flow, n.role, n.id.empty() ? nullptr : n.id.c_str()); break;
    }
  }
  // Done before the lock is taken again, since the last Release may destroy the client.
  for (INotificationClient* c : clients) c->Release();
  lk.lock();
  --m_delivering;
  m_cv.notify_all();
}

// Builds an endpoint from the description, fills in what was left out and puts it into the
// registry. The caller holds the card lock.
std::shared_ptr<Endpoint> CardImpl::Add(const EndpointDesc& desc) {
  auto ep = std::make_shared<Endpoint>();
  ep->card = this;
  uint32_t n = m_nextId++;
  ep->info.flow = desc.flow;
  ep->info.name = desc.name;
  ep->info.state = desc.state;
  ep->info.guid = desc.guid;
  // Without a GUID the endpoint gets one from its running number and flow. Number 258 gives data1
  // 0x4E560102 and a last byte of 0x02; the last byte repeats after 256 endpoints, data1 keeps
  // them apart.
  if (IsZeroGuid(ep->info.guid)) {
    ep->info.guid.data1 = 0x4E560000u + n;
    ep->info.guid.data2 = 0x5643;
    ep->info.guid.data3 = static_cast<uint16_t>(0x4000 | static_cast<int>(desc.flow));
    const uint8_t tail[8] = {0x80, 0x00, 0x56, 0x49, 0x52, 0x54, 0x00, static_cast<uint8_t>(n)};
    std::memcpy(ep->info.guid.data4, tail, 8);
  }
  // Without an id, one is made from the flow's prefix and the GUID in lower case. A given id is
  // taken as it is.
  if (desc.id.empty()) {
    std::wstring g = GuidText(ep->info.guid);
    for (wchar_t& c : g) c = static_cast<wchar_t>(std::towlower(c));
    ep->info.id = (desc.flow == Flow::kRender ? L"{0.0.0.00000000}." : L"{0.0.1.00000000}.") + g;
  } else {
    ep->info.id = desc.id;
  }
  // A channel count of 0 means that no mix format was given.
  ep->info.mixFormat = desc.mixFormat.channels
                           ? desc.mixFormat
                           : ExtensibleFormat(48000, 2, kSubFormatFloat, 32, 32, 0x3);
  // A format out of range is replaced as a whole, not clamped: 4000 Hz mono becomes 48000 Hz
  // stereo. The buffer sizes below depend on these bounds.
  if (ep->info.mixFormat.sampleRate < 8000 || ep->info.mixFormat.sampleRate > 384000 ||
      ep->info.mixFormat.channels < 1 || ep->info.mixFormat.channels > 8)
    ep->info.mixFormat = ExtensibleFormat(48000, 2, kSubFormatFloat, 32, 32, 0x3);
  ep->topology = desc.topology;
  // Each part gets one entry in levels, in the same order, so one index serves both.
  for (auto& p : ep->topology) {
    p.channels = std::max(1, std::min(p.channels, 8));
    ep->levels.emplace_back(p.channels, p.levelDb);
  }
  ep->playedLimit = static_cast<size_t>(ep->Rate()) * kDefaultPlayedSeconds;
  ep->history.assign(ep->HistoryFrames() * ep->Channels(), 0);
  // Starts at the card's present time instead of 0, so an endpoint added later has no past to
  // catch up on.
  ep->committed = FramesIn(m_cardNs, ep->Rate());
  ep->historyEnd = ep->committed;
  // Must come before ChooseDefaults, which searches this vector. The added note is queued first as
  // well, so clients hear of the endpoint before it becomes a default.
  m_endpoints.push_back(ep);
  Queue({Note::Kind::kAdded, ep->info.id});
  if (ep->Active()) ChooseDefaults(desc.flow, nullptr);
  return ep;
}

// Setting the present state again does nothing and queues no note. The new state is stored before
// the defaults are chosen, so an endpoint that just left can't be picked again.
void CardImpl::SetState(const std::shared_ptr<Endpoint>& ep, uint32_t state) {
  if (ep->info.state == state) return;
  bool wasActive = ep->Active();
  ep->info.state = state;
  if (wasActive) Break(*ep);
  Queue({Note::Kind::kState, ep->info.id, state});
  ChooseDefaults(ep->info.flow, wasActive ? ep : nullptr);
}

// Bit r of the mask stands for role r, so 0x5 sets roles 0 and 2. Roles that already have this
// endpoint queue no note. Callers check that the endpoint is active.
void CardImpl::SetDefault(const std::shared_ptr<Endpoint>& ep, uint32_t roleMask) {
  int f = static_cast<int>(ep->info.flow);
  for (int r = 0; r < kRoleCount; ++r) {
    if (!(roleMask & (1u << r))) continue;
    if (m_defaults[f][r].lock() == ep) continue;
    m_defaults[f][r] = ep;
    Queue({Note::Kind::kDefault, ep->info.id, 0, ep->info.flow, static_cast<Role>(r)});
  }
}

}  // namespace detail

using detail::CardImpl;
using detail::Endpoint;

const Guid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const Guid kIidNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

// Takes the endpoints out of sight without breaking their streams and without queuing notes.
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
  return m_impl->Add(desc)->info.id;
}

bool SoundCard::SetEndpointState(const std::wstring& id, uint32_t state) {
  // Takes exactly one state. Combined bits are refused here, although ListEndpoints accepts them
  // as a mask.
  if (state != kStateActive && state != kStateDisabled && state != kStateNotPresent && state != kStateUnplugged)
    return false;
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  m_impl->Sync();
  auto ep = m_impl->Find(id);
  if (!ep) return false;
  m_impl->SetState(ep, state);
  return true;
}

bool SoundCard::SetDefaultEndpoint(const std::wstring& id, uint32_t roleMask) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->Find(id);
  if (!ep || !ep->Active()) return false;
  m_impl->SetDefault(ep, roleMask);
  return true;
}

// Returns copies in the order the endpoints were added, which stay valid after the lock is gone.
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

// Copies the list under the lock and calls back without it, so the callback may call the card. The
// primary entry, with a null GUID, comes first even when no endpoint is active. A callback that
// returns false ends the listing, still with kOk.
int32_t SoundCard::EnumerateDirectSound(Flow flow, EnumCallback callback, void* context) {
  if (!callback) return kErrInvalidArg;
  std::vector<EndpointInfo> list;
  {
    std::lock_guard<std::mutex> g(m_impl->m_mu);
    // The empty id means that a fault set for one endpoint doesn't match here.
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

// Holds one reference until the client is unregistered, and refuses a second registration. Changes
// still queued at this time reach the new client too.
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
  // Outside the lock, as this may destroy the client. Since DeliverOne works on a copy of the
  // list, a client can unregister from inside its own callback.
  client->Release();
  return kOk;
}

void SoundCard::SetManualNotifications(bool manual) {
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  m_impl->m_manual = manual;
  // Wakes NotifyThread, which may have notes waiting from the manual phase.
  m_impl->m_cv.notify_all();
}

// Delivers on the calling thread and returns the number of changes. DeliverOne opens the lock, so
// changes queued by the callbacks are delivered in the same run and counted.
int SoundCard::PumpNotifications() {
  std::unique_lock<std::mutex> lk(m_impl->m_mu);
  int n = 0;
  while (!m_impl->m_notes.empty()) {
    m_impl->DeliverOne(lk);
    ++n;
  }
  return n;
}

// False means the time ran out. In manual mode another thread has to pump. Called from inside a
// notification, it waits for its own delivery and times out.
bool SoundCard::WaitNotificationsDelivered(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(m_impl->m_mu);
  return m_impl->m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_impl->m_notes.empty() && m_impl->m_delivering == 0; });
}

}  // namespace sound
}  // namespace platform
