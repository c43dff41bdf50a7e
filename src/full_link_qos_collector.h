// The full-link QoS collector: the process-wide receiver of the Q_* calls (src/FullLinkQoS.h). It
// keeps the traced operations that are still open (one Action per trace key, with its steps),
// sends each finished one to the full-link QoS server as one or more datagrams
// (src/proto/full_link_qos_frame.h), matches the server's acknowledgements and resends what is
// not acknowledged; at every report interval it also sends the stage and stream report of the
// audio path (full_link_qos_stages.cpp).
//
//   any thread:      PostEvent(event)        (the Q_* calls; queue bounded, see below)
//   ticking thread:  Tick()                  (Q_Tick from the log-file thread, every 20 ms)
//     1. apply the queued events in arrival order
//     2. at every interval (10 s; 3..180 s): check the link, send the stage reports
//     3. finish the actions that returned with no step open, or whose time-out passed
//     4. read at most one acknowledgement (it clears that frame's pending entry)
//     5. resend: a frame not acknowledged goes again at 2000, 6000 and 14000 ms after its
//        first send (tries 2..4) and is forgotten at 16000 ms
//
// Bounds: the active event queue takes at most 1025 events (further ones are dropped and
// counted); at most 129 actions are open and 129 steps per action (further traces are refused
// and counted); with resend on at most 100 frames wait for their acknowledgement: a newer frame
// pushes out the oldest, which is counted as lost. A process log keeps at most
// kMaxProcessLogChars characters.
//
// Times come from the platform's monotonic clock (platform/seam.h), so a test's manual clock
// decides every time-out and resend. Everything but PostEvent, ClearEvents, RegistProc and the
// monitors' leaving runs on the ticking thread (Tick is serialised by its own lock).
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "src/FullLinkQoS.h"
#include "src/loss_statistics.h"
#include "src/proto/full_link_qos_frame.h"

namespace zorvan {

enum FlqEventKind : uint32_t {
  kFlqEvTrace = 1,
  kFlqEvReturn = 2,
  kFlqEvSubTrace = 3,
  kFlqEvSubReturn = 4,
  kFlqEvProcess = 5,
  kFlqEvSubProcess = 6,
  kFlqEvAttachRoomName = 7,
  kFlqEvAttachRoomInfo = 8,
  kFlqEvRegistProc = 9,  // applied at once (Q_RegistProc), never queued
  kFlqEvThreadTick = 10,
  kFlqEvStreamStat = 11,
  kFlqEvSetServerUrl = 12,
};

// One posted call. Texts are NUL-terminated within 256 bytes:
//   Trace: a text, value time-out     Return: a result text, b text, value grade
//   SubTrace: a sub, b text           SubReturn: a sub, b result text, c text, value grade
//   Process: a text                   SubProcess: a sub, b text
//   AttachRoomName: a room, value     AttachRoomInfo: ids
//   ThreadTick: value thread          StreamStat: a stream, value kind, ids[0] value
//   SetServerUrl: a url, value kind
struct FlqEvent {
  uint32_t kind;
  uint32_t value;
  uint64_t ids[2];
  TraceKey key;
  char a[256];
  char b[256];
  char c[256];
};

// The UDP link toward the full-link QoS server (a CDNV socket; tests may give another).
class FlqLink {
 public:
  virtual ~FlqLink() = default;
  virtual bool Connect(const std::string& url) = 0;
  virtual void Close() = 0;
  // The bytes sent, or a negative code.
  virtual int32_t Send(const uint8_t* data, uint32_t length) = 0;
  // One datagram without waiting: its length, or 0 or less when none is there.
  virtual int32_t Recv(uint8_t* buffer, uint32_t capacity) = 0;
};
std::unique_ptr<FlqLink> MakeCdnvFlqLink();

class FullLinkQoSCollectorImp {
 public:
  static constexpr size_t kMaxQueuedEvents = 1025;
  static constexpr size_t kMaxOpenActions = 129;
  static constexpr size_t kMaxSubActions = 129;
  static constexpr size_t kMaxPending = 100;
  static constexpr size_t kMaxProcessLogChars = 30000;
  static constexpr int kSendBudget = 10;
  static constexpr int kUpstreamStages = 15;
  static constexpr int kDownstreamStages = 52;
  static constexpr int kMaxStreams = 4;

  // The process-wide collector (made on first use, kept until the process ends).
  static FullLinkQoSCollectorImp& GetInstance();
  // The process-wide collector when it exists, else null (never makes it).
  static FullLinkQoSCollectorImp* Existing();

  // A collector of its own (tests): `link` null gives a CDNV socket; `joinedRooms` null asks the
  // room registry how many rooms are joined.
  explicit FullLinkQoSCollectorImp(std::unique_ptr<FlqLink> link = nullptr, int (*joinedRooms)() = nullptr);
  ~FullLinkQoSCollectorImp();
  FullLinkQoSCollectorImp(const FullLinkQoSCollectorImp&) = delete;
  FullLinkQoSCollectorImp& operator=(const FullLinkQoSCollectorImp&) = delete;

  // Any thread.
  void PostEvent(const FlqEvent& event);
  void ClearEvents();
  void RegistProc(int kind, IQoSMonitor* monitor, const char* stageName);
  void SetInterval(uint32_t ms);
  void EnableResend(bool on);
  // Every collector forgets the monitor (its destructor calls this).
  static void ForgetMonitor(IQoSMonitor* monitor);

  // The ticking thread.
  void Tick();

  // Looks for the tests and the log.
  size_t QueuedEvents() const;
  size_t OpenActions() const;
  size_t PendingFrames() const;
  bool IsConnected() const;
  uint32_t IntervalMs() const { return m_intervalMs.load(); }
  uint64_t DroppedEvents() const { return m_droppedEvents.load(); }
  uint64_t RefusedTraces() const { return m_refusedTraces.load(); }
  uint64_t LostFrames() const { return m_lostFrames.load(); }
  size_t StreamCount() const;
  uint32_t ThreadTicks(int kind) const;

  // Applying the events (the ticking thread; public for the tests).
  void Trace(const TraceKey& key, const char* input, uint32_t timeoutMs);
  void Return(const TraceKey& key, const char* returnText, const char* additional, int result);
  void SubTrace(const TraceKey& key, const char* sub, const char* input);
  void SubReturn(const TraceKey& key, const char* sub, const char* returnText, const char* additional, int result);
  void Process(const TraceKey& key, const char* text);
  void SubProcess(const TraceKey& key, const char* sub, const char* text);
  void AttachRoomName(const TraceKey& key, const char* roomName, uint32_t roomType);
  void AttachRoomInfo(const TraceKey& key, const uint64_t ids[2]);
  void CountThreadTick(int kind);
  void AddStreamStat(const char* streamName, int kind, uint32_t value);
  void SetServerUrl(int kind, const char* url);

 private:
  struct Pending {
    int tries = 1;
    uint64_t firstSendMs = 0;
    std::unique_ptr<Action> action;
  };
  struct Stream {
    uint32_t count0 = 0;
    uint32_t downTotal = 0, downBad = 0, downCdn = 0, downIgnore = 0, downIn = 0;
    uint32_t upTotal = 0, upBad = 0, upIgnore = 0, upHb = 0, upOut = 0;
    LossStatistics loss;
  };
  struct DirectionReport {
    std::string text;
    int worstGrade = 5;
    int worstStage = -1;
  };

  void Drain();
  void Apply(const FlqEvent& e);
  Action* Find(const TraceKey& key, std::string* keyText);
  std::unique_ptr<Action> MakeAction() const;
  void FinishDue(uint64_t now);
  void Finish(std::unique_ptr<Action> action);
  void SendFirst(std::unique_ptr<Action> action);
  void Send(const Action& action, int tryNo);
  void CheckConnection();
  std::string BuiltInUrl(int kind) const;
  void OnRecvRsp();
  void ProcReTry(uint64_t now);
  void AppendProcess(Action* action, const std::string& entry);

  // Stage and stream reports (full_link_qos_stages.cpp).
  void SendStageReports(uint64_t now);
  DirectionReport BuildDirection(bool upstream);
  std::string StreamsText(bool upstream);
  void SendDirection(bool upstream, const DirectionReport& report, const std::string& roomName, uint64_t now);

  std::unique_ptr<FlqLink> m_link;
  int (*m_joinedRooms)();

  // Event queues: posters append to the active one under m_queueLock; the drain switches them
  // under the lock and reads the other one without it. ClearEvents empties the active queue and
  // tells a drain in progress to drop the rest of its queue.
  mutable std::mutex m_queueLock;
  std::vector<FlqEvent> m_queues[2];
  int m_active = 0;
  std::atomic<uint32_t> m_clearGeneration{0};

  // Stage monitors: any thread registers and leaves; the report asks them under the same lock.
  mutable platform::CriticalSection m_monitorLock;
  IQoSMonitor* m_upMonitors[kUpstreamStages] = {};
  IQoSMonitor* m_downMonitors[kDownstreamStages] = {};

  // The ticking thread's state (under m_tickLock).
  mutable std::recursive_mutex m_tickLock;
  uint32_t m_threadTicks[3] = {};
  std::map<std::string, std::unique_ptr<Action>> m_open;
  std::map<std::string, std::unique_ptr<Stream>> m_streams;
  std::map<uint32_t, Pending> m_pending;
  uint32_t m_frameCounter = 0;
  bool m_connected = false;
  bool m_reconnect = true;
  int m_urlKind = 1;
  std::string m_url;
  int m_sendBudget = kSendBudget;
  bool m_firstTick = true;
  uint64_t m_lastReportMs = 0;
  uint32_t m_tickCount = 0;
  uint8_t m_frame[kFlqFrameBytes] = {};

  std::atomic<uint32_t> m_intervalMs{10000};
  std::atomic<bool> m_resend{false};
  std::atomic<uint64_t> m_droppedEvents{0};
  std::atomic<uint64_t> m_refusedTraces{0};
  std::atomic<uint64_t> m_lostFrames{0};
  uint64_t m_droppedLogged = 0;
};

// The stage names of the upstream and downstream tables ("Cap-1" .. "NetSink", "NetSrc" ..
// "Rnd") and the index of a name in its table ("RoomOut" 15, "RoomIn" 52; -1 when unknown).
const char* FlqStageName(bool upstream, int index);
int FlqStageIndex(const std::string& name);
// The piece lengths of a process log of `length` characters (the 300-character rule).
std::vector<size_t> FlqPieceLengths(size_t length);
// The grade of a stream from its bad count and its good count (ignore + out or ignore + in).
int FlqStreamGrade(uint32_t bad, uint32_t good, bool upstream);

}  // namespace zorvan
