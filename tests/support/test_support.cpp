#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

#include "utils/src/log/log.h"

namespace nvtest {
namespace {

std::mutex g_logMu;
std::vector<std::string>* g_lines = nullptr;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

TempDir::TempDir() {
  char tmpl[] = "/tmp/nvtest-XXXXXX";
  const char* p = ::mkdtemp(tmpl);
  m_path = p ? p : "/tmp";
}

TempDir::~TempDir() {
  if (m_path != "/tmp") ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::FILE* f = std::fopen(File(name).c_str(), "wb");
  if (!f) return;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

ManualClock::ManualClock(uint64_t startNs, int64_t wallUs) : m_ns(startNs), m_wallUs(wallUs) {
  platform::SetClock(this);
}

ManualClock::~ManualClock() { platform::SetClock(nullptr); }

LogCapture::LogCapture() : m_savedLevel(GetConsoleLogLevel()) {
  {
    // Released before the log lock is taken: OnLine takes them in the other order.
    std::lock_guard<std::mutex> g(g_logMu);
    g_lines = new std::vector<std::string>();
  }
  SetConsoleLogLevel(1);
  SetLogLineCallback(&LogCapture::OnLine);
}

LogCapture::~LogCapture() {
  SetLogLineCallback(nullptr);
  SetConsoleLogLevel(m_savedLevel);
  std::lock_guard<std::mutex> g(g_logMu);
  delete g_lines;
  g_lines = nullptr;
}

void LogCapture::OnLine(const char* line) {
  std::lock_guard<std::mutex> g(g_logMu);
  if (g_lines) g_lines->emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> g(g_logMu);
  return g_lines ? *g_lines : std::vector<std::string>();
}

bool LogCapture::Contains(const std::string& text) const {
  for (const auto& l : Lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> g(g_logMu);
  if (g_lines) g_lines->clear();
}

}  // namespace nvtest
