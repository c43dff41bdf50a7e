// WAV files of 16-bit PCM: the virtual microphone plays them, the virtual speaker writes them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {
namespace sound {

// When the audio of a file happened, on the platform's monotonic clock (nanoseconds; the clock
// is the system-wide one, so files written by different processes can be laid side by side).
// Stored in a chunk "nvck" of 24 bytes: flags (uint32: bit 0 first frame, bit 1 clip start),
// zero (uint32), first frame (uint64), clip start (uint64), little-endian.
struct WavClock {
  bool hasFirstFrame = false;
  bool hasClipStart = false;
  uint64_t firstFrameNs = 0;  // when the file's first frame was played
  uint64_t clipStartNs = 0;   // when frame 0 of the default microphone's clip was (or would have
                              // been, counting its loops) captured, as of the last capture
};

struct WavClip {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
  WavClock clock;                // from the file's "nvck" chunk, when it has one
  size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// Parses a RIFF/WAVE image holding 16-bit PCM (plain or extensible form), 1 or 2 channels,
// 8000..192000 Hz. Every chunk length is checked against the image; anything else is refused
// with a reason in `error`.
bool ParseWav(const uint8_t* data, size_t size, WavClip* out, std::string* error);
// Reads and parses a file (at most 512 MiB).
bool ReadWavFile(const std::string& path, WavClip* out, std::string* error);

// Writes a WAV file as audio arrives; the header is brought up to date after every append, so
// the file is complete whenever the process stops.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // withClock reserves a clock chunk, written with the header from SetClock's values.
  bool Open(const std::string& path, uint32_t rate, uint16_t channels, bool withClock = false);
  bool Append(const int16_t* samples, size_t frames);
  // Takes the clock for the header (written at once when the file is open).
  void SetClock(const WavClock& clock);
  const WavClock& Clock() const { return m_clock; }
  void Close();
  bool IsOpen() const { return m_file != nullptr; }
  uint64_t Frames() const { return m_frames; }

 private:
  void PatchHeader();
  FILE* m_file = nullptr;
  uint32_t m_rate = 0;
  uint16_t m_channels = 0;
  uint64_t m_frames = 0;
  bool m_withClock = false;
  WavClock m_clock;
};

bool WriteWavFile(const std::string& path, const int16_t* samples, size_t frames, uint32_t rate,
                  uint16_t channels);

}  // namespace sound
}  // namespace platform
