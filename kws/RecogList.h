// The recogniser's small containers: a doubly linked list of pointers (DList: the decoder's active
// paths, oldest to newest), a singly linked list (SList), the phrase-text pool (MemManage) and the
// packing of three bytes into one integer (a word-edge triphone waiting for its context).
//
// A DList keeps the cells it removed and reuses them, so that a list whose length has settled
// allocates nothing. Allocation failures are logged (source "List" / "MemManage") and reported by
// a null cell, -1 or null.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kws {

template <class T>
class DList {
 public:
  struct Cell {
    T* data = nullptr;
    Cell* older = nullptr;  // null at the oldest cell
    Cell* newer = nullptr;  // null at the newest cell
  };

  DList() = default;
  DList(const DList&) = delete;
  DList& operator=(const DList&) = delete;
  ~DList() { Clear(); }

  Cell* Oldest() const { return m_oldest; }
  Cell* Newest() const { return m_newest; }
  int Count() const { return m_count; }

  Cell* AddNewest(T* data) {
    Cell* c = Take(data);
    if (!c) return nullptr;
    c->older = m_newest;
    if (m_newest) m_newest->newer = c;
    m_newest = c;
    if (!m_oldest) m_oldest = c;
    ++m_count;
    return c;
  }
  Cell* AddOldest(T* data) {
    Cell* c = Take(data);
    if (!c) return nullptr;
    c->newer = m_oldest;
    if (m_oldest) m_oldest->older = c;
    m_oldest = c;
    if (!m_newest) m_newest = c;
    ++m_count;
    return c;
  }
  // A new cell on the newer side of cell (the newest when cell was). 0, or -1 without memory.
  int InsertNewer(Cell* cell, T* data);
  // Unlinks the cell (kept for reuse); null does nothing.
  void Remove(Cell* cell);
  // Forgets every cell (data is the caller's) and frees the kept ones.
  void Clear();

 private:
  Cell* Take(T* data);

  Cell* m_newest = nullptr;
  Cell* m_oldest = nullptr;
  int m_count = 0;
  Cell* m_free = nullptr;  // removed cells, linked through newer
};

template <class T>
class SList {
 public:
  struct Cell {
    T* data = nullptr;
    Cell* next = nullptr;
  };

  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { Clear(); }

  Cell* Head() const { return m_head; }
  Cell* Tail() const { return m_tail; }
  int Count() const { return m_count; }
  Cell* AddHead(T* data);
  Cell* AddTail(T* data);
  // False (WARN line) for a cell that is not in this list.
  bool Remove(Cell* cell);
  void Clear();
  // Moves other's cells behind this list's tail; other is left empty.
  void Append(SList* other);

 private:
  Cell* m_head = nullptr;
  Cell* m_tail = nullptr;
  int m_count = 0;
};

// Phrase texts stored back to back in blocks of 10240 bytes; a stored text stays where it is
// until Clear.
class MemManage {
 public:
  static constexpr size_t kBlockSize = 10240;
  MemManage() = default;
  MemManage(const MemManage&) = delete;
  MemManage& operator=(const MemManage&) = delete;
  // The stored copy; null for a null text, a text of kBlockSize bytes or more, or no memory.
  const char* AddString(const char* text);
  void Clear();
  size_t Blocks() const { return m_blocks.size(); }

 private:
  std::vector<std::unique_ptr<char[]>> m_blocks;
  size_t m_used = kBlockSize;
};

inline void SplitTriple(int32_t value, int* b0, int* b1, int* b2) {
  *b0 = value & 0xFF;
  *b1 = (value >> 8) & 0xFF;
  *b2 = (value >> 16) & 0xFF;
}
inline int32_t JoinTriple(int b0, int b1, int b2) { return (b0 & 0xFF) | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16; }

void LogListAllocFailure(const char* what);

template <class T>
typename DList<T>::Cell* DList<T>::Take(T* data) {
  Cell* c = m_free;
  if (c) {
    m_free = c->newer;
  } else {
    c = new (std::nothrow) Cell;
    if (!c) {
      LogListAllocFailure("alloc the d-list node mem fail");
      return nullptr;
    }
  }
  c->data = data;
  c->older = c->newer = nullptr;
  return c;
}

template <class T>
int DList<T>::InsertNewer(Cell* cell, T* data) {
  if (!cell) return -1;
  Cell* c = Take(data);
  if (!c) return -1;
  c->older = cell;
  c->newer = cell->newer;
  if (cell->newer) cell->newer->older = c;
  cell->newer = c;
  if (m_newest == cell) m_newest = c;
  ++m_count;
  return 0;
}

template <class T>
void DList<T>::Remove(Cell* cell) {
  if (!cell) return;
  if (cell->older) cell->older->newer = cell->newer;
  if (cell->newer) cell->newer->older = cell->older;
  if (m_oldest == cell) m_oldest = cell->newer;
  if (m_newest == cell) m_newest = cell->older;
  --m_count;
  cell->data = nullptr;
  cell->older = nullptr;
  cell->newer = m_free;
  m_free = cell;
}

template <class T>
void DList<T>::Clear() {
  for (Cell* c = m_oldest; c;) {
    Cell* n = c->newer;
    delete c;
    c = n;
  }
  for (Cell* c = m_free; c;) {
    Cell* n = c->newer;
    delete c;
    c = n;
  }
  m_oldest = m_newest = m_free = nullptr;
  m_count = 0;
}

template <class T>
typename SList<T>::Cell* SList<T>::AddHead(T* data) {
  Cell* c = new (std::nothrow) Cell;
  if (!c) {
    LogListAllocFailure("alloc the list node mem fail at add in head");
    return nullptr;
  }
  c->data = data;
  c->next = m_head;
  m_head = c;
  if (!m_tail) m_tail = c;
  ++m_count;
  return c;
}

template <class T>
typename SList<T>::Cell* SList<T>::AddTail(T* data) {
  Cell* c = new (std::nothrow) Cell;
  if (!c) {
    LogListAllocFailure("alloc the list node mem fail at add in tail");
    return nullptr;
  }
  c->data = data;
  if (m_tail) m_tail->next = c;
  m_tail = c;
  if (!m_head) m_head = c;
  ++m_count;
  return c;
}

void LogListRemoveMiss();

template <class T>
bool SList<T>::Remove(Cell* cell) {
  if (!cell) return false;
  Cell* prev = nullptr;
  Cell* c = m_head;
  while (c && c != cell) {
    prev = c;
    c = c->next;
  }
  if (!c) {
    LogListRemoveMiss();
    return false;
  }
  (prev ? prev->next : m_head) = cell->next;
  if (m_tail == cell) m_tail = prev;
  delete cell;
  --m_count;
  return true;
}

template <class T>
void SList<T>::Clear() {
  for (Cell* c = m_head; c;) {
    Cell* n = c->next;
    delete c;
    c = n;
  }
  m_head = m_tail = nullptr;
  m_count = 0;
}

template <class T>
void SList<T>::Append(SList* other) {
  if (!other || other == this || !other->m_head) return;
  (m_tail ? m_tail->next : m_head) = other->m_head;
  m_tail = other->m_tail;
  m_count += other->m_count;
  other->m_head = other->m_tail = nullptr;
  other->m_count = 0;
}

}  // namespace kws
