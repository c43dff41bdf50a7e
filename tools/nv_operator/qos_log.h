// The loopback operator's Kqos collector: receives the QoS reports of the players on 127.0.0.1
// and prints one line per report, decoded, as it arrives.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/qos_collector_fixture.h"

class OperatorQosLog {
 public:
  OperatorQosLog();  // throws when the collector cannot listen
  ~OperatorQosLog();
  int port() const { return m_collector->port(); }
  std::string Url() const { return m_collector->Url(); }
  // Prints the reports until Stop (when verbose) on its own thread.
  void Start(bool verbose);
  void Stop();

 private:
  std::unique_ptr<nvtest::QosCollectorFixture> m_collector;
  std::atomic<bool> m_done{false};
  std::thread m_printer;
};

// Writes the number to the file whole (under another name first); false when it cannot.
bool WritePortFile(const std::string& path, int port);
