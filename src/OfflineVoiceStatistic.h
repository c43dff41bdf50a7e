// Process-wide counters of the offline voice features: uploads, downloads, recording timing,
// playbacks, the last errors and the real-time speech-to-text results. Written by the game's
// thread, HTTP threads and speech threads; read and reset by the room registry's report. Each
// field is atomic on its own; a report may mix values from before and after an update.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace nimbrel_voice {

class OfflineVoiceStatistic {
 public:
  static OfflineVoiceStatistic& GetInstance();

  void AddUpload(bool ok, int32_t bytes);
  void AddDownload(bool ok, int32_t bytes);
  void AddUploadTime(int32_t ms) { m_uploadTime += ms; }
  void AddDownloadTime(int32_t ms) { m_downloadTime += ms; }
  void RecordStart();
  void RecordEnd(int32_t recordedMs);
  // Recording end - start - recorded length; 0 when a time is missing, out of order or the
  // result is negative.
  int32_t GetNetCost() const;
  void AddPlay() { ++m_playCount; }
  void SetLastError(int32_t code) {
    if (code != 0) m_lastError = code;
  }
  void SetLastApiError(int32_t code) {
    if (code != 0) m_lastApiError = code;
  }
  void SetVoiceMode(int32_t mode) { m_voiceMode = mode; }
  void SetOpenId(const char* openId);
  // One real-time speech-to-text result; status 0 or 18 is a success.
  void OnSTTText(int32_t status, uint32_t recordStartMs, uint32_t recordEndMs);
  bool HasData() const;
  // Zeroes every counter, time and error; the voice mode and open id stay.
  void Reset();

  int32_t GetUploadCount() const { return m_uploadCount; }
  int32_t GetUploadFailures() const { return m_uploadFailures; }
  int32_t GetUploadBytes() const { return m_uploadBytes; }
  int32_t GetUploadMax() const { return m_uploadMax; }
  int32_t GetUploadMin() const { return m_uploadMin; }
  int32_t GetDownloadCount() const { return m_downloadCount; }
  int32_t GetDownloadFailures() const { return m_downloadFailures; }
  int32_t GetDownloadBytes() const { return m_downloadBytes; }
  int32_t GetDownloadMax() const { return m_downloadMax; }
  int32_t GetDownloadMin() const { return m_downloadMin; }
  int32_t GetVoiceMode() const { return m_voiceMode; }
  int32_t GetLastError() const { return m_lastError; }
  int32_t GetLastApiError() const { return m_lastApiError; }
  int32_t GetLastRsttStatus() const { return m_lastRsttStatus; }
  std::string GetOpenId() const;
  int32_t GetUploadTime() const { return m_uploadTime; }
  int32_t GetDownloadTime() const { return m_downloadTime; }
  uint32_t GetRecordStart() const { return m_recordStart; }
  uint32_t GetRecordEnd() const { return m_recordEnd; }
  int32_t GetRecordedLength() const { return m_recordedLength; }
  int32_t GetPlayCount() const { return m_playCount; }
  int32_t GetRsttRecordMs() const { return m_rsttRecordMs; }
  int32_t GetRsttCostMs() const { return m_rsttCostMs; }
  int32_t GetRsttCount() const { return m_rsttCount; }
  int32_t GetRsttFailures() const { return m_rsttFailures; }

 private:
  static void Add(std::atomic<int32_t>& count, std::atomic<int32_t>& failures, std::atomic<int32_t>& bytes,
                  std::atomic<int32_t>& max, std::atomic<int32_t>& min, bool ok, int32_t size);

  std::atomic<int32_t> m_uploadCount{0}, m_uploadFailures{0}, m_uploadBytes{0}, m_uploadMax{0}, m_uploadMin{0};
  std::atomic<int32_t> m_downloadCount{0}, m_downloadFailures{0}, m_downloadBytes{0}, m_downloadMax{0},
      m_downloadMin{0};
  std::atomic<int32_t> m_voiceMode{0};
  std::atomic<int32_t> m_lastError{0}, m_lastApiError{0}, m_lastRsttStatus{0};
  mutable std::mutex m_openIdMu;
  std::string m_openId;
  std::atomic<int32_t> m_uploadTime{0}, m_downloadTime{0};
  std::atomic<uint32_t> m_recordStart{0}, m_recordEnd{0};
  std::atomic<int32_t> m_recordedLength{0};
  std::atomic<int32_t> m_playCount{0};
  std::atomic<int32_t> m_rsttRecordMs{0}, m_rsttCostMs{0}, m_rsttCount{0}, m_rsttFailures{0};
};

}  // namespace nimbrel_voice
