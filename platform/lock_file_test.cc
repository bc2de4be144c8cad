#include "platform/lock_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "testing/small_disk.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using test_support::ScopedTempDir;

TEST(LockFileTest, OneHolderAtATimeAndTheHolderIsNamed) {
  const ScopedTempDir folder("lock_file_test");
  ASSERT_FALSE(folder.path().empty());
  std::string path = folder.path() + "/server.lock";

  LockFile first;
  ASSERT_EQ(first.Acquire(path), LockFile::Result::kAcquired);
  std::ifstream in(path);
  int pid = 0;
  in >> pid;
  EXPECT_EQ(pid, getpid());

  // Another process: the lock belongs to the process that took it. It
  // edits the file to name another process (init) first: the holder is
  // named by the lock, not by the file. (Here, closing a descriptor of the
  // file would release this process's lock.)
  pid_t child = fork();
  if (child == 0) {
    std::ofstream(path, std::ios::trunc) << "1\n";
    LockFile second;
    LockFile::Result r = second.Acquire(path);
    _exit(r == LockFile::Result::kHeldByOther && second.holder_pid() == getppid() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.Release();
  LockFile again;
  EXPECT_EQ(again.Acquire(path), LockFile::Result::kAcquired);
  again.Release();

  LockFile nowhere;
  EXPECT_EQ(nowhere.Acquire(folder.path() + "/missing/server.lock"),
            LockFile::Result::kError);
}

// A full disk, where the id cannot be written, takes nothing from the lock:
// the file stays empty.
TEST(LockFileTest, AFullDiskStillGivesTheLock) {
  const ScopedTempDir folder("lock_file_test");
  ASSERT_FALSE(folder.path().empty());
  test_support::ScopedSmallDisk disk(folder.path() + "/small", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here: " << disk.error();
  ASSERT_TRUE(disk.Fill());
  const std::string path = disk.path() + "/server.lock";
  LockFile lock;
  ASSERT_EQ(lock.Acquire(path), LockFile::Result::kAcquired);
  std::ifstream in(path);
  EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof());
  pid_t child = fork();
  if (child == 0) {
    LockFile second;
    _exit(second.Acquire(path) == LockFile::Result::kHeldByOther ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace platform
