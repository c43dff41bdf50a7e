// Cuts the body of a streamed text-to-speech reply into its packets, whatever pieces the bytes
// arrive in. The body is a sequence of chunks, each a 32-bit little-endian signed length L and
// then L bytes of one Opus packet.
//
//   TtsStreamCutter cutter;
//   cutter.Feed(piece, n, [&](const uint8_t* packet, int length) { queue(packet, length); });
//
// The bytes of an unfinished chunk wait for the next piece (at most 4 + kMaxChunk of them). A
// length of 0 or less, or above kMaxChunk, makes the stream malformed: the bytes from there on,
// and every later piece, are dropped (Malformed() tells). Pieces that are null or outside
// 1..kMaxPiece bytes are ignored. Feed allocates only while a chunk is split across pieces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbrel_voice {

class TtsStreamCutter {
 public:
  static constexpr int kMaxChunk = 64 * 1024;
  static constexpr int kMaxPiece = 10000000;

  // Calls sink(const uint8_t* packet, int length) for each whole chunk, in order; the number of
  // chunks given.
  template <typename Sink>
  int Feed(const void* data, int length, Sink&& sink) {
    if (!data || length < 1 || length > kMaxPiece || m_malformed) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t n = static_cast<size_t>(length);
    int given = 0;
    if (!m_pending.empty()) {
      // Complete the waiting chunk from the front of the piece, then go on in the piece itself.
      const size_t before = m_pending.size();
      size_t want = ChunkSize(m_pending.data(), m_pending.size());
      if (m_malformed) return 0;
      if (want == 0) {  // the length field itself is still incomplete
        const size_t take = n < 4 - before ? n : 4 - before;
        m_pending.insert(m_pending.end(), p, p + take);
        p += take;
        n -= take;
        if (m_pending.size() < 4) return 0;
        want = ChunkSize(m_pending.data(), m_pending.size());
        if (m_malformed) return 0;
      }
      const size_t have = m_pending.size();
      const size_t take = n < want - have ? n : want - have;
      m_pending.insert(m_pending.end(), p, p + take);
      p += take;
      n -= take;
      if (m_pending.size() < want) return 0;
      sink(static_cast<const uint8_t*>(m_pending.data() + 4), static_cast<int>(want - 4));
      ++given;
      m_pending.clear();
    }
    while (n >= 4) {
      const size_t want = ChunkSize(p, n);
      if (m_malformed) return given;
      if (want > n) break;
      sink(static_cast<const uint8_t*>(p + 4), static_cast<int>(want - 4));
      ++given;
      p += want;
      n -= want;
    }
    if (n > 0) m_pending.assign(p, p + n);
    return given;
  }

  // Forgets the waiting bytes and the malformed mark (a new stream).
  void Reset() {
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_malformed = false;
  }
  size_t PendingBytes() const { return m_pending.size(); }
  bool Malformed() const { return m_malformed; }

 private:
  // 4 + L for a chunk whose length field starts at p (n >= 4 bytes there), 0 when fewer than 4
  // bytes are there; marks the stream malformed for a bad L.
  size_t ChunkSize(const uint8_t* p, size_t n) {
    if (n < 4) return 0;
    const int32_t l = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    if (l <= 0 || l > kMaxChunk) {
      m_malformed = true;
      m_pending.clear();
      return 0;
    }
    return 4 + static_cast<size_t>(l);
  }

  std::vector<uint8_t> m_pending;
  bool m_malformed = false;
};

}  // namespace nimbrel_voice
