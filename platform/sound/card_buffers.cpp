// DirectSound-style playback and capture devices and their looping render and capture buffers.
#include "platform/sound/card_internal.h"

#include <algorithm>

namespace platform {
namespace sound {

namespace detail {

namespace {

// Accepts 16-bit PCM at 8000 to 192000 Hz. The plain PCM tag stops at two channels; another tag
// may carry up to eight, but only when allowMultichannel is set, which playback does and capture
// does not.
bool StreamFormatOk(const WaveFormat& f, bool allowMultichannel) {
  if (SampleTypeOf(f) != SampleType::kPcm16) return false;
  if (f.sampleRate < 8000 || f.sampleRate > 192000) return false;
  if (f.formatTag == kFormatPcm) return f.channels <= 2;
  return f.channels <= (allowMultichannel ? 8 : 2);
}

}  // namespace

// Hands out staging memory, not the ring itself, for a region that may wrap past the end. With a
// size of 1000, offset 900 and 300 bytes, part one is 100 bytes at 900 and part two is 200 bytes
// at 0.
int32_t BufferStream::LockRegion(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                                 uint32_t* bytes2) {
  if (!part1 || !bytes1 || offset >= size || bytes == 0 || bytes > size) return kErrInvalidArg;
  uint32_t first = std::min(bytes, size - offset);
  uint32_t second = bytes - first;
  // Staging is filled from the ring first, so a caller that rewrites just some of the bytes puts
  // the others back unchanged on unlock.
  std::memcpy(&staging[offset], &ring[offset], first);
  if (second) std::memcpy(&staging[0], &ring[0], second);
  *part1 = &staging[offset];
  *bytes1 = first;
  if (part2) *part2 = second ? &staging[0] : nullptr;
  if (bytes2) *bytes2 = second;
  // Only a region that wraps needs the second pair of outputs; without a wrap they may be null.
  if (second && (!part2 || !bytes2)) return kErrInvalidArg;
  return kOk;
}

// A bad first part ends the call before the second is looked at, so nothing is copied in that
// case.
int32_t BufferStream::UnlockParts(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  int32_t r = UnlockPart(part1, bytes1);
  return r == kOk ? UnlockPart(part2, bytes2) : r;
}

// The offset in staging is also the offset in the ring, so the pointer alone tells where the bytes
// go. A null part or zero bytes succeeds without copying, which lets a caller unlock without
// having written anything.
int32_t BufferStream::UnlockPart(void* part, uint32_t bytes) {
  if (!part || bytes == 0) return kOk;
  uint8_t* p = static_cast<uint8_t*>(part);
  if (p < staging.data() || p >= staging.data() + staging.size()) return kErrInvalidArg;
  size_t off = static_cast<size_t>(p - staging.data());
  // Comparing with what is left after off keeps the copy inside both vectors, which NewStream
  // makes equally long.
  if (bytes > staging.size() - off) return kErrInvalidArg;
  std::memcpy(&ring[off], p, bytes);
  return kOk;
}

// Takes the card lock, so the last reference must not be dropped by a thread that already holds
// it. Sync runs while the stream is still listed, so its playback up to now is accounted for
// before it goes.
RenderStream::~RenderStream() {
  std::lock_guard<std::mutex> g(card->m_mu);
  card->Sync();
  card->DetachServer(server);
  auto& v = ep->renders;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

CaptureStream::~CaptureStream() {
  std::lock_guard<std::mutex> g(card->m_mu);
  card->DetachServer(server);
  auto& v = ep->captures;
  // The endpoint lists bare pointers, and this one would dangle if it outlived the stream.
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

}  // namespace detail

using detail::CardImpl;
using detail::Endpoint;

// ---- render buffer ----

RenderBuffer::~RenderBuffer() = default;

int32_t RenderBuffer::GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.card->TakeFault(Fault::kPosition, s.ep->info.id)) return kErrFail;
  s.card->Sync();
  // While playing, the write cursor leads by 10 ms, but by no more than half the ring, in whole
  // frames. At 44100 Hz with 4-byte frames that is 4 * 441 = 1764 bytes; a ring of 1000 bytes caps
  // it at 500. When stopped, both cursors agree.
  uint32_t lead = 0;
  if (s.playing) {
    lead = std::min<uint32_t>(s.format.blockAlign * (s.format.sampleRate / 100), s.size / 2);
    lead -= lead % s.format.blockAlign;
  }
  if (playCursor) *playCursor = s.playPos;
  if (writeCursor) *writeCursor = (s.playPos + lead) % s.size;
  return kOk;
}

int32_t RenderBuffer::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                           uint32_t* bytes2) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.lost) return kErrBufferLost;
  if (s.card->TakeFault(Fault::kLock, s.ep->info.id)) return kErrFail;
  s.card->Sync();
  return s.LockRegion(offset, bytes, part1, bytes1, part2, bytes2);
}

int32_t RenderBuffer::Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  // Frames already due are taken from the old ring contents before UnlockParts overwrites them.
  s.card->Sync();
  if (s.lost || s.broken) return kOk;  // the memory is gone; what was written is lost
  return s.UnlockParts(part1, bytes1, part2, bytes2);
}

int32_t RenderBuffer::Play() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.lost) return kErrBufferLost;
  s.card->Sync();
  if (s.playing) return kOk;
  s.playing = true;
  // The anchor pairs the endpoint's current frame with the stream's own count, so later progress
  // can be measured from here. Sync has to come first or committed would be stale, and a repeated
  // Play returns above without moving the anchor.
  s.anchorEp = s.ep->committed;
  s.anchorFrames = s.framesDone;
  return kOk;
}

int32_t RenderBuffer::Stop() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  // Moves the stream on while it still counts as playing, so that its position is that of the
  // moment of the stop.
  s.card->Sync();
  s.playing = false;
  return kOk;
}

// A lost buffer is reported as a status bit rather than an error, so the caller can learn that
// Restore is needed.
int32_t RenderBuffer::GetStatus(uint32_t* status) {
  if (!status) return kErrInvalidArg;
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  s.card->Sync();
  *status = (s.playing ? kStatusPlaying | kStatusLooping : 0) | (s.lost ? kStatusBufferLost : 0);
  return kOk;
}

// Makes a lost buffer lockable and playable again, filled with silence; the caller has to write
// its sound anew. A buffer that was not lost keeps its contents.
int32_t RenderBuffer::Restore() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.lost) {
    s.lost = false;
    std::fill(s.ring.begin(), s.ring.end(), uint8_t(0));
  }
  return kOk;
}

int32_t RenderBuffer::SetCurrentPosition(uint32_t position) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (position >= s.size) return kErrInvalidArg;
  s.card->Sync();
  // Rounded down to the start of a frame, so 1003 with 4-byte frames becomes 1000. The new anchor
  // below ties that place to the endpoint's present frame.
  s.playPos = position - position % s.format.blockAlign;
  s.anchorEp = s.ep->committed;
  s.anchorFrames = s.framesDone;
  return kOk;
}

int32_t RenderBuffer::SetVolume(int32_t hundredthsDb) {
  if (hundredthsDb < -10000 || hundredthsDb > 0) return kErrInvalidArg;
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  s.card->Sync();
  s.volume = hundredthsDb;
  // A value of -600 is -6 dB, a gain of about 0.5. The lowest value is made exact silence, where
  // the formula would still give 0.00001.
  s.gain = hundredthsDb <= -10000 ? 0.0f : detail::DbToGain(hundredthsDb / 100.0f);
  return kOk;
}

int32_t RenderBuffer::GetVolume(int32_t* hundredthsDb) {
  if (!hundredthsDb) return kErrInvalidArg;
  std::lock_guard<std::mutex> g(m_s->card->m_mu);
  *hundredthsDb = m_s->volume;
  return kOk;
}

WaveFormat RenderBuffer::Format() const { return m_s->format; }
uint32_t RenderBuffer::Size() const { return m_s->size; }

// ---- playback device ----

PlaybackDevice::~PlaybackDevice() = default;
std::wstring PlaybackDevice::EndpointId() const { return m_ep->info.id; }

namespace {

// A new buffer stream of the endpoint, listed with the endpoint's streams of its kind.
template <class Stream>
int32_t NewStream(const std::shared_ptr<Endpoint>& ep, const WaveFormat& format, uint32_t bytes, bool multichannel,
                  std::vector<Stream*> Endpoint::*streams, uint64_t SoundCard::Counters::*made,
                  std::shared_ptr<Stream>* out) {
  CardImpl* card = ep->card;
  std::lock_guard<std::mutex> g(card->m_mu);
  if (!ep->listed || !ep->Active()) return kErrNoDriver;
  if (!detail::StreamFormatOk(format, multichannel)) return kErrBadFormat;
  // Whole frames only, so that no frame straddles the point where the ring wraps.
  if (bytes < 4 || bytes > 0x0FFFFFFF || bytes % format.blockAlign != 0) return kErrInvalidArg;
  if (card->TakeFault(Fault::kCreateBuffer, ep->info.id)) return kErrFail;
  if (ep->server && !card->m_server) return kErrNoDriver;
  card->Sync();
  // The refusals all come before this point: the stream's destructor takes the card lock held
  // here, so dropping a half-made stream on an early return would lock the mutex twice.
  auto s = std::make_shared<Stream>();
  s->card = card;
  s->ep = ep;
  s->format = format;
  s->size = bytes;
  s->ring.assign(bytes, 0);
  s->staging.assign(bytes, 0);
  ((*ep).*streams).push_back(s.get());
  if (ep->server) card->AttachServer(*s);
  ++(card->m_counters.*made);
  *out = std::move(s);
  return kOk;
}

}  // namespace

int32_t PlaybackDevice::CreateBuffer(const WaveFormat& format, uint32_t bytes, std::unique_ptr<RenderBuffer>* out) {
  if (!out) return kErrInvalidArg;
  // Releasing the old buffer may destroy its stream, which locks the card, so it happens before
  // NewStream takes that lock.
  out->reset();
  std::shared_ptr<detail::RenderStream> s;
  const int32_t r = NewStream(m_ep, format, bytes, true, &Endpoint::renders,
                              &SoundCard::Counters::renderBuffersCreated, &s);
  if (r == kOk) out->reset(new RenderBuffer(std::move(s)));
  return r;
}

// ---- capture buffer ----

CaptureBuffer::~CaptureBuffer() = default;

int32_t CaptureBuffer::Start() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  s.card->Sync();
  if (s.capturing) return kOk;
  s.capturing = true;
  // Capture is anchored in card time rather than in endpoint frames; AddEcho turns a frame's
  // distance from anchorFrames into a time after anchorNs.
  s.anchorNs = s.card->m_cardNs;
  s.anchorFrames = s.framesDone;
  return kOk;
}

int32_t CaptureBuffer::Stop() {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  s.card->Sync();
  s.capturing = false;
  return kOk;
}

int32_t CaptureBuffer::GetStatus(uint32_t* status) {
  if (!status) return kErrInvalidArg;
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  *status = s.capturing ? kStatusPlaying | kStatusLooping : 0;
  return kOk;
}

int32_t CaptureBuffer::GetCurrentPosition(uint32_t* captureCursor, uint32_t* readCursor) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.card->TakeFault(Fault::kPosition, s.ep->info.id)) return kErrFail;
  s.card->Sync();
  if (captureCursor) *captureCursor = s.capturePos;
  // There is no gap between the cursors: what lies before capturePos is ready to be read.
  if (readCursor) *readCursor = s.capturePos;
  return kOk;
}

int32_t CaptureBuffer::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                            uint32_t* bytes2) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kErrNoDriver;
  if (s.card->TakeFault(Fault::kLock, s.ep->info.id)) return kErrFail;
  s.card->Sync();
  return s.LockRegion(offset, bytes, part1, bytes1, part2, bytes2);
}

int32_t CaptureBuffer::Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  auto& s = *m_s;
  std::lock_guard<std::mutex> g(s.card->m_mu);
  if (s.broken) return kOk;
  return s.UnlockParts(part1, bytes1, part2, bytes2);
}

WaveFormat CaptureBuffer::Format() const { return m_s->format; }
uint32_t CaptureBuffer::Size() const { return m_s->size; }

// ---- capture device ----

CaptureDevice::~CaptureDevice() = default;
std::wstring CaptureDevice::EndpointId() const { return m_ep->info.id; }

int32_t CaptureDevice::CreateBuffer(const WaveFormat& format, uint32_t bytes, std::unique_ptr<CaptureBuffer>* out) {
  if (!out) return kErrInvalidArg;
  out->reset();
  std::shared_ptr<detail::CaptureStream> s;
  const int32_t r = NewStream(m_ep, format, bytes, false, &Endpoint::captures,
                              &SoundCard::Counters::captureBuffersCreated, &s);
  if (r == kOk) out->reset(new CaptureBuffer(std::move(s)));
  return r;
}

// ---- streams ----

int32_t SoundCard::OpenPlaybackDevice(const Guid* guid, std::unique_ptr<PlaybackDevice>* out) {
  if (!out) return kErrInvalidArg;
  out->reset();
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  // A null or zero GUID asks for the default console endpoint. An open device may still be refused
  // a buffer later, as NewStream checks the endpoint's state at that time.
  auto ep = (!guid || IsZeroGuid(*guid)) ? m_impl->Default(Flow::kRender, Role::kConsole)
                                         : m_impl->FindGuid(Flow::kRender, *guid);
  if (!ep) return kErrNoDriver;
  if (m_impl->TakeFault(Fault::kOpenDevice, ep->info.id)) return kErrNoDriver;
  ++m_impl->m_counters.playbackDevicesOpened;
  out->reset(new PlaybackDevice(ep));
  return kOk;
}

int32_t SoundCard::OpenCaptureDevice(const Guid* guid, std::unique_ptr<CaptureDevice>* out) {
  if (!out) return kErrInvalidArg;
  out->reset();
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto ep = (!guid || IsZeroGuid(*guid)) ? m_impl->Default(Flow::kCapture, Role::kConsole)
                                         : m_impl->FindGuid(Flow::kCapture, *guid);
  if (!ep) return kErrNoDriver;
  // To the caller an opening fault looks the same as a missing endpoint.
  if (m_impl->TakeFault(Fault::kOpenDevice, ep->info.id)) return kErrNoDriver;
  out->reset(new CaptureDevice(ep));
  return kOk;
}

}  // namespace sound
}  // namespace platform
