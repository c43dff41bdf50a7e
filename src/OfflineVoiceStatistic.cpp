/*
 * Gathers sizes, failures and timings of voice transfers, recordings and speech results in one
 * shared object. Uploads and downloads run through the same helper with separate counters, while
 * recording start and end leave ticks that GetNetCost combines later. The numbers are updated
 * without a lock; only the open id, being a string, has a mutex.
 */
#include "src/OfflineVoiceStatistic.h"

#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {
constexpr int64_t kMaxRsttSpanMs = 120000;
}  // namespace

OfflineVoiceStatistic& OfflineVoiceStatistic::GetInstance() {
  static OfflineVoiceStatistic instance;
  return instance;
}

// A failed transfer raises both count and failures but leaves bytes, maximum and minimum alone.
void OfflineVoiceStatistic::Add(std::atomic<int32_t>& count, std::atomic<int32_t>& failures,
                                std::atomic<int32_t>& bytes, std::atomic<int32_t>& max, std::atomic<int32_t>& min,
                                bool ok, int32_t size) {
  ++count;
  if (!ok) {
    ++failures;
    return;
  }
  bytes += size;
  int32_t seen = max.load();
  // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
  // has stored one at least as large.
  while (size > seen && !max.compare_exchange_weak(seen, size)) {
  }
  seen = min.load();
  // Zero stands for no minimum yet: sizes 300 and then 200 give 300, then 200.
  while ((seen == 0 || size < seen) && !min.compare_exchange_weak(seen, size)) {
  }
}

void OfflineVoiceStatistic::AddUpload(bool ok, int32_t bytes) {
  Add(m_uploadCount, m_uploadFailures, m_uploadBytes, m_uploadMax, m_uploadMin, ok, bytes);
}

void OfflineVoiceStatistic::AddDownload(bool ok, int32_t bytes) {
  Add(m_downloadCount, m_downloadFailures, m_downloadBytes, m_downloadMax, m_downloadMin, ok, bytes);
}

void OfflineVoiceStatistic::RecordStart() { m_recordStart = platform::TickMs32(); }

void OfflineVoiceStatistic::RecordEnd(int32_t recordedMs) {
  m_recordedLength = recordedMs;
  m_recordEnd = platform::TickMs32();
}

// Start 1000, end 6000 and a recorded length of 4500 give 500.
int32_t OfflineVoiceStatistic::GetNetCost() const {
  uint32_t start = m_recordStart, end = m_recordEnd;
  if (end == 0 || start == 0 || start > end) return 0;
  int64_t cost = static_cast<int64_t>(end) - start - m_recordedLength;
  return cost < 0 ? 0 : static_cast<int32_t>(cost);
}

void OfflineVoiceStatistic::SetOpenId(const char* openId) {
  if (!openId) return;
  std::lock_guard<std::mutex> lock(m_openIdMu);
  m_openId = openId;
}

std::string OfflineVoiceStatistic::GetOpenId() const {
  std::lock_guard<std::mutex> lock(m_openIdMu);
  return m_openId;
}

void OfflineVoiceStatistic::OnSTTText(int32_t status, uint32_t recordStartMs, uint32_t recordEndMs) {
  // Multimedia-timer times: differences are taken on the wrapping 32-bit tick.
  int32_t recordMs = static_cast<int32_t>(recordEndMs - recordStartMs);
  // Time from the end of recording until this result arrived; an end tick later than now gives a
  // negative value.
  int32_t costMs = static_cast<int32_t>(platform::TickMs32() - recordEndMs);
  LOGI("##### RSTT recordMs:%d, costMs:%d", recordMs, costMs);
  ++m_rsttCount;
  if (status != 0 && status != 18) {
    ++m_rsttFailures;
    m_lastRsttStatus = status;
    return;
  }
  // A span outside 0 to 120000 adds nothing, yet the result stays counted.
  m_rsttRecordMs += (recordMs >= 0 && recordMs <= kMaxRsttSpanMs) ? recordMs : 0;
  m_rsttCostMs += (costMs >= 0 && costMs <= kMaxRsttSpanMs) ? costMs : 0;
}

// Recording ticks and transfer times alone do not count as data.
bool OfflineVoiceStatistic::HasData() const {
  return m_uploadCount || m_uploadFailures || m_downloadCount || m_downloadFailures || m_lastError || m_lastApiError ||
         m_playCount || m_rsttCount || m_rsttFailures;
}

void OfflineVoiceStatistic::Reset() {
  for (std::atomic<int32_t>* field :
       {&m_uploadCount,      &m_uploadFailures, &m_uploadBytes,  &m_uploadMax,      &m_uploadMin, &m_downloadCount,
        &m_downloadFailures, &m_downloadBytes,  &m_downloadMax,  &m_downloadMin,    &m_lastError, &m_lastApiError,
        &m_lastRsttStatus,   &m_uploadTime,     &m_downloadTime, &m_recordedLength, &m_playCount, &m_rsttRecordMs,
        &m_rsttCostMs,       &m_rsttCount,      &m_rsttFailures})
    field->store(0);
  m_recordStart = 0;
  m_recordEnd = 0;
}

}  // namespace nimbrel_voice
