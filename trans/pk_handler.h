// NimvoicePkHandler: the receive-side packet handler of one voice session. The session hands it
// every PData and MData (type 1 voice, 2 signalling) and PRedundant that the dispatch decoded; it
// unpacks the items, finds each item's source and passes the items to the session's data entry
// (NimvoiceSession::onNimvoiceData), and counts what arrives for the session's statistics.
//
// Source of an item: the session's own rid and mid for signalling; otherwise, when its payload is
// longer than 20 bytes, the room data packet header in it (rid: u64 at offset 7, mid: u16 at
// offset 15); a shorter payload keeps the source of the previous item of the message (0 first).
// An item with flag bit 4 (resent by the server) makes it and the later items of its message
// type 3.
//
// Event thread only.
#pragma once
#include <cstdint>

#include "trans/voice_msgs.h"

namespace ostrin {
namespace trans {

class NimvoiceSession;

class NimvoicePkHandler {
 public:
  explicit NimvoicePkHandler(NimvoiceSession* session);
  virtual ~NimvoicePkHandler();

  void onNimvoicePData(const PData& msg, uint32_t type);
  void onNimvoiceMData(const MData& msg, uint32_t type);
  void onNimvoiceRedundantData(const PRedundant& msg);
  void checkStats(uint32_t now);
  // Counter set A (session statistics) and B (the ping's loss figures): copied out and zeroed.
  void takeReportCountersA(uint32_t& packets, uint32_t& items, uint32_t& bytes, uint32_t& expected,
                           uint32_t& redundant, uint32_t& restored);
  void takeReportCountersB(uint32_t& firstNormal, uint32_t& merged, uint32_t& firstRestored, uint32_t& redundant,
                           uint32_t& expected);

 private:
  void deliver(const ByteView& bytes, uint32_t type, bool& resent, uint64_t& rid, uint16_t& mid);
  NimvoiceSession* m_session;
  NimvoiceData m_item;  // decoded into again and again
  uint32_t m_packets = 0;
  uint32_t m_items = 0;
  uint32_t m_bytes = 0;
  uint32_t m_normal = 0;
  uint32_t m_merged = 0;
};

}  // namespace trans
}  // namespace ostrin
