// The message body format: pairs encoded, a body read as it arrives, an upload's body read from
// its file while it is sent, and a download's answer written to its file as it arrives.
#include "src/NimbrelVoiceHttpBody.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/paths.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

// The piece a digest reads, and the download's write buffer.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kDigestHex = 32;

uint32_t ReadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void AppendBE32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

// A decimal number of 1..INT_MAX written with digits only.
bool ParsePositive(const std::string& text, int* out) {
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

void LogShortField(size_t bodyLength, size_t offset, int64_t length) {
  LOGE("CNimbrelVoiceHttp::DecodeHttpBodyBuffer---nBodyLength(%d), nOffset(%d), nLength(%d)",
       static_cast<int>(bodyLength), static_cast<int>(offset), static_cast<int>(length));
}

}  // namespace

int EncodeHttpBodyBuffer(std::vector<uint8_t>* buffer, const char* key, const void* value, int valueLength) {
  if (!buffer || !key || !value || valueLength < 1) {
    LOGE("illegal parameters CNimbrelVoiceHttp::EncodeHttpBodyBuffer(%p, retLength, %p, %p, %d)",
         static_cast<void*>(buffer), static_cast<const void*>(key), value, valueLength);
    return -1;
  }
  buffer->reserve(buffer->size() + 8 + std::strlen(key) + static_cast<size_t>(valueLength));
  EncodeHttpPairHead(buffer, key, static_cast<uint32_t>(valueLength));
  const uint8_t* v = static_cast<const uint8_t*>(value);
  buffer->insert(buffer->end(), v, v + valueLength);
  return 0;
}

void EncodeHttpPairHead(std::vector<uint8_t>* buffer, const char* key, uint32_t valueLength) {
  const size_t keyLength = std::strlen(key);
  AppendBE32(buffer, static_cast<uint32_t>(keyLength));
  buffer->insert(buffer->end(), key, key + keyLength);
  AppendBE32(buffer, valueLength);
}

int DecodeHttpBodyBuffer(const void* data, int length, HttpBodyMap* out) {
  if (out) out->clear();
  if (!data || length < 1 || !out) {
    LOGE("illegal parameters CNimbrelVoiceHttp::DecodeHttpBodyBuffer(%p, %d,..)", data ? "BodyData[...]" : "NULL",
         length);
    return -1;
  }
  HttpBodyReader reader;
  reader.Feed(data, static_cast<size_t>(length));
  const int result = reader.Finish();
  *out = reader.Pairs();
  return result;
}

// ---------------------------------------------------------------------------------------------
// HttpBodyReader

HttpBodyReader::HttpBodyReader(size_t maxKeptBytes, std::string streamedKey, size_t maxStreamedValue, ValueSink* sink)
    : m_maxKept(maxKeptBytes), m_streamedKey(std::move(streamedKey)), m_maxStreamed(maxStreamedValue), m_sink(sink) {}

void HttpBodyReader::NoteHeld() {
  m_peakHeld = std::max(m_peakHeld, m_keptBytes + m_key.capacity() + m_value.capacity());
}

bool HttpBodyReader::StartField() {
  m_have = 0;
  if (m_phase == kKeyLength) {
    m_phase = kKey;
    m_key.clear();
    if (m_need <= m_maxKept - std::min(m_maxKept, m_keptBytes)) return true;
  } else {
    m_phase = kValue;
    m_streaming = m_sink && m_key == m_streamedKey;
    if (m_streaming) {
      if (m_need <= m_maxStreamed) {
        m_sink->Begin(m_need);
        return true;
      }
    } else {
      // A value replaces the one under its key: only the difference counts.
      auto it = m_pairs.find(m_key);
      const size_t freed = it == m_pairs.end() ? 0 : it->first.size() + it->second.size();
      const size_t kept = m_keptBytes - freed + m_key.size();
      m_value.clear();
      if (kept <= m_maxKept && m_need <= m_maxKept - kept) return true;
    }
  }
  LOGE("message body: a field of %u bytes at offset %d is longer than this body may hold, the rest is not read",
       m_need, static_cast<int>(m_fieldEnd));
  m_stopped = true;
  return false;
}

void HttpBodyReader::CompleteField() {
  if (m_phase == kKey) {
    m_phase = kValueLength;
    return;
  }
  m_phase = kKeyLength;
  if (m_streaming) {
    m_sink->End();
    m_streaming = false;
  } else {
    auto it = m_pairs.find(m_key);
    if (it != m_pairs.end()) {
      m_keptBytes -= it->first.size() + it->second.size();
      it->second = std::move(m_value);
    } else {
      it = m_pairs.emplace(m_key, std::move(m_value)).first;
    }
    m_keptBytes += it->first.size() + it->second.size();
    m_value = std::string();
  }
  m_key = std::string();
  NoteHeld();
}

void HttpBodyReader::Feed(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0 && !m_stopped) {
    if (m_phase == kKeyLength || m_phase == kValueLength) {
      if (m_lengthHave == 0) m_fieldStart = m_offset;
      const size_t take = std::min(sizeof(m_length) - m_lengthHave, length);
      std::memcpy(m_length + m_lengthHave, p, take);
      m_lengthHave += take;
      m_offset += take;
      p += take;
      length -= take;
      if (m_lengthHave < sizeof(m_length)) break;
      m_lengthHave = 0;
      m_need = ReadBE32(m_length);
      m_fieldEnd = m_offset;
      StartField();
      continue;
    }
    // An empty key or value is complete now that a byte follows its length field.
    if (m_need > m_have) {
      const size_t take = std::min(static_cast<size_t>(m_need - m_have), length);
      if (m_streaming)
        m_sink->Piece(p, take);
      else
        (m_phase == kKey ? m_key : m_value).append(reinterpret_cast<const char*>(p), take);
      m_have += static_cast<uint32_t>(take);
      m_offset += take;
      p += take;
      length -= take;
      NoteHeld();
      if (m_have < m_need) break;
    }
    CompleteField();
  }
  if (m_stopped) m_offset += length;
}

int HttpBodyReader::Finish() {
  if (m_stopped) return -1;
  switch (m_phase) {
    case kKeyLength:
      if (m_lengthHave == 0) return 0;
      LogShortField(m_offset, m_fieldStart, -1);
      return -1;
    case kValueLength:
      if (m_lengthHave == 0) {
        LOGE("CNimbrelVoiceHttp::DecodeHttpBodyBuffer---nOffset(%d),nBodyLength(%d)", static_cast<int>(m_offset),
             static_cast<int>(m_offset));
      } else {
        LogShortField(m_offset, m_fieldStart, -1);
      }
      return -1;
    case kKey:
    case kValue:
      // Cut inside a key or value, or an empty one that ends the body.
      LogShortField(m_offset, m_fieldEnd, m_need);
      return -1;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// DownloadAnswerWriter

DownloadAnswerWriter::DownloadAnswerWriter(std::string path, size_t maxPairBytes, size_t maxFileBytes)
    : m_path(std::move(path)),
      m_part(m_path.empty() ? std::string() : m_path + ".part"),
      m_reader(maxPairBytes, "filedata", maxFileBytes, this) {}

DownloadAnswerWriter::~DownloadAnswerWriter() { Discard(); }

bool DownloadAnswerWriter::Write(const char* data, size_t length) {
  if (!m_fileFailed) m_reader.Feed(data, length);
  return !m_fileFailed;
}

void DownloadAnswerWriter::Fail(const char* what) {
  LOGE("%s file (%s) failed, errno:%d", what, m_part.c_str(), errno);
  m_fileFailed = true;
}

void DownloadAnswerWriter::Begin(uint32_t) {
  if (m_fileFailed) return;
  if (!m_file) {
    platform::FileRead why;
    m_file = m_part.empty() ? nullptr : platform::OpenRegularFile(m_part, platform::FileOpen::kWrite, false, &why);
    struct stat st;
    if (!m_file || ::fstat(fileno(m_file), &st) != 0) {
      LOGE("open file (%s) failed. (%s)", m_part.c_str(), platform::FileReadReason(why, 0).c_str());
      m_fileFailed = true;
      return;
    }
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_buffer.reserve(kChunk);
  }
  // A later "filedata" replaces the earlier one: what it leaves past its end is cut by Commit.
  m_buffer.clear();
  m_bufferAt = 0;
  m_position = 0;
  m_dataLength = -1;
}

bool DownloadAnswerWriter::Flush() {
  size_t done = 0;
  while (done < m_buffer.size()) {
    const ssize_t n = ::pwrite(fileno(m_file), m_buffer.data() + done, m_buffer.size() - done,
                               static_cast<off_t>(m_bufferAt + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("write");
      return false;
    }
    done += static_cast<size_t>(n);
  }
  m_bufferAt += m_buffer.size();
  m_buffer.clear();
  return true;
}

void DownloadAnswerWriter::Piece(const uint8_t* data, size_t length) {
  while (length > 0 && !m_fileFailed) {
    if (m_buffer.size() == kChunk && !Flush()) return;
    const size_t take = std::min(kChunk - m_buffer.size(), length);
    m_buffer.insert(m_buffer.end(), data, data + take);
    m_position += take;
    data += take;
    length -= take;
  }
}

void DownloadAnswerWriter::End() {
  if (!m_fileFailed) m_dataLength = static_cast<int64_t>(m_position);
}

bool DownloadAnswerWriter::Commit(int* totalSize) {
  const HttpBodyMap& answer = m_reader.Pairs();
  auto size = answer.find("totalsize");
  int total = 0;
  if (m_fileFailed) {
    // Logged when it happened.
  } else if (size == answer.end()) {
    LOGE("Can't find data size.");
  } else if (!ParsePositive(size->second, &total)) {
    LOGE("Invalid data size %d", static_cast<int>(std::strtol(size->second.c_str(), nullptr, 10)));
  } else if (m_dataLength < 0) {
    LOGE("Can't find file data.");
  } else if (total > m_dataLength) {
    LOGE("Invalid data size %d: the answer holds %d bytes", total, static_cast<int>(m_dataLength));
  } else if (Flush()) {
    const bool cut = ::ftruncate(fileno(m_file), static_cast<off_t>(total)) == 0;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (cut && closed && std::rename(m_part.c_str(), m_path.c_str()) == 0) {
      m_committed = true;
      LOGI("Write %d bytes to file (%s)", total, m_path.c_str());
      if (totalSize) *totalSize = total;
      return true;
    }
    LOGE("write file (%s) failed, errno:%d", m_path.c_str(), errno);
  }
  Discard();
  return false;
}

void DownloadAnswerWriter::Discard() {
  const bool opened = m_file != nullptr || m_ino != 0;
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  if (!opened || m_committed) return;
  // Only the file this writer made: another transfer may have made one under the name since.
  struct stat st;
  if (::stat(m_part.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino) std::remove(m_part.c_str());
  m_ino = 0;
}

// ---------------------------------------------------------------------------------------------
// UploadBody

UploadBody::UploadBody(std::FILE* file, uint64_t size) : m_file(file), m_size(size) {}

UploadBody::UploadBody(const void* data, size_t size)
    : m_block(static_cast<const char*>(data), size), m_size(size) {}

UploadBody::~UploadBody() {
  if (m_file) std::fclose(m_file);
}

void UploadBody::SetPairs(std::vector<uint8_t> head, size_t headDigestAt, std::vector<uint8_t> tail,
                          size_t tailDigestAt) {
  m_head = std::move(head);
  m_tail = std::move(tail);
  m_headDigestAt = headDigestAt;
  m_tailDigestAt = tailDigestAt;
}

size_t UploadBody::HeldBytes() const { return m_head.size() + m_tail.size() + m_block.size() + kChunk; }

int64_t UploadBody::ReadData(uint64_t offset, uint8_t* out, size_t n) const {
  if (offset >= m_size) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, m_size - offset));
  if (!m_file) {
    std::memcpy(out, m_block.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  for (;;) {
    const ssize_t got = ::pread(fileno(m_file), out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

bool UploadBody::Digest() {
  std::lock_guard<std::mutex> lock(m_mu);
  if (m_digested) return true;
  if (m_headDigestAt + kDigestHex > m_head.size() || m_tailDigestAt + kDigestHex > m_tail.size()) return false;
  zorvan::Md5Context ctx;
  zorvan::Md5Init(&ctx);
  std::vector<uint8_t> piece(m_file ? kChunk : 0);
  for (uint64_t at = 0; at < m_size;) {
    if (!m_file) {
      zorvan::Md5Update(&ctx, m_block.data(), m_block.size());
      break;
    }
    const int64_t n = ReadData(at, piece.data(), piece.size());
    if (n <= 0) {
      LOGE("read file failed !");
      return false;
    }
    zorvan::Md5Update(&ctx, piece.data(), static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  std::memcpy(m_digest, zorvan::Md5FinalHex(&ctx), kDigestHex);
  std::memcpy(m_head.data() + m_headDigestAt, m_digest, kDigestHex);
  std::memcpy(m_tail.data() + m_tailDigestAt, m_digest, kDigestHex);
  m_digested = true;
  return true;
}

// One transfer's reading of the body: the pairs before the data, the data (its digest taken
// again on the way), the pairs after it.
class UploadBody::Source : public zorvan::XBHttpBodySource {
 public:
  explicit Source(std::shared_ptr<UploadBody> body) : m_body(std::move(body)) { zorvan::Md5Init(&m_check); }

  int64_t Open() override {
    if (!m_body->Digest()) return -1;
    return static_cast<int64_t>(m_body->Length());
  }

  int64_t Read(char* out, size_t max) override {
    const UploadBody& b = *m_body;
    const uint64_t dataEnd = b.m_head.size() + b.m_size;
    uint8_t* to = reinterpret_cast<uint8_t*>(out);
    if (m_at < b.m_head.size()) return Copy(b.m_head, m_at, to, max);
    if (m_at < dataEnd) {
      const int64_t n = b.ReadData(m_at - b.m_head.size(), to, max);
      if (n <= 0) {
        LOGE("the file being uploaded ended after %llu of its %llu bytes",
             static_cast<unsigned long long>(m_at - b.m_head.size()), static_cast<unsigned long long>(b.m_size));
        return -1;
      }
      zorvan::Md5Update(&m_check, to, static_cast<size_t>(n));
      m_at += static_cast<uint64_t>(n);
      return n;
    }
    if (m_at == dataEnd && !m_checked) {
      if (std::memcmp(zorvan::Md5FinalHex(&m_check), b.m_digest, kDigestHex) != 0) {
        LOGE("the file being uploaded changed since its digest was taken, the upload is stopped");
        return -1;
      }
      m_checked = true;
    }
    return Copy(b.m_tail, m_at - dataEnd, to, max);
  }

  bool Rewind() override {
    m_at = 0;
    m_checked = false;
    zorvan::Md5Init(&m_check);
    return true;
  }

 private:
  int64_t Copy(const std::vector<uint8_t>& from, uint64_t at, uint8_t* to, size_t max) {
    if (at >= from.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(max, from.size() - at));
    std::memcpy(to, from.data() + at, n);
    m_at += n;
    return static_cast<int64_t>(n);
  }

  std::shared_ptr<UploadBody> m_body;
  uint64_t m_at = 0;
  zorvan::Md5Context m_check;
  bool m_checked = false;
};

std::unique_ptr<zorvan::XBHttpBodySource> UploadBody::NewSource() {
  return std::unique_ptr<zorvan::XBHttpBodySource>(new Source(shared_from_this()));
}

}  // namespace nimbrel_voice
