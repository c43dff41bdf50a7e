/*
 * Runs a background thread that receives datagrams on one loopback socket, parses each, optionally
 * acknowledges it, and stores it for the test thread. The constructor opens the socket and starts
 * the thread; the destructor stops it before closing the socket. The stored list is shared under
 * m_mu, and m_cv wakes waiters when it grows, while the stop and acknowledge switches and the
 * acknowledgement counter are atomics.
 */
#include "tests/support/flq_server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/loopback_udp.h"
#include "utils/src/common/settings.h"

namespace nvtest {

FlqServerFixture::FlqServerFixture() {
  m_socket = OpenLoopbackUdp(&m_port);
  if (m_socket < 0) throw std::runtime_error("flq server socket");
  m_thread = std::thread([this] { Run(); });
}

// The join comes before the close because Run polls and reads m_socket until it sees m_stop; an
// idle thread notices within about one 20 ms poll.
FlqServerFixture::~FlqServerFixture() {
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
  ::close(m_socket);
}

std::string FlqServerFixture::Url() const { return "udp://127.0.0.1:" + std::to_string(m_port); }

void FlqServerFixture::PointLibraryHere() const {
  for (const char* name : {"flq.host-cn", "flq.host-global"}) zorvan::SetSetting(name, "127.0.0.1");
  zorvan::SetSetting("flq.port", std::to_string(m_port));
}

void FlqServerFixture::Run() {
  std::vector<uint8_t> buffer(65536);
  while (!m_stop.load()) {
    pollfd p = {m_socket, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from = {};
    socklen_t fromLength = sizeof from;
    const ssize_t got =
        ::recvfrom(m_socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A zero-length datagram gives got 0 and is still kept; only a receive error is skipped.
    if (got < 0) continue;
    FlqReceived r;
    r.bytes.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    r.readable = zorvan::ReadFullLinkQoSRequest(buffer.data(), static_cast<uint32_t>(got), &r.frame);
    // The reply goes out before the frame is stored, so a test woken by WaitForFrames already
    // finds a completed acknowledgement in the count.
    if (r.readable && m_ack.load()) {
      uint8_t reply[64];
      const uint32_t n = zorvan::PackFullLinkQoSReply(reply, sizeof reply, r.frame.seq, 0);
      const ssize_t sent = ::sendto(m_socket, reply, n, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      if (n > 0 && sent == static_cast<ssize_t>(n)) ++m_acks;
    }
    std::lock_guard<std::mutex> lock(m_mu);
    m_frames.push_back(std::move(r));
    m_cv.notify_all();
  }
}

std::vector<FlqReceived> FlqServerFixture::Frames() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_frames;
}

std::vector<FlqReceived> FlqServerFixture::WaitForFrames(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mu);
  // The predicate is tested under the lock before sleeping, so frames already stored count and an
  // n of 0 returns at once.
  m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= n; });
  return m_frames;
}

std::vector<FlqReceived> FlqServerFixture::FramesNamed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mu);
  std::vector<FlqReceived> out;
  for (const FlqReceived& f : m_frames)
    if (f.readable && f.frame.name == name) out.push_back(f);
  return out;
}

void FlqServerFixture::Clear() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_frames.clear();
}

std::string FlqServerFixture::Describe(const FlqReceived& f) {
  if (!f.readable) return "flq unreadable bytes=" + std::to_string(f.bytes.size());
  const zorvan::FlqRequestView& v = f.frame;
  return "flq seq=" + std::to_string(v.seq) + " " + v.name + " reporter=" + v.reporter +
         " result=" + std::to_string(v.result) + " return=" + (v.hasReturn ? std::to_string(v.returnValue) : "-") +
         " room=" + (v.hasRoomName ? v.roomName : "-") + " process=" + v.process;
}

}  // namespace nvtest
