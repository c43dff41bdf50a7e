/*
 * Passes played PCM through a byte ring to the capture side and keeps marker frames, a source
 * record and a count of sync requests beside it. WriteRender and Realign fill the ring, FeedFarEnd
 * drains it, all under m_lock. The source record has its own m_sourceLock; where both are held,
 * m_lock is taken first.
 */
#include "engine/src/framework/ec_far_end.h"

#include <cstring>

#include "aec/echo_canceller.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

using platform::CsLock;

CECFarEnd::CECFarEnd() = default;
CECFarEnd::~CECFarEnd() = default;

void CECFarEnd::Enable(bool on) {
  bool old = m_bOnAEC.load();
  LOGI("[INFO-AEC] Enable  %d %s old m_bOnAEC %d", on, on ? "Enable" : "Disable", old);
  {
    CsLock g(m_lock);
    m_bOnAEC.store(on);
  }
  // Only the change from off to on marks the source as new; enabling twice does not raise the flag
  // again. TakeNewData consumes it.
  if (old != on && on) {
    CsLock g(m_sourceLock);
    m_source.newData = true;
  }
}

int CECFarEnd::WriteRender(const void* data, int bytes) {
  if (!data || bytes <= 0) return 0;
  CsLock g(m_lock);
  if (m_bLumochatMode.load() && m_bLumochatAec.load()) {
    if (m_pSink) m_pSink->StartDefault();
    return 0;
  }
  m_ring.Write(data, static_cast<uint32_t>(bytes));
  return 0;
}

int CECFarEnd::Realign(const void* data, int bytes) {
  CsLock g(m_lock);
  uint32_t stale = m_ring.Count();
  if (stale) m_ring.Read(nullptr, stale, nullptr);
  // WriteRender enters m_lock again, so this relies on the lock admitting the thread that already
  // owns it. Holding it throughout keeps other audio from slipping in between the drop and the
  // write.
  return WriteRender(data, bytes);
}

int CECFarEnd::FeedFarEnd(AecInstance* handle) {
  CsLock g(m_lock);
  std::memset(m_farBlock, 0, sizeof(m_farBlock));
  const int mode = m_nEcMode.load();
  for (int half = 0; half < 2; ++half) {
    // With 400 bytes in the ring the first half is read, the remaining 80 bytes stay for the next
    // frame and the second half remains silent.
    if (m_ring.Count() < static_cast<uint32_t>(kHalfBytes)) continue;
    int16_t* dst = m_farBlock + half * (kHalfBytes / 2);
    if (!m_ring.Read(dst, kHalfBytes, nullptr)) continue;
    if (mode == 1) {
      float f[kHalfBytes / 2];
      for (int i = 0; i < kHalfBytes / 2; ++i) f[i] = dst[i];
      // In mode 1 the samples go to the canceller alone, unscaled, so the far block is left
      // silent. A null handle still consumes them.
      std::memset(dst, 0, kHalfBytes);
      if (handle) AecFeedFarEnd(handle, f, kHalfBytes / 2);
    } else if (mode != 2 && mode != 3) {
      std::memset(dst, 0, kHalfBytes);  // mode 0: read and discarded
    }
  }
  return 0;
}

int CECFarEnd::PushFrame(int kind, uint32_t uid, const void* data, int bytes, int rate, int channels) {
  if (!IsEnabled()) return 0;
  CsLock g(m_lock);
  if (bytes < 0) bytes = 0;
  if (bytes + 24 > m_nBlockSize) {
    if (Init(bytes + 24) != 0) return -1;
    m_nBlockSize = bytes + 24;
  }
  // The backlog is dropped as a whole once 201 frames are waiting, so the new frame is then the
  // only one queued.
  if (m_frames.Count() > 200) m_frames.Clear();
  CDatBuf* buf = nullptr;
  if (GetBuf(&buf) != 0 || !buf) return -1;
  buf->SetUid(uid);
  if (bytes >= 1 && data) {
    buf->SetData(data, bytes);
  } else {
    buf->SetLength(0);
  }
  buf->SetSender(static_cast<uint32_t>(kind), static_cast<uint32_t>(bytes));
  buf->SetFormatPair(rate, channels);
  m_frames.Push(buf);
  buf->Release();
  return 0;
}

bool CECFarEnd::TakeNewData(int sender) {
  if (!IsEnabled()) return false;
  CsLock g(m_sourceLock);
  if (m_source.sender != sender) {
    m_source.sender = sender;
    m_source.firstUseSeconds = platform::WallUs() / 1000000;
  }
  bool was = m_source.newData;
  m_source.newData = false;
  return was;
}

void CECFarEnd::RequestSync(int i) {
  if (i <= 0) m_nSyncRequests.fetch_add(1);
}

bool CECFarEnd::TakeSyncRequest(int) {
  int32_t n = m_nSyncRequests.load();
  while (n >= 1) {
    // A failed exchange reloads n, so two threads cannot take the same request and the counter
    // never drops below zero here.
    if (m_nSyncRequests.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

void CECFarEnd::SetFormat(int rate, int channels) {
  CsLock g(m_lock);
  m_nSampleRate = rate;
  m_nChannels = channels;
}

void CECFarEnd::Reset() {
  CsLock g(m_lock);
  CsLock s(m_sourceLock);
  m_source = SourceRecord();
}

void CECFarEnd::SetPlaceholderSink(PlaceholderSink* p) {
  if (!p) return;
  CsLock g(m_lock);
  m_pSink = p;
}

void CECFarEnd::SetLumochatMode(bool on) { m_bLumochatMode.store(on); }
void CECFarEnd::SetLumochatAec(bool on) { m_bLumochatAec.store(on); }

}  // namespace ZorvanKiv
