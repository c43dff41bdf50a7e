// The message-store client: uploads recorded voice files and downloads them by file id. Each
// client has an upload and a download channel with four service addresses; a failed transfer is
// tried again on the next address (the retry that Poll drives).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace nimbrel_voice {

class NimbrelVoiceEngine;

class CNimbrelVoiceHttp {
 public:
  // kind 0: the engine's message client; 1: saved voice and player reports.
  explicit CNimbrelVoiceHttp(int kind);
  void SetKind(int kind) { m_kind.store(kind); }
  int Kind() const { return m_kind.load(); }
  void SetOpenId(const char* openId);
  std::string OpenId() const;
  void SetVoiceEngine(NimbrelVoiceEngine* engine);
  // 0 when the transfer was posted, -1 when not. A retry (isRetry) repeats the last transfer on
  // the channel's current address.
  int Upload(const void* source, int length, bool isRetry, int msTimeout, bool permanent);
  int Download(const char* filePath, const char* fileId, bool isRetry, int msTimeout, bool permanent);

  // The address index (0..3) of each channel and the permanence flag of its last transfer.
  int UploadAddressIndex() const { return m_uploadIndex.load(); }
  void SetUploadAddressIndex(int index) { m_uploadIndex.store(index); }
  int DownloadAddressIndex() const { return m_downloadIndex.load(); }
  void SetDownloadAddressIndex(int index) { m_downloadIndex.store(index); }
  bool UploadPermanent() const { return m_uploadPermanent.load(); }
  bool DownloadPermanent() const { return m_downloadPermanent.load(); }

 private:
  std::atomic<int> m_kind;
  std::atomic<NimbrelVoiceEngine*> m_engine{nullptr};
  std::atomic<int> m_uploadIndex{0};
  std::atomic<int> m_downloadIndex{0};
  std::atomic<bool> m_uploadPermanent{false};
  std::atomic<bool> m_downloadPermanent{false};
  std::string m_openId = "voice";  // game's thread only
};

}  // namespace nimbrel_voice
