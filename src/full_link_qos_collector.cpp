// The full-link QoS collector: the event queues, the open actions and their steps, finishing and
// sending, the acknowledgements and the resends. The stage and stream reports are in
// full_link_qos_stages.cpp.
#include "src/full_link_qos_collector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "src/cdnv_vister.h"
#include "src/net/cdnv_net.h"
#include "src/xb_reporter.h"
#include "utils/src/common/settings.h"
#include "utils/src/httpclient/xb_httprequest.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

constexpr uint32_t kMinTimeoutMs = 1000;
constexpr uint32_t kMaxTimeoutMs = 60000;
constexpr uint32_t kSubTimeoutMs = 3000;
constexpr uint32_t kMinIntervalMs = 3000;
constexpr uint32_t kMaxIntervalMs = 180000;
constexpr int64_t kFlqPort = 18301;

// Adapts the CDNV socket calls to FlqLink. Send and Recv hand back the library's own return value:
// the collector takes a send as done only when it equals the frame length, and a receive of 0 or
// less as no reply.
class CdnvFlqLink : public FlqLink {
 public:
  bool Connect(const std::string& url) override { return cdnv_connect(url.c_str(), &m_sock, 1000, 0, false) == 0; }
  void Close() override { cdnv_close(&m_sock); }
  int32_t Send(const uint8_t* data, uint32_t length) override { return cdnv_send(&m_sock, data, length, 0, 0, 3); }
  int32_t Recv(uint8_t* buffer, uint32_t capacity) override {
    int32_t packageType = 0;
    return cdnv_recv(&m_sock, buffer, capacity, 0, &packageType);
  }

 private:
  CDNVSocket m_sock;
};

// The live collectors, for the monitors that leave (never destroyed: monitors may leave during
// the process's exit).
std::mutex& CollectorsLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::vector<FullLinkQoSCollectorImp*>& Collectors() {
  static std::vector<FullLinkQoSCollectorImp*>* v = new std::vector<FullLinkQoSCollectorImp*>();
  return *v;
}

std::atomic<FullLinkQoSCollectorImp*> g_instance{nullptr};

// Copies at most `chars` bytes and turns null into an empty string. strnlen stops at the limit, so
// a text without a terminator inside it is read no further.
std::string Cut(const char* text, size_t chars = kFlqTextChars) {
  if (text == nullptr) return std::string();
  return std::string(text, strnlen(text, chars));
}

std::string KeyText(const TraceKey& key) {
  char text[300];
  key.ToString(text, sizeof text);
  return text;
}

uint64_t NowMs() { return platform::MonotonicMs(); }

// The time from `since` to `now`; 0 when `since` is later (a time taken after `now` was read, on
// a clock that moved on meanwhile).
uint64_t Since(uint64_t now, uint64_t since) { return now > since ? now - since : 0; }

int RegistryJoinedRooms() { return CDNVister::JoinedRoomCount(); }

// "%s$%s$%s$%s$%s$%d" of a step: name, input, process log, return text, additional (each empty
// when not set) and result, within 511 characters.
std::string Summary(const Action& a) {
  char text[512];
  // A step named Login with input a, return text ok and result 0 gives Login$a$$ok$$0: an unset
  // part leaves its place empty, so the number of separators stays the same.
  std::snprintf(text, sizeof text, "%s$%s$%s$%s$%s$%d", a.name.c_str(), a.hasInput ? a.input.c_str() : "",
                a.hasProcess ? a.processLog.c_str() : "", a.hasReturn ? a.returnText.c_str() : "",
                a.hasAdditional ? a.additional.c_str() : "", a.result);
  return text;
}

}  // namespace

std::unique_ptr<FlqLink> MakeCdnvFlqLink() { return std::unique_ptr<FlqLink>(new CdnvFlqLink()); }

FullLinkQoSCollectorImp& FullLinkQoSCollectorImp::GetInstance() {
  static FullLinkQoSCollectorImp* instance = [] {
    FullLinkQoSCollectorImp* c = new FullLinkQoSCollectorImp();
    g_instance.store(c);
    return c;
  }();
  return *instance;
}

FullLinkQoSCollectorImp* FullLinkQoSCollectorImp::Existing() { return g_instance.load(); }

// Null arguments select the CDNV link and the room registry; others can be passed in their place.
// Enrolling in Collectors is what lets ForgetMonitor reach this object.
FullLinkQoSCollectorImp::FullLinkQoSCollectorImp(std::unique_ptr<FlqLink> link, int (*joinedRooms)())
    : m_link(link ? std::move(link) : MakeCdnvFlqLink()), m_joinedRooms(joinedRooms ? joinedRooms : RegistryJoinedRooms) {
  // Reserved once: a posted event never allocates.
  m_queues[0].reserve(kMaxQueuedEvents);
  m_queues[1].reserve(kMaxQueuedEvents);
  std::lock_guard<std::mutex> lock(CollectorsLock());
  Collectors().push_back(this);
}

FullLinkQoSCollectorImp::~FullLinkQoSCollectorImp() {
  {
    // Leaves the list first. ForgetMonitor holds the same lock for its whole walk, so it either
    // finishes with this collector before the removal or doesn't see it.
    std::lock_guard<std::mutex> lock(CollectorsLock());
    auto& all = Collectors();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
  if (m_connected) m_link->Close();
}

// ---- any thread ----

void FullLinkQoSCollectorImp::ForgetMonitor(IQoSMonitor* monitor) {
  // Takes CollectorsLock and then each collector's m_monitorLock; code that needs both has to keep
  // that order or risk a deadlock. Entries are set to null and not removed, so readers of the two
  // lists have to skip nulls.
  std::lock_guard<std::mutex> all(CollectorsLock());
  for (FullLinkQoSCollectorImp* c : Collectors()) {
    platform::CsLock lock(c->m_monitorLock);
    for (IQoSMonitor*& m : c->m_upMonitors)
      if (m == monitor) m = nullptr;
    for (IQoSMonitor*& m : c->m_downMonitors)
      if (m == monitor) m = nullptr;
  }
}

void FullLinkQoSCollectorImp::PostEvent(const FlqEvent& event) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  std::vector<FlqEvent>& q = m_queues[m_active];
  // A full queue drops the new event and keeps the old ones. Only the counter moves here; Drain
  // writes the log line.
  if (q.size() >= kMaxQueuedEvents) {
    m_droppedEvents.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  q.push_back(event);
}

// Empties the active queue and, through the generation, also stops a Drain that has already
// swapped out the other one. Both happen under the queue lock, so Drain can't pair a queue with
// the generation of a different moment.
void FullLinkQoSCollectorImp::ClearEvents() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_queues[m_active].clear();
  m_clearGeneration.fetch_add(1);
}

void FullLinkQoSCollectorImp::SetInterval(uint32_t ms) {
  if (ms < kMinIntervalMs || ms > kMaxIntervalMs) {
    LOGE("SetInterval, FLQ invalid interval, %d, should be [3000,180000]", static_cast<int>(ms));
    return;
  }
  m_intervalMs.store(ms);
}

void FullLinkQoSCollectorImp::EnableResend(bool on) { m_resend.store(on); }

size_t FullLinkQoSCollectorImp::QueuedEvents() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queues[0].size() + m_queues[1].size();
}

size_t FullLinkQoSCollectorImp::OpenActions() const {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  return m_open.size();
}

size_t FullLinkQoSCollectorImp::PendingFrames() const {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  return m_pending.size();
}

bool FullLinkQoSCollectorImp::IsConnected() const {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  return m_connected;
}

// ---- the tick ----

void FullLinkQoSCollectorImp::Tick() {
  // Held for the whole tick, so it has to be recursive: the event handlers lock it again. Other
  // threads that ask for OpenActions or IsConnected wait until the tick ends, connection attempts
  // and sends included.
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  Drain();
  const uint64_t now = NowMs();
  if (m_firstTick) {
    // In place of stage reports, the first tick opens the connection and starts the interval; the
    // reports begin one full interval later.
    m_firstTick = false;
    CheckConnection();
    m_lastReportMs = now;
  } else {
    ++m_tickCount;
    if (Since(now, m_lastReportMs) >= m_intervalMs.load()) {
      CheckConnection();
      SendStageReports(now);
      m_lastReportMs = now;
    }
  }
  FinishDue(now);
  // Replies are read before the resends, so a frame acknowledged by the reply just read isn't sent
  // again.
  OnRecvRsp();
  ProcReTry(now);
}

void FullLinkQoSCollectorImp::Drain() {
  int draining;
  uint32_t generation;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    draining = m_active;
    // Swaps the two queues, 0 to 1 or 1 to 0, so posting threads go on with the other one while
    // this thread applies the events without holding m_queueLock.
    m_active ^= 1;
    generation = m_clearGeneration.load();
  }
  // Only this thread touches the queue that is not active.
  std::vector<FlqEvent>& q = m_queues[draining];
  for (const FlqEvent& e : q) {
    // A ClearEvents during the loop changes the generation, and the events not yet applied are
    // thrown away with the queue below. An event already being applied is completed.
    if (m_clearGeneration.load(std::memory_order_relaxed) != generation) break;
    Apply(e);
  }
  // clear keeps the capacity, which PostEvent relies on when this queue is active again.
  q.clear();
  const uint64_t dropped = m_droppedEvents.load(std::memory_order_relaxed);
  if (dropped != m_droppedLogged) {
    LOGW("FLQ event queue full, %llu events dropped so far", static_cast<unsigned long long>(dropped));
    m_droppedLogged = dropped;
  }
}

// The fields of an event change meaning with its kind: value is the time-out for a trace, the
// result for a return and the room type for a room name; ids holds room and member for the room
// info.
void FullLinkQoSCollectorImp::Apply(const FlqEvent& e) {
  switch (e.kind) {
    case kFlqEvTrace: Trace(e.key, e.a, e.value); break;
    case kFlqEvReturn: Return(e.key, e.a, e.b, static_cast<int>(e.value)); break;
    case kFlqEvSubTrace: SubTrace(e.key, e.a, e.b); break;
    case kFlqEvSubReturn: SubReturn(e.key, e.a, e.b, e.c, static_cast<int>(e.value)); break;
    case kFlqEvProcess: Process(e.key, e.a); break;
    case kFlqEvSubProcess: SubProcess(e.key, e.a, e.b); break;
    case kFlqEvAttachRoomName: AttachRoomName(e.key, e.a, e.value); break;
    case kFlqEvAttachRoomInfo: AttachRoomInfo(e.key, e.ids); break;
    case kFlqEvThreadTick: CountThreadTick(static_cast<int>(e.value)); break;
    case kFlqEvStreamStat: AddStreamStat(e.a, static_cast<int>(e.value), static_cast<uint32_t>(e.ids[0])); break;
    case kFlqEvSetServerUrl: SetServerUrl(static_cast<int>(e.value), e.a); break;
    default: break;
  }
}

// ---- the action events ----

std::unique_ptr<Action> FullLinkQoSCollectorImp::MakeAction() const {
  std::unique_ptr<Action> a(new (std::nothrow) Action());
  if (a == nullptr) return a;
  XBAppInfo& info = XBAppInfo::GetInstance();
  a->appId = Cut(info.AppId().c_str());
  a->openId = Cut(info.OpenId().c_str());
  return a;
}

// Fills keyText also when nothing is found, so the caller can log it. The pointer belongs to
// m_open and is good only while the tick lock is held and the entry isn't erased.
Action* FullLinkQoSCollectorImp::Find(const TraceKey& key, std::string* keyText) {
  *keyText = KeyText(key);
  auto it = m_open.find(*keyText);
  return it == m_open.end() ? nullptr : it->second.get();
}

void FullLinkQoSCollectorImp::AppendProcess(Action* action, const std::string& entry) {
  if (entry.empty()) return;
  // Counts the separator in, so the limit holds for the joined log: adding bc to a needs 3
  // characters and gives a`bc. An entry is taken whole or refused, never cut.
  const size_t extra = entry.size() + (action->processLog.empty() ? 0 : 1);
  if (action->processLog.size() + extra > kMaxProcessLogChars) {
    LOGW("Full link Qos, process log of %s full, entry dropped", action->name.c_str());
    m_refusedTraces.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!action->processLog.empty()) action->processLog += '`';
  action->processLog += entry;
}

void FullLinkQoSCollectorImp::Trace(const TraceKey& key, const char* input, uint32_t timeoutMs) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  const std::string text = KeyText(key);
  if (m_open.count(text) != 0) {
    LOGE("Full link Qos,Trace already exist key %s ", text.c_str());
    return;
  }
  std::unique_ptr<Action> a = m_open.size() < kMaxOpenActions ? MakeAction() : nullptr;
  if (a == nullptr) {
    LOGE("Get Action instance failed");
    m_refusedTraces.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  a->name = Cut(key.name);
  a->input = Cut(input);
  a->hasInput = !a->input.empty();
  if (timeoutMs < kMinTimeoutMs) {
    LOGW("action timeout:%d, should great than 1s, now adjust to 1s!", static_cast<int>(timeoutMs));
    timeoutMs = kMinTimeoutMs;
  } else if (timeoutMs > kMaxTimeoutMs) {
    LOGW("action timeout:%d, should less than 60s, now adjust to 60s!", static_cast<int>(timeoutMs));
    timeoutMs = kMaxTimeoutMs;
  }
  a->timeoutMs = timeoutMs;
  a->index = key.id;
  a->startTime = NowMs();
  a->hasStart = true;
  m_open[text] = std::move(a);
}

// Only records the outcome; FinishDue closes the action later. Without a return text hasReturn
// stays false, so the action remains open until its time-out even though the result is set. A
// second Return before the action is closed overwrites the end time and result.
void FullLinkQoSCollectorImp::Return(const TraceKey& key, const char* returnText, const char* additional,
                                     int result) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  std::string text;
  Action* a = Find(key, &text);
  if (a == nullptr) {
    LOGE("Full link Qos,Return cannot find key %s ", text.c_str());
    return;
  }
  a->endTime = NowMs();
  a->hasEnd = true;
  a->result = result;
  if (returnText != nullptr && *returnText) {
    a->returnText = Cut(returnText);
    a->hasReturn = true;
  }
  if (additional != nullptr && *additional) {
    a->additional = Cut(additional);
    a->hasAdditional = true;
  }
}

void FullLinkQoSCollectorImp::SubTrace(const TraceKey& key, const char* sub, const char* input) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  std::string text;
  Action* a = Find(key, &text);
  if (a == nullptr) {
    LOGE("Full link Qos,SubTrace cannot find key %s ", text.c_str());
    return;
  }
  if (a->subs.size() >= kMaxSubActions) {
    m_refusedTraces.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::string name = Cut(sub);
  if (a->subs.count(name) != 0) {
    LOGE("Full link Qos, already exist sub key %s ", name.c_str());
    return;
  }
  std::unique_ptr<Action> s(new Action());
  s->name = name;
  s->input = Cut(input);
  s->hasInput = !s->input.empty();
  s->timeoutMs = kSubTimeoutMs;
  a->subs[name] = std::move(s);
}

void FullLinkQoSCollectorImp::SubReturn(const TraceKey& key, const char* sub, const char* returnText,
                                        const char* additional, int result) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  std::string text;
  Action* a = Find(key, &text);
  if (a == nullptr) {
    LOGE("Full link Qos,SubReturn cannot find key %s,name:%s", text.c_str(), sub ? sub : "");
    return;
  }
  auto it = a->subs.find(Cut(sub));
  if (it == a->subs.end()) return;
  // The step leaves the map, so the same name can be opened again, and FinishDue sees no open step
  // once the last one is out.
  std::unique_ptr<Action> s = std::move(it->second);
  a->subs.erase(it);
  s->result = result;
  if (returnText != nullptr && *returnText) {
    s->returnText = Cut(returnText);
    s->hasReturn = true;
  }
  if (additional != nullptr && *additional) {
    s->additional = Cut(additional);
    s->hasAdditional = true;
  }
  AppendProcess(a, Summary(*s));
  // Keeps the step with the lowest result below 3; on a tie the earlier one stays. Results 5, 2,
  // 0, 0 in turn leave none, the 2, then the first 0. Has to follow the summary above, since the
  // move empties s.
  if (s->result < 3 && (a->worst == nullptr || s->result < a->worst->result)) a->worst = std::move(s);
}

void FullLinkQoSCollectorImp::Process(const TraceKey& key, const char* entry) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  std::string text;
  Action* a = Find(key, &text);
  if (a == nullptr) {
    LOGE("Full link Qos,Process cannot find key %s ", text.c_str());
    return;
  }
  if (entry == nullptr || *entry == 0) return;
  AppendProcess(a, Cut(entry));
  a->hasProcess = true;
}

void FullLinkQoSCollectorImp::SubProcess(const TraceKey& key, const char* sub, const char* entry) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  std::string text;
  Action* a = Find(key, &text);
  if (a == nullptr) {
    LOGE("Full link Qos,SubProcess cannot find key %s ", text.c_str());
    return;
  }
  auto it = a->subs.find(Cut(sub));
  if (it == a->subs.end()) {
    LOGE("Full link Qos,SubProcess cannot find sub key %s,name:%s", text.c_str(), sub ? sub : "");
    return;
  }
  if (entry == nullptr || *entry == 0) return;
  AppendProcess(it->second.get(), Cut(entry));
  it->second->hasProcess = true;
}

void FullLinkQoSCollectorImp::AttachRoomName(const TraceKey& key, const char* roomName, uint32_t roomType) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  std::string text;
  Action* a = Find(key, &text);
  if (a == nullptr) {
    LOGE("Full link Qos,AttachRoomName cannot find key %s ", text.c_str());
    return;
  }
  if (roomName != nullptr && *roomName) {
    a->roomName = Cut(roomName);
    a->hasRoomName = true;
  }
  if (roomType >= 1 && roomType <= 3) {
    a->roomType = roomType;
    a->hasRoomType = true;
  }
}

void FullLinkQoSCollectorImp::AttachRoomInfo(const TraceKey& key, const uint64_t ids[2]) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  std::string text;
  Action* a = Find(key, &text);
  if (a == nullptr) {
    LOGE("Full link Qos,AttachRoomInfo cannot find key %s ", text.c_str());
    return;
  }
  a->roomId = ids[0];
  a->memberId = ids[1];
  a->hasRoomIds = true;
}

// ---- finishing and sending ----

void FullLinkQoSCollectorImp::FinishDue(uint64_t now) {
  for (auto it = m_open.begin(); it != m_open.end();) {
    Action* a = it->second.get();
    // A returned action waits for its open steps. When one never returns, the time-out below ends
    // the action with now as its end time.
    bool due = a->hasReturn && a->subs.empty();
    if (!due) {
      if (!a->hasStart) {
        a->startTime = now;
        a->hasStart = true;
      }
      if (Since(now, a->startTime) >= a->timeoutMs) {
        a->endTime = now;
        a->hasEnd = true;
        due = true;
      }
    }
    if (!due) {
      ++it;
      continue;
    }
    std::unique_ptr<Action> done = std::move(it->second);
    it = m_open.erase(it);
    Finish(std::move(done));
  }
}

std::vector<size_t> FlqPieceLengths(size_t length) {
  std::vector<size_t> pieces;
  size_t rest = length;
  // No piece exceeds 300, and a rest above 300 is halved instead of leaving a short tail: 1000
  // gives 300, 300, 200, 200, and 601 gives 300, 150, 151. A length of 0 gives no pieces.
  while (rest >= 600) {
    pieces.push_back(300);
    rest -= 300;
  }
  if (rest > 300) {
    pieces.push_back(rest / 2);
    pieces.push_back(rest - rest / 2);
  } else if (rest > 0) {
    pieces.push_back(rest);
  }
  return pieces;
}

void FullLinkQoSCollectorImp::Finish(std::unique_ptr<Action> a) {
  // 1. Steps still open go into the process log as they stand.
  if (!a->subs.empty()) {
    a->hasProcess = true;
    for (auto& s : a->subs) AppendProcess(a.get(), Summary(*s.second));
    a->subs.clear();
  }
  // 2. The worst failing step decides the result when the action has none or a better one.
  if (a->worst != nullptr) {
    const Action& w = *a->worst;
    // An action result of 0 takes any worst step, 3 gives way to a 1, and 1 stays against a 2.
    const bool take = a->result == 0 || a->result > w.result;
    if (take) {
      // The action's own outcome is about to be overwritten, so it is first kept in the process
      // log.
      if (a->result != 0 && a->hasReturn) {
        char entry[768];
        std::snprintf(entry, sizeof entry, "ActionReturn$%s$%s$%d", a->returnText.c_str(), a->additional.c_str(),
                      a->result);
        AppendProcess(a.get(), entry);
      }
      a->hasReturn = w.hasReturn;
      a->hasAdditional = w.hasAdditional;
      a->returnText = w.returnText;
      a->additional = Cut((w.name + "," + w.additional).c_str());
      a->result = w.result;
    }
    a->worst.reset();
  }
  // 3, 4. One frame per piece of the process log.
  const std::vector<size_t> pieces = FlqPieceLengths(a->processLog.size());
  if (pieces.empty()) {
    a->sequence = m_frameCounter++;
    a->reporter = "1$1";
    SendFirst(std::move(a));
    return;
  }
  // Moved out before CopyForPiece runs, so the pieces start from an action with an empty log and
  // each gets only its own slice.
  const std::string log = std::move(a->processLog);
  a->processLog.clear();
  size_t at = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    // The last piece is the action itself, which saves a copy; `a` is null after that, so nothing
    // may use it behind the loop.
    std::unique_ptr<Action> piece = last ? std::move(a) : a->CopyForPiece();
    piece->sequence = m_frameCounter++;
    piece->reporter = std::to_string(i + 1) + "$" + std::to_string(pieces.size());
    piece->process = log.substr(at, pieces[i]);
    piece->hasProcess = true;
    at += pieces[i];
    SendFirst(std::move(piece));
  }
}

void FullLinkQoSCollectorImp::SendFirst(std::unique_ptr<Action> a) {
  if (!m_resend.load()) {
    Send(*a, 1);
    return;
  }
  // Makes room by giving up the frame that has waited longest since its first send; the new frame
  // is always taken.
  if (m_pending.size() >= kMaxPending) {
    auto oldest = m_pending.begin();
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
      if (it->second.firstSendMs < oldest->second.firstSendMs) oldest = it;
    LOGW("FLQ lost, pending queue full, seq:%d", static_cast<int>(oldest->first));
    m_pending.erase(oldest);
    m_lostFrames.fetch_add(1, std::memory_order_relaxed);
  }
  const uint32_t seq = a->sequence;
  Pending& p = m_pending[seq];
  p.tries = 1;
  p.action = std::move(a);
  // The entry in m_pending owns the action before it is sent, so ProcReTry can repeat a send that
  // failed.
  Send(*p.action, 1);
  // The resends count from the time the first try went out (a reconnect may take its time).
  p.firstSendMs = NowMs();
}

void FullLinkQoSCollectorImp::Send(const Action& a, int tryNo) {
  uint32_t length = sizeof m_frame;
  if (!PackFullLinkQoS(m_frame, &length, &a, tryNo, BuildReportDeviceText())) {
    LOGE("FLQ PackFullLinkQoS failed");
    return;
  }
  if (!m_connected) {
    LOGE("FLQ is not connect failed");
    return;
  }
  const int32_t sent = m_link->Send(m_frame, length);
  if (sent == static_cast<int32_t>(length)) {
    m_sendBudget = kSendBudget;
    LOGI("FLQ send %d, seq = %d", static_cast<int>(length), static_cast<int>(a.sequence));
    return;
  }
  LOGE("FLQ cdnv_send failed");
  // Only a complete send refills the budget. Each failure uses one unit and reconnects at once; at
  // 0 further failures leave the link alone, which stops a dead server from causing a reconnect
  // for every frame.
  const int before = m_sendBudget;
  if (m_sendBudget > 0) --m_sendBudget;
  if (before > 0) {
    m_reconnect = true;
    CheckConnection();
  }
}

// ---- the link ----

std::string FullLinkQoSCollectorImp::BuiltInUrl(int kind) const {
  std::string host = kind == 1 ? GetSetting("flq.host-cn", "flq-cn.nimbrelvoice.net")
                               : GetSetting("flq.host-global", "flq-global.nimbrelvoice.net");
  // A host with a colon gets brackets, so that the colon before the port can be told apart.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return "udp://" + host + ":" + std::to_string(GetSettingInt("flq.port", kFlqPort));
}

void FullLinkQoSCollectorImp::CheckConnection() {
  if (m_connected && !m_reconnect) return;
  if (m_connected) m_link->Close();
  m_connected = false;
  // Cleared before the attempt. After a failure m_connected is false, and that alone makes the
  // next call try again.
  m_reconnect = false;
  const std::string url = !m_url.empty() ? m_url : BuiltInUrl(m_urlKind);
  const std::string shown = RedactUrlForLog(url);
  LOGI("FLQ url:%s", shown.c_str());
  if (!m_link->Connect(url)) {
    LOGE("Connect to FLQ server %s error", shown.c_str());
    return;
  }
  m_connected = true;
}

void FullLinkQoSCollectorImp::SetServerUrl(int kind, const char* url) {
  std::lock_guard<std::recursive_mutex> lock(m_tickLock);
  if (url == nullptr) return;
  const std::string u = Cut(url);
  bool take;
  // A given URL counts only with kind 3 and only if it differs. An empty one selects a built-in
  // host, but not for kind 3, not for the kind in use, and not once a URL is set: after kind 3
  // with a URL, kind 1 with an empty text is refused.
  if (!u.empty())
    take = kind == 3 && u != m_url;
  else
    take = m_url.empty() && kind != m_urlKind && kind != 3;
  if (!take) return;
  m_urlKind = kind;
  m_url = u;
  // Without this flag CheckConnection would return at once on a live link and keep the old server.
  m_reconnect = true;
  CheckConnection();
}

void FullLinkQoSCollectorImp::OnRecvRsp() {
  if (!m_connected) return;
  uint8_t reply[kFlqFrameBytes];
  // Reads at most one reply per call; further ones wait for later ticks.
  const int32_t n = m_link->Recv(reply, sizeof reply);
  if (n <= 0) return;
  uint32_t seq = 0;
  if (!UnpackFullLinkQoS(reply, static_cast<uint32_t>(n), &seq)) return;
  m_pending.erase(seq);
  LOGI("FLQ rsp seq:%d, queue size:%d", static_cast<int>(seq), static_cast<int>(m_pending.size()));
}

void FullLinkQoSCollectorImp::ProcReTry(uint64_t now) {
  // Milliseconds since the first send, not between tries: the second try is due at 2000, the third
  // at 6000, the fourth at 14000, and at 16000 the frame is given up.
  static const uint64_t kAfterMs[4] = {2000, 6000, 14000, 16000};
  const bool resend = m_resend.load();
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    Pending& p = it->second;
    if (p.action == nullptr) {
      it = m_pending.erase(it);
      continue;
    }
    const uint64_t t = Since(now, p.firstSendMs);
    // One step per tick: after a gap of 15 seconds the second try goes out now and the third and
    // fourth in the following ticks. With resending turned off the entries still age and leave,
    // but nothing is sent.
    if (p.tries >= 1 && p.tries <= 3 && t >= kAfterMs[p.tries - 1]) {
      ++p.tries;
      if (resend) Send(*p.action, p.tries);
    } else if (p.tries >= 4 && t >= kAfterMs[3]) {
      if (resend) LOGI("FLQ lost, try %d times, seq:%d", p.tries, static_cast<int>(it->first));
      it = m_pending.erase(it);
      continue;
    }
    ++it;
  }
}

}  // namespace zorvan
