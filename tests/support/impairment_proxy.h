// A seeded UDP impairment proxy on 127.0.0.1 (ephemeral port) in front of one UDP server port:
// what a lossy, jittery network between the players and their room server does, replayable.
//
//   nvtest::ImpairmentProxy::Options o;
//   nvtest::ParseImpairment("loss=5,jitter=40", &o.down, nullptr);  // server -> players
//   nvtest::ImpairmentProxy proxy(rooms.Port(0), o);
//   rooms.ServeJoinsOf(access, {proxy.Url()});  // joins name the proxy, not the server
//
// Every address that sends the proxy a datagram is a client: the proxy gives it a socket of its
// own toward the server (so the server sees one steady address per client) and passes the
// server's datagrams to that socket back to the client. Each direction (up: client to server,
// down: server to client) has its own impairment and its own generator, seeded from the seed and
// the direction; its decisions are drawn in the order the datagrams arrive, so a seed replays the
// same fate for the same traffic. The proxy reads nothing of the datagrams it carries.
//
// Per datagram, in this order: lost (independently, or in Gilbert-Elliott bursts of a mean
// length); else delayed by delay + uniform 0..jitter + a long tail + (for the reordered share) a
// hold, and sent then (so datagrams overtake each other when their delays differ by more than
// their spacing); a duplicated one is sent once more 1 ms after.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace nvtest {

// One direction's impairment.
struct Impairment {
  double loss = 0;       // share of datagrams lost (0..1)
  double burst = 0;      // mean length of a loss run (datagrams); 0: independent losses
  double delayMs = 0;    // fixed delay of every datagram
  double jitterMs = 0;   // extra delay, uniform 0..jitterMs
  double tailMs = 0;     // extra delay with a long tail: Lomax (Pareto II) of shape 2 and this
                         // mean (median 0.41 of it, 1 in 36 beyond 5 times it), at most 2000 ms
  double reorder = 0;    // share of datagrams held back holdMs more (later ones overtake them)
  double holdMs = 60;
  double duplicate = 0;  // share of datagrams sent twice

  bool Any() const { return loss > 0 || delayMs > 0 || jitterMs > 0 || tailMs > 0 || reorder > 0 || duplicate > 0; }
};

// Reads "key=value,..." (keys: loss, burst, delay, jitter, tail, reorder, hold, dup; shares in
// percent, times in milliseconds), e.g. "loss=5,burst=3,jitter=40,tail=30,reorder=2,hold=80,dup=1".
// An empty text is no impairment. False (error says why, when given) for an unknown key or a value
// out of range (shares 0..100, burst 0 or 1..50, times 0..2000).
bool ParseImpairment(const std::string& spec, Impairment* out, std::string* error);
// The text ParseImpairment reads back into the same impairment ("none" for none).
std::string DescribeImpairment(const Impairment& impairment);

class ImpairmentProxy {
 public:
  static constexpr size_t kMaxClients = 16;
  enum Direction { kUp = 0, kDown = 1 };
  struct Options {
    Impairment up;
    Impairment down;
    uint64_t seed = 1;
  };
  // One datagram through the proxy, as the observer sees it (on the proxy's thread).
  struct Passage {
    Direction direction = kUp;
    uint16_t clientPort = 0;  // the client it came from or goes to
    int64_t arrivedNs = 0;    // CLOCK_MONOTONIC, when the proxy received it
    int64_t sentNs = 0;       // when it was passed on (0: lost)
    bool duplicate = false;   // the second copy of a duplicated datagram
    const char* data = nullptr;
    uint32_t length = 0;
  };
  struct Counts {
    uint64_t in = 0, lost = 0, sent = 0, duplicated = 0, reordered = 0;
  };
  using Observer = std::function<void(const Passage&)>;

  // Throws std::runtime_error when no socket can be made.
  ImpairmentProxy(uint16_t serverPort, const Options& options);
  ~ImpairmentProxy();
  ImpairmentProxy(const ImpairmentProxy&) = delete;
  ImpairmentProxy& operator=(const ImpairmentProxy&) = delete;

  uint16_t port() const { return m_port; }
  std::string Url() const;  // "udp://127.0.0.1:<port>"
  // Called for every datagram passed on or lost, on the proxy's thread; it must not call the
  // proxy. Set it before traffic starts.
  void SetObserver(Observer observer);
  Counts counts(Direction direction) const;
  // "up <counts> down <counts>" of what the proxy carried so far.
  std::string Describe() const;

 private:
  struct Client {
    sockaddr_in address = {};
    int fd = -1;  // toward the server
  };
  struct Slot {
    bool used = false;
    bool duplicate = false;
    Direction direction = kUp;
    int client = 0;
    int64_t arrivedNs = 0;
    int64_t dueNs = 0;
    uint32_t length = 0;
    char data[2048];
  };
  struct Line {
    Impairment impairment;
    std::mt19937_64 rng;
    bool bad = false;  // the Gilbert-Elliott state
    Counts counts;
  };
  void Run();
  int ClientOf(const sockaddr_in& from);
  void OnDatagram(Direction direction, int client, const char* data, uint32_t length, int64_t nowNs);
  void Queue(Direction direction, int client, const char* data, uint32_t length, int64_t arrivedNs, int64_t dueNs,
             bool duplicate);
  void Send(Direction direction, int client, const char* data, uint32_t length, int64_t arrivedNs, int64_t nowNs,
            bool duplicate);
  int64_t FlushDue(int64_t nowNs);  // the next due time, or -1

  int m_fd = -1;
  uint16_t m_port = 0;
  uint16_t m_serverPort = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mu;  // the counts
  Line m_lines[2];
  Client m_clients[kMaxClients];
  size_t m_clientCount = 0;
  std::vector<Slot> m_slots;
  Observer m_observer;
  std::thread m_thread;
};

}  // namespace nvtest
