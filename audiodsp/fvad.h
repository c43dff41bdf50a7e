// The frame voice-activity detector: the WebRTC voice-activity core that
// libwebrtc-audio-processing exports (WebRtcVad_*), behind the operations the DSP library uses.
// fvad.cpp is the only user of that library inside ours (its declarations: webrtc_vad_core.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace audiodsp {

struct Fvad;

// A new initialised detector (level 0, 8 kHz); null when it cannot be made.
Fvad* FvadCreate();
// Back to the state after FvadCreate; 0, or -1.
int FvadInit(Fvad* vad);
// Aggressiveness 0 (least) .. 3 (most); 0, or -1 for another level (the level stays).
int FvadSetMode(Fvad* vad, int level);
// 8000, 16000, 32000 or 48000 Hz; 0, or -1 for another rate (the rate stays).
int FvadSetSampleRate(Fvad* vad, int rate);
// True when `samples` is 10, 20 or 30 ms at one of those rates.
bool FvadValidFrame(int rate, size_t samples);
// Decision on one frame at the detector's rate: 1 speech, 0 none, -1 for a frame the detector
// refuses (null, or not a valid length).
int FvadProcess(Fvad* vad, const int16_t* frame, size_t samples);
// Frees the detector (null is allowed).
void FvadFree(Fvad* vad);

}  // namespace audiodsp
