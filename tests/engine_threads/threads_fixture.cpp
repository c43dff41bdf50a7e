/*
 * Implements the shared parts of the engine thread tests: recorders for events and notifications,
 * a probe node, the common environment and builders for command buffers. Engine threads may call
 * the recorders and the probe while a test reads them, so each guards its lists with a mutex and
 * its getters return copies.
 */
#include "tests/engine_threads/threads_fixture.h"
#include "tests/support/loop_status.h"

#include <chrono>
#include <thread>

using namespace ZorvanKiv;

namespace threadtest {

// The two int32_t arguments after p1 and p2 are dropped, so tests compare id, p1 and p2 only.
int32_t EventRecorder::HandleEngineEvent(int32_t id, intptr_t p1, int32_t, intptr_t p2, int32_t) {
  std::lock_guard<std::mutex> g(m_mu);
  m_events.push_back({id, p1, p2});
  return 0;
}

std::vector<Event> EventRecorder::Events() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_events;
}

// Keeps the order of arrival, which tests rely on when they compare whole lists.
std::vector<Event> EventRecorder::EventsOf(int id) const {
  std::lock_guard<std::mutex> g(m_mu);
  std::vector<Event> out;
  for (const Event& e : m_events)
    if (e.id == id) out.push_back(e);
  return out;
}

void EventRecorder::Clear() {
  std::lock_guard<std::mutex> g(m_mu);
  m_events.clear();
}

void NotifyRecorder::OnMuteSwitchResult(int result) {
  std::lock_guard<std::mutex> g(m_mu);
  m_calls.push_back("mute:" + std::to_string(result));
}

void NotifyRecorder::onReportKeyWords(bool found) {
  std::lock_guard<std::mutex> g(m_mu);
  m_calls.push_back(found ? "keywords:1" : "keywords:0");
}

std::vector<std::string> NotifyRecorder::Calls() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_calls;
}

int ProbeNode::Process(CDatBuf* buf) {
  if (!buf) return -1;
  Seen s;
  // The content is copied before the buffer is passed on, so what later nodes do to it does not
  // change the record.
  s.bytes.assign(buf->Data(), buf->Data() + buf->Length());
  s.flags = buf->GetFlags();
  buf->GetSenderInfo(&s.sender1, &s.sender2, &s.sender3);
  s.ts1 = buf->GetTs1();
  s.ext.assign(buf->GetExtension(), buf->GetExtension() + buf->GetExtensionLength());
  s.producer = buf->GetProducerId();
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_data.push_back(std::move(s));
  }
  // The lock is released by now, so nodes further down can run while a test reads the probe.
  Output(kOutputData, 0, buf);
  return 0;
}

int ProbeNode::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  // A buffer that holds no command record is neither recorded nor passed on.
  if (!cmd) return -1;
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_cmds.push_back(cmd->cmdId);
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

std::vector<Seen> ProbeNode::Data() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_data;
}

std::vector<int> ProbeNode::Commands() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_cmds;
}

size_t ProbeNode::DataCount() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_data.size();
}

EngineEnv::EngineEnv() {
  Init3AConfigRecord(&config);
  nvtest::SetLoopStatus(&status);
  ctx.SetParameterBlock(&status);
  ctx.SetDeviceConfig(&config);
  ctx.SetEventSink(&events);
  ctx.SetEngineNotify(&notify);
}

EngineEnv::~EngineEnv() {
  // The recorders are members, so the context lets go of them before they are destroyed.
  ctx.SetEventSink(nullptr);
  ctx.SetEngineNotify(nullptr);
}

namespace {
CDatBuf* Take(BufAlloc& pool) {
  // Starts as null so that a GetBuf that hands out nothing yields null and not a stray pointer.
  CDatBuf* buf = nullptr;
  pool.GetBuf(&buf);
  return buf;
}
}  // namespace

CDatBuf* CmdInt(BufAlloc& pool, int id, const char* to, int value, int toId) {
  CDatBuf* b = Take(pool);
  BuildCmdInt(b, id, "test", 0, to, toId, value);
  return b;
}

CDatBuf* CmdBool(BufAlloc& pool, int id, const char* to, bool value) {
  CDatBuf* b = Take(pool);
  BuildCmdBool(b, id, "test", 0, to, 0, value ? 1 : 0);
  return b;
}

CDatBuf* CmdData(BufAlloc& pool, int id, const char* to, const void* data, int length) {
  CDatBuf* b = Take(pool);
  BuildCmdData(b, id, "test", 0, to, 0, data, length);
  return b;
}

// Ten bytes are too few for a command record of 568, so a command queue has to cope with a buffer
// it cannot read.
CDatBuf* NotACmd(BufAlloc& pool) {
  CDatBuf* b = Take(pool);
  const uint8_t bytes[10] = {};
  b->SetData(bytes, sizeof(bytes));
  return b;
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look catches a condition that came true during the final sleep, and checks once even
  // with a timeout of 0.
  return cond();
}

}  // namespace threadtest
