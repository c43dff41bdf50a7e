#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

uint64_t FreeBytes(const std::string& folder) {
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) != 0) return 0;
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

namespace {

// Opens `path` with `flags` without waiting (O_NONBLOCK) and examines what it opened: the
// descriptor of a regular file, or -1 with *r saying why not. On success r->result is kOk and
// r->size the file's size; the descriptor is left blocking again.
int OpenRegularFd(const std::string& path, int flags, bool followLinks, FileRead* r) {
  *r = FileRead();
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW), 0644);
  if (fd < 0) {
    r->error = errno;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    r->result = FileRead::kCannotExamine;
    r->error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    r->result = FileRead::kNotRegular;
  } else {
    r->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    r->result = FileRead::kOk;
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

FileRead ReadRegularFile(const std::string& path, size_t maxBytes, bool followLinks, std::string* out) {
  FileRead r;
  out->clear();
  const int fd = OpenRegularFd(path, O_RDONLY, followLinks, &r);
  if (fd < 0) return r;
  if (r.size > maxBytes) {
    r.result = FileRead::kTooLarge;
  } else {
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

std::FILE* OpenRegularFile(const std::string& path, FileOpen how, bool followLinks, FileRead* why) {
  FileRead local;
  FileRead* r = why ? why : &local;
  const int flags = how == FileOpen::kRead ? O_RDONLY : O_WRONLY | O_CREAT;
  const int fd = OpenRegularFd(path, flags, followLinks, r);
  if (fd < 0) return nullptr;
  // A file to write is emptied only once it is known to be a regular file.
  if (how == FileOpen::kWrite && ::ftruncate(fd, 0) != 0) {
    r->result = FileRead::kCannotWrite;
    r->error = errno;
    ::close(fd);
    return nullptr;
  }
  if (how == FileOpen::kWrite) r->size = 0;
  std::FILE* f = ::fdopen(fd, how == FileOpen::kRead ? "rb" : "wb");
  if (!f) {
    r->result = FileRead::kNoMemory;
    r->error = errno;
    ::close(fd);
  }
  return f;
}

std::string FileReadReason(const FileRead& r, uint64_t maxBytes) {
  char buffer[128];
  const std::string error = r.error ? strerror_r(r.error, buffer, sizeof(buffer)) : "";
  switch (r.result) {
    case FileRead::kOk: return "";
    case FileRead::kCannotOpen: return "cannot be opened: " + error;
    case FileRead::kCannotExamine: return "cannot be examined: " + error;
    case FileRead::kNotRegular: return "not a regular file";
    case FileRead::kTooLarge: return "larger than " + std::to_string(maxBytes) + " bytes";
    case FileRead::kNoMemory: return "no memory for its " + std::to_string(r.size) + " bytes";
    case FileRead::kCannotRead: return "cannot be read: " + error;
    case FileRead::kShorter: return "shorter than its size";
    case FileRead::kCannotWrite: return "cannot be written: " + error;
  }
  return "cannot be read";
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
