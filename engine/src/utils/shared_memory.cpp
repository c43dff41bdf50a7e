/*
 * Creates and maps a named region through the platform layer. The block opens its fixed region on
 * construction, and its view stays null when that fails.
 */
#include "engine/src/utils/shared_memory.h"

#include <unistd.h>

namespace ZorvanKiv {

bool SharedMemory::Open(const char* name, uint32_t size) {
  Close();
  if (!m_region.Create(name, size)) return false;
  m_region.Map();
  return true;
}

void SharedMemory::Close() { m_region.Close(); }

SharedMemoryBlock::SharedMemoryBlock() : m_uOwnerPid(static_cast<uint32_t>(getpid())) {
  if (m_mem.Open(kName, kSize)) m_pView = m_mem.GetView();
}

SharedMemoryBlock::~SharedMemoryBlock() {
  m_pView = nullptr;
  m_uOwnerPid = 0;
  m_mem.Close();
}

}  // namespace ZorvanKiv
