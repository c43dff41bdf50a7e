/*
 * Runs a loopback UDP socket with a reading thread that stamps, optionally echoes and records each
 * datagram it receives. The test's thread sends through the same socket and looks at the record
 * under a mutex. The reading loop also counts its passes, which lets Sync tell when everything
 * already queued has been handled.
 */
#include "tests/support/udp_peer_fixture.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace nvtest {

bool WaitUntilRead(const std::vector<int>& sockets, const std::atomic<uint64_t>& passes, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::steady_clock::now() < end;
  };
  for (;;) {
    bool empty = true;
    for (int fd : sockets) {
      int next = 0;  // the next datagram's size
      if (ioctl(fd, FIONREAD, &next) != 0 || next > 0) empty = false;
    }
    if (empty) break;
    if (!pause()) return false;
  }
  // A datagram gone from its queue may still be in handling during the pass numbered here. With 41
  // loaded, seeing 42 proves that pass 41 ran to its end.
  const uint64_t pass = passes.load();
  while (passes.load() <= pass) {
    if (!pause()) return false;
  }
  return true;
}

int BindLoopbackUdp(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof(a);
  // Port 0 leaves the choice to the kernel, so getsockname has to read it back; *port is written
  // only on success.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

bool SendToLoopback(int fd, uint16_t port, const std::string& bytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
         static_cast<ssize_t>(bytes.size());
}

UdpPeerFixture::UdpPeerFixture(bool echo) : m_echo(echo) {
  m_fd = BindLoopbackUdp(&m_port);
  m_thread = std::thread(&UdpPeerFixture::Run, this);
}

UdpPeerFixture::~UdpPeerFixture() {
  m_stop = true;
  // Joined before the descriptor is closed, so the loop cannot poll a number the system has since
  // handed out again.
  m_thread.join();
  ::close(m_fd);
}

uint32_t UdpPeerFixture::ip() const { return htonl(INADDR_LOOPBACK); }

void UdpPeerFixture::Run() {
  std::vector<char> buf(65536);
  while (!m_stop.load()) {
    // Counted on idle passes too, so WaitUntilRead can finish without traffic; the 20 ms poll
    // limit also bounds how long an idle loop takes to notice m_stop.
    m_passes.fetch_add(1);
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t n = sizeof(from);
    // poll can report a datagram that the kernel then discards, for instance on a bad checksum;
    // without MSG_DONTWAIT the thread could block here and miss m_stop.
    const ssize_t got = ::recvfrom(m_fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) continue;
    Datagram d;
    d.atNs = platform::MonotonicNs();
    d.bytes.assign(buf.data(), static_cast<size_t>(got));
    d.ip = from.sin_addr.s_addr;
    d.port = ntohs(from.sin_port);
    // The echo leaves before the record is added, so a sender may hold its reply while Count()
    // does not yet include the datagram.
    if (m_echo) ::sendto(m_fd, buf.data(), static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), n);
    std::lock_guard<std::mutex> lock(m_mu);
    m_got.push_back(std::move(d));
  }
}

bool UdpPeerFixture::WaitFor(size_t n, uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (Count() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look, for a datagram recorded during the final sleep.
  return Count() >= n;
}

bool UdpPeerFixture::Sync(int timeoutMs) const { return WaitUntilRead(std::vector<int>{m_fd}, m_passes, timeoutMs); }

std::vector<UdpPeerFixture::Datagram> UdpPeerFixture::Received() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_got;
}

size_t UdpPeerFixture::Count() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_got.size();
}

void UdpPeerFixture::Clear() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_got.clear();
}

bool UdpPeerFixture::SendTo(uint16_t port, const std::string& bytes) { return SendToLoopback(m_fd, port, bytes); }

}  // namespace nvtest
