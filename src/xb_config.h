// The optional local config.json in the base folder: playout delays, a fallback address for the
// room servers, audio device settings, and the model file paths.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

namespace zorvan {

class XBConfig {
 public:
  static constexpr int kFileTextSize = 2048;
  static constexpr int kDeviceValues = 14;

  static XBConfig& GetInstance();

  bool SetServerInfoUrl(const std::string& url);
  // Builds the model paths and reads config.json from the base folder.
  bool Init();
  // False until Init found a config.json in the base folder (its absence is the normal case).
  bool FileFound() const { return m_bFileFound.load(); }
  bool InitFromFile(const char* path);

  std::string GetDefaultIp() const;
  std::string GetEmbedModelPath() const;
  std::string GetNsModelPath() const;
  std::string GetReportUrl() const;
  std::string GetServerInfoUrl() const;

  int volume_scala = 200;
  int delay_min = 300;
  int delay_max = 1200;
  int delay_default = 300;
  char file_text[kFileTextSize + 1] = {0};  // one byte more than is read: always terminated
  int device_settings[kDeviceValues] = {0};
  bool device_settings_found = false;

  // Restores every default (tests).
  void ResetForTest();

 private:
  XBConfig() = default;
  bool ParseKiv(void* kiv);
  void ParseVolumeScala(void* node);
  void ParseDelayTime(void* node);
  void ParseDeviceConfig(void* node);
  void ParseCDNVister(void* node);

  mutable std::mutex m_mu;  // guards the strings below
  std::string m_defaultIp;
  std::string m_serverInfoUrl;
  std::string m_embedModelPath;
  std::string m_nsModelPath;
  std::string m_reportUrl;
  std::atomic<bool> m_bFileFound{false};
};

}  // namespace zorvan
