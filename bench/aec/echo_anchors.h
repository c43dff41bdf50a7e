// The echo harness's anchors over the same scenario files as our cancellers: the echo canceller of
// libwebrtc-audio-processing and speexdsp's, each set up as its users set it up.
#pragma once
#include <cstdint>

#include "bench/aec/echo_runs.h"
#include "bench/aec/echo_scenario.h"

namespace aecbench {

// libwebrtc-audio-processing: the high-pass filter and the echo canceller (its default filter) at
// high suppression (moderate when highSuppression is false), told delayMs per frame. Its output
// is not delayed. (Its extended filter, an extra option, lost a 500 ms echo here and cost far more
// of the second voice in double talk.)
CancellerRun RunWebrtcApm(const Scenario& s, int delayMs, bool highSuppression = true);

// speexdsp: the echo canceller over 20 ms frames with a filter of tailMs, its preprocessor
// (residual echo and noise suppression) after it, with the far end held back alignMs (the
// playback latency a user compensates before the canceller). The preprocessor's output lags one
// frame, which is taken out.
CancellerRun RunSpeexdsp(const Scenario& s, int alignMs, int tailMs);

// A digest of a run's samples (equal outputs, equal digests).
uint64_t Digest(const CancellerRun& r);

}  // namespace aecbench
