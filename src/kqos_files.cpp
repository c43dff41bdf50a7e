// The saved QoS record files: names, writing, reading and removal.
#include "src/kqos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"
#include "src/proto/kqos_package.h"
#include "src/report_context.h"
#include "utils/src/log/log.h"

namespace zorvan {
namespace kqos_files {

// Defined with external linkage through the extern declaration in the header; without that, a
// namespace-scope const would be private to this source file.
const char* const kEngineFile = "Kiv";

namespace {

constexpr const char* kSuffix = ".ordl";
constexpr const char* kTempSuffix = ".tmp";
constexpr size_t kMaxEncodedName = 200;  // the file name stays far below the system's 255 bytes
// The hash text is "~" and 16 hex digits, 17 characters, so a shortened name has at most 180 + 17
// = 197 and stays within kMaxEncodedName.
constexpr size_t kEncodedPrefix = 180;   // what a long name keeps before its hash

bool EndsWith(const std::string& s, const std::string& tail) {
  // The comparison is strict, so a name that is nothing but the suffix does not match; the size
  // test also keeps the subtraction from wrapping on a short name.
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Plain ASCII ranges, so the result does not depend on the locale. "%" and "~" are not kept, so a
// room name cannot imitate an escape or the hash mark: a "%" in it becomes "%25".
bool Kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// FNV-1a, 64 bits.
uint64_t NameHash(const std::string& s) {
  // The hash becomes part of the file names, so other constants would give the same long room name
  // another file.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A regular file, not a link (lstat).
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One write may take only part of the bytes, so the loop continues from where it stopped. An
// interrupted call is repeated; a result of 0 counts as failure, otherwise the loop could spin
// without progress.
bool WriteAll(int fd, const uint8_t* bytes, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

// Reads one saved file whole into `out`: false (logged) when it cannot be opened or read, is
// empty, or is larger than one record.
bool ReadSavedFile(const std::string& path, std::string* out) {
  // A link under a record's name is not followed: the folder holds only what the saver wrote.
  const platform::FileRead r = platform::ReadRegularFile(path, kKqosPackageBytes, false, out);
  switch (r.result) {
    case platform::FileRead::kOk:
      // An empty file is read without an error, so emptiness has to be tested separately from the
      // read result.
      if (!out->empty()) return true;
      LOGE("##### ReportKqosFile failed, the file is empty, %s", path.c_str());
      return false;
    case platform::FileRead::kCannotOpen:
      LOGE("##### ReportKqosFile failed, fopen failed, %s", path.c_str());
      return false;
    case platform::FileRead::kCannotExamine:
    case platform::FileRead::kNotRegular:
      LOGE("##### ReportKqosFile failed, not a regular file, %s", path.c_str());
      return false;
    case platform::FileRead::kTooLarge:
      // The saver writes one package of at most one record's size: this file came from elsewhere.
      LOGE("##### ReportKqosFile failed, %llu bytes are more than one record, %s", static_cast<unsigned long long>(r.size),
           path.c_str());
      return false;
    default:
      LOGE("##### ReportKqosFile failed, fread failed, %s", path.c_str());
      return false;
  }
}

// For files that are dropped unsent: unlike RemoveFile it makes no existence check and returns
// nothing, since the caller carries on either way.
void RemoveQuietly(const std::string& path, const char* what) {
  if (::unlink(path.c_str()) == 0) {
    LOGI("##### RoomAgent::RemoveFile %s, file:%s", what, path.c_str());
  } else {
    // errno is copied first because later calls, the logging included, may overwrite it.
    const int err = errno;
    LOGE("##### RoomAgent::RemoveFile remove kqos file failed, err:%d, errmsg:%s, file:%s", err, strerror(err),
         path.c_str());
  }
}

}  // namespace

std::string QosFolderPath() {
  // The path is asked for on each call and not cached, so a changed context takes effect at the
  // next call.
  const std::string folder = ReportContext::Get().GetTexts().kqosPath;
  if (folder.empty()) return folder;
  if (!platform::DirExists(folder) && !platform::MakeDirs(folder)) {
    NV_LOG_FIRST(20, 5, "##### QosFolderPath cannot create dir %s", folder.c_str());
    return std::string();
  }
  return folder;
}

// Works on bytes, not characters: "a/b" gives "Room_a%2Fb", and a three-byte UTF-8 character takes
// nine characters of the name.
std::string RoomFileName(const std::string& roomName) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  size_t cut = 0;  // the length of the longest whole prefix within kEncodedPrefix
  for (unsigned char c : roomName) {
    if (Kept(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
    // Measured only after a byte is completely written, so the cut never splits an escape: at 179
    // characters a following "%2F" makes 182, and cut stays at 179.
    if (encoded.size() <= kEncodedPrefix) cut = encoded.size();
  }
  // Names of 181 to 200 encoded characters stay whole; the cut counts only beyond that. The hash
  // covers the original name, so long names that share their first 180 characters still end
  // differently unless their hashes collide.
  if (encoded.size() > kMaxEncodedName) {
    char hash[24];
    snprintf(hash, sizeof(hash), "~%016llx", static_cast<unsigned long long>(NameHash(roomName)));
    encoded = encoded.substr(0, cut) + hash;
  }
  return "Room_" + encoded;
}

std::string FilePath(const std::string& folder, const std::string& name) {
  return platform::JoinPath(folder, name + kSuffix);
}

bool FileExists(const std::string& folder, const std::string& name) { return IsRegularFile(FilePath(folder, name)); }

bool SaveKqos(const std::string& folder, const std::string& name, const uint8_t* bytes, uint32_t length) {
  // A record of length 0 is refused here because ReadSavedFile would reject the empty file at the
  // next start.
  if (folder.empty() || bytes == nullptr || length == 0) return false;
  const std::string path = FilePath(folder, name);
  const std::string temp = path + kTempSuffix;
  ::unlink(temp.c_str());  // a temporary left by a crash, or anything put in its place
  // O_EXCL makes the open fail if something appears under the temporary name after the unlink, a
  // link included. O_CLOEXEC keeps the descriptor out of programs the process may execute.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes, length);
  // The close runs even after a failed write, so the descriptor is not leaked. Its result counts
  // too, since a delayed write error may show up only here.
  const bool closed = ::close(fd) == 0;
  // The rename comes last and only after a complete write: it replaces the old record in one step,
  // so a failure before it leaves the previous file as it was.
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    NV_LOG_FIRST(20, 5, "##### RoomAgent::SaveKqos save qos file failed, err:%d, errmsg:%s, file:%s", err,
                 strerror(err), path.c_str());
    ::unlink(temp.c_str());
    return false;
  }
  LOGD("##### RoomAgent::SaveKqos save qos file succeed, file:%s", path.c_str());
  return true;
}

bool RemoveFile(const std::string& path) {
  // The separate check lets the log tell a missing file from one that could not be deleted.
  if (::access(path.c_str(), F_OK) != 0) {
    const int err = errno;
    LOGE("##### RoomAgent::RemoveFile access qos file failed, err:%d, errmsg:%s, file:%s", err, strerror(err),
         path.c_str());
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    const int err = errno;
    LOGE("##### RoomAgent::RemoveFile remove kqos file failed, err:%d, errmsg:%s, file:%s", err, strerror(err),
         path.c_str());
    return false;
  }
  LOGI("##### RoomAgent::RemoveFile remove kqos file succeed, file:%s", path.c_str());
  return true;
}

// Runs in two passes, first listing the names and then reading and deleting. Records are appended
// to `out`; what it already holds stays.
bool TakeSavedRecords(std::vector<SavedRecord>* out) {
  const std::string folder = QosFolderPath();
  if (folder.empty()) {
    LOGE("##### CheckKqosPath kqos path is empty");
    return false;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    LOGE("##### CheckKqosPath cannot find dir");
    return false;
  }
  std::vector<std::string> records;
  std::vector<std::string> temporaries;
  // Names are only collected here; files are deleted after the directory is closed, so the listing
  // is not disturbed by its own removals.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string path = platform::JoinPath(folder, name);
    if (EndsWith(name, kSuffix) && IsRegularFile(path)) {
      // The two tests cannot both match: "x.ordl.tmp" ends in ".tmp" and therefore fails the first
      // one.
      records.push_back(path);
    } else if (EndsWith(name, std::string(kSuffix) + kTempSuffix) && IsRegularFile(path)) {
      temporaries.push_back(path);
    }
  }
  ::closedir(dir);
  for (size_t i = 0; i < records.size(); ++i) {
    // With 23 files, indexes 0 to 19 are read and 20 to 22 removed. A file that is refused when
    // read still uses up one of the 20 places.
    if (static_cast<int>(i) >= kMaxSavedFiles) {
      RemoveQuietly(records[i], "MAX reach, remove kqos file succeed");
      continue;
    }
    SavedRecord record;
    record.path = records[i];
    // The move may empty record.path, which is why the deletion below uses records[i].
    if (ReadSavedFile(record.path, &record.bytes)) out->push_back(std::move(record));
    RemoveFile(records[i]);  // sent or not, a file is taken once
  }
  for (const std::string& path : temporaries) RemoveQuietly(path, "remove unfinished kqos file succeed");
  return true;
}

}  // namespace kqos_files
}  // namespace zorvan
