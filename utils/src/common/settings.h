// Process-wide settings: built-in keys, host names, addresses and similar values that a user may
// override. A value is looked up as: set by SetSetting (tests, hosts), else the environment
// variable NIMBREL_<NAME> (name upper-cased, '.' and '-' as '_'), else the caller's default.
#pragma once
#include <cstdint>
#include <string>

namespace zorvan {

std::string GetSetting(const std::string& name, const std::string& defaultValue);
int64_t GetSettingInt(const std::string& name, int64_t defaultValue);
void SetSetting(const std::string& name, const std::string& value);
void ClearSetting(const std::string& name);
void ClearAllSettings();

}  // namespace zorvan
