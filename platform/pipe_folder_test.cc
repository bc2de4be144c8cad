/*
 * Tests the name rules from a table, and the folder rules on real directories and a link below a
 * temporary folder.
 */
#include "platform/pipe_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace platform {
namespace {

TEST(PipeFolderTest, PipeNamesArePlainNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Lengths 64 and 65 stand on either side of the bound. The last name is built with its length,
  // 3, because a plain literal would end at the zero byte and pass as "a".
  const Case kCases[] = {
      {"x", true},
      {"link-1.a_B9", true},
      {std::string(kMaxPipeName, 'a'), true},
      {std::string(kMaxPipeName + 1, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"a/b", false},
      {"../x", false},
      {"a b", false},
      {"a\\b", false},
      {"имя", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidPipeName(c.name), c.valid);
  }
}

TEST(PipeFolderTest, OnlyAPrivateFolderOfThisUserIsAccepted) {
  test_support::ScopedTempDir temp("pipefolder");
  ASSERT_FALSE(temp.path().empty());
  const std::string made = temp.path() + "/made";
  EXPECT_EQ(MakePrivateFolder(made), 0);
  struct stat info;
  ASSERT_EQ(stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(MakePrivateFolder(made), 0);  // there already

  const std::string open = temp.path() + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  // The mode of a folder already there is not changed. With a umask of 022 it is 0755, and 0755 &
  // 077 leaves 055, hence EPERM.
  EXPECT_EQ(MakePrivateFolder(open), EPERM);
  EXPECT_EQ(CheckPrivateFolder(open), EPERM);

  const std::string link = temp.path() + "/link";
  // The link leads to a folder that passes, so ENOTDIR shows that the link itself is looked at.
  ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
  EXPECT_EQ(CheckPrivateFolder(link), ENOTDIR);
  EXPECT_EQ(CheckPrivateFolder(temp.path() + "/absent"), ENOENT);
}

}  // namespace
}  // namespace platform
