// NimvoiceReceiver: one incoming stream (source mid, stream id) of a voice session. The session
// hands it every item the packet handler unpacked or restored, with its type: 1 voice as
// received, 2 signalling, 3 resent, 4 restored by FEC (a new type 1 item whose flag has bit 8 is
// taken as type 4, one with bit 2 as type 3; flag bit 1 wins over both).
//
// handleNimvoiceData: signalling goes straight to the output. Other items pass the gap detector
// (a sequence more than 200 past the last starts afresh; the missing ones of a smaller gap are
// queued as losses while srtt is at most key 2002 and at most key 2005 losses wait), the resend
// trigger (key 3013 ms after an item with no successor, off at 0) and the duplicate test (the
// sequences of the period); new ones go to the output stream of (mid, stream id).
// onTick (every session tick): the trigger, the NAKs (each loss asked for up to key 2001 times,
// the repeat delay the RTO clamped to [key 2003, key 2004] ms; a PNak holds at most key 3011
// ranges), the statistics (every 20000 ms: the "recvStats" line with key 6, PRecvStats to the
// output stream and, with key 4, to the server), and idleness after key 1002 ms without items.
//
// Bounded: the received set is a 65536-bit map; the losses wait in a queue of at most key 2005
// + 1 records (an 8 KiB map answers "already queued"); the trigger queue holds key 3014.
// Event thread only; no lock.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "trans/nimvoice_session.h"
#include "trans/voice_msgs.h"

namespace ostrin {
namespace trans {

// A set of 16-bit sequences: a bit each, and its size.
class SeqBitmap {
 public:
  SeqBitmap();
  bool test(uint16_t s) const { return (m_bits[s >> 6] >> (s & 63)) & 1; }
  bool insert(uint16_t s);  // false when already present
  bool erase(uint16_t s);   // false when absent
  void clear();
  uint32_t size() const { return m_size; }

 private:
  std::vector<uint64_t> m_bits;
  uint32_t m_size = 0;
};

struct RecvCounters {
  uint32_t bytes = 0, items = 0, firstItems = 0, expected = 0, signalItems = 0, dupR = 0, dupF = 0, resendRestored = 0,
           fecRestored = 0, late = 0, type3 = 0, type4 = 0, nakAdded = 0, nakIgnored = 0, nakDiscarded = 0,
           nakSeqs = 0, nakPackets = 0, c2sData = 0, c2sFirst = 0, c2sFec = 0, c2sResend = 0, triggerItems = 0,
           eosItems = 0, triggerFails = 0;
};

class NimvoiceReceiver {
 public:
  NimvoiceReceiver(uint16_t srcMid, uint32_t streamId, NimvoiceSession* session);
  virtual ~NimvoiceReceiver();
  NimvoiceReceiver(const NimvoiceReceiver&) = delete;
  NimvoiceReceiver& operator=(const NimvoiceReceiver&) = delete;

  void handleNimvoiceData(NimvoiceData& item, uint32_t type, uint32_t tick);
  void onTick(uint32_t now);
  void finalStats() { checkStats(nowTick(), true); }
  void checkStats(uint32_t now, bool final);
  bool idle() const { return m_idle; }
  RecvDotStats takeCounters();

  uint16_t srcMid() const { return m_srcMid; }
  uint32_t streamId() const { return m_streamId; }
  const RecvCounters& counters() const { return m_c; }
  size_t pendingNaks() const { return m_pending.size(); }
  size_t triggers() const { return m_trigger.size(); }
  uint32_t nakedTotal() const { return m_nakedTotal; }
  uint16_t statsSeq() const { return m_statsSeq; }

 private:
  struct Loss {
    uint16_t seq;
    uint32_t firstTick;
    uint32_t due;
    uint32_t count;
    uint32_t max;
  };
  struct Trigger {
    bool done;
    bool triggered;
    uint16_t seq;
    uint32_t start;
    uint32_t at;
  };
  static uint32_t nowTick();
  void detectGap(uint16_t s, uint32_t tick);
  void queueLoss(uint16_t m, uint32_t due);
  void removeLoss(uint16_t s);
  void triggerEntry(const NimvoiceData& item, uint32_t tick);
  void checkTriggerResend(uint32_t now);
  void pushTrigger(uint16_t seq, uint32_t start, uint32_t at);
  void checkResend(uint32_t now);
  void sendNak(uint32_t now);

  uint16_t m_srcMid;
  uint32_t m_streamId;
  NimvoiceSession* m_session;
  uint32_t m_lastItemTick;
  uint32_t m_lastStatsTick = 0;
  uint32_t m_createTick;
  bool m_idle = false;
  bool m_triggerActive = true;
  uint16_t m_nextTrigger = 0;
  uint16_t m_statsSeq = 0;
  SeqBitmap m_received;
  uint16_t m_first = 0;
  uint16_t m_highest = 0;
  uint16_t m_last = 0;
  bool m_seenAny = false;
  std::deque<Loss> m_pending;
  SeqBitmap m_pendingSet;
  std::deque<Trigger> m_trigger;
  RecvDotStats m_dot;
  RecvCounters m_c;
  uint32_t m_nakedTotal = 0;
  std::vector<std::pair<uint16_t, uint16_t>> m_ranges;  // reused by checkResend
  std::vector<uint16_t> m_followUps;                    // reused by checkTriggerResend
};

}  // namespace trans
}  // namespace ostrin
