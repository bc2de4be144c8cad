/*
 * Checks names byte by byte against a short ASCII list, and folders by type, owner and mode bits;
 * making a folder ends in that same folder check.
 */
#include "platform/pipe_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool IsValidPipeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxPipeName || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

int MakePrivateFolder(const std::string& path) {
  // EEXIST is also the answer for a file or a link at this path, so the check below decides.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return CheckPrivateFolder(path);
}

int CheckPrivateFolder(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) return EPERM;
  return 0;
}

}  // namespace platform
