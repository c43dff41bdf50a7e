// The acoustic path from a playback endpoint back into a capture endpoint (delayed, attenuated).
#include "platform/sound/card_internal.h"

namespace platform {
namespace sound {

namespace detail {

namespace {

// Stays below kHistorySeconds, so the delayed sound can still be in the playback history.
constexpr uint32_t kMaxPathDelayMs = 1000;

}  // namespace

// Dates each captured frame on the card's timeline, goes back by the path delay and adds what the
// playback endpoint played then.
void CardImpl::AddEcho(Endpoint& ep, CaptureStream& s, int16_t* out, size_t n, uint64_t firstFrame) {
  auto from = ep.pathFrom.lock();
  if (!from || ep.pathGain <= 0.0f) return;
  const uint32_t rate = s.format.sampleRate;
  const int ch = s.format.channels;
  const uint32_t frate = from->Rate();
  const int fch = from->Channels();
  const uint64_t hist = from->HistoryFrames();
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = s.anchorNs + NsOf(firstFrame + i - s.anchorFrames, rate);
    if (t < ep.pathDelayNs) continue;
    uint64_t f = FramesIn(t - ep.pathDelayNs, frate);
    // Skips frames not yet played or already overwritten. With 96000 frames of history ending at
    // 100000, frames 4000 to 99999 are usable; adding hist avoids unsigned underflow.
    if (f >= from->historyEnd || f + hist < from->historyEnd) continue;
    float acc[8] = {0};
    // Summed in float so that clipping happens once, on the result.
    for (int c = 0; c < ch; ++c) acc[c] = out[i * ch + c];
    AddFrame(&from->history[(f % hist) * fch], fch, acc, ch, ep.pathGain);
    for (int c = 0; c < ch; ++c) out[i * ch + c] = Saturate(acc[c]);
  }
}

}  // namespace detail

using detail::CardImpl;
using detail::Endpoint;

int32_t SoundCard::SetAcousticPath(const std::wstring& captureId, const std::wstring& renderId, uint32_t delayMs,
                                   float attenuationDb) {
  if (delayMs > detail::kMaxPathDelayMs || !(attenuationDb >= 0.0f)) return kErrInvalidArg;
  std::lock_guard<std::mutex> g(m_impl->m_mu);
  auto cap = m_impl->Find(captureId);
  auto rnd = m_impl->Find(renderId);
  if (!cap || !rnd || cap->info.flow != Flow::kCapture || rnd->info.flow != Flow::kRender) return kErrInvalidArg;
  // Frames already due still get the old path.
  m_impl->Sync();
  cap->pathFrom = rnd;
  cap->pathDelayNs = static_cast<uint64_t>(delayMs) * 1000000ull;
  // Attenuation is given as a positive number: 20 dB becomes a gain of 0.1.
  cap->pathGain = detail::DbToGain(-attenuationDb);
  return kOk;
}

int32_t SoundCard::ClearAcousticPath(const std::wstring& captureId) {
  return WithEndpoint(m_impl, captureId, kCaptureOnly, [&](Endpoint& e) {
    e.pathFrom.reset();
    e.pathGain = 0;
    return kOk;
  });
}

}  // namespace sound
}  // namespace platform
