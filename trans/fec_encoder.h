// FecEncoder: the sending side of one stream's forward error correction. It collects the voice
// packets the sender hands in (each the marshalled item list of one voice PData, named by the
// PData's packet sequence) into groups and makes the redundant packets of each group, which the
// sender sends as PRedundant messages after the data.
//
//   init()                          once, after construction
//   setFecType(type) -> 0 | -10000  14 (no redundancy) or 1..13; others refused
//   setDisabled(eos)                before every send batch: true drops the unfinished group
//   addPacket(id, data, len, seq)   -> the redundant packets now waiting (0 while none)
//   GetRedundantPkt(out)            -> fills the next one, returns how many still wait
//
// Event thread only (the sender's).
#pragma once
#include <cstdint>
#include <string>

namespace ostrin {
namespace trans {

class PRedundant;

struct FecStreamId {
  uint16_t mid = 0;
  uint64_t rid = 0;
  uint8_t streamId = 0;
};

class FecEncoder {
 public:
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

  // PLACEHOLDER (stand-in only, for the tests): the last packet handed to addPacket.
  const std::string& lastPacket() const { return m_lastPacket; }
  uint16_t lastSeq() const { return m_lastSeq; }

 private:
  uint32_t m_currentType = 14;
  uint32_t m_requestedType = 14;
  bool m_enabled = true;
  std::string m_lastPacket;
  uint16_t m_lastSeq = 0;
};

}  // namespace trans
}  // namespace ostrin
