#include "audiodsp/dsp.h"

#include <new>

#include "audiodsp/agc.h"
#include "audiodsp/anlg_agc.h"
#include "audiodsp/change_voice.h"
#include "audiodsp/fade_inout.h"
#include "audiodsp/resample.h"
#include "audiodsp/reverb.h"
#include "audiodsp/tnsx.h"
#include "audiodsp/vad.h"
#include "audiodsp/vad_pro.h"
#include "audiodsp/vqe.h"

namespace audiodsp {

int CDsp::Resample(const int16_t*, int, int16_t*, int, int inSamples, int, int* outSamples) {
  if (outSamples) *outSamples = inSamples;
  return 0;
}

int CDsp::Process(const int16_t*, int, int, int samples, int16_t*, int* outSamples) {
  if (outSamples) *outSamples = samples;
  return 0;
}

namespace {

// Builds a T and hands out the pointer of its Side (the kind's interface for base-first
// classes, the object itself for interface-first ones) as an IDsp pointer.
template <class T, class Side>
IDsp* Make() {
  try {
    T* object = new (std::nothrow) T();
    return object ? static_cast<IDsp*>(static_cast<Side*>(object)) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// One line per type code.
IDsp* MakeByType(int type) {
  switch (type) {
    case kDspNoiseSuppression: return Make<CVqe, IVqe>();
    case kDspResample: return Make<CLowResample, IResample>();
    case kDspVad: return Make<CVad, CVad>();
    case kDspFadeInout: return Make<CFadeInout, IFadeInout>();
    case kDspAgc: return Make<CAgc, IAgc>();
    case kDspAgcEx: return Make<CAgcEx, IAgc>();
    case kDspAnalogAgc: return Make<CAnlgAgc, IAnlgAgc>();
    case kDspReverb: return Make<ReverbPro, IReverb>();
    case kDspChangeVoice: return Make<CChangeVoice, IChangeVoc>();
    case kDspTransientNs: return Make<CTNSx, ITNSx>();
    case kDspPitchVad: return Make<CVadPro, CVadPro>();
    default: return nullptr;
  }
}

}  // namespace

int CreateDsp(int type, IDsp** out) {
  if (type >= kDspTypeCount || !out) return -1;
  *out = type < 0 ? nullptr : MakeByType(type);
  return *out ? 0 : -1;
}

}  // namespace audiodsp
