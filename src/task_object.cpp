#include "src/task_object.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "utils/src/log/log.h"

namespace zorvan {

namespace {

std::atomic<bool> g_socketPairSwitch{false};

constexpr uint32_t kRingWaitMs = 10;
constexpr uint32_t kTermWaitMs = 10000;

void EncodeHeader(const TaskHeader& h, uint8_t* out) {
  memcpy(out, &h.id, 4);
  memcpy(out + 4, &h.p1, 4);
  memcpy(out + 8, &h.p2, 4);
  memcpy(out + 12, &h.data, sizeof(void*));
  memcpy(out + 12 + sizeof(void*), &h.len, 4);
}

void DecodeHeader(const uint8_t* in, TaskHeader* h) {
  memcpy(&h->id, in, 4);
  memcpy(&h->p1, in + 4, 4);
  memcpy(&h->p2, in + 8, 4);
  memcpy(&h->data, in + 12, sizeof(void*));
  memcpy(&h->len, in + 12 + sizeof(void*), 4);
}

bool SendAll(int fd, const uint8_t* bytes, size_t n) {
  while (n > 0) {
    const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Receives exactly n bytes (each receive continues where a partial one stopped); `out` null
// discards them.
bool RecvAll(int fd, uint8_t* out, size_t n) {
  uint8_t sink[512];
  while (n > 0) {
    uint8_t* to = out != nullptr ? out : sink;
    const size_t want = out != nullptr ? n : std::min(n, sizeof(sink));
    const ssize_t got = recv(fd, to, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (out != nullptr) out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// A connected loopback TCP pair: the connecting socket in `readEnd`, the accepted one in
// `writeEnd`. False (nothing left open) when it cannot be made.
bool MakeSocketPair(int* readEnd, int* writeEnd) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int connector = -1;
  int accepted = -1;
  bool ok = false;
  do {
    if (listener < 0) break;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) break;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) break;
    if (listen(listener, 1) != 0) break;
    connector = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connector < 0) break;
    if (connect(connector, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) break;
    accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) break;
    // The connector's peer must be the accepted socket's own address.
    sockaddr_in peer = {};
    sockaddr_in self = {};
    socklen_t peerLen = sizeof(peer);
    socklen_t selfLen = sizeof(self);
    if (getpeername(connector, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) break;
    if (getsockname(accepted, reinterpret_cast<sockaddr*>(&self), &selfLen) != 0) break;
    if (peerLen != selfLen || peer.sin_addr.s_addr != self.sin_addr.s_addr || peer.sin_port != self.sin_port) break;
    const int one = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ok = true;
  } while (false);
  if (listener >= 0) close(listener);
  if (!ok) {
    if (connector >= 0) close(connector);
    if (accepted >= 0) close(accepted);
    return false;
  }
  *readEnd = connector;
  *writeEnd = accepted;
  return true;
}

}  // namespace

void SetSocketPairSwitch(bool on) { g_socketPairSwitch.store(on); }
bool GetSocketPairSwitch() { return g_socketPairSwitch.load(); }

// ---- TaskRing ----

void TaskRing::Allocate(uint32_t size) {
  m_data.assign(size, 0);
  m_write = 0;
  m_read = 0;
}

void TaskRing::Release() {
  std::vector<uint8_t>().swap(m_data);
  m_write = 0;
  m_read = 0;
}

uint32_t TaskRing::Used() const {
  const uint32_t size = static_cast<uint32_t>(m_data.size());
  return m_write >= m_read ? m_write - m_read : size - m_read + m_write;
}

void TaskRing::Put(const uint8_t* bytes, uint32_t n) {
  const uint32_t size = static_cast<uint32_t>(m_data.size());
  const uint32_t first = std::min(n, size - m_write);
  memcpy(&m_data[m_write], bytes, first);
  memcpy(&m_data[0], bytes + first, n - first);
  m_write = (m_write + n) % size;
}

bool TaskRing::Write(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength, uint32_t keepFree) {
  if (m_data.empty()) return false;
  const uint64_t need = static_cast<uint64_t>(aLength) + bLength + keepFree;
  if (FreeBytes() <= need) return false;
  Put(a, aLength);
  if (bLength > 0) Put(b, bLength);
  return true;
}

void TaskRing::Read(uint8_t* out, uint32_t n) {
  const uint32_t size = static_cast<uint32_t>(m_data.size());
  const uint32_t first = std::min(n, size - m_read);
  if (out != nullptr) {
    memcpy(out, &m_data[m_read], first);
    memcpy(out + first, &m_data[0], n - first);
  }
  m_read = (m_read + n) % size;
}

// ---- TaskPipe ----

TaskPipe::~TaskPipe() { Close(); }

bool TaskPipe::Open() {
  Close();
  platform::GuardedLock guard(m_lock);
  m_socketPair = GetSocketPairSwitch();
  if (!m_socketPair) {
    std::lock_guard<std::mutex> ring(m_ringMutex);
    m_ring.Allocate(kTaskRingBytes);
    return true;
  }
  if (!MakeSocketPair(&m_readEnd, &m_writeEnd)) {
    LOGE("task pipe: the loopback socket pair cannot be made (errno %d)", errno);
    m_readEnd = -1;
    m_writeEnd = -1;
    return false;
  }
  return true;
}

bool TaskPipe::Write(const TaskHeader& header, const void* data, uint32_t len, bool reserved) {
  if (len > kTaskBufferBytes || (len > 0 && data == nullptr)) return false;
  uint8_t head[kTaskHeaderBytes];
  TaskHeader h = header;
  h.len = len;
  EncodeHeader(h, head);
  platform::GuardedLock guard(m_lock);
  if (m_socketPair) {
    if (m_readEnd < 0 || m_writeEnd < 0) return false;
    return SendAll(m_writeEnd, head, sizeof(head)) &&
           (len == 0 || SendAll(m_writeEnd, static_cast<const uint8_t*>(data), len));
  }
  {
    std::lock_guard<std::mutex> ring(m_ringMutex);
    if (!m_ring.Write(head, sizeof(head), static_cast<const uint8_t*>(data), len, reserved ? 0 : kTaskReservedBytes)) {
      return false;
    }
  }
  m_ringPosted.notify_one();
  return true;
}

int TaskPipe::Read(TaskHeader* header, uint8_t* buffer, uint32_t waitMs) {
  return m_socketPair ? ReadSocket(header, buffer, waitMs) : ReadRing(header, buffer);
}

int TaskPipe::ReadSocket(TaskHeader* header, uint8_t* buffer, uint32_t waitMs) {
  const int fd = m_readEnd;
  if (fd < 0 || m_writeEnd < 0) return -1;
  pollfd p = {fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, static_cast<int>(waitMs));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) return 1;
  uint8_t head[kTaskHeaderBytes];
  if (!RecvAll(fd, head, sizeof(head))) return -1;
  DecodeHeader(head, header);
  if (header->len > kTaskBufferBytes) {
    // Writers never send one; skip the bytes so that the stream stays in step.
    LOGE("task %d announces %u payload bytes, skipped", header->id, header->len);
    return RecvAll(fd, nullptr, header->len) ? 1 : -1;
  }
  if (header->len > 0 && !RecvAll(fd, buffer, header->len)) return -1;
  header->data = buffer;
  return 0;
}

int TaskPipe::ReadRing(TaskHeader* header, uint8_t* buffer) {
  std::unique_lock<std::mutex> ring(m_ringMutex);
  if (m_ring.Used() == 0) {
    m_ringPosted.wait_for(ring, std::chrono::milliseconds(kRingWaitMs), [this] { return m_ring.Used() != 0; });
  }
  if (!m_ring.HasStorage() || m_ring.Used() < kTaskHeaderBytes) return 1;
  uint8_t head[kTaskHeaderBytes];
  m_ring.Read(head, sizeof(head));
  DecodeHeader(head, header);
  if (header->len > kTaskBufferBytes || header->len > m_ring.Used()) {
    LOGE("task %d announces %u payload bytes, skipped", header->id, header->len);
    m_ring.Read(nullptr, std::min(header->len, m_ring.Used()));
    return 1;
  }
  m_ring.Read(buffer, header->len);
  header->data = buffer;
  return 0;
}

void TaskPipe::Close() {
  platform::GuardedLock guard(m_lock);
  {
    std::lock_guard<std::mutex> ring(m_ringMutex);
    m_ring.Release();
  }
  if (m_readEnd >= 0) close(m_readEnd);
  if (m_writeEnd >= 0) close(m_writeEnd);
  m_readEnd = -1;
  m_writeEnd = -1;
}

uint32_t TaskPipe::RingFree() {
  std::lock_guard<std::mutex> ring(m_ringMutex);
  return m_ring.HasStorage() ? m_ring.FreeBytes() : 0;
}

// ---- TaskObject ----

TaskObject::TaskObject() : m_buffer(new uint8_t[kTaskBufferBytes]()) {}

TaskObject::~TaskObject() {
  if (m_thread.Running() && !m_thread.IsCurrent()) {
    m_running.store(false);  // ends the loop after its current read even if the end task is lost
    Term();
  }
}

void TaskObject::RegisterHandler(int32_t id, void* owner, std::unique_ptr<TaskHandlerBase> handler) {
  std::lock_guard<std::mutex> lock(m_handlerMutex);
  if (m_handlers.count(id) != 0) return;
  m_handlers[id] = Entry{id, owner, std::move(handler)};
}

bool TaskObject::Post(int32_t id, int32_t p1, int32_t p2, const void* data, uint32_t len) {
  if (len > kTaskBufferBytes) {
    LOGE("task %d with %u payload bytes refused (at most %u)", id, len, kTaskBufferBytes);
    return false;
  }
  TaskHeader h;
  h.id = id;
  h.p1 = p1;
  h.p2 = p2;
  h.data = const_cast<void*>(data);
  h.len = len;
  return m_pipe.Write(h, data, len);
}

bool TaskObject::PostReserved(int32_t id, int32_t p1, int32_t p2) {
  TaskHeader h;
  h.id = id;
  h.p1 = p1;
  h.p2 = p2;
  return m_pipe.Write(h, nullptr, 0, true);
}

bool TaskObject::Start() {
  if (m_thread.Running()) {
    LOGE("task thread already running");
    return false;
  }
  m_pipe.Open();
  const bool posted = Post(kTaskWake, 0, 0, nullptr, 0);
  m_running.store(true);
  return posted;
}

bool TaskObject::StartThread() {
  if (m_thread.Running()) return false;
  if (m_thread.Held()) m_thread.Join(0);
  return m_thread.Start([this] { return Loop(); });
}

void TaskObject::Term() {
  Post(kTaskEnd, 0, 0, nullptr, 0);
  if (m_thread.Held() && !m_thread.IsCurrent()) {
    if (!m_thread.Join(kTermWaitMs)) {
      LOGE("room task thread did not end within %u ms; let go", kTermWaitMs);
      m_thread.Detach();
    }
  }
  LOGI("After Term");
}

int TaskObject::Loop() {
  platform::SetCurrentThreadName("nv-room-task");
  uint32_t dirty = kTaskBufferBytes;
  while (m_running.load()) {
    // The handlers see a zeroed buffer beyond their payload.
    memset(m_buffer.get(), 0, dirty);
    TaskHeader h;
    const int r = m_pipe.Read(&h, m_buffer.get(), kTaskReadWaitMs);
    if (r < 0) {
      LOGE("task pipe read failed; the room task thread ends");
      m_pipe.Close();
      return -1;
    }
    dirty = r == 0 ? h.len : 0;
    if (r == 1) continue;
    if (h.id == kTaskWake) continue;
    if (h.id == kTaskEnd) {
      m_running.store(false);
      m_pipe.Close();
      break;
    }
    TaskHandlerBase* handler = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_handlerMutex);
      auto it = m_handlers.find(h.id);
      if (it != m_handlers.end() && it->second.owner != nullptr) handler = it->second.handler.get();
    }
    if (handler == nullptr) {
      NV_LOG_FIRST(50, NV_LOG_ERROR, "unknown task id %d skipped", h.id);
      continue;
    }
    handler->Invoke(h.p1, h.p2, h.len > 0 ? h.data : nullptr);
  }
  return 0;
}

}  // namespace zorvan
