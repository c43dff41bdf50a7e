/*
 * Receives datagrams on a loopback UDP socket in a background thread and decodes each one into a
 * KqosReceived. Run polls the socket, passes the bytes to Read and appends the result to
 * m_packages under m_mu. The accessors return copies taken under the same mutex, and the waiting
 * ones sleep on m_cv, which Run signals after each append. Describe turns a decoded package into a
 * log line without touching that shared state.
 */
#include "tests/support/qos_collector_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "src/proto/kqos_package.h"
#include "tests/support/loopback_udp.h"
#include "utils/src/common/settings.h"

namespace nvtest {

QosCollectorFixture::QosCollectorFixture() {
  m_socket = OpenLoopbackUdp(&m_port);
  if (m_socket < 0) throw std::runtime_error("collector socket");
  // Started last: Run uses m_socket at once, and a throw above leaves no thread that would need
  // joining.
  m_thread = std::thread([this] { Run(); });
}

QosCollectorFixture::~QosCollectorFixture() {
  m_stop.store(true);
  // Join before closing, so that Run never polls a descriptor that is already closed. The 20 ms
  // poll time-out bounds how long an idle thread takes to see m_stop.
  if (m_thread.joinable()) m_thread.join();
  ::close(m_socket);
}

std::string QosCollectorFixture::Url() const { return "udp://127.0.0.1:" + std::to_string(m_port); }

void QosCollectorFixture::PointLibraryHere() const {
  for (const char* name : {"qos.host-cn", "qos.host-tw", "qos.host-global"}) zorvan::SetSetting(name, "127.0.0.1");
  zorvan::SetSetting("qos.port", std::to_string(m_port));
}

void QosCollectorFixture::Run() {
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv cuts no datagram short.
  std::vector<char> buffer(65536);
  while (!m_stop.load()) {
    pollfd p = {m_socket, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t got = ::recv(m_socket, buffer.data(), buffer.size(), 0);
    if (got < 0) continue;
    // Decoded before the lock is taken, so waiting readers are not held up by it.
    KqosReceived package = Read(std::string(buffer.data(), static_cast<size_t>(got)));
    std::lock_guard<std::mutex> lock(m_mu);
    m_packages.push_back(std::move(package));
    m_cv.notify_all();
  }
}

KqosReceived QosCollectorFixture::Read(const std::string& bytes) {
  KqosReceived r;
  r.bytes = bytes;
  std::unique_ptr<QOSCSPKG> pkg(new QOSCSPKG());
  r.readResult = KqosReadPackage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), pkg.get());
  // An unreadable datagram is still kept, with its bytes and the error; its logid stays 0 and its
  // type -1.
  if (r.readResult != 0) return r;
  r.cmd = pkg->cmd;
  r.sequence = pkg->sequence;
  const QosReportBody& body = pkg->body.report;
  r.bizid = body.bizid;
  // Without items the head fields and bizid are still returned.
  if (body.count < 1) return r;
  const QosReportItem& item = body.items[0];
  r.logid = item.logid;
  r.type = item.type;
  // Other item types leave ints and texts empty.
  if (item.type == 2) {
    const QosColumnsValue& c = item.value.columns;
    r.ints.assign(c.ints, c.ints + c.intCount);
    for (int i = 0; i < c.textCount; ++i) r.texts.emplace_back(c.texts[i]);
  }
  return r;
}

std::vector<KqosReceived> QosCollectorFixture::Packages() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_packages;
}

std::vector<KqosReceived> QosCollectorFixture::WaitForPackages(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mu);
  // The predicate also covers packages that arrived before the call, so no wake-up is missed; n =
  // 0 returns at once.
  m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_packages.size() >= n; });
  return m_packages;
}

std::vector<KqosReceived> QosCollectorFixture::WaitForLogId(uint32_t logid, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mu);
  auto select = [&] {
    std::vector<KqosReceived> out;
    for (const KqosReceived& p : m_packages)
      if (p.logid == logid) out.push_back(p);
    return out;
  };
  // select runs with m_mu held, here and in the return, which gives all matches so far and not
  // just the first.
  m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !select().empty(); });
  return select();
}

void QosCollectorFixture::Clear() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_packages.clear();
}

const char* QosCollectorFixture::ReportName(uint32_t logid) {
  switch (logid) {
    case 701:
    case 706:
      return "engine";
    case 702:
    case 705:
      return "room link";
    case 703:
      return "offline voice";
    case 704:
    case 707:
      return "jitter buffer";
    case 713:
    case 714:
      return "engine detail";
    case 715:
      return "messaging audio";
    case 741:
      return "configuration";
    default:
      return logid >= 300 && logid <= 309 ? "key-value" : "unknown";
  }
}

std::string QosCollectorFixture::Describe(const KqosReceived& p) {
  if (p.readResult != 0)
    return "kqos unreadable (" + std::to_string(p.readResult) + ") bytes=" + std::to_string(p.bytes.size());
  // Sequence 3, log id 705, ints 1 and 2 and text a give: kqos seq=3 logid=705 (room link)
  // ints=1,2 texts=["a"].
  std::string line = "kqos seq=" + std::to_string(p.sequence) + " logid=" + std::to_string(p.logid) + " (" +
                     ReportName(p.logid) + ") ints=";
  for (size_t i = 0; i < p.ints.size(); ++i) line += (i ? "," : "") + std::to_string(p.ints[i]);
  line += " texts=[";
  for (size_t i = 0; i < p.texts.size(); ++i) line += (i ? ", \"" : "\"") + p.texts[i] + "\"";
  return line + "]";
}

}  // namespace nvtest
