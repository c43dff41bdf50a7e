#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

namespace platform {

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool aSlash = a.back() == '/';
  bool bSlash = b.front() == '/';
  if (aSlash && bSlash) return a + b.substr(1);
  if (aSlash || bSlash) return a + b;
  return a + "/" + b;
}

bool DirExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileRead ReadRegularFile(const std::string& path, size_t maxBytes, bool followLinks, std::string* out) {
  FileRead r;
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st;
  const bool examined = ::fstat(fd, &st) == 0;
  if (examined) r.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (!examined) {
    r.result = FileRead::kCannotExamine;
    r.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    r.result = FileRead::kNotRegular;
  } else if (r.size > maxBytes) {
    r.result = FileRead::kTooLarge;
  } else {
    r.result = FileRead::kOk;
    try {
      out->resize(static_cast<size_t>(r.size));
    } catch (const std::bad_alloc&) {
      r.result = FileRead::kNoMemory;
    }
    size_t done = 0;
    while (r.result == FileRead::kOk && done < out->size()) {
      const ssize_t n = ::read(fd, &(*out)[done], out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.result = FileRead::kCannotRead;
        r.error = errno;
      } else if (n == 0) {
        r.result = FileRead::kShorter;
      } else {
        done += static_cast<size_t>(n);
      }
    }
    if (r.result != FileRead::kOk) std::string().swap(*out);
  }
  ::close(fd);
  return r;
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  if (DirExists(path)) return true;
  size_t pos = 0;
  while (true) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (!part.empty() && !DirExists(part)) {
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (pos == std::string::npos) break;
  }
  return DirExists(path);
}

}  // namespace platform
