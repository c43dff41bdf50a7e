// The room task thread: callers on any thread post tasks (an id, two parameters and a payload
// copied by value) into a task pipe; one thread reads them in the order of their posts and runs
// the handler registered for each id. The pipe is an in-memory byte ring by default, or a
// loopback TCP socket pair while the process-wide socket-pair switch is on when it is opened.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/critical_section.h"
#include "platform/thread.h"

namespace zorvan {

// Task ids with a fixed meaning.
constexpr int32_t kTaskWake = -1;  // does nothing
constexpr int32_t kTaskEnd = -2;   // ends the thread

// Bytes of one task record in the pipe ahead of its payload: id, p1, p2, the poster's payload
// address (pointer width, no meaning to the reader) and the payload length, without padding.
constexpr uint32_t kTaskHeaderBytes = 3 * sizeof(int32_t) + sizeof(void*) + sizeof(uint32_t);
constexpr uint32_t kTaskBufferBytes = 10240;  // the largest payload
constexpr uint32_t kTaskRingBytes = 65536;
constexpr uint32_t kTaskReadWaitMs = 3000;
// Bytes of the ring that only reserved posts may fill: the task thread's own re-posts (the
// ticker) always find room, whatever other threads posted.
constexpr uint32_t kTaskReservedBytes = 4 * kTaskHeaderBytes;

struct TaskHeader {
  int32_t id = 0;
  int32_t p1 = 0;
  int32_t p2 = 0;
  void* data = nullptr;  // filled by the reader: its receive buffer
  uint32_t len = 0;
};

// The transport of the task pipe: false (default) the ring, true the socket pair. Read when a
// pipe is opened; a pipe keeps its transport until it is closed.
void SetSocketPairSwitch(bool on);
bool GetSocketPairSwitch();

// A handler gets the task's two parameters and its payload (null for a task without one), valid
// only during the call; the bytes after the payload read as zero.
class TaskHandlerBase {
 public:
  virtual ~TaskHandlerBase() = default;
  virtual void Invoke(int32_t p1, int32_t p2, void* data) = 0;
};

template <class Owner>
class TaskHandlerImp : public TaskHandlerBase {
 public:
  typedef void (Owner::*Method)(int32_t, int32_t, void*);
  TaskHandlerImp(Owner* owner, Method method) : m_owner(owner), m_method(method) {}
  void Invoke(int32_t p1, int32_t p2, void* data) override { (m_owner->*m_method)(p1, p2, data); }

 private:
  Owner* m_owner;
  Method m_method;
};

// The in-memory ring: one byte always stays free, so that a full ring is never taken for an
// empty one. Not locked: the pipe locks around it.
class TaskRing {
 public:
  void Allocate(uint32_t size);
  void Release();
  bool HasStorage() const { return !m_data.empty(); }
  uint32_t Used() const;
  uint32_t FreeBytes() const { return static_cast<uint32_t>(m_data.size()) - Used(); }
  // Writes all bytes or none; false when the free space is not larger than the bytes plus
  // `keepFree`.
  bool Write(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength, uint32_t keepFree);
  // Takes n bytes (the caller checked Used()); `out` null discards them.
  void Read(uint8_t* out, uint32_t n);

 private:
  void Put(const uint8_t* bytes, uint32_t n);

  std::vector<uint8_t> m_data;
  uint32_t m_write = 0;
  uint32_t m_read = 0;
};

class TaskPipe {
 public:
  TaskPipe() = default;
  ~TaskPipe();
  TaskPipe(const TaskPipe&) = delete;
  TaskPipe& operator=(const TaskPipe&) = delete;

  // Ring: allocates the ring and returns true. Socket pair: makes the pair; false (ends -1) when
  // it cannot be made.
  bool Open();
  // Writes one task whole (header, then payload) or not at all; tasks of different threads never
  // interleave. False for a closed pipe, a full ring, or a payload longer than kTaskBufferBytes.
  // Only a reserved write may use the last kTaskReservedBytes of the ring.
  bool Write(const TaskHeader& header, const void* data, uint32_t len, bool reserved = false);
  // 0: a task was read (payload in `buffer`, which holds kTaskBufferBytes; header.data points at
  // it); 1: no task within the wait (the ring waits at most 10 ms); -1: the socket pair failed.
  int Read(TaskHeader* header, uint8_t* buffer, uint32_t waitMs);
  void Close();
  bool UsesSocketPair() const { return m_socketPair; }

  // For tests: the ring's free bytes (0 without storage).
  uint32_t RingFree();

 private:
  int ReadSocket(TaskHeader* header, uint8_t* buffer, uint32_t waitMs);
  int ReadRing(TaskHeader* header, uint8_t* buffer);

  platform::GuardedSection m_lock{true};  // writers and close
  std::mutex m_ringMutex;                 // the ring (reader and writers)
  std::condition_variable m_ringPosted;
  TaskRing m_ring;
  bool m_socketPair = false;
  int m_readEnd = -1;
  int m_writeEnd = -1;
};

// The thread, the handler table and the read loop. Owners register their handlers, call Start
// (opens the pipe and posts the wake-up task) and then StartThread.
class TaskObject {
 public:
  TaskObject();
  virtual ~TaskObject();  // ends a running thread first
  TaskObject(const TaskObject&) = delete;
  TaskObject& operator=(const TaskObject&) = delete;

  // An id that is already registered keeps its first handler.
  template <class Owner>
  void Register(int32_t id, Owner* owner, void (Owner::*method)(int32_t, int32_t, void*)) {
    RegisterHandler(id, owner, std::unique_ptr<TaskHandlerBase>(new TaskHandlerImp<Owner>(owner, method)));
  }
  // Any thread. The payload is copied; the caller may reuse its buffer at once. False when the
  // task could not be written (closed pipe, full ring, payload over kTaskBufferBytes).
  bool Post(int32_t id, int32_t p1, int32_t p2, const void* data, uint32_t len);
  // A post of the task thread that must not be lost to a ring filled by others (payload-less).
  bool PostReserved(int32_t id, int32_t p1, int32_t p2);
  bool Start();
  bool StartThread();
  // Posts the end task and waits for the thread (bounded; a thread that does not end in time is
  // logged and let go).
  void Term();

  bool IsRunning() const { return m_running.load(); }
  bool IsTaskThread() const { return m_thread.IsCurrent(); }
  bool ThreadAlive() const { return m_thread.Running(); }
  TaskPipe& Pipe() { return m_pipe; }

 private:
  struct Entry {
    int32_t id;
    void* owner;
    std::unique_ptr<TaskHandlerBase> handler;
  };
  void RegisterHandler(int32_t id, void* owner, std::unique_ptr<TaskHandlerBase> handler);
  int Loop();

  platform::Thread m_thread;
  std::mutex m_handlerMutex;
  std::map<int32_t, Entry> m_handlers;
  std::atomic<bool> m_running{false};
  TaskPipe m_pipe;
  std::unique_ptr<uint8_t[]> m_buffer;
};

}  // namespace zorvan
