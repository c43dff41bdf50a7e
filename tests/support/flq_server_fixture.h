// A loopback full-link QoS server for tests: the UDP peer that the full-link QoS collector sends
// its frames to. It listens on 127.0.0.1 on a port chosen by the system, reads every datagram as
// a request frame, keeps it, and answers each readable one with an acknowledgement of its
// sequence number unless told to stay silent.
//
//   nvtest::FlqServerFixture server;
//   collector.SetServerUrl(3, server.Url().c_str());   // or Q_SetServerUrl(3, ...)
//   ... collector ticks ...
//   auto frames = server.WaitForFrames(2, 5000);
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/proto/full_link_qos_frame.h"

namespace nvtest {

struct FlqReceived {
  std::string bytes;  // the datagram as it arrived
  bool readable = false;
  zorvan::FlqRequestView frame;
};

class FlqServerFixture {
 public:
  FlqServerFixture();  // throws std::runtime_error when it cannot listen
  ~FlqServerFixture();
  FlqServerFixture(const FlqServerFixture&) = delete;
  FlqServerFixture& operator=(const FlqServerFixture&) = delete;

  int port() const { return m_port; }
  std::string Url() const;  // "udp://127.0.0.1:<port>"
  // Sets the settings flq.host-cn and flq.host-global (127.0.0.1) and flq.port.
  void PointLibraryHere() const;
  // Whether frames are acknowledged (on at the start).
  void SetAcknowledge(bool on) { m_ack.store(on); }

  std::vector<FlqReceived> Frames() const;
  // The frames once at least n arrived (all so far after the time-out).
  std::vector<FlqReceived> WaitForFrames(size_t n, int timeoutMs) const;
  // The readable frames of one action name.
  std::vector<FlqReceived> FramesNamed(const std::string& name) const;
  size_t AcknowledgementsSent() const { return m_acks.load(); }
  void Clear();

  // "flq seq=<n> <name> reporter=<r> result=<g> return=<v> room=<name> process=<text>".
  static std::string Describe(const FlqReceived& frame);

 private:
  void Run();

  int m_socket = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_ack{true};
  std::atomic<size_t> m_acks{0};
  mutable std::mutex m_mu;
  mutable std::condition_variable m_cv;
  std::vector<FlqReceived> m_frames;
  std::thread m_thread;
};

}  // namespace nvtest
