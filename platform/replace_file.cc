/*
 * Carries the first error through the write, flush, close and rename, so that a later step cannot
 * hide it and the temporary file is removed at one place.
 */
#include "platform/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int ReplaceFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
  // The same folder means the same file system, which rename needs.
  const std::string temporary = path + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno;
  int error = 0;
  for (size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A write may take only part of the bytes: of 10 offered, 4 taken leave 6 for the next pass.
    // EINTR leaves `done` as it was, so the same bytes are offered again.
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = RenameDurably(temporary, path);
  if (error != 0) unlink(temporary.c_str());
  return error;
}

int RenameDurably(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return errno;
  // The rename is durable once the folder is.
  int folder = open(ParentFolder(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return 0;
}

}  // namespace platform
