// How the real server stores configuration changes, seen from outside: the
// syncs that edits cost (counted by strace, not by the server), another
// program reading "configuration.gb" while edits arrive, starts on a full
// disk, a backup put back after a crash, a copy of another history at the
// same count, a start that fails after the file is open, a kill in the
// middle of a checkpoint, and the write-ahead log while a reader holds it
// back.
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base/message_loop.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "gtest/gtest.h"
#include "platform/object_store.h"
#include "platform/write_ahead_log.h"
#include "server/app/config/config_writer.h"
#include "testing/live_load_configuration.h"
#include "testing/small_disk.h"
#include "testing/sqlite_tool.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

using test_support::ScopedTempDir;

constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kSqliteTool[] = "/usr/bin/sqlite3";
constexpr int32_t kRefused = static_cast<int32_t>(0x80004005u);
constexpr char kRefusedLine[] = "Configuration changes not stored, and refused";

int64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

// Another program (the sqlite3 tool) holding a read transaction on a file
// until it lets go or is killed.
class ReadingProgram {
 public:
  explicit ReadingProgram(const std::string& file)
      : tool_(kSqliteTool, {file}, {}, /*terminal=*/true) {
    tool_.Type("BEGIN; SELECT 'held:' || (count(*) >= 0) FROM \"GROUP\";\n");
    holding_ = tool_.WaitForOutput("held:1");
  }
  bool holding() const { return holding_; }
  // Ends the read transaction.
  bool LetGo() {
    tool_.Type("COMMIT; SELECT 'gone:' || 1;\n");
    return tool_.WaitForOutput("gone:1");
  }
  // Ends the program as a user does, which closes the file: the last
  // connection's close copies the log into it.
  bool Quit() {
    tool_.Type(".quit\n");
    return tool_.WaitForExit() == 0;
  }
  std::string Output() { return tool_.Output(); }

 private:
  Process tool_;
  bool holding_ = false;
};

// The sqlite3 tool's output without its last line end.
std::string Sqlite(const std::string& file, const std::string& sql) {
  std::string text = test_support::RunSqliteTool(file, sql);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The calls (by name, such as "fsync,fdatasync") that a process makes
// while it lives, with every thread, or one thread alone, as strace sees
// them from outside.
class CallTrace {
 public:
  CallTrace(pid_t pid, const std::string& file, const std::string& calls, bool threads = true)
      : file_(file), calls_(calls) {
    std::vector<std::string> arguments = {"-e", "trace=" + calls, "-o", file_, "-p",
                                          std::to_string(pid)};
    if (threads) arguments.insert(arguments.begin(), "-f");
    strace_ = std::make_unique<Process>(kStrace, arguments, std::vector<std::string>{});
    // "Process N attached with M threads", or a line "Process N attached"
    // per thread: every thread is traced from then on.
    size_t traced = 1;
    if (threads) {
      traced = 0;
      for (const auto& entry :
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        static_cast<void>(entry);
        ++traced;
      }
    }
    for (auto end = ProcessClock::now() + kProcessTimeLimit;
         ProcessClock::now() < end && !strace_->HasExited(nullptr);) {
      if (strace_->CountInOutput(" attached with ") > 0 ||
          strace_->CountInOutput(" attached") >= traced) {
        attached_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool attached() const { return attached_; }
  std::string output() { return strace_->Output(); }

  // The lines traced so far that hold `text`.
  int Count(const std::string& text) const {
    std::ifstream in(file_);
    int count = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }
  // Waits until a line holds `text`.
  bool WaitFor(const std::string& text) const {
    for (auto end = ProcessClock::now() + kProcessTimeLimit; ProcessClock::now() < end;) {
      if (Count(text) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Detaches and counts the calls traced.
  int Finish() {
    kill(strace_->pid(), SIGINT);
    strace_->WaitForExit();
    int count = 0;
    for (size_t start = 0; start <= calls_.size();) {
      const size_t comma = std::min(calls_.find(',', start), calls_.size());
      count += Count(calls_.substr(start, comma - start) + "(");
      start = comma + 1;
    }
    return count;
  }

 private:
  std::string file_;
  std::string calls_;
  std::unique_ptr<Process> strace_;
  bool attached_ = false;
};

// The thread of the process of that name; 0 when there is none.
pid_t ThreadNamed(pid_t pid, const std::string& name) {
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name)
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return 0;
}

// The count of commits in the header of a configuration file.
uint32_t CommitCount(const std::string& file) {
  platform::StoreHeader header{};
  return platform::ReadStoreHeader(file, &header) == 0 ? platform::UserVersionOf(header) : 0;
}

// Every regular file of a folder (not of folders in it) copied to another.
void CopyFiles(const std::string& from, const std::string& to) {
  std::filesystem::create_directory(to);
  for (const auto& entry : std::filesystem::directory_iterator(from))
    if (entry.is_regular_file())
      std::filesystem::copy_file(entry.path(), to + "/" + entry.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
}

class ConfigStoreE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  void StartServer(const std::string& folder) {
    server_.reset();
    server_ = std::make_unique<ServerProcess>(SERVER_BINARY, folder);
    ASSERT_TRUE(server_->ready()) << server_->Output();
  }
  // `force`: takes over a session of the user that runs.
  std::unique_ptr<TestClient> LogIn(const std::string& user, bool force = false) {
    base::NetError result = base::net::ERR_FAILED;
    auto client = LogInClient(server_->port(), user, "", &result, force);
    EXPECT_EQ(result, base::net::OK) << user;
    return client;
  }
  static model::FieldValueList Group(const std::string& name) {
    model::FieldValueList values(*model::FindRecordType(model::TABLE_GROUP));
    values.SetText(model::FIELD_NAME, name);
    return values;
  }
  // Waits for the replies of the requests; false unless each came and was
  // 0. The new ids of inserts go to `ids`.
  static bool AllDone(ConfigurationClient* config, const std::vector<int32_t>& requests,
                      std::vector<int32_t>* ids = nullptr) {
    for (int32_t request : requests) {
      std::optional<ConfigReply> reply = config->WaitReply(request, kLoadSetupLimitMs);
      if (!reply || reply->result != 0) return false;
      if (ids) ids->push_back(reply->new_id);
    }
    return true;
  }

  // Inserts groups of these names; false unless each is answered as done.
  bool InsertGroups(ConfigurationClient* config, const std::string& name, int count) {
    std::vector<int32_t> requests;
    for (int i = 0; i < count; ++i)
      requests.push_back(
          config->Insert(model::TABLE_GROUP, Group(name + " " + std::to_string(i)).values()));
    return AllDone(config, requests);
  }
  // The GROUP rows the server serves, seen through a new endpoint of the
  // client, or of a new login.
  ConfigurationClient::Rows Groups(TestClient* client = nullptr) {
    std::unique_ptr<TestClient> login;
    if (!client) client = (login = LogIn("root", /*force=*/true)).get();
    ConfigurationClient view(client);
    std::optional<ConfigurationClient::Rows> rows = view.Subscribe(model::TABLE_GROUP);
    EXPECT_TRUE(rows);
    return rows.value_or(ConfigurationClient::Rows{});
  }
  void Kill() {
    kill(server_->process().pid(), SIGKILL);
    server_->process().WaitForExit();
  }

  base::MessagePumpLoop loop_;
  ScopedTempDir temp_dir_{"config_store_e2e"};
  const std::string folder_ = temp_dir_.path();
  std::unique_ptr<ServerProcess> server_;
};

// Edits sent together share commits, whatever their kind: the syncs of 300
// renames, and of 300 deletions, stay within twice those of 300 inserts
// (and a few more, for the checkpoints of the log and the history's own
// commits, which fall where they fall). A commit per change costs a sync or
// more each.
TEST_F(ConfigStoreE2eTest, RenamesAndDeletionsSentTogetherShareCommitsAsInsertsDo) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no strace";
  ASSERT_NO_FATAL_FAILURE(StartServer(folder_));
  auto root = LogIn("root");
  ConfigurationClient config(root.get());
  ASSERT_TRUE(config.connected());
  constexpr int kEdits = 300;
  constexpr int kSlack = 10;

  std::vector<int32_t> rows;
  auto phase = [&](const char* what, auto&& send) -> int {
    CallTrace syncs(server_->process().pid(), folder_ + "/strace-" + what, "fsync,fdatasync");
    if (!syncs.attached()) {
      ADD_FAILURE() << "strace could not attach: " << syncs.output();
      return -1;
    }
    std::vector<int32_t> requests;
    for (int i = 0; i < kEdits; ++i) requests.push_back(send(i));
    std::vector<int32_t> ids;
    EXPECT_TRUE(AllDone(&config, requests, &ids)) << what;
    if (rows.empty()) rows = ids;
    const int count = syncs.Finish();
    std::cout << what << ": " << count << " syncs\n";
    return count;
  };
  const int inserts = phase("inserts", [&](int i) {
    return config.Insert(model::TABLE_GROUP, Group("Группа " + std::to_string(i)).values());
  });
  ASSERT_EQ(rows.size(), size_t{kEdits});
  const int renames = phase("renames", [&](int i) {
    return config.Update(model::TABLE_GROUP, rows[i], Group("Другая " + std::to_string(i)).values());
  });
  const int deletions =
      phase("deletions", [&](int i) { return config.Delete(model::TABLE_GROUP, rows[i], false); });
  ASSERT_GE(inserts, 1);
  EXPECT_LE(renames, 2 * inserts + kSlack);
  EXPECT_LE(deletions, 2 * inserts + kSlack);
}

// A program that holds a read transaction on "configuration.gb" (a backup,
// an engineer's sqlite3) stops nothing: while it holds it, live values
// keep coming, and edits are answered as done and are in the file, also
// once the writer's checkpoint has met the reader: the checkpoint gives up
// on the reader's part at once, with no busy wait (a sleep on the writer's
// thread) for it to let go.
TEST_F(ConfigStoreE2eTest, AProgramReadingTheFileStopsNothing) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no strace";
  ASSERT_NO_FATAL_FAILURE(StartServer(folder_));
  LoadConfiguration live;
  std::vector<std::string> users, items;
  std::string error;
  ASSERT_TRUE(live.LogIn(server_->port(), &error) && live.Build(0, 1, &users, &items, &error) &&
              live.StartSignals(50, &error))
      << error;
  auto watcher = LogIn("Клиент 1");
  TestClient::Endpoint value = watcher->Connect("TimedData", items[0]);
  ASSERT_TRUE(value.ok());
  auto root = LogIn("root", /*force=*/true);
  ConfigurationClient config(root.get());

  const std::string file = folder_ + "/configuration.gb";
  const std::string groups = Sqlite(file, "SELECT count(*) FROM \"GROUP\"");
  platform::ObjectStore reader;
  reader.Open(file);
  platform::StoreCursor cursor =
      reader.Select(reader.DefineTable({"TIT", {{"raw", platform::FieldType::kBlob}}}));
  ASSERT_TRUE(cursor.Next());  // the read transaction is open from here on
  // The writer's locks and sleeps, from before its first checkpoint on.
  const pid_t writer = ThreadNamed(server_->process().pid(), "Config writer");
  ASSERT_NE(writer, 0);
  CallTrace calls(writer, folder_ + "/strace-writer", "fcntl,nanosleep,clock_nanosleep",
                  /*threads=*/false);
  ASSERT_TRUE(calls.attached()) << calls.output();

  const int32_t insert = config.Insert(model::TABLE_GROUP, Group("Пока читают").values());
  std::optional<ConfigReply> reply = config.WaitReply(insert);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0);
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM \"GROUP\""), std::to_string(std::stoi(groups) + 1));
  // Values computed after the answer still come.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(watcher->Take(value.local_id, model::kTimedDataCurrent)) << i;

  // The idle checkpoint takes the checkpoint's lock and meets the reader.
  ASSERT_TRUE(calls.WaitFor("F_WRLCK, l_whence=SEEK_SET, l_start=121,"));
  ASSERT_TRUE(calls.WaitFor("EAGAIN"));
  reply = config.WaitReply(
      config.Insert(model::TABLE_GROUP, Group("После сверки").values()), kLoadSetupLimitMs);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0);
  ASSERT_TRUE(cursor.Next());  // still held
  calls.Finish();
  EXPECT_EQ(calls.Count("nanosleep("), 0) << test_support::ReadFile(folder_ + "/strace-writer");
}

// The first start on a file of the version before (no record of the highest
// ids given, a rollback journal) on a full disk starts: the ids are kept in
// memory, and the record is written with the first commit that fits. The
// file takes the write-ahead log at a later start.
TEST_F(ConfigStoreE2eTest, TheFirstStartOnAnOlderFileOnAFullDiskStarts) {
  test_support::ScopedSmallDisk disk(folder_ + "/data", "16m");
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here: " << disk.error();
  const std::string file = disk.path() + "/configuration.gb";
  ASSERT_NO_FATAL_FAILURE(StartServer(disk.path()));
  ASSERT_EQ(server_->Stop(), 0) << server_->Output();
  ASSERT_EQ(Sqlite(file, "PRAGMA journal_mode=DELETE; DROP TABLE LAST_IDS"), "delete");

  ASSERT_TRUE(disk.Fill());
  ASSERT_NO_FATAL_FAILURE(StartServer(disk.path()));
  EXPECT_TRUE(server_->process().WaitForOutput("kept in memory until a commit"))
      << server_->Output();
  auto root = LogIn("root");
  ConfigurationClient config(root.get());
  ASSERT_TRUE(config.connected());

  ASSERT_TRUE(disk.Free());
  std::vector<int32_t> ids;
  ASSERT_TRUE(AllDone(&config, {config.Insert(model::TABLE_GROUP, Group("Новая").values())}, &ids));
  EXPECT_EQ(ids[0], 3);  // past the default groups, 1 and 2
  EXPECT_NE(Sqlite(file, "SELECT type || char(58) || last_id FROM LAST_IDS").find("GROUP:3"),
            std::string::npos);
  ASSERT_EQ(server_->Stop(), 0) << server_->Output();
  ASSERT_NO_FATAL_FAILURE(StartServer(disk.path()));
  EXPECT_EQ(Sqlite(file, "PRAGMA journal_mode"), "wal");
}

// A start with the data folder's disk at 0 bytes free, with the file in
// either journal mode, after a clean stop (no log beside the file) or a kill
// (the log left), and with no inode free (blocks free) after a clean stop:
// the server serves what it has, refuses changes while the disk stays full,
// takes them once there is room (without an inode, once it has opened the
// file again, which it says), and another program can read the file again.
TEST_F(ConfigStoreE2eTest, AStartOnAFullDiskServesAndTakesChangesOnceThereIsRoom) {
  struct Case {
    const char* name;
    bool rollback;  // the file keeps its rollback journal
    bool kill;
    bool inodes = false;  // no inode free, rather than no block
  };
  for (const Case& c : {Case{"log-stop", false, false}, Case{"log-kill", false, true},
                        Case{"rollback-stop", true, false}, Case{"rollback-kill", true, true},
                        Case{"no-inode-stop", false, false, true}}) {
    SCOPED_TRACE(c.name);
    test_support::ScopedSmallDisk disk(folder_ + "/" + c.name, "16m", c.inodes ? 256 : 0);
    if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here: " << disk.error();
    const std::string file = disk.path() + "/configuration.gb";
    ASSERT_NO_FATAL_FAILURE(StartServer(disk.path()));
    {
      auto root = LogIn("root");
      ConfigurationClient config(root.get());
      ASSERT_TRUE(InsertGroups(&config, "Перед", 20));
    }
    const ConfigurationClient::Rows before = Groups();
    if (c.rollback) {
      ASSERT_EQ(server_->Stop(), 0) << server_->Output();
      ASSERT_EQ(Sqlite(file, "PRAGMA journal_mode=DELETE"), "delete");
      ASSERT_TRUE(disk.Fill());
      ASSERT_NO_FATAL_FAILURE(StartServer(disk.path()));
      ASSERT_TRUE(server_->process().WaitForOutput("keeps its rollback journal"));
    }
    // A running server with the log fills its disk; a stopped one finds it
    // full.
    const bool fill = !c.rollback;
    if (fill && c.kill) {
      // The log cut back first: a log with changes at the kill would be
      // copied into the file at the next start, and cut, which makes room.
      for (auto end = ProcessClock::now() + kProcessTimeLimit;
           ProcessClock::now() < end && FileSize(file + "-wal") != 0;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(FileSize(file + "-wal"), 0);
      ASSERT_TRUE(disk.Fill());
    }
    if (c.kill) {
      Kill();
    } else {
      ASSERT_EQ(server_->Stop(), 0) << server_->Output();
    }
    if (fill && !c.kill) {
      ASSERT_TRUE(c.inodes ? disk.FillInodes() : disk.Fill());
    }
    EXPECT_EQ(std::filesystem::exists(file + "-wal"), !c.rollback && c.kill);
    struct statvfs room;
    ASSERT_EQ(statvfs(disk.path().c_str(), &room), 0);
    ASSERT_EQ(c.inodes ? room.f_favail : room.f_bavail, 0u);

    ASSERT_NO_FATAL_FAILURE(StartServer(disk.path()));
    EXPECT_EQ(Groups(), before);
    auto root = LogIn("root", /*force=*/true);
    ConfigurationClient config(root.get());
    std::optional<ConfigReply> refused =
        config.WaitReply(config.Insert(model::TABLE_GROUP, Group("Полный").values()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result, kRefused);
    EXPECT_TRUE(server_->process().WaitForOutput(kRefusedLine)) << server_->Output();

    ASSERT_TRUE(disk.Free());
    if (c.inodes) {
      EXPECT_TRUE(server_->process().WaitForOutput("shared with other programs again"))
          << server_->Output();
    }
    ASSERT_TRUE(InsertGroups(&config, "Место", 1));
    // Read by another program, once the server shares the file again.
    std::string read;
    for (auto end = ProcessClock::now() + kProcessTimeLimit; ProcessClock::now() < end;) {
      read = Sqlite(file, "SELECT count(*) FROM \"GROUP\"");
      if (read == std::to_string(before.size() + 1)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(read, std::to_string(before.size() + 1)) << server_->Output();
    server_->ExpectCleanStop();
  }
}

// A copy taken with sqlite3 ".backup" while the server runs, and the files
// as they were then (copied while the server was held), more edits, a
// kill, and a copy put back: as the README says (the log and its index
// moved aside, kept, and the backup copied in), the backup copied over the
// file or renamed onto it with the crashed server's log left beside it,
// or the file and its log put back together. The server starts on the
// copy's rows, or refuses with a line that tells to move the log aside,
// and then starts on the copy once it is moved as the line says: never on
// the copy and the crashed log together, and the files moved aside are
// kept as they were.
TEST_F(ConfigStoreE2eTest, ACopyPutBackAfterACrashStartsAsTheCopy) {
  if (access(kSqliteTool, X_OK) != 0) GTEST_SKIP() << "no sqlite3";
  enum class Restore { kAsTheReadmeSays, kCopiedOver, kRenamedOnto, kWithItsLog };
  for (const Restore restore :
       {Restore::kAsTheReadmeSays, Restore::kCopiedOver, Restore::kRenamedOnto, Restore::kWithItsLog}) {
    SCOPED_TRACE(static_cast<int>(restore));
    const std::string data = folder_ + "/restore" + std::to_string(static_cast<int>(restore));
    ASSERT_TRUE(std::filesystem::create_directory(data));
    const std::string file = data + "/configuration.gb";
    const std::string copy = data + "/copy.gb";
    const std::string held = data + "-held";
    ASSERT_NO_FATAL_FAILURE(StartServer(data));
    auto root = LogIn("root");
    ConfigurationClient config(root.get());
    ASSERT_TRUE(InsertGroups(&config, "Копия", 100));
    ASSERT_EQ(Sqlite(file, ".backup " + copy), "");
    kill(server_->process().pid(), SIGSTOP);
    CopyFiles(data, held);
    kill(server_->process().pid(), SIGCONT);
    const ConfigurationClient::Rows copied = Groups(root.get());
    // An edit that the writer's idle checkpoint copies into the file: the
    // log at the kill begins past the copy (a copy of the very file a log
    // began on is that file, and the log is laid over it).
    ASSERT_TRUE(InsertGroups(&config, "Сверенная", 1));
    for (auto end = ProcessClock::now() + kProcessTimeLimit;
         ProcessClock::now() < end && FileSize(file + "-wal") != 0;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(FileSize(file + "-wal"), 0);
    // Held so that the edits after the copy are still in the log at the kill.
    ReadingProgram reader(file);
    ASSERT_TRUE(reader.holding()) << reader.Output();
    std::vector<int32_t> requests;
    for (const auto& [id, row] : copied)
      requests.push_back(
          config.Update(model::TABLE_GROUP, id, Group("После " + std::to_string(id)).values()));
    ASSERT_TRUE(AllDone(&config, requests));
    ASSERT_TRUE(InsertGroups(&config, "Новая", 50));
    root.reset();
    Kill();
    ASSERT_GT(FileSize(file + "-wal"), 32);
    const std::string log = test_support::ReadFile(file + "-wal");
    const std::string kept = data + "-kept";
    // Moves the log and its index aside, as the README and the refusal say.
    auto move_aside = [&] {
      ASSERT_TRUE(std::filesystem::create_directory(kept));
      std::filesystem::rename(file + "-wal", kept + "/configuration.gb-wal");
      std::filesystem::rename(file + "-shm", kept + "/configuration.gb-shm");
    };

    switch (restore) {
      case Restore::kAsTheReadmeSays:
        ASSERT_NO_FATAL_FAILURE(move_aside());
        ASSERT_TRUE(std::filesystem::copy_file(copy, file,
                                               std::filesystem::copy_options::overwrite_existing));
        break;
      case Restore::kCopiedOver:
        ASSERT_EQ(system(("cp " + copy + " " + file).c_str()), 0);
        break;
      case Restore::kRenamedOnto:
        ASSERT_EQ(rename(copy.c_str(), file.c_str()), 0);
        break;
      case Restore::kWithItsLog:
        std::filesystem::remove(file + "-wal");
        std::filesystem::remove(file + "-shm");
        CopyFiles(held, data);
        break;
    }
    server_ = std::make_unique<ServerProcess>(SERVER_BINARY, data);
    const bool refused = !server_->ready();
    EXPECT_EQ(refused, restore == Restore::kCopiedOver || restore == Restore::kRenamedOnto)
        << server_->Output();
    if (refused) {
      EXPECT_NE(server_->Output().find(file + "-wal holds changes that do not follow " + file),
                std::string::npos)
          << server_->Output();
      EXPECT_NE(server_->Output().find("move " + file + "-wal and " + file +
                                       "-shm aside (keep them)"),
                std::string::npos)
          << server_->Output();
      ASSERT_NO_FATAL_FAILURE(move_aside());
      ASSERT_NO_FATAL_FAILURE(StartServer(data));
    }
    EXPECT_EQ(Groups(), copied);
    server_->ExpectCleanStop();
    if (std::filesystem::exists(kept)) {
      EXPECT_EQ(test_support::ReadFile(kept + "/configuration.gb-wal"), log);
    }
  }
}

// The steps of a fork: a copy (A) of the file; a history on from it (H1,
// its count noted); A put back as the README says and a history on from it
// that reaches the same count, with more edits after its log was last cut;
// a kill, and H1 copied over the file with the log left beside it (the
// mistake the start is there to catch). The start refuses, naming the
// numbers it found, and touches none of the three files; the log's changes
// are had back with the file they were made to, which was kept.
TEST_F(ConfigStoreE2eTest, ACopyOfAnotherHistoryAtTheSameCountIsRefused) {
  const std::string file = folder_ + "/configuration.gb";
  auto edit = [&](const std::function<bool(ConfigurationClient*)>& edits) {
    auto root = LogIn("root", /*force=*/true);
    ConfigurationClient config(root.get());
    return edits(&config);
  };
  ASSERT_NO_FATAL_FAILURE(StartServer(folder_));
  ASSERT_TRUE(edit([&](ConfigurationClient* config) { return InsertGroups(config, "А", 10); }));
  ASSERT_EQ(server_->Stop(), 0) << server_->Output();
  std::filesystem::copy_file(file, folder_ + "/A.gb");

  ASSERT_NO_FATAL_FAILURE(StartServer(folder_));
  // One at a time, each answered: a commit each.
  ASSERT_TRUE(edit([&](ConfigurationClient* config) {
    for (int i = 0; i < 20; ++i)
      if (!InsertGroups(config, "H1 " + std::to_string(i), 1)) return false;
    return true;
  }));
  const ConfigurationClient::Rows h1_rows = Groups();
  ASSERT_EQ(server_->Stop(), 0) << server_->Output();
  std::filesystem::copy_file(file, folder_ + "/H1.gb");
  const uint32_t count = CommitCount(file);

  ASSERT_FALSE(std::filesystem::exists(file + "-wal"));
  std::filesystem::copy_file(folder_ + "/A.gb", file,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_NO_FATAL_FAILURE(StartServer(folder_));
  ConfigurationClient::Rows rows = Groups();
  const int32_t renamed = rows.begin()->first;
  int round = 0;
  auto rename = [&](ConfigurationClient* config) {
    return AllDone(config, {config->Update(model::TABLE_GROUP, renamed,
                                           Group("Имя " + std::to_string(++round)).values())});
  };
  ASSERT_TRUE(edit([&](ConfigurationClient* config) {
    while (static_cast<uint32_t>(std::stoll(Sqlite(file, "PRAGMA user_version"))) != count)
      if (round > 100 || !rename(config)) return false;
    return true;
  }));
  // The log cut back, then 40 answered renames in a log of their own,
  // held there by a reader until the kill.
  for (auto end = ProcessClock::now() + kProcessTimeLimit;
       ProcessClock::now() < end && FileSize(file + "-wal") != 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(FileSize(file + "-wal"), 0);
  auto reader = std::make_unique<ReadingProgram>(file);
  ASSERT_TRUE(reader->holding()) << reader->Output();
  ASSERT_TRUE(edit([&](ConfigurationClient* config) {
    for (int i = 0; i < 40; ++i)
      if (!rename(config)) return false;
    return true;
  }));
  const ConfigurationClient::Rows answered = Groups();
  Kill();
  reader.reset();  // killed: no close of its copies the log into the file
  ASSERT_GT(FileSize(file + "-wal"), 32);
  std::filesystem::copy_file(file, folder_ + "/crashed.gb");
  std::filesystem::copy_file(folder_ + "/H1.gb", file,
                             std::filesystem::copy_options::overwrite_existing);
  const test_support::StoreFiles found = test_support::StoreFiles::Of(file);

  server_ = std::make_unique<ServerProcess>(SERVER_BINARY, folder_);
  ASSERT_FALSE(server_->ready()) << server_->Output();
  platform::StoreHeader header{};
  ASSERT_EQ(platform::ReadStoreHeader(file, &header), 0);
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "is at commit %u of history %08x", count,
                platform::ApplicationIdOf(header));
  EXPECT_NE(server_->Output().find(file + "-wal holds changes that do not follow " + file),
            std::string::npos)
      << server_->Output();
  EXPECT_NE(server_->Output().find(numbers), std::string::npos) << server_->Output();
  EXPECT_TRUE(test_support::StoreFiles::Of(file) == found);

  // The log's changes, with the file they were made to.
  std::filesystem::copy_file(folder_ + "/crashed.gb", file,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_NO_FATAL_FAILURE(StartServer(folder_));
  EXPECT_EQ(Groups(), answered);
  server_->ExpectCleanStop();
  EXPECT_NE(answered, h1_rows);
}

// A start that fails once the server has opened the file, whatever the
// cause (a row that cannot be loaded, no users, the port taken, which ends
// the start after every component has started), leaves the file, its log
// and the log's index byte for byte as it found them after a crash; once
// the cause is gone, the next start serves every change answered before
// the crash.
TEST_F(ConfigStoreE2eTest, AStartThatFailsLeavesTheFilesAsItFoundThem) {
  if (access(kSqliteTool, X_OK) != 0) GTEST_SKIP() << "no sqlite3";
  struct Case {
    const char* what;
    // Done while the crashed server ran, through another connection.
    const char* damage;
    const char* line;
    // Undoes the damage, through another connection, after the failures.
    const char* mend;
  };
  const Case kCases[] = {
      {"a row id twice",
       "INSERT INTO \"GROUP\" (raw) SELECT raw FROM \"GROUP\" WHERE oid = "
       "(SELECT min(oid) FROM \"GROUP\")",
       "Cannot load the rows of GROUP",
       "DELETE FROM \"GROUP\" WHERE oid = (SELECT max(oid) FROM \"GROUP\")"},
      {"no users", "CREATE TABLE kept AS SELECT * FROM \"USER\"; DELETE FROM \"USER\"",
       "has no users", "INSERT INTO \"USER\" SELECT * FROM kept; DROP TABLE kept"},
      {"the port taken", nullptr, "Cannot listen", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string data = folder_ + "/" + std::to_string(&c - kCases);
    ASSERT_TRUE(std::filesystem::create_directory(data));
    const std::string file = data + "/configuration.gb";
    ASSERT_NO_FATAL_FAILURE(StartServer(data));
    ConfigurationClient::Rows answered;
    {
      // Held so that the changes are still in the log at the kill.
      auto reader = std::make_unique<ReadingProgram>(file);
      ASSERT_TRUE(reader->holding()) << reader->Output();
      auto root = LogIn("root");
      ConfigurationClient config(root.get());
      ASSERT_TRUE(InsertGroups(&config, "До сбоя", 50));
      answered = Groups(root.get());
      if (c.damage) {
        ASSERT_EQ(Sqlite(file, c.damage), "");
      }
      Kill();
    }  // the reader killed too: no close of its copies the log into the file
    ASSERT_GT(FileSize(file + "-wal"), 32);
    ASSERT_GT(FileSize(file + "-shm"), 0);
    const test_support::StoreFiles found = test_support::StoreFiles::Of(file);

    // Without damage, the port the start is to listen on is held by a
    // socket of the test's.
    int holder = -1;
    uint16_t port = 0;
    if (!c.damage) {
      holder = ListenOnAnyPort(&port);
      ASSERT_GE(holder, 0);
    }
    server_ = std::make_unique<ServerProcess>(SERVER_BINARY, data, std::vector<std::string>{},
                                              DescriptorLimits{}, port);
    if (holder >= 0) close(holder);
    EXPECT_FALSE(server_->ready());
    EXPECT_NE(server_->Output().find(c.line), std::string::npos) << server_->Output();
    EXPECT_TRUE(test_support::StoreFiles::Of(file) == found);

    if (c.mend) {
      ASSERT_EQ(Sqlite(file, c.mend), "");
    }
    ASSERT_NO_FATAL_FAILURE(StartServer(data));
    EXPECT_EQ(Groups(), answered);
    server_->ExpectCleanStop();
  }
}

// A server killed after what a crash at any moment leaves of its files: a
// power cut after a checkpoint (the file written, its time of change and
// the log's cut lost), another program's checkpoint while it ran, another
// program's checkpoint at its close, partial on a full disk, after the
// kill, and the files copied while the server was held started in another
// folder. The next start serves every change answered as done.
TEST_F(ConfigStoreE2eTest, AStartAfterACrashServesEveryAnsweredChange) {
  if (access(kSqliteTool, X_OK) != 0) GTEST_SKIP() << "no sqlite3";
  enum class Crash { kPowerCutAfterACheckpoint, kCheckpointByAnotherProgram, kPartialOnAFullDisk,
                     kCopiedElsewhere };
  for (const Crash crash : {Crash::kPowerCutAfterACheckpoint, Crash::kCheckpointByAnotherProgram,
                            Crash::kPartialOnAFullDisk, Crash::kCopiedElsewhere}) {
    SCOPED_TRACE(static_cast<int>(crash));
    const std::string data = folder_ + "/crash" + std::to_string(static_cast<int>(crash));
    std::unique_ptr<test_support::ScopedSmallDisk> disk;
    if (crash == Crash::kPartialOnAFullDisk) {
      disk = std::make_unique<test_support::ScopedSmallDisk>(data, "16m");
      if (!disk->mounted()) {
        std::cout << "no file system can be mounted here: " << disk->error() << "\n";
        continue;
      }
    } else {
      ASSERT_TRUE(std::filesystem::create_directory(data));
    }
    const std::string file = data + "/configuration.gb";
    ASSERT_NO_FATAL_FAILURE(StartServer(data));
    auto root = LogIn("root");
    ConfigurationClient config(root.get());
    ASSERT_TRUE(InsertGroups(&config, "Строка", 100));
    const ConfigurationClient::Rows rows = Groups(root.get());
    auto rename_all = [&](const std::string& name) {
      std::vector<int32_t> requests;
      for (const auto& [id, row] : rows)
        requests.push_back(config.Update(model::TABLE_GROUP, id,
                                         Group(name + " " + std::to_string(id)).values()));
      return AllDone(&config, requests);
    };
    std::string start = data;
    ConfigurationClient::Rows answered;
    switch (crash) {
      case Crash::kPowerCutAfterACheckpoint: {
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        {
          ReadingProgram reader(file);
          ASSERT_TRUE(reader.holding()) << reader.Output();
          ASSERT_TRUE(rename_all("До отключения"));
          answered = Groups(root.get());
          ASSERT_GT(FileSize(file + "-wal"), 32);
          std::filesystem::copy_file(file + "-wal", data + "/log-before");
          ASSERT_TRUE(reader.LetGo()) << reader.Output();
        }
        for (auto end = ProcessClock::now() + kProcessTimeLimit;
             ProcessClock::now() < end && FileSize(file + "-wal") != 0;)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(FileSize(file + "-wal"), 0);
        Kill();
        std::filesystem::copy_file(data + "/log-before", file + "-wal",
                                   std::filesystem::copy_options::overwrite_existing);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        break;
      }
      case Crash::kCheckpointByAnotherProgram:
        ASSERT_TRUE(rename_all("Первое"));
        Sqlite(file, "PRAGMA wal_checkpoint");
        ASSERT_TRUE(rename_all("Второе"));
        answered = Groups(root.get());
        Kill();
        break;
      case Crash::kPartialOnAFullDisk: {
        // The rows past the file's end are in the log alone: a checkpoint
        // needs room to copy them.
        ReadingProgram reader(file);
        ASSERT_TRUE(reader.holding()) << reader.Output();
        ASSERT_TRUE(InsertGroups(&config, "Длинная строка на полном диске", 2000));
        answered = Groups(root.get());
        const uint32_t count = CommitCount(file);
        ASSERT_TRUE(disk->Fill());
        Kill();
        ASSERT_TRUE(reader.LetGo()) << reader.Output();
        ASSERT_TRUE(reader.Quit()) << reader.Output();
        ASSERT_GT(FileSize(file + "-wal"), 32);
        // The checkpoint came as far as the file's first page.
        EXPECT_NE(CommitCount(file), count);
        break;
      }
      case Crash::kCopiedElsewhere:
        ASSERT_TRUE(rename_all("Скопированное"));
        answered = Groups(root.get());
        kill(server_->process().pid(), SIGSTOP);
        CopyFiles(data, data + "-copy");
        kill(server_->process().pid(), SIGCONT);
        ASSERT_TRUE(rename_all("После копии"));
        Kill();
        start = data + "-copy";
        break;
    }
    root.reset();
    ASSERT_NO_FATAL_FAILURE(StartServer(start));
    EXPECT_EQ(Groups(), answered);
    if (disk) {
      ASSERT_TRUE(disk->Free());
    }
    server_->ExpectCleanStop();
  }
}

// A kill while a checkpoint is copying the log into the file, after the
// file's first page and before the rest: the next start takes the log as
// it is, with every change answered as done.
TEST_F(ConfigStoreE2eTest, AKillInTheMiddleOfACheckpointLosesNothing) {
  if (access(kStrace, X_OK) != 0 || access(kSqliteTool, X_OK) != 0)
    GTEST_SKIP() << "no strace or sqlite3";
  ASSERT_NO_FATAL_FAILURE(StartServer(folder_));
  const std::string file = folder_ + "/configuration.gb";
  auto root = LogIn("root");
  ConfigurationClient config(root.get());
  // Held so that no checkpoint copies the edits before strace is there.
  auto reader = std::make_unique<ReadingProgram>(file);
  ASSERT_TRUE(reader->holding()) << reader->Output();
  ASSERT_TRUE(InsertGroups(&config, "Перед сбоем", 300));
  const ConfigurationClient::Rows answered = Groups();
  root.reset();
  // The second write to the file (never to its log) kills the server.
  Process strace(kStrace,
                 {"-f", "-P", file, "-e", "trace=pwrite64", "-e",
                  "inject=pwrite64:signal=SIGKILL:when=2", "-p",
                  std::to_string(server_->process().pid())},
                 {});
  ASSERT_TRUE(strace.WaitForOutput("attached")) << strace.Output();
  ASSERT_TRUE(reader->LetGo());
  const int status = server_->process().WaitForExit();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << server_->Output();
  strace.WaitForExit();
  reader.reset();
  ASSERT_GT(FileSize(file + "-wal"), 32);

  ASSERT_NO_FATAL_FAILURE(StartServer(folder_));
  EXPECT_EQ(Groups(), answered);
}

// A reader that holds the log back while renames come: the log grows past
// its bound, which one line tells; once the reader lets go, the log is cut
// back under the bound without any further change.
TEST_F(ConfigStoreE2eTest, TheLogIsCutBackOnceAReaderLetsGo) {
  if (access(kSqliteTool, X_OK) != 0) GTEST_SKIP() << "no sqlite3";
  ASSERT_NO_FATAL_FAILURE(StartServer(folder_));
  const std::string file = folder_ + "/configuration.gb";
  const std::string log = file + "-wal";
  const int64_t bound =
      ConfigWriter::kLogBoundFrames * (std::stoll(Sqlite(file, "PRAGMA page_size")) + 24);
  constexpr char kHeldLine[] = "holds its write-ahead log back";
  auto root = LogIn("root");
  ConfigurationClient config(root.get());
  ASSERT_TRUE(InsertGroups(&config, "Строка", 1000));
  const ConfigurationClient::Rows rows = Groups(root.get());

  ReadingProgram reader(file);
  ASSERT_TRUE(reader.holding()) << reader.Output();
  // Rounds that rename every row until the log is past its bound (a guard on
  // the count, not on time).
  int round = 0;
  auto rename_all = [&] {
    std::vector<int32_t> requests;
    for (const auto& [id, row] : rows)
      requests.push_back(config.Update(
          model::TABLE_GROUP, id,
          Group("Раунд " + std::to_string(round) + ", строка " + std::to_string(id)).values()));
    ++round;
    return AllDone(&config, requests);
  };
  while (FileSize(log) <= bound && round < 1000) ASSERT_TRUE(rename_all());
  ASSERT_GT(FileSize(log), bound);
  EXPECT_TRUE(server_->process().WaitForOutput(kHeldLine)) << server_->Output();
  ASSERT_TRUE(rename_all());
  EXPECT_EQ(server_->process().CountInOutput(kHeldLine), 1u);

  ASSERT_TRUE(reader.LetGo()) << reader.Output();
  for (auto end = ProcessClock::now() + kProcessTimeLimit;
       ProcessClock::now() < end && FileSize(log) > bound;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(FileSize(log), bound);
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM \"GROUP\""), std::to_string(rows.size()));
  server_->ExpectCleanStop();
}

}  // namespace
}  // namespace server::test
