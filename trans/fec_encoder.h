// FecEncoder: the sending side of one stream's forward error correction. It collects the voice
// packets the sender hands in (each the marshalled item list of one voice PData, named by the
// PData's packet sequence) into groups of k and makes the m redundant packets of each group
// (trans/fec_codec.h), which the sender sends as PRedundant messages after the data.
//
//   init()                          once, after construction: type 2 (3 data, 1 redundant)
//   setFecType(type) -> 0 | -10000  a coding type (1 2 3 5 6..12) or 14 (no redundancy), taking
//                                   effect when the current group has handed out its last
//                                   redundant packet (at once from 14); any other value is
//                                   refused, nothing changed (4 and 13 are no types: k = 0)
//   setDisabled(eos)                before every send batch: enabled again, and with true
//                                   disabled and the unfinished group dropped
//   addPacket(id, data, len, seq)   -> the redundant packets now waiting (0 while none); a packet
//                                   whose sequence the group holds already is ignored
//   GetRedundantPkt(out)            -> fills the next one (all fields but the version), returns
//                                   how many still wait
//
// A group completes with its k-th packet: when that comes more than 200 ms after the group's
// first, the group is dropped without redundancy and the next packet starts a new one. Each
// group gets the next group id (the first is 0; sent as its low 16 bits) and its redundant
// packets the next redundant sequences (from 1); its description maps each packet sequence to
// its length, ascending by sequence (the order of the data positions).
//
// Buffers and maps keep their storage: a steady flow allocates nothing once warm. Event thread
// only (the sender's).
#pragma once
#include <cstdint>
#include <utility>

#include "trans/fec_codec.h"

namespace ostrin {
namespace trans {

class PRedundant;

// The stream a FEC group belongs to: its sender's member id, room id and stream id.
struct FecStreamId {
  uint16_t mid = 0;
  uint64_t rid = 0;
  uint8_t streamId = 0;
  bool operator==(const FecStreamId& o) const { return mid == o.mid && rid == o.rid && streamId == o.streamId; }
};

class FecEncoder {
 public:
  static constexpr uint32_t kMaxGroupAgeMs = 200;
  FecEncoder() = default;
  virtual ~FecEncoder() = default;
  void init();
  int setFecType(uint32_t type);
  void setDisabled(bool disabled);
  int addPacket(const FecStreamId& id, const char* data, uint32_t length, uint16_t seq);
  int GetRedundantPkt(PRedundant& out);

  uint32_t currentType() const { return m_currentType; }
  uint32_t requestedType() const { return m_requestedType; }
  bool enabled() const { return m_enabled; }
  uint32_t groupId() const { return m_groupId; }
  uint32_t pending() const { return m_pending; }
  uint32_t index() const { return m_index; }

 private:
  struct GroupPacket {
    uint16_t seq = 0;
    uint32_t tick = 0;
    FecBuffer data;
  };
  void reset();

  uint16_t m_redundantSeq = 1;
  FecCodec m_codec;
  uint16_t m_firstRedundantSeq = 0;
  uint32_t m_longest = 0;
  uint32_t m_index = 0;
  bool m_enabled = true;
  bool m_ready = false;
  uint32_t m_groupId = 0xFFFFFFFFu;
  uint32_t m_requestedType = 14;
  uint32_t m_pending = 0;
  uint32_t m_currentType = 14;
  FecStreamId m_stream;
  uint32_t m_nextRedundant = 0;
  FecBuffer m_data[kFecMaxData];
  FecBuffer m_redundant[kFecMaxRedundant];
  std::pair<uint16_t, uint16_t> m_description[kFecMaxData];  // ascending by sequence
  uint32_t m_descriptionCount = 0;
  GroupPacket m_group[kFecMaxData];  // in arrival order
  uint32_t m_order[kFecMaxData] = {};  // slots of m_group ascending by sequence
  uint32_t m_groupCount = 0;
  uint32_t m_groupStart = 0;  // tick of the group's first packet
};

}  // namespace trans
}  // namespace ostrin
