// The echo canceller's far-end buffer: the render device writes the PCM it plays into it, and the
// capture side takes it back, 20 ms per captured frame, as the echo reference. One per engine.
//
// WriteRender runs on the render thread, FeedFarEnd on the capture thread; the lock serialises
// them and the switches. The sync request counter is touched by both device threads.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/src/framework/buf_alloc.h"
#include "engine/src/framework/buf_queue.h"
#include "engine/src/utils/ring_buffer.h"
#include "platform/critical_section.h"

struct AecInstance;

namespace ZorvanKiv {

class CECFarEnd : public BufAlloc {
 public:
  static constexpr uint32_t kRingBytes = 7680;  // 240 ms at 16 kHz mono
  static constexpr int kHalfBytes = 320;        // 160 samples
  static constexpr int kFarBlockSamples = 320;

  CECFarEnd();
  ~CECFarEnd() override;

  void Enable(bool on);
  bool IsEnabled() const { return m_bOnAEC.load(std::memory_order_acquire); }
  int GetEcMode() const { return m_nEcMode.load(std::memory_order_acquire); }
  void SetEcMode(int mode) { m_nEcMode.store(mode, std::memory_order_release); }

  // The PCM the render side plays. While both messaging-app switches are on it goes to the
  // placeholder sink (which only notes that it was started); otherwise into the ring, all or
  // nothing. Returns 0.
  int WriteRender(const void* data, int bytes);
  // The render device's re-alignment: what the ring held is dropped and the audio still queued
  // in the device takes its place (under the same switches as WriteRender).
  int Realign(const void* data, int bytes);
  // One captured frame's reference: the far block is cleared, then up to two 320-byte halves
  // are read (each only when the ring holds 320 bytes): mode 1 feeds them to the adaptive
  // canceller, modes 2 and 3 copy them into the far block, mode 0 discards them.
  int FeedFarEnd(AecInstance* handle);
  const int16_t* GetFarBlock() const { return m_farBlock; }

  // Marker frames (kind, sender, optional data); only while enabled. 0, or -1 without a buffer.
  int PushFrame(int kind, uint32_t uid, const void* data, int bytes, int rate, int channels);
  int QueuedFrames() const { return m_frames.Count(); }

  // The source record follows this sender; returns and clears its new-data flag (false while
  // disabled).
  bool TakeNewData(int sender);
  // i <= 0 asks for one re-alignment of the reference.
  void RequestSync(int i);
  // Takes one pending request.
  bool TakeSyncRequest(int i);

  void SetFormat(int rate, int channels);
  int GetSampleRate() const { return m_nSampleRate; }
  int GetChannels() const { return m_nChannels; }
  void Reset();
  uint32_t BufferedBytes() const { return m_ring.Count(); }

  void SetPlaceholderSink(PlaceholderSink* p);
  void SetLumochatMode(bool on);
  void SetLumochatAec(bool on);
  bool GetLumochatAec() const { return m_bLumochatAec.load(std::memory_order_acquire); }

 private:
  struct SourceRecord {
    int sender = 0;
    int64_t firstUseSeconds = 0;
    bool newData = false;
  };

  platform::CriticalSection m_lock;
  platform::CriticalSection m_sourceLock;
  std::atomic<bool> m_bOnAEC{false};
  std::atomic<int> m_nEcMode{3};
  int m_nSampleRate = 16000;
  int m_nChannels = 1;
  LockedByteRing m_ring{kRingBytes};
  int16_t m_farBlock[kFarBlockSamples] = {};
  SourceRecord m_source;
  std::atomic<int32_t> m_nSyncRequests{0};
  std::atomic<bool> m_bLumochatMode{true};
  std::atomic<bool> m_bLumochatAec{true};
  PlaceholderSink* m_pSink = nullptr;
  CSafeBufQueue m_frames;
  int m_nBlockSize = BufAlloc::kDefaultBlockSize;
};

}  // namespace ZorvanKiv
