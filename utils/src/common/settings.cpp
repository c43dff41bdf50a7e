#include "utils/src/common/settings.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace zorvan {
namespace {

std::mutex& Mu() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::string>& Values() {
  static auto* v = new std::map<std::string, std::string>();
  return *v;
}

std::string EnvName(const std::string& name) {
  std::string env = "NIMBREL_";
  for (char c : name) env += (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return env;
}

}  // namespace

std::string GetSetting(const std::string& name, const std::string& defaultValue) {
  {
    std::lock_guard<std::mutex> g(Mu());
    auto it = Values().find(name);
    if (it != Values().end()) return it->second;
  }
  const char* env = std::getenv(EnvName(name).c_str());
  if (env) return env;
  return defaultValue;
}

int64_t GetSettingInt(const std::string& name, int64_t defaultValue) {
  std::string v = GetSetting(name, std::string());
  if (v.empty()) return defaultValue;
  char* end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 0);
  if (!end || *end != 0) return defaultValue;
  return n;
}

void SetSetting(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> g(Mu());
  Values()[name] = value;
}

void ClearSetting(const std::string& name) {
  std::lock_guard<std::mutex> g(Mu());
  Values().erase(name);
}

void ClearAllSettings() {
  std::lock_guard<std::mutex> g(Mu());
  Values().clear();
}

}  // namespace zorvan
