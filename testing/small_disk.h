// A small file system of a test's own, for what a full disk does: a tmpfs
// mounted on a new folder for the life of the object, and a file that fills
// it up (or empty files that take every inode left) and goes again. Mounting takes the right to (root, or a namespace of
// the test's own); where no mount can be made, mounted() is false, error()
// says why, and the test skips. Header-only, on POSIX and Linux alone.
//
// Thread contract: the test's thread.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace test_support {

class ScopedSmallDisk {
 public:
  // Makes the folder `path` (its parent must exist) and mounts a tmpfs of
  // `size` (as mount(8) takes it: "16m") there, with room for `inodes`
  // files and folders (0: tmpfs's own bound).
  explicit ScopedSmallDisk(std::string path, const std::string& size = "16m", int inodes = 0)
      : path_(std::move(path)) {
    std::string options = "size=" + size;
    if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
    if (mkdir(path_.c_str(), 0700) != 0 ||
        mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ScopedSmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  ScopedSmallDisk(const ScopedSmallDisk&) = delete;
  ScopedSmallDisk& operator=(const ScopedSmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  // Takes every block left with a file of its own; false when that file
  // cannot be made.
  bool Fill() {
    const int fd = open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(64 * 1024, 'x');
    size_t size = block.size();
    for (;;) {
      const ssize_t written = write(fd, block.data(), size);
      if (written > 0 || (written < 0 && errno == EINTR)) continue;
      // The last blocks one page at a time.
      if (size == 4096) break;
      size = 4096;
    }
    close(fd);
    return true;
  }
  // Takes every inode left with empty files; false when not one could be
  // made for another reason than that.
  bool FillInodes() {
    for (;; ++inode_fillers_) {
      const int fd = open(InodeFiller(inode_fillers_).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return errno == ENOSPC;
      close(fd);
    }
  }
  // Gives the room (and the inodes) back; false when there was no such
  // file.
  bool Free() {
    bool freed = inode_fillers_ > 0;
    for (; inode_fillers_ > 0; --inode_fillers_) unlink(InodeFiller(inode_fillers_ - 1).c_str());
    return unlink(filler().c_str()) == 0 || freed;
  }
  // Gives `bytes` of the room taken back; false when there was no such file.
  bool Release(off_t bytes) {
    struct stat info;
    if (stat(filler().c_str(), &info) != 0) return false;
    return truncate(filler().c_str(), info.st_size > bytes ? info.st_size - bytes : 0) == 0;
  }

 private:
  std::string filler() const { return path_ + "/.filler"; }
  std::string InodeFiller(int index) const { return path_ + "/.inode" + std::to_string(index); }

  std::string path_;
  std::string error_;
  bool mounted_ = false;
  int inode_fillers_ = 0;
};

}  // namespace test_support
