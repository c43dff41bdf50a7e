// The jitter buffer's frame store and delay estimator.
//
// CJBBuffer keeps the received frames of one sender ordered by frame tick, remembers recently
// seen ticks to refuse duplicates and offers the lookups and front removals of the playout
// logic. CJBDelay records when frames arrive and when they are played (the jitter buffer notes a
// concealed frame as played only when it turns up late), remembers the delays chosen at each
// reset and derives the fill level (frames) the jitter buffer waits for.
// Neither has a lock: the jitter buffer calls them under its own.
//
// Frames mostly arrive in order and leave from the front, so both ordered sets are sorted rings
// that grow by doubling and then allocate nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/src/framework/dat_buf.h"

namespace ZorvanKiv {

// Entries sorted by a signed 32-bit key in a growable ring: insertion at the back and removal at
// the front are constant time; lookups are binary searches.
template <typename V>
class SortedRing {
 public:
  struct Entry {
    int32_t key;
    V value;
  };
  int Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  Entry& At(int i) { return m_data[(m_head + i) & m_mask]; }
  const Entry& At(int i) const { return m_data[(m_head + i) & m_mask]; }
  // Index of the first entry whose key is >= key (Size() when none).
  int LowerBound(int32_t key) const {
    int lo = 0, hi = m_count;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (At(mid).key < key) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  int Find(int32_t key) const {
    int i = LowerBound(key);
    return (i < m_count && At(i).key == key) ? i : -1;
  }
  // Inserts before index i (the caller keeps the order).
  void InsertAt(int i, int32_t key, const V& value) {
    if (m_count == static_cast<int>(m_data.size())) Grow();
    for (int k = m_count; k > i; --k) At(k) = At(k - 1);
    At(i) = Entry{key, value};
    ++m_count;
  }
  void EraseAt(int i) {
    if (i < m_count / 2) {
      for (int k = i; k > 0; --k) At(k) = At(k - 1);
      m_head = (m_head + 1) & m_mask;
    } else {
      for (int k = i; k < m_count - 1; ++k) At(k) = At(k + 1);
    }
    --m_count;
  }
  void Clear() { m_head = m_count = 0; }

 private:
  void Grow() {
    // 256 entries first (5 s of 20 ms frames): a jitter buffer in use does not grow again.
    std::vector<Entry> bigger(m_data.empty() ? 256 : m_data.size() * 2);
    for (int k = 0; k < m_count; ++k) bigger[k] = At(k);
    m_data.swap(bigger);
    m_head = 0;
    m_mask = static_cast<int>(m_data.size()) - 1;
  }
  std::vector<Entry> m_data;
  int m_head = 0;
  int m_count = 0;
  int m_mask = 0;
};

class CJBBuffer {
 public:
  static constexpr int kSeenLimit = 150;

  CJBBuffer() = default;
  ~CJBBuffer();
  CJBBuffer(const CJBBuffer&) = delete;
  CJBBuffer& operator=(const CJBBuffer&) = delete;

  // Stores a frame (with a reference) under tick; a tick below 1 (end-of-stream entries) is
  // placed 30 ticks after the last inserted one. 0, or -1 for null, a seen or stored tick.
  int Insert(CDatBuf* frame, int32_t tick);
  // False (a duplicate) when the tick was seen; else remembers it.
  bool RecordSeen(int32_t tick, uint32_t flags);
  bool WasSeen(int32_t tick) const { return m_seen.Find(tick) >= 0; }
  bool HasTick(int32_t tick) const { return m_store.Find(tick) >= 0; }
  // True for an end-of-stream entry at tick (which `remove` takes out of store and seen set).
  bool IsEosAt(int32_t tick, bool remove);
  int32_t FirstTick() const { return m_store.Empty() ? -1 : m_store.At(0).key; }
  int Size() const { return m_store.Size(); }
  int CountReal() const { return m_store.Size() - m_nEos; }
  // Ticks from the first real entry to the last one, both counted (0 without real entries).
  int RealSpan() const;
  bool HasEos() const { return m_nEos > 0; }
  bool FirstIsEos() const { return !m_store.Empty() && m_store.At(0).value->GetFlags() == DBF_EOS; }
  // First stored tick >= tick (else the first stored tick) with its flags; -1 when empty.
  int32_t NextAtOrAfter(int32_t tick, uint32_t* flags) const;
  // Moves the entry with exactly that tick (and its reference) to *out: 0, or -1.
  int Take(CDatBuf** out, int32_t tick);
  // Drops the first entry: the new first tick, or -2 when the store is or becomes empty.
  int32_t PopFirst();
  // With 2000 ms or more stored: drops from the front (at least one) down to stayCount entries.
  int ClearFullDelay(int stayCount);
  int DropMs(int ms);
  int DropSyncBefore(uint32_t time);
  uint32_t GetSyncValue();
  bool ManyAfter(int32_t tick) const;
  void SetOwner(uint32_t sender);
  int Clear();

  void SetFrameMs(int ms) { m_nFrameMs = ms; }
  int GetFrameMs() const { return m_nFrameMs; }
  int32_t LargestTick() const { return m_nLargest; }
  uint32_t Duplicates() const { return m_nDuplicates; }

 private:
  void DropFront();
  void EraseStored(int index);

  SortedRing<CDatBuf*> m_store;
  SortedRing<uint32_t> m_seen;
  int m_nEos = 0;
  uint32_t m_nDuplicates = 0;
  int32_t m_nLastTick = 0;
  int32_t m_nLargest = 0;
  int m_nFrameMs = 20;
  uint32_t m_nSyncValue = 0;
  uint32_t m_nOwner = 0;
  bool m_bTypeChecked = false;
};

class CJBDelay {
 public:
  enum NoteKind { kNoteExpiry = 0, kNoteArrival = 1, kNotePlayed = 2 };
  static constexpr int kMaxPoints = 32;

  void Note(int kind);
  int ComputeTarget();
  // Frames from the newest delay point within the limits; -1 without points.
  int GetTarget() const;
  void AddDelayPoint(int ms, bool restart);
  void ClearHistory();
  void SetLimits(int dflt, int minimum, int maximum, int frameMs);
  void SetFrameMs(int ms);

  int GetMin() const { return m_nMin; }
  int GetMax() const { return m_nMax; }
  int GetDefault() const { return m_nDefault; }
  int GetFrameMs() const { return m_nFrameMs; }

 private:
  // An event list reduced to what the estimate reads: how many, the oldest and the newest time.
  struct Events {
    int count = 0;
    uint32_t oldest = 0;
    uint32_t newest = 0;
    void Add(uint32_t now);
  };
  static constexpr uint32_t kRecentMs = 3000;  // the span of events the target is computed from
  Events m_arrivals;
  Events m_playouts;
  int m_nTarget = 20;
  int m_nMin = 4;
  int m_nMax = 100;
  int m_nDefault = 20;
  int m_nFrameMs = 20;
  SortedRing<int> m_points;  // key -(time), newest first
};

}  // namespace ZorvanKiv
