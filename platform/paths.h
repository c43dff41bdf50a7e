// Folders and paths. The base folder (platform/seam.h) stands for the game executable's folder.
#pragma once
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

}  // namespace platform
