// A start after a crash with changes in the configuration's write-ahead
// log: the log is taken when it was written to the file beside it (as the
// crash left it, checkpointed in part or whole by the server or by another
// program, the log's cut lost to a power cut, a start killed before its own
// commit was copied into the file, another program's commits after a clean
// stop) and refused beside an older copy, a copy of another history at the
// same count, a file of another history or of the version before, or no
// file, with nothing touched; a log that holds no valid commit, or whose
// commits never held the file's first page, is taken as it is. A start that
// goes no further than reading leaves the three files as it found them.
#include "server/app/config/configuration_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "platform/object_store.h"
#include "platform/write_ahead_log.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFirstRowId = 7;
constexpr char kRefusal[] = "holds changes that do not follow";
constexpr char kRefusalWithoutFile[] = "holds changes, and there is no";
constexpr char kPython[] = "/usr/bin/python3";

// What a server does to the file before it is killed. The first start is
// made before the steps; a step that needs the server running (or stopped)
// follows one that leaves it so.
enum class Step {
  kStore,        // stores a GROUP row of the next id
  kStoreMany,    // stores 200 GROUP rows in one commit
  kStoreRefused, // a store that the file does not take
  kCheckpoint,   // the writer's checkpoint
  kHoldReader,   // another connection holds a read transaction from here on
  kSaveFile,     // copies the file as it is now to "file.saved"
  kSaveCopy,     // the same, to "copy.saved"
  kSaveLog,      // copies the log as it is now to "log.saved"
  kVacuumCopy,   // "VACUUM INTO" of the file as readers see it now to "file.saved"
  kRawUpdate,    // a commit through another connection that counts nothing
                 // and leaves the first page as it is
  kStop,         // a clean stop: the file closed by its writer
  kStart,        // a start on the file as it is, up to its writer's first step
  kRestore,      // (stopped) "file.saved" put back
  kMakeOld,      // (stopped) the file's count and history taken away, as the
                 // version before left them
  kOtherTable,   // (stopped) another program makes a table of its own with
                 // rows, and ends without closing the file
  kOtherVacuum,  // (stopped) another program runs VACUUM on the file, and
                 // ends without closing it
};

// Another program's commits (Python's sqlite3), left in the log: the
// program ends without closing the file.
int RunOtherProgram(const std::string& file, const char* what) {
  const std::string script =
      "import os, sqlite3, sys\n"
      "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
      "if sys.argv[2] == 'vacuum':\n"
      "    db.execute('VACUUM')\n"
      "else:\n"
      "    db.execute('CREATE TABLE x (y)')\n"
      "    db.execute('BEGIN')\n"
      "    for i in range(100): db.execute('INSERT INTO x VALUES (?)', (i,))\n"
      "    db.execute('COMMIT')\n"
      "os._exit(0)\n";
  const std::string path = file + ".py";
  std::ofstream(path) << script;
  return system((std::string(kPython) + " " + path + " " + file + " " + what).c_str());
}

ConfigurationLoader::Change GroupInsert(const model::ConfigSchema& schema, int32_t id) {
  const model::ConfigTable& groups = schema.GetTable(model::TABLE_GROUP);
  std::vector<uint8_t> record(groups.record_size());
  std::memcpy(record.data() + groups.fields()[0].offset, &id, sizeof id);
  return {ConfigurationLoader::Change::Action::kInsert, model::TABLE_GROUP, id, record};
}

// Leaves `folder` as a server killed after `steps` leaves it: a child
// process makes the file (a first start), takes the steps and ends without
// closing anything. The exit status of the child.
int CrashAfter(const std::string& folder, const std::vector<Step>& steps) {
  const pid_t child = fork();
  if (child == 0) {
    const std::string file = folder + "/configuration.gb";
    test_support::LogRecorder log;
    std::unique_ptr<model::ConfigSchema> schema;
    std::unique_ptr<ConfigurationLoader> loader;
    std::vector<std::unique_ptr<platform::ObjectStore>> readers;
    std::vector<platform::StoreCursor> cursors;
    int32_t next_id = kFirstRowId;
    auto save = [&](const char* name) {
      fs::copy_file(file, folder + "/" + name, fs::copy_options::overwrite_existing);
    };
    auto store = [&](int count) {
      std::vector<ConfigurationLoader::Change> inserts;
      for (int i = 0; i < count; ++i) inserts.push_back(GroupInsert(*schema, next_id++));
      loader->Store(inserts);
    };
    auto start = [&] {
      schema = std::make_unique<model::ConfigSchema>();
      loader = std::make_unique<ConfigurationLoader>(schema.get());
      loader->OpenFile(folder, &log);
      loader->LoadTables([](const model::ConfigTable&) {});
      if (loader->new_file()) loader->WriteNewFile();
      loader->BeginWriting([](const std::string&) {});
    };
    try {
      start();
      for (const Step step : steps) {
        switch (step) {
          case Step::kStore:
            store(1);
            break;
          case Step::kStoreMany:
            store(200);
            break;
          case Step::kStoreRefused:
            try {
              store(1);
              _exit(7);
            } catch (const std::exception&) {
              --next_id;
            }
            break;
          case Step::kCheckpoint:
            loader->Checkpoint();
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
            save("file.saved");
            break;
          case Step::kSaveCopy:
            save("copy.saved");
            break;
          case Step::kSaveLog:
            fs::copy_file(file + "-wal", folder + "/log.saved");
            break;
          case Step::kVacuumCopy:
            if (system(("sqlite3 " + file + " \"VACUUM INTO '" + folder + "/file.saved'\"").c_str()) != 0)
              _exit(6);
            break;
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
          case Step::kStop:
            cursors.clear();
            readers.clear();
            loader.reset();
            if (fs::exists(file + "-wal")) _exit(8);
            break;
          case Step::kStart:
            start();
            break;
          case Step::kRestore:
            fs::copy_file(folder + "/file.saved", file, fs::copy_options::overwrite_existing);
            break;
          case Step::kMakeOld: {
            platform::ObjectStore other;
            other.Open(file);
            other.Begin();
            other.SetHeaderNumber(platform::ObjectStore::HeaderNumber::kUserVersion, 0);
            other.SetHeaderNumber(platform::ObjectStore::HeaderNumber::kApplicationId, 0);
            other.Commit();
            break;
          }
          case Step::kOtherTable:
          case Step::kOtherVacuum:
            if (RunOtherProgram(file, step == Step::kOtherTable ? "table" : "vacuum") != 0) _exit(9);
            break;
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
  const auto put_back = [](const char* saved) {
    return [saved](const std::string& folder, const std::string& file) {
      fs::copy_file(folder + "/" + saved, file, fs::copy_options::overwrite_existing);
    };
  };
  const auto put_back_file = put_back("file.saved");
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
      {"the log without its index (copied alone)", {kStore, kStore},
       [](const std::string&, const std::string& file) { fs::remove(file + "-shm"); }, false,
       {7, 8}},
      {"a start killed before its own commit was in the file",
       {kStore, kStop, kStart, kHoldReader, kStoreRefused}, nothing, false, {7}},
      {"a file of the version before, one commit of this version",
       {kStore, kStop, kMakeOld, kStart, kStore}, nothing, false, {7, 8}},
      {"another program's table in a fresh log", {kStore, kStop, kOtherTable}, nothing, false, {7}},
      {"another program's VACUUM in a fresh log", {kStore, kStop, kOtherVacuum}, nothing, false,
       {7}},
      {"another program's table in a fresh log, on a file of the version before",
       {kStore, kStop, kMakeOld, kOtherTable}, nothing, false, {7}},
      {"an older copy put back", {kStore, kSaveFile, kCheckpoint, kStore}, put_back_file, true, {}},
      {"a copy of the file the log began on put back", {kStore, kCheckpoint, kSaveFile, kStore},
       put_back_file, false, {7, 8}},
      {"a copy by VACUUM INTO of the file the log began on put back",
       {kStore, kCheckpoint, kVacuumCopy, kStore}, put_back_file, true, {7}},
      // Two runs from one copy (A) reach the same count; the second one's
      // log, beside the first one's file at that count.
      {"a copy of another history at the same count put back",
       {kStore, kStop, kSaveFile, kStart, kStore, kStore, kStore, kStop, kSaveCopy, kRestore,
        kStart, kStore, kStore, kStore, kCheckpoint, kStore},
       put_back("copy.saved"), true, {7, 8, 9, 10}},
      {"a file of another history with the same count", {kStore, kStore},
       [](const std::string& folder, const std::string& file) {
         const std::string other = folder + "/other";
         fs::create_directory(other);
         ASSERT_EQ(CrashAfter(other, {kStore, kStore}), 0);
         fs::remove(other + "/configuration.gb-wal");  // the other file as it began its log
         fs::copy_file(other + "/configuration.gb", file, fs::copy_options::overwrite_existing);
       },
       true, {}},
      // The start's own commit is the log's only one: beside another file
      // of the version before, which has fewer rows.
      {"a file of the version before beside a log of this one",
       {kStore, kStop, kMakeOld, kSaveFile, kStart, kStoreMany, kStop, kMakeOld, kStart,
        kHoldReader, kStoreRefused},
       put_back_file, true, {7}},
      {"no file", {kStore}, [](const std::string&, const std::string& file) { fs::remove(file); },
       true, {}},
      {"an older copy beside a log whose first frame is spoilt",
       {kStore, kSaveFile, kCheckpoint, kStore},
       [&](const std::string& folder, const std::string& file) {
         put_back_file(folder, file);
         SpoilFirstFrame(file + "-wal");
       },
       false, {}},
      {"a log whose commits never held the first page", {kStore, kCheckpoint, kRawUpdate}, nothing,
       false, {7}},
  };
  const bool python = access(kPython, X_OK) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!python && (std::count(c.steps.begin(), c.steps.end(), kOtherTable) ||
                    std::count(c.steps.begin(), c.steps.end(), kOtherVacuum))) {
      std::printf("skipped without %s: %s\n", kPython, c.name);
      continue;
    }
    test_support::ScopedTempDir folder("configuration_loader_test");
    const std::string file = folder.path() + "/configuration.gb";
    ASSERT_EQ(CrashAfter(folder.path(), c.steps), 0);
    c.after(folder.path(), file);
    // Changes in the log, or none left by another program's close.
    if (fs::exists(file + "-wal")) {
      ASSERT_GT(fs::file_size(file + "-wal"), 32u);
    }
    const test_support::StoreFiles before = test_support::StoreFiles::Of(file);
    platform::StoreHeader header{};
    const bool file_there = platform::ReadStoreHeader(file, &header) == 0;

    // A start that reads and goes no further, served or refused, leaves
    // the files as it found them.
    std::string refusal;
    const std::set<int32_t> rows = StoredRows(folder.path(), &refusal);
    EXPECT_TRUE(test_support::StoreFiles::Of(file) == before);
    if (!c.refused) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(rows, c.rows);
      EXPECT_FALSE(fs::exists(file + "-logbase"));
      continue;
    }
    EXPECT_NE(refusal.find(file + "-wal " + (file_there ? kRefusal : kRefusalWithoutFile)),
              std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("move " + file + "-wal and " + file + "-shm aside (keep them)"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(refusal.find("remove"), std::string::npos) << refusal;
    // It names what it found in the file.
    if (file_there) {
      char numbers[64];
      std::snprintf(numbers, sizeof numbers, "is at commit %u of history %08x",
                    platform::UserVersionOf(header), platform::ApplicationIdOf(header));
      EXPECT_NE(refusal.find(numbers), std::string::npos) << refusal;
    }
    // Moved aside as the line says, the file starts as it is, and the log
    // moved is as it was.
    std::error_code error;
    fs::rename(file + "-wal", folder.path() + "/kept-wal", error);
    ASSERT_FALSE(error) << error.message();
    fs::rename(file + "-shm", folder.path() + "/kept-shm", error);
    refusal.clear();
    EXPECT_EQ(StoredRows(folder.path(), &refusal), c.rows);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(test_support::ReadFile(folder.path() + "/kept-wal"), before.log.value_or(""));
  }
}

}  // namespace
}  // namespace server
