/*
 * Finds the data folder, builds paths under it, and creates or deletes directory trees through
 * direct POSIX calls. Path splitting and joining work on text alone, while the other helpers ask
 * the system. The data folder falls back on the executable's path with its last component cut off,
 * and directory creation uses the same cutting to climb towards an existing ancestor. Deletion
 * instead works downwards through open directory descriptors, emptying each level before removing
 * it.
 */
#include "common/base/file_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace base {

namespace {

// stat follows links, so a link to a directory counts as a directory here.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Deletes what it can of the contents of the open directory dir_fd (and
// closes it); the caller removes the directory itself, which fails if
// anything was left. Entries are opened relative to their parent with
// O_NOFOLLOW, so a link swapped in never leads outside the tree.
void DeleteDirectoryContents(int dir_fd) {
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    // fdopendir takes over the descriptor only on success; after that closedir releases it.
    close(dir_fd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    // Unlinking comes first, so files and links are never opened. EISDIR or EPERM may mean a
    // directory, which is then tried as one; after other errors the entry is left.
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0 ||
        (errno != EISDIR && errno != EPERM)) {
      continue;
    }
    const int child = openat(dirfd(dir), entry->d_name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0)
      continue;
    DeleteDirectoryContents(child);
    unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR);
  }
  closedir(dir);
}

}  // namespace

std::string GetModuleFilePath() {
  // The link's length is not known beforehand; grow until it fits.
  std::vector<char> buffer(256);
  while (buffer.size() <= (1u << 20)) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return std::string();
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // may hold a partial path and is retried at double size.
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
  return std::string();
}

std::string ParentDirectory(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/')
    --end;
  if (end == 0)
    return path.empty() ? "." : "/";
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string_view::npos)
    return ".";
  // Drops repeated separators too: "/a//b/" gives "/a", not "/a/".
  size_t parent_end = slash;
  while (parent_end > 0 && path[parent_end - 1] == '/')
    --parent_end;
  if (parent_end == 0)
    return "/";
  return std::string(path.substr(0, parent_end));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty())
    return std::string(name);
  std::string result(dir);
  if (result.back() != '/')
    result.push_back('/');
  result.append(name);
  return result;
}

std::string DataDirectory() {
  const char* data_dir = std::getenv("SCADA_DATA_DIR");
  if (data_dir != nullptr && data_dir[0] != '\0')
    return data_dir;
  // If the executable's path cannot be read, the empty string becomes ".", the working directory.
  return ParentDirectory(GetModuleFilePath());
}

std::string ModuleRelativePath(std::string_view name) {
  return JoinPath(DataDirectory(), name);
}

bool CreateDirectoryRecursive(std::string_view path) {
  std::string dir(path);
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  if (dir.empty() || dir.size() >= PATH_MAX)
    return false;
  // Walk up to the nearest folder that exists, then create downwards.
  std::vector<std::string> missing;
  for (std::string current = dir; !IsDirectory(current);) {
    missing.push_back(current);
    std::string parent = ParentDirectory(current);
    // "/" and "." are their own parents, so the climb must stop there.
    if (parent == current)
      break;
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is tolerated because another process may create the folder first; the final check
    // rejects a plain file of that name.
    if (mkdir(it->c_str(), 0755) != 0 && errno != EEXIST)
      return false;
  }
  return IsDirectory(dir);
}

bool DeletePath(std::string_view path, bool tree) {
  if (path.empty() || path.size() >= PATH_MAX)
    return false;
  const std::string name(path);
  struct stat st;
  // lstat looks at the link itself, so a link to a directory is unlinked below and its target
  // stays.
  if (lstat(name.c_str(), &st) != 0)
    return errno == ENOENT;
  if (!S_ISDIR(st.st_mode))
    return unlink(name.c_str()) == 0 || errno == ENOENT;
  if (!tree)
    return false;
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT;
  DeleteDirectoryContents(fd);
  return rmdir(name.c_str()) == 0 || errno == ENOENT;
}

}  // namespace base
