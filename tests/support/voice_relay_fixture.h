// A voice server on 127.0.0.1 (ephemeral port) for the transport's tests and benchmark: it relays
// the voice stream between the transports that talk to it.
//
// - Every address that sends it a datagram becomes a client (at most kMaxClients); a ping
//   (uri 0x0F1F1001) also tells it the client's member id.
// - A ping is answered with a pong (version 3) that echoes the ping's sequence and its send tick
//   minus SetPongTickOffset (so a test sees an exact round-trip time), carries the configuration
//   keys of SetPongConfig and an empty speed-policy address.
// - A data message (PData, 0x0F1F1003) or a redundant FEC packet (PRedundant, 0x0F1F1006) is
//   forwarded unchanged to every other client, through the seeded script: dropped, duplicated,
//   held back (reordered behind later ones) or delayed, each decision drawn in arrival order from
//   one generator, so a seed replays the same decisions.
//   DropItem drops the first transmission (item flag 1) of a given item sequence once.
// - A NAK (0x0F1F1005) from a receiver is forwarded to the client whose member id is its source
//   member, its addressed member set to that id, as a server relaying NAKs does.
// - Everything is counted by uri; copies are kept of the uris named by Keep.
// - BridgeSignalsTo(port) makes it the transport front of a room server (a team-room server's
//   access address on 127.0.0.1:port): signalling data messages (kind bit 0) are not relayed;
//   each of their items' payloads goes to the room server from a socket of the client's own, and
//   every datagram the room server sends to that socket comes back to the client as a signalling
//   data message of one item. The script then hits only voice data messages and redundant
//   packets (the room's signalling is never lost).
//
// The forwarding path allocates nothing once running (fixed slots), so allocation checks of the
// transport see only the transport.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nvtest {

class VoiceRelayFixture {
 public:
  static constexpr size_t kMaxClients = 16;
  struct Script {
    uint64_t seed = 1;
    double drop = 0;        // probability that a data message is dropped
    double duplicate = 0;   // ... sent twice
    double reorder = 0;     // ... held back reorderMs, so that later ones pass it
    uint32_t reorderMs = 40;
    uint32_t delayMs = 0;   // every data message waits this long
  };
  struct Datagram {
    std::string bytes;
    uint16_t fromPort = 0;
  };
  struct Client {
    uint16_t port = 0;
    uint16_t mid = 0;
    bool midKnown = false;
    int bridgeFd = -1;       // its socket toward the room server (bridge mode)
    uint16_t signalSeq = 0;  // of the signalling data messages it was sent
  };
  struct Counts {
    uint64_t forwarded = 0, dropped = 0, duplicated = 0, reordered = 0, naksForwarded = 0, pongs = 0;
    uint64_t voiceIn = 0, voiceDropped = 0;  // voice data messages received, and dropped of them
    uint64_t redundantIn = 0, redundantDropped = 0;
    uint64_t signalsBridged = 0, signalsReturned = 0;
  };

  VoiceRelayFixture();
  ~VoiceRelayFixture();

  uint16_t port() const { return m_port; }
  uint32_t ip() const;  // 127.0.0.1, network order

  void SetPongConfig(const std::map<uint16_t, uint16_t>& config);
  void SetPongTickOffset(uint32_t ms);
  void SetScript(const Script& script);
  void DropItem(uint16_t itemSeq);
  void Keep(uint32_t uri);
  // Sends bytes from the relay's socket to a loopback port.
  bool SendTo(uint16_t port, const std::string& bytes);
  void BridgeSignalsTo(uint16_t port);
  std::string Url() const;  // "udp://127.0.0.1:<port>"

  size_t Count(uint32_t uri) const;
  bool WaitFor(uint32_t uri, size_t n, uint32_t timeoutMs) const;
  std::vector<Datagram> Kept(uint32_t uri) const;
  std::vector<Client> Clients() const;
  Counts counts() const;

 private:
  struct Slot {
    bool used = false;
    int64_t dueNs = 0;
    uint16_t port = 0;
    uint32_t length = 0;
    char data[1500];
  };
  void Run();
  void OnDatagram(const char* data, uint32_t length, uint16_t fromPort);
  void Forward(const char* data, uint32_t length, uint16_t fromPort);
  void Queue(const char* data, uint32_t length, uint16_t port, int64_t dueNs);
  void SendRaw(const char* data, uint32_t length, uint16_t port);
  int64_t FlushDue(int64_t nowNs);  // sends what is due; the next due time, or -1
  Client* ClientOf(uint16_t port);  // m_mu held
  void Bridge(Client& from, const char* data, uint32_t length);     // m_mu held
  void OnBridgeDatagram(Client& to, const char* data, uint32_t length);  // m_mu held

  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mu;
  Client m_clients[kMaxClients];
  size_t m_clientCount = 0;
  std::map<uint16_t, uint16_t> m_pongConfig;
  uint16_t m_bridgePort = 0;
  uint32_t m_tickOffset = 0;
  Script m_script;
  std::mt19937_64 m_rng{1};
  std::set<uint16_t> m_dropItems;
  std::set<uint32_t> m_keep;
  std::map<uint32_t, std::vector<Datagram>> m_kept;
  std::map<uint32_t, size_t> m_counts;
  Counts m_stats;
  std::vector<Slot> m_slots;  // delayed datagrams (relay thread only)
  std::string m_pong;         // reused
  std::thread m_thread;
};

}  // namespace nvtest
