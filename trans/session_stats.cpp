// The voice session's statistics: periodic passes over the sender, packet handler and receivers,
// the rate sections, and the end-of-session report.
#include <cinttypes>

#include "trans/nimvoice_config.h"
#include "trans/nimvoice_link.h"
#include "trans/nimvoice_receiver.h"
#include "trans/nimvoice_sender.h"
#include "trans/nimvoice_session.h"
#include "trans/pk_handler.h"
#include "trans/sdk_info.h"
#include "trans/stats_text.h"
#include "trans/trans_util.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

// Merges one stream's counters into a sum. The loss run is the exception: it belongs to a single
// stream, so the longest is kept, and runs of 3 and 5 give 5, not 8.
void RecvDotStats::add(const RecvDotStats& o) {
  c2cRecvDataCnt += o.c2cRecvDataCnt;
  c2cRealRecvCnt += o.c2cRealRecvCnt;
  if (o.continueLossCnt > continueLossCnt) continueLossCnt = o.continueLossCnt;
  resendRestoredCnt += o.resendRestoredCnt;
  fecRestoredCnt += o.fecRestoredCnt;
  dwResendReqCnt += o.dwResendReqCnt;
  dwResendRecvCnt += o.dwResendRecvCnt;
}

// Each bound becomes a counter starting at 0. The map sorts them, which count() relies on, so the
// order of the list does not matter.
StatsSection::StatsSection(std::initializer_list<uint16_t> bounds) {
  for (uint16_t b : bounds) m_counts[b] = 0;
}

// Each bound is an inclusive upper limit. With bounds 0, 200 and 400, a value of 0 goes to 0, 150
// and 200 go to 200, and 201 goes to 400. A value above the largest bound is not counted.
void StatsSection::count(uint32_t value) {
  // Must come before the narrowing cast, which would turn 65546 into 10 and count it in a low
  // section.
  if (value > 0xFFFF) return;
  auto it = m_counts.lower_bound(static_cast<uint16_t>(value));
  if (it != m_counts.end()) ++it->second;
}

// Loss and use rates are in units of 1/10000, and bit rates in units of 1024 bits per second. The
// lowest section also takes everything below it, so a resend rate of 0 is counted under 7000.
SessionStats::SessionStats()
    : upBitRate{0, 10, 20, 30, 40, 50, 60, 200},
      dwBitRate{0, 10, 20, 30, 40, 50, 60, 200},
      c2cLossRate{0, 200, 400, 700, 1000, 1500, 2000, 10000},
      c2sRttSection{50, 100, 200, 300, 700, 1000, 10000},
      c2sLossRate{0, 200, 400, 700, 1000, 1500, 2000, 10000},
      dwResendRate{7000, 8000, 8500, 9000, 9500, 10000},
      dwFecUseRate{0, 500, 1000, 1500, 2000, 2500, 3000, 10000},
      c2cRestoredLossRate{0, 200, 400, 700, 1000, 1500, 2000, 10000},
      c2cLossContinuePkt{0, 1, 2, 3, 5, 10, 100} {}

// Runs one statistics pass per configured gap: it collects the counters of the sender, packet
// handler and receivers, adds to the session totals and sorts the pass's rates into sections. The
// first call only sets the start time, so the first pass comes a gap later.
void NimvoiceSession::regularDot(uint32_t now) {
  if (m_lastDot == 0) m_lastDot = now;
  if (!m_config) return;
  const uint32_t gap = m_config->number(3008);
  if (seqNewer32(m_lastDot + gap, now)) return;
  SdkInfo* info = sdkInfo();
  RTOCalculator* rto = calculator();
  // Tested before m_lastDot moves and before any counter is taken, so a missing part only
  // postpones the pass and loses no counts.
  if (!m_owner || !impl() || !info || !m_link || !rto) return;
  m_lastDot = now;
  uint32_t sentPackets = 0, sentItems = 0, sentBytes = 0;
  if (m_sender) m_sender->takeDotStats(sentPackets, sentItems, sentBytes);
  uint32_t packets = 0, items = 0, bytes = 0, expected = 0, redundant = 0, restored = 0;
  if (m_pkHandler) m_pkHandler->takeReportCountersA(packets, items, bytes, expected, redundant, restored);
  RecvDotStats sum;
  for (auto& m : m_receivers) {
    if (m.first == info->mid()) continue;  // the own member's streams are neither read nor reset
    for (auto& s : m.second) sum.add(s.second->takeCounters());
  }
  // The totals grow on every pass, even when the minimum below is not met. The rates of such a
  // pass are dropped and not carried over, as the handler's counters have already been zeroed.
  m_stats.sendPkCnt += sentPackets;
  m_stats.sendDataCnt += sentItems;
  m_stats.recvPkCnt += packets;
  m_stats.recvDataCnt += items;
  const uint32_t minimum = m_config->number(3007);
  // The zero test is needed as well as the minimum, which may be 0, because this count divides the
  // loss rates below.
  if (sum.c2cRealRecvCnt < minimum || sum.c2cRealRecvCnt == 0) return;
  // 3008 is at least 1000 (the configuration refuses less): seconds is never 0.
  const uint32_t seconds = gap / 1000 ? gap / 1000 : 1;
  // For example, 75000 bytes in 20 seconds give about 29.3, which is cut to 29 and counted under
  // 30.
  const float upRate = static_cast<float>(static_cast<double>(sentBytes) * 8 / 1024 / seconds);
  const float dwRate = static_cast<float>(static_cast<double>(bytes) * 8 / 1024 / seconds);
  m_stats.upBitRate.count(static_cast<uint32_t>(upRate));
  m_stats.dwBitRate.count(static_cast<uint32_t>(dwRate));
  m_stats.c2sRttSection.count(rto->rto());
  // With c2cRealRecvCnt at 4000 and c2cRecvDataCnt at 3800, 200 are lost and the rate is 500,
  // counted under 700. If 150 were restored, 50 remain and the restored rate is 125, counted under
  // 200.
  const uint32_t lost = sum.c2cRecvDataCnt <= sum.c2cRealRecvCnt ? sum.c2cRealRecvCnt - sum.c2cRecvDataCnt : 0;
  const uint64_t real = sum.c2cRealRecvCnt;
  const uint32_t c2cLoss = static_cast<uint32_t>(uint64_t{lost} * 10000 / real);
  m_stats.c2cLossRate.count(c2cLoss);
  const uint32_t restoredItems = sum.resendRestoredCnt + sum.fecRestoredCnt;
  // Restores can outnumber the losses, so the difference is held at 0 where the unsigned
  // subtraction would wrap.
  const uint32_t c2cRestoredLoss =
      static_cast<uint32_t>(uint64_t{restoredItems > lost ? 0 : lost - restoredItems} * 10000 / real);
  m_stats.c2cRestoredLossRate.count(c2cRestoredLoss);
  const uint32_t resendRate =
      sum.dwResendReqCnt ? static_cast<uint32_t>(uint64_t{sum.dwResendRecvCnt} * 10000 / sum.dwResendReqCnt) : 0;
  m_stats.dwResendRate.count(resendRate);
  // Restored packets per redundant packet: 30 restored from 200 redundant give 1500. Without
  // redundant packets the rate is 0.
  const uint32_t fecUse = redundant ? static_cast<uint32_t>(uint64_t{restored} * 10000 / redundant) : 0;
  m_stats.dwFecUseRate.count(fecUse);
  // When more packets arrived than were expected, the rate is 0, which also keeps the subtraction
  // from wrapping.
  const uint32_t c2sLoss =
      expected != 0 && expected >= packets ? static_cast<uint32_t>(uint64_t{expected - packets} * 10000 / expected) : 0;
  m_stats.c2sLossRate.count(c2sLoss);
  m_stats.c2cLossContinuePkt.count(sum.continueLossCnt);
  if (SdkInfo::flag(11)) {
    StatsText t;
    t << "in pass  " << gap << " ms " << " sendPktCnt " << m_stats.sendPkCnt << " sendDataCnt " << m_stats.sendDataCnt
      << " recvPktCnt " << m_stats.recvPkCnt << " recvDataCnt " << m_stats.recvDataCnt << " upBitRate " << upRate
      << " dwBitRate " << dwRate << " c2cRecvDataCnt " << sum.c2cRecvDataCnt << " c2cRealRecvCnt "
      << sum.c2cRealRecvCnt << " c2cLossCnt " << lost << " c2cRestoredCnt " << restoredItems << " c2cLossRate "
      << c2cLoss << " c2cRestoredLossRate " << c2cRestoredLoss << " dwResendUseRate " << resendRate
      << " dwResendReqCnt " << sum.dwResendReqCnt << " dwResendRecvCnt " << sum.dwResendRecvCnt << " dwFecUseRate "
      << fecUse << " dwFecRedundantCnt " << redundant << " dwFecRecoveryCnt " << restored << " continueLossCnt "
      << sum.continueLossCnt;
    transLogf(1, "%s %s %p %s", "[session]", "ostrin::trans::NimvoiceSession::regularDot", static_cast<void*>(this),
              t.c_str());
  }
}

// Sends what the regularDot passes have gathered. It takes no new counters, so anything received
// or sent since the last pass is not in the report, and the sections hold only passes that met the
// minimum.
void NimvoiceSession::endStatisReport() {
  SdkInfo* info = sdkInfo();
  if (!m_owner || !impl() || !info || !m_link) return;
  PEndReportStats r;
  r.version = 2;
  r.sdkVersion = kSdkVersion;
  r.rid = info->rid();
  r.mid = info->mid();
  r.sendPkCnt = m_stats.sendPkCnt;
  r.sendDataCnt = m_stats.sendDataCnt;
  r.recvPkCnt = m_stats.recvPkCnt;
  r.recvDataCnt = m_stats.recvDataCnt;
  r.upBitRate = m_stats.upBitRate.map();
  r.dwBitRate = m_stats.dwBitRate.map();
  r.dwResendRate = m_stats.dwResendRate.map();
  r.dwFecUseRate = m_stats.dwFecUseRate.map();
  r.c2cLossRate = m_stats.c2cLossRate.map();
  r.c2cRestoredLossRate = m_stats.c2cRestoredLossRate.map();
  r.c2sRttSection = m_stats.c2sRttSection.map();
  r.c2sLossRate = m_stats.c2sLossRate.map();
  r.c2cLossContinuePkt = m_stats.c2cLossContinuePkt.map();
  if (SdkInfo::flag(11)) {
    StatsText t;
    t << " sdkVersion " << kSdkVersion << " rid " << r.rid << " mid " << r.mid << " sendPkCnt " << r.sendPkCnt
      << " sendDataCnt " << r.sendDataCnt << " recvPkCnt " << r.recvPkCnt << " recvDataCnt " << r.recvDataCnt
      << " upBitRate " << r.upBitRate << " dwBitRate " << r.dwBitRate << " dwResendRate " << r.dwResendRate
      << " dwFecUseRate " << r.dwFecUseRate << " c2cLossRate " << r.c2cLossRate << " c2cRestoredLossRate "
      << r.c2cRestoredLossRate << " c2sRttSection " << r.c2sRttSection << " c2sLossRate " << r.c2sLossRate
      << " c2cLossContinuePkt " << r.c2cLossContinuePkt;
    transLogf(2, "%s %s end report data %s", "[session]", "ostrin::trans::NimvoiceSession::endStatisReport", t.c_str());
  }
  std::string frame;
  // A report that fails to pack is not sent, and the result of the send is not checked, so the
  // report gets a single attempt here.
  if (packMessage(kUriEndReportStats, r, frame)) m_link->send(frame.data(), static_cast<uint32_t>(frame.size()));
}

}  // namespace trans
}  // namespace ostrin
