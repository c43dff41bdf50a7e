// Scripted device nodes for the thread tests: a capture source whose pull results follow a
// script (or the clock: one 20 ms frame of a 440 Hz sine per 20 ms elapsed), and a render node
// that counts what reaches it and can hold the render thread. Both record the calls the threads
// make on them.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/graph_nodes.h"
#include "platform/clock.h"

namespace threadtest {

class ScriptSource;

// The sources one test's factory made.
struct SourceLog {
  std::atomic<int> made[4] = {};
  std::atomic<ScriptSource*> last[4] = {};
  std::atomic<int> destroyed{0};
  // The script every new microphone source starts with (empty: all pulls return 4).
  std::vector<int> micScript;
  int micFallback = 4;
  // Every new microphone source follows the clock.
  bool micClocked = false;
  // While set, the factory makes no microphone source (a creation that fails); it counts each
  // one it refused.
  std::atomic<bool> failMic{false};
  std::atomic<int> refusedMics{0};
};

class ScriptSource : public ZorvanKiv::CAudCap {
 public:
  static constexpr int kFrameBytes = 640;  // 20 ms of 16 kHz mono

  ScriptSource(const char* name, SourceLog* log) : CAudCap(name), m_log(log) {}
  ~ScriptSource() override {
    if (m_log) ++m_log->destroyed;
  }

  // Pull results, one per pull; when the script runs out every pull returns `fallback`.
  void Script(std::vector<int> results, int fallback) {
    std::lock_guard<std::mutex> g(m_mu);
    m_script.assign(results.begin(), results.end());
    m_fallback = fallback;
  }
  // From now on a pull delivers the frames the clock owes (2 while more are owed, 0 for the
  // last, 4 when none is owed).
  void FollowClock() {
    m_clocked = true;
    m_startMs = platform::MonotonicMs();
  }

  int Process(ZorvanKiv::CDatBuf*) override;
  int DoCmd(ZorvanKiv::CDatBuf* buf) override {
    if (ZorvanKiv::EngineCmd* cmd = ZorvanKiv::GetCmdRecord(buf)) {
      std::lock_guard<std::mutex> g(m_mu);
      m_cmds.push_back(cmd->cmdId);
    }
    return CAudCap::DoCmd(buf);
  }
  bool Start() override {
    ++starts;
    m_bStarted = true;
    return true;
  }
  bool Stop() override {
    ++stops;
    m_bStarted = false;
    return true;
  }
  int Init() override {
    ++inits;
    return Start() ? 0 : -1;
  }
  int UnInit() override {
    ++uninits;
    return 0;
  }
  bool SetFormat(int rate, int channels, int) override {
    ++formats;
    lastRate = rate;
    lastChannels = channels;
    return true;
  }
  int EnableOutput(bool on) override {
    enableOutput = on ? 1 : 0;
    return 0;
  }
  int SetEnableState(int state) override {
    enableState = state;
    return 0;
  }
  int Resume() override { return 0; }
  int Pause() override { return 0; }
  int FillBuffer(uint8_t*, int, int* pending) override {
    if (pending) *pending = 0;
    return 0;
  }
  int GetBufLen() override { return 0; }

  std::vector<int> Commands() const {
    std::lock_guard<std::mutex> g(m_mu);
    return m_cmds;
  }

  std::atomic<int> pulls{0}, produced{0}, starts{0}, stops{0}, inits{0}, uninits{0}, formats{0};
  std::atomic<int> lastRate{0}, lastChannels{0}, enableOutput{-1}, enableState{0};

 private:
  void Emit();

  SourceLog* m_log;
  mutable std::mutex m_mu;
  std::deque<int> m_script;
  int m_fallback = 4;
  std::vector<int> m_cmds;
  bool m_clocked = false;
  uint64_t m_startMs = 0;
  double m_phase = 0;
};

// Makes ScriptSources with the device nodes' names (ThreadCapture's factory); none for the
// hook-record slot.
ZorvanKiv::CAudCap* MakeScriptSource(int slot, SourceLog* log);

// Plays like a device: what it is given drains at 16 kHz mono from the first frame on, and it
// asks for data while it holds less than 100 ms.
class ScriptRender : public ZorvanKiv::CAudRnd {
 public:
  static constexpr int kBytesPerMs = 32;
  ScriptRender() : CAudRnd("AudRndDs") {
    m_nSampleRate = 16000;
    m_nChannels = 1;
  }
  int Process(ZorvanKiv::CDatBuf* buf) override {
    if (buf && buf->Length() > 0) {
      ++frames;
      bytes += buf->Length();
      const int16_t* pcm = reinterpret_cast<const int16_t*>(buf->Data());
      for (int i = 0; i < buf->Length() / 2; ++i) {
        if (pcm[i] != 0) {
          ++sounding;  // not the silence the mixer fills in while the jitter buffer fills
          break;
        }
      }
      std::lock_guard<std::mutex> g(m_mu);
      if (m_startMs == 0) m_startMs = platform::MonotonicMs();
      m_written += buf->Length();
    }
    return 0;
  }
  int DoCmd(ZorvanKiv::CDatBuf* buf) override {
    if (ZorvanKiv::EngineCmd* cmd = ZorvanKiv::GetCmdRecord(buf)) {
      std::lock_guard<std::mutex> g(m_mu);
      m_cmds.push_back(cmd->cmdId);
    }
    return 0;
  }
  int Init() override {
    ++inits;
    m_bOpen = true;
    return 0;
  }
  int Uninit() override {
    ++uninits;
    m_bOpen = false;
    return 0;
  }
  bool Start() override { return true; }
  bool Stop() override {
    ++stops;
    return true;
  }
  bool CanFillData() override { return true; }
  // Holds the calling thread while Hold is on.
  bool IsNeedFillData() override {
    std::unique_lock<std::mutex> lk(m_mu);
    if (m_bHold) {
      m_bHeld = true;
      m_cv.notify_all();
      m_cv.wait(lk, [this] { return !m_bHold; });
      m_bHeld = false;
    }
    return needFill.load() && QueuedLocked() < 100 * kBytesPerMs;
  }
  int GetBufLen() override {
    std::lock_guard<std::mutex> g(m_mu);
    return QueuedLocked();
  }
  bool SetFormat(int rate, int channels) override {
    ++formats;
    lastRate = rate;
    lastChannels = channels;
    return true;
  }
  void EnableOutput(bool on) override { enableOutput = on ? 1 : 0; }
  int QueuedLocked() const {
    if (m_startMs == 0) return 0;
    const int64_t played = static_cast<int64_t>(platform::MonotonicMs() - m_startMs) * kBytesPerMs;
    return static_cast<int>(std::max<int64_t>(0, m_written - played));
  }
  int WriteToDevice(const uint8_t*, int bytes, int* queued, int) override {
    if (queued) *queued = 0;
    return bytes;
  }
  int FillSilence(uint32_t) override { return 0; }
  int SetVolume(int) override { return 0; }

  void Hold(bool on) {
    std::lock_guard<std::mutex> g(m_mu);
    m_bHold = on;
    m_cv.notify_all();
  }
  bool IsHeld() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_bHeld;
  }
  std::vector<int> Commands() const {
    std::lock_guard<std::mutex> g(m_mu);
    return m_cmds;
  }

  // Frames that carried data, and their bytes.
  std::atomic<int> frames{0}, bytes{0};
  std::atomic<int> sounding{0};  // frames with a sample that is not 0
  std::atomic<int> inits{0}, uninits{0}, stops{0}, formats{0};
  std::atomic<int> lastRate{0}, lastChannels{0}, enableOutput{-1};
  std::atomic<bool> needFill{true};

 private:
  mutable std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_bHold = false;
  bool m_bHeld = false;
  std::vector<int> m_cmds;
  uint64_t m_startMs = 0;
  int64_t m_written = 0;
};

// A jitter buffer whose render pulls answer from a script (received packets go to the real
// one); it counts the pulls.
class ScriptJitter : public ZorvanKiv::CJitterEx {
 public:
  int Process(ZorvanKiv::CDatBuf* buf) override {
    if (buf) return CJitterEx::Process(buf);
    ++pulls;
    std::lock_guard<std::mutex> g(m_mu);
    if (m_script.empty()) return m_fallback;
    const int r = m_script.front();
    m_script.pop_front();
    return r;
  }
  void Script(std::vector<int> results, int fallback) {
    std::lock_guard<std::mutex> g(m_mu);
    m_script.assign(results.begin(), results.end());
    m_fallback = fallback;
  }
  std::atomic<int> pulls{0};

 private:
  std::mutex m_mu;
  std::deque<int> m_script;
  int m_fallback = 3;
};

// The render nodes one test's factory made.
struct RenderLog {
  std::mutex mu;
  std::vector<ScriptRender*> made;
  // While set, the test's factory makes no render node; it counts each one it refused.
  std::atomic<bool> fail{false};
  std::atomic<int> refused{0};
  ScriptRender* Last() {
    std::lock_guard<std::mutex> g(mu);
    return made.empty() ? nullptr : made.back();
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return made.size();
  }
};

}  // namespace threadtest
