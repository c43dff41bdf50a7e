// The message body format and the bodies of the message-store transfers: pairs encoded, a body
// read as it arrives (whole or in pieces), an upload's body read from its file while it is sent,
// and a download's answer written to its file as it arrives. Memory stays bounded by the answer's
// short pairs and a few buffers of 64 KB, whatever the size of the file.
//
// A body is a flat list of pairs, each a 4-byte big-endian key length, the key, a 4-byte
// big-endian value length and the value, with nothing before, between or after them.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/src/common/encodings.h"
#include "utils/src/httpclient/xb_httprequest.h"

namespace nimbrel_voice {

// The decoded pairs of a body; a later pair with the same key replaces the earlier one.
using HttpBodyMap = std::map<std::string, std::string>;

// Appends one pair: -1 (nothing appended) for a null key or value or a value length below 1.
int EncodeHttpBodyBuffer(std::vector<uint8_t>* buffer, const char* key, const void* value, int valueLength);
// Appends the key and the value length of a pair whose value the caller sends itself.
void EncodeHttpPairHead(std::vector<uint8_t>* buffer, const char* key, uint32_t valueLength);
// Decodes a whole body into `out` (emptied first): 0 when the pairs end exactly at its end, -1
// otherwise (the pairs read before the fault stay in `out`). Never reads past `length`.
int DecodeHttpBodyBuffer(const void* body, int length, HttpBodyMap* out);

// Reads a body from pieces as they arrive, by DecodeHttpBodyBuffer's rules (which it serves): a
// length field must be followed by at least one byte and by as many bytes as it names, so a pair
// with an empty key or value is complete only once a further byte has come; Finish reports the
// fault of a body that ended inside a pair. A bounded reader also refuses, when its length field
// arrives, a pair that would make the kept pairs larger than maxKeptBytes or a value of the
// streamed key larger than maxStreamedValue; it then reads nothing more (Finish gives -1) and the
// pairs kept so far stay. Pieces of any size, down to single bytes, read alike.
class HttpBodyReader {
 public:
  // Takes the value of the streamed key in place of the pairs: Begin when its length field has
  // been read, its bytes in order, End once the pair is complete (by the rule above). A value
  // that has begun and not ended was cut short.
  class ValueSink {
   public:
    virtual ~ValueSink() = default;
    virtual void Begin(uint32_t length) = 0;
    virtual void Piece(const uint8_t* data, size_t length) = 0;
    virtual void End() = 0;
  };

  // Unbounded, every pair kept.
  HttpBodyReader() = default;
  HttpBodyReader(size_t maxKeptBytes, std::string streamedKey, size_t maxStreamedValue, ValueSink* sink);

  void Feed(const void* data, size_t length);
  // The body's end: 0 when its pairs ended exactly there, -1 (logged) otherwise.
  int Finish();
  const HttpBodyMap& Pairs() const { return m_pairs; }
  // The most bytes of keys and values this reader has held at once.
  size_t PeakHeldBytes() const { return m_peakHeld; }

 private:
  enum Phase { kKeyLength, kKey, kValueLength, kValue };
  // A length field has been read: starts its key or value (false: refused by a bound).
  bool StartField();
  void CompleteField();
  void NoteHeld();

  size_t m_maxKept = SIZE_MAX;
  std::string m_streamedKey;
  size_t m_maxStreamed = SIZE_MAX;
  ValueSink* m_sink = nullptr;

  Phase m_phase = kKeyLength;
  uint8_t m_length[4] = {0, 0, 0, 0};
  size_t m_lengthHave = 0;
  uint32_t m_need = 0;        // bytes of the key or value being read
  uint32_t m_have = 0;        // of them so far
  size_t m_offset = 0;        // bytes fed
  size_t m_fieldStart = 0;    // where the length field being read began
  size_t m_fieldEnd = 0;      // where the last length field ended
  bool m_streaming = false;   // the value being read goes to the sink
  bool m_stopped = false;     // refused by a bound: nothing more is read
  std::string m_key, m_value;
  HttpBodyMap m_pairs;
  size_t m_keptBytes = 0;     // keys and values in m_pairs
  size_t m_peakHeld = 0;
};

// A download answer as it arrives: the value of "filedata" goes to "<path>.part" (opened without
// waiting, only as a regular file, never through a link), the other pairs are kept (at most
// maxPairBytes of them, "filedata" at most maxFileBytes). A later "filedata" starts the file
// again. Commit checks "totalsize" (decimal, 1 or more, at most the length of the last whole
// "filedata"), cuts the file to it and renames it to the path. Any fault removes the part file,
// as does dropping the writer before Commit. Used on the transfer's thread only.
class DownloadAnswerWriter : public zorvan::XBAnswerSink, private HttpBodyReader::ValueSink {
 public:
  DownloadAnswerWriter(std::string path, size_t maxPairBytes, size_t maxFileBytes);
  ~DownloadAnswerWriter() override;
  DownloadAnswerWriter(const DownloadAnswerWriter&) = delete;
  DownloadAnswerWriter& operator=(const DownloadAnswerWriter&) = delete;

  // A piece of the answer; false once the part file cannot be made or written (the transfer
  // stops: nothing could be kept).
  bool Write(const char* data, size_t length) override;
  // The answer has ended: what DecodeHttpBodyBuffer would have returned for it whole.
  int FinishReading() { return m_reader.Finish(); }
  const HttpBodyMap& Pairs() const { return m_reader.Pairs(); }
  bool FileFailed() const { return m_fileFailed; }
  // True (the size in *totalSize) when the answer's file is under the path; false, logged, with
  // nothing left beside the path, otherwise.
  bool Commit(int* totalSize);
  // Removes the part file unless it has been committed.
  void Discard();
  const std::string& path() const { return m_path; }
  // The most bytes this writer has held at once (pairs, the key or value being read, buffer).
  size_t PeakHeldBytes() const { return m_reader.PeakHeldBytes() + m_buffer.capacity(); }

 private:
  void Begin(uint32_t length) override;
  void Piece(const uint8_t* data, size_t length) override;
  void End() override;
  bool Flush();
  void Fail(const char* what);

  std::string m_path, m_part;
  HttpBodyReader m_reader;
  std::FILE* m_file = nullptr;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  std::vector<uint8_t> m_buffer;  // bytes of "filedata" not yet written, from m_bufferAt
  uint64_t m_bufferAt = 0;
  uint64_t m_position = 0;    // bytes of the "filedata" being read
  int64_t m_dataLength = -1;  // of the last whole "filedata"; -1 when none
  bool m_fileFailed = false;
  bool m_committed = false;
};

// What an upload sends, kept for a retry: the pairs before and after "filedata" and the data, an
// open regular file read while it is sent, or a copy of a block. The pairs name the data's MD5
// (under "filekey" and "filemd5"), which Digest computes on the transfer's thread, reading the
// file once in pieces. Each transfer reads the body through a source of its own (NewSource),
// which takes the digest again while it sends the data: a file that changed since its digest
// fails the transfer rather than going out under the wrong digest.
class UploadBody : public std::enable_shared_from_this<UploadBody> {
 public:
  // The file (owned from now on) of `size` bytes, or a copy of the block.
  UploadBody(std::FILE* file, uint64_t size);
  UploadBody(const void* data, size_t size);
  ~UploadBody();
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;

  uint64_t DataSize() const { return m_size; }
  // The pairs around the data; each holds 32 bytes at the offset given for the digest's text.
  void SetPairs(std::vector<uint8_t> head, size_t headDigestAt, std::vector<uint8_t> tail, size_t tailDigestAt);
  uint64_t Length() const { return m_head.size() + m_size + m_tail.size(); }
  // The data's MD5 as lowercase hex, written into the pairs; false when the data cannot be read
  // whole. Computed once.
  bool Digest();
  std::unique_ptr<zorvan::XBHttpBodySource> NewSource();
  // Bytes held in memory: the pairs, a copied block, and the buffer a digest reads with.
  size_t HeldBytes() const;

 private:
  class Source;
  // Up to n bytes of the data from `offset`: the count (0 past the end), or -1.
  int64_t ReadData(uint64_t offset, uint8_t* out, size_t n) const;

  std::FILE* m_file = nullptr;
  std::string m_block;
  uint64_t m_size = 0;
  std::vector<uint8_t> m_head, m_tail;
  size_t m_headDigestAt = 0, m_tailDigestAt = 0;
  std::mutex m_mu;  // the digest's computation
  bool m_digested = false;
  char m_digest[33] = {0};
};

}  // namespace nimbrel_voice
