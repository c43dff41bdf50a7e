// Random calls on the voice changer, the reverb and the transient noise suppressor: rates,
// channel counts, lengths, settings and audio from the input. Nothing may crash, read or write
// outside the caller's buffers (the changer's buffer holds one output frame, as its callers'
// do), or grow without bound.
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
  for (int step = 0; step < 40 && r.n > 0; ++step) {
    const int which = static_cast<int>(r.Take(3));
    IDsp* d = objects[which];
    const int rate = kRates[r.Take(10)];
    const int channels = static_cast<int>(r.Take(4));
    const int length = static_cast<int>(r.Take(2400)) - 10;
    // The changer may write one 20 ms frame at up to 48 kHz.
    buf.assign(static_cast<size_t>(length > 0 ? length : 0) + 1920, 0);
    for (int i = 0; i < length && r.n > 0; ++i) buf[i] = static_cast<int16_t>(r.Take(0));
    switch (r.Take(5)) {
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
      default:
        // A run of 20 ms frames at one format.
        for (int f = 0; f < 30; ++f) {
          const int frame = rate > 0 && rate <= 48000 ? rate / 50 : 320;
          buf.assign(static_cast<size_t>(frame) + 1920, static_cast<int16_t>(r.Take(0)));
          d->ProcessInPlace(buf.data(), rate, 1, which == 2 ? frame : 2 * frame);
        }
        break;
    }
  }
  for (IDsp* d : objects)
    if (d) d->Release();
  return 0;
}
