// NimvoiceSender: the sending half of a voice session.
//
// Voice (sendData, for a posted voice event): each payload becomes an item with the next voice
// sequence (the first is 1, flag 1, the session's stream id). The item waits in the send queue
// (more than key 3015 waiting: the oldest goes, counted) and a copy in the resend cache under its
// sequence (over key 3005 entries: an expiry scan runs at once, then the oldest entries go until
// it holds key 3005; an entry already under the sequence stays). checkSend flushes the queue:
// without merging (key 1, else local 2: off) at once, each item in its own PData; with merging
// at most once per key 1001 ms, consecutive items sharing a PData while their payloads stay below
// key 1000 bytes and it holds at most key 3006 + 1 items.
// sendBatches frames each batch as one voice PData (kind 2; kind 6 with the probe sequence and
// filled with bytes 1 up to pktSize while the probe asks for probe packets), hands its item list
// (the u16 count and the u16-length items, exactly as field 3 of the PData: what the receiver's
// FEC restore rebuilds) to the FEC encoder, and sends the encoder's PRedundant after the data;
// probe-only PData follow when probes are still wanted.
// Signalling (sendSignal) leaves at once in a PData of kind 1 with its own sequence (the first
// is 0); it is never queued, cached, merged, resent or protected.
// NAKs (onNimvoiceNak): a PNak of the own rid addressed to the own mid with at most key 3011
// ranges, each of at most key 3012 sequences, puts flag-2 copies of the cached items whose
// resends (key 3001, none while srtt is above key 3002) are not used up back into the queue,
// which is flushed at once.
// Cache expiry every 20000 ms (or at once when forced): entries older than key 3010 ms go.
// Statistics every 20000 ms: the "[sender]" line (key 6), PSendStats and PSdkInfoStats (key 4).
//
// The queue, the cache and the frame buffers reuse their nodes and storage: a steady voice flow
// allocates nothing once warm. Event thread only.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "trans/fec_encoder.h"
#include "trans/voice_msgs.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

class NimvoiceSession;
class IEPushData;

struct SendEntry {
  uint32_t stamp = 0;        // tick at which send() was called
  uint32_t resendLimit = 0;  // resends allowed
  uint32_t sendTimes = 0;
  NimvoiceData item;
};

struct SenderCounters {
  uint32_t audioCnt = 0, merge = 0, signalCnt = 0, bytes = 0, fecCnt = 0, fecBytes = 0, srcCnt = 0, srcBytes = 0,
           srcDiscard = 0, sendCnt = 0, resend = 0, min = 0, max = 0, dataIgnoreCnt = 0, nakCnt = 0, reqCnt = 0,
           gotCnt = 0, Discard = 0, grpCnt = 0, pkCnt = 0, appendCnt = 0, appendSize = 0;
};

class NimvoiceSender {
 public:
  static constexpr size_t kKeepFree = 64;  // reusable queue entries and cache nodes kept
  explicit NimvoiceSender(NimvoiceSession* session);
  virtual ~NimvoiceSender();
  NimvoiceSender(const NimvoiceSender&) = delete;
  NimvoiceSender& operator=(const NimvoiceSender&) = delete;

  void sendData(const IEPushData& ev);
  void sendSignal(const IEPushData& ev);
  void onNimvoiceNak(const PNak& nak, uint32_t now);
  void setFecType(uint32_t type) { m_fec.setFecType(type); }
  void onTick(uint32_t now);
  void finalStats();

  void checkSend(uint32_t now, bool force);
  void checkResendTimeout(uint32_t now, bool force);
  uint32_t getResendLimit() const;
  void checkStats(uint32_t now, bool final);
  void takeDotStats(uint32_t& packets, uint32_t& items, uint32_t& bytes);

  const SenderCounters& counters() const { return m_counters; }
  size_t queueLen() const { return m_queue.size(); }
  size_t cacheLen() const { return m_cache.size(); }
  const SendEntry* cached(uint16_t seq) const;
  uint32_t cacheDropped() const { return m_cacheDropped; }
  FecEncoder& fec() { return m_fec; }
  static void buildDetectHead(uint64_t rid, uint16_t mid, std::string& out);

 private:
  using Cache = std::map<uint16_t, SendEntry>;
  SendEntry& takeQueueEntry();  // a reused (or new) entry appended to the queue
  void dropOldestQueued();
  void releaseQueue();
  void cacheInsert(const SendEntry& e);
  void cacheErase(Cache::iterator it);
  void sendBatches(uint32_t now);
  bool voicesToStr(std::list<SendEntry>::iterator first, uint32_t count, std::vector<ByteView>& out);
  bool checkEos(std::list<SendEntry>::iterator first, uint32_t count);
  bool frameData(PData& msg, uint32_t padTo, uint32_t& fill);
  void encodeFec(uint8_t version, uint16_t seq, const char* items, uint32_t length);
  void sendFrame(const char* data, uint32_t length, uint32_t items);
  void sendSdkInfoStats();

  NimvoiceSession* m_session;
  std::list<SendEntry> m_queue;
  std::list<SendEntry> m_free;
  Cache m_cache;
  std::vector<Cache::node_type> m_cacheFree;
  SenderCounters m_counters;
  FecEncoder m_fec;
  uint16_t m_voiceSeq = 0;
  uint16_t m_pdataSeq = 0;
  uint16_t m_signalSeq = 0;
  uint16_t m_statsSeq = 0;
  uint16_t m_detectGroupSeq = 0;
  uint32_t m_detectCount = 0;
  uint32_t m_createTick;
  uint32_t m_dotPackets = 0, m_dotItems = 0, m_dotBytes = 0;
  uint32_t m_lastStats = 0;
  uint32_t m_lastSend = 0;
  bool m_detectWindow = false;
  bool m_detectSent = false;
  uint32_t m_detectGroupStart = 0;
  uint32_t m_lastDetectSend = 0;
  uint32_t m_lastCacheScan = 0;
  uint32_t m_cacheDropped = 0;
  // Reused per flush.
  std::vector<uint32_t> m_batches;  // items per batch, in queue order
  BlockBuffer m_items;              // the marshalled items of one batch
  BlockBuffer m_frame;              // one framed datagram
  BlockBuffer m_fecFrame;           // one framed PRedundant
  std::vector<uint32_t> m_starts;   // item offsets in m_items
  std::vector<std::string> m_fecOut;
  size_t m_fecOutCount = 0;
  std::string m_detectHead;
  PData m_pdata;
  PRedundant m_redundant;
  NimvoiceData m_probeItem;
};

}  // namespace trans
}  // namespace ostrin
