// A private PulseAudio server for tests: no hardware, nothing of the user's own sound setup. It
// runs `pulseaudio -n` with its own runtime folder (XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH, HOME in a
// temporary folder) and a script that loads the native protocol on a socket there, a null sink
// "nv_speaker" (48000 Hz stereo) and a pipe source "nv_mic" (16000 Hz mono, fed through a FIFO),
// both the server's defaults, and keeps a silent stream playing into the null sink (a null sink
// without streams renders far ahead, which would hold up the first stream that joins it). It
// works as root (as in CI) and as a normal user.
//
//   nvtest::PulseServer server;
//   ASSERT_TRUE(server.Start()) << server.Log();   // fails loudly: the packages are required
//   platform::sound::Card().UseSoundServer(server.Address(), 3000);
//   server.Pactl({"load-module", "module-null-sink", "sink_name=nv_headset"});
//   server.Kill();  server.Start();                // a crash and a restart in the same folder
//
// Its feeder writes 16-bit mono PCM into the pipe source in real time (10 ms pieces, silence when
// nothing is queued), so that the source runs at its rate; what it wrote and when is kept.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace nvtest {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  // Starts the server (again, after Kill or Stop, in the same folder) and waits until it
  // answers; false (with the reason in Log()) when it does not within 10 s.
  bool Start();
  // SIGKILL, as a crash; then waits for the process.
  void Kill();
  // SIGTERM and wait.
  void Stop();
  bool Running() const { return m_pid > 0; }
  // libpulse's address of the server: "unix:<folder>/native".
  std::string Address() const;
  const std::string& Folder() const { return m_dir.path(); }
  std::string PipePath() const { return m_dir.File("mic.pipe"); }
  // Runs pactl against the server; its exit code, and what it printed into *out.
  int Pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;
  // The server's log and the reason of the last failure.
  std::string Log() const;

  // Feeder: starts writing into the pipe source (silence until something is queued).
  void StartFeeding();
  void StopFeeding();
  // Queues mono PCM at 16000 Hz to be written after what is queued.
  void Queue(const std::vector<int16_t>& pcm);
  // The monotonic time (ns) at which the first sample of the last Queue entered the pipe; 0 while
  // it has not.
  uint64_t QueuedStartNs() const { return m_queuedStartNs.load(); }

 private:
  void Feed();
  void EndKeeper();

  TempDir m_dir;
  pid_t m_pid = -1;
  pid_t m_keeper = -1;  // pacat playing silence into the null sink
  std::string m_error;
  std::thread m_feeder;
  std::atomic<bool> m_feeding{false};
  mutable std::mutex m_mu;
  std::vector<int16_t> m_queue;
  size_t m_queuePos = 0;
  bool m_markNext = false;
  std::atomic<uint64_t> m_queuedStartNs{0};
};

}  // namespace nvtest
