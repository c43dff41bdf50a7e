// The engine's utility thread. Every 40 ms it watches the render thread for a stall (engine event
// 11 when the render tick counter stands still for more than 100 ticks), advances the engine's
// elapsed time, ticks the engine statistics, executes the commands addressed to "ThreadUtil",
// plays record data (one packet per 80 ms) and the looped test stream into the receive path,
// and feeds captured audio to the keyword recogniser. It also holds the engine's shared-memory
// block.
//
// Record data (SetRecordData; multi-byte fields big-endian, 16..75000 bytes in all):
//   0 member id (4; 0 plays as 9999) | 4 unused (4) | 8 version (2, must be 1) | 10 a stored word
//   (2) | 12 frame count (2) | 14 frames: each a 2-byte length L (1..) and L bytes of packet.
//
// Keyword recogniser: the capture thread asks for it (InitKeyVoice) and this thread loads the model
// at its next tick, outside the lock, so that reading a model never holds up the capture thread;
// detection starts once it is loaded. A model that is refused is logged (warning) with why.
//
// Threads: SetRecordData runs on the engine's caller thread, the other key-voice calls on the
// capture thread; the thread's lock guards the record data and the recogniser state. The key-voice
// FIFO has its own lock (the capture thread writes, this thread reads).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/src/framework/buf_alloc.h"
#include "engine/src/framework/buf_queue.h"
#include "engine/src/framework/engine_stat.h"
#include "engine/src/utils/ring_buffer.h"
#include "engine/src/utils/shared_memory.h"
#include "engine/src/utils/tick_timer.h"
#include "platform/critical_section.h"
#include "utils/src/thread/sys_thread.h"

namespace ZorvanKiv {

class Ctx;
class RecvProc;

// The keyword recogniser's calls as the utility thread makes them (the KeyVoice_* functions by
// default; a host or a test may hand in its own).
struct KeyVoiceApi {
  int (*init)(void** handle, const char* folder, const char* modelName, const char* keywords);
  int (*begin)(void* handle);
  int (*end)(void* handle);
  int (*feed)(void* handle, const unsigned char* pcm, int bytes);
  void (*release)(void** handle);
  // Why a load failed, for the log (may be null).
  const char* (*error)(void* handle);
};

class ThreadUtil : public CSysThread, public BufAlloc {
 public:
  static constexpr uint32_t kPeriodMs = 40;
  static constexpr int kRecordDataMax = 75000;
  static constexpr int kRecordDataMin = 16;
  static constexpr int kRecordHeaderBytes = 14;
  static constexpr uint32_t kRecordFrameMs = 80;
  static constexpr uint32_t kKeyVoiceFifoBytes = 32000;
  static constexpr uint32_t kKeyVoiceChunk = 640;
  static constexpr int kStallTicks = 100;
  static constexpr int kTestPacketBytes = 250;
  static constexpr int kTestPauseTicks = 25;
  static constexpr uint32_t kTestMemberId = 10001;
  static constexpr uint32_t kDefaultMemberId = 9999;
  static constexpr const char* kKeyVoiceModel = "liblumovoiceembed.bin";
  static constexpr size_t kKeyVoiceFolderChars = 256;
  // SetRecordData results.
  static constexpr int32_t kRecordDataNull = static_cast<int32_t>(0x80000002u);
  static constexpr int32_t kRecordDataTooLong = static_cast<int32_t>(0x80000000u);
  // Event codes of the record-data events.
  static constexpr int kPlayEnded = 1005;
  static constexpr int kBadContent = 1006;
  static constexpr int kBadLength = 1007;

  ThreadUtil();
  ~ThreadUtil() override;  // runs Stop (wait)

  int SetCtx(Ctx* ctx);
  Ctx* GetCtx() const { return m_pCtx; }
  int SetRecvProc(RecvProc* recv);
  int Init() { return 0; }
  int Uninit() { return 0; }
  int Start();
  // Stops the thread (joined unless noWait) and the statistics; pending commands are dropped.
  int Stop(bool noWait = false);
  // The running flag: set from Start until the thread body leaves.
  bool Running() const { return m_bRunning.load(std::memory_order_acquire); }
  int PostCmd(CDatBuf* buf);
  int QueuedCommands() const { return m_queue.Count(); }

  // Loads a record-data image for playing. kRecordDataNull for null data or length 0,
  // kRecordDataTooLong for an image above 75000 bytes, -1 otherwise (also when accepted).
  int32_t SetRecordData(const void* data, int length);
  bool IsRecordDataPlaying() const { return m_bRecActive.load(std::memory_order_acquire); }

  // Before the recogniser is initialised: the calls to use (null restores KeyVoice_*).
  void SetKeyVoiceApi(const KeyVoiceApi* api);
  // The keyword recogniser (capture thread, through the key-voice tap). InitKeyVoice asks for the
  // model in the folder `path` (loaded at this thread's next tick): 0, also when it is loaded or
  // asked for already; -1 (logged) for a null, empty or too long folder.
  int InitKeyVoice(const char* path);
  int BeginKeyVoice();
  int EndKeyVoice();
  int UnInitKeyVoice();
  // -1 for null data or no bytes; while a pass runs the bytes go into the FIFO (all or nothing)
  // and their count is returned (0 when they did not fit); 0 otherwise.
  int InsertKeyVoiceData(const void* data, int bytes);
  // True (and the pass restarted) when the recogniser hit since the last call. Takes the thread's
  // lock only after a hit: the capture thread asks at every frame, and this thread feeds the
  // recogniser under that lock.
  bool CheckKeyVoiceHit();
  bool IsKeyVoiceInitialised() const { return m_bKvInit.load(std::memory_order_acquire); }
  // Asked for and not yet loaded or refused.
  bool IsKeyVoiceLoading() const { return m_bKvAsked.load(std::memory_order_acquire); }
  bool IsKeyVoiceRunning() const { return m_bKvRunning.load(std::memory_order_acquire); }
  uint32_t KeyVoiceQueued() const { return m_kvFifo.Count(); }

  // One tick as the thread body runs it, without the wait: stall watch, elapsed time,
  // statistics, commands, record-data play, test play, key-voice feed.
  void RunTick();
  EngineStat* GetEngineStat() { return &m_stat; }

 protected:
  int SysThreadProc() override;

 private:
  void StallWatch();
  void AfterWait();
  int ProcessCommands();
  void RecordDataStep();
  // Ends the current play: EOS, event 18 and cleared fields. Under m_lock.
  void EndRecordPlay();
  void TestPlayStep();
  void KeyVoiceLoad();
  void KeyVoiceFeed();

  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bRunning{false};
  TickTimer m_timer;
  CSafeBufQueue m_queue;
  Ctx* m_pCtx = nullptr;
  SharedMemoryBlock m_shm;
  EngineStat m_stat;
  // Test play (this thread only, but switched by commands).
  std::shared_ptr<const std::vector<uint8_t>> m_testSource;
  bool m_bTestPlaying = false;
  int32_t m_nTestTicks = 0;
  int32_t m_nTestPos = 0;
  // Stall watch.
  int32_t m_nLastRenderTick = -1;
  int32_t m_nStallCount = 0;
  bool m_bStallReported = false;
  RecvProc* m_pRecv = nullptr;
  // Record-data play (under m_lock).
  std::atomic<bool> m_bRecActive{false};
  int32_t m_nRecTicks = 0;
  uint32_t m_uLastOddTick = 0;
  int32_t m_nDrift = 0;
  platform::CriticalSection m_lock;
  uint16_t m_wFrameCount = 0;
  uint16_t m_wFrameIndex = 0;
  uint16_t m_wStoredWord = 0;
  uint32_t m_uRecLength = 0;
  uint32_t m_uRecPos = 0;
  uint32_t m_uRecMember = 0;
  uint16_t m_wRecVersion = 0;
  std::unique_ptr<uint8_t[]> m_recData;
  // Keyword recogniser (under m_lock; the flags are read by the capture thread).
  const KeyVoiceApi* m_pKv;
  LockedByteRing m_kvFifo{kKeyVoiceFifoBytes};
  std::atomic<bool> m_bKvHit{false};
  std::atomic<bool> m_bKvInit{false};
  void* m_kvHandle = nullptr;
  std::atomic<bool> m_bKvRunning{false};
  // The load asked for: its folder and its number (an UnInit or a later ask makes a load stale).
  std::atomic<bool> m_bKvAsked{false};
  char m_kvFolder[kKeyVoiceFolderChars] = {};
  uint32_t m_kvAsk = 0;
  // Held by the thread while it runs a tick, and by Stop while it stops the statistics.
  platform::CriticalSection m_tickLock;
};

}  // namespace ZorvanKiv
