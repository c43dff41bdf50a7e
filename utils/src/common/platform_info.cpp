#include "utils/src/common/platform_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace zorvan {
namespace {

std::string ArchitectureText(const char* machine) {
  if (!std::strcmp(machine, "x86_64") || !std::strcmp(machine, "amd64")) return "X64";
  if (machine[0] == 'i' && std::strstr(machine, "86")) return "X86";
  if (!std::strncmp(machine, "arm", 3) || !std::strncmp(machine, "aarch64", 7)) return "ARM";
  if (!std::strcmp(machine, "ia64")) return "IA64";
  return "Unknown Architecture";
}

std::string ReadFirstLine(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return std::string();
  char buf[256] = {0};
  std::string s;
  if (std::fgets(buf, sizeof(buf), f)) s = buf;
  std::fclose(f);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::mutex& InfoMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

const char* GetOsDescription() {
  static const std::string desc = [] {
    utsname u{};
    if (::uname(&u) != 0) return std::string("Linux Unknown Architecture");
    return std::string(u.sysname[0] ? u.sysname : "Linux") + " " + ArchitectureText(u.machine);
  }();
  return desc.c_str();
}

std::string GetNetworkTypeText() { return "Linux network"; }

int NetworkTypeCodeOf(const std::string& text) {
  if (text == "WiFi") return 2;
  if (text == "3G") return 3;
  if (text == "4G") return 4;
  return 1;
}

int GetNetworkTypeCode() { return NetworkTypeCodeOf(GetNetworkTypeText()); }

XBPlatformInfo& XBPlatformInfo::GetInstance() {
  static XBPlatformInfo info;
  return info;
}

// Each field is filled once under a small lock, then only read.
const char* XBPlatformInfo::GetOsName() {
  std::lock_guard<std::mutex> g(InfoMutex());
  if (m_osName.empty()) {
    utsname u{};
    m_osName = (::uname(&u) == 0 && u.sysname[0]) ? u.sysname : "Linux";
  }
  return m_osName.c_str();
}

const char* XBPlatformInfo::GetOsVersion() {
  std::lock_guard<std::mutex> g(InfoMutex());
  if (m_osVersion.empty()) {
    m_osVersion = "UnknownOSVersion";
    utsname u{};
    if (::uname(&u) == 0 && u.release[0]) m_osVersion = u.release;
  }
  return m_osVersion.c_str();
}

const char* XBPlatformInfo::GetDeviceId() {
  std::lock_guard<std::mutex> g(InfoMutex());
  return m_deviceId.empty() ? "UnknownUDID" : m_deviceId.c_str();
}

const char* XBPlatformInfo::GetAppType() {
  std::lock_guard<std::mutex> g(InfoMutex());
  if (m_appType.empty()) m_appType = "LinuxEXE";
  return m_appType.c_str();
}

const char* XBPlatformInfo::GetManufacturer() {
  std::lock_guard<std::mutex> g(InfoMutex());
  if (m_manufacturer.empty()) {
    m_manufacturer = ReadFirstLine("/sys/class/dmi/id/sys_vendor");
    if (m_manufacturer.empty()) m_manufacturer = "Unknown";
  }
  return m_manufacturer.c_str();
}

const char* XBPlatformInfo::GetExtraDeviceText() {
  std::lock_guard<std::mutex> g(InfoMutex());
  if (m_extra.empty()) m_extra = "-1";
  return m_extra.c_str();
}

const char* XBPlatformInfo::GetNetworkText() {
  std::lock_guard<std::mutex> g(InfoMutex());
  if (m_network.empty()) m_network = GetNetworkTypeText();
  return m_network.c_str();
}

}  // namespace zorvan
