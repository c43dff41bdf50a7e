// WAV files of 16-bit PCM: the virtual microphone plays them, the virtual speaker writes them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {
namespace sound {

struct WavClip {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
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

  bool Open(const std::string& path, uint32_t rate, uint16_t channels);
  bool Append(const int16_t* samples, size_t frames);
  void Close();
  bool IsOpen() const { return m_file != nullptr; }
  uint64_t Frames() const { return m_frames; }

 private:
  void PatchHeader();
  FILE* m_file = nullptr;
  uint32_t m_rate = 0;
  uint16_t m_channels = 0;
  uint64_t m_frames = 0;
};

bool WriteWavFile(const std::string& path, const int16_t* samples, size_t frames, uint32_t rate,
                  uint16_t channels);

}  // namespace sound
}  // namespace platform
