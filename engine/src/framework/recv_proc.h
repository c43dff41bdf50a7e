// The receive path: the entry of received voice into the engine. Every packet pushed in (room
// voice from the engine's receive entry, record data and test packets from the utility thread,
// the capture graph's own packets in loopback mode) is wrapped in a pooled buffer, stamped with
// its arrival time, packet kind and sender, and run synchronously on the caller's thread through
// the receive graph:
//
//   NetSrc -> Dmx; Dmx output i -> FecUnWrap i -> Unpack i -> jitter buffer i   (i = 0..7)
//
// The jitter buffers belong to the engine; they are the first nodes of the render channels. One
// receive lock serialises every push, the command drain and the QoS report. It also counts the
// packets of each sender (at most 16 per report period) for the full-link QoS report.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/src/framework/buf_alloc.h"
#include "engine/src/framework/buf_queue.h"
#include "engine/src/framework/graph_nodes.h"
#include "platform/critical_section.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

class Ctx;

class RecvProc : public BufAlloc, public IQoSMonitor, public ILoopbackReceiver {
 public:
  static constexpr int kChannels = 8;
  static constexpr int kMaxSenders = 16;
  static constexpr int kKeySize = 128;

  RecvProc() = default;
  ~RecvProc() override;  // runs Stop
  RecvProc(const RecvProc&) = delete;
  RecvProc& operator=(const RecvProc&) = delete;

  int SetCtx(Ctx* ctx) {
    m_pCtx = ctx;
    return 0;
  }
  Ctx* GetCtx() const { return m_pCtx; }
  // The engine's array of eight jitter buffers; -1 for null.
  int SetJitterBuffers(CJitterEx* base);
  // The same from eight pointers (each may be an object of its own); -1 for null.
  int SetJitterBufferList(CJitterEx* const* list);
  // Builds the graph: -1 without a context or jitter buffers.
  int Init();
  int Start();
  int Stop();
  bool IsStarted() const { return m_bStarted.load(std::memory_order_acquire); }
  // Queues a command for the graph, delivered at the next push (one reference added); -1 for null.
  int PostCmd(CDatBuf* buf);
  int QueuedCommands() const { return m_cmdQueue.Count(); }

  // A received packet (type: the packet kind, 0..6). 0 also when it is dropped because the path
  // is stopped; -1 without a buffer, for null data or a negative length. A packet longer than a
  // buffer is cut to it; ext is kept when 1..7 bytes long.
  int PushPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId, int a6, int a7,
                 int type, const uint8_t* ext, int extLength) override;
  // The end-of-stream packet of a member.
  int PushEos(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) override;
  // A packet without sender, statistics or monitor tick.
  int PushLocal(const void* data, int length, int type);

  // Each FEC node's receive counters into the record (channel i at index i; kFecStatWords words),
  // under the receive lock: any thread may ask while packets are pushed.
  static constexpr int kFecStatWords = 40;
  void GetFecStat(uint32_t* record, bool reset);
  // The full-link QoS report (only while full-link QoS is on).
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  // The flags a packet of that kind carries (PushPacket's column, or PushLocal's with local).
  static uint32_t FlagsOfType(int type, bool local);

  // Receive graph nodes (for the engine's statistics and for tests).
  NetSrc* GetNetSrc() { return &m_netSrc; }
  Dmx* GetDmx() { return &m_dmx; }
  FecUnWrap* GetFecUnWrap(int i) { return i >= 0 && i < kChannels ? &m_fec[i] : nullptr; }
  Unpack* GetUnpack(int i) { return i >= 0 && i < kChannels ? &m_unpack[i] : nullptr; }
  int SenderCount() const { return m_nSenders; }

 private:
  struct SenderStat {
    char key[kKeySize];
    uint32_t ei, eo, in, out;
  };
  enum CountKind { kCountIn = 1, kCountOut, kCountEosIn, kCountEosOut };

  bool Counting(uint32_t streamLow, uint32_t streamHigh) const;
  void CountSender(uint32_t streamLow, uint32_t streamHigh, uint32_t memberId, CountKind kind);
  void DrainCommands();
  // Takes a buffer, copies min(length, capacity) bytes and stamps TS1 and the flags.
  CDatBuf* MakePacket(const void* data, int length, uint32_t flags);

  SenderStat m_senders[kMaxSenders] = {};
  int m_nSenders = 0;
  NetSrc m_netSrc;
  Dmx m_dmx;
  Unpack m_unpack[kChannels];
  FecUnWrap m_fec[kChannels];
  std::atomic<bool> m_bStarted{false};
  CSafeBufQueue m_cmdQueue;
  Ctx* m_pCtx = nullptr;
  CJitterEx* m_jitter[kChannels] = {};
  platform::CriticalSection m_recvLock;
};

}  // namespace ZorvanKiv
