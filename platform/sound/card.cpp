// The process-wide virtual card: its default endpoints, sinks (what was played), faults and counters.
#include "platform/sound/card_internal.h"

namespace platform {
namespace sound {

using detail::CardImpl;
using detail::Endpoint;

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
  LeaveSoundServer();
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
