#include "platform/lock_file.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(LockFileTest, OneHolderAtATimeAndTheHolderIsNamed) {
  char folder[] = "/tmp/lock_file_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/server.lock";

  LockFile first;
  ASSERT_EQ(first.Acquire(path), LockFile::Result::kAcquired);
  std::ifstream in(path);
  int pid = 0;
  in >> pid;
  EXPECT_EQ(pid, getpid());

  // Another process (the lock is per open file, so a second one in this
  // process would see it too, but a real second instance is a process).
  pid_t child = fork();
  if (child == 0) {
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
  EXPECT_EQ(nowhere.Acquire(std::string(folder) + "/missing/server.lock"),
            LockFile::Result::kError);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform
