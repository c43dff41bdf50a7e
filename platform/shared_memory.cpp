#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

SharedMemoryRegion::~SharedMemoryRegion() { Close(); }

bool SharedMemoryRegion::Create(const char* name, uint32_t size) {
  Close();
  if (!name || !*name || std::strchr(name, '/') || std::strlen(name) > 200 || size == 0)
    return false;
  std::snprintf(m_name, sizeof m_name, "/%s", name);
  int fd = shm_open(m_name, O_RDWR | O_CREAT | O_EXCL, 0600);
  bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = shm_open(m_name, O_RDWR, 0600);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
      (static_cast<uint64_t>(st.st_size) < size && ftruncate(fd, size) != 0)) {
    close(fd);
    if (created) shm_unlink(m_name);
    return false;
  }
  m_fd = fd;
  m_created = created;
  m_size = static_cast<uint64_t>(st.st_size) > size ? static_cast<size_t>(st.st_size) : size;
  return true;
}

void* SharedMemoryRegion::Map() {
  if (m_view || m_fd < 0) return m_view;
  void* p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
  m_view = p == MAP_FAILED ? nullptr : p;
  return m_view;
}

void SharedMemoryRegion::Close() {
  if (m_view) munmap(m_view, m_size);
  m_view = nullptr;
  if (m_fd >= 0) {
    close(m_fd);
    if (m_created) shm_unlink(m_name);
  }
  m_fd = -1;
  m_created = false;
  m_size = 0;
}

}  // namespace platform
