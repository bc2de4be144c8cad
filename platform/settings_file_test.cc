#include "platform/settings_file.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace platform {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  test_support::ScopedTempDir temp_{"settings_file"};
  const std::string folder_ = temp_.path() + "/config/Marbelquist";
  const std::string path_ = folder_ + "/Dutyboard.conf";
};

TEST_F(SettingsFileTest, KeepsUnknownKeysAndWritesAPrivateFileInAPrivateFolder) {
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
    out << "Theme=dark\r\nno equals sign\nbad key!=1\nUser=Петров\n";
  }
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  SettingsFile settings(path_);
  std::string error;
  ASSERT_TRUE(settings.Load(&error)) << error;
  EXPECT_EQ(settings.GetString("User"), "Петров");  // the last line wins
  EXPECT_EQ(settings.GetString("Theme"), "dark");
  settings.Set("Host", "scada-1");
  ASSERT_TRUE(settings.Save(&error)) << error;
  EXPECT_EQ(test_support::ReadFile(path_), "User=Петров\nTheme=dark\nHost=scada-1\n");
  EXPECT_EQ(ModeOf(path_), 0600u);
}

TEST_F(SettingsFileTest, ValuesCannotAddKeysAndNumbersAreChecked) {
  SettingsFile settings(path_);
  EXPECT_FALSE(settings.Set("Bad=Key", "1"));
  EXPECT_FALSE(settings.Set("", "1"));
  ASSERT_TRUE(settings.Set("User", "a\nAutoLogin=1\\n\r"));
  ASSERT_TRUE(settings.Set("AutoLogin", "1x"));
  ASSERT_TRUE(settings.Set("Count", "-42"));
  std::string error;
  ASSERT_TRUE(settings.Save(&error)) << error;

  SettingsFile read(path_);
  ASSERT_TRUE(read.Load(&error)) << error;
  EXPECT_EQ(read.GetString("User"), "a\nAutoLogin=1\\n\r");
  EXPECT_EQ(read.GetInt("AutoLogin", 0), 0);
  EXPECT_EQ(read.GetInt("Count", 0), -42);
  EXPECT_EQ(read.GetInt("Missing", 7), 7);
  read.Remove("Count");
  EXPECT_FALSE(read.Get("Count"));
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadOrWrittenIsReported) {
  ASSERT_EQ(mkdir((temp_.path() + "/config").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);  // a folder where the file should be
  SettingsFile settings(path_);
  std::string error;
  EXPECT_FALSE(settings.Load(&error));
  EXPECT_FALSE(error.empty());
  settings.Set("User", "x");
  error.clear();
  EXPECT_FALSE(settings.Save(&error));
  EXPECT_NE(error.find("Dutyboard.conf"), std::string::npos) << error;
}

TEST(SettingsPathTest, FollowsTheConfigurationFolderOfTheUser) {
  test_support::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(SettingsFile::UserSettingsPath(), "/tmp/cfg/Marbelquist/Dutyboard.conf");
  test_support::ScopedEnv relative("XDG_CONFIG_HOME", "relative");
  test_support::ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(SettingsFile::UserSettingsPath(), "/home/op/.config/Marbelquist/Dutyboard.conf");
}

}  // namespace
}  // namespace platform
