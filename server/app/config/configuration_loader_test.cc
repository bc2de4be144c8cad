// A start after a crash with changes in the configuration's write-ahead
// log: the log is taken when it was written to the file beside it (as the
// crash left it, checkpointed in part or whole by the server or by another
// program, the log's cut lost to a power cut) and refused beside an older
// copy, a file of another lineage or no file, with nothing touched; a log
// that holds no valid commit, or whose commits kept no count in the file's
// first page or never held it, is taken as it is.
#include "server/app/config/configuration_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "platform/object_store.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFirstRowId = 7;
constexpr char kRefusal[] = "holds changes made by a server that did not stop";

// What a server does to the file before it is killed.
enum class Step {
  kStore,       // stores a GROUP row of the next id
  kCheckpoint,  // the writer's checkpoint
  kHoldReader,  // another connection holds a read transaction from here on
  kSaveFile,    // copies the file as it is now to "file.saved"
  kSaveLog,     // copies the log as it is now to "log.saved"
  kVacuumCopy,  // "VACUUM INTO" of the file as readers see it now to "file.saved"
  kUncounted,   // a commit through another connection that takes the count
                // and the lineage away, as a version before kept them
  kRawUpdate,   // a commit through another connection that counts nothing
                // and leaves the first page as it is
};

ConfigurationLoader::Change GroupInsert(const model::ConfigSchema& schema, int32_t id) {
  const model::ConfigTable& groups = schema.GetTable(model::TABLE_GROUP);
  std::vector<uint8_t> record(groups.record_size());
  std::memcpy(record.data() + groups.fields()[0].offset, &id, sizeof id);
  return {ConfigurationLoader::Change::Action::kInsert, model::TABLE_GROUP, id, record};
}

// Leaves `folder` as a server killed after `steps` leaves it: a child
// process makes the file, takes the steps and ends without closing
// anything. The exit status of the child.
int CrashAfter(const std::string& folder, const std::vector<Step>& steps) {
  const pid_t child = fork();
  if (child == 0) {
    const std::string file = folder + "/configuration.gb";
    test_support::LogRecorder log;
    model::ConfigSchema schema;
    ConfigurationLoader loader(&schema);
    std::vector<std::unique_ptr<platform::ObjectStore>> readers;
    std::vector<platform::StoreCursor> cursors;
    int32_t next_id = kFirstRowId;
    try {
      loader.OpenFile(folder, &log);
      loader.LoadTables([](const model::ConfigTable&) {});
      loader.WriteNewFile();
      std::string why;
      if (!loader.UseWriteAheadLog(&why)) _exit(2);
      for (const Step step : steps) {
        switch (step) {
          case Step::kStore: {
            const ConfigurationLoader::Change insert = GroupInsert(schema, next_id++);
            loader.Store({&insert, 1});
            break;
          }
          case Step::kCheckpoint:
            loader.Checkpoint();
            break;
          case Step::kHoldReader: {
            auto& reader = readers.emplace_back(std::make_unique<platform::ObjectStore>());
            reader->Open(file);
            cursors.push_back(
                reader->Select(reader->DefineTable({"GROUP", {{"raw", platform::FieldType::kBlob}}})));
            if (!cursors.back().Next()) _exit(3);
            break;
          }
          case Step::kSaveFile:
            fs::copy_file(file, folder + "/file.saved");
            break;
          case Step::kSaveLog:
            fs::copy_file(file + "-wal", folder + "/log.saved");
            break;
          case Step::kVacuumCopy:
            if (system(("sqlite3 " + file + " \"VACUUM INTO '" + folder + "/file.saved'\"").c_str()) != 0)
              _exit(6);
            break;
          case Step::kUncounted: {
            platform::ObjectStore other;
            other.set_manual_checkpoints(true);
            other.Open(file);
            other.Begin();
            other.SetHeaderNumber(platform::ObjectStore::HeaderNumber::kUserVersion, 0);
            other.SetHeaderNumber(platform::ObjectStore::HeaderNumber::kApplicationId, 0);
            other.Commit();
            break;
          }
          case Step::kRawUpdate: {
            // The highest id given, on: nothing else in the file changes.
            platform::ObjectStore other;
            other.set_manual_checkpoints(true);
            other.Open(file);
            const platform::TableId last_ids = other.DefineTable(
                {"LAST_IDS",
                 {{"type", platform::FieldType::kText}, {"last_id", platform::FieldType::kInteger}}});
            int64_t object = 0;
            {
              platform::StoreCursor cursor = other.Select(last_ids);
              if (!cursor.Next()) _exit(4);
              object = cursor.object_id();
            }
            if (!other.Update(last_ids, object, {{1, int64_t{1000000}}})) _exit(5);
            break;
          }
        }
      }
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The GROUP rows of the ids the steps gave that the file, opened by a
// loader, serves.
std::set<int32_t> StoredRows(const std::string& folder, std::string* refusal) {
  test_support::LogRecorder lines;
  model::ConfigSchema schema;
  ConfigurationLoader loader(&schema);
  try {
    loader.OpenFile(folder, &lines);
  } catch (const std::runtime_error& e) {
    *refusal = e.what();
    return {};
  }
  loader.LoadTables([](const model::ConfigTable&) {});
  std::set<int32_t> rows;
  schema.GetTable(model::TABLE_GROUP).ForEachRow([&](int32_t id, const void*) {
    if (id >= kFirstRowId) rows.insert(id);
  });
  return rows;
}

// Flips a byte of the log's first frame's page.
void SpoilFirstFrame(const std::string& log) {
  std::fstream file(log, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(32 + 24 + 200);
  const char byte = static_cast<char>(file.get() ^ 0x5a);
  file.seekp(32 + 24 + 200);
  file.put(byte);
}

TEST(ConfigurationLoaderTest, ALogIsTakenWhenItWasWrittenToTheFileBesideIt) {
  using enum Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // What happens after the kill, to the folder and its file's path.
    std::function<void(const std::string& folder, const std::string& file)> after;
    bool refused;
    // Served; when refused, once the log is moved aside.
    std::set<int32_t> rows;
  };
  const auto nothing = [](const std::string&, const std::string&) {};
  const auto put_back_file = [](const std::string& folder, const std::string& file) {
    fs::copy_file(folder + "/file.saved", file, fs::copy_options::overwrite_existing);
  };
  const Case cases[] = {
      {"as the crash left it", {kStore, kStore}, nothing, false, {7, 8}},
      {"with a record of the version before beside it", {kStore},
       [](const std::string&, const std::string& file) {
         std::ofstream(file + "-logbase") << "file 1 2 3 4";
       },
       false, {7}},
      {"checkpointed in part (a reader held the rest back)",
       {kStore, kStore, kHoldReader, kStore, kStore, kCheckpoint}, nothing, false, {7, 8, 9, 10}},
      {"checkpointed whole, the log's cut lost to a power cut",
       {kStore, kStore, kSaveLog, kCheckpoint},
       [](const std::string& folder, const std::string& file) {
         fs::copy_file(folder + "/log.saved", file + "-wal", fs::copy_options::overwrite_existing);
       },
       false, {7, 8}},
      {"checkpointed whole by another program at its close", {kStore, kStore},
       [](const std::string&, const std::string& file) {
         ASSERT_EQ(system(("sqlite3 " + file + " 'PRAGMA user_version' >/dev/null").c_str()), 0);
       },
       false, {7, 8}},
      {"a new log after a checkpoint", {kStore, kCheckpoint, kStore}, nothing, false, {7, 8}},
      {"an older copy put back", {kStore, kSaveFile, kCheckpoint, kStore}, put_back_file, true, {}},
      {"a copy of the file the log began on put back", {kStore, kCheckpoint, kSaveFile, kStore},
       put_back_file, false, {7, 8}},
      {"a copy by VACUUM INTO of the file the log began on put back",
       {kStore, kCheckpoint, kVacuumCopy, kStore}, put_back_file, true, {7}},
      {"a file of another lineage with the same count", {kStore, kStore},
       [](const std::string& folder, const std::string& file) {
         const std::string other = folder + "/other";
         fs::create_directory(other);
         ASSERT_EQ(CrashAfter(other, {kStore, kStore}), 0);
         fs::remove(other + "/configuration.gb-wal");  // the other file as it began its log
         fs::copy_file(other + "/configuration.gb", file, fs::copy_options::overwrite_existing);
       },
       true, {}},
      {"no file", {kStore}, [](const std::string&, const std::string& file) { fs::remove(file); },
       true, {}},
      {"an older copy beside a log whose first frame is spoilt",
       {kStore, kSaveFile, kCheckpoint, kStore},
       [&](const std::string& folder, const std::string& file) {
         put_back_file(folder, file);
         SpoilFirstFrame(file + "-wal");
       },
       false, {}},
      {"a log of a version that kept no count", {kStore, kCheckpoint, kUncounted, kStore},
       nothing, false, {7, 8}},
      {"a log whose commits never held the first page", {kStore, kCheckpoint, kRawUpdate}, nothing,
       false, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedTempDir folder("configuration_loader_test");
    const std::string file = folder.path() + "/configuration.gb";
    ASSERT_EQ(CrashAfter(folder.path(), c.steps), 0);
    c.after(folder.path(), file);
    // Changes in the log, or none left by another program's close.
    if (fs::exists(file + "-wal")) {
      ASSERT_GT(fs::file_size(file + "-wal"), 32u);
    }
    const std::string log_before = test_support::ReadFile(file + "-wal");

    std::string refusal;
    const std::set<int32_t> rows = StoredRows(folder.path(), &refusal);
    if (!c.refused) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(rows, c.rows);
      EXPECT_FALSE(fs::exists(file + "-logbase"));
      continue;
    }
    EXPECT_NE(refusal.find(file + "-wal " + kRefusal), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("move " + file + "-wal and " + file + "-shm aside (keep them)"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(refusal.find("remove"), std::string::npos) << refusal;
    // Nothing of the log was touched; moved aside as the line says, the
    // file starts as it is.
    EXPECT_EQ(test_support::ReadFile(file + "-wal"), log_before);
    std::error_code error;
    fs::rename(file + "-wal", folder.path() + "/kept-wal", error);
    ASSERT_FALSE(error) << error.message();
    fs::rename(file + "-shm", folder.path() + "/kept-shm", error);
    refusal.clear();
    EXPECT_EQ(StoredRows(folder.path(), &refusal), c.rows);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(test_support::ReadFile(folder.path() + "/kept-wal"), log_before);
  }
}

}  // namespace
}  // namespace server
