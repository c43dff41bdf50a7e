// Random calls on the voice changer, the reverb and the transient noise suppressor: rates,
// channel counts, lengths, settings and audio from the input. Nothing may crash, read or write
// outside the caller's buffers (the changer's buffer holds one output frame, as its callers'
// do), or grow without bound.
//
// Audio costs few input bytes, so that one input holds many steps and long runs of frames: a
// few samples from the input repeated, or a signal made from a few input values (a tone, noise,
// or bursts of noise that start abruptly between quiet stretches: the clicks the transient
// suppressor conceals, in speech-like audio the changer's tempo change can search).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audiodsp/change_voice.h"
#include "audiodsp/dsp.h"
#include "audiodsp/reverb.h"
#include "audiodsp/tnsx.h"
#include "tests/dsp/fuzz_reader.h"

namespace {

using dspfuzz::Reader;

const int kRates[] = {8000, 16000, 32000, 44100, 48000, 11025, 0, -16000, 96000, 4000};

// A signal that goes on across calls; its shape comes from five input values.
struct Signal {
  void Set(Reader& r) {
    kind = static_cast<int>(r.Take(3));
    amplitude = static_cast<int>(r.Take(32768));
    period = 8 + static_cast<int>(r.Take(400));
    burst = 1 + static_cast<int>(r.Take(2000));
    seed = r.Take(0) | 1u;
  }
  int16_t Next() {
    ++t;
    seed = seed * 1103515245u + 12345u;
    const int noise = static_cast<int>((seed >> 15) & 0xFFFF) - 32768;
    const double tone = amplitude * std::sin(6.283185307179586 * static_cast<double>(t % period) / period);
    double v;
    if (kind == 0)
      v = tone;
    else if (kind == 1)
      v = static_cast<double>(noise) * amplitude / 32768.0;
    else  // one stretch of noise in four, a quiet tone between
      v = (t / burst) % 4 == 3 ? static_cast<double>(noise) * amplitude / 32768.0 : tone / 16.0;
    return static_cast<int16_t>(v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v);
  }
  int kind = 0, amplitude = 0, period = 8, burst = 1;
  uint32_t seed = 1, t = 0;
};

// n samples of audio: up to 128 from the input, repeated, or the signal set from the input.
void Fill(Reader& r, Signal& signal, int16_t* out, int n) {
  if (n < 1) return;
  if (r.Take(2) == 0) {
    const int count = 1 + static_cast<int>(r.Take(128));
    int16_t raw[128];
    for (int i = 0; i < count; ++i) raw[i] = static_cast<int16_t>(r.Take(0));
    for (int i = 0; i < n; ++i) out[i] = raw[i % count];
  } else {
    signal.Set(r);
    for (int i = 0; i < n; ++i) out[i] = signal.Next();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace audiodsp;
  Reader r{data, size};
  IDsp* objects[3] = {};
  CreateDsp(kDspReverb, &objects[0]);
  CreateDsp(kDspChangeVoice, &objects[1]);
  CreateDsp(kDspTransientNs, &objects[2]);
  auto* cv = dynamic_cast<IChangeVoc*>(objects[1]);
  auto* rv = dynamic_cast<IReverb*>(objects[0]);
  auto* tn = dynamic_cast<ITNSx*>(objects[2]);
  std::vector<int16_t> buf;
  Signal signal;
  int runs = 0;  // runs of frames, at most three an input: the suppressor's are slow under the sanitizers
  for (int step = 0; step < 40 && r.n > 0; ++step) {
    const int which = static_cast<int>(r.Take(3));
    IDsp* d = objects[which];
    const int rate = kRates[r.Take(10)];
    const int channels = static_cast<int>(r.Take(4));
    const int length = static_cast<int>(r.Take(2400)) - 10;
    // The changer may write one 20 ms frame at up to 48 kHz.
    buf.assign(static_cast<size_t>(length > 0 ? length : 0) + 1920, 0);
    Fill(r, signal, buf.data(), length);
    int op = static_cast<int>(r.Take(5));
    if (op == 4 && ++runs > 3) op = 0;
    switch (op) {
      case 0:
        // Lengths: bytes for the changer and the reverb, samples for the suppressor.
        d->ProcessInPlace(buf.data(), rate, channels, which == 2 ? length : 2 * length);
        break;
      case 1:
        if (which == 1) {
          cv->SetPitch(static_cast<int>(r.Take(60)) - 30);
          cv->SetTempo(static_cast<int>(r.Take(400)) - 150);
          cv->SetRate(static_cast<int>(r.Take(400)) - 150);
        } else if (which == 0) {
          rv->SetMode(static_cast<int>(r.Take(10)) - 2);
        } else {
          const float probs[2] = {r.Take(300) / 200.0f - 0.25f, r.Take(300) / 200.0f - 0.25f};
          tn->SetVoiceProb(probs);
          tn->SetLevel(static_cast<int>(r.Take(4)));
        }
        break;
      case 2:
        if (which == 1) cv->Init(rate, channels);
        d->Reset();
        break;
      case 3:
        if (which == 1 && cv->HasFrame()) d->ProcessInPlace(buf.data(), rate, 1, 0);
        break;
      default: {
        // A run of up to 30 frames of 20 ms at one format, of one signal.
        const int frame = rate > 0 && rate <= 48000 ? rate / 50 : 320;
        const int frames = 1 + static_cast<int>(r.Take(30));
        signal.Set(r);
        for (int f = 0; f < frames; ++f) {
          buf.assign(static_cast<size_t>(frame) + 1920, 0);
          for (int i = 0; i < frame; ++i) buf[i] = signal.Next();
          d->ProcessInPlace(buf.data(), rate, 1, which == 2 ? frame : 2 * frame);
        }
        break;
      }
    }
  }
  for (IDsp* d : objects)
    if (d) d->Release();
  return 0;
}
