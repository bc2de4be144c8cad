/*
 * Runs the settings store against real files in a temporary folder, so that modes, renames and odd
 * file types are those of the file system. The fixture names a path two folders down that does not
 * exist yet; each test prepares as much of it as its case needs. Most checks go round through the
 * disk: one object saves, then another loads what was written. The index test needs no file and
 * feeds its text to Parse, and the last test sets only the environment and looks at the path.
 */
#include "platform/settings_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace platform {
namespace {

// The mask drops the file type bits, so a regular file of mode 0100600 compares equal to 0600.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  // Declared before the two paths because members are initialised in this order and both paths are
  // built from it.
  test_support::ScopedTempDir temp_{"settings_file"};
  const std::string folder_ = temp_.path() + "/config/Marbelquist";
  const std::string path_ = folder_ + "/Dutyboard.conf";
};

TEST_F(SettingsFileTest, KeepsUnknownKeysAndWritesAPrivateFileInAPrivateFolder) {
  // Only the parent is made here, and with a wide mode, so the 0700 found below on the inner
  // folder must come from Save.
  ASSERT_EQ(mkdir((temp_.path() + "/config").c_str(), 0755), 0);
  {
    std::string error;
    SettingsFile settings(path_);
    ASSERT_TRUE(settings.Load(&error)) << error;  // none yet
    EXPECT_FALSE(settings.Get("User"));
    ASSERT_TRUE(settings.Set("User", "Иванов"));
    ASSERT_TRUE(settings.Save(&error)) << error;
  }
  EXPECT_EQ(ModeOf(folder_), 0700u);
  EXPECT_EQ(ModeOf(path_), 0600u);

  // Another program's keys, a line that is no setting and a wide mode.
  {
    std::ofstream out(path_, std::ios::app);
    // After the saved "User=Иванов" line this adds a value with a CRLF ending, a line without '=',
    // a key with a space and '!', and User a second time.
    out << "Theme=dark\r\nno equals sign\nbad key!=1\nUser=Петров\n";
  }
  // Widened so that the last check proves each save gives the file 0600 anew instead of keeping
  // the mode it finds.
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  SettingsFile settings(path_);
  std::string error;
  ASSERT_TRUE(settings.Load(&error)) << error;
  EXPECT_EQ(settings.GetString("User"), "Петров");  // the last line wins
  EXPECT_EQ(settings.GetString("Theme"), "dark");
  settings.Set("Host", "scada-1");
  ASSERT_TRUE(settings.Save(&error)) << error;
  // User keeps the place of its first line but has the value of its last. The carriage return and
  // the two lines without a plain key are gone, and the new Host comes at the end.
  EXPECT_EQ(test_support::ReadFile(path_), "User=Петров\nTheme=dark\nHost=scada-1\n");
  EXPECT_EQ(ModeOf(path_), 0600u);
}

TEST_F(SettingsFileTest, ValuesCannotAddKeysAndNumbersAreChecked) {
  SettingsFile settings(path_);
  EXPECT_FALSE(settings.Set("Bad=Key", "1"));
  EXPECT_FALSE(settings.Set("", "1"));
  // The value holds a real line break, then a backslash followed by the letter n, then a carriage
  // return. Written raw, the break would start an AutoLogin line; with the backslash left
  // unescaped, the two characters would come back as a line break.
  ASSERT_TRUE(settings.Set("User", "a\nAutoLogin=1\\n\r"));
  ASSERT_TRUE(settings.Set("AutoLogin", "1x"));
  ASSERT_TRUE(settings.Set("Count", "-42"));
  std::string error;
  ASSERT_TRUE(settings.Save(&error)) << error;

  SettingsFile read(path_);
  ASSERT_TRUE(read.Load(&error)) << error;
  EXPECT_EQ(read.GetString("User"), "a\nAutoLogin=1\\n\r");
  // "1x" begins with a digit, but the whole text has to be a number, so the fallback 0 comes back
  // and not 1.
  EXPECT_EQ(read.GetInt("AutoLogin", 0), 0);
  EXPECT_EQ(read.GetInt("Count", 0), -42);
  EXPECT_EQ(read.GetInt("Missing", 7), 7);
  read.Remove("Count");
  EXPECT_FALSE(read.Get("Count"));
}

// Keys looked up through their index stay found, in the file's order, as
// keys come and go.
TEST_F(SettingsFileTest, KeysStayFoundInOrderAsOthersAreRemoved) {
  SettingsFile settings(path_);
  // The second B replaces the value in place, giving A=1, B=4, C=3, D=5. Removing A then moves B,
  // C and D down by one, so their places in the index must move too, or Set("C") would write into
  // D.
  settings.Parse("A=1\nB=2\nC=3\nB=4\nD=5\n");
  settings.Remove("A");
  settings.Remove("Missing");
  ASSERT_TRUE(settings.Set("C", "6"));
  ASSERT_TRUE(settings.Set("E", "7"));
  settings.Remove("D");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"B", "4"}, {"C", "6"}, {"E", "7"}};
  EXPECT_EQ(settings.values(), expected);
  // The comparison above sees only the ordered list; these lookups go through the index and catch
  // a stale place in it.
  for (const auto& [key, value] : expected) EXPECT_EQ(settings.GetString(key), value) << key;
  EXPECT_FALSE(settings.Get("A"));
  EXPECT_FALSE(settings.Get("D"));
}

// What is there instead of a settings file is moved aside, a fresh empty
// file takes its place, and Load says so, naming both.
TEST_F(SettingsFileTest, AFifoADeviceAFolderOrAHugeFileIsMovedAsideForAFreshOne) {
  ASSERT_EQ(mkdir((temp_.path() + "/config").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  const std::string aside = path_ + ".bad";
  struct Case {
    const char* what;
    // Returns void because ASSERT_EQ may only be used in such a function; a failed one leaves the
    // lambda, not the test.
    std::function<void()> make;
    const char* logged;
    std::filesystem::file_type kept;
  };
  const Case kCases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); }, "is not a regular file",
       std::filesystem::file_type::fifo},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path_); },
       "is not a regular file", std::filesystem::file_type::symlink},
      {"a folder", [&] { ASSERT_EQ(mkdir(path_.c_str(), 0700), 0); }, "is not a regular file",
       std::filesystem::file_type::directory},
      {"a sparse file over the bound",
       [&] {
         std::ofstream(path_) << "User=x\n";
         // Grows the file to 16777217 bytes, one over the bound, without writing them to the disk.
         std::filesystem::resize_file(path_, SettingsFile::kMaxFileSize + 1);
       },
       "is larger than 16777216 bytes", std::filesystem::file_type::regular},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The case before left a fresh file here and its odd one aside; mkfifo, mkdir and the link
    // would fail on an existing name. A link is removed itself, not its target.
    std::filesystem::remove_all(path_);
    std::filesystem::remove_all(aside);
    c.make();
    SettingsFile settings(path_);
    std::string error;
    EXPECT_FALSE(settings.Load(&error));
    EXPECT_EQ(error, path_ + " " + c.logged + "; moved to " + aside);
    EXPECT_TRUE(settings.values().empty());
    // symlink_status does not follow links, so the moved link counts as a link and not as the
    // device behind it.
    EXPECT_EQ(std::filesystem::symlink_status(aside).type(), c.kept);
    EXPECT_EQ(std::filesystem::symlink_status(path_).type(), std::filesystem::file_type::regular);
    EXPECT_EQ(test_support::ReadFile(path_), "");
    EXPECT_EQ(ModeOf(path_), 0600u);
    EXPECT_TRUE(settings.Load(&error)) << error;
  }
}

// A file under a path that cannot hold one: neither read nor written, and
// each failure names the file.
TEST_F(SettingsFileTest, AFileThatCannotBeReadOrWrittenIsReported) {
  // With a plain file in the middle of the path the error is ENOTDIR, which unlike a missing file
  // does not count as empty settings.
  std::ofstream(temp_.path() + "/config") << "a file where the folder should be";
  SettingsFile settings(path_);
  std::string error;
  EXPECT_FALSE(settings.Load(&error));
  EXPECT_EQ(error, path_ + " cannot be read: Not a directory");
  settings.Set("User", "x");
  // The text from Load names the file as well and would satisfy the check below if it stayed.
  error.clear();
  EXPECT_FALSE(settings.Save(&error));
  EXPECT_NE(error.find("Dutyboard.conf"), std::string::npos) << error;
}

TEST(SettingsPathTest, FollowsTheConfigurationFolderOfTheUser) {
  test_support::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(SettingsFile::UserSettingsPath(), "/tmp/cfg/Marbelquist/Dutyboard.conf");
  // A relative folder is not accepted, so the path falls back to .config under HOME.
  test_support::ScopedEnv relative("XDG_CONFIG_HOME", "relative");
  test_support::ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(SettingsFile::UserSettingsPath(), "/home/op/.config/Marbelquist/Dutyboard.conf");
}

}  // namespace
}  // namespace platform
