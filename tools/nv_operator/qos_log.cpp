/*
 * Prints a growing list of packages from a thread that looks again every 100 ms and keeps the
 * count already shown, until Stop sets the atomic flag and waits for its final pass.
 */
#include "tools/nv_operator/qos_log.h"

#include <chrono>
#include <cstdio>

OperatorQosLog::OperatorQosLog() : m_collector(new nvtest::QosCollectorFixture()) {}

OperatorQosLog::~OperatorQosLog() { Stop(); }

void OperatorQosLog::Start(bool verbose) {
  if (!verbose) return;
  m_printer = std::thread([this] {
    size_t shown = 0;
    for (bool last = false; !last;) {
      last = m_done.load();  // one more round after Stop: what arrived meanwhile is printed too
      const auto packages = m_collector->Packages();
      for (; shown < packages.size(); ++shown)
        std::printf("%s\n", nvtest::QosCollectorFixture::Describe(packages[shown]).c_str());
      std::fflush(stdout);
      if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

// Repeatable: the destructor's call after an explicit Stop, or without a started thread, finds
// nothing to join.
void OperatorQosLog::Stop() {
  m_done.store(true);
  if (m_printer.joinable()) m_printer.join();
}

bool WritePortFile(const std::string& path, int port) {
  const std::string partial = path + ".part";
  FILE* f = std::fopen(partial.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fprintf(f, "%d\n", port) >= 0;
  // fclose runs even after a failed print, and its flush must succeed before the rename.
  return std::fclose(f) == 0 && ok && std::rename(partial.c_str(), path.c_str()) == 0;
}
