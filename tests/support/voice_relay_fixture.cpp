/*
 * Runs a loopback UDP relay on one background thread, which Run drives. Each pass of Run polls the
 * main socket and the clients' bridge sockets, handles what arrived, then sends the delayed
 * datagrams that have come due. OnDatagram registers the sender and picks the path by uri: a pong,
 * Bridge, Forward or a NAK passed on. Forward applies the script and either sends at once or parks
 * copies in the slots that FlushDue empties. Test threads set up and read the fixture through
 * methods that share m_mu with the relay thread.
 */
#include "tests/support/voice_relay_fixture.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tests/support/udp_peer_fixture.h"

namespace nvtest {

namespace {
constexpr uint32_t kPing = 0x0F1F1001, kPong = 0x0F1F1002, kData = 0x0F1F1003, kNak = 0x0F1F1005,
                   kRedundant = 0x0F1F1006;
// Every copy to every receiver takes a slot: a delayed, duplicated message to three receivers uses
// six.
constexpr size_t kSlots = 2048;

// Reads big-endian without a bounds check, so callers test the length first. The unsigned view
// keeps bytes above 0x7F from sign-extending.
uint32_t Rd32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
uint16_t Rd16(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
// Appends the low bytes of v, highest first: Put(s, 0x1234, 2) adds 0x12, 0x34. Higher bits are
// cut off.
void Put(std::string& s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The kind byte of a data message (after its items), or -1 when the message does not hold one.
int DataKind(const char* data, uint32_t length) {
  // Skips the 6-byte header (uri, length), then version and sequence. With one item of 13 bytes
  // the count is at 9, the item's length at 11, the item at 13 and the kind at 26.
  uint32_t at = 6 + 3;
  if (length < at + 2) return -1;
  const uint16_t count = Rd16(data + at);
  at += 2;
  for (uint16_t i = 0; i < count; ++i) {
    if (length < at + 2) return -1;
    at += 2 + Rd16(data + at);
  }
  // An item length that claims too much pushes at past the end, which also gives -1.
  return length > at ? static_cast<uint8_t>(data[at]) : -1;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

VoiceRelayFixture::VoiceRelayFixture() : m_slots(kSlots) {
  m_fd = BindLoopbackUdp(&m_port);
  const int size = 4 << 20;
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  // A pong takes 28 bytes plus 4 per configuration key, so 57 keys fit before the string grows.
  m_pong.reserve(256);
  // Started last, because Run uses the socket and the slots at once.
  m_thread = std::thread(&VoiceRelayFixture::Run, this);
}

VoiceRelayFixture::~VoiceRelayFixture() {
  m_stop = true;
  // Joined before the sockets close, so Run never polls a closed descriptor; after it, m_clients
  // needs no lock.
  m_thread.join();
  ::close(m_fd);
  for (size_t i = 0; i < m_clientCount; ++i) {
    if (m_clients[i].bridgeFd >= 0) ::close(m_clients[i].bridgeFd);
  }
}

std::string VoiceRelayFixture::Url() const { return "udp://127.0.0.1:" + std::to_string(m_port); }

// Port 0 switches bridging off, and signalling then goes through Forward like voice.
void VoiceRelayFixture::BridgeSignalsTo(uint16_t port) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_bridgePort = port;
}

uint32_t VoiceRelayFixture::ip() const { return htonl(INADDR_LOOPBACK); }

void VoiceRelayFixture::SetPongConfig(const std::map<uint16_t, uint16_t>& config) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_pongConfig = config;
}

void VoiceRelayFixture::SetPongTickOffset(uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_tickOffset = ms;
}

void VoiceRelayFixture::SetScript(const Script& script) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_script = script;
  // Reseeding restarts the sequence of draws, even when the same script is set again.
  m_rng.seed(script.seed);
}

void VoiceRelayFixture::DropItem(uint16_t itemSeq) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_dropItems.insert(itemSeq);
}

// Affects only datagrams that arrive afterwards, so call it before the traffic of interest.
void VoiceRelayFixture::Keep(uint32_t uri) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_keep.insert(uri);
}

bool VoiceRelayFixture::SendTo(uint16_t port, const std::string& bytes) { return SendToLoopback(m_fd, port, bytes); }

void VoiceRelayFixture::SendRaw(const char* data, uint32_t length, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

size_t VoiceRelayFixture::Count(uint32_t uri) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_counts.find(uri);
  return it == m_counts.end() ? 0 : it->second;
}

// The lock is held only inside Count, so the relay thread can go on counting between looks. The
// check after the loop catches an arrival during the last sleep, and makes a timeout of 0 a single
// look.
bool VoiceRelayFixture::WaitFor(uint32_t uri, size_t n, uint32_t timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (Count(uri) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Count(uri) >= n;
}

std::vector<VoiceRelayFixture::Datagram> VoiceRelayFixture::Kept(uint32_t uri) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_kept.find(uri);
  return it == m_kept.end() ? std::vector<Datagram>() : it->second;
}

std::vector<VoiceRelayFixture::Client> VoiceRelayFixture::Clients() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return std::vector<Client>(m_clients, m_clients + m_clientCount);
}

VoiceRelayFixture::Counts VoiceRelayFixture::counts() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_stats;
}

// Clients are never removed and the array never moves, so the pointer stays valid. With the table
// full a new port gets nullptr: its pings are still answered and its voice relayed, but no voice
// is forwarded to it.
VoiceRelayFixture::Client* VoiceRelayFixture::ClientOf(uint16_t port) {
  for (size_t i = 0; i < m_clientCount; ++i) {
    if (m_clients[i].port == port) return &m_clients[i];
  }
  if (m_clientCount == kMaxClients) return nullptr;
  m_clients[m_clientCount].port = port;
  return &m_clients[m_clientCount++];
}

// The length must fit Slot::data; Run guarantees that by discarding datagrams above 1500 bytes.
void VoiceRelayFixture::Queue(const char* data, uint32_t length, uint16_t port, int64_t dueNs) {
  for (Slot& s : m_slots) {
    if (s.used) continue;
    s.used = true;
    s.dueNs = dueNs;
    s.port = port;
    s.length = length;
    std::memcpy(s.data, data, length);
    return;
  }
  SendRaw(data, length, port);  // every slot taken: no delay rather than no datagram
}

// Sends in slot order, not in order of due time, and returns the earliest time still waiting.
int64_t VoiceRelayFixture::FlushDue(int64_t nowNs) {
  int64_t next = -1;
  for (Slot& s : m_slots) {
    if (!s.used) continue;
    if (s.dueNs <= nowNs) {
      SendRaw(s.data, s.length, s.port);
      s.used = false;
    } else if (next < 0 || s.dueNs < next) {
      next = s.dueNs;
    }
  }
  return next;
}

void VoiceRelayFixture::Forward(const char* data, uint32_t length, uint16_t fromPort) {
  // m_mu held.
  const bool voice = Rd32(data) == kData && DataKind(data, length) >= 0 && (DataKind(data, length) & 2);
  const bool redundant = Rd32(data) == kRedundant;
  m_stats.voiceIn += voice;
  m_stats.redundantIn += redundant;
  // The first item of a data message: [version u8][seq u16][count u16][len u16][item seq u16][flag u8].
  if (Rd32(data) == kData && length >= 6 + 10 && Rd16(data + 6 + 3) > 0) {
    const uint16_t itemSeq = Rd16(data + 6 + 7);
    const uint8_t flag = static_cast<uint8_t>(data[6 + 9]);
    auto it = m_dropItems.find(itemSeq);
    // Only the first item is compared, but the whole message is dropped. A retransmission passes
    // and leaves the entry in place. This return comes before the random draws, so it uses none
    // up.
    if (it != m_dropItems.end() && flag == 1) {
      m_dropItems.erase(it);
      ++m_stats.dropped;
      m_stats.voiceDropped += voice;
      return;
    }
  }
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // All three draws happen before any is acted on, so a dropped datagram advances the generator as
  // far as a forwarded one.
  const bool drop = u(m_rng) < m_script.drop;
  const bool dup = u(m_rng) < m_script.duplicate;
  const bool hold = u(m_rng) < m_script.reorder;
  if (drop) {
    ++m_stats.dropped;
    m_stats.voiceDropped += voice;
    m_stats.redundantDropped += redundant;
    return;
  }
  int64_t delayNs = int64_t{m_script.delayMs} * 1000000;
  if (hold) {
    // The hold adds to the fixed delay: delayMs 10 and reorderMs 40 make it due after 50 ms.
    delayNs += int64_t{m_script.reorderMs} * 1000000;
    ++m_stats.reordered;
  }
  const int64_t now = NowNs();
  for (size_t i = 0; i < m_clientCount; ++i) {
    const uint16_t to = m_clients[i].port;
    if (to == fromPort) continue;
    for (int copy = 0; copy < (dup ? 2 : 1); ++copy) {
      if (delayNs > 0) {
        Queue(data, length, to, now + delayNs);
      } else {
        SendRaw(data, length, to);
      }
    }
    // Counted per receiver, while drops and holds count once per datagram.
    ++m_stats.forwarded;
    if (dup) ++m_stats.duplicated;
  }
}

void VoiceRelayFixture::OnDatagram(const char* data, uint32_t length, uint16_t fromPort) {
  if (length < 6) return;
  const uint32_t uri = Rd32(data);
  std::lock_guard<std::mutex> lock(m_mu);
  ++m_counts[uri];
  if (m_keep.count(uri)) m_kept[uri].push_back(Datagram{std::string(data, length), fromPort});
  // Any uri registers the sender, so a client that only listens must still send something first.
  Client* from = ClientOf(fromPort);
  const char* body = data + 6;
  const uint32_t bodyLength = length - 6;
  // 24 bytes cover the last field read, at body offsets 20 to 23.
  if (uri == kPing && bodyLength >= 24) {
    if (from) {
      from->mid = Rd16(body + 13);
      from->midKnown = true;
    }
    m_pong.clear();
    Put(m_pong, kPong, 4);
    Put(m_pong, 0, 2);  // length, below
    Put(m_pong, 3, 1);
    Put(m_pong, 0, 4);
    Put(m_pong, Rd32(body + 16) & 0xFFFF, 2);
    // Wraps modulo 2^32: tick 1000 with offset 80 echoes 920, and tick 50 echoes 0xFFFFFFE2.
    Put(m_pong, Rd32(body + 20) - m_tickOffset, 4);
    Put(m_pong, m_pongConfig.size(), 2);
    for (const auto& e : m_pongConfig) {
      Put(m_pong, e.first, 2);
      Put(m_pong, e.second, 2);
    }
    Put(m_pong, 0, 1);  // speed-policy address: IPv4, empty
    Put(m_pong, 0, 2);
    Put(m_pong, 0, 4);
    Put(m_pong, 0, 2);
    // The length includes the header and is known only now: two keys give 36.
    m_pong[4] = static_cast<char>(m_pong.size() >> 8);
    m_pong[5] = static_cast<char>(m_pong.size() & 0xFF);
    SendRaw(m_pong.data(), static_cast<uint32_t>(m_pong.size()), fromPort);
    ++m_stats.pongs;
  } else if (uri == kData && m_bridgePort != 0 && from && DataKind(data, length) >= 0 && (DataKind(data, length) & 1)) {
    Bridge(*from, data, length);
  } else if (uri == kData || uri == kRedundant) {
    Forward(data, length, fromPort);
  } else if (uri == kNak && bodyLength >= 14) {
    const uint16_t srcMid = Rd16(body + 11);
    for (size_t i = 0; i < m_clientCount; ++i) {
      // A NAK is not sent back to its sender, and the first match ends the search.
      if (!m_clients[i].midKnown || m_clients[i].mid != srcMid || m_clients[i].port == fromPort) continue;
      char copy[1500];
      std::memcpy(copy, data, length);
      copy[6 + 9] = static_cast<char>(srcMid >> 8);
      copy[6 + 10] = static_cast<char>(srcMid & 0xFF);
      SendRaw(copy, length, m_clients[i].port);
      ++m_stats.naksForwarded;
      break;
    }
  }
}

// Each item's payload of a client's signalling data message, to the room server.
void VoiceRelayFixture::Bridge(Client& from, const char* data, uint32_t length) {
  // A socket per client lets a reply be matched to its client by the socket it arrives on. If
  // binding fails this message is lost and the next one tries again.
  if (from.bridgeFd < 0) {
    uint16_t unused = 0;
    from.bridgeFd = BindLoopbackUdp(&unused);
    if (from.bridgeFd < 0) return;
  }
  // The items are walked without length checks because OnDatagram calls this only after DataKind
  // found them all inside the message.
  uint32_t at = 6 + 3;
  const uint16_t count = Rd16(data + at);
  at += 2;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t itemLength = Rd16(data + at);
    const char* item = data + at + 2;
    // Advanced before the item is checked, so skipping a malformed one still lands on the next.
    at += 2 + itemLength;
    // The item: sequence u16, flag u8, stream id u8, payload (u16 length and bytes), ...
    if (itemLength < 6 || Rd16(item + 4) > itemLength - 6) continue;
    SendToLoopback(from.bridgeFd, m_bridgePort, std::string(item + 6, Rd16(item + 4)));
    ++m_stats.signalsBridged;
  }
}

// A datagram of the room server to a client: a signalling data message of one item.
void VoiceRelayFixture::OnBridgeDatagram(Client& to, const char* data, uint32_t length) {
  // The framing adds 26 bytes, so at most 1426 go out.
  if (length > 1400) return;
  std::string m;
  Put(m, kData, 4);
  Put(m, 0, 2);  // length, below
  Put(m, 4, 1);  // version
  Put(m, to.signalSeq, 2);
  Put(m, 1, 2);  // one item
  // Counts the item without its own length field: a 5-byte payload gives 13.
  Put(m, 2 + 1 + 1 + 2 + length + 2, 2);
  Put(m, to.signalSeq, 2);
  Put(m, 1, 1);  // first transmission
  Put(m, 0, 1);  // stream id
  Put(m, length, 2);
  m.append(data, length);
  Put(m, 0, 2);  // no extra values
  Put(m, 1, 1);  // kind: signalling
  Put(m, 0, 2);
  Put(m, 10016, 2);
  m[4] = static_cast<char>(m.size() >> 8);
  m[5] = static_cast<char>(m.size() & 0xFF);
  ++to.signalSeq;
  SendRaw(m.data(), static_cast<uint32_t>(m.size()), to.port);
  ++m_stats.signalsReturned;
}

void VoiceRelayFixture::Run() {
  char buf[2048];
  int64_t nextDue = -1;
  std::vector<pollfd> fds;
  std::vector<size_t> owners;  // the client of each bridge socket in fds (after the first)
  while (!m_stop.load()) {
    int timeout = 20;
    if (nextDue >= 0) {
      const int64_t wait = (nextDue - NowNs()) / 1000000;
      // Whole milliseconds are rounded down: 7.9 ms left waits 7, and under 1 ms polls without
      // waiting until the time comes. The 20 ms cap bounds how long a stop request or a new bridge
      // socket goes unnoticed.
      timeout = wait < 0 ? 0 : (wait < 20 ? static_cast<int>(wait) : 20);
    }
    // Rebuilt each pass, since Bridge may have opened sockets. The main socket stays at index 0,
    // so fds[f] belongs to owners[f - 1].
    fds.assign(1, pollfd{m_fd, POLLIN, 0});
    owners.clear();
    {
      std::lock_guard<std::mutex> lock(m_mu);
      for (size_t i = 0; i < m_clientCount; ++i) {
        if (m_clients[i].bridgeFd < 0) continue;
        fds.push_back(pollfd{m_clients[i].bridgeFd, POLLIN, 0});
        owners.push_back(i);
      }
    }
    if (::poll(fds.data(), fds.size(), timeout) > 0) {
      for (size_t f = 0; f < fds.size(); ++f) {
        if (!(fds[f].revents & POLLIN)) continue;
        // Drains the socket before moving on; an empty datagram also ends the loop, and the rest
        // waits for the next poll.
        for (;;) {
          sockaddr_in from{};
          socklen_t n = sizeof(from);
          const ssize_t got =
              ::recvfrom(fds[f].fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
          if (got <= 0) break;
          // The buffer is larger than 1500, so an oversized datagram shows as such and is
          // discarded instead of being relayed cut short.
          if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || got > 1500) continue;
          if (f == 0) {
            // Called without the lock, because OnDatagram takes m_mu itself and the mutex is not
            // recursive.
            OnDatagram(buf, static_cast<uint32_t>(got), ntohs(from.sin_port));
            continue;
          }
          std::lock_guard<std::mutex> lock(m_mu);
          if (ntohs(from.sin_port) == m_bridgePort) OnBridgeDatagram(m_clients[owners[f - 1]], buf, static_cast<uint32_t>(got));
        }
      }
    }
    std::lock_guard<std::mutex> lock(m_mu);
    nextDue = FlushDue(NowNs());
  }
}

}  // namespace nvtest
