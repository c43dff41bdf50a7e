// The process-wide audio utility: channel-count conversion, two-buffer mixing, multi-talker
// downmix with an automatic mix gain and a per-talker loudness equaliser, gain, interleaving,
// decibel and time conversions, free disk space and two string conversions. Sample buffers are
// signed 16-bit; "bytes" counts bytes, "samples" samples. Float-to-integer conversions truncate
// toward zero unless stated. Downmix keeps state and must be called from one thread at a time;
// the other operations may be called from any thread.
#pragma once
#include <cstdint>

namespace audioutil {

// Status values of the string conversions.
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusInvalidPointer = 0x80004003u;
constexpr uint32_t kStatusOutOfMemory = 0x8007000Eu;
constexpr uint32_t kStatusNoUnicodeTranslation = 0x80070459u;  // 0x80070000 + error 1113

class IAudioUtil {
 public:
  // Equal counts: 0, nothing written. 1 -> 2 duplicates each sample (capacity *outBytes at
  // least 2·inBytes); 8, 6 or 4 -> 2 keeps the first two channels of each frame; 2 -> 1 writes
  // (left + right) / 2. -1 for any other pair, a null pointer, a byte count that is not whole
  // frames, or too little capacity. *outBytes is the capacity on entry, the count on return.
  virtual int ConvertChannels(const int16_t* in, int inChannels, int inBytes, int16_t* out,
                              int* outBytes, int outChannels) = 0;
  // Mixes src into dst: a + b - a·b/32767 (a + b + a·b/32767 when both are negative). -1 for a
  // null pointer or an odd byte count; 0 without change when dst is src or bytes < 2.
  virtual int MixInto(int16_t* dst, const int16_t* src, int bytes) = 0;
  // out = sum of the first min(channels, 8) channels, each weighted by its share of the total
  // absolute level. Nothing on a null pointer.
  virtual void DownmixByEnergy(const int16_t* const* channels, int16_t* out, int channelCount,
                               int samples) = 0;
  // Mixes separate talker buffers of `samples` samples each into out with the automatic mix
  // gain. At 16 kHz in whole 10 ms blocks the loudness equaliser first evens the talkers' levels
  // in place on their buffers. Nothing written for refused arguments.
  virtual void Downmix(int16_t* const* channels, int16_t* out, int channelCount, int samples,
                       int rate) = 0;
  virtual bool EnableLoudnessEqualizer(bool enable) = 0;
  // Equaliser slot of each Downmix input channel: count 2..8, entries 0..7 (the rest become
  // -1). False otherwise; entries before a bad one are already stored.
  virtual bool SetChannelMap(const int* map, int count) = 0;
  // x = trunc(x·gain/65535 + 0.5). Nothing for a null buffer or an odd byte count.
  virtual void ApplyGain(int16_t* buf, int bytes, uint16_t gain) = 0;
  // first[i] = in[2i], second[i] = in[2i+1]. Returns first.
  virtual int16_t* Deinterleave(const int16_t* in, int16_t* first, int16_t* second, int frames) = 0;
  // out[2i] = first[i], out[2i+1] = second[i], from the last frame down: out may be first.
  virtual void Interleave(const int16_t* second, const int16_t* first, int16_t* out, int frames) = 0;
  virtual float DbToGain(float db) = 0;
  // Gains below 3.051851e-5 give the value for 3.0518509447574615e-5 (about -90.309 dB).
  virtual float GainToDb(float gain) = 0;
  virtual int MsToSamples(float ms, int rate) = 0;
  // 0 for a rate below 1.
  virtual float SamplesToMs(int samples, int rate) = 0;
  // Free space of the file system holding `path`, in MiB; -1 for a null path or a failed query.
  virtual int GetFreeDiskMB(const wchar_t* path) = 0;
  // A copy of s in a new buffer that the caller releases with free().
  virtual uint32_t DupWideString(const wchar_t* s, wchar_t** out) = 0;
  // s as UTF-8 in a new buffer that the caller releases with free(); *out is null on failure.
  virtual uint32_t WideToMultiByte(const wchar_t* s, char** out) = 0;
  // Both samples of each frame become left/2 + right/2. -1 for a null buffer or a byte count
  // that is not a positive multiple of 4.
  virtual int StereoToMonoDual(int16_t* buf, int bytes) = 0;
  // buf[i] = left_i/2 + right_i/2, packed to the front. -11 for a null buffer or a byte count
  // that is not a positive multiple of 4.
  virtual int StereoToMono(int16_t* buf, int bytes) = 0;

 protected:
  ~IAudioUtil() = default;
};

// The one instance, built on first call (thread-safe) and kept until the process ends.
IAudioUtil* GetAudioUtil();

}  // namespace audioutil
