#include "engine/src/utils/engine_status.h"

#include <cstring>
#include <string>

#include "platform/paths.h"
#include "platform/seam.h"

namespace ZorvanKiv {

const char* const CaptureTestRecord::kFileNames[kFileCount] = {
    "autotest.pcm", "cap.pcm", "lumochat.pcm", "preagc.pcm", "ns.pcm",
    "aec.pcm",      "afc.pcm", "agc.pcm",      "tfns.pcm",   "supp.pcm"};

void CaptureTestRecord::OpenTest() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_bOpen) return;
  m_counters[0] = m_counters[1] = m_counters[2] = 0;
  const std::string dir = platform::GetBaseDir();
  for (int i = 0; i < kFileCount; ++i) {
    if (m_files[i]) continue;
    std::string path = platform::JoinPath(dir, kFileNames[i]);
    m_files[i] = std::fopen(path.c_str(), i == kAutoTest ? "rb" : "wb");
  }
  m_bOpen = 1;  // set whether or not the files opened
}

void CaptureTestRecord::CloseTest() {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_bOpen) return;
  m_bOpen = 0;
  m_counters[0] = m_counters[1] = m_counters[2] = 0;
  for (auto& f : m_files) {
    if (f) std::fclose(f);
    f = nullptr;
  }
}

bool CaptureTestRecord::ReadTest(void* buf, int n) {
  if (!m_bOpen || !buf || n < 0) return false;
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_bOpen || !m_files[kAutoTest]) return false;
  return std::fread(buf, 1, static_cast<size_t>(n), m_files[kAutoTest]) == static_cast<size_t>(n);
}

void CaptureTestRecord::WriteCapture(const void* data, int n) { Write(kCap, data, n); }

void CaptureTestRecord::Write(File f, const void* data, int n) {
  if (!m_bOpen || f <= kAutoTest || f >= kFileCount || !data || n <= 0) return;
  std::lock_guard<std::mutex> g(m_lock);
  if (m_bOpen && m_files[f]) std::fwrite(data, 1, static_cast<size_t>(n), m_files[f]);
}

int CaptureTestRecord::GetCounter(int which) const {
  if (!m_bOpen || which < 1 || which > 3) return -1;
  return m_counters[which - 1];
}

void CaptureTestRecord::AddCounter(int which, int value) {
  if (!m_bOpen || which < 1 || which > 3) return;
  m_counters[which - 1] += value;
}

void EngineStatus::Clear(bool keepStartedOnce) {
  const uint8_t once = startedOnce;
  static_cast<EngineStatusWords&>(*this) = EngineStatusWords{};
  if (keepStartedOnce) startedOnce = once;
  captureTest.CloseTest();
  std::lock_guard<std::mutex> g(m_dumpLock);
  m_dumpFolder[0] = '\0';
}

bool EngineStatus::SetDumpFolder(const char* folder) {
  if (!folder) return false;
  size_t n = strnlen(folder, sizeof m_dumpFolder);
  if (n >= sizeof m_dumpFolder) return false;
  std::lock_guard<std::mutex> g(m_dumpLock);
  std::memcpy(m_dumpFolder, folder, n + 1);
  return true;
}

bool EngineStatus::GetDumpFolder(char* out, int size) const {
  if (!out || size < 1) return false;
  std::lock_guard<std::mutex> g(m_dumpLock);
  size_t n = std::strlen(m_dumpFolder);
  if (n + 1 > static_cast<size_t>(size)) return false;
  std::memcpy(out, m_dumpFolder, n + 1);
  return true;
}

}  // namespace ZorvanKiv
