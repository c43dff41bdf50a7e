#include "engine/src/utils/ctx.h"

#include <cstring>

#include "platform/clock.h"

namespace ZorvanKiv {

namespace {

constexpr uint32_t kStartPollMs = 5;

}  // namespace

Ctx::Ctx() {
  m_deviceManager.SelectDevice(0, 0);
  m_deviceManager.SelectDevice(1, 0);
}

Ctx::~Ctx() { Uninit(); }

int Ctx::Init() {
  m_pRegistryHead = nullptr;
  m_pEngineNotify = nullptr;
  return 0;
}

int Ctx::Uninit() { return Init(); }

int Ctx::NotifyDeviceEvent(int type, const char* text) {
  if (CProcessingGraphNotify* n = m_pEngineNotify) n->onDeviceEvent(type, text);
  return 0;
}

int Ctx::GetElapsed() const {
  EngineStatus* st = m_pStatus;
  return st ? st->elapsedMs.load() : 0;
}

int Ctx::SetParameterBlock(EngineStatus* status) {
  if (!status) return -1;
  m_pStatus = status;
  return 0;
}

int Ctx::SetDeviceConfig(Audio3AConfig* config) {
  if (!config) return -1;
  m_pDeviceConfig = config;
  return 0;
}

int Ctx::GetChannelStat(int i, ChannelStat** out) {
  if (!out || i < 0 || i >= kRenderChannels) return -1;
  *out = &m_channelStats[i];
  return 0;
}

int Ctx::PostEvent(int eventId, intptr_t p1, intptr_t p2) {
  IEngineEventSink* sink = m_pEventSink;
  if (!sink) return -1;
  return sink->HandleEngineEvent(eventId, p1, 0, p2, 0);
}

bool Ctx::ReportError(int, const char*, int, int) { return false; }

int Ctx::GetMemberVolume(int memberId, int* percent) {
  if (!percent) return -1;
  platform::CsLock lock(m_volumeLock);
  auto it = m_memberVolumes.lower_bound(memberId);
  *percent = (it != m_memberVolumes.end() && it->first == memberId) ? it->second : 100;
  return 0;
}

bool Ctx::SetMemberVolume(int memberId, int percent) {
  platform::CsLock lock(m_volumeLock);
  m_memberVolumes[memberId] = percent;
  return true;
}

void Ctx::ClearMemberVolumes() {
  platform::CsLock lock(m_volumeLock);
  m_memberVolumes.clear();
}

int Ctx::GetSpeakerLevel(int* out) {
  if (!out) return -1;
  int peak = 0;
  for (auto& m : m_channelMeters) {
    int v = 0;
    m.GetLevel(&v);
    if (v > peak) peak = v;
  }
  *out = static_cast<int>(static_cast<float>(peak) * m_fSpeakerGain);
  return 0;
}

int Ctx::SetSpeakerGain(int v) {
  if (v < 0 || v > 65535) return -1;
  m_fSpeakerGain = static_cast<float>(v) / 65535.0f;
  return 0;
}

void Ctx::SetPlayBuffer(const uint8_t* data, int size) {
  if (!data || size <= 0) return;
  auto copy = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  std::lock_guard<std::mutex> g(m_playLock);
  m_playBuffer = std::move(copy);
}

std::shared_ptr<const std::vector<uint8_t>> Ctx::GetPlayBuffer() const {
  std::lock_guard<std::mutex> g(m_playLock);
  return m_playBuffer;
}

int Ctx::TakeText(char* dst, int size) {
  platform::CsLock lock(m_textLock);
  if (!dst || m_pendingText.empty() || size < 0 ||
      static_cast<size_t>(size) < m_pendingText.size() + 1)
    return 0;
  int n = static_cast<int>(m_pendingText.size());
  std::memcpy(dst, m_pendingText.c_str(), m_pendingText.size() + 1);
  m_pendingText.clear();
  return n;
}

void Ctx::SetPendingText(const std::string& text) {
  platform::CsLock lock(m_textLock);
  m_pendingText = text;
}

bool WaitForEngineStart(const Ctx* ctx, const std::atomic<bool>& stop, std::atomic<uint32_t>* waits) {
  for (;;) {
    if (stop.load(std::memory_order_acquire)) return false;
    const EngineStatus* st = ctx ? ctx->GetStatus() : nullptr;
    if (st && st->startedOnce) return true;
    if (waits) waits->fetch_add(1, std::memory_order_release);
    platform::SleepMs(kStartPollMs);
  }
}

}  // namespace ZorvanKiv
