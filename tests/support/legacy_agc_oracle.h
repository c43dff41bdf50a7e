// Entry points of the legacy gain control exported by Debian's libwebrtc-audio-processing, which
// installs no header for them. A test oracle and benchmark anchor only: never used by the library.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
struct WebRtcAgcConfig {
  int16_t targetLevelDbfs;
  int16_t compressionGaindB;
  uint8_t limiterEnable;
};
void* WebRtcAgc_Create();
void WebRtcAgc_Free(void* inst);
int WebRtcAgc_Init(void* inst, int32_t minLevel, int32_t maxLevel, int16_t mode, uint32_t fs);
int WebRtcAgc_set_config(void* inst, WebRtcAgcConfig config);
int WebRtcAgc_AddFarend(void* inst, const int16_t* far, size_t samples);
int WebRtcAgc_AddMic(void* inst, int16_t* const* mic, size_t bands, size_t samples);
int WebRtcAgc_Process(void* inst, const int16_t* const* in, size_t bands, size_t samples, int16_t* const* out,
                      int32_t micLevelIn, int32_t* micLevelOut, int16_t echo, uint8_t* saturation);
int32_t WebRtcAgc_CalculateGainTable(int32_t* table, int16_t compressionGain, int16_t targetLevel,
                                     uint8_t limiter, int16_t analogTarget);
int32_t WebRtcSpl_Sqrt(int32_t value);
}
