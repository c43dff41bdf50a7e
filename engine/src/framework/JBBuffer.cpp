/*
 * Keeps frames in tick order and works out how many to hold before playing. The store owns one
 * reference per frame, while the separate seen set keeps ticks after their frames have left, so
 * late copies are still refused. CJBDelay gathers arrivals and playouts through Note for
 * ComputeTarget; GetTarget works from the points of AddDelayPoint instead.
 */
#include "engine/src/framework/JBBuffer.h"

#include <cstdint>

#include "engine/src/framework/strm_type.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {
constexpr uint32_t kSyncFlag = DBF_JB_SYNC;
}

CJBBuffer::~CJBBuffer() { Clear(); }

// Does not release the frame: Take passes the reference to its caller, while DropFront and IsEosAt
// release it themselves.
void CJBBuffer::EraseStored(int index) {
  CDatBuf* b = m_store.At(index).value;
  if (b->GetFlags() & DBF_EOS) --m_nEos;
  m_store.EraseAt(index);
}

void CJBBuffer::DropFront() {
  CDatBuf* b = m_store.At(0).value;
  EraseStored(0);
  b->Release();
}

bool CJBBuffer::RecordSeen(int32_t tick, uint32_t flags) {
  int i = m_seen.LowerBound(tick);
  if (i < m_seen.Size() && m_seen.At(i).key == tick) {
    ++m_nDuplicates;
    return false;
  }
  m_seen.InsertAt(i, tick, flags);
  // At 150 entries the lowest tick goes, so at most 149 stay, and a tick below all of those is not
  // remembered.
  if (m_seen.Size() >= kSeenLimit) m_seen.EraseAt(0);
  return true;
}

int CJBBuffer::Insert(CDatBuf* frame, int32_t tick) {
  if (!frame) return -1;
  if (tick < 1) tick = m_nLastTick + 30;
  // An end-of-stream entry gives way to a new frame at its tick. It must leave the seen set first,
  // or RecordSeen would refuse the newcomer.
  if (IsEosAt(tick, true)) LOGI("[info] Replace EOS packet!\n");
  if (!RecordSeen(tick, frame->GetFlags())) return -1;
  const bool eos = (frame->GetFlags() & DBF_EOS) != 0;
  if (!eos && !m_bTypeChecked) {
    m_bTypeChecked = true;
    if (!frame->PeekStreamType()) LOGI("[info] jb insert get type error\n");
  }
  int i = m_store.LowerBound(tick);
  // Still needed after RecordSeen, as SetOwner and the size limit can forget a tick whose frame is
  // stored.
  if (i < m_store.Size() && m_store.At(i).key == tick) return -1;
  frame->AddRef();
  m_store.InsertAt(i, tick, frame);
  if (eos) ++m_nEos;
  m_nLastTick = tick;
  if (tick > m_nLargest) m_nLargest = tick;
  return 0;
}

bool CJBBuffer::IsEosAt(int32_t tick, bool remove) {
  int i = m_store.Find(tick);
  if (i < 0 || !(m_store.At(i).value->GetFlags() & DBF_EOS)) return false;
  if (remove) {
    CDatBuf* b = m_store.At(i).value;
    EraseStored(i);
    b->Release();
    int s = m_seen.Find(tick);
    if (s >= 0) m_seen.EraseAt(s);
  }
  return true;
}

int32_t CJBBuffer::NextAtOrAfter(int32_t tick, uint32_t* flags) const {
  if (m_store.Empty()) return -1;
  int i = m_store.LowerBound(tick);
  // Past the last tick the answer is the front: with 10 and 12 stored, 11 gives 12 and 13 gives
  // 10.
  if (i >= m_store.Size()) i = 0;
  if (flags) *flags = m_store.At(i).value->GetFlags();
  return m_store.At(i).key;
}

int CJBBuffer::RealSpan() const {
  int first = 0, last = m_store.Size() - 1;
  while (first <= last && (m_store.At(first).value->GetFlags() & DBF_EOS)) ++first;
  while (last >= first && (m_store.At(last).value->GetFlags() & DBF_EOS)) --last;
  return first <= last ? m_store.At(last).key - m_store.At(first).key + 1 : 0;
}

int CJBBuffer::Take(CDatBuf** out, int32_t tick) {
  int i = m_store.Find(tick);
  if (i < 0 || !out) return -1;
  *out = m_store.At(i).value;
  EraseStored(i);
  return 0;
}

int32_t CJBBuffer::PopFirst() {
  if (m_store.Empty()) return -2;
  DropFront();
  return m_store.Empty() ? -2 : m_store.At(0).key;
}

int CJBBuffer::ClearFullDelay(int stayCount) {
  // At 20 ms per frame this takes 100 entries; with stayCount 10 the loop then drops 90.
  if (m_nFrameMs == 0 || m_store.Size() * m_nFrameMs < 2000) return -1;
  LOGI("framework CJBBuffer::ClearFullDelay nStayCount=%d, size=%d\n", stayCount, m_store.Size());
  int n = 0;
  do {
    DropFront();
    ++n;
  } while (!m_store.Empty() && m_store.Size() > stayCount);
  return n;
}

int CJBBuffer::DropMs(int ms) {
  if (m_nFrameMs == 0 || ms <= 0) return -1;
  // Whole frames only: 50 ms at 20 ms per frame drops 2.
  int want = ms / m_nFrameMs, n = 0;
  while (n < want && !m_store.Empty()) {
    DropFront();
    ++n;
  }
  return n;
}

int CJBBuffer::DropSyncBefore(uint32_t time) {
  int n = 0;
  while (!m_store.Empty()) {
    CDatBuf* b = m_store.At(0).value;
    if (!(b->GetFlags() & kSyncFlag) || b->GetTs1() >= time) break;
    DropFront();
    ++n;
  }
  return n;
}

uint32_t CJBBuffer::GetSyncValue() {
  // The last known value stands when no real frame is left, or when no stored one has the flag.
  if (CountReal() == 0) return m_nSyncValue;
  for (int i = 0; i < m_store.Size(); ++i) {
    CDatBuf* b = m_store.At(i).value;
    if (b->GetFlags() & kSyncFlag) {
      m_nSyncValue = b->GetTs1();
      break;
    }
  }
  return m_nSyncValue;
}

bool CJBBuffer::ManyAfter(int32_t tick) const {
  if (m_store.Find(-1) >= 0) return true;
  return m_store.Size() - m_store.LowerBound(tick == INT32_MAX ? tick : tick + 1) >= 5;
}

void CJBBuffer::SetOwner(uint32_t sender) {
  // Another sender's ticks may repeat the old ones and would be refused as duplicates. Stored
  // frames stay.
  if (sender != m_nOwner) m_seen.Clear();
  m_nOwner = sender;
}

int CJBBuffer::Clear() {
  int n = m_store.Size();
  for (int i = 0; i < n; ++i) m_store.At(i).value->Release();
  m_store.Clear();
  m_nEos = 0;
  m_seen.Clear();
  // The largest tick is the stream's own: the next stream's ticks unwrap against theirs (a stale
  // one from before a wrap would hide the next wrap).
  m_nLargest = 0;
  m_nSyncValue = 0;
  m_bTypeChecked = false;
  return n;
}

void CJBDelay::Events::Add(uint32_t now) {
  if (count == 0) oldest = now;
  ++count;
  newest = now;
}

// Kind 0 records nothing and only runs the expiry: a list without events for over 15 s starts
// again from zero.
void CJBDelay::Note(int kind) {
  uint32_t now = platform::TickMs32();
  if (kind == kNoteArrival) m_arrivals.Add(now);
  if (kind == kNotePlayed) m_playouts.Add(now);
  for (Events* e : {&m_arrivals, &m_playouts}) {
    if (e->count && now - e->newest > 15000) *e = Events();
  }
}

int CJBDelay::ComputeTarget() {
  if (m_arrivals.count == 0) {
    m_nTarget = m_nDefault * 7 / 10;
    return m_nTarget;
  }
  // Both lists are counted over the same span: while the older of their oldest events is at most
  // 3000 ms old. (Each by its own oldest, the arrivals, which begin a moment after the playouts
  // when the packets after a start are lost, still counted after the playouts had aged out: a
  // whole list's count, read as the maximum delay.)
  const uint32_t now = platform::TickMs32();
  uint32_t age = 0;
  for (const Events* e : {&m_arrivals, &m_playouts}) {
    if (e->count && now - e->oldest > age) age = now - e->oldest;
  }
  const bool recent = age <= kRecentMs;
  int a = recent ? m_arrivals.count : 0;
  int p = recent ? m_playouts.count : 0;
  // 50 playouts against 42 arrivals give 8 frames. When the events are not recent both counts are
  // 0, which leaves the lower limit.
  int d = p > a ? p - a : a - p;
  int lo = m_nMin * 7 / 10;
  m_nTarget = d > lo ? d : lo;
  if (m_nTarget > m_nMax) m_nTarget = m_nMax;
  return m_nTarget;
}

int CJBDelay::GetTarget() const {
  if (m_points.Empty() || m_nFrameMs <= 0) return -1;
  int f = m_points.At(0).value / m_nFrameMs;
  int lo = m_nMin * 7 / 10;
  if (f < lo) f = lo;
  if (f > m_nMax) f = m_nMax;
  return f;
}

void CJBDelay::AddDelayPoint(int ms, bool restart) {
  if (restart) {
    ms = ms * 7 / 10;
    m_points.Clear();
  }
  if (ms == 0) ms = m_nFrameMs * m_nMin;
  // The negated time puts newer points first. A second point in the same millisecond takes the
  // next lower key, -1001 after -1000, and so still lands in front.
  int32_t key = -static_cast<int32_t>(platform::TickMs32());
  int i = m_points.LowerBound(key);
  while (i < m_points.Size() && m_points.At(i).key == key) {
    --key;
    i = m_points.LowerBound(key);
  }
  m_points.InsertAt(i, key, ms);
  if (m_points.Size() > kMaxPoints) m_points.EraseAt(m_points.Size() - 1);
}

void CJBDelay::ClearHistory() {
  m_arrivals = Events();
  m_playouts = Events();
}

void CJBDelay::SetLimits(int dflt, int minimum, int maximum, int frameMs) {
  m_nDefault = dflt;
  m_nMin = minimum;
  m_nMax = maximum;
  m_nFrameMs = frameMs;
}

// The limits are frame counts, rescaled to keep their time: 4 at 20 ms becomes 2 at 40 ms. All
// three need the old frame length, so it is replaced last.
void CJBDelay::SetFrameMs(int ms) {
  if (ms <= 0 || ms == m_nFrameMs) return;
  m_nMin = m_nMin * m_nFrameMs / ms;
  m_nDefault = m_nDefault * m_nFrameMs / ms;
  m_nMax = m_nMax * m_nFrameMs / ms;
  m_nFrameMs = ms;
}

}  // namespace ZorvanKiv
