// Our echo cancellers run over a harness scenario as the engine's echo node drives them.
#pragma once
#include <vector>

#include "bench/aec/echo_scenario.h"

namespace aecbench {

struct CancellerRun {
  std::vector<float> out;  // lined up with the scenario's microphone signal
  double usPer10ms = 0;    // processing time per 10 ms of audio
  bool ok = false;
  // The voice processor's canceller per hop, before any suppression: the power of the near frame
  // it cleaned and of the error it handed on (bins 1..255).
  std::vector<double> linearNear, linearError;
};

// Echo mode 1: per 20 ms two far frames, then two near frames, with the sound-card delay the
// engine reports (10 ms in the engine) and the nlp mode.
CancellerRun RunAdaptiveCanceller(const Scenario& s, int reportedDelayMs, int nlpMode);

// Echo modes 2 and 3: the process-wide voice processor fed 320-sample frames (near, and the far
// frame of the same span); in mode 3 the residual echo reduction then runs on the same frame in
// place (the engine's noise suppression, which runs in between, is left out). The processor
// takes no delay. Its latency (512 samples, 704 in mode 3) is taken out of the output. quiet
// keeps the buffer pool's two report lines off standard output.
CancellerRun RunVoiceProcessor(const Scenario& s, int mode, bool quiet = false);

// The voice processor's latency in samples for an echo mode.
int VoiceProcessorLatency(int mode);

// The ERLE of the voice processor's canceller alone (its linear filters, before the suppression
// gains) over the windows the figures counted: the hops whose cleaned frame centres on them.
double LinearErleDb(const CancellerRun& run, const Figures& fig);

}  // namespace aecbench
