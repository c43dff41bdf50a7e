// Engine statistics.
//
// EngineStat belongs to the utility thread, which ticks it every 40 ms: while reporting is on and
// a report interval has passed, it asks the pre-processing, encoder and decoder nodes to fill
// their algorithm statistics into the status block (engine event 25), waits for the encoder's and
// the decoder's fill events, formats the area into one comma-separated line of 48 values and
// hands it to the context's report hook. Utility thread only.
//
// EngineStatEx is one process-wide record that any thread updates without a lock: first-voice
// timings of offline playback, how long 1 to 8 streams were mixed, the sent packets and bytes,
// and the join and speaker states. A reader may see a count and a total from different moments.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sync.h"

namespace ZorvanKiv {

class Ctx;
struct EngineStatus;

class EngineStat {
 public:
  static constexpr uint32_t kDefaultReportInterval = 3600000;
  static constexpr int kReportCode = 7000;
  static constexpr int kReportType = 21;
  static constexpr int kTextSize = 260;

  EngineStat() = default;
  EngineStat(const EngineStat&) = delete;
  EngineStat& operator=(const EngineStat&) = delete;

  void SetCtx(Ctx* ctx) { m_pCtx = ctx; }
  // Copies the settings and both event handles into the status block.
  int Start();
  // Stops and resets.
  int Stop();
  // False without a context.
  bool SetRptEnabled(bool on);
  void SetRptLevel(int level);
  void SetReportInterval(uint32_t ms);
  // The 40 ms step: -1 when not started, else 0.
  int Tick();
  // Clears the pending fill, asks the nodes to reset their statistics (engine event 24) and
  // restarts the report period.
  void Reset();
  void ResetAlgoStat();

  bool IsStarted() const { return m_bStarted; }
  bool IsRptEnabled() const { return m_bRptEnabled; }
  int GetRptLevel() const { return m_nRptLevel; }
  uint32_t GetReportInterval() const { return m_uReportInterval; }
  int GetFillPending() const { return m_nFillPending; }
  bool IsFillRequested() const { return m_bFillRequested; }
  // The line of the last report handed to the hook (empty before the first).
  const char* LastReport() const { return m_lastReport; }
  platform::Event* FillEvent1() { return &m_fillEvent1; }
  platform::Event* FillEvent2() { return &m_fillEvent2; }

  // Formats the algorithm statistics area of st (with the report level) into out: the 48 values
  // each followed by ','. Returns what snprintf returned.
  static int FormatReport(const EngineStatus* st, int level, char* out, int size);

 private:
  EngineStatus* Status() const;
  bool CanReportData();
  int FillAlgoStat();
  bool CollectAndReport();
  void ResetReportTiming();

  bool m_bStarted = false;
  Ctx* m_pCtx = nullptr;
  int m_nFillPending = 0;
  bool m_bRptEnabled = false;
  int m_nRptLevel = 0;
  uint32_t m_uReportInterval = kDefaultReportInterval;
  platform::Event m_fillEvent1{false, false};
  platform::Event m_fillEvent2{false, false};
  bool m_bFillRequested = false;
  char m_lastReport[kTextSize] = {};
};

class EngineStatEx {
 public:
  // Created on first use (thread-safe); lives until the process ends.
  static EngineStatEx* GetInstance();

  void UpdateJoinRoomStat(bool joined);
  void UpdateEnableSpkStat(bool on);
  // The first network voice of an offline playback (not while joined to a room).
  void OnOfflineNetVoice();
  // The first frame played after it.
  void OnPlayVoice();
  // Play time minus network time of the last offline playback; 0 while joined or when unknown.
  uint32_t GetOfflineDelay(bool reset);
  // One 20 ms frame with 1..8 mixed streams (other counts are ignored).
  void AddMixTime(int32_t streams);
  // Copies the eight milliseconds totals (32 bytes); -1 for a null out.
  int GetMixHistogram(void* out, bool reset);
  void AddSentBytes(uint32_t n);
  // Bytes per sent packet; 0 without packets.
  uint32_t GetAvgPacketSize(bool reset);

  uint64_t GetSentBytes() const { return m_uSentBytes.load(std::memory_order_relaxed); }
  uint32_t GetSentPackets() const { return m_uSentPackets.load(std::memory_order_relaxed); }
  bool IsJoined() const { return m_bJoinRoomSucceeded.load(std::memory_order_relaxed); }
  bool IsSpeakerEnabled() const { return m_bSpeakerEnabled.load(std::memory_order_relaxed); }
  // Zeroes every field (tests).
  void Clear();

 private:
  EngineStatEx() = default;

  std::atomic<bool> m_bJoinRoomSucceeded{false};
  std::atomic<bool> m_bSpeakerEnabled{false};
  std::atomic<uint32_t> m_mixHistogram[8] = {};
  std::atomic<uint32_t> m_uOfflineFirstNetVoiceMs{0};
  std::atomic<uint32_t> m_uOfflineFirstPlayVoiceMs{0};
  std::atomic<uint64_t> m_uSentBytes{0};
  std::atomic<uint32_t> m_uSentPackets{0};
};

}  // namespace ZorvanKiv
