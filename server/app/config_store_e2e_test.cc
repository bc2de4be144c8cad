// How the real server stores configuration changes, seen from outside: the
// syncs that edits cost (counted by strace, not by the server), another
// program reading "configuration.gb" while edits arrive, and the first
// start on a file of the version before on a full disk.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// The sqlite3 tool's output without its last line end.
std::string Sqlite(const std::string& file, const std::string& sql) {
  std::string text = test_support::RunSqliteTool(file, sql);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The syncs (fsync, fdatasync) of every thread of a process while it
// lives, as strace sees them from outside.
class SyncCount {
 public:
  SyncCount(pid_t pid, const std::string& file) : file_(file) {
    strace_ = std::make_unique<Process>(
        kStrace,
        std::vector<std::string>{"-f", "-e", "trace=fsync,fdatasync", "-o", file_, "-p",
                                 std::to_string(pid)},
        std::vector<std::string>{});
    // "Process N attached with M threads", or a line "Process N attached"
    // per thread: every thread is traced from then on.
    size_t threads = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      static_cast<void>(entry);
      ++threads;
    }
    for (auto end = ProcessClock::now() + kProcessTimeLimit;
         ProcessClock::now() < end && !strace_->HasExited(nullptr);) {
      if (strace_->CountInOutput(" attached with ") > 0 ||
          strace_->CountInOutput(" attached") >= threads) {
        attached_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool attached() const { return attached_; }
  std::string output() { return strace_->Output(); }

  // Detaches and counts.
  int Finish() {
    kill(strace_->pid(), SIGINT);
    strace_->WaitForExit();
    std::ifstream in(file_);
    int syncs = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
        ++syncs;
    return syncs;
  }

 private:
  std::string file_;
  std::unique_ptr<Process> strace_;
  bool attached_ = false;
};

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
    SyncCount syncs(server_->process().pid(), folder_ + "/strace-" + what);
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
// keep coming, and an edit is answered as done and is in the file.
TEST_F(ConfigStoreE2eTest, AProgramReadingTheFileStopsNothing) {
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

  const int32_t insert = config.Insert(model::TABLE_GROUP, Group("Пока читают").values());
  std::optional<ConfigReply> reply = config.WaitReply(insert);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0);
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM \"GROUP\""), std::to_string(std::stoi(groups) + 1));
  // Values computed after the answer still come.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(watcher->Take(value.local_id, model::kTimedDataCurrent)) << i;
  ASSERT_TRUE(cursor.Next());  // still held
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

}  // namespace
}  // namespace server::test
