// Folders and paths, and the reading of a small file whole from a path the library does not
// choose. The base folder (platform/seam.h) stands for the game executable's folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Folder of the running executable, without a trailing "/".
std::string ExecutableDir();
// a + "/" + b, without doubling the separator; either side may be empty.
std::string JoinPath(const std::string& a, const std::string& b);
// Creates the folder and its parents; true when it exists afterwards.
bool MakeDirs(const std::string& path);
bool FileExists(const std::string& path);
bool DirExists(const std::string& path);
// Bytes the volume holding `folder` offers to this process; 0 when the query fails.
uint64_t FreeBytes(const std::string& folder);

// What ReadRegularFile found: the result, errno for the open, examine and read failures, and the
// file's size once it was examined.
struct FileRead {
  enum Result { kOk, kCannotOpen, kCannotExamine, kNotRegular, kTooLarge, kNoMemory, kCannotRead, kShorter, kCannotWrite };
  Result result = kCannotOpen;
  int error = 0;
  uint64_t size = 0;
};
// Reads the file at `path` whole into *out. Only a regular file of at most maxBytes is read, and
// opening never waits: a FIFO, a device or a folder under the name is refused at once (opened
// without blocking, then examined). With followLinks false a symbolic link as the path's last
// part is refused too (kCannotOpen, ELOOP). *out holds the file on kOk and is empty otherwise.
FileRead ReadRegularFile(const std::string& path, size_t maxBytes, bool followLinks, std::string* out);

// Opens the regular file at `path` as a stream, for reading, or for writing (created 0644 when
// missing, emptied when it is a regular file). Opening never waits, as for ReadRegularFile: a FIFO,
// a device or a folder under the name is refused at once and left as it was. Returns nullptr with
// *why (when given) saying why; on success why->size is the size of the file as opened (0 for
// writing). The caller closes the stream with fclose.
enum class FileOpen { kRead, kWrite };
std::FILE* OpenRegularFile(const std::string& path, FileOpen how, bool followLinks, FileRead* why);

// Why a file was refused, in a few words for a log line ("not a regular file", "cannot be opened:
// No such file or directory", "larger than <maxBytes> bytes"); empty for kOk.
std::string FileReadReason(const FileRead& r, uint64_t maxBytes);

}  // namespace platform
