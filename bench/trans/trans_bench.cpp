// Transport benchmark on loopback. Rows:
//   anchor       a plain blocking UDP socket pair: sendto on this thread, blocking recv on another
//   trans send   send() -> event thread -> sender -> network module -> a blocking socket (the
//                server), which gets each payload as a voice data message
//   trans recv   the server's data messages -> network thread -> event thread -> dispatch ->
//                receiver -> output -> recvfrom (polled in a loop by the receiving thread)
// Each row: datagrams per second and CPU time per 1000 datagrams of the whole process for a
// burst of 20000 datagrams of 200 bytes, then the one-way latency p50 / p99 of 2000 datagrams
// paced 500 us apart (each carries its send time).
// Relay rows: one transport's voice to another through the loopback voice relay, which drops a
// seeded share of the data messages; 2000 payloads of 200 bytes, one every 2 ms. With the NAK
// keys pushed in the pongs (3 NAKs per loss, 2 resends per item) a lost item is asked for again
// and comes back resent; the row without them is the anchor at the same loss. FEC rows push FEC
// on (a type, no NAKs): the relay passes the redundant packets on through the same script, and a
// lost item comes back restored. Per row: the share of payloads delivered, the share delivered
// as resent or restored, and the delivery delay (send to recvfrom) p50 / p99 over the delivered
// ones.
// The transport's log lines are off (the library's console switch), as a game that silences the
// library's console would have them.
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
#include <map>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/voice_relay_fixture.h"
#include "trans/trans_interface.h"
#include "utils/src/log/log.h"

using namespace ostrin::trans;

namespace {

constexpr int kBurst = 20000;
constexpr int kPaced = 2000;
constexpr int kPayload = 200;
constexpr int kPaceUs = 500;
// A voice data message of one item: frame header 6, version 1, sequence 2, item count 2, item
// length 2, item sequence 2, flag 1, stream 1, payload length 2, the payload, then 2 + 5 bytes.
constexpr int kPayloadAt = 19;
constexpr int kFrameSize = kPayloadAt + kPayload + 7;
constexpr int kRoomHeader = 21;  // the room data packet header inside a payload (rid, mid)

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

constexpr int kRelayPayloads = 2000;
constexpr int kRelayPaceMs = 2;

void RelayRow(const char* name, double loss, bool nak, uint16_t fecType = 0) {
  nvtest::VoiceRelayFixture relay;
  std::map<uint16_t, uint16_t> config;
  if (nak) config = {{2001, 3}, {3001, 2}};
  if (fecType) config.insert({{2, 1}, {3, 1}, {3000, fecType}});
  relay.SetPongConfig(config);
  nvtest::VoiceRelayFixture::Script script;
  script.seed = 1;
  script.drop = loss;
  TransAddr to;
  to.ip = htonl(INADDR_LOOPBACK);
  to.port = relay.port();
  TransParams pa, pb;
  pa.rid = pb.rid = 7;
  pa.mid = 1;
  pb.mid = 2;
  ITransInterface* a = createTransInterface(&pa);
  a->send("hello", 5, &to, kSendSignal);
  while (relay.Clients().size() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ITransInterface* b = createTransInterface(&pb);
  b->send("hello", 5, &to, kSendSignal);
  // Both pinged and answered (the pongs carry the keys) before the first payload.
  while (relay.counts().pongs < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  relay.SetScript(script);
  std::vector<int> typeOf(kRelayPayloads, 0);
  std::vector<double> delayMs;
  delayMs.reserve(kRelayPayloads);
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    char in[2048];
    TransAddr from;
    int type = 0;
    while (!done.load()) {
      const int n = b->recvfrom(in, sizeof(in), &from, &type);
      if (n != kPayload) {
        if (n <= 0) std::this_thread::yield();
        continue;
      }
      uint32_t index = 0;
      std::memcpy(&index, in + kRoomHeader + 8, sizeof(index));
      if (index >= static_cast<uint32_t>(kRelayPayloads) || typeOf[index] != 0) continue;
      typeOf[index] = type;
      delayMs.push_back(AgeUs(in, kRoomHeader) / 1000.0);
    }
  });
  char out[kPayload] = {0x29, 0x29, 0, 0, 0x10, 0, static_cast<char>(0xFE), 0, 0, 0, 0, 0, 0, 0, 7, 0, 1};
  auto next = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < static_cast<uint32_t>(kRelayPayloads); ++i) {
    std::memcpy(out + kRoomHeader + 8, &i, sizeof(i));
    Stamp(out, kRoomHeader);
    a->send(out, kPayload, &to, kSendVoice);
    next += std::chrono::milliseconds(kRelayPaceMs);
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the last resends
  done = true;
  receiver.join();
  int delivered = 0, restored = 0;
  for (int t : typeOf) {
    delivered += t != 0;
    restored += t == 3 || t == 4;
  }
  std::printf("%-20s %9.1f%% %9.1f%% %9.2f %9.2f\n", name, 100.0 * delivered / kRelayPayloads,
              100.0 * restored / kRelayPayloads, Percentile(delayMs, 0.5), Percentile(delayMs, 0.99));
  releaseTransInterface(a);
  releaseTransInterface(b);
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

  // Only data messages count below: the pings and the first datagram are drained.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (char in[2048]; ::recv(server, in, sizeof(in), MSG_DONTWAIT) > 0;) {
  }
  auto isData = [](const char* in, ssize_t n) {
    return n == kFrameSize && static_cast<unsigned char>(in[3]) == 0x03 && in[2] == 0x10;
  };

  // The transport's send path.
  {
    char out[kPayload] = {};
    auto send = [&](int) {
      Stamp(out, 0);
      t->send(out, kPayload, &to, kSendVoice);
    };
    auto recv = [&](double* us) {
      char in[2048];
      for (;;) {
        const ssize_t n = ::recv(server, in, sizeof(in), 0);
        if (n <= 0) return false;
        if (!isData(in, n)) continue;  // a ping
        *us = AgeUs(in, kPayloadAt);
        return true;
      }
    };
    const Result burst = Run(kBurst, false, send, recv, false);
    const Result paced = Run(kPaced, true, send, recv, true);
    Print("trans send", burst, paced);
  }

  // The transport's receive path: the server sends voice data messages to the link, each item a
  // room data packet of member 9 of the transport's room.
  {
    unsigned char frame[kFrameSize] = {0x0F, 0x1F, 0x10, 0x03, 0, kFrameSize, 4, 0, 0, 0, 1, 0, kFrameSize - 18,
                                       0, 0, 1, 7, 0, kPayload};
    const unsigned char room[kRoomHeader] = {0x29, 0x29, 0, 0, 0x10, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 1, 0, 9, 0, 0, 0, 0};
    std::memcpy(frame + kPayloadAt, room, sizeof(room));
    frame[kFrameSize - 5] = 2;  // kind: voice
    uint16_t seq = 0;
    auto send = [&](int) {
      ++seq;
      frame[7] = frame[13] = static_cast<unsigned char>(seq >> 8);
      frame[8] = frame[14] = static_cast<unsigned char>(seq);
      Stamp(reinterpret_cast<char*>(frame), kPayloadAt + kRoomHeader);
      sendto(server, frame, sizeof(frame), 0, reinterpret_cast<const sockaddr*>(&link), sizeof(link));
    };
    auto recv = [&](double* us) {
      char in[2048];
      TransAddr from;
      int type = 0;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      for (;;) {
        const int n = t->recvfrom(in, sizeof(in), &from, &type);
        if (n == kPayload) {
          *us = AgeUs(in, kRoomHeader);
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
              "threads, and the transport's threads); the trans recv row's receiver polls recvfrom in a loop.\n\n");

  std::printf("through the voice relay: %d payloads of %d bytes, one every %d ms, seeded loss of data messages\n",
              kRelayPayloads, kPayload, kRelayPaceMs);
  std::printf("%-20s %10s %10s %9s %9s\n", "row", "delivered", "restored", "p50 ms", "p99 ms");
  RelayRow("0 % loss", 0.0, true);
  RelayRow("5 % loss", 0.05, true);
  RelayRow("20 % loss", 0.20, true);
  RelayRow("anchor: 20 %, no NAK", 0.20, false);
  RelayRow("10 %, FEC 2 (3+1)", 0.10, false, 2);
  RelayRow("10 %, FEC 9 (3+2)", 0.10, false, 9);
  RelayRow("10 %, FEC 10 (3+3)", 0.10, false, 10);
  RelayRow("20 %, FEC 10 (3+3)", 0.20, false, 10);
  RelayRow("anchor: 10 %, no NAK", 0.10, false);
  std::printf("delivered, restored: shares of the payloads sent (restored: delivered as resent after a NAK);\n"
              "delays from send() to recvfrom(), over the delivered payloads.\n");
  return 0;
}
