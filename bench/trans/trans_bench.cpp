// Transport benchmark on loopback. Rows:
//   anchor       a plain blocking UDP socket pair: sendto on this thread, blocking recv on another
//   trans send   send() -> event thread -> network module -> a blocking socket (the server)
//   trans recv   the server's sendto -> network thread -> event thread -> output -> recvfrom
//                (polled in a loop by the receiving thread)
// Each row: datagrams per second and CPU time per 1000 datagrams of the whole process for a
// burst of 20000 datagrams of 200 bytes, then the one-way latency p50 / p99 of 2000 datagrams
// paced 500 us apart (each carries its send time). The transport's log lines are off (the
// library's console switch), as a game that silences the library's console would have them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "trans/trans_interface.h"
#include "utils/src/log/log.h"

using namespace ostrin::trans;

namespace {

constexpr int kBurst = 20000;
constexpr int kPaced = 2000;
constexpr int kPayload = 200;
constexpr int kPaceUs = 500;
constexpr int kFrameExtra = 7;  // the transport's frame header and type byte around a payload

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int UdpSocket(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  const int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  timeval tv{0, 200000};  // a blocking receive gives up after 200 ms of silence
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

sockaddr_in Loop(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

struct Result {
  int sent = 0;
  int received = 0;
  double seconds = 0;
  double cpu = 0;
  std::vector<double> latencyUs;
};

// One-way latency from the send time stamped at `offset` in each datagram.
void Stamp(char* p, int offset) {
  const uint64_t ns = platform::MonotonicNs();
  std::memcpy(p + offset, &ns, sizeof(ns));
}
double AgeUs(const char* p, int offset) {
  uint64_t ns = 0;
  std::memcpy(&ns, p + offset, sizeof(ns));
  return static_cast<double>(platform::MonotonicNs() - ns) / 1000.0;
}

void Pace(std::chrono::steady_clock::time_point& next) {
  next += std::chrono::microseconds(kPaceUs);
  while (std::chrono::steady_clock::now() < next) std::this_thread::yield();
}

// Runs `send(i, paced)` count times while `recv` (on its own thread) returns each datagram's
// payload offset-adjusted latency or a negative value when it gives up.
Result Run(int count, bool paced, const std::function<void(int)>& send, const std::function<bool(double*)>& recv,
           bool stampLatency) {
  Result r;
  r.sent = count;
  std::atomic<int> got{0};
  std::vector<double> lat;
  lat.reserve(static_cast<size_t>(count));
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::thread receiver([&] {
    double us = 0;
    while (got.load() < count && recv(&us)) {
      if (stampLatency) lat.push_back(us);
      got.fetch_add(1);
    }
  });
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    send(i);
    if (paced) Pace(next);
  }
  receiver.join();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = CpuSeconds() - cpu0;
  r.received = got.load();
  r.latencyUs = lat;
  return r;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void Print(const char* name, const Result& burst, const Result& paced) {
  const double rate = burst.seconds > 0 ? burst.received / burst.seconds : 0;
  const double cpuPer1000 = burst.received > 0 ? burst.cpu * 1000.0 / burst.received * 1000.0 : 0;
  std::printf("%-11s %10.0f %9.3f %7d/%-6d %9.1f %9.1f %7d/%-6d\n", name, rate, cpuPer1000, burst.received, burst.sent,
              Percentile(paced.latencyUs, 0.5), Percentile(paced.latencyUs, 0.99), paced.received, paced.sent);
}

}  // namespace

int main() {
  SetConsoleLogEnabled(false);
  std::printf("transport on loopback: %d-byte datagrams, burst %d, paced %d every %d us\n", kPayload, kBurst, kPaced,
              kPaceUs);
  std::printf("%-11s %10s %9s %14s %9s %9s %14s\n", "row", "dgrams/s", "cpu ms/1k", "burst recv", "p50 us", "p99 us",
              "paced recv");

  // Anchor: a plain blocking UDP pair.
  {
    uint16_t ap = 0, bp = 0;
    const int a = UdpSocket(&ap);
    const int b = UdpSocket(&bp);
    const sockaddr_in to = Loop(bp);
    char out[kPayload] = {};
    auto send = [&](int) {
      Stamp(out, 0);
      sendto(a, out, kPayload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    };
    auto recv = [&](double* us) {
      char in[2048];
      const ssize_t n = ::recv(b, in, sizeof(in), 0);
      if (n <= 0) return false;
      *us = AgeUs(in, 0);
      return true;
    };
    const Result burst = Run(kBurst, false, send, recv, false);
    const Result paced = Run(kPaced, true, send, recv, true);
    Print("anchor", burst, paced);
    close(a);
    close(b);
  }

  TransParams params;
  params.rid = 1;
  params.mid = 1;
  ITransInterface* t = createTransInterface(&params);
  uint16_t serverPort = 0;
  const int server = UdpSocket(&serverPort);
  TransAddr to;
  to.ip = htonl(INADDR_LOOPBACK);
  to.port = serverPort;
  sockaddr_in link{};  // the transport's link address, learnt from its first datagram
  {
    char hello[kPayload] = {};
    t->send(hello, kPayload, &to, kSendVoice);
    char in[2048];
    socklen_t n = sizeof(link);
    if (::recvfrom(server, in, sizeof(in), 0, reinterpret_cast<sockaddr*>(&link), &n) <= 0) {
      std::printf("transport: no first datagram\n");
      return 1;
    }
  }

  // The transport's send path.
  {
    char out[kPayload] = {};
    auto send = [&](int) {
      Stamp(out, 0);
      t->send(out, kPayload, &to, kSendVoice);
    };
    auto recv = [&](double* us) {
      char in[2048];
      const ssize_t n = ::recv(server, in, sizeof(in), 0);
      if (n <= 0) return false;
      *us = AgeUs(in, kFrameExtra);
      return true;
    };
    const Result burst = Run(kBurst, false, send, recv, false);
    const Result paced = Run(kPaced, true, send, recv, true);
    Print("trans send", burst, paced);
  }

  // The transport's receive path: the server sends framed datagrams to the link.
  {
    char frame[kPayload + kFrameExtra] = {0x0F, 0x1F, 0x10, 0x03, 0, static_cast<char>(kPayload + kFrameExtra), 2};
    auto send = [&](int) {
      Stamp(frame, kFrameExtra);
      sendto(server, frame, sizeof(frame), 0, reinterpret_cast<const sockaddr*>(&link), sizeof(link));
    };
    auto recv = [&](double* us) {
      char in[2048];
      TransAddr from;
      int type = 0;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      for (;;) {
        const int n = t->recvfrom(in, sizeof(in), &from, &type);
        if (n > 0) {
          *us = AgeUs(in, 0);
          return true;
        }
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
      }
    };
    const Result burst = Run(kBurst, false, send, recv, false);
    const Result paced = Run(kPaced, true, send, recv, true);
    Print("trans recv", burst, paced);
  }
  releaseTransInterface(t);
  close(server);
  std::printf("cpu ms/1k: process CPU time per 1000 datagrams received in the burst (sender and receiver\n"
              "threads, and the transport's threads); the trans recv row's receiver polls recvfrom in a loop.\n");
  return 0;
}
