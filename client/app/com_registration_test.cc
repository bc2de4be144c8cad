/*
 * Runs the registration against temporary folders and compares the files with texts spelled out in
 * full. Further tests cover the failures, the choice of folder from the environment, and the table
 * that hands out class objects while it is started.
 */
#include "client/app/com_registration.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "client/app/class_object_table.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace client {
namespace {

// True for a folder as well as a file; a stat that fails for whatever reason counts as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

struct FileCase {
  const char* file;
  const char* text;
};
// Written out instead of built with ComRegistrationText, so a changed id, key or line order shows
// up as a difference. Only the files listed here are checked, so a new class needs its entry.
const FileCase kFiles[] = {
    {"Marbelquist.ScadaOpc.3.class",
     "CLSID={F48299BD-F154-4B14-A74A-BF2DBA88A9DC}\n"
     "ProgID=Marbelquist.ScadaOpc.3\n"
     "VersionIndependentProgID=Marbelquist.ScadaOpc\n"
     "Name=ScadaOpc\n"
     "Vendor=Marbelquist\n"
     "ImplementedCategories={63D5F430-CFE4-11d1-B2C8-0060083BA1FB},"
     "{63D5F432-CFE4-11d1-B2C8-0060083BA1FB}\n"
     "AppID={3C1E7A52-9D04-4B8E-A6F1-2B7D5E90C413}\n"
     "AppName=Client\n"
     "TypeLib={EAD5358F-1B5C-41F6-8EDC-205C9843FC0C}\n"
     "LocalServer32=/opt/scada/client\n"},
    {"Marbelquist.ScadaOpcHda.1.class",
     "CLSID={75411DF2-EE35-44C3-9310-1DBB5C506F3C}\n"
     "ProgID=Marbelquist.ScadaOpcHda.1\n"
     "VersionIndependentProgID=Marbelquist.ScadaOpcHda\n"
     "Name=ScadaOpcHda\n"
     "Vendor=Marbelquist\n"
     "ImplementedCategories={7DE5B060-E089-11d2-A5E6-000086339399}\n"
     "AppID={3C1E7A52-9D04-4B8E-A6F1-2B7D5E90C413}\n"
     "AppName=Client\n"
     "TypeLib={EAD5358F-1B5C-41F6-8EDC-205C9843FC0C}\n"
     "LocalServer32=/opt/scada/client\n"},
};

TEST(ComRegistrationTest, WritesOneFilePerClassAndRemovesThem) {
  test_support::ScopedTempDir temp("com_registration");
  // Neither level exists yet in the temporary folder, so registering has to create both.
  const std::string folder = temp.path() + "/share/Marbelquist";
  std::string error;
  ASSERT_EQ(RegisterComClasses(folder, "/opt/scada/client", &error), 0) << error;
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(test_support::ReadFile(folder + "/" + c.file), c.text);
  }
  // Again: the files are replaced, not appended to.
  ASSERT_EQ(RegisterComClasses(folder, "/opt/scada/client", &error), 0) << error;
  EXPECT_EQ(test_support::ReadFile(folder + "/" + kFiles[0].file), kFiles[0].text);

  ASSERT_EQ(UnregisterComClasses(folder, &error), 0) << error;
  for (const FileCase& c : kFiles) EXPECT_FALSE(Exists(folder + "/" + c.file)) << c.file;
  // Nothing left to remove is no failure.
  EXPECT_EQ(UnregisterComClasses(folder, &error), 0) << error;
}

TEST(ComRegistrationTest, FailuresExitWithOneAndAReason) {
  test_support::ScopedTempDir temp("com_registration");
  struct Case {
    const char* name;
    std::string folder;
    std::string module;
    bool unregister;
  };
  const std::string file = temp.path() + "/file";
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // cases run.
  std::ofstream(file) << "x";
  const std::string class_folder = temp.path() + "/busy";
  ASSERT_EQ(mkdir(class_folder.c_str(), 0700), 0);
  // A folder where a class's file is: it can be neither written nor removed.
  ASSERT_EQ(mkdir((class_folder + "/Marbelquist.ScadaOpc.3.class").c_str(), 0700), 0);
  // Each case fails at a different step: making the folder below a plain file, the two path
  // checks, replacing a file where a folder stands, and unlinking that folder. The last leaves the
  // module empty because removal takes no path.
  const Case cases[] = {
      {"folder under a file", file + "/Marbelquist", "/opt/client", false},
      {"line break in the path", temp.path() + "/ok", "/opt/x\nLocalServer32=/tmp/evil", false},
      {"empty path", temp.path() + "/ok", "", false},
      {"file is a folder", class_folder, "/opt/client", false},
      {"cannot remove", class_folder, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so a reason found below comes from this call and not from the one
    // before.
    std::string error;
    const int code = c.unregister ? UnregisterComClasses(c.folder, &error)
                                  : RegisterComClasses(c.folder, c.module, &error);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(error.empty());
  }
  // Both refused paths used this folder; the file's absence shows that they were turned down
  // before anything was written.
  EXPECT_FALSE(Exists(temp.path() + "/ok/Marbelquist.ScadaOpc.3.class"));
}

TEST(ComRegistrationTest, TheFolderFollowsTheUsersDataFolder) {
  test_support::ScopedEnv data("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(ComRegistrationFolder(), "/srv/data/Marbelquist");
  // With the variable gone, the folder is built from HOME and the default .local/share.
  test_support::ScopedEnv unset("XDG_DATA_HOME", nullptr);
  test_support::ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(ComRegistrationFolder(), "/home/op/.local/share/Marbelquist");
}

TEST(ClassObjectTableTest, FindsClassesOnlyWhileStarted) {
  // Declared before the table, which holds a bare pointer to it, and so destroyed after it.
  ClassObject opc;
  ClassObjectTable table;
  table.Add("{F48299BD-F154-4B14-A74A-BF2DBA88A9DC}", &opc);
  // Added but not started: the entry is in the map, yet Find answers null until Start.
  EXPECT_EQ(table.Find("{F48299BD-F154-4B14-A74A-BF2DBA88A9DC}"), nullptr);
  EXPECT_EQ(ClassObjectTable::Current(), nullptr);
  table.Start();
  EXPECT_EQ(ClassObjectTable::Current(), &table);
  // Lower case here against upper case in Add, to show that the case of the id does not matter.
  EXPECT_EQ(table.Find("{f48299bd-f154-4b14-a74a-bf2dba88a9dc}"), &opc);
  // Never added, so it stays unknown even while the table is started.
  EXPECT_EQ(table.Find("{75411DF2-EE35-44C3-9310-1DBB5C506F3C}"), nullptr);
  table.Revoke();
  // The class is still in the map; the cleared started flag alone hides it.
  EXPECT_EQ(table.Find("{F48299BD-F154-4B14-A74A-BF2DBA88A9DC}"), nullptr);
  EXPECT_EQ(ClassObjectTable::Current(), nullptr);
}

}  // namespace
}  // namespace client
