/*
 * Supplies tests with temporary folders, generated speech, file and memory readings, a hand-moved
 * clock and a log capture. Captured lines live in one process-wide buffer, because the log
 * callback is a plain function without an object; a mutex guards it, and captures must not
 * overlap. The clock likewise installs itself globally for its lifetime. WaitUntilBlocked polls a
 * thread's state in /proc through ReadFile.
 */
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "utils/src/log/log.h"

namespace nvtest {
namespace {

std::mutex g_logMu;
std::vector<std::string>* g_lines = nullptr;

// A nonzero result stops nftw, so the first entry that cannot be removed ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

TempDir::TempDir() {
  char tmpl[] = "/tmp/nvtest-XXXXXX";
  const char* p = ::mkdtemp(tmpl);
  m_path = p ? p : "/tmp";
}

TempDir::~TempDir() {
  // FTW_DEPTH visits a folder's contents before the folder itself, which remove() needs to be
  // empty; FTW_PHYS keeps the walk from following symbolic links out of the tree. The shared /tmp
  // fallback is left alone.
  if (m_path != "/tmp") ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ReadFile(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  // Read in chunks until nothing more comes, without asking for the size first: files in /proc
  // report a size of 0.
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) out.append(chunk, n);
  std::fclose(f);
  return out;
}

bool Speak(const std::string& text, const std::string& voice, const std::string& wav, const std::string& soxEffects) {
  const std::string raw = wav + ".raw.wav";
  const std::string cmd = "espeak-ng -v " + voice + " -s 150 -w " + raw + " '" + text + "' >/dev/null 2>&1 && sox -R " +
                          raw + " -r 16000 -c 1 -b 16 " + wav + " " + soxEffects + " >/dev/null 2>&1";
  const bool ok = std::system(cmd.c_str()) == 0;
  std::remove(raw.c_str());
  return ok;
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::FILE* f = std::fopen(File(name).c_str(), "wb");
  if (!f) return;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

bool WaitUntilBlocked(const std::atomic<int>& tid, const std::function<bool()>& returned, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (returned()) return false;
    const int id = tid.load();
    if (id != 0) {
      const std::string stat = ReadFile("/proc/self/task/" + std::to_string(id) + "/stat");
      // "tid (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
      const size_t close = stat.rfind(')');
      // In "71 (a) b) S 1" the last ')' is at index 8 and the state at index 10.
      if (close != std::string::npos && close + 2 < stat.size()) {
        const char state = stat[close + 2];
        // Asked again because the call may have returned since the first check, and the sleep seen
        // would then be a later one.
        if ((state == 'S' || state == 'D') && !returned()) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator keeps freed memory aside (its quarantine) and cached: given back
// first, so that the figure is what the process holds.
extern "C" void __sanitizer_purge_allocator();
#endif

size_t ResidentBytes() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#endif
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  // statm counts pages: 2560 resident pages of 4096 bytes give 10485760.
  return read && page > 0 ? static_cast<size_t>(resident) * static_cast<size_t>(page) : 0;
}

size_t ResidentAllowance(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return bytes * 8;
#else
  return bytes;
#endif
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
  // The callback goes first and outside g_logMu, since OnLine takes that mutex with the log lock
  // held. A line that still arrives after the buffer is gone finds g_lines null and is dropped.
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
  // Searches a copy, so the mutex is not held during the search.
  for (const auto& l : Lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> g(g_logMu);
  if (g_lines) g_lines->clear();
}

}  // namespace nvtest
