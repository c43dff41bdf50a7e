/*
 * Measures one room: clock readings become join, check-in and on-time durations, RTT samples go
 * into two running windows, and packet counts become a loss rate. RestartStat prepares the block
 * for a new join, while ResetStat also clears the counters and loss figures. The two RTT windows
 * share one lock for adding, reading and resetting; the other plain fields rely on their callers
 * for order between threads.
 */
#include "src/room_stat_block.h"


namespace zorvan {

namespace {
constexpr int64_t kMaxOnTimeSec = 86400;
}

StatTime RoomStatBlock::Now() {
  StatTime t;
  GetTimeOfDay(&t, nullptr);
  return t;
}

int64_t RoomStatBlock::NowMs() { return GetTimeMs(); }
int64_t RoomStatBlock::NowSeconds() { return Now().tv_sec; }

int64_t RoomStatBlock::ElapsedMs(const StatTime& a, const StatTime& b) {
  // Seconds and microseconds are subtracted separately, so the second part may be negative: 5.100
  // s minus 4.900 s is 1000 - 800 = 200 ms.
  const int64_t d = (static_cast<int64_t>(a.tv_sec) - b.tv_sec) * 1000 + (a.tv_usec - b.tv_usec) / 1000;
  return d < 0 ? -d : d;
}

RoomStatBlock::RoomStatBlock() {
  m_statTime = Now();
  m_statReplyTime = m_statTime;
  RestartTimings();
}

// Gives all four marks the present time, so a duration read before the next event comes out near
// zero.
void RoomStatBlock::RestartTimings() {
  m_checkinStartMs = NowMs();
  m_joinEndMs = m_checkinStartMs;
  m_blockStartSec = NowSeconds();
  m_quitMarkSec = m_blockStartSec.load();
}

int64_t RoomStatBlock::AddRtt(const StatTime& a, const StatTime& b) {
  const int64_t sample = ElapsedMs(a, b);
  if (sample < 3 || sample > 9999) return sample;  // zero and out-of-range samples are not counted
  std::lock_guard<std::mutex> lock(m_rttLock);
  RttWindow& w = m_rtt1;
  ++w.count;
  // A running mean needs no stored samples: after 100, a sample of 200 moves the average by (200 -
  // 100) / 2 to 150.
  w.average += (static_cast<float>(sample) - w.average) / static_cast<float>(w.count);
  if (sample < w.minimum) w.minimum = static_cast<int32_t>(sample);
  if (sample > w.maximum) w.maximum = static_cast<int32_t>(sample);
  return sample;
}

void RoomStatBlock::AddRtt2(int32_t sample) {
  std::lock_guard<std::mutex> lock(m_rttLock);
  RttWindow& w = m_rtt2;
  if (sample >= 3 && sample <= 9999) {
    ++w.count;
    w.average += (static_cast<float>(sample) - w.average) / static_cast<float>(w.count);
  }
  // Samples of 1 and 2 widen the range without counting towards the average, so the minimum can be
  // 1 while the average is still 0.
  if (sample >= 1) {
    if (sample < w.minimum) w.minimum = sample;
    if (sample > w.maximum) w.maximum = sample;
  }
}

void RoomStatBlock::ReadRtt(int32_t out[6], bool reset) {
  std::lock_guard<std::mutex> lock(m_rttLock);
  const RttWindow* windows[2] = {&m_rtt1, &m_rtt2};
  for (int i = 0; i < 2; ++i) {
    out[i * 3] = static_cast<int32_t>(windows[i]->average + 0.5f);
    out[i * 3 + 1] = windows[i]->minimum == 10000 ? 0 : windows[i]->minimum;
    out[i * 3 + 2] = windows[i]->maximum;
  }
  // Done under the same lock as the reading, so no sample can fall between the two and be lost.
  if (reset) {
    m_rtt1.Reset();
    m_rtt2.Reset();
  }
}

uint32_t RoomStatBlock::TakeLossRate() {
  const int64_t diff = static_cast<int64_t>(m_receivedCount) - m_receivedAtLastRate;
  if (diff < 0) return 0;
  m_receivedAtLastRate = m_receivedCount;
  const uint32_t expected = static_cast<uint32_t>(m_expectedCount);
  // With 450 packets received since the last call and 500 expected, the rate is 450 * 10000 / 500
  // = 9000. Nothing expected gives 0 and avoids a division by zero.
  const uint32_t rate = expected == 0 ? 0 : static_cast<uint32_t>(diff) * 10000u / expected;
  m_expectedCount = 0;
  return rate;
}

void RoomStatBlock::SwitchOnTime(bool on, int64_t* switchSec, int32_t* onSec) {
  const int64_t now = NowSeconds();
  if (on) {
    *switchSec = now;
    return;
  }
  const int64_t d = now - *switchSec;
  // A start of 0 means that the switch is off. The bounds also drop a negative or huge span caused
  // by a change of the wall clock.
  if (*switchSec != 0 && d >= 1 && d <= kMaxOnTimeSec) *onSec += static_cast<int32_t>(d);
  // A second switch-off without a switch-on adds nothing.
  *switchSec = 0;
}

void RoomStatBlock::SwitchMicrophone(bool on) { SwitchOnTime(on, &m_micSwitchSec, &m_micOnSec); }
void RoomStatBlock::SwitchSpeaker(bool on) { SwitchOnTime(on, &m_speakerSwitchSec, &m_speakerOnSec); }

int64_t RoomStatBlock::TakeQuitDuration() {
  m_quitMarkSec = NowSeconds();
  return m_quitMarkSec - m_blockStartSec;
}

void RoomStatBlock::MarkJoin() { m_joinMark = Now(); }

void RoomStatBlock::MarkJoinElapsed() { m_joinElapsedMs = static_cast<int32_t>(ElapsedMs(Now(), m_joinMark)); }

void RoomStatBlock::RestartStat() {
  m_accessAddressText.clear();
  m_peerText.clear();
  m_joinRequestText.clear();
  m_accessUrlText.clear();
  m_roomId = 0;
  m_memberPair[0] = m_memberPair[1] = 0;
  m_reportInt = 0;
  m_joinResult = 0;
  m_checkinCount = 0;
  RestartTimings();
  std::lock_guard<std::mutex> lock(m_rttLock);
  m_rtt1.Reset();
  m_rtt2.Reset();
}

void RoomStatBlock::ResetStat() {
  // Cleared first: a request that arrives while the reset runs sets the flag again and gets its
  // own reset.
  m_resetRequested.store(false);
  m_receivedCount = m_receivedAtLastRate = m_expectedCount = 0;
  m_roomId = 0;
  m_reportInt = 0;
  m_joinResult = 0;
  m_checkinCount = 0;
  m_checkinStartMs = m_joinEndMs = 0;
  m_blockStartSec = m_quitMarkSec = 0;
  m_voiceSent = m_voiceReceived = 0;
  m_lastVoiceSendSec = m_lastVoiceRecvSec = 0;
  m_checkin1Sends = m_checkin2Sends = m_checkinReplies = m_checkinReady = 0;
  m_signalReceived = m_secondSendCount = m_secondRecvCount = 0;
  m_lastSignalValue = 0;
  m_peerText.clear();
  m_accessAddressText.clear();
  m_accessUrlText.clear();
  m_loss.Reset();
  std::lock_guard<std::mutex> lock(m_rttLock);
  m_rtt1.Reset();
  m_rtt2.Reset();
}

}  // namespace zorvan
