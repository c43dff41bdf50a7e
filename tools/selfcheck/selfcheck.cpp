// Prints what the foundation layer reports about this machine and reads config.json from the
// base folder.
#include <cstdio>

#include "platform/seam.h"
#include "src/xb_config.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"

// Collects what the platform and config singletons report and prints it as plain lines. The
// console log level is set before Init, so it is in force while the configuration is read. A
// failed Init changes only the word printed: the delays are shown and the exit status is 0 either
// way.
int main() {
  auto& info = zorvan::XBPlatformInfo::GetInstance();
  std::printf("OS description : %s\n", zorvan::GetOsDescription());
  std::printf("OS name/version: %s %s\n", info.GetOsName(), info.GetOsVersion());
  std::printf("manufacturer   : %s\n", info.GetManufacturer());
  std::printf("network        : %s (code %d)\n", info.GetNetworkText(), zorvan::GetNetworkTypeCode());
  std::printf("base folder    : %s\n", platform::GetBaseDir().c_str());
  SetConsoleLogLevel(5);
  auto& cfg = zorvan::XBConfig::GetInstance();
  bool ok = cfg.Init();
  std::printf("config.json    : %s (delays %d/%d/%d ms)\n", ok ? "read" : "absent or incomplete", cfg.delay_min,
              cfg.delay_default, cfg.delay_max);
  std::printf("md5(\"abc\")     : %s\n", zorvan::Md5Hex("abc", 3).c_str());
  return 0;
}
