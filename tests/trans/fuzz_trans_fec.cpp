// The FEC decoder on arbitrary bytes: a tape of voice packets, redundant packets (any type,
// sequences, description and data) and collections of the restored packets, from a few senders,
// mixed with packets an encoder made so that real groups complete too. Whatever arrives must be
// refused or handled without a crash or an overrun; what is restored never exceeds what the
// description allows, and the decoder stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trans/fec_decoder.h"
#include "trans/fec_encoder.h"
#include "trans/voice_msgs.h"
#include "utils/src/log/log.h"

using namespace ostrin::trans;

namespace {

struct Tape {
  const uint8_t* p;
  size_t n;
  uint8_t u8() { return n ? (--n, *p++) : 0; }
  uint16_t u16() { return static_cast<uint16_t>((u8() << 8) | u8()); }
  std::string bytes(size_t len) {
    len = len < n ? len : n;
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

FecStreamId Src(uint8_t b) {
  FecStreamId id;
  id.mid = b & 3;
  id.rid = 77;
  id.streamId = static_cast<uint8_t>(b >> 6);
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (SetConsoleLogEnabled(false), true);
  (void)quiet;
  FecDecoder dec;
  FecEncoder enc;
  enc.init();
  Tape t{data, size};
  std::string restored;
  while (t.n > 0) {
    const uint8_t op = t.u8();
    switch (op % 5) {
      case 0: {  // a voice packet
        const FecStreamId src = Src(t.u8());
        const uint16_t seq = t.u16();
        const std::string b = t.bytes(t.u8());
        dec.ParseMediaPacket(src, b.data(), static_cast<int32_t>(b.size()), seq);
        break;
      }
      case 1: {  // a redundant packet as the tape says
        const FecStreamId src = Src(t.u8());
        FecRedundantDesc d;
        d.seq = t.u16();
        d.groupId = t.u16();
        d.minSeq = t.u16();
        d.fecAlgo = t.u8();
        std::map<uint16_t, uint16_t> group;
        for (uint8_t i = 0, n = t.u8() % 8; i < n; ++i) {
          const uint16_t seq = t.u16();
          group[seq] = t.u16();
        }
        d.group = &group;
        const std::string b = t.bytes(t.u8());
        dec.ParseRundantPacket(src, b.data(), static_cast<int32_t>(b.size()), d);
        break;
      }
      case 2: {  // an encoder's packet: voice to the decoder unless dropped, redundancy after it
        if (enc.setFecType(t.u8() % 16) != 0) break;
        const FecStreamId src = Src(t.u8() & 0x3F);
        const uint16_t seq = t.u16();
        const uint8_t drop = t.u8();
        const std::string b = t.bytes(t.u8());
        if (!(drop & 1)) dec.ParseMediaPacket(src, b.data(), static_cast<int32_t>(b.size()), seq);
        int waiting = enc.addPacket(src, b.data(), static_cast<uint32_t>(b.size()), seq);
        while (waiting > 0) {
          PRedundant r;
          waiting = enc.GetRedundantPkt(r);
          FecRedundantDesc d;
          d.seq = r.seq;
          d.groupId = r.groupId;
          d.minSeq = r.minSeq;
          d.fecAlgo = r.fecAlgo;
          d.group = &r.group;
          if (!(drop & 2)) dec.ParseRundantPacket(src, r.data.data(), static_cast<int32_t>(r.data.size()), d);
        }
        break;
      }
      case 3: {  // collect
        for (int i = 0; i < 16; ++i) {
          uint16_t seq = 0;
          const int left = dec.getRestored(restored, seq);
          if (restored.size() > 255) abort();  // never longer than the longest string coded
          if (left < 1) break;
        }
        break;
      }
      default:
        enc.setDisabled(op & 8);
        break;
    }
    if (dec.groupCount() > FecDecoder::kMaxGroups) abort();
    if (dec.cachedCount() > FecDecoder::kBuckets * FecDecoder::kPerBucket) abort();
  }
  return 0;
}
