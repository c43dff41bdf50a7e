// The engine's named shared memory: a mapping with its view, and the debugging block that the
// utility thread holds.
#pragma once
#include <cstdint>

#include "platform/shared_memory.h"

namespace ZorvanKiv {

// A named shared-memory block: the mapping and its view.
class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory() { Close(); }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // False when the mapping cannot be made; true otherwise, also when no view could be mapped
  // (the caller tests GetView).
  bool Open(const char* name, uint32_t size);
  void Close();
  void* GetView() const { return m_region.View(); }

 private:
  platform::SharedMemoryRegion m_region;
};

// The engine's named shared-memory block, present while the utility thread lives. Its 332 bytes
// are neither written nor read.
class SharedMemoryBlock {
 public:
  static constexpr const char* kName = "AudioEngineShareMem";
  static constexpr uint32_t kSize = 332;

  SharedMemoryBlock();
  ~SharedMemoryBlock();
  SharedMemoryBlock(const SharedMemoryBlock&) = delete;
  SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

  void* GetView() const { return m_pView; }
  uint32_t GetOwnerPid() const { return m_uOwnerPid; }

 private:
  void* m_pView = nullptr;
  uint32_t m_uOwnerPid = 0;
  SharedMemory m_mem;
};

}  // namespace ZorvanKiv
