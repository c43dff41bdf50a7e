// The demultiplexer of the receive graph: binds each sender (from the audio packet header, or
// the buffer's member id for network packets without one) to one of seven receive channels and
// sends the packet on that channel's output, where the sender's FEC unwrapper, unpacker and
// jitter buffer sit. Ends channels whose sender fell silent and keeps arrival statistics.
//
// Process and DoCmd run on the thread that feeds the receive processor, under its lock; the
// node's own lock guards the per-stream QoS counters against the QoS collector's thread.
#pragma once
#include <cstdint>

#include "engine/src/framework/tnode.h"
#include "platform/critical_section.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

class Dmx : public TNode, public IQoSMonitor {
 public:
  static constexpr int kChannels = 7;
  static constexpr int kRingSize = 1024;
  static constexpr int kHistBins = 28;  // 15 of 40 ms, 12 of 200 ms from 600 ms, one of 3000+
  static constexpr int kMaxStreamKeys = 16;
  static constexpr uint32_t kDefaultIdleMs = 1000;
  static constexpr uint32_t kDefaultTimeoutMs = 5000;

  enum ChannelState { kFree = 0, kActive = 1, kEnded = 2 };
  enum CountKind { kCountIn, kCountBad, kCountEos, kCountData };

  struct Channel {
    int state = kFree;
    uint32_t lastPacketTime = 0;
    bool disabled = false;
    uint32_t memberId = 0;
    CDatBuf* held = nullptr;
    uint32_t ring[kRingSize] = {};
    int ringStart = 0;
    int ringNext = 0;
    int ringCount = 0;
    bool ringReset = false;
  };

  Dmx();
  ~Dmx() override;

  // Null runs only the time-out check and returns -1; otherwise 0 (dropped packets included).
  int Process(CDatBuf* buf) override;
  int DoCmd(CDatBuf* buf) override;

  void ResetStatistics();
  // The receive processor starts: every channel free and bound to no sender, its held packet
  // released and its arrival records empty (the speaker switch, which disables every channel
  // alike, stays); the statistics start again too.
  void ResetChannels();
  // Builds the usage report when a channel change is pending (receive processor stop).
  void ReportChannelEvent();
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  // Introspection for the engine statistics and tests.
  int FindChannel(uint32_t sender) const;
  const Channel& GetChannel(int i) const { return m_channels[i]; }
  uint32_t GetTakeovers() const { return m_nTakeovers; }
  uint32_t GetTimeouts() const { return m_nTimeouts; }
  uint32_t GetAllocFailures() const { return m_nAllocFailures; }
  uint32_t GetParseFailures() const { return m_nParseFailures; }
  int GetFreeChannels() const { return m_nFreeChannels; }
  const uint32_t* GetHistogram() const { return m_hist; }

 private:
  int AllocChannel(uint32_t sender, bool eos, uint32_t now);
  void Activate(int ch, uint32_t now);
  void End(int ch, uint32_t now);
  void AccountUsage(uint32_t now);
  void CheckTimeout(uint32_t now);
  void SendEos(int ch);
  void RecordInterval(int ch, uint32_t interval);
  void NoteArrival(int ch, bool isNew, const CDatBuf* buf);
  void BuildIntervalText(int ch, int count, char* out, int size) const;
  void CountPacket(uint32_t sender, int ch, CountKind kind);

  platform::CriticalSection m_lock;
  Channel m_channels[kChannels];
  uint32_t m_lastArrival[kChannels] = {};
  uint32_t m_lastJitterReport[kChannels] = {};
  bool m_intervalReset[kChannels] = {};

  uint32_t m_nParseFailures = 0;
  uint32_t m_nAllocFailures = 0;
  uint32_t m_nTakeovers = 0;
  uint32_t m_nTimeouts = 0;
  int m_nFreeChannels = kChannels;
  uint32_t m_usageMs[kChannels] = {};  // index k: time spent with k channels in use (1..6)
  uint32_t m_lastUsageChange = 0;
  uint32_t m_hist[kHistBins] = {};
  bool m_bChangePending = false;
  uint32_t m_lastDataTime = 0;

  struct StreamCount {
    char key[24];
    uint32_t eos;
    uint32_t data;
  };
  StreamCount m_streams[kMaxStreamKeys] = {};
  int m_nStreams = 0;
  uint32_t m_nQosBad = 0;
  uint32_t m_nQosEosNoChannel = 0;
};

}  // namespace ZorvanKiv
