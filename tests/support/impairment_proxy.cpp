/*
 * Relays UDP datagrams between loopback clients and a server port, and loses, delays, reorders or
 * duplicates them by each direction's settings. One thread does the work: Run polls the sockets,
 * OnDatagram draws each datagram's fate, Queue parks it with a due time, and FlushDue passes the
 * due ones to Send. Each client gets its own socket towards the server, so the socket a reply
 * arrives on tells whose it is. Clients, slots, counters and the observer are guarded by m_mu,
 * which Run releases while it polls.
 */
#include "tests/support/impairment_proxy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/udp_peer_fixture.h"

namespace nvtest {

namespace {

// Datagrams that can be parked at one time, both directions together.
constexpr size_t kSlots = 1024;
constexpr double kMaxTailMs = 2000;

// The monotonic clock does not jump when the wall clock is set, so due times stay valid.
int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One knob of the text form. Parsing multiplies by scale and describing divides by it: "loss=5" is
// stored as 0.05 and printed as 5 again.
struct Key {
  const char* name;
  double Impairment::*field;
  double scale;  // text to field
  double lo, hi;  // of the text
};
constexpr Key kKeys[] = {
    {"loss", &Impairment::loss, 0.01, 0, 100},        {"burst", &Impairment::burst, 1, 0, 50},
    {"delay", &Impairment::delayMs, 1, 0, 2000},      {"jitter", &Impairment::jitterMs, 1, 0, 2000},
    {"tail", &Impairment::tailMs, 1, 0, 2000},        {"reorder", &Impairment::reorder, 0.01, 0, 100},
    {"hold", &Impairment::holdMs, 1, 0, 2000},        {"dup", &Impairment::duplicate, 0.01, 0, 100},
};

}  // namespace

// Knobs not named keep their defaults, and a repeated key takes its last value. *out is written
// only on success, so a bad spec leaves the caller's settings alone.
bool ParseImpairment(const std::string& spec, Impairment* out, std::string* error) {
  Impairment result;
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  size_t at = 0;
  while (at < spec.size()) {
    size_t end = spec.find(',', at);
    if (end == std::string::npos) end = spec.size();
    const std::string item = spec.substr(at, end - at);
    // Steps past the comma. A trailing comma just ends the loop, while two commas in a row give an
    // empty item, which is refused.
    at = end + 1;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) return fail("\"" + item + "\" is not key=value");
    const std::string key = item.substr(0, eq), text = item.substr(eq + 1);
    const Key* k = nullptr;
    for (const Key& candidate : kKeys) {
      if (key == candidate.name) k = &candidate;
    }
    if (!k) return fail("unknown key \"" + key + "\"");
    char* stop = nullptr;
    const double v = std::strtod(text.c_str(), &stop);
    // *stop catches trailing text such as "5ms". The range test is negated so that NaN, which
    // fails both comparisons, is refused too.
    if (text.empty() || *stop != '\0' || !(v >= k->lo && v <= k->hi)) {
      return fail(key + "=" + text + " is not a number in " + std::to_string(static_cast<int>(k->lo)) + ".." +
                  std::to_string(static_cast<int>(k->hi)));
    }
    // 1/burst is used as a probability, so a mean run below 1 has no meaning.
    if (k->field == &Impairment::burst && v > 0 && v < 1) return fail("burst is 0 or a mean run of 1 and more");
    result.*(k->field) = v * k->scale;
  }
  *out = result;
  return true;
}

// Lists the knobs that differ from their defaults, in table order. "none" is for reading:
// ParseImpairment would refuse it.
std::string DescribeImpairment(const Impairment& impairment) {
  const Impairment none;
  std::string text;
  for (const Key& k : kKeys) {
    const double v = impairment.*(k.field);
    if (v == none.*(k.field)) continue;
    char item[48];
    std::snprintf(item, sizeof item, "%s%s=%g", text.empty() ? "" : ",", k.name, v / k.scale);
    text += item;
  }
  return text.empty() ? "none" : text;
}

ImpairmentProxy::ImpairmentProxy(uint16_t serverPort, const Options& options)
    : m_serverPort(serverPort), m_slots(kSlots) {
  m_fd = BindLoopbackUdp(&m_port);
  if (m_fd < 0) throw std::runtime_error("impairment proxy socket");
  // A large receive buffer holds bursts that arrive while the thread is busy.
  const int size = 1 << 20;
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  const Impairment* impairments[2] = {&options.up, &options.down};
  for (int d = 0; d < 2; ++d) {
    m_lines[d].impairment = *impairments[d];
    // The same seed gives the same draws again; the direction index keeps the two directions'
    // sequences apart.
    std::seed_seq seq{static_cast<uint32_t>(options.seed), static_cast<uint32_t>(options.seed >> 32),
                      static_cast<uint32_t>(d)};
    m_lines[d].rng.seed(seq);
  }
  // Started last, because Run uses the sockets and lines set up above.
  m_thread = std::thread(&ImpairmentProxy::Run, this);
}

// Run sees the flag within about 20 ms, its longest poll. The sockets are closed after the join
// because Run still uses them, and datagrams still parked are dropped.
ImpairmentProxy::~ImpairmentProxy() {
  m_stop = true;
  m_thread.join();
  ::close(m_fd);
  for (size_t i = 0; i < m_clientCount; ++i) ::close(m_clients[i].fd);
}

std::string ImpairmentProxy::Url() const { return "udp://127.0.0.1:" + std::to_string(m_port); }

// The observer is called with m_mu held, so it must not call counts, Describe or SetObserver,
// which would deadlock. Once this returns, the previous observer is no longer running.
void ImpairmentProxy::SetObserver(Observer observer) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_observer = std::move(observer);
}

ImpairmentProxy::Counts ImpairmentProxy::counts(Direction direction) const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_lines[direction].counts;
}

std::string ImpairmentProxy::Describe() const {
  std::string text;
  for (Direction d : {kUp, kDown}) {
    // Each direction is locked and copied separately, so the two halves may be from slightly
    // different moments.
    const Counts c = counts(d);
    char line[160];
    std::snprintf(line, sizeof line, "%s%s in=%llu lost=%llu sent=%llu duplicated=%llu reordered=%llu",
                  d == kUp ? "" : " ", d == kUp ? "up" : "down", static_cast<unsigned long long>(c.in),
                  static_cast<unsigned long long>(c.lost), static_cast<unsigned long long>(c.sent),
                  static_cast<unsigned long long>(c.duplicated), static_cast<unsigned long long>(c.reordered));
    text += line;
  }
  return text;
}

// Finds the sender by address and port, or registers it with a socket of its own. Entries are not
// removed, so an index kept in a slot stays valid. With -1 (table full or no socket) Run drops the
// datagram uncounted.
int ImpairmentProxy::ClientOf(const sockaddr_in& from) {
  for (size_t i = 0; i < m_clientCount; ++i) {
    if (m_clients[i].address.sin_port == from.sin_port && m_clients[i].address.sin_addr.s_addr == from.sin_addr.s_addr)
      return static_cast<int>(i);
  }
  if (m_clientCount == kMaxClients) return -1;
  uint16_t port = 0;
  const int fd = BindLoopbackUdp(&port);
  if (fd < 0) return -1;
  m_clients[m_clientCount].address = from;
  m_clients[m_clientCount].fd = fd;
  return static_cast<int>(m_clientCount++);
}

void ImpairmentProxy::Queue(Direction direction, int client, const char* data, uint32_t length, int64_t arrivedNs,
                            int64_t dueNs, bool duplicate) {
  if (length <= sizeof(Slot::data)) {
    for (Slot& s : m_slots) {
      if (s.used) continue;
      s.used = true;
      s.duplicate = duplicate;
      s.direction = direction;
      s.client = client;
      s.arrivedNs = arrivedNs;
      s.dueNs = dueNs;
      s.length = length;
      // Copied, because Run reuses its receive buffer for the next datagram.
      std::memcpy(s.data, data, length);
      return;
    }
  }
  // Every slot taken (a delay far beyond any test's), or a datagram too long for one: passed on
  // now rather than lost.
  Send(direction, client, data, length, arrivedNs, arrivedNs, duplicate);
}

void ImpairmentProxy::Send(Direction direction, int client, const char* data, uint32_t length, int64_t arrivedNs,
                           int64_t nowNs, bool duplicate) {
  const Client& c = m_clients[client];
  // Upward traffic leaves through the client's own socket, so the server sees one peer per client.
  // Downward traffic leaves through m_fd, the address the client sent to.
  if (direction == kUp) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m_serverPort);
    ::sendto(c.fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  } else {
    ::sendto(m_fd, data, length, 0, reinterpret_cast<const sockaddr*>(&c.address), sizeof(c.address));
  }
  // Duplicates count here too, so sent can exceed in.
  ++m_lines[direction].counts.sent;
  if (m_observer) {
    Passage p;
    p.direction = direction;
    p.clientPort = ntohs(c.address.sin_port);
    p.arrivedNs = arrivedNs;
    p.sentNs = nowNs;
    p.duplicate = duplicate;
    // Points into a slot or the receive buffer: an observer that needs the bytes later must copy
    // them.
    p.data = data;
    p.length = length;
    m_observer(p);
  }
}

// Returns the earliest due time still parked, or -1 when nothing waits; Run derives its poll
// timeout from it.
int64_t ImpairmentProxy::FlushDue(int64_t nowNs) {
  // Due datagrams leave in the order of their due times (equal times: as they came).
  for (;;) {
    Slot* first = nullptr;
    for (Slot& s : m_slots) {
      if (s.used && s.dueNs <= nowNs && (!first || s.dueNs < first->dueNs)) first = &s;
    }
    if (!first) break;
    // Freeing the slot first is fine: the bytes stay until Queue fills it again, which cannot
    // happen during Send.
    first->used = false;
    Send(first->direction, first->client, first->data, first->length, first->arrivedNs, nowNs, first->duplicate);
  }
  int64_t next = -1;
  for (const Slot& s : m_slots) {
    if (s.used && (next < 0 || s.dueNs < next)) next = s.dueNs;
  }
  return next;
}

void ImpairmentProxy::OnDatagram(Direction direction, int client, const char* data, uint32_t length, int64_t nowNs) {
  Line& line = m_lines[direction];
  const Impairment& im = line.impairment;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  ++line.counts.in;
  // Every draw is made for every datagram, so that one knob's change leaves the others' fates.
  const double lossDraw = u(line.rng), jitterDraw = u(line.rng), tailDraw = u(line.rng), holdDraw = u(line.rng),
               dupDraw = u(line.rng);
  bool lost;
  // Without a burst, each datagram is lost independently. A loss of 0 or 1 also goes that way, and
  // 1 would divide by zero below.
  if (im.burst >= 1 && im.loss > 0 && im.loss < 1) {
    // Gilbert-Elliott: the bad state loses; runs of mean length `burst`, the mean loss `loss`.
    const double badToGood = 1.0 / im.burst;
    // Loss 0.05 with burst 3 gives badToGood 0.333 and goodToBad 0.05 * 0.333 / 0.95 = 0.0175; the
    // share of time in the bad state is then 0.0175 / (0.0175 + 0.333) = 0.05.
    const double goodToBad = std::min(1.0, im.loss * badToGood / (1.0 - im.loss));
    line.bad = line.bad ? lossDraw >= badToGood : lossDraw < goodToBad;
    lost = line.bad;
  } else {
    lost = lossDraw < im.loss;
  }
  if (lost) {
    ++line.counts.lost;
    // A lost datagram is reported at once, with sentNs and duplicate left at their defaults.
    if (m_observer) {
      Passage p;
      p.direction = direction;
      p.clientPort = ntohs(m_clients[client].address.sin_port);
      p.arrivedNs = nowNs;
      p.data = data;
      p.length = length;
      m_observer(p);
    }
    return;
  }
  double ms = im.delayMs + im.jitterMs * jitterDraw;
  // A long-tailed extra delay: with tail=10, a draw of 0.75 adds about 10 * (1 / 0.5 - 1) = 10 ms,
  // and rare draws near 1 add far more, up to the cap. The factor 0.999999 keeps the root above
  // zero.
  if (im.tailMs > 0) ms += std::min(kMaxTailMs, im.tailMs * (1.0 / std::sqrt(1.0 - tailDraw * 0.999999) - 1.0));
  // Held back so that later datagrams can overtake it. It is counted when held, whether or not one
  // does.
  if (holdDraw < im.reorder) {
    ms += im.holdMs;
    ++line.counts.reordered;
  }
  const int64_t due = nowNs + static_cast<int64_t>(ms * 1e6);
  Queue(direction, client, data, length, nowNs, due, false);
  if (dupDraw < im.duplicate) {
    ++line.counts.duplicated;
    // The copy is due 1 ms after the original.
    Queue(direction, client, data, length, nowNs, due + 1000000, true);
  }
}

void ImpairmentProxy::Run() {
  // Large enough for the longest UDP datagram, so none is truncated.
  std::vector<char> datagram(65536);
  char* buf = datagram.data();
  int64_t next = -1;
  while (!m_stop) {
    pollfd fds[1 + kMaxClients];
    size_t n = 0;
    {
      // Entry 0 is the client-facing socket and entry i belongs to client i - 1. The lock ends
      // before the poll, so tests can read the counters meanwhile.
      std::lock_guard<std::mutex> lock(m_mu);
      fds[n++] = pollfd{m_fd, POLLIN, 0};
      for (size_t i = 0; i < m_clientCount; ++i) fds[n++] = pollfd{m_clients[i].fd, POLLIN, 0};
    }
    int timeoutMs = 20;
    if (next >= 0) {
      // Rounded up to whole milliseconds: 1.2 ms becomes 2, so poll does not wake just before the
      // due time and spin. The 20 ms cap keeps m_stop noticed.
      const int64_t wait = (next - MonotonicNs() + 999999) / 1000000;
      timeoutMs = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wait, 20)));
    }
    ::poll(fds, n, timeoutMs);
    std::lock_guard<std::mutex> lock(m_mu);
    for (size_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Empties the socket until the non-blocking read fails. A client registered here has its
      // socket polled from the next round on.
      for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t got =
            ::recvfrom(fds[i].fd, buf, datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) break;
        const int64_t now = MonotonicNs();
        if (i == 0) {
          const int client = ClientOf(from);
          // On a client's socket, datagrams from other ports than the server's are ignored.
          if (client >= 0) OnDatagram(kUp, client, buf, static_cast<uint32_t>(got), now);
        } else if (ntohs(from.sin_port) == m_serverPort) {
          OnDatagram(kDown, static_cast<int>(i - 1), buf, static_cast<uint32_t>(got), now);
        }
      }
    }
    next = FlushDue(MonotonicNs());
  }
}

}  // namespace nvtest
