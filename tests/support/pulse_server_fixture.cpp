/*
 * Runs a PulseAudio server as a child process in a temporary folder, with a second child that
 * plays silence into its sink, and questions it through short pactl runs. Start polls until the
 * server answers and the sink's latency is low; Kill and Stop reap both children, so that Start
 * can follow again. The feeder is a thread of its own that writes queued samples into the
 * microphone FIFO and keeps running across a restart. The mutex covers only its queue, not the
 * process ids.
 */
#include "tests/support/pulse_server_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace nvtest {

namespace {

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program (searched on PATH) with the server's environment; its output to outFile.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outFile) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // The server's own variables replace the caller's.
    bool replaced = false;
    // Names are compared up to and including the equals sign, so HOME= replaces HOME= but leaves a
    // longer name such as HOMEPAGE= alone.
    for (const std::string& mine : env)
      replaced = replaced || v.compare(0, v.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
    if (!replaced) all.push_back(v);
  }
  all.insert(all.end(), env.begin(), env.end());
  // Pointers are taken only once the list is complete: another insertion could move the strings
  // and leave them dangling.
  for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Opened before the fork: the child only dups, sets its death signal and execs.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Appending keeps the log of an earlier run when the server restarts in the same folder. The
  // close-on-exec flag does not pass to the copies dup2 makes, so the program keeps just its three
  // standard streams.
  const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t parent = getpid();
  pid_t pid = in >= 0 && out >= 0 ? fork() : -1;
  if (pid == 0) {
    // A test that dies (a crash, CTest's time-out) takes its server and helpers with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Covers a parent that died between fork and prctl, for which no signal would come. Linux ties
    // the death signal to the thread that forked, so Start belongs on a thread that outlives the
    // server.
    if (getppid() != parent) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execvpe(argv[0], argv.data(), envp.data());
    // A program that is not found shows only here, after Spawn has a valid pid to return; callers
    // learn of it from the exit code 127.
    _exit(127);
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is reported as a shell does: SIGKILL gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

PulseServer::PulseServer() {
  mkdir(m_dir.File("run").c_str(), 0700);
  std::ostringstream pa;
  pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << m_dir.File("native") << "\n"
     << "load-module module-null-sink sink_name=nv_speaker rate=48000 channels=2"
     << " sink_properties=device.description=NV_Speaker\n"
     << "load-module module-pipe-source source_name=nv_mic file=" << PipePath()
     << " format=s16le rate=16000 channels=1 source_properties=device.description=NV_Microphone\n"
     << "set-default-sink nv_speaker\n"
     << "set-default-source nv_mic\n";
  m_dir.Write("server.pa", pa.str());
}

PulseServer::~PulseServer() {
  // The thread has to be joined before its member is destroyed, since destroying a joinable
  // std::thread ends the process.
  StopFeeding();
  Stop();
}

std::string PulseServer::Address() const { return "unix:" + m_dir.File("native"); }

bool PulseServer::Start() {
  if (m_pid > 0) return true;
  unlink(PipePath().c_str());  // a killed server leaves its FIFO behind, which the pipe source refuses
  const std::string run = m_dir.File("run");
  const std::vector<std::string> env = {"HOME=" + m_dir.path(), "XDG_RUNTIME_DIR=" + run, "PULSE_RUNTIME_PATH=" + run,
                                        "PULSE_STATE_PATH=" + m_dir.File("state")};
  m_pid = Spawn(
      {"pulseaudio", "-n", "-F", m_dir.File("server.pa"), "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
       "--realtime=no", "--high-priority=no", "--disallow-exit", "--log-target=stderr", "--log-level=notice"},
      env, m_dir.File("server.log"));
  if (m_pid <= 0) {
    m_error = "pulseaudio could not be started (is the pulseaudio package installed?)";
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    // Notices a server that exits early without waiting out the 10 s. This call has already reaped
    // it, so the pid is forgotten: the system may give it to another process.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      m_error = "pulseaudio ended at once (is the pulseaudio package installed?)";
      return false;
    }
    // The file check saves running pactl before the socket exists. The file alone proves nothing,
    // since a killed server can leave it behind, so pactl's answer decides.
    if (access(m_dir.File("native").c_str(), F_OK) == 0 && Pactl({"info"}) == 0) {
      // A null sink without streams renders two seconds ahead, so the first stream that joins it
      // waits up to that long (real sinks rewind); a silent stream of 10 ms keeps it in small steps.
      m_keeper =
          Spawn({"pacat", "--server=" + Address(), "--device=nv_speaker", "--latency-msec=10", "--raw", "/dev/zero"},
                {"HOME=" + m_dir.path()}, m_dir.File("keeper.log"));
      while (std::chrono::steady_clock::now() < end) {
        std::string sinks;
        Pactl({"list", "sinks"}, &sinks);
        const size_t at = sinks.find("\tLatency: ");
        // The 10 skips the tab and "Latency: " to reach the number, which pactl prints in
        // microseconds: the sink counts as settled below 0.1 s.
        if (at != std::string::npos && std::atol(sinks.c_str() + at + 10) < 100000) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      m_error = "the null sink did not settle within 10 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  m_error = "pulseaudio did not answer within 10 s";
  Kill();
  return false;
}

void PulseServer::Kill() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  WaitExit(m_pid);
  m_pid = -1;
  EndKeeper();
}

void PulseServer::EndKeeper() {
  if (m_keeper <= 0) return;
  // Works also when pacat has already ended: until it is waited for, its pid stays reserved and
  // the signal can reach no other process.
  kill(m_keeper, SIGKILL);
  WaitExit(m_keeper);
  m_keeper = -1;
}

void PulseServer::Stop() {
  EndKeeper();
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  WaitExit(m_pid);
  m_pid = -1;
}

int PulseServer::Pactl(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> all = {"pactl", "--server=" + Address()};
  all.insert(all.end(), args.begin(), args.end());
  const std::string file = m_dir.File("pactl.out");
  // Spawn appends, so without this the output of the previous call would come first in the result.
  // The file is shared by all calls, so they must not overlap.
  std::remove(file.c_str());
  const pid_t pid = Spawn(all, {"HOME=" + m_dir.path()}, file);
  if (pid <= 0) return -1;
  const int r = WaitExit(pid);
  if (out) *out = ReadAll(file);
  return r;
}

std::string PulseServer::Log() const { return m_error + "\n--- server log:\n" + ReadAll(m_dir.File("server.log")); }

void PulseServer::StartFeeding() {
  if (m_feeding.exchange(true)) return;
  // Writing to a FIFO whose reader is gone raises SIGPIPE, which would end the test process.
  // Ignored, it becomes a failed write that Feed handles. The setting holds for the whole process
  // and is not restored.
  signal(SIGPIPE, SIG_IGN);
  m_feeder = std::thread([this] { Feed(); });
}

void PulseServer::StopFeeding() {
  if (!m_feeding.exchange(false)) return;
  m_feeder.join();
}

void PulseServer::Queue(const std::vector<int16_t>& pcm) {
  std::lock_guard<std::mutex> g(m_mu);
  // Drops the samples already taken, so the queue does not grow over a long test.
  m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_queuePos));
  m_queuePos = 0;
  m_markNext = true;
  m_queuedStartNs.store(0);
  m_queue.insert(m_queue.end(), pcm.begin(), pcm.end());
}

// 10 ms pieces (160 samples) on the monotonic clock; a piece due while the pipe has no reader
// (the server is down) is dropped, as a microphone's sound would be.
void PulseServer::Feed() {
  constexpr size_t kPiece = 160;
  int fd = -1;
  uint64_t due = NowNs();
  int16_t piece[kPiece];
  while (m_feeding.load()) {
    const uint64_t now = NowNs();
    if (now < due) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
      continue;
    }
    // Without a reader a non-blocking open fails at once, and the next piece tries again. A
    // blocking open would hold the thread here, and StopFeeding would wait in its join.
    if (fd < 0) fd = open(PipePath().c_str(), O_WRONLY | O_NONBLOCK);
    bool mark = false;
    {
      std::lock_guard<std::mutex> g(m_mu);
      const size_t left = m_queue.size() - m_queuePos;
      const size_t n = std::min(left, kPiece);
      if (n) std::memcpy(piece, m_queue.data() + m_queuePos, n * 2);
      // Fills up the rest with silence: with 100 samples left, the last 60 of the piece are zero;
      // with none left, the whole piece is.
      std::memset(piece + n, 0, (kPiece - n) * 2);
      if (n && m_markNext) {
        mark = true;
        m_markNext = false;
      }
      m_queuePos += n;
    }
    if (fd >= 0) {
      if (mark) m_queuedStartNs.store(NowNs());
      // A piece of 320 bytes is below PIPE_BUF, so it is written whole or not at all. A full pipe
      // (EAGAIN) costs just this piece; any other error closes the descriptor, so that a restarted
      // server's new FIFO gets opened.
      if (write(fd, piece, sizeof(piece)) < 0 && errno != EAGAIN) {
        close(fd);
        fd = -1;
      }
    }
    due += 10000000ull;
    // A delay of up to 200 ms, or 20 pieces, is made up by writing without sleeping, which keeps
    // the average rate; beyond that the schedule starts afresh from now.
    if (NowNs() > due + 200000000ull) due = NowNs();  // stalled: no catching up in a burst
  }
  if (fd >= 0) close(fd);
}

}  // namespace nvtest
