// The microphone and the ears of a player on a PulseAudio server, for the demo and the end-to-end
// test: plays a WAV in a loop into a pipe source (module-pipe-source's FIFO) in real time, and
// records a source (the null sink's monitor: what the player's speaker played) into a WAV file
// with the clock chunk of the virtual card's speaker files (the time of its first frame and of the
// microphone clip's frame 0), so that the demo's measure reads it like a speaker file.
//
//   nv_pulse_io --server unix:/path/native --pipe /path/mic.pipe --mic mic.wav
//               --record nv_speaker.monitor --out speaker.wav --seconds 20
//
// The clip must be 16-bit mono at the pipe source's rate (--rate, default 16000 Hz). Both halves
// outlive a server that goes away: pieces due while nobody reads the pipe are dropped (the clip
// keeps its timing, as a talker keeps talking), and the recording is filled with silence until the
// server is back. Ends after --seconds, or at SIGINT / SIGTERM.
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/wav.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

struct Options {
  std::string server, pipe, mic, record, out;
  uint32_t rate = 16000;
  int seconds = 20;
};

// Writes the clip in a loop, 10 ms a piece, on the monotonic clock from `startNs` on.
void Feed(const Options& o, const std::vector<int16_t>& clip, uint64_t startNs) {
  const size_t piece = o.rate / 100;
  std::vector<int16_t> buf(piece);
  int fd = -1;
  uint64_t pos = 0;
  for (uint64_t due = startNs; !g_stop.load(); due += 10000000ull) {
    const uint64_t now = NowNs();
    if (now < due) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
    for (size_t i = 0; i < piece; ++i) buf[i] = clip.empty() ? 0 : clip[(pos + i) % clip.size()];
    pos += piece;
    if (fd < 0) fd = open(o.pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0 && write(fd, buf.data(), buf.size() * 2) < 0 && errno != EAGAIN) {
      close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) close(fd);
}

// Records o.record into o.out until stopped; the file's timeline follows the clock across
// reconnections.
int Record(const Options& o, uint64_t clipStartNs) {
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = o.rate;
  spec.channels = 1;
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof(attr));
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
  platform::sound::WavWriter wav;
  if (!wav.Open(o.out, o.rate, 1, true)) {
    std::fprintf(stderr, "nv_pulse_io: cannot write %s\n", o.out.c_str());
    return 1;
  }
  platform::sound::WavClock clock;
  clock.hasClipStart = true;
  clock.clipStartNs = clipStartNs;
  uint64_t written = 0;
  std::vector<int16_t> buf(o.rate / 100);
  const std::vector<int16_t> zeros(o.rate / 10);
  while (!g_stop.load()) {
    int error = 0;
    pa_simple* s = pa_simple_new(o.server.empty() ? nullptr : o.server.c_str(), "nv_pulse_io", PA_STREAM_RECORD,
                                 o.record.c_str(), "what the speaker played", &spec, nullptr, &attr, &error);
    if (!s) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    while (!g_stop.load()) {
      if (pa_simple_read(s, buf.data(), buf.size() * 2, &error) < 0) {
        std::fprintf(stderr, "nv_pulse_io: recording broke (%s); trying again\n", pa_strerror(error));
        break;
      }
      const pa_usec_t latency = pa_simple_get_latency(s, &error);
      // The first frame of this piece was at the source `latency` plus the piece ago.
      const uint64_t pieceNs = NowNs() - latency * 1000ull - 10000000ull;
      if (!clock.hasFirstFrame) {
        clock.hasFirstFrame = true;
        clock.firstFrameNs = pieceNs;
        wav.SetClock(clock);
      }
      // A gap (the server was away) becomes silence, so that the file keeps to the clock.
      const double at = static_cast<double>(pieceNs - clock.firstFrameNs) * o.rate / 1e9;
      while (at > static_cast<double>(written) + zeros.size()) {
        wav.Append(zeros.data(), zeros.size());
        written += zeros.size();
      }
      wav.Append(buf.data(), buf.size());
      written += buf.size();
    }
    pa_simple_free(s);
  }
  wav.Close();
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: nv_pulse_io --pipe FIFO --mic FILE.wav [--record SOURCE --out FILE.wav] [--server ADDRESS]\n"
               "                   [--rate HZ] [--seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--server")
      o.server = v;
    else if (a == "--pipe")
      o.pipe = v;
    else if (a == "--mic")
      o.mic = v;
    else if (a == "--record")
      o.record = v;
    else if (a == "--out")
      o.out = v;
    else if (a == "--rate")
      o.rate = static_cast<uint32_t>(std::atoi(v.c_str()));
    else if (a == "--seconds")
      o.seconds = std::atoi(v.c_str());
    else
      return Usage();
  }
  if (argc % 2 == 0 || o.pipe.empty() || o.mic.empty() || o.record.empty() != o.out.empty() || o.rate < 8000 ||
      o.rate > 48000 || o.seconds <= 0)
    return Usage();
  platform::sound::WavClip clip;
  std::string error;
  if (!platform::sound::ReadWavFile(o.mic, &clip, &error)) {
    std::fprintf(stderr, "nv_pulse_io: %s: %s\n", o.mic.c_str(), error.c_str());
    return 1;
  }
  if (clip.rate != o.rate || clip.channels != 1) {
    std::fprintf(stderr, "nv_pulse_io: %s is %u Hz, %u channels; the pipe source takes %u Hz mono\n", o.mic.c_str(),
                 clip.rate, clip.channels, o.rate);
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  const uint64_t start = NowNs() + 50000000ull;
  std::thread feeder([&] { Feed(o, clip.samples, start); });
  std::thread timer([&] {
    for (int i = 0; i < o.seconds * 10 && !g_stop.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_stop.store(true);
  });
  const int r = o.record.empty() ? 0 : Record(o, start);
  feeder.join();
  timer.join();
  return r;
}
