// The last node of the capture graph. Three modes, chosen per packet:
// - loopback (flag and receiver set): the packet goes to the engine's own receive path;
// - record (after command 5004 until the block leaves or 5007): the packets of one voice message
//   are collected into one block, sent as one payload once the message is complete;
// - network: each packet goes to the facade's network sink, the end of a talk spurt as the four
//   bytes FF FF FF FF.
// Capture thread only.
//
// Record block: member id (4, big-endian; 9999 when none) | 0 (4) | 1 (2) | engine codec id (2)
// | packet count (2) | per packet: length (2, big-endian) and the packet bytes.
#pragma once
#include <cstdint>

#include "engine/src/framework/tnode.h"
#include "engine/src/libinterface/engine_notify.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

// The engine's receive processor as the loopback mode feeds it (both calls take its lock).
class ILoopbackReceiver {
 public:
  virtual int PushPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId,
                         int a6, int a7, int type, const uint8_t* ext, int extLength) = 0;
  virtual int PushEos(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) = 0;

 protected:
  ~ILoopbackReceiver() = default;
};

class NetSink : public TNode, public IQoSMonitor {
 public:
  static constexpr int kRecBufferBytes = 75000;
  static constexpr int kRecHeaderBytes = 14;
  static constexpr int kStatOverhead = 21;    // per-datagram bytes added in the send statistics
  static constexpr int kStatLargeLimit = 548;
  static constexpr int kRecMinPackets = 8;
  static constexpr int kNoMemberId = 9999;

  NetSink();
  ~NetSink() override;

  int Process(CDatBuf* packet) override;
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  // -1 for null, else 0.
  int SetNetworkSink(INetworkSink* sink);
  int SetLoopbackReceiver(ILoopbackReceiver* receiver);
  // record[0] = packets sent, record[2] = packets over 548 bytes (with the 21 added); returns
  // the latter. `reset` zeroes both (the byte total stays).
  int GetSendStat(int32_t* record, bool reset);
  uint64_t GetSentBytes() const { return m_nStatBytes; }

  void InitRecModeParam(int maxTimeMs);
  int RecModeProcess(CDatBuf* packet);

  bool IsRecordMode() const { return m_bRecMode; }
  int GetRecPacketTotal() const { return m_wRecTotal; }

 private:
  bool Counting() const;
  void AddSendStat(int length);
  void ClearRecord();

  INetworkSink* m_pSink = nullptr;
  ILoopbackReceiver* m_pLoopback = nullptr;
  uint8_t m_bLoopback = 0;
  uint32_t m_nPacketCounter = 0;
  bool m_bRecMode = false;
  uint16_t m_wRecCalls = 0;
  uint16_t m_wRecTotal = 0;
  uint16_t m_wRecStored = 0;
  uint16_t m_wRecCodec = 0;
  uint32_t m_nRecMember = 0;
  uint16_t m_wHeaderWord = 1;
  uint8_t* m_pRecBuf = nullptr;
  int m_nRecOffset = 0;
  int m_nRecBufSize = kRecBufferBytes;
  // Send statistics.
  uint32_t m_nStatPackets = 0;
  uint64_t m_nStatBytes = 0;
  uint32_t m_nStatLarge = 0;
  // QoS counters besides the base's.
  QoSCount m_nEos;
  QoSCount m_nIgnore;
  QoSCount m_nBad;
};

}  // namespace ZorvanKiv
