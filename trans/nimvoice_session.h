// NimvoiceSession: one voice stream between this client and one server address. It owns the
// objects that carry the stream, made in this order: its configuration (NimvoiceConfig), the
// parser of arriving datagrams (NimvoiceHandler), its link with the ping (NimvoiceLink), the
// sender, the path probe, the received-packet handler and the speed-test manager; and one
// NimvoiceReceiver per remote member and stream. Only when all seven exist is the link started;
// otherwise the session never sends or receives.
//
// Arriving messages come from the handler: data and multi-data by their kind flags to the packet
// handler (bit 0: type 2 signalling, else bit 1: type 1 voice) and, with bit 2, to the probe;
// redundant data to the packet handler; probe capacity (own rid only) to the probe. The packet
// handler hands every item back through onNimvoiceData, which drops items of another room and
// gives the rest to the receiver of (source mid, stream id) (signalling: the session's own
// stream id), made on first use. At most kMaxReceivers receivers live at once: items of a further
// stream are dropped (logged) until one goes idle, so a flood of new stream ids holds no memory.
//
// onTick (every 15 ms): sender, link (reconnect), probe, packet handler, speed tests, the periodic
// statistics (every key 3008 ms), then every receiver; a receiver idle for key 1002 ms gets its
// final statistics pass and is deleted. The destructor sends the end report (PEndReportStats),
// ends the receivers and the sender's statistics.
//
// Event thread only; nothing locks.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "trans/voice_msgs.h"

namespace ostrin {
namespace trans {

class NimvoiceMgr;
class TransImpl;
class SdkInfo;
class OutputMgr;
class NimvoiceConfig;
class NimvoiceLink;
class NimvoiceHandler;
class NimvoiceSender;
class NimvoiceProbe;
class NimvoicePkHandler;
class TransSpeedMgr;
class NimvoiceReceiver;
class RTOCalculator;

// The seven counters a receiver hands over per statistics period.
struct RecvDotStats {
  uint32_t c2cRecvDataCnt = 0;     // items that arrived as new data
  uint32_t c2cRealRecvCnt = 0;     // items expected from the sequence numbers
  uint32_t continueLossCnt = 0;    // longest gap
  uint32_t resendRestoredCnt = 0;  // items that arrived by resend
  uint32_t fecRestoredCnt = 0;     // items restored by FEC
  uint32_t dwResendReqCnt = 0;     // items asked for by NAK
  uint32_t dwResendRecvCnt = 0;    // resent items that arrived
  void add(const RecvDotStats& o);
};

// A histogram over fixed upper bounds: count(v) adds one under the first bound not below v.
class StatsSection {
 public:
  StatsSection(std::initializer_list<uint16_t> bounds);
  void count(uint32_t value);
  const std::map<uint16_t, uint16_t>& map() const { return m_counts; }

 private:
  std::map<uint16_t, uint16_t> m_counts;
};

struct SessionStats {
  SessionStats();
  uint32_t sendPkCnt = 0;
  uint32_t sendDataCnt = 0;
  uint32_t recvPkCnt = 0;
  uint32_t recvDataCnt = 0;
  StatsSection upBitRate, dwBitRate, c2cLossRate, c2sRttSection, c2sLossRate, dwResendRate, dwFecUseRate,
      c2cRestoredLossRate, c2cLossContinuePkt;
};

// Written by calcLossRate for every ping (rates in 1/10000; dwLossRate 20000: too few packets).
struct PingFigures {
  uint32_t dwLossRate = 0;
  uint32_t lossAfterRestore = 0;
  uint32_t fecRestoreSuccRate = 0;
  uint32_t pkRecvCnt = 0;
  uint32_t mergedCnt = 0;
  uint32_t restoredCnt = 0;
  uint32_t redundantCnt = 0;
  uint32_t expectedCnt = 0;
};

class NimvoiceSession {
 public:
  static constexpr size_t kMaxReceivers = 64;
  NimvoiceSession(NimvoiceMgr* owner, uint32_t ip, uint16_t port);
  virtual ~NimvoiceSession();
  NimvoiceSession(const NimvoiceSession&) = delete;
  NimvoiceSession& operator=(const NimvoiceSession&) = delete;

  // Arriving messages (from NimvoiceHandler and the packet handler).
  void onNimvoicePData(const PData& msg);
  void onNimvoiceMData(const MData& msg);
  void onNimvoiceRedundantData(const PRedundant& msg);
  void onProbeCapacity(const PProbeCapacity& msg);
  void onProbeReq(const PProbeReq&) {}
  void onNimvoiceData(NimvoiceData& item, uint64_t srcRid, uint16_t srcMid, uint32_t kind);

  void formatConfig(std::map<uint16_t, uint16_t>& out);  // the PPing's state map
  void onTick(uint32_t now);
  NimvoiceReceiver* getReceiver(uint16_t srcMid, uint32_t streamId);
  NimvoiceReceiver* findReceiver(uint16_t srcMid, uint32_t streamId) const;
  size_t receiverCount() const { return m_receiverCount; }

  NimvoiceMgr* owner() const { return m_owner; }
  TransImpl* impl() const;
  SdkInfo* sdkInfo() const;
  OutputMgr* outputMgr() const;
  NimvoiceConfig* config() const { return m_config.get(); }
  NimvoiceLink* link() const { return m_link.get(); }
  NimvoiceHandler* handler() const { return m_handler.get(); }
  NimvoiceSender* sender() const { return m_sender.get(); }
  NimvoiceProbe* probe() const { return m_probe.get(); }
  NimvoicePkHandler* pkHandler() const { return m_pkHandler.get(); }
  TransSpeedMgr* speedMgr() const { return m_speedMgr.get(); }
  RTOCalculator* calculator() const;  // the link's, or none
  uint32_t ip() const { return m_ip; }
  uint16_t port() const { return m_port; }
  uint8_t streamId() const { return m_streamId; }
  const SessionStats& stats() const { return m_stats; }
  const PingFigures& pingFigures() const { return m_figures; }
  bool complete() const;

 private:
  void releaseReceivers();
  void endReceiver(NimvoiceReceiver* r);
  void calcLossRate();
  void regularDot(uint32_t now);
  void endStatisReport();

  NimvoiceMgr* m_owner;
  std::unique_ptr<NimvoiceConfig> m_config;
  std::unique_ptr<NimvoiceHandler> m_handler;
  std::unique_ptr<NimvoiceLink> m_link;
  std::unique_ptr<NimvoiceSender> m_sender;
  std::unique_ptr<NimvoiceProbe> m_probe;
  std::unique_ptr<NimvoicePkHandler> m_pkHandler;
  std::unique_ptr<TransSpeedMgr> m_speedMgr;
  std::map<uint16_t, std::map<uint32_t, NimvoiceReceiver*>> m_receivers;
  size_t m_receiverCount = 0;
  uint32_t m_ip;
  uint16_t m_port;
  uint8_t m_streamId;
  PingFigures m_figures;
  SessionStats m_stats;
  uint32_t m_lastDot = 0;
};

}  // namespace trans
}  // namespace ostrin
