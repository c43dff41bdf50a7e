// Fixtures of the engine thread tests: an engine context with its status block, recorders of
// engine events and processing-graph callbacks, a probe node that records what reaches it, and
// command builders.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/utils/ctx.h"

namespace threadtest {

struct Event {
  int id;
  intptr_t p1;
  intptr_t p2;
  bool operator==(const Event& o) const { return id == o.id && p1 == o.p1 && p2 == o.p2; }
};

class EventRecorder : public ZorvanKiv::IEngineEventSink {
 public:
  int32_t HandleEngineEvent(int32_t id, intptr_t p1, int32_t, intptr_t p2, int32_t) override;
  std::vector<Event> Events() const;
  std::vector<Event> EventsOf(int id) const;
  void Clear();

 private:
  mutable std::mutex m_mu;
  std::vector<Event> m_events;
};

class NotifyRecorder : public CProcessingGraphNotify {
 public:
  void OnMuteSwitchResult(int result) override;
  void onReportKeyWords(bool found) override;
  void onDeviceEvent(int, const char*) override {}
  void onUpdateMicLevel(int) override {}
  void OnRestartRequest() override {}
  std::vector<std::string> Calls() const;

 private:
  mutable std::mutex m_mu;
  std::vector<std::string> m_calls;
};

// One buffer as a probe saw it.
struct Seen {
  std::vector<uint8_t> bytes;
  uint32_t flags = 0;
  uint32_t sender1 = 0, sender2 = 0;
  uint16_t sender3 = 0;
  uint32_t ts1 = 0;
  std::vector<uint8_t> ext;
  int producer = 0;
};

// Records every data buffer and every command id that reaches it, and passes both on.
class ProbeNode : public ZorvanKiv::TNode {
 public:
  explicit ProbeNode(const char* name = "Probe") : TNode(name) {}
  int Process(ZorvanKiv::CDatBuf* buf) override;
  int DoCmd(ZorvanKiv::CDatBuf* buf) override;
  std::vector<Seen> Data() const;
  std::vector<int> Commands() const;
  size_t DataCount() const;

 private:
  mutable std::mutex m_mu;
  std::vector<Seen> m_data;
  std::vector<int> m_cmds;
};

// A context with a status block as a started real-time engine sets it (16 kHz mono both ways,
// microphone and speaker on), an event recorder and a processing-graph recorder.
struct EngineEnv {
  EngineEnv();
  ~EngineEnv();
  ZorvanKiv::Ctx ctx;
  ZorvanKiv::EngineStatus status;
  Audio3AConfig config;
  EventRecorder events;
  NotifyRecorder notify;
  ZorvanKiv::BufAlloc pool;
};

// A command buffer (one reference for the caller) of each form.
ZorvanKiv::CDatBuf* CmdInt(ZorvanKiv::BufAlloc& pool, int id, const char* to, int value, int toId = 0);
ZorvanKiv::CDatBuf* CmdBool(ZorvanKiv::BufAlloc& pool, int id, const char* to, bool value);
ZorvanKiv::CDatBuf* CmdData(ZorvanKiv::BufAlloc& pool, int id, const char* to, const void* data, int length);
// A buffer that is not a command record (its payload is not 568 bytes).
ZorvanKiv::CDatBuf* NotACmd(ZorvanKiv::BufAlloc& pool);

// Posts to any queue owner and drops the caller's reference.
template <typename Q>
void Post(Q& q, ZorvanKiv::CDatBuf* buf) {
  q.PostCmd(buf);
  buf->Release();
}

// Polls cond every millisecond for up to timeoutMs.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs);

}  // namespace threadtest
