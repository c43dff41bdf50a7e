// Texts that describe the machine in configuration requests, QoS reports and config.json.
#pragma once
#include <string>

namespace zorvan {

// "<system> <architecture>", for example "Linux X64"; computed once.
const char* GetOsDescription();
// The network type text ("Linux network") and its numeric code (1 for any text other than
// "WiFi" 2, "3G" 3, "4G" 4).
std::string GetNetworkTypeText();
int GetNetworkTypeCode();
int NetworkTypeCodeOf(const std::string& text);

class XBPlatformInfo {
 public:
  static XBPlatformInfo& GetInstance();
  const char* GetOsName();
  const char* GetOsVersion();
  const char* GetDeviceId();
  const char* GetAppType();
  const char* GetManufacturer();
  const char* GetExtraDeviceText();
  const char* GetNetworkText();

 private:
  XBPlatformInfo() = default;
  std::string m_osName, m_osVersion, m_deviceId, m_appType, m_manufacturer, m_extra, m_network;
};

}  // namespace zorvan
