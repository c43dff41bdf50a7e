/*
 * Produces a periodic text report of the engine's audio statistics and, separately, keeps
 * process-wide counters. Tick drives the report: once the interval has passed, FillAlgoStat asks
 * the codec nodes through an event to fill the shared status area, later ticks poll for their
 * answers, and then FormatReport writes the comma-separated text for the context's report hook.
 * Settings live in members and are mirrored into the status area when a context exists.
 * EngineStatEx is a singleton fed from elsewhere with offline voice times, mix times and sent
 * bytes, which its getters can reset.
 */
#include "engine/src/framework/engine_stat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

// Engine events that ask the processing and codec nodes to reset and to fill their statistics.
constexpr int kEvtResetAlgoStat = 24;
constexpr int kEvtFillAlgoStat = 25;
// CanReportData logs its state once per this many calls (10 minutes of 40 ms ticks).
constexpr int kStateLogCalls = 15000;

// Shared by all EngineStat objects in the process, so two ticking objects reach the log limit in
// half the time.
std::atomic<int> g_canReportCalls{0};

// Drops the fraction: 1999 ms gives 1. The long result matches the %ld fields of FormatReport.
long Sec(uint32_t ms) { return static_cast<long>(ms / 1000u); }

}  // namespace

// ---- EngineStat ----

EngineStatus* EngineStat::Status() const { return m_pCtx ? m_pCtx->GetStatus() : nullptr; }

int EngineStat::Start() {
  m_bStarted = true;
  // Settings made before a context was there exist only in the members, so they are published
  // here. The status also receives the addresses of this object's two events, which Stop does not
  // take back; the object must outlive whoever signals them.
  if (EngineStatus* st = Status()) {
    st->reportInterval = m_uReportInterval;
    st->statLevel = m_nRptLevel;
    st->statEnabled = m_bRptEnabled ? 1 : 0;
    st->statEvent1 = &m_fillEvent1;
    st->statEvent2 = &m_fillEvent2;
    st->statDataObtained1 = 0;
    st->statDataObtained2 = 0;
  }
  LOGI("[info][EngineStat(%p).Start]: Rpt Enable %d", static_cast<void*>(this), m_bRptEnabled ? 1 : 0);
  // Makes the first collection after a start post its own fill request.
  m_bFillRequested = false;
  return 0;
}

int EngineStat::Stop() {
  m_bStarted = false;
  Reset();
  return 0;
}

bool EngineStat::SetRptEnabled(bool on) {
  LOGI("[Info][EngineStat(%p).SetRptEnabled]: Rpt Enable %d", static_cast<void*>(this), on ? 1 : 0);
  m_bRptEnabled = on;
  EngineStatus* st = Status();
  if (st) st->statEnabled = on ? 1 : 0;
  // The result tells whether a context is set, not whether the switch was stored. The member is
  // kept either way and Start publishes it.
  return m_pCtx != nullptr;
}

void EngineStat::SetRptLevel(int level) {
  LOGI("[Info][EngineStat(%p).SetRptLevel]: Rpt Level %d", static_cast<void*>(this), level);
  m_nRptLevel = level;
  if (EngineStatus* st = Status()) st->statLevel = level;
}

void EngineStat::SetReportInterval(uint32_t ms) {
  m_uReportInterval = ms;
  if (EngineStatus* st = Status()) st->reportInterval = ms;
}

int EngineStat::Tick() {
  if (!m_bStarted) return -1;
  if (!CanReportData()) return 0;
  // Three outcomes follow. An accepted report resets node statistics and timing. Data still
  // missing leaves the timing alone, so the next tick is overdue again and polls. A report that
  // was not accepted restarts the period only, without the reset event, so the nodes are not asked
  // to clear their figures.
  if (CollectAndReport()) {
    Reset();
    return 0;
  }
  if (m_nFillPending != 0) return 0;
  ResetReportTiming();
  return 0;
}

void EngineStat::Reset() {
  m_nFillPending = 0;
  ResetAlgoStat();
  ResetReportTiming();
}

void EngineStat::ResetAlgoStat() {
  if (m_pCtx) m_pCtx->PostEvent(kEvtResetAlgoStat, 0, 0);
  LOGI("[Info][EngineStat(%p).FillAlgoStat] Stat data reset !\n", static_cast<void*>(this));
}

void EngineStat::ResetReportTiming() {
  EngineStatus* st = Status();
  if (!st) return;
  const uint32_t now = static_cast<uint32_t>(m_pCtx->GetElapsed());
  st->reportPeriodStart = now;
  st->reportElapsedMs = 0;
  st->reportLastTime = now;
}

bool EngineStat::CanReportData() {
  EngineStatus* st = Status();
  int32_t overdue = 0;
  if (st) {
    const uint32_t now = static_cast<uint32_t>(m_pCtx->GetElapsed());
    st->reportLastTime = now;
    // Unsigned subtraction survives the wrap of the 32-bit clock: a start of 0xFFFFFF00 and a time
    // of 0x100 give 512 ms.
    st->reportElapsedMs = now - st->reportPeriodStart.load();
    // Signed, so a period still running is negative: 59000 ms elapsed of 60000 gives -1000.
    // Exactly 0 is not yet due.
    overdue = static_cast<int32_t>(st->reportElapsedMs.load() - st->reportInterval.load());
  }
  if (g_canReportCalls.fetch_add(1, std::memory_order_relaxed) + 1 > kStateLogCalls) {
    g_canReportCalls.store(0, std::memory_order_relaxed);
    LOGI("[Info][EngineStat(%p).CanReportData] Stat report [Rpt Enable] = %s, [Time] = %dms, [Test Mode] = %s\n",
         static_cast<void*>(this), st && st->statEnabled ? "true" : "false", overdue,
         st && st->testMode ? "true" : "false");
  }
  if (!st || !st->statEnabled || overdue <= 0) return false;
  LOGI("[Info][EngineStat(%p).CanReportData] Stat report interval = %dms\n", static_cast<void*>(this),
       static_cast<int>(st->reportInterval.load()));
  return true;
}

// Never blocks: it returns 0 once both answers are in and -1 until then, so Tick has to call it
// repeatedly.
int EngineStat::FillAlgoStat() {
  EngineStatus* st = Status();
  if (!st) return -1;
  // The encoder and the decoder signal their events once they have filled their words.
  if (m_fillEvent1.Wait(0)) st->statDataObtained1 = 1;
  // The two signals may arrive on different ticks, so each is remembered in its status word until
  // both are there.
  if (m_fillEvent2.Wait(0)) st->statDataObtained2 = 1;
  if (st->statDataObtained1 && st->statDataObtained2) {
    LOGI("[Info][EngineStat(%p).FillAlgoStat] Stat data obtained !\n", static_cast<void*>(this));
    st->statDataObtained1 = 0;
    st->statDataObtained2 = 0;
    m_bFillRequested = false;
    return 0;
  }
  // One request per report: without the flag, each polling tick would wipe values that a node had
  // already filled. The clearing precedes the event because a node may start filling at once, and
  // entries that nobody fills then read 0.
  if (!m_bFillRequested) {
    AlgoStatArea& a = st->algoStat;
    for (SFloat& v : a.value) v = 0.0f;
    for (SWord& c : a.count) c = 0;
    m_bFillRequested = true;
    m_pCtx->PostEvent(kEvtFillAlgoStat, 0, 0);
    LOGI("[Info][EngineStat(%p).FillAlgoStat] Stat notify fill !\n", static_cast<void*>(this));
  }
  LOGI("[Info][EngineStat(%p).FillAlgoStat] Stat data failed !\n", static_cast<void*>(this));
  return -1;
}

int EngineStat::FormatReport(const EngineStatus* st, int level, char* out, int size) {
  if (!st || !out || size <= 0) return -1;
  const AlgoStatArea& a = st->algoStat;
  // The accessors count from 1, so d(5) reads duration[4].
  auto d = [&a](int n) { return a.duration[n - 1].load(); };
  auto v = [&a](int n) { return static_cast<double>(a.value[n - 1].load()); };
  auto c = [&a](int n) { return static_cast<long>(a.count[n - 1].load()); };
  // The share of duration 5 in duration 4, in percent (32-bit product, as the figures are kept).
  const float ratio = static_cast<float>(d(5) * 100u) / (static_cast<float>(d(4)) + 1.0e-10f);
  const long percent = static_cast<long>(std::min(std::max(static_cast<double>(ratio), 0.0), 2147483647.0));
  const char s = ',';
  // Format and arguments must stay in step, 48 values each followed by a separator: %ld needs a
  // long and %.1f a double, hence the casts and 0L. Constant zeros hold the places of fields
  // without a source, so later fields keep their positions. The result is the full text length
  // even if it was cut to size.
  return std::snprintf(
      out, static_cast<size_t>(size),
      "%.1f%c%.1f%c%.1f%c%ld%c%ld%c%.1f%c%ld%c%ld%c%.1f%c%ld%c%.1f%c%.1f%c%ld%c%ld%c%ld%c%ld%c%ld%c%.1f%c"
      "%.1f%c%ld%c%ld%c%.1f%c%.1f%c%.1f%c%ld%c%.1f%c%.1f%c%.1f%c%.1f%c%.1f%c%ld%c%ld%c%ld%c%ld%c%ld%c%ld%c"
      "%ld%c%.1f%c%.1f%c%ld%c%ld%c%.1f%c%.1f%c%.1f%c%ld%c%.1f%c%.1f%c%.1f%c",
      v(3), s, static_cast<double>(static_cast<float>(level)), s, v(4), s,          // 1-3
      0L, s, Sec(d(1)), s,                                                          // 4-5
      0.0, s, 0L, s,                                                                // 6-7
      Sec(d(2)), s, v(5), s, Sec(d(3)), s,                                          // 8-10
      v(6), s, v(7), s,                                                             // 11-12
      Sec(d(4)), s, Sec(d(5)), s,                                                   // 13-14
      percent, s,                                                                   // 15
      Sec(d(6)), s, c(1), s,                                                        // 16-17
      v(1), s, v(2), s, c(2), s,                                                    // 18-20
      Sec(d(7)), s,                                                                 // 21
      0.0, s, 0.0, s, 0.0, s,                                                       // 22-24
      Sec(d(8)), s,                                                                 // 25
      0.0, s, 0.0, s, 0.0, s, 0.0, s, 0.0, s,                                       // 26-30
      Sec(d(9)), s, 0L, s, Sec(d(10)), s,                                           // 31-33
      0L, s, 0L, s, 0L, s, 0L, s,                                                   // 34-37
      v(8), s, 0.0, s,                                                              // 38-39
      static_cast<long>(st->speakerVolume.load()), s, Sec(d(11)), s,                // 40-41
      0.0, s, 0.0, s, 0.0, s,                                                       // 42-44
      Sec(d(12)), s,                                                                // 45
      0.0, s, 0.0, s, 0.0, s);                                                      // 46-48
}

bool EngineStat::CollectAndReport() {
  const int r = FillAlgoStat();
  if (r != 0) {
    // Tells Tick that the data are still missing, as opposed to a report that was formed but not
    // accepted.
    m_nFillPending = r;
    return false;
  }
  m_nFillPending = 0;
  char text[kTextSize];
  if (FormatReport(Status(), m_nRptLevel, text, sizeof(text)) < 0) text[0] = '\0';
  // Every field ends in a comma, so cutting at the last one removes the trailing separator. An
  // empty text has none and ends here with false.
  char* last = std::strrchr(text, ',');
  if (!last) {
    LOGE("[Error][EngineStat::CollectAndReport] No pound was found before reporting.");
    return false;
  }
  *last = '\0';
  std::memcpy(m_lastReport, text, sizeof(m_lastReport));
  // The report hook; on this platform it reports nothing and answers false.
  const bool ok = m_pCtx->ReportError(kReportCode, text, kReportType, ',');
  if (!ok) {
    LOGI("[Info][EngineStat(%p).CollectAndReport]: Rpt String is %s. Rpt [%s]\n", static_cast<void*>(this), text,
         "Failed");
  }
  return ok;
}

// ---- EngineStatEx ----

EngineStatEx* EngineStatEx::GetInstance() {
  // Created on first use, which the language makes thread-safe, and not deleted, so threads still
  // running at process exit do not meet a destroyed object.
  static EngineStatEx* instance = new EngineStatEx();
  return instance;
}

void EngineStatEx::UpdateJoinRoomStat(bool joined) {
  // While this is true the offline timing stands still: OnOfflineNetVoice and OnPlayVoice return
  // at once and GetOfflineDelay reports 0.
  m_bJoinRoomSucceeded = joined;
  LOGI("m_bJoinRoomSuc=%d", joined ? 1 : 0);
}

void EngineStatEx::UpdateEnableSpkStat(bool on) {
  m_bSpeakerEnabled = on;
  LOGI("m_bEnableSpeaker=%d", on ? 1 : 0);
}

void EngineStatEx::OnOfflineNetVoice() {
  if (m_bJoinRoomSucceeded) return;
  // A complete pair is kept until a reset. Before anything is played, each call moves the start
  // on: voice at 1000 and 1020 followed by playback at 1100 gives a delay of 80. A time of 0 means
  // not set.
  if (m_uOfflineFirstNetVoiceMs && m_uOfflineFirstPlayVoiceMs) return;
  m_uOfflineFirstPlayVoiceMs = 0;
  m_uOfflineFirstNetVoiceMs = platform::TickMs32();
  LOGD("m_offlineFirstNetVoiceMs=%ul", m_uOfflineFirstNetVoiceMs.load());
}

void EngineStatEx::OnPlayVoice() {
  // Only the first playback after a network voice counts; later ones leave the time unchanged.
  if (m_bJoinRoomSucceeded || !m_uOfflineFirstNetVoiceMs || m_uOfflineFirstPlayVoiceMs) return;
  m_uOfflineFirstPlayVoiceMs = platform::TickMs32();
  LOGD("m_offlineFirstPlayVoiceMs=%ul", m_uOfflineFirstPlayVoiceMs.load());
}

uint32_t EngineStatEx::GetOfflineDelay(bool reset) {
  uint32_t delay = 0;
  if (!m_bJoinRoomSucceeded) {
    const uint32_t net = m_uOfflineFirstNetVoiceMs, play = m_uOfflineFirstPlayVoiceMs;
    // An incomplete pair, or a playback time not later than the network one, gives 0.
    if (net && play > net) delay = play - net;
  }
  if (reset) {
    m_uOfflineFirstNetVoiceMs = 0;
    m_uOfflineFirstPlayVoiceMs = 0;
  }
  return delay;
}

void EngineStatEx::AddMixTime(int32_t streams) {
  // Other stream counts are ignored rather than clamped. Fifty calls with 3 streams add 1000 to
  // entry 2.
  if (streams < 1 || streams > 8) return;
  m_mixHistogram[streams - 1].fetch_add(20, std::memory_order_relaxed);
}

int EngineStatEx::GetMixHistogram(void* out, bool reset) {
  if (!out) return -1;
  uint32_t h[8];
  // Exchange reads and clears an entry in one step, so time added concurrently lands either in
  // this result or in the next one.
  for (int i = 0; i < 8; ++i) h[i] = reset ? m_mixHistogram[i].exchange(0) : m_mixHistogram[i].load();
  std::memcpy(out, h, sizeof(h));
  return 0;
}

void EngineStatEx::AddSentBytes(uint32_t n) {
  // Empty sends are not counted as packets, as they would pull the average down.
  if (n == 0) return;
  m_uSentPackets.fetch_add(1, std::memory_order_relaxed);
  m_uSentBytes.fetch_add(n, std::memory_order_relaxed);
}

uint32_t EngineStatEx::GetAvgPacketSize(bool reset) {
  const uint32_t packets = m_uSentPackets;
  const uint64_t bytes = m_uSentBytes;
  // Integer division rounds down: 302 bytes in 3 packets give 100. Without packets the average is
  // 0.
  const uint32_t avg = packets ? static_cast<uint32_t>(bytes / packets) : 0;
  if (reset) {
    m_uSentPackets = 0;
    m_uSentBytes = 0;
  }
  return avg;
}

void EngineStatEx::Clear() {
  m_bJoinRoomSucceeded = false;
  m_bSpeakerEnabled = false;
  for (auto& h : m_mixHistogram) h = 0;
  m_uOfflineFirstNetVoiceMs = 0;
  m_uOfflineFirstPlayVoiceMs = 0;
  m_uSentBytes = 0;
  m_uSentPackets = 0;
}

}  // namespace ZorvanKiv
