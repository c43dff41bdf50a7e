/*
 * Pairs a core detector with the sample rate it runs at, checks arguments before the core sees
 * them and folds the core's results into 1, 0 and -1.
 */
#include "audiodsp/fvad.h"

#include <new>

#include "audiodsp/webrtc_vad_core.h"

namespace audiodsp {

struct Fvad {
  WebRtcVadInst* core = nullptr;
  int rate = 8000;
};

namespace {

bool ValidRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

}  // namespace

Fvad* FvadCreate() {
  Fvad* vad = new (std::nothrow) Fvad();
  if (!vad) return nullptr;
  vad->core = WebRtcVad_Create();
  // A half-built detector goes through FvadFree, which skips a null core, so the struct is not
  // leaked.
  if (!vad->core || FvadInit(vad) != 0) {
    FvadFree(vad);
    return nullptr;
  }
  return vad;
}

int FvadInit(Fvad* vad) {
  if (!vad || WebRtcVad_Init(vad->core) != 0) return -1;
  vad->rate = 8000;
  return 0;
}

int FvadSetMode(Fvad* vad, int level) {
  if (!vad || level < 0 || level > 3) return -1;
  return WebRtcVad_set_mode(vad->core, level) == 0 ? 0 : -1;
}

int FvadSetSampleRate(Fvad* vad, int rate) {
  if (!vad || !ValidRate(rate)) return -1;
  vad->rate = rate;
  return 0;
}

bool FvadValidFrame(int rate, size_t samples) {
  return ValidRate(rate) && WebRtcVad_ValidRateAndFrameLength(rate, samples) == 0;
}

int FvadProcess(Fvad* vad, const int16_t* frame, size_t samples) {
  // The stored rate decides which lengths pass: 160 samples are 20 ms at 8000, but at 32000 the
  // shortest frame is 320.
  if (!vad || !frame || !FvadValidFrame(vad->rate, samples)) return -1;
  const int r = WebRtcVad_Process(vad->core, vad->rate, frame, samples);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void FvadFree(Fvad* vad) {
  if (!vad) return;
  if (vad->core) WebRtcVad_Free(vad->core);
  delete vad;
}

}  // namespace audiodsp
