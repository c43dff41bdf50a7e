// FecDecoder: the receiving side of forward error correction for one voice session. It keeps
// the recent voice packets (each the item list of one voice PData) and redundant packets of the
// streams that reach the session, rebuilds each group from its redundant packets' description,
// and restores the missing voice packets of a group as soon as k of its packets are there.
//
//   ParseMediaPacket(src, data, len, seq)    a voice packet; 10000 when packets were restored,
//                                            0 when nothing was to do, -10000 for no data
//   ParseRundantPacket(src, data, len, desc) a redundant packet; 10000 when packets were
//                                            restored, 0 when nothing was to do (nothing lost,
//                                            too little redundancy yet, a finished group),
//                                            -10000 bad arguments or no coding type, -10004 a
//                                            description or position outside its group (not k
//                                            entries, a redundant position past k + m, another
//                                            type or first sequence than the group's), -20003
//                                            the same redundant packet twice
//   getRestored(out, seq)                    hands out the lowest-position restored packet and
//                                            its sequence; returns the restored count less one
//                                            (call until it is below 1)
//
// Naming: a group and its packets belong to a stream, src = the sending member's id, the room
// id and the sender's stream id. Voice packets are filed under the source of their PData's last
// item (the member id and room id of its room data packet, the item's stream id) and redundant
// packets under the mid, rid and stream id they carry, which the sender fills with its own: the
// two meet for packets of one sender whether a server relays them unchanged or not, and the
// sequences of different senders never mix. Finished groups are remembered by (src, group id).
//
// Bounded: 10 buckets of at most 4 cached packets ((mid + stream id + sequence) mod 10, the
// oldest goes first), at most 21 groups and 21 finished groups; buffers keep their storage, so a
// steady flow allocates nothing once warm. Event thread only.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "trans/fec_codec.h"
#include "trans/fec_encoder.h"

namespace ostrin {
namespace trans {

// The fields of a PRedundant the decoder uses.
struct FecRedundantDesc {
  uint16_t seq = 0;       // its redundant sequence
  uint16_t groupId = 0;
  uint16_t minSeq = 0;    // the group's first redundant sequence
  uint8_t fecAlgo = 0;
  const std::map<uint16_t, uint16_t>* group = nullptr;  // packet sequence -> length
};

class FecDecoder {
 public:
  static constexpr uint32_t kBuckets = 10;
  static constexpr uint32_t kPerBucket = 4;
  static constexpr uint32_t kMaxGroups = 21;
  static constexpr uint32_t kMaxFinished = 21;
  FecDecoder() = default;
  virtual ~FecDecoder() = default;
  void init() {}

  int ParseMediaPacket(const FecStreamId& src, const char* data, int32_t length, uint16_t seq);
  int ParseRundantPacket(const FecStreamId& src, const char* data, int32_t length, const FecRedundantDesc& desc);
  int getRestored(std::string& out, uint16_t& seq);

  uint32_t groupCount() const;
  uint32_t cachedCount() const;

 private:
  enum Kind : uint8_t { kVoice = 1, kRedundant = 2 };
  struct Cached {
    bool used = false;
    FecStreamId src;
    uint8_t kind = 0;
    uint32_t seq = 0;
    uint64_t age = 0;  // insertion order
    FecBuffer data;
  };
  struct Group {
    bool used = false;
    uint64_t age = 0;
    FecStreamId src;
    uint32_t groupId = 0;
    uint8_t fecAlgo = 0;
    uint32_t k = 0, m = 0;
    uint16_t firstRedundant = 0;
    uint16_t seqs[kFecMaxData] = {};  // the description, ascending: position = index
    uint16_t lengths[kFecMaxData] = {};
    bool received[kFecMaxData] = {};
    uint32_t receivedCount = 0;
    uint16_t redundant[kFecMaxRedundant] = {};
    uint32_t redundantCount = 0;
  };
  struct Finished {
    FecStreamId src;
    uint32_t groupId = 0;
  };
  static uint32_t bucketOf(const FecStreamId& src, uint32_t seq);
  void store(const FecStreamId& src, uint8_t kind, uint32_t seq, const char* data, uint32_t length);
  Cached* find(const FecStreamId& src, uint8_t kind, uint32_t seq);
  Group* findGroup(const FecStreamId& src, uint32_t groupId);
  Group* newGroup();
  bool finished(const FecStreamId& src, uint32_t groupId) const;
  int tryRecovery(Group& g);

  Cached m_cache[kBuckets][kPerBucket];
  uint64_t m_age = 0;
  Group m_groups[kMaxGroups];
  Finished m_finished[kMaxFinished];
  uint32_t m_finishedCount = 0;
  uint32_t m_finishedNext = 0;
  FecCodec m_codec;
  FecBuffer m_restored[kFecMaxSlots];
  uint16_t m_restoredSeq[kFecMaxSlots] = {};
  int m_restoredCount = 0;
};

}  // namespace trans
}  // namespace ostrin
