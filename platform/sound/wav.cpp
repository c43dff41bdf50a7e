#include "platform/sound/wav.h"

#include <algorithm>
#include <cstring>

#include "platform/sound/types.h"

namespace platform {
namespace sound {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

constexpr size_t kMaxFileBytes = size_t{512} << 20;
constexpr size_t kClockChunkBytes = 8 + 24;
constexpr size_t kMaxHeaderBytes = 44 + kClockChunkBytes;

// The header: RIFF, fmt, the clock chunk when there is one, the data chunk's head. Returns its size.
size_t MakeHeader(uint8_t h[kMaxHeaderBytes], uint32_t rate, uint16_t channels, uint32_t dataBytes,
                  const WavClock* clock) {
  const size_t extra = clock ? kClockChunkBytes : 0;
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, static_cast<uint32_t>(36 + extra + dataBytes));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, kFormatPcm);
  Put16(h + 22, channels);
  Put32(h + 24, rate);
  Put32(h + 28, rate * channels * 2u);
  Put16(h + 32, static_cast<uint16_t>(channels * 2));
  Put16(h + 34, 16);
  uint8_t* d = h + 36;
  if (clock) {
    std::memcpy(d, "nvck", 4);
    Put32(d + 4, 24);
    Put32(d + 8, (clock->hasFirstFrame ? 1u : 0u) | (clock->hasClipStart ? 2u : 0u));
    Put32(d + 12, 0);
    Put64(d + 16, clock->firstFrameNs);
    Put64(d + 24, clock->clipStartNs);
    d += kClockChunkBytes;
  }
  std::memcpy(d, "data", 4);
  Put32(d + 4, dataBytes);
  return 44 + extra;
}

}  // namespace

bool ParseWav(const uint8_t* data, size_t size, WavClip* out, std::string* error) {
  if (!data || !out) return Fail(error, "no input");
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    return Fail(error, "not a RIFF/WAVE file");
  out->clock = WavClock();
  bool haveFmt = false;
  uint16_t channels = 0;
  uint32_t rate = 0;
  size_t pos = 12;
  while (size - pos >= 8) {
    const uint8_t* chunk = data + pos;
    uint64_t len = Le32(chunk + 4);
    size_t body = pos + 8;
    if (len > size - body) {
      // A data chunk cut short (a file still being written) is taken as far as it goes.
      if (std::memcmp(chunk, "data", 4) != 0) return Fail(error, "chunk runs past the end");
      len = size - body;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (len < 16) return Fail(error, "format chunk too short");
      const uint8_t* f = data + body;
      uint16_t tag = Le16(f);
      channels = Le16(f + 2);
      rate = Le32(f + 4);
      uint16_t blockAlign = Le16(f + 12);
      uint16_t bits = Le16(f + 14);
      if (tag == kFormatExtensible) {
        if (len < 40 || Le16(f + 16) < 22) return Fail(error, "extensible format chunk too short");
        Guid sub;
        sub.data1 = Le32(f + 24);
        sub.data2 = Le16(f + 28);
        sub.data3 = Le16(f + 30);
        std::memcpy(sub.data4, f + 32, 8);
        if (sub != kSubFormatPcm) return Fail(error, "not PCM");
      } else if (tag != kFormatPcm) {
        return Fail(error, "not PCM");
      }
      if (bits != 16) return Fail(error, "not 16-bit");
      if (channels < 1 || channels > 2) return Fail(error, "not mono or stereo");
      if (rate < 8000 || rate > 192000) return Fail(error, "sample rate out of range");
      if (blockAlign != channels * 2) return Fail(error, "inconsistent block align");
      haveFmt = true;
    } else if (std::memcmp(chunk, "nvck", 4) == 0 && len >= 24) {
      const uint8_t* c = data + body;
      uint32_t flags = Le32(c);
      out->clock.hasFirstFrame = (flags & 1u) != 0;
      out->clock.hasClipStart = (flags & 2u) != 0;
      out->clock.firstFrameNs = Le64(c + 8);
      out->clock.clipStartNs = Le64(c + 16);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFmt) return Fail(error, "data before format");
      size_t frames = static_cast<size_t>(len) / (channels * 2u);
      out->rate = rate;
      out->channels = channels;
      out->samples.resize(frames * channels);
      const uint8_t* s = data + body;
      for (size_t i = 0; i < out->samples.size(); ++i) out->samples[i] = static_cast<int16_t>(Le16(s + 2 * i));
      return true;
    }
    uint64_t next = body + len + (len & 1);
    if (next > size) break;
    pos = static_cast<size_t>(next);
  }
  return Fail(error, haveFmt ? "no data chunk" : "no format chunk");
}

bool ReadWavFile(const std::string& path, WavClip* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, "cannot open file");
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  bool tooLarge = false;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
    if (bytes.size() + n > kMaxFileBytes) {
      tooLarge = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  std::fclose(f);
  if (tooLarge) return Fail(error, "file too large");
  return ParseWav(bytes.data(), bytes.size(), out, error);
}

WavWriter::~WavWriter() { Close(); }

bool WavWriter::Open(const std::string& path, uint32_t rate, uint16_t channels, bool withClock) {
  Close();
  if (channels < 1 || channels > 8 || rate == 0) return false;
  m_file = std::fopen(path.c_str(), "wb");
  if (!m_file) return false;
  m_channels = channels;
  m_frames = 0;
  m_withClock = withClock;
  uint8_t h[kMaxHeaderBytes];
  size_t n = MakeHeader(h, rate, channels, 0, withClock ? &m_clock : nullptr);
  if (std::fwrite(h, 1, n, m_file) != n) {
    Close();
    return false;
  }
  std::fflush(m_file);
  m_rate = rate;
  return true;
}

bool WavWriter::Append(const int16_t* samples, size_t frames) {
  if (!m_file || !samples) return false;
  const uint64_t maxData = 0xFFFFFFFFull - 36 - (m_withClock ? kClockChunkBytes : 0);
  uint64_t room = maxData / (m_channels * 2u) - m_frames;
  if (frames > room) frames = static_cast<size_t>(room);
  if (frames == 0) return false;
  size_t count = frames * m_channels;
  uint8_t buf[4096];
  size_t done = 0;
  while (done < count) {
    size_t n = std::min(count - done, sizeof(buf) / 2);
    for (size_t i = 0; i < n; ++i) Put16(buf + 2 * i, static_cast<uint16_t>(samples[done + i]));
    if (std::fwrite(buf, 2, n, m_file) != n) return false;
    done += n;
  }
  m_frames += frames;
  PatchHeader();
  return true;
}

void WavWriter::SetClock(const WavClock& clock) {
  m_clock = clock;
  if (m_file && m_withClock) PatchHeader();
}

void WavWriter::PatchHeader() {
  uint32_t dataBytes = static_cast<uint32_t>(m_frames * m_channels * 2u);
  uint8_t h[kMaxHeaderBytes];
  size_t n = MakeHeader(h, m_rate, m_channels, dataBytes, m_withClock ? &m_clock : nullptr);
  long end = std::ftell(m_file);
  std::fseek(m_file, 0, SEEK_SET);
  std::fwrite(h, 1, n, m_file);
  std::fseek(m_file, end, SEEK_SET);
  std::fflush(m_file);
}

void WavWriter::Close() {
  if (!m_file) return;
  std::fclose(m_file);
  m_file = nullptr;
}

bool WriteWavFile(const std::string& path, const int16_t* samples, size_t frames, uint32_t rate,
                  uint16_t channels) {
  WavWriter w;
  if (!w.Open(path, rate, channels)) return false;
  bool ok = frames == 0 || w.Append(samples, frames);
  w.Close();
  return ok;
}

}  // namespace sound
}  // namespace platform
