/*
 * Tests the path helpers in two ways: tables of expected strings for splitting and joining, and
 * real files, links and processes for the rest. One test starts a second copy of this program
 * under a very long path, has it run only the module path test, and reads the printed path back
 * through a pipe. The folder tests share a fixture that gives each test a temporary folder and
 * removes it with the same DeletePath they check.
 */
#include "common/base/file_path.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/test_support.h"

namespace base {
namespace {

using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Uses lstat, so a link counts as existing even when its target is gone, and a link left behind by
// a deletion is noticed.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists: a link to a folder counts as a folder here.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The stream is a temporary, so the file is closed by the end of the statement and the caller can
// delete or look at it at once.
void MakeDataFile(const std::string& path) {
  std::ofstream(path) << "data";
}

TEST(FilePathTest, ParentDirectoryAndJoin) {
  struct ParentCase { const char* path; const char* parent; };
  // Trailing slashes don't make an empty last name: "/dir/sub///" gives "/dir", just as "/dir/sub"
  // would. A path without a folder part gives ".", and the root is its own parent.
  const ParentCase kParents[] = {
      {"/dir/sub/file", "/dir/sub"},
      {"/dir/sub/", "/dir"},
      {"/dir/sub///", "/dir"},
      {"dir/sub", "dir"},
      {"dir//sub", "dir"},
      {"name", "."},
      {"name/", "."},
      {"", "."},
      {"/usr", "/"},
      {"/", "/"},
      {"///", "/"},
  };
  for (const ParentCase& c : kParents) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ParentDirectory(c.path), c.parent);
  }

  struct JoinCase { const char* dir; const char* name; const char* joined; };
  // One slash separates the parts whether or not the folder already ends in one. An empty folder
  // adds none, as "/x" would turn a relative name into an absolute one.
  const JoinCase kJoins[] = {
      {"/dir", "x", "/dir/x"},
      {"/dir/", "x", "/dir/x"},
      {"/", "x", "/x"},
      {"", "x", "x"},
      {"dir", "", "dir/"},
  };
  for (const JoinCase& c : kJoins) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    EXPECT_EQ(JoinPath(c.dir, c.name), c.joined);
  }
}

TEST(FilePathTest, ModuleFilePathNamesThisProgram) {
  const std::string path = GetModuleFilePath();
  // Lets ModuleFilePathLongerThanAnyBuffer learn what a copy of this program
  // found.
  if (std::getenv("SCADA_TEST_PRINT_MODULE_PATH") != nullptr)
    printf("MODULE_PATH=%s\n", path.c_str());
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  struct stat self, named;
  ASSERT_EQ(stat("/proc/self/exe", &self), 0);
  ASSERT_EQ(stat(path.c_str(), &named), 0);
  // An inode number is unique only within its file system, so the device must match too before the
  // two names surely mean one file.
  EXPECT_EQ(self.st_ino, named.st_ino);
  EXPECT_EQ(self.st_dev, named.st_dev);
}

TEST(FilePathTest, ModuleFilePathLongerThanAnyBuffer) {
  // A hard link to this program deep below its folder (same file system),
  // run to report the path it sees.
  const std::string program = GetModuleFilePath();
  // The folder is made beside the program because a hard link cannot cross file systems.
  const ScopedTempDir temp_dir("file_path_test", ParentDirectory(program));
  const std::string& root = temp_dir.path();
  ASSERT_FALSE(root.empty());
  std::string deep = root;
  // Five names of 100 characters with a slash each add 505, and "/copy_test" adds 10, so the path
  // passes 512 whatever the length of the root. One name of that length would exceed the usual
  // limit of 255 for a single name.
  for (int i = 0; i < 5; ++i)
    deep = JoinPath(deep, std::string(100, char('a' + i)));
  ASSERT_TRUE(CreateDirectoryRecursive(deep));
  const std::string copy = JoinPath(deep, "copy_test");
  if (link(program.c_str(), copy.c_str()) != 0)
    GTEST_SKIP() << "cannot link the test program";
  ASSERT_GT(copy.size(), 512u);

  // The quotes keep the shell from splitting the path at a space. The filter leaves out this test,
  // so the copy does not start further copies.
  const std::string command = "SCADA_TEST_PRINT_MODULE_PATH=1 '" + copy +
                              "' --gtest_filter=FilePathTest.ModuleFilePathNamesThisProgram";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    // Reads to the end of the output before pclose waits for the child, which could otherwise
    // block on a full pipe.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
      output.append(buffer, n);
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0);
  }
  // The newline belongs to the searched text so that a longer path that merely begins with the
  // right one does not match.
  EXPECT_NE(output.find("MODULE_PATH=" + copy + "\n"), std::string::npos) << output;
}

TEST(FilePathTest, DataDirectoryFollowsEnvironment) {
  const std::string program_dir = ParentDirectory(GetModuleFilePath());
  struct Case { const char* value; std::string data_dir; };
  // A variable that is set but empty counts as unset: both give the program's own folder.
  const Case kCases[] = {
      {"/srv/scada-data", "/srv/scada-data"},
      {"", program_dir},
      {nullptr, program_dir},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ScopedEnv env("SCADA_DATA_DIR", c.value);
    EXPECT_EQ(DataDirectory(), c.data_dir);
    // The path follows the data directory rather than the program's folder: the first case expects
    // "/srv/scada-data/logs".
    EXPECT_EQ(ModuleRelativePath("logs"), JoinPath(c.data_dir, "logs"));
  }
}

class FilePathFolderTest : public testing::Test {
 protected:
  // A fatal failure here skips the test body. With an empty dir_ the joined paths would be
  // relative and land in the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Deleting the whole folder is one more case of DeletePath.
  void TearDown() override {
    EXPECT_TRUE(DeletePath(dir_, true));
    EXPECT_FALSE(Exists(dir_));
  }

  ScopedTempDir temp_dir_{"file_path_test"};
  // Must stay below temp_dir_: members are initialised in the order of their declaration, and this
  // one reads the other.
  const std::string dir_ = temp_dir_.path();
};

TEST_F(FilePathFolderTest, CreateDirectoryRecursive) {
  const std::string parent = JoinPath(dir_, "one");
  const std::string child = JoinPath(parent, "two");
  EXPECT_TRUE(CreateDirectoryRecursive(child + "/"));
  EXPECT_TRUE(IsDir(parent));
  EXPECT_TRUE(IsDir(child));
  EXPECT_TRUE(CreateDirectoryRecursive(child));  // Already there.

  const std::string file = JoinPath(dir_, "file");
  MakeDataFile(file);
  // An existing name counts as success only when it is a folder; a regular file there, or higher
  // up in the path, is a failure.
  EXPECT_FALSE(CreateDirectoryRecursive(file));
  EXPECT_FALSE(CreateDirectoryRecursive(JoinPath(file, "below")));
  EXPECT_FALSE(CreateDirectoryRecursive(""));
}

TEST_F(FilePathFolderTest, DeletePath) {
  // Nothing there counts as deleted.
  const std::string missing = JoinPath(dir_, "missing");
  EXPECT_TRUE(DeletePath(missing, false));
  EXPECT_TRUE(DeletePath(missing, true));
  EXPECT_FALSE(DeletePath("", true));
  // A name too long for the system fails with an error other than "not found", so it must not pass
  // for something already deleted.
  EXPECT_FALSE(DeletePath(std::string(PATH_MAX, 'x'), false));

  const std::string file = JoinPath(dir_, "file");
  MakeDataFile(file);
  EXPECT_TRUE(DeletePath(file, false));
  EXPECT_FALSE(Exists(file));

  // A tree with a link out of it: the link goes, what it points at stays.
  const std::string outside = JoinPath(dir_, "outside");
  ASSERT_TRUE(CreateDirectoryRecursive(outside));
  MakeDataFile(JoinPath(outside, "keep"));
  const std::string tree = JoinPath(dir_, "tree");
  ASSERT_TRUE(CreateDirectoryRecursive(JoinPath(tree, "a/b/c")));
  MakeDataFile(JoinPath(tree, "a/file"));
  MakeDataFile(JoinPath(tree, "a/b/c/file"));
  ASSERT_EQ(symlink(outside.c_str(), JoinPath(tree, "a/b/link").c_str()), 0);

  EXPECT_FALSE(DeletePath(tree, false));  // Only files without the flag.
  EXPECT_TRUE(IsDir(tree));
  EXPECT_TRUE(DeletePath(tree, true));
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(JoinPath(outside, "keep")));

  // The tree flag also deletes a single file.
  MakeDataFile(file);
  EXPECT_TRUE(DeletePath(file, true));
  EXPECT_FALSE(Exists(file));
}

}  // namespace
}  // namespace base
