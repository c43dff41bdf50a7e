// The keyword recogniser's feature front end: 16-bit little-endian mono PCM in, frames of 32-bit
// floats out. The only way in is the FE_ calls below; they are process-wide and unsynchronised
// (the recogniser calls them from one thread at a time).
//
//   FE_Init (once per process; the built-in base configuration, or a file)
//   -> FE_GetHandle (per recogniser: a feature type of the base configuration by name)
//   -> FE_GetFeatParam (frame size, rate, frame time and step)
//   -> { FE_InitHandle (utterance start) -> FE_Extract (chunks, last 0)... -> FE_Extract (last 1) }...
//   -> FE_ReleaseHandle -> FE_ReleaseNames (when the last recogniser goes)
//
// Feature types (the sections of the base configuration, see BaseConfigText in
// kws/SpeechFeature.h): "PLP_*" and "FBank_*" at 16 or 8 kHz, 25 ms frames every 10 ms, with
// deltas, a normalisation (Online: running means from stored statistics; Offline: the whole
// utterance, released at the flush) and optionally pitch and a projection ("Hlda"); "USER_16k"
// and "USER_8k" take ready-made frames whose size comes from the caller's tree. The frame layout
// is the static block (PLP: c1..c12, c0; FBank: 39 log channels, log energy; then the pitch / 100
// where configured), then its first, second... order deltas, normalised, then projected.
//
// Front-end data in the model file (its last section, read by FE_GetHandle in this order, only
// for the types that use it; little-endian):
//   running-mean statistics (Online types): u32 (ignored), u16 dimension (= num_plp_dim),
//     u16 (ignored), dimension f32 means, dimension f32 variances (finite, not negative);
//   projection (Hlda types): u32 (ignored), u32 input dimension (= num_plp_dim), u32 output
//     dimension (= num_hlda_dim), output x input f64 (finite), one output row after another.
//
// Every call returns 0 on success and 1 on failure (with an "[ERROR] ..." line on standard
// error); nothing here ends the process: an allocation failure or a bad configuration is a
// failure like any other. A handle whose initialisation failed is still set and must be released.
#pragma once
#include <cstdint>

namespace base_tools {
class prop_tree;
}
namespace kws {
class ResourceFile;
}

typedef void* HSEG_HANDLE;

// What FE_GetFeatParam copies out.
struct FeatParam {
  int32_t frameBytes;   // bytes per output frame (4 x floats per frame)
  int32_t sampleRate;   // Hz
  int32_t frameTimeMs;  // frame length
  int32_t frameStepMs;  // frame shift
};

// What FE_Extract publishes: count frames of FeatParam::frameBytes each, contiguous; valid until
// the next FE_Extract or FE_InitHandle of the same handle.
struct FeatFrames {
  int32_t count;
  const float* data;
};

// Loads the base configuration: the file at path, or the built-in one for a null or empty path;
// lists its feature types. 1 when the load fails or lists nothing.
int FE_Init(const char* path);
// Makes a handle for the feature type name. userTree (may be null) carries overrides of the
// per-recogniser keys under userCategory ("/" when null or empty; not created); resource (may be
// null) is the model file positioned at the front-end data, read as far as the type needs.
int FE_GetHandle(HSEG_HANDLE* handle, const char* name, base_tools::prop_tree* userTree, const char* userCategory,
                 kws::ResourceFile* resource);
// Feeds bytes of PCM (may be 0; an odd byte waits for the next chunk); with last 1 the utterance
// ends with this chunk and every stage releases what it holds. *frames is set to the frames
// released (count 0 when none).
int FE_Extract(HSEG_HANDLE handle, const void* pcm, int bytes, const FeatFrames** frames, int last);
int FE_GetFeatParam(HSEG_HANDLE handle, FeatParam* param);
int FE_GetFeatType(HSEG_HANDLE handle, FeatParam* param);  // the same as FE_GetFeatParam
// Starts a new utterance.
int FE_InitHandle(HSEG_HANDLE handle);
// Destroys the handle and clears the slot.
int FE_ReleaseHandle(HSEG_HANDLE* handle);
// Empties the list of feature types; 0.
int FE_ReleaseNames();
