// The start-up report thread of the room registry.
#include "src/kqos_startup_report.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "src/xb_reporter.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

struct StartupReport {
  std::mutex mu;
  platform::Thread thread;  // under mu; detached once started
  std::atomic<bool> idle{true};
};

StartupReport& Shared() {
  // Never destroyed: the thread may still be connecting while the process exits.
  static StartupReport* report = new StartupReport();
  return *report;
}

}  // namespace

bool StartKqosStartupReport(std::vector<kqos_files::SavedRecord>* saved) {
  XBReporter& reporter = XBReporter::GetInstance();
  StartupReport& s = Shared();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!reporter.IsUrlChanged() || !s.idle.load()) return false;
  LOGI("CDNVister::InitReporeter ...");
  s.idle.store(false);
  std::vector<kqos_files::SavedRecord> records;
  if (saved != nullptr) records.swap(*saved);
  const bool started = s.thread.Start([&s, records] {
    XBReporter& r = XBReporter::GetInstance();
    r.Init();
    for (const kqos_files::SavedRecord& record : records) {
      if (r.ReportGQosBuffer(record.bytes.data(), static_cast<uint32_t>(record.bytes.size()))) {
        LOGI("##### ReportKqosFile succeed, %s", record.path.c_str());
      } else {
        LOGE("##### ReportKqosFile failed, not sent, %s", record.path.c_str());
      }
    }
    s.idle.store(true);
    return 0;
  });
  if (!started) {
    LOGE("the Kqos start-up report thread could not be started");
    if (saved != nullptr) saved->swap(records);
    s.idle.store(true);
    return false;
  }
  // Nobody waits for it by joining: the idle flag tells when it is done.
  s.thread.Detach();
  return true;
}

bool WaitKqosStartupReport(unsigned timeoutMs) {
  StartupReport& s = Shared();
  const uint64_t end = platform::MonotonicMs() + timeoutMs;
  while (!s.idle.load()) {
    if (platform::MonotonicMs() >= end) return false;
    platform::SleepMs(5);
  }
  return true;
}

}  // namespace zorvan
