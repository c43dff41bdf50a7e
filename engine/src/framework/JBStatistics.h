// Receive-quality figures of one jitter buffer: frames received, played, concealed and dropped,
// loss runs, playout breaks, arrival intervals, loss-rate periods and playout delay. Runs under
// the jitter buffer's lock. The records below are what the jitter buffer's getters hand to the
// engine statistics.
#pragma once
#include <cstdint>

namespace ZorvanKiv {

constexpr int kJBIntervalBins = 11;  // 10 of 200 ms, one of 2000 ms and more
constexpr int kJBCoarseBins = 3;     // below 100 ms, 100..199 ms, 200 ms and more
constexpr int kJBLossRunBins = 10;   // 1..9 and 10 or more consecutive concealed frames
constexpr int kJBDropReasons = 9;
constexpr int kJBResetReasons = 16;
constexpr int kJBBreakBins = 7;      // below 200, 300, 400, 600, 800, 1000 ms, 1000 ms or more
constexpr int kJBLossRateBins = 8;   // none, <=2, <=4, <=7, <=10, <=15, <=20, >20 %
constexpr int kJBTopMinutes = 3;

enum JBDropReason { kDropReset = 0, kDropLate = 1, kDropDuplicate = 2, kDropTrim = 3, kDropTime = 7, kDropSync = 8 };

// The six codec-flag counters: received and played frames flagged 0x3C00000, bit 24, bit 25.
struct JBCodecFlags {
  uint32_t recv3C, recvBit24, recvBit25;
  uint32_t played3C, playedBit24, playedBit25;
};

struct JBBreakMinute {
  uint32_t breakMs;
  uint32_t breaks;
  uint32_t longest;
  uint32_t received;
  uint32_t lost;
  uint32_t intervals[kJBIntervalBins];
};

// Nine differences since the previous query.
struct JBStatRecord {
  int32_t received;
  int32_t lost;
  int32_t lossRun[6];
  int32_t lossRun7Plus;
};

struct JBRunInfo {
  uint32_t intervals[kJBIntervalBins];
  uint32_t coarse[kJBCoarseBins];
  uint32_t lateDrops, trimDrops;
  uint32_t received;
  uint32_t lossRun[kJBLossRunBins];
  uint32_t dropped;
  uint32_t concealed;
  uint32_t resets, resetsNot10, resets10, resetsWithRun10;
  uint32_t jumps;
  uint32_t droppedOther;  // dropped less duplicates and reset drops
  uint32_t recv400, played400;
  uint32_t expected;      // received + jumps + concealed
  float lossRatio;
  uint32_t breaks;
  uint32_t currentDelayMs;
  uint8_t syncMode;
  int32_t codec;
};

struct JBStatRecordEx {
  uint32_t intervals[kJBIntervalBins];
  uint32_t received;
  uint32_t lost;
  uint32_t lateDrops;
  uint32_t avgDelayMs;
  uint32_t lossRate[kJBLossRateBins];
  JBBreakMinute minutes[kJBTopMinutes];
  uint32_t breaks, concealBreaks, longestBreak;
  uint32_t breakBins[kJBBreakBins];
  uint32_t breakMs;
  JBCodecFlags codecFlags;
  uint32_t playoutMs;
};

class CJBStat {
 public:
  enum Kind { kPlayed = 0, kLossRun = 1, kDropped = 2, kJump = 3 };

  CJBStat();
  void Record(int kind, int n, int reason = 0, uint32_t flags = 0);
  void OnPacket(int32_t tick, uint32_t flags);
  void CloseRange(int32_t endTick);
  void OnReset(int reason);
  void OnBreakBegin(int32_t tick);
  void OnBreakEnd(int32_t tick);
  void AddDelaySample(uint32_t ms);
  void CountConcealBreak() { ++m_nConcealBreaks; }
  // Periodic work of each jitter-buffer call.
  void Tick();
  void UpdateLossBins();
  void CheckBreakMinute();
  void Reset();
  void ResetCodecCounters() { m_codec = JBCodecFlags(); }

  void SetFrameMs(int ms) { m_nFrameMs = ms; }
  // jumps + concealed - late drops (may be negative).
  int64_t Lost() const;

  // Getters of the jitter buffer.
  uint32_t Received() const { return m_nReceived; }
  uint32_t Played() const { return m_nPlayed; }
  uint32_t Concealed() const { return m_nConcealed; }
  uint32_t Jumps() const { return m_nJumps; }
  uint32_t Dropped() const { return m_nDropped; }
  uint32_t DroppedBy(int reason) const { return m_dropByReason[reason]; }
  uint32_t LossRun(int n) const { return m_lossRun[n - 1]; }  // n in 1..10
  uint32_t Breaks() const { return m_nBreaks; }
  uint32_t ConcealBreaks() const { return m_nConcealBreaks; }
  uint32_t BreakBin(int i) const { return m_breakBins[i]; }
  uint32_t LossRateBin(int i) const { return m_lossRate[i]; }
  uint32_t ResetsBy(int reason) const { return m_resetByReason[reason]; }
  uint32_t EosReceived() const { return m_nEosIn; }
  const JBCodecFlags& CodecFlags() const { return m_codec; }

  // Takes the counters since the last loss-rate query.
  void TakeSinceQuery(uint32_t* received, int64_t* lost);
  // The nine report differences since the previous mark; the mark moves on when `move`.
  bool Differences(JBStatRecord* out, bool requireNonNegative);
  void FillRunInfo(JBRunInfo* r) const;
  void FillRecordEx(JBStatRecordEx* r);
  void ClearLossRateBins();

 private:
  struct MinuteMark {
    uint32_t received;
    int64_t lost;
    uint32_t intervals[kJBIntervalBins];
  };
  void OpenMinute(uint32_t now);
  void CloseMinute();

  int32_t m_nRangeStart, m_nRangeEnd;
  int64_t m_nSpanned;
  int m_nFrameMs;
  uint32_t m_nLastArrival;
  uint32_t m_nEosIn;
  uint32_t m_nReceived, m_nReceivedQ;
  uint32_t m_nPlayed, m_nPlayed400;
  uint32_t m_nRecv400;
  JBCodecFlags m_codec;  // kept by Reset
  uint32_t m_nDropped, m_dropByReason[kJBDropReasons], m_nDropEvents;
  uint32_t m_lossRun[kJBLossRunBins];
  uint32_t m_nConcealed, m_nConcealedQ;
  uint32_t m_nJumps, m_nJumpsQ;
  uint32_t m_resetByReason[kJBResetReasons], m_nResets;
  uint32_t m_intervals[kJBIntervalBins], m_coarse[kJBCoarseBins];
  uint32_t m_nBreaks, m_nConcealBreaks, m_nLongestBreak, m_breakBins[kJBBreakBins], m_nBreakMs;
  uint32_t m_nBreakStart;
  uint32_t m_lossRate[kJBLossRateBins];
  int64_t m_nLossPeriodStart;
  uint32_t m_nLossMarkRecv;
  int64_t m_nLossMarkLost;
  uint64_t m_nDelayTotal;
  uint32_t m_nDelayCount;
  bool m_bMinuteOpen;
  uint32_t m_nMinuteStart;
  JBBreakMinute m_minute;
  MinuteMark m_minuteMark;
  JBBreakMinute m_top[kJBTopMinutes];
  JBStatRecord m_reportMark;
};

}  // namespace ZorvanKiv
