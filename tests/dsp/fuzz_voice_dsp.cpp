// Random calls on the noise suppressor and both voice-activity classes: rates, channel counts,
// lengths and settings from the input, audio from the input. Nothing may crash, read or write
// outside the caller's buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audiodsp/dsp.h"
#include "audiodsp/vad.h"
#include "audiodsp/vad_pro.h"
#include "audiodsp/vqe.h"
#include "tests/dsp/fuzz_reader.h"

namespace {

using dspfuzz::Reader;

const int kRates[] = {8000, 16000, 32000, 44100, 48000, 11025, 0, -16000};

}  // namespace

// The three objects live through up to twelve steps, so a later step on the same object meets the
// state an earlier one left. Once the input is used up Take returns 0, so the current step
// finishes on zeros and the loop then ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace audiodsp;
  Reader r{data, size};
  IDsp* objects[3] = {};
  CreateDsp(kDspNoiseSuppression, &objects[0]);
  CreateDsp(kDspVad, &objects[1]);
  CreateDsp(kDspPitchVad, &objects[2]);
  std::vector<int16_t> buf, out;
  for (int step = 0; step < 12 && r.n > 0; ++step) {
    IDsp* d = objects[r.Take(3)];
    const int rate = kRates[r.Take(8)];
    const int channels = static_cast<int>(r.Take(4));
    // Take(3000) gives 0 to 2999, so samples runs from -10 to 2989 and covers negative and zero
    // lengths.
    const int samples = static_cast<int>(r.Take(3000)) - 10;
    // At least one element keeps data() pointing at real storage when samples is zero or negative.
    buf.assign(samples > 0 ? samples : 1, 0);
    // A limit of 0 skips the modulo, so the bytes 0x80 0x00 become 32768 and then the sample
    // -32768.
    for (auto& s : buf) s = static_cast<int16_t>(r.Take(0));
    switch (r.Take(6)) {
      case 0: d->ProcessInPlace(buf.data(), rate, channels, samples); break;
      case 1: {
        out.assign(buf.size(), 0);
        int capacity = static_cast<int>(out.size());
        d->Process(buf.data(), rate, channels, samples, out.data(), &capacity);
        break;
      }
      case 2:
        if (IVad* v = dynamic_cast<IVad*>(d)) {
          // Twice samples is the block's size in bytes. It can be zero or negative here, while the
          // gate call below gets at least 2.
          v->ProcessInPlace(buf.data(), rate, channels, 2 * samples);
          v->ApplyPitchGate(buf.data(), static_cast<int>(2 * buf.size()));
          if (float* p = v->GetVoiceProb()) v->ShiftVoiceProb(), (void)p[1];
        }
        break;
      case 3:
        if (IVad* v = dynamic_cast<IVad*>(d)) {
          v->SetVadLevel(static_cast<int>(r.Take(7)) - 1);
          v->SetPitchVadLevel(static_cast<int>(r.Take(7)));
          v->EnablePitchVad(r.Take(2));
        } else if (IVqe* q = dynamic_cast<IVqe*>(d)) {
          q->SetMode(static_cast<int>(r.Take(2)), static_cast<int>(r.Take(3)));
        }
        break;
      case 4:
        if (IVad* v = dynamic_cast<IVad*>(d)) {
          v->Uninit();
          v->Init(rate, channels);
        } else {
          d->Enable(r.Take(2));
        }
        break;
      default: {
        DspStatRecord stat;
        d->GetStat(&stat);
        d->ResetStat();
        break;
      }
    }
  }
  for (IDsp* d : objects) d->Release();
  return 0;
}
