// The event thread (TransThread): all protocol work of the transport runs here (links, voice
// sessions, senders, receivers, output handlers, timers), so none of those objects locks.
// Other threads only hand it work:
// - the network thread hands it every socket event through IEventHandler::onEvent (copied into a
//   NetEvent and queued under the network-event lock);
// - the facade hands it every datagram to send through postEvent (an IEPushData, queued under
//   the posted-event lock); CallEvent runs a function here (tests, hosts).
// Each loop step (woken by either producer, and by the network thread after every poll pass)
// swaps both queues whole under their locks, dispatches all network events, then all posted
// events (through the InvokeHandler's table), then ticks the timer pool when more than 10 ms
// have passed since its last tick.
//
// Network events go to the link registered under their connection id: 0 connected, 1 data,
// 2 error (others, like the connections' status notices 7, are dropped), and are deleted whether
// or not a link has the id. A data event never changes the link's peer address: the connection
// lets only the peer's datagrams through.
//
// Events are recycled, not freed: a steady flow of datagrams allocates nothing once warm.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "trans/net_mod.h"
#include "trans/xthread.h"

namespace ostrin {
namespace trans {

class TransImpl;
class LinkBase;

enum TransEventId : uint32_t {
  kEventCall = 1,          // CallEvent: run a function on the event thread
  kEventVoiceData = 1001,  // send(type 2)
  kEventSignal = 1002,     // send(type 1)
};

class TransEvent {
 public:
  explicit TransEvent(uint32_t id) : evt(id) {}
  virtual ~TransEvent() = default;
  uint32_t evt;
};

// One datagram handed to send().
class IEPushData : public TransEvent {
 public:
  IEPushData() : TransEvent(kEventVoiceData) {}
  uint32_t ip = 0;      // as the caller supplied it (network order)
  uint16_t port = 0;    // as the caller supplied it (host order)
  std::string payload;  // a copy of the datagram
  uint32_t tick = 0;    // nowMs() when send() was called
};

class CallEvent : public TransEvent {
 public:
  explicit CallEvent(std::function<void()> f) : TransEvent(kEventCall), fn(std::move(f)) {}
  std::function<void()> fn;
};

// The event thread's own copy of a ConnEvent.
struct NetEvent {
  uint32_t type = 0;
  uint32_t connId = 0;
  std::string data;
  PeerAddr peer;
  uint32_t tick = 0;
};

class InvokeHandler {
 public:
  explicit InvokeHandler(TransImpl* owner);
  virtual ~InvokeHandler() = default;
  // Runs the handler of ev's id ("no handler" logged otherwise); never deletes ev.
  void invoke(TransEvent* ev);

 private:
  using Handler = void (InvokeHandler::*)(TransEvent*);
  void onPushData(TransEvent* ev);
  TransImpl* m_owner;
  std::map<uint32_t, Handler> m_table;
};

class TransThread : public XThread, public IEventHandler {
 public:
  explicit TransThread(TransImpl* owner);
  ~TransThread() override;

  void onEvent(const ConnEvent* ev) override;  // network thread
  void postEvent(TransEvent* ev);              // any thread; takes ownership
  // A recycled (or new) push event for send(); give it to postEvent. Any thread.
  IEPushData* takePushEvent();
  // Runs fn on the event thread (queued behind the events already posted). Any thread.
  void call(std::function<void()> fn);

  // Event thread only.
  void addConnection(uint32_t connId, LinkBase* link);
  void removeConnection(uint32_t connId);
  LinkBase* getConnection(uint32_t connId);

 protected:
  void onStart() override;
  void step(uint32_t now) override;
  void onStop() override;

 private:
  void processNetEvents(uint32_t now);
  void processPushEvents();
  void dispatchNetEvent(NetEvent& ev, uint32_t now);
  void recycle(TransEvent* ev);
  void clearPushEvents();
  void clearNetEvents();

  static constexpr size_t kKeepFree = 2048;  // recycled events kept per kind
  TransImpl* m_owner;
  std::map<uint32_t, LinkBase*> m_links;
  uint32_t m_lastTimerTick = 0;
  std::mutex m_netLock;
  std::vector<NetEvent*> m_netQueue;
  std::vector<NetEvent*> m_netFree;
  std::vector<NetEvent*> m_netWork;  // the swapped-out queue (event thread)
  std::mutex m_pushLock;
  std::vector<TransEvent*> m_pushQueue;
  std::vector<IEPushData*> m_pushFree;
  std::vector<TransEvent*> m_pushWork;
};

}  // namespace trans
}  // namespace ostrin
