// Capture sources of the virtual microphones: silence, a tone, a clip or WAV file, or pushed PCM,
// converted to the capture stream's rate (RateConverter).
#include "platform/sound/card_internal.h"

#include <algorithm>

namespace platform {
namespace sound {

namespace detail {

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

// Clip or queue: advance the source position by one output frame.
void Source::Step(uint32_t srcRate, uint32_t rate, uint64_t* consumed) {
  // frac counts in units of 1/rate of a source frame and stays below rate between calls. With
  // srcRate 16000 and rate 48000 it goes 16000, 32000, then 48000, which wraps to 0 and counts one
  // source frame. The parameter hides the member of the same name: Generate passes a local count
  // and adds it to the member itself.
  frac += srcRate;
  while (frac >= rate) {
    frac -= rate;
    ++*consumed;
  }
}

// Fills out through the converter; false means the converter did not accept the rates and
// channels, and Generate then reads frame by frame instead. Two clip positions run side by side:
// feedPos is how far the converter has read, pos how far the output has come.
bool Source::Convert(int16_t* out, size_t frames, uint32_t srcRate, uint32_t rate, uint16_t ch) {
  const bool isClip = kind == Kind::kClip;
  const int sch = isClip ? clip->channels : queueChannels;
  if (!primed || !converter.Configured(srcRate, rate, sch)) {
    if (!converter.Configure(srcRate, rate, sch)) return false;
    // The converter's first output lies on clip frame pos exactly.
    primed = true;
    frac = 0;
    feedPos = pos;
  }
  const size_t len = isClip ? clip->Frames() : 0;
  // Sized by mostFrames as well as by this call, so later calls up to that length need no new
  // memory.
  const size_t most = std::max(mostFrames, frames) * static_cast<size_t>(sch);
  if (converted.capacity() < most) converted.reserve(most);
  converted.resize(frames * static_cast<size_t>(sch));
  converter.Produce(converted.data(), frames, [&](int16_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, dst += sch) {
      if (isClip) {
        if (feedPos >= len && loop) feedPos = 0;
        // Past the end of a clip that does not loop, the converter is fed silence and keeps
        // running.
        if (feedPos < len) {
          std::copy_n(&clip->samples[feedPos * sch], sch, dst);
          ++feedPos;
        } else {
          std::fill_n(dst, sch, int16_t(0));
        }
      } else if (queue.size() >= queueChannels) {
        std::copy_n(queue.begin(), sch, dst);
        queue.erase(queue.begin(), queue.begin() + sch);
      } else {
        std::fill_n(dst, sch, int16_t(0));
      }
    }
  });
  for (size_t i = 0; i < frames; ++i) {
    // Eight slots, one per output channel: ch must not exceed 8.
    float acc[8] = {0};
    AddFrame(&converted[i * sch], sch, acc, ch, 1.0f);
    for (int c = 0; c < ch; ++c) out[i * ch + c] = Saturate(acc[c]);
  }
  if (isClip && pos < len) {
    // The clip position the output reached, as the unconverted reading keeps it.
    const uint64_t total = frac + frames * static_cast<uint64_t>(srcRate);
    // For 480 frames at 48000 from a 44100 clip, total is 480 * 44100 = 21168000, so step is 441
    // and frac 0.
    uint64_t step = total / rate;
    frac = total % rate;
    if (!loop) step = std::min<uint64_t>(step, len - pos);
    pos += step;
    consumed += step;
    // One call can run through a short clip several times, hence the modulus; consumed is not
    // wrapped.
    if (pos >= len && loop) pos %= len;
  }
  return true;
}

void Source::Generate(int16_t* out, size_t frames, uint32_t rate, uint16_t ch) {
  // frac is measured in units of the output rate, so it means nothing at another one; the
  // converter has to start anew too.
  if (outRate != rate) {
    frac = 0;
    outRate = rate;
    primed = false;
  }
  // Only a clip with frames and a rate of its own goes through the converter. At equal rates, or
  // when Convert fails, the switch below does the work.
  if (kind == Kind::kClip && clip && clip->rate != rate && clip->Frames() > 0 &&
      Convert(out, frames, clip->rate, rate, ch))
    return;
  if (kind == Kind::kQueue && queueRate != rate && Convert(out, frames, queueRate, rate, ch)) return;
  switch (kind) {
    case Kind::kSilence:
      std::fill(out, out + frames * ch, int16_t(0));
      return;
    case Kind::kTone:
      for (size_t i = 0; i < frames; ++i) {
        int16_t v = static_cast<int16_t>(std::lrint(amplitude * std::sin(kTwoPi * phase)));
        for (int c = 0; c < ch; ++c) out[i * ch + c] = v;
        phase += hz / rate;
        // phase is in turns and kept in [0, 1), so a long-running tone loses no precision. At 1000
        // Hz and 48000 each frame adds 1/48, a full turn every 48 frames.
        phase -= std::floor(phase);
      }
      return;
    case Kind::kClip: {
      size_t len = clip ? clip->Frames() : 0;
      int sch = clip ? clip->channels : 1;
      for (size_t i = 0; i < frames; ++i) {
        float acc[8] = {0};
        if (pos < len) {
          const int16_t* a = &clip->samples[pos * sch];
          // At equal rates Step moves exactly one frame and leaves frac as it is, so a leftover
          // fraction must not cause blending.
          if (frac == 0 || clip->rate == rate) {
            AddFrame(a, sch, acc, ch, 1.0f);
          } else {
            // Linear interpolation between this frame and the next.
            uint64_t next = pos + 1 < len ? pos + 1 : (loop ? 0 : pos);
            // A 24000 clip at 48000 gives t = 0 and 0.5 in turn. The last frame of a clip that
            // does not loop blends with itself.
            float t = static_cast<float>(frac) / rate;
            AddFrame(a, sch, acc, ch, 1.0f - t);
            AddFrame(&clip->samples[next * sch], sch, acc, ch, t);
          }
          uint64_t step = 0;
          Step(clip->rate, rate, &step);
          pos += step;
          consumed += step;
          if (pos >= len && loop) pos %= len;
        }
        for (int c = 0; c < ch; ++c) out[i * ch + c] = Saturate(acc[c]);
      }
      return;
    }
    case Kind::kQueue:
      for (size_t i = 0; i < frames; ++i) {
        float acc[8] = {0};
        // No interpolation here: a 16000 queue at 48000 plays each frame three times. While the
        // queue lacks a whole frame the output is silent and frac stands still.
        if (queue.size() >= queueChannels) {
          int16_t frame[8];
          for (int c = 0; c < queueChannels; ++c) frame[c] = queue[c];
          AddFrame(frame, queueChannels, acc, ch, 1.0f);
          uint64_t step = 0;
          Step(queueRate, rate, &step);
          // step may exceed what is queued when the source rate is the higher one, so the size is
          // tested before each erase.
          for (uint64_t s = 0; s < step && queue.size() >= queueChannels; ++s)
            queue.erase(queue.begin(), queue.begin() + queueChannels);
        }
        for (int c = 0; c < ch; ++c) out[i * ch + c] = Saturate(acc[c]);
      }
      return;
  }
}

// Moves the source on by as many output frames as Generate would have, without producing them;
// AdvanceCapture uses it for audio that no longer fits the stream's buffer.
void Source::Skip(uint64_t frames, uint32_t rate) {
  if (outRate != rate) {
    frac = 0;
    outRate = rate;
  }
  primed = false;  // a converter starts anew where the skip ends
  switch (kind) {
    case Kind::kSilence:
      return;
    case Kind::kTone:
      phase += hz * static_cast<double>(frames) / rate;
      phase -= std::floor(phase);
      return;
    case Kind::kClip:
    case Kind::kQueue: {
      uint32_t srcRate = kind == Kind::kClip ? (clip ? clip->rate : rate) : queueRate;
      // The same arithmetic as repeated Step calls, done at once: 4800 frames at 48000 from a
      // 16000 source give a step of 1600.
      uint64_t total = frac + frames * srcRate;
      uint64_t step = total / rate;
      frac = total % rate;
      if (kind == Kind::kClip) {
        size_t len = clip ? clip->Frames() : 0;
        pos += step;
        consumed += step;
        // The test of len keeps a missing or empty clip out of the modulus.
        if (len && pos >= len) pos = loop ? pos % len : len;
      } else {
        // The queue holds samples, not frames, hence the factor; the minimum empties a queue
        // shorter than the skip.
        uint64_t drop = std::min<uint64_t>(step * queueChannels, queue.size());
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
      }
      return;
    }
  }
}

}  // namespace detail

using detail::CardImpl;
using detail::Endpoint;

// ---- sources ----

int32_t SoundCard::SetSourceSilence(const std::wstring& id) {
  return WithEndpoint(m_impl, id, kCaptureOnly, [&](Endpoint& e) {
    e.source.Reset(detail::Source::Kind::kSilence);
    return kOk;
  });
}

int32_t SoundCard::SetSourceTone(const std::wstring& id, double hz, int16_t amplitude) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(hz >= 0.0 && hz < 96000.0)) return kErrInvalidArg;
  return WithEndpoint(m_impl, id, kCaptureOnly, [&](Endpoint& e) {
    e.source.Reset(detail::Source::Kind::kTone);
    e.source.hz = hz;
    e.source.amplitude = amplitude;
    return kOk;
  });
}

int32_t SoundCard::SetSourceClip(const std::wstring& id, const WavClip& clip, bool loop) {
  // The channel range is tested before the modulus, which would otherwise divide by zero. Eight
  // channels is also what Generate's frame buffers hold.
  if (clip.channels < 1 || clip.channels > 8 || clip.rate < 1000 || clip.rate > 384000 ||
      clip.samples.size() % clip.channels != 0)
    return kErrInvalidArg;
  // Copied once, before the endpoint is looked up; the source then shares this constant copy, and
  // the caller may change or drop its own.
  auto shared = std::make_shared<const WavClip>(clip);
  return WithEndpoint(m_impl, id, kCaptureOnly, [&](Endpoint& e) {
    e.source.Reset(detail::Source::Kind::kClip);
    e.source.clip = shared;
    // An empty clip never loops, so wherever loop is set here there is a frame to wrap to.
    e.source.loop = loop && clip.Frames() > 0;
    return kOk;
  });
}

int32_t SoundCard::SetSourceWav(const std::wstring& id, const std::string& path, bool loop, std::string* error) {
  WavClip clip;
  // A file that can't be read leaves the endpoint's source as it was.
  if (!ReadWavFile(path, &clip, error)) return kErrBadFormat;
  return SetSourceClip(id, clip, loop);
}

int32_t SoundCard::PushCapturePcm(const std::wstring& id, const int16_t* samples, size_t frames, uint32_t rate,
                                  uint16_t channels) {
  if ((!samples && frames) || channels < 1 || channels > 8 || rate < 1000 || rate > 384000) return kErrInvalidArg;
  return WithEndpoint(m_impl, id, kCaptureOnly, [&](Endpoint& e) {
    auto& s = e.source;
    // Pushes of the same format add to the queue; another rate, channel count or kind of source
    // starts a new one. A push of no frames, for which samples may be null, still makes this
    // switch.
    if (s.kind != detail::Source::Kind::kQueue || s.queueRate != rate || s.queueChannels != channels) {
      s.Reset(detail::Source::Kind::kQueue);
      s.queueRate = rate;
      s.queueChannels = channels;
    }
    s.queue.insert(s.queue.end(), samples, samples + frames * channels);
    return kOk;
  });
}

}  // namespace sound
}  // namespace platform
