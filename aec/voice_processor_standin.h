// STAND-IN: the entry points of the process-wide block echo canceller (echo modes 2 and 3) as the
// engine's echo node calls them. This is a placeholder until the block canceller is built (that
// code replaces this file and keeps the calls' shapes): it keeps the one instance's existence and
// mode, passes the near end through unchanged, leaves frames untouched in the residual echo
// reduction and reports an echo figure of 0.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes the one instance (nothing when it exists): 1.
int VoiceProcessorCreate(int window, int hop, int poolParam);
// Stores the mode (2 or 3); nothing without an instance.
void VoiceProcessorSetMode(int mode);
// n near samples (with the far samples of the same span) in, n samples out; -1 without an
// instance or for bad arguments, else n.
int VoiceProcessorProcess(const int16_t* nearEnd, const int16_t* farEnd, int n, int capacity, int16_t* out);
// Residual echo reduction of one frame of n samples: 0, or -1 without an instance or for bad
// arguments.
int VoiceProcessorDoReR(const int16_t* in, const void* spectrum, int16_t* out, int n, const float* gains);
// 0 without an instance.
int VoiceProcessorGetEchoStat(void);
// True when an instance exists and its mode is not 2.
int VoiceProcessorIsReREnabled(void);
void VoiceProcessorDestroy(void);

#ifdef __cplusplus
}
#endif
