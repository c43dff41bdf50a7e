// Loopback audio clients of playback endpoints: packets of what the endpoint played, and its clock.
#include "platform/sound/card_internal.h"

#include <algorithm>

namespace platform {
namespace sound {

namespace detail {

// Writes each frame of interleaved 16-bit samples in the client's sample type into the packet
// being filled, and queues that packet once it holds period frames. A call may start and end in
// the middle of a packet. ServerPush calls it with the card lock held.
void LoopbackState::Feed(const int16_t* samples, size_t frames, bool silent) {
  int ch = format.channels;
  // Bytes of one sample in the client's format: a block of 8 bytes with 2 channels gives 4.
  size_t bytesPer = format.blockAlign / ch;
  for (size_t i = 0; i < frames; ++i) {
    if (filling.frames == 0) {
      // The data is empty after a packet was moved to the queue, so the memory of a released or
      // dropped packet is used again before new memory is allocated.
      if (filling.data.empty() && !spare.empty()) {
        filling = std::move(spare.back());
        spare.pop_back();
      }
      filling.data.resize(static_cast<size_t>(period) * format.blockAlign);
      // A recycled packet still carries the frame count and silent flag of its last use, so both
      // start over here.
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
          // The sample becomes the upper two of three little-endian bytes: 0x1234 is written as 00
          // 34 12. Multiplying also works for negative samples.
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
          // Maps -32768 to -1.0 and 16384 to 0.5; the largest sample, 32767, stays just below 1.0.
          float v = s / 32768.0f;
          std::memcpy(dst, &v, 4);
          break;
        }
        case SampleType::kUnknown:
          break;
      }
    }
    // One call with sound is enough to clear the flag for the whole packet, even if the other
    // calls that filled it were silent.
    filling.silent = filling.silent && silent;
    if (++filling.frames == period) {
      if (packets.size() >= maxPackets) {
        // Full: the oldest packet goes (never the one handed out).
        auto oldest = packets.begin() + (bufferOut ? 1 : 0);
        spare.push_back(std::move(*oldest));
        packets.erase(oldest);
      }
      packets.push_back(std::move(filling));
      // Sets the frame count back to 0, so the next frame opens a new packet.
      filling = Packet();
    }
    // Counts frames of dropped packets too, so the clock runs on when the client doesn't read.
    ++position;
  }
}

// The card and the endpoint hold plain pointers to this state, so both must forget it, under the
// lock, before it goes. A client that was never initialized isn't in the list, and the erase then
// removes nothing.
LoopbackState::~LoopbackState() {
  std::lock_guard<std::mutex> g(card->m_mu);
  card->DetachServer(server);
  auto& v = ep->loopbacks;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

}  // namespace detail

using detail::CardImpl;
using detail::Endpoint;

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

// Accepts loopback mode alone, and a format with the rate and channel count of the mix format. The
// sample type may differ, because Feed converts samples but neither resamples nor remixes.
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
  // A server endpoint gets its data through the link, so without one nothing is set up. This check
  // is also why the result of AttachServer isn't looked at below.
  if (s.ep->server && !s.card->m_server) return kErrDeviceInvalidated;
  s.card->Sync();
  s.format = format;
  s.type = type;
  // A packet holds 10 ms: 480 frames at 48000 Hz, 441 at 44100 Hz.
  s.period = format.sampleRate / 100;
  // The duration counts units of 100 ns. At 48000 Hz, 2000000 units make 9600 frames, or 20
  // packets.
  uint64_t frames = static_cast<uint64_t>(bufferDuration) * format.sampleRate / 10000000ull;
  // At least two, even for a duration of 0, so that Feed finds a packet to drop while the first
  // one is handed out.
  s.maxPackets = std::max<size_t>(2, static_cast<size_t>(frames / s.period));
  s.initialized = true;
  s.ep->loopbacks.push_back(&s);
  if (s.ep->server) s.card->AttachServer(s);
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

// Stopping a stopped client gives kFalse. Queued packets and the position stay, so the client can
// still read what was captured, and a later Start counts on from there.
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
  // Clearing the queue would free the memory the client got from GetBuffer.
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

// Hands out the oldest packet in place: it stays at the front of the queue until ReleaseBuffer,
// and one buffer can be out at a time.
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
  // Nothing is handed out here, so no ReleaseBuffer may follow.
  if (s.packets.empty()) return kBufferEmpty;
  auto& p = s.packets.front();
  *data = p.data.data();
  *frames = p.frames;
  *flags = p.silent ? kPacketSilent : 0;
  s.bufferOut = true;
  return kOk;
}

// Takes either the full packet size, which consumes the packet, or 0, which keeps it for the next
// GetBuffer. With another count the buffer stays out. A broken stream isn't refused, so a client
// can still give back its buffer.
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

// Makes a client that isn't initialized yet, on an active playback endpoint.
int32_t SoundCard::ActivateAudioClient(const std::wstring& id, std::unique_ptr<AudioClient>* out) {
  if (!out) return kErrPointer;
  out->reset();
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = m_impl->Find(id);
  if (!ep) return kErrNotFound;
  if (!ep->Active()) return kErrDeviceInvalidated;
  if (ep->info.flow != Flow::kRender) return kErrInvalidArg;
  // Tested last, so that a call refused for another reason doesn't use up a fault.
  if (m_impl->TakeFault(Fault::kActivate, id)) return kErrFail;
  auto s = std::make_shared<detail::LoopbackState>();
  s->card = m_impl;
  s->ep = ep;
  s->mixFormat = ep->info.mixFormat;
  ++m_impl->m_counters.audioClientsActivated;
  out->reset(new AudioClient(std::move(s)));
  return kOk;
}

}  // namespace sound
}  // namespace platform
