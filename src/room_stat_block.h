// The statistics block of one room: join and check-in timings, packet counters, address texts,
// two RTT windows and the loss figures of the received voice. The room agents write it on the
// task thread (and in their join and quit calls); the facade reports a room from it on the game's
// thread. A reset that another thread wants is asked for (RequestReset) and carried out by the
// room's task thread. The counters that keep moving after the join are atomics, and the RTT
// windows are read and written under the block's RTT lock; the texts and the join figures that
// the reports read are copied under the agent's lock, under which the agents reset the block and
// write those texts.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "src/loss_statistics.h"
#include "src/time_of_day.h"

namespace zorvan {

// Seconds and microseconds of the wall clock (GetTimeOfDay).
using StatTime = NvTimeVal;

struct RttWindow {
  float average = 0.0f;
  int32_t count = 0;
  int32_t minimum = 10000;  // 10000 while no sample was counted
  int32_t maximum = 0;
  void Reset() { *this = RttWindow(); }
};

class RoomStatBlock {
 public:
  RoomStatBlock();

  // The wall clock (GetTimeOfDay) as seconds and microseconds, in ms, and in whole seconds.
  static StatTime Now();
  static int64_t NowMs();
  static int64_t NowSeconds();
  // |a - b| in ms.
  static int64_t ElapsedMs(const StatTime& a, const StatTime& b);

  // First RTT window from two time stamps: returns the sample (|a - b| in ms). A zero sample is
  // ignored; one below 3 or above 9999 is returned but not counted.
  int64_t AddRtt(const StatTime& a, const StatTime& b);
  // Second RTT window: samples 3..9999 update the average; every sample of 1 or more the range.
  void AddRtt2(int32_t sample);
  // {avg1, min1, max1, avg2, min2, max2}: averages rounded, a minimum without samples reads 0.
  void ReadRtt(int32_t out[6], bool reset);
  // Received packets since the last call per 10000 expected; clears the expected count. 0 (and
  // nothing changes) when fewer packets were received than at the last call.
  uint32_t TakeLossRate();
  // On-time accounting: on stores now; off adds the seconds since the last on when they lie in
  // 1..86400.
  void SwitchMicrophone(bool on);
  void SwitchSpeaker(bool on);
  // Stores now as the quit mark and returns the seconds since the block start.
  int64_t TakeQuitDuration();
  void MarkJoin();
  void MarkJoinElapsed();

  // A join starts: texts, ids, the join-result flag and the check-in count cleared, timings
  // restarted, RTT windows emptied. Counters, loss figures and on-time stay.
  void RestartStat();
  // After a report or a reset: counters, timings, ids, texts, RTT windows and loss figures
  // cleared. Stat times, member pair, room-info flag, join-request text, join mark and on-time
  // stay.
  void ResetStat();
  // Any thread: asks for a ResetStat, which the room's task thread carries out in
  // ApplyRequestedReset (or any ResetStat meanwhile stands for).
  void RequestReset() { m_resetRequested.store(true); }
  void ApplyRequestedReset() {
    if (m_resetRequested.exchange(false)) ResetStat();
  }

  StatTime m_statTime = {0, 0};
  StatTime m_statReplyTime = {0, 0};
  int32_t m_receivedCount = 0;
  int32_t m_receivedAtLastRate = 0;
  int32_t m_expectedCount = 0;
  std::string m_peerText;
  std::string m_accessAddressText;
  uint64_t m_roomId = 0;
  int32_t m_memberPair[2] = {0, 0};
  int32_t m_reportInt = 0;
  uint8_t m_joinResult = 0;
  int32_t m_checkinCount = 0;
  int64_t m_checkinStartMs = 0;
  int64_t m_joinEndMs = 0;
  std::atomic<int64_t> m_blockStartSec{0};
  std::atomic<int64_t> m_quitMarkSec{0};
  // The send-side counters are written by the thread that sends voice (the engine's capture
  // thread) while the task thread may reset the block.
  std::atomic<int32_t> m_voiceSent{0};
  std::atomic<int32_t> m_voiceReceived{0};
  std::atomic<int64_t> m_lastVoiceSendSec{0};
  int64_t m_lastVoiceRecvSec = 0;
  std::atomic<int32_t> m_checkin1Sends{0};
  std::atomic<int32_t> m_checkin2Sends{0};
  std::atomic<int32_t> m_checkinReplies{0};
  std::atomic<int32_t> m_checkinReady{0};
  std::atomic<int32_t> m_signalReceived{0};
  std::atomic<int32_t> m_secondSendCount{0};
  std::atomic<int32_t> m_secondRecvCount{0};
  uint8_t m_roomInfoFlag = 0;
  std::string m_joinRequestText;
  RttWindow m_rtt1;  // under m_rttLock
  RttWindow m_rtt2;
  StatTime m_joinMark = {0, 0};
  int32_t m_joinElapsedMs = 0;
  int64_t m_micSwitchSec = 0;
  int64_t m_speakerSwitchSec = 0;
  int32_t m_micOnSec = 0;
  int32_t m_speakerOnSec = 0;
  std::string m_accessUrlText;
  LossStatistics m_loss;
  int32_t m_lastSignalValue = 0;

 private:
  std::atomic<bool> m_resetRequested{false};
  std::mutex m_rttLock;

  static void SwitchOnTime(bool on, int64_t* switchSec, int32_t* onSec);
  void RestartTimings();
};

}  // namespace zorvan
