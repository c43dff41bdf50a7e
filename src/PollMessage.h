// The record that result handlers push on whatever thread produced a result, and the locked
// first-in-first-out queue from which the game's thread takes them in Poll.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "platform/critical_section.h"

namespace nimbrel_voice {

class PollMessage {
 public:
  PollMessage() = default;
  PollMessage(const PollMessage& other);
  PollMessage& operator=(const PollMessage& other);
  PollMessage(PollMessage&& other) noexcept;
  PollMessage& operator=(PollMessage&& other) noexcept;
  ~PollMessage() { Clear(); }

  // Copies the bytes in; the block is reused when it is large enough. False (no data) when the
  // block cannot be allocated.
  bool SetData(const void* bytes, int32_t length);
  void Clear();

  const uint8_t* Data() const { return m_length > 0 ? m_data : nullptr; }
  int32_t DataLength() const { return m_length; }

  int32_t what = 0;  // message code 1..33; -1 for none in the buffer poll
  int32_t arg1 = 0;  // mostly a completion code
  int32_t arg2 = 0;
  std::string text;
  // Set when the buffer poll has already treated the message and put it back because the
  // caller's buffer was too small: the next buffer poll writes it as it stands.
  bool bridgeReady = false;

 private:
  uint8_t* m_data = nullptr;  // C heap block owned by the message
  int32_t m_length = 0;
  int32_t m_capacity = 0;
};

class CLockedQueue {
 public:
  CLockedQueue() = default;
  CLockedQueue(const CLockedQueue&) = delete;
  CLockedQueue& operator=(const CLockedQueue&) = delete;

  // Appends a deep copy; callable from any thread. Always true.
  bool Push(const PollMessage& message);
  // Puts a message back at the head (the consumer's own message that it could not deliver).
  void PushFront(const PollMessage& message);
  bool IsEmpty();
  // Moves the oldest message into out; false when the queue is empty.
  bool Pop(PollMessage& out);
  size_t Size();

 private:
  platform::GuardedSection m_lock{true};
  std::deque<PollMessage> m_messages;
};

}  // namespace nimbrel_voice
