// A start after a crash with changes in the configuration's write-ahead
// log: the log is taken as it is unless the record beside it names another
// file than the one there, or there is no file at all; a record that is
// missing, not whole or marks a checkpoint under way never refuses it.
#include "server/app/config/configuration_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace server {
namespace {

constexpr int32_t kRowId = 7;

// Leaves `folder` as a server killed with a change in the log leaves it: a
// child process makes the file, stores a GROUP row in the log and ends
// without closing anything. The exit status of the child.
int CrashWithAChangeInTheLog(const std::string& folder) {
  const pid_t child = fork();
  if (child == 0) {
    test_support::LogRecorder log;
    model::ConfigSchema schema;
    ConfigurationLoader file(&schema);
    try {
      file.OpenFile(folder, &log);
      file.LoadTables([](const model::ConfigTable&) {});
      file.WriteNewFile();
      std::string why;
      if (!file.UseWriteAheadLog(&why)) _exit(2);
      const model::ConfigTable& groups = schema.GetTable(model::TABLE_GROUP);
      std::vector<uint8_t> record(groups.record_size());
      std::memcpy(record.data() + groups.fields()[0].offset, &kRowId, sizeof kRowId);
      const ConfigurationLoader::Change insert{ConfigurationLoader::Change::Action::kInsert,
                                               model::TABLE_GROUP, kRowId, record};
      file.Store({&insert, 1});
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConfigurationLoaderTest, ALogIsTakenUnlessItWasWrittenToAnotherFile) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> after_crash;
    bool refused;
  };
  auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
  };
  const Case cases[] = {
      {"as the crash left it", [](const std::string&) {}, false},
      {"no record", [](const std::string& file) { unlink((file + "-logbase").c_str()); }, false},
      {"a checkpoint under way",
       [&](const std::string& file) { write(file + "-logbase", "checkpoint"); }, false},
      {"a record not whole",
       [](const std::string& file) { truncate((file + "-logbase").c_str(), 12); }, false},
      {"the file written since",
       [](const std::string& file) {
         struct stat info;
         ASSERT_EQ(stat(file.c_str(), &info), 0);
         timespec times[2] = {info.st_atim, info.st_mtim};
         ++times[1].tv_sec;
         ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       },
       true},
      {"no file", [](const std::string& file) { unlink(file.c_str()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedTempDir folder("configuration_loader_test");
    const std::string file = folder.path() + "/configuration.gb";
    ASSERT_EQ(CrashWithAChangeInTheLog(folder.path()), 0);
    struct stat log;
    ASSERT_EQ(stat((file + "-wal").c_str(), &log), 0);
    ASSERT_GT(log.st_size, 32);
    c.after_crash(file);

    test_support::LogRecorder lines;
    model::ConfigSchema schema;
    ConfigurationLoader loader(&schema);
    if (c.refused) {
      try {
        loader.OpenFile(folder.path(), &lines);
        ADD_FAILURE() << "opened";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(file + "-wal holds changes made by a server that "
                                                    "did not stop, to another file than " +
                                             file),
                  std::string::npos)
            << e.what();
      }
      // Nothing of the log was touched.
      struct stat after;
      ASSERT_EQ(stat((file + "-wal").c_str(), &after), 0);
      EXPECT_EQ(after.st_size, log.st_size);
      continue;
    }
    ASSERT_NO_THROW(loader.OpenFile(folder.path(), &lines));
    loader.LoadTables([](const model::ConfigTable&) {});
    EXPECT_NE(schema.GetTable(model::TABLE_GROUP).FindRow(kRowId), nullptr);
  }
}

}  // namespace
}  // namespace server
