// A UDP peer on 127.0.0.1 (ephemeral port) for the transport's tests and benchmark: it records
// every datagram it receives with its source and the time of receipt, can echo each one back to
// its sender, and sends datagrams of its own to any loopback port.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nvtest {

// A UDP socket bound to 127.0.0.1 on an ephemeral port (port set); -1 when none could be made.
int BindLoopbackUdp(uint16_t* port);
// Sends bytes from fd to a loopback port; true when all of them left.
bool SendToLoopback(int fd, uint16_t port, const std::string& bytes);

// For a loopback server that reads its sockets on a thread of its own, counting `passes` at the
// top of each pass of its loop: returns once the sockets' receive queues are empty and the pass
// that may have read their last datagram has ended, so that every datagram that had reached them
// has been handled (false after timeoutMs). A test that checks that nothing more arrived waits
// for this rather than for a fixed time.
bool WaitUntilRead(const std::vector<int>& sockets, const std::atomic<uint64_t>& passes, int timeoutMs);

class UdpPeerFixture {
 public:
  struct Datagram {
    std::string bytes;
    uint32_t ip = 0;  // network order
    uint16_t port = 0;
    uint64_t atNs = 0;  // platform monotonic clock
  };
  explicit UdpPeerFixture(bool echo = false);
  ~UdpPeerFixture();

  uint16_t port() const { return m_port; }
  uint32_t ip() const;  // 127.0.0.1, network order
  // Waits up to timeoutMs until at least n datagrams have arrived.
  bool WaitFor(size_t n, uint32_t timeoutMs);
  std::vector<Datagram> Received() const;
  // Returns once every datagram that had reached the peer when it was called has been read and
  // recorded (false after timeoutMs): what a test checks did not arrive has had its chance.
  bool Sync(int timeoutMs = 3000) const;
  size_t Count() const;
  void Clear();
  // Sends from the fixture's own socket.
  bool SendTo(uint16_t port, const std::string& bytes);
  int fd() const { return m_fd; }

 private:
  void Run();
  int m_fd = -1;
  uint16_t m_port = 0;
  bool m_echo;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mu;
  std::vector<Datagram> m_got;
  std::atomic<uint64_t> m_passes{0};  // passes of the reading loop
  std::thread m_thread;
};

}  // namespace nvtest
