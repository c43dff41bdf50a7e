// A loopback Kqos collector for tests and the loopback operator: the UDP peer that the QoS
// reporter sends its packages to. It listens on 127.0.0.1 on a port chosen by the system, keeps
// every datagram as it arrived and reads it as one Kqos package:
//
//   nvtest::QosCollectorFixture collector;
//   collector.PointLibraryHere();               // the Kqos hosts and port settings name it
//   XBReporter::GetInstance().SetReportUrl(collector.Url().c_str(), 400, 0);
//   XBReporter::GetInstance().Init();
//   ... reports ...
//   auto got = collector.WaitForPackages(2, 5000);
//
// Describe gives one line per package (what the loopback operator logs).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nvtest {

struct KqosReceived {
  std::string bytes;   // the datagram as it arrived
  int readResult = 0;  // 0: it read as one package
  uint16_t cmd = 0;
  uint32_t sequence = 0;
  uint32_t bizid = 0;
  uint32_t logid = 0;  // of item 0
  int32_t type = -1;   // of item 0
  std::vector<uint32_t> ints;
  std::vector<std::string> texts;
};

class QosCollectorFixture {
 public:
  QosCollectorFixture();  // throws std::runtime_error when it cannot listen
  ~QosCollectorFixture();
  QosCollectorFixture(const QosCollectorFixture&) = delete;
  QosCollectorFixture& operator=(const QosCollectorFixture&) = delete;

  int port() const { return m_port; }
  std::string Url() const;  // "udp://127.0.0.1:<port>"
  // Sets the settings qos.host-cn, qos.host-tw, qos.host-global (127.0.0.1) and qos.port.
  void PointLibraryHere() const;

  std::vector<KqosReceived> Packages() const;
  // The packages once at least n arrived (all so far after the time-out).
  std::vector<KqosReceived> WaitForPackages(size_t n, int timeoutMs) const;
  // The packages of that log id once one arrived.
  std::vector<KqosReceived> WaitForLogId(uint32_t logid, int timeoutMs) const;
  void Clear();

  // "kqos seq=<n> logid=<id> (<report>) ints=<a,b,...> texts=[<"..", ..>]", or the read error.
  static std::string Describe(const KqosReceived& package);
  // What a log id stands for ("room link", "engine", ... "key-value", "unknown").
  static const char* ReportName(uint32_t logid);
  static KqosReceived Read(const std::string& bytes);

 private:
  void Run();

  int m_socket = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mu;
  mutable std::condition_variable m_cv;
  std::vector<KqosReceived> m_packages;
  std::thread m_thread;
};

}  // namespace nvtest
