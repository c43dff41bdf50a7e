// The echo harness's room sets: far-end speech through random reverberant rooms with the second
// voice breaking in three times (double-talk bursts from 8, 15 and 22 s), each case over six
// rooms (seeds 1, 3, 7, 11, 13, 21) and at three levels of white noise at the microphone (-55,
// -65, -85 dBFS): two kinds of room (decaying noise; a direct path, six early reflections and a
// diffuse tail), RT60 200 and 400 ms, echo delays 20 / 120 / 500 ms, ERL 8 dB. Echo mode 3 runs
// through the engine's capture node as the engine runs it (bench/chain/capture_chain.h) and, as
// the echo node alone, over the same files as libwebrtc-audio-processing's echo canceller (high
// pass, high suppression, told the true delay) and speexdsp's. Figures per case are the median
// and the worst of the six rooms.
#pragma once
#include "bench/aec/echo_scenario.h"

namespace aecbench {

// Prints the room sets' tables, running the rooms in `jobs` processes at once; with detail, mode
// 3's figures room by room too. Returns false when a run failed.
bool RunRoomSets(const Material& m, int jobs, bool detail);

}  // namespace aecbench
