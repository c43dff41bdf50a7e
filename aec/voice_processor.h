// The voice processor: the block echo canceller of echo modes 2 and 3, one process-wide
// instance behind C entry points. Signals are mono 16-bit PCM at 16000 Hz; inside, samples are
// floats on the 16-bit scale.
//
//   VoiceProcessorCreate(512, 160, param) -> VoiceProcessorSetMode(2 or 3)
//   -> per 20 ms: VoiceProcessorProcess(near, far, 320, 320, out)
//                 [mode 3, after the engine's noise suppression: VoiceProcessorDoReR(frame, 0, frame, 320, gains)]
//   -> VoiceProcessorDestroy
//
// The caller hands 20 ms frames of 320 near-end (microphone) samples with the 320 far-end
// (loudspeaker) samples of the same span. Inside, windows of 512 samples advance by hops of 160
// (10 ms); each hop runs the delay estimator (80 lags of 10 ms), the per-delay frequency-domain
// canceller over 1 to 18 candidate delays, the residual echo estimate, the Bark-band
// suppression gains (applied fully in mode 2, softened to 0.3 g + 0.7 in mode 3, where the
// residual echo reduction follows), the inverse transform and an overlap-add. The output lags
// the input by 512 samples (32 ms); the residual echo reduction adds 192 samples (12 ms). No
// delay is reported to the processor: it finds the echo anywhere from 0 to about 800 ms.
//
// Nothing logs. The engine makes every call on its capture thread; the entry points share one
// lock, so calls from elsewhere wait rather than overlap. All adaptive state lives as long as
// the instance. Refused calls answer -1. The buffer pool writes two report lines to standard
// output when the instance is destroyed.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes the one instance (window 512, hop 160; the parameter is kept with the buffer pool): the
// result of its initialisation (1), or 1 at once when an instance exists.
int VoiceProcessorCreate(int window, int hop, int poolParam);
// Stores the echo mode (2: gains applied fully, no residual echo reduction; otherwise softened
// gains and residual echo reduction); nothing without an instance.
void VoiceProcessorSetMode(int mode);
// n near and n far samples in; writes 160 samples to out per completed window (320 for the
// engine's calls) and returns how many, 0 while it only buffers. -1 without an instance, for a
// null pointer, or when a window is complete and fewer than 160 samples of room remain (that
// window stays buffered and is analysed first by the next call).
int VoiceProcessorProcess(const int16_t* nearEnd, const int16_t* farEnd, int n, int capacity, int16_t* out);
// Residual echo reduction of one 20 ms frame (n = 320), in and out may be the same buffer;
// spectrum is reserved (null) and the gains (257 values, all 1.0 from the engine) are not used.
// 0 without touching out when no instance exists or the mode is 2; -1 for n other than 320 or a
// null frame; else 0 after writing 320 samples.
int VoiceProcessorDoReR(const int16_t* in, const void* spectrum, int16_t* out, int n, const float* gains);
// The echo statistic the engine reports for these modes: always 0.
int VoiceProcessorGetEchoStat(void);
// 1 when an instance exists and its mode is not 2.
int VoiceProcessorIsReREnabled(void);
// Releases the instance and its buffer pool; nothing without an instance.
void VoiceProcessorDestroy(void);

#ifdef __cplusplus
}

class VoiceProcessor;
// The instance, or null.
VoiceProcessor* VoiceProcessorInstance(void);
#endif
