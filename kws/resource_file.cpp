// Checked little-endian reads and writes of the keyword model file.
#include "kws/resource_file.h"

#include <cstdio>
#include <cstring>

#include "platform/paths.h"

namespace kws {

bool ResourceFile::Open(const char* path, std::string* why) {
  Close();
  if (!path) {
    if (why) *why = "no path";
    return false;
  }
  const platform::FileRead r = platform::ReadRegularFile(path, kResourceMaxBytes, true, &m_owned);
  if (r.result != platform::FileRead::kOk) {
    Close();
    if (why) *why = platform::FileReadReason(r, kResourceMaxBytes);
    return false;
  }
  m_data = reinterpret_cast<const uint8_t*>(m_owned.data());
  m_size = m_owned.size();
  m_pos = 0;
  m_open = true;
  return true;
}

void ResourceFile::Assign(const void* data, size_t size) {
  Close();
  m_data = static_cast<const uint8_t*>(data);
  m_size = data ? size : 0;
  m_open = true;
}

void ResourceFile::Close() {
  std::string().swap(m_owned);
  m_data = nullptr;
  m_size = 0;
  m_pos = 0;
  m_open = false;
}

bool ResourceFile::ReadBytes(void* out, size_t n) {
  if (n > Remaining()) return false;
  if (n) std::memcpy(out, m_data + m_pos, n);
  m_pos += n;
  return true;
}

bool ResourceFile::Skip(size_t n) {
  if (n > Remaining()) return false;
  m_pos += n;
  return true;
}

bool ResourceFile::ReadU16(uint16_t* out) {
  uint8_t b[2];
  if (!ReadBytes(b, 2)) return false;
  *out = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool ResourceFile::ReadU32(uint32_t* out) {
  uint8_t b[4];
  if (!ReadBytes(b, 4)) return false;
  *out = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool ResourceFile::ReadI32(int32_t* out) {
  uint32_t v;
  if (!ReadU32(&v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool ResourceFile::ReadF32(float* out) {
  uint32_t v;
  if (!ReadU32(&v)) return false;
  std::memcpy(out, &v, 4);
  return true;
}

bool ResourceFile::ReadF64(double* out) {
  uint32_t lo = 0, hi = 0;
  if (Remaining() < 8 || !ReadU32(&lo) || !ReadU32(&hi)) return false;
  const uint64_t v = static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << 32);
  std::memcpy(out, &v, 8);
  return true;
}

bool ResourceFile::ReadScrambledText(uint32_t maxLength, std::string* text) {
  const size_t start = m_pos;
  uint32_t n;
  if (!ReadU32(&n) || n > maxLength || n > Remaining()) {
    m_pos = start;
    return false;
  }
  text->assign(reinterpret_cast<const char*>(m_data + m_pos), n);
  for (char& c : *text) c = static_cast<char>(c ^ kResourceScrambleKey);
  m_pos += n;
  return true;
}

void ResourceWriter::PutBytes(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  m_bytes.insert(m_bytes.end(), p, p + n);
}

void ResourceWriter::PutU16(uint16_t v) {
  m_bytes.push_back(static_cast<uint8_t>(v));
  m_bytes.push_back(static_cast<uint8_t>(v >> 8));
}

void ResourceWriter::PutU32(uint32_t v) {
  for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ResourceWriter::PutF32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  PutU32(u);
}

void ResourceWriter::PutF64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  PutU32(static_cast<uint32_t>(u));
  PutU32(static_cast<uint32_t>(u >> 32));
}

void ResourceWriter::PutScrambledText(const std::string& text) {
  PutU32(static_cast<uint32_t>(text.size()));
  for (char c : text) m_bytes.push_back(static_cast<uint8_t>(c ^ kResourceScrambleKey));
}

bool ResourceWriter::WriteFile(const char* path) const {
  FILE* f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) return false;
  const bool ok = m_bytes.empty() || std::fwrite(m_bytes.data(), 1, m_bytes.size(), f) == m_bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace kws
