/*
 * Implements a message that owns a byte block on the C heap, and a queue that hands such messages
 * between threads under one lock. Push and PushFront copy a message deeply, while Pop moves it
 * out, so the bytes are copied once on their way through the queue and the block is freed by the
 * message that holds it last.
 */
#include "src/PollMessage.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace nimbrel_voice {

PollMessage::PollMessage(const PollMessage& other)
    : what(other.what), arg1(other.arg1), arg2(other.arg2), text(other.text), bridgeReady(other.bridgeReady) {
  SetData(other.m_data, other.m_length);
}

PollMessage& PollMessage::operator=(const PollMessage& other) {
  if (this == &other) return *this;
  what = other.what;
  arg1 = other.arg1;
  arg2 = other.arg2;
  text = other.text;
  bridgeReady = other.bridgeReady;
  // An empty source also gives up this message's old block, which SetData alone would keep.
  if (other.m_data && other.m_length > 0) {
    SetData(other.m_data, other.m_length);
  } else {
    std::free(m_data);
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
  }
  return *this;
}

// The members' default values are set first, so the Clear inside the assignment frees a null
// pointer, which does nothing.
PollMessage::PollMessage(PollMessage&& other) noexcept { *this = std::move(other); }

PollMessage& PollMessage::operator=(PollMessage&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  what = other.what;
  arg1 = other.arg1;
  arg2 = other.arg2;
  text.swap(other.text);
  bridgeReady = other.bridgeReady;
  std::swap(m_data, other.m_data);
  std::swap(m_length, other.m_length);
  std::swap(m_capacity, other.m_capacity);
  other.Clear();
  return *this;
}

bool PollMessage::SetData(const void* bytes, int32_t length) {
  // Empty input leaves the block and its capacity for reuse; Data() answers null because the
  // length is zero.
  if (!bytes || length <= 0) {
    m_length = 0;
    return true;
  }
  if (length > m_capacity) {
    void* grown = std::realloc(m_data, static_cast<size_t>(length));
    if (!grown) {
      // A failed realloc leaves the old block allocated, so it is freed here.
      std::free(m_data);
      m_data = nullptr;
      m_length = 0;
      m_capacity = 0;
      return false;
    }
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = length;
  }
  std::memmove(m_data, bytes, static_cast<size_t>(length));
  m_length = length;
  return true;
}

void PollMessage::Clear() {
  what = arg1 = arg2 = 0;
  // Swapping with a temporary gives the string's memory back, where clear() may keep it.
  std::string().swap(text);
  bridgeReady = false;
  std::free(m_data);
  m_data = nullptr;
  m_length = 0;
  m_capacity = 0;
}

bool CLockedQueue::Push(const PollMessage& message) {
  PollMessage copy(message);  // the copy (and its allocation) outside the lock
  platform::GuardedLock lock(m_lock);
  m_messages.push_back(std::move(copy));
  return true;
}

void CLockedQueue::PushFront(const PollMessage& message) {
  PollMessage copy(message);
  platform::GuardedLock lock(m_lock);
  m_messages.push_front(std::move(copy));
}

bool CLockedQueue::IsEmpty() {
  platform::GuardedLock lock(m_lock);
  return m_messages.empty();
}

size_t CLockedQueue::Size() {
  platform::GuardedLock lock(m_lock);
  return m_messages.size();
}

bool CLockedQueue::Pop(PollMessage& out) {
  PollMessage front;
  {
    platform::GuardedLock lock(m_lock);
    if (m_messages.empty()) return false;
    front = std::move(m_messages.front());
    m_messages.pop_front();
  }
  // Done outside the lock, as it frees whatever block out held before.
  out = std::move(front);
  return true;
}

}  // namespace nimbrel_voice
