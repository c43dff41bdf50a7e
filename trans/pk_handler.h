// NimvoicePkHandler: the receive-side packet handler of one voice session. The session hands it
// every PData and MData (type 1 voice, 2 signalling) and PRedundant that the dispatch decoded; it
// unpacks the items, finds each item's source and passes the items to the session's data entry
// (NimvoiceSession::onNimvoiceData); it feeds voice packets and redundant packets to its
// FecDecoder (trans/fec_decoder.h) and hands the packets restored there to the session as type
// 4; and it counts packets, sequence gaps, merged, redundant, restored and duplicate packets.
//
// Source of an item: the session's own rid and mid for signalling; otherwise, when its payload is
// longer than 20 bytes, the room data packet header in it (rid: u64 at offset 7, mid: u16 at
// offset 15); a shorter payload keeps the source of the previous item of the message (0 first).
// An item with flag bit 4 (resent by the server) makes it and the later items of its message
// type 3, and such a message is not kept for FEC. Multi-data voice items are FEC material only:
// they reach the session only when restored.
//
// FEC naming: a voice PData's item list (u16 count and the u16-length items, as field 3 of the
// PData) is filed under (mid, rid of its last item's source, that item's stream id) with the
// PData's sequence; a PRedundant under its own mid, rid and stream id. The sender fills both with
// its own member id, room id and stream id, so restore works between two clients of this library
// whether the server relays items unchanged or not. A PRedundant of another room is dropped.
//
// Counting (voice PData only): a sequence one past the last (or the first) is one more expected;
// a gap of up to 200 counts the skipped ones too; older sequences and larger jumps count nothing.
// checkStats every 20000 ms computes lossRate and fecRestoredLossRate (1/10000, 0 below key 3007
// expected) and, with key 6, writes the "pkHandler" line; then the period restarts.
//
// Event thread only; the handler takes no lock and allocates nothing per packet once warm.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trans/fec_decoder.h"
#include "trans/nimvoice_receiver.h"
#include "trans/voice_msgs.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

class NimvoiceSession;

struct PkCounters {
  // A: the session's periodic statistics.
  uint32_t packets = 0, items = 0, redundantBytes = 0, expected = 0, redundant = 0, restored = 0;
  // P: the handler's own 20-second period.
  uint32_t normal = 0, expectedPeriod = 0, merged = 0, fec = 0, restore = 0, dupNormal = 0, dupRestored = 0;
  // B: the ping's loss figures.
  uint32_t expectedB = 0, mergedB = 0, redundantB = 0, firstNormal = 0, firstRestored = 0;
};

// The figures of the last statistics check.
struct PkLossFigures {
  uint32_t expected = 0, lossCnt = 0, restore = 0, lossRate = 0, fecRestoredLossRate = 0;
};

class NimvoicePkHandler {
 public:
  explicit NimvoicePkHandler(NimvoiceSession* session);
  virtual ~NimvoicePkHandler();

  void onNimvoicePData(const PData& msg, uint32_t type);
  void onNimvoiceMData(const MData& msg, uint32_t type);
  void onNimvoiceRedundantData(const PRedundant& msg);
  void handleRestoredPk();
  void checkStats(uint32_t now);
  // Counter set A (session statistics) and B (the ping's loss figures): copied out and zeroed.
  void takeReportCountersA(uint32_t& packets, uint32_t& items, uint32_t& bytes, uint32_t& expected,
                           uint32_t& redundant, uint32_t& restored);
  void takeReportCountersB(uint32_t& firstNormal, uint32_t& merged, uint32_t& firstRestored, uint32_t& redundant,
                           uint32_t& expected);

  const PkCounters& counters() const { return m_c; }
  const PkLossFigures& lastFigures() const { return m_figures; }
  uint16_t lastSequence() const { return m_lastSeq; }
  uint32_t seenCount() const { return m_seen.size(); }
  FecDecoder& decoder() { return m_decoder; }

 private:
  bool ready() const;
  void handleMessage(uint16_t seq, uint8_t kind, const std::vector<ByteView>& items, uint32_t type, bool multi);
  void countSequence(uint16_t s);
  // Decodes one item into m_item and updates the running source; false when it does not decode.
  bool readItem(const ByteView& bytes, uint32_t type, uint64_t& rid, uint16_t& mid, bool logMData);
  void keepForFec(const std::vector<ByteView>& items, uint16_t seq, uint64_t rid, uint16_t mid, uint8_t streamId);

  NimvoiceSession* m_session;
  PkCounters m_c;
  PkLossFigures m_figures;
  SeqBitmap m_seen;
  FecDecoder m_decoder;
  uint16_t m_lastSeq = 0;
  uint32_t m_lastCheck = 0;
  // Reused per packet.
  NimvoiceData m_item;
  BlockBuffer m_list;
  std::string m_restoredPk;
  std::vector<ByteView> m_restoredItems;
};

}  // namespace trans
}  // namespace ostrin
