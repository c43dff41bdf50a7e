// The keyword model file (the ResourceFile): a plain little-endian binary stream of sections
// written one after another with no tags, padding or table of contents, so their order is part
// of the format:
//   1  decoder configuration   u32 length (<= 10240), then that many scrambled text bytes
//   2  mode 0: pronunciation dictionary, triphone map, grammar text (u32 length, scrambled)
//      mode 1: WFST text (u32 length, scrambled)
//   3  DNN acoustic model
//   4  feature front-end data: only what the configured feature type reads (running-mean
//      statistics, a projection matrix), see kws/FeatureExtract.h
// Scrambled texts have every byte XORed with kResourceScrambleKey.
//
// ResourceFile reads such a stream from memory with every read checked against the bytes that
// remain: a short read returns false and leaves the position where it was. ResourceWriter builds
// one (the tests and the model tools).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kws {

constexpr uint8_t kResourceScrambleKey = 0x6B;
// Model files larger than this are refused when opened (the models made here are under 2 MB).
constexpr size_t kResourceMaxBytes = 8u << 20;

class ResourceFile {
 public:
  ResourceFile() = default;
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  // Reads the whole file into memory. Only a regular file of at most kResourceMaxBytes is read,
  // and opening never waits (a FIFO, a device or a folder named as the model is refused at once).
  // False when it cannot be opened or read, with the reason in *why when given.
  bool Open(const char* path, std::string* why = nullptr);
  // Reads from bytes the caller keeps alive (no copy).
  void Assign(const void* data, size_t size);
  void Close();

  bool IsOpen() const { return m_open; }
  size_t Size() const { return m_size; }
  size_t Position() const { return m_pos; }
  size_t Remaining() const { return m_size - m_pos; }
  bool AtEnd() const { return m_pos >= m_size; }

  bool ReadBytes(void* out, size_t n);
  bool Skip(size_t n);
  bool ReadU16(uint16_t* out);
  bool ReadU32(uint32_t* out);
  bool ReadI32(int32_t* out);
  bool ReadF32(float* out);
  bool ReadF64(double* out);
  // A u32 length of at most maxLength followed by that many scrambled bytes, unscrambled into
  // text. False (position unchanged) for a longer or truncated section.
  bool ReadScrambledText(uint32_t maxLength, std::string* text);

 private:
  std::string m_owned;  // the file's bytes when it was opened
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_pos = 0;
  bool m_open = false;
};

class ResourceWriter {
 public:
  void PutBytes(const void* data, size_t n);
  void PutU16(uint16_t v);
  void PutU32(uint32_t v);
  void PutI32(int32_t v) { PutU32(static_cast<uint32_t>(v)); }
  void PutF32(float v);
  void PutF64(double v);
  void PutScrambledText(const std::string& text);
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  bool WriteFile(const char* path) const;

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace kws
