// Named shared memory on POSIX shared memory objects ("/<name>"), the stand-in for a named file
// mapping on the paging file. The object is made for the current user only (mode 0600); an
// existing one of another owner is refused. The name goes away when the object that created it
// closes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

class SharedMemoryRegion {
 public:
  SharedMemoryRegion() = default;
  ~SharedMemoryRegion();  // closes
  SharedMemoryRegion(const SharedMemoryRegion&) = delete;
  SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;

  // Creates, or opens when it exists, the object of that name with at least size bytes. False
  // for an empty name, one with '/' or longer than 200 characters, a size of 0, an object that
  // belongs to another user, or when the system refuses.
  bool Create(const char* name, uint32_t size);
  // Maps the object read-write; null when it cannot be mapped. Repeated calls return the view.
  void* Map();
  void Close();

  bool IsOpen() const { return m_fd >= 0; }
  bool CreatedHere() const { return m_created; }
  void* View() const { return m_view; }
  size_t Size() const { return m_size; }

 private:
  int m_fd = -1;
  bool m_created = false;
  void* m_view = nullptr;
  size_t m_size = 0;
  char m_name[208] = {};
};

}  // namespace platform
