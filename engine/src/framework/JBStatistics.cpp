/*
 * Counts packets from arrival through loss and concealment to playout and turns the counts into
 * histograms and reports. Events raise running totals; Tick files them into 20-second loss rates
 * and one-minute break records. Minutes, loss periods and Differences save a total as a mark and
 * subtract it later, so such a total must not be cleared without its mark. TakeSinceQuery instead
 * zeroes its own set of counters.
 */
#include "engine/src/framework/JBStatistics.h"

#include <algorithm>
#include <cstring>

#include "engine/src/framework/dat_buf.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {
constexpr uint32_t kFlag400 = 0x400;
// Covers bits 22 to 25, so a packet with bit 24 or 25 raises this counter and the one for its own
// bit.
constexpr uint32_t kFlag3C = 0x3C00000;
constexpr uint32_t kBit24 = 0x1000000;
constexpr uint32_t kBit25 = 0x2000000;

int64_t WallSeconds() { return platform::WallUs() / 1000000; }

// Upper edges are exclusive: 199 falls in bin 0, 200 in bin 1, and 1000 or more in bin 6.
int DurationBin(uint32_t d) {
  static const uint32_t kEdges[] = {200, 300, 400, 600, 800, 1000};
  for (int i = 0; i < 6; ++i) {
    if (d < kEdges[i]) return i;
  }
  return 6;
}

// Bin 0 means no loss. Edges are inclusive here: 0.02 gives 1, 0.03 gives 2, and anything above
// 0.20 gives 7.
int RateBin(double rate) {
  if (rate < 0.000001) return 0;
  static const double kEdges[] = {0.02, 0.04, 0.07, 0.10, 0.15, 0.20};
  for (int i = 0; i < 6; ++i) {
    if (rate <= kEdges[i]) return i + 1;
  }
  return 7;
}
}  // namespace

// m_codec is zeroed here because Reset carries it over.
CJBStat::CJBStat() : m_codec() { Reset(); }

void CJBStat::Reset() {
  JBCodecFlags keep = m_codec;
  // Every field is a plain number or an array of them.
  m_nRangeStart = m_nRangeEnd = -1;
  m_nSpanned = 0;
  m_nFrameMs = 20;
  m_nLastArrival = m_nEosIn = 0;
  m_nReceived = m_nReceivedQ = m_nPlayed = m_nPlayed400 = m_nRecv400 = 0;
  m_nDropped = m_nDropEvents = 0;
  std::memset(m_dropByReason, 0, sizeof m_dropByReason);
  std::memset(m_lossRun, 0, sizeof m_lossRun);
  m_nConcealed = m_nConcealedQ = m_nJumps = m_nJumpsQ = 0;
  std::memset(m_resetByReason, 0, sizeof m_resetByReason);
  m_nResets = 0;
  std::memset(m_intervals, 0, sizeof m_intervals);
  std::memset(m_coarse, 0, sizeof m_coarse);
  m_nBreaks = m_nConcealBreaks = m_nLongestBreak = m_nBreakMs = m_nBreakStart = 0;
  std::memset(m_breakBins, 0, sizeof m_breakBins);
  std::memset(m_lossRate, 0, sizeof m_lossRate);
  m_nLossPeriodStart = 0;
  m_nLossMarkRecv = 0;
  m_nLossMarkLost = 0;
  m_nDelayTotal = 0;
  m_nDelayCount = 0;
  m_bMinuteOpen = false;
  m_nMinuteStart = 0;
  m_minute = JBBreakMinute();
  m_minuteMark = MinuteMark();
  for (JBBreakMinute& m : m_top) m = JBBreakMinute();
  m_reportMark = JBStatRecord();
  m_codec = keep;
}

int64_t CJBStat::Lost() const {
  // A concealed frame that turns up late did arrive, so it is taken off: 3 jumped, 5 concealed and
  // 2 late give 6. The result can fall between calls, even below zero, hence the signed type.
  return static_cast<int64_t>(m_nJumps) + m_nConcealed - m_dropByReason[kDropLate];
}

void CJBStat::Record(int kind, int n, int reason, uint32_t flags) {
  switch (kind) {
    case kPlayed:
      ++m_nPlayed;
      if (flags & kFlag400) ++m_nPlayed400;
      if (flags & kFlag3C) ++m_codec.played3C;
      if (flags & kBit24) ++m_codec.playedBit24;
      if (flags & kBit25) ++m_codec.playedBit25;
      break;
    case kLossRun:
      // An n below 1 counts one concealed frame; from 1 up, n is a run length. Length 1 goes to
      // bin 0, and the last bin also takes longer runs.
      if (n < 1) {
        ++m_nConcealed;
        ++m_nConcealedQ;
      } else {
        ++m_lossRun[std::min(n, kJBLossRunBins) - 1];
      }
      break;
    case kDropped:
      m_nDropped += n;
      if (reason >= 0 && reason < kJBDropReasons) m_dropByReason[reason] += n;
      ++m_nDropEvents;
      break;
    case kJump:
      // A jump of more than 25 adds nothing to the loss.
      if (n >= 1 && n <= 25) {
        m_nJumps += n;
        m_nJumpsQ += n;
      }
      break;
    default:
      break;
  }
}

void CJBStat::OnPacket(int32_t tick, uint32_t flags) {
  if (flags & kFlag400) ++m_nRecv400;
  if (flags & kFlag3C) ++m_codec.recv3C;
  if (flags & kBit24) ++m_codec.recvBit24;
  if (flags & kBit25) ++m_codec.recvBit25;
  if (flags & DBF_EOS) {
    ++m_nEosIn;
    return;
  }
  uint32_t now = platform::TickMs32();
  if (m_nLastArrival == 0) m_nLastArrival = now;
  // A tick 50 or more away from the range end restarts the interval, so the pause is filed as 0
  // ms.
  if (m_nRangeEnd >= 0 && (tick - m_nRangeEnd >= 50 || m_nRangeEnd - tick >= 50)) m_nLastArrival = now;
  uint32_t interval = now - m_nLastArrival;
  ++m_intervals[std::min<uint32_t>(interval / 200, kJBIntervalBins - 1)];
  ++m_coarse[interval < 100 ? 0 : (interval < 200 ? 1 : 2)];
  m_nLastArrival = now;
  if (m_nFrameMs >= 1 && m_nFrameMs <= 100 && m_nRangeStart >= 0) {
    // At 20 ms this is 1000 ticks. A tick further outside the range closes it, and the lines below
    // open a new one at this tick.
    int32_t far = 20000 / m_nFrameMs;
    if (tick < m_nRangeStart - far || tick > m_nRangeEnd + far) CloseRange(-1);
  }
  if (m_nRangeStart < 0 || tick < m_nRangeStart) m_nRangeStart = tick;
  if (m_nRangeEnd < 0 || tick > m_nRangeEnd) m_nRangeEnd = tick;
  ++m_nReceived;
  ++m_nReceivedQ;
}

void CJBStat::CloseRange(int32_t endTick) {
  if (m_nRangeStart < 0) return;
  // Widened to 64 bits first, since the difference of two 32-bit ticks may not fit.
  int64_t d = static_cast<int64_t>(endTick < 0 ? m_nRangeEnd : endTick) - m_nRangeStart;
  if (d >= 0) m_nSpanned += d;
  m_nRangeStart = m_nRangeEnd = -1;
}

void CJBStat::OnReset(int reason) {
  // The reasons left out here are not counted. They forget the last arrival instead, so the
  // silence before the next packet is not filed as an interval.
  if (reason > 3 && reason != 6 && reason != 13 && reason != 15) {
    ++m_nResets;
    if (reason < kJBResetReasons) ++m_resetByReason[reason];
  } else {
    m_nLastArrival = 0;
  }
}

void CJBStat::OpenMinute(uint32_t now) {
  m_bMinuteOpen = true;
  m_nMinuteStart = now;
  m_minute = JBBreakMinute();
  m_minuteMark.received = m_nReceived;
  m_minuteMark.lost = Lost();
  std::memcpy(m_minuteMark.intervals, m_intervals, sizeof m_intervals);
}

void CJBStat::CloseMinute() {
  m_minute.received = m_nReceived - m_minuteMark.received;
  // Late drops can lower the total within the minute, so a negative difference becomes 0.
  int64_t lost = Lost() - m_minuteMark.lost;
  m_minute.lost = lost > 0 ? static_cast<uint32_t>(lost) : 0;
  for (int i = 0; i < kJBIntervalBins; ++i) m_minute.intervals[i] = m_intervals[i] - m_minuteMark.intervals[i];
  // Keep the three minutes with the longest total break time.
  JBBreakMinute* shortest = &m_top[0];
  for (JBBreakMinute& m : m_top) {
    if (m.breakMs < shortest->breakMs) shortest = &m;
  }
  // The comparison is strict, so a minute without a counted break never takes a slot.
  if (m_minute.breakMs > shortest->breakMs) *shortest = m_minute;
  m_bMinuteOpen = false;
}

void CJBStat::OnBreakBegin(int32_t tick) {
  LOGI("audio break , OnBreakBegin nTickBegin=%d", tick);
  uint32_t now = platform::TickMs32();
  // 0 means that no break is running, so a clock reading of 0 is stored as 1.
  m_nBreakStart = now ? now : 1;
  if (!m_bMinuteOpen) OpenMinute(now);
}

void CJBStat::OnBreakEnd(int32_t tick) {
  uint32_t now = platform::TickMs32();
  uint32_t d = now - m_nBreakStart;
  LOGI("audio break times++, OnBreakEnd nTick=%d, curBreakDuration=%d", tick, static_cast<int>(d));
  // Breaks of 101 to 2999 ms count. One that crosses a minute counts whole in the minute where it
  // ends.
  if (m_nBreakStart && d > 100 && d < 3000) {
    LOGI("audio break times++,m_dwJBBreakTimes=%d", static_cast<int>(m_nBreaks));
    ++m_nBreaks;
    m_nBreakMs += d;
    m_minute.breakMs += d;
    ++m_minute.breaks;
    m_minute.longest = std::max(m_minute.longest, d);
    m_nLongestBreak = std::max(m_nLongestBreak, d);
    ++m_breakBins[DurationBin(d)];
  }
  m_nBreakStart = 0;
}

void CJBStat::AddDelaySample(uint32_t ms) {
  if (!ms) return;
  m_nDelayTotal += ms;
  ++m_nDelayCount;
}

void CJBStat::Tick() {
  UpdateLossBins();
  CheckBreakMinute();
}

void CJBStat::UpdateLossBins() {
  int64_t now = WallSeconds();
  // The first call only starts the period. The marks are still 0, so the first rate reaches back
  // to the reset.
  if (m_nLossPeriodStart == 0) {
    m_nLossPeriodStart = now;
    return;
  }
  if (now - m_nLossPeriodStart < 20) return;
  m_nLossPeriodStart = now;
  int64_t recv = static_cast<int64_t>(m_nReceived) - m_nLossMarkRecv;
  int64_t lost = std::max<int64_t>(0, Lost() - m_nLossMarkLost);
  // 980 received and 20 lost give 0.02, which is bin 1. A period without packets is not filed,
  // which also avoids dividing by zero.
  if (recv >= 0 && recv + lost >= 1) ++m_lossRate[RateBin(static_cast<double>(lost) / (recv + lost))];
  m_nLossMarkRecv = m_nReceived;
  m_nLossMarkLost = Lost();
}

void CJBStat::CheckBreakMinute() {
  if (!m_bMinuteOpen) return;
  uint32_t now = platform::TickMs32();
  if (now - m_nMinuteStart < 60000) return;
  CloseMinute();
  // A break still running needs an open minute for OnBreakEnd to write into; otherwise
  // OnBreakBegin opens the next one.
  if (m_nBreakStart) OpenMinute(now);
}

// Reading clears the counters, so two callers would split the figures between them. Late drops are
// not taken off here, unlike in Lost.
void CJBStat::TakeSinceQuery(uint32_t* received, int64_t* lost) {
  *received = m_nReceivedQ;
  *lost = static_cast<int64_t>(m_nJumpsQ) + m_nConcealedQ;
  m_nReceivedQ = m_nJumpsQ = m_nConcealedQ = 0;
}

bool CJBStat::Differences(JBStatRecord* out, bool requireNonNegative) {
  JBStatRecord cur;
  cur.received = static_cast<int32_t>(m_nReceived);
  cur.lost = static_cast<int32_t>(Lost());
  for (int i = 0; i < 6; ++i) cur.lossRun[i] = static_cast<int32_t>(m_lossRun[i]);
  cur.lossRun7Plus = static_cast<int32_t>(m_lossRun[6] + m_lossRun[7] + m_lossRun[8] + m_lossRun[9]);
  JBStatRecord d;
  d.received = cur.received - m_reportMark.received;
  d.lost = cur.lost - m_reportMark.lost;
  bool negative = d.received < 0 || d.lost < 0;
  for (int i = 0; i < 6; ++i) {
    d.lossRun[i] = cur.lossRun[i] - m_reportMark.lossRun[i];
    negative = negative || d.lossRun[i] < 0;
  }
  d.lossRun7Plus = cur.lossRun7Plus - m_reportMark.lossRun7Plus;
  negative = negative || d.lossRun7Plus < 0;
  // Moves even when the result is refused below, so the next call measures from here.
  m_reportMark = cur;
  if (requireNonNegative && negative) return false;
  if (out) *out = d;
  return true;
}

void CJBStat::FillRunInfo(JBRunInfo* r) const {
  std::memcpy(r->intervals, m_intervals, sizeof m_intervals);
  std::memcpy(r->coarse, m_coarse, sizeof m_coarse);
  r->lateDrops = m_dropByReason[kDropLate];
  r->trimDrops = m_dropByReason[kDropTrim];
  r->received = m_nReceived;
  std::memcpy(r->lossRun, m_lossRun, sizeof m_lossRun);
  r->dropped = m_nDropped;
  r->concealed = m_nConcealed;
  r->resets = m_nResets;
  r->resets10 = m_resetByReason[10];
  r->resetsNot10 = m_nResets - r->resets10;
  r->resetsWithRun10 = m_nResets + m_lossRun[kJBLossRunBins - 1];
  r->jumps = m_nJumps;
  r->droppedOther = m_nDropped - m_dropByReason[kDropDuplicate] - m_dropByReason[kDropReset];
  r->recv400 = m_nRecv400;
  r->played400 = m_nPlayed400;
  r->expected = m_nReceived + m_nJumps + m_nConcealed;
  uint64_t denom = static_cast<uint64_t>(m_nJumps) + m_nReceived + m_nConcealed;
  // Late drops are not subtracted: 950 received, 30 jumped and 20 concealed give 50 / 1000 = 0.05.
  r->lossRatio = denom ? static_cast<float>(static_cast<double>(m_nJumps + m_nConcealed) / denom) : 0.0f;
  r->breaks = m_nBreaks;
}

// The marks and the running 20-second period are left alone, so the next rate still covers only
// its own span.
void CJBStat::ClearLossRateBins() { std::memset(m_lossRate, 0, sizeof m_lossRate); }

void CJBStat::FillRecordEx(JBStatRecordEx* r) {
  std::memcpy(r->intervals, m_intervals, sizeof m_intervals);
  r->received = m_nReceived;
  int64_t lost = Lost();
  r->lost = lost > 0 ? static_cast<uint32_t>(lost) : 0;
  r->lateDrops = m_dropByReason[kDropLate];
  r->avgDelayMs = m_nDelayCount ? static_cast<uint32_t>(m_nDelayTotal / m_nDelayCount) : 0;
  std::memcpy(r->lossRate, m_lossRate, sizeof m_lossRate);
  // Closed early so that its breaks are in the record, which means that filling a record changes
  // the state.
  if (m_bMinuteOpen) {
    CloseMinute();
    if (m_nBreakStart) OpenMinute(platform::TickMs32());
  }
  JBBreakMinute sorted[kJBTopMinutes];
  std::copy(m_top, m_top + kJBTopMinutes, sorted);
  std::sort(sorted, sorted + kJBTopMinutes,
            [](const JBBreakMinute& a, const JBBreakMinute& b) { return a.breakMs > b.breakMs; });
  std::copy(sorted, sorted + kJBTopMinutes, r->minutes);
  r->breaks = m_nBreaks;
  r->concealBreaks = m_nConcealBreaks;
  r->longestBreak = m_nLongestBreak;
  std::memcpy(r->breakBins, m_breakBins, sizeof m_breakBins);
  r->breakMs = m_nBreakMs;
  r->codecFlags = m_codec;
  uint32_t playout = static_cast<uint32_t>((static_cast<int64_t>(r->received) + r->lost) * 20);
  // Subtracting 1 from an unsigned 0 gives the largest value, so one comparison accepts 1 to
  // 10799999 ms and refuses 0. Outside that, or with more break time than playout, both times are
  // reported as 0.
  if (playout - 1u > 10799998u || m_nBreakMs > playout) {
    r->playoutMs = 0;
    r->breakMs = 0;
  } else {
    r->playoutMs = playout;
  }
}

}  // namespace ZorvanKiv
