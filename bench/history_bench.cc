// History storage: values archived per second through the store manager
// (in batches of 1024, as the server hands over a pass's values) into an
// SQLite history file, beside a bare insert loop (one prepared
// statement, the same schema and pragmas, and a commit every 5 seconds as the
// store's timer makes) on the same file system, and the time to read 100000
// values of one item back.
//
// Events: the cost per event written into the common store when every event
// arrives in a pass of its own and is committed at that pass's end (the
// short bound the server keeps for events), when 10 arrive together and
// share the commit, and the baseline of the same writes committed as the
// values' period commits them (1000 events to a commit, a busy 5 s). Each
// is the same store, the same writes and the same commit path; only how
// many events one commit takes differs.
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/base/file_path.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "server/history/history_store_manager.h"
#include "server/history/sqlite_history_storage.h"
#include "server/history/store_transaction.h"
#include "testing/test_support.h"

namespace history {
namespace {

constexpr uint32_t kItems = 100;
// Values a batch (a pass of the server's loop) hands to the history worker.
constexpr uint64_t kBatch = 1024;
constexpr base::FileTime kStart = 133'000'000'000'000'000;

// A manager with one history database holding kItems TIT items.
base::RefPtr<HistoryStoreManager> OpenManager(const std::string& directory) {
  auto manager = base::MakeRefCounted<HistoryStoreManager>();
  model::HistoricalDbRecord row{};
  row.id = 1;
  row.name.Set("bench");
  manager->AddOrUpdateDatabase(row);
  for (uint32_t id = 1; id <= kItems; ++id) manager->SetItemDatabase(model::TABLE_TIT, id, 1);
  manager->Open(directory, kSqliteStore, base::NullLogger::Instance());
  return manager;
}

void BM_ArchiveThroughManager(benchmark::State& state) {
  test_support::ScopedTempDir dir("history-bench");
  base::MessagePumpLoop loop;
  base::RefPtr<HistoryStoreManager> manager = OpenManager(dir.path());
  uint64_t n = 0;
  // The values come in batches, as the server hands over those of a pass.
  std::vector<HistoryStoreManager::ValueWrite> batch;
  batch.reserve(kBatch);
  for (auto _ : state) {
    // Every value differs from its item's last one, so every one is archived.
    const uint32_t id = 1 + static_cast<uint32_t>(n % kItems);
    batch.push_back({model::TABLE_TIT, id,
                     model::TVQ{static_cast<double>(n), 0, kStart + n, kStart + n}});
    if (++n % kBatch == 0) {
      manager->WriteValues(batch);
      batch.clear();
      // The loop turns as the worker's would: the commit timer fires on time.
      loop.DoWork();
    }
  }
  manager->WriteValues(batch);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  manager.reset();
}
BENCHMARK(BM_ArchiveThroughManager);

void BM_BareInsertLoop(benchmark::State& state) {
  test_support::ScopedTempDir dir("history-bench");
  const std::u16string path = base::NarrowToWide(dir.path().data(), dir.path().size()) + u"/history";
  sqlite3* db = nullptr;
  sqlite3_open16(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA journal_size_limit=104857600", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE timed_data(time INTEGER, collection_time INTEGER, item_id INTEGER, "
               "value FLOAT, qualifier INTEGER);"
               "CREATE INDEX timed_data_index ON timed_data(time, item_id);"
               "BEGIN TRANSACTION",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO timed_data(item_id, time, collection_time, value, qualifier) "
                     "VALUES(?, ?, ?, ?, ?)",
                     -1, &insert, nullptr);
  uint64_t n = 0;
  auto next_commit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommitPeriodMs);
  for (auto _ : state) {
    const auto time = static_cast<int64_t>(kStart + n);
    sqlite3_bind_int64(insert, 1, static_cast<int64_t>(ItemKey(2, 1 + n % kItems)));
    sqlite3_bind_int64(insert, 2, time);
    sqlite3_bind_int64(insert, 3, time);
    sqlite3_bind_double(insert, 4, static_cast<double>(n));
    sqlite3_bind_int64(insert, 5, 0);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
    // The store commits on its timer, which the other benchmark's loop
    // turns every batch.
    if (++n % kBatch == 0 && std::chrono::steady_clock::now() >= next_commit) {
      sqlite3_exec(db, "COMMIT; BEGIN TRANSACTION", nullptr, nullptr, nullptr);
      next_commit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommitPeriodMs);
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  sqlite3_close_v2(db);
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_BareInsertLoop);

void BM_Read100000ValuesOfOneItem(benchmark::State& state) {
  constexpr uint64_t kCount = 100000;
  test_support::ScopedTempDir dir("history-bench");
  base::MessagePumpLoop loop;
  base::RefPtr<HistoryStoreManager> manager = OpenManager(dir.path());
  for (uint64_t n = 0; n < kCount; ++n) {
    // Another item's value between each, as a busy database holds them.
    manager->WriteValue(model::TABLE_TIT, 1,
                        model::TVQ{static_cast<double>(n), 0, kStart + 2 * n, kStart + 2 * n});
    manager->WriteValue(model::TABLE_TIT, 2,
                        model::TVQ{static_cast<double>(n), 0, kStart + 2 * n + 1, 0});
  }
  size_t read = 0;
  for (auto _ : state) {
    auto reply = base::MakeRefCounted<ValuesReply>(
        [&read](int32_t, base::FileTime, base::FileTime, const std::vector<model::TVQ>& values) {
          read = values.size();
        });
    model::SubscriptionRegistry registry;
    class : public model::SubscriptionTarget {
      void OnSubscribed(model::SubscriptionRegistry*, int32_t) override {}
      void OnRemoved(model::SubscriptionRegistry*, int32_t) override {}
      void OnStarting(model::SubscriptionRegistry*, int32_t) override {}
      void OnCompleted(model::SubscriptionRegistry*, int32_t) override {}
    } target;
    registry.Subscribe(reply, &target);
    manager->ReadValues(reply.get(), model::TABLE_TIT, 1, kStart, 0);
    loop.DoWork();  // the answer runs on this loop
  }
  if (read != kCount) state.SkipWithError("not every value was read");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
  manager.reset();
}
BENCHMARK(BM_Read100000ValuesOfOneItem)->Unit(benchmark::kMillisecond);

void BM_EventsPerCommit(benchmark::State& state) {
  const auto per_commit = static_cast<uint64_t>(state.range(0));
  test_support::ScopedTempDir dir("history-bench");
  base::MessagePumpLoop loop;
  auto store = std::make_unique<SqliteHistoryStorage>();
  store->Open(dir.path());
  model::EventRecord event;
  event.severity = 500;
  event.item = {model::TABLE_TS, 3};
  event.message = u"Авария: обрыв связи";
  uint64_t n = 0;
  for (auto _ : state) {
    event.time = kStart + n;
    event.ack_id = static_cast<int32_t>(n + 1);  // awaiting acknowledgement
    store->WriteEvent(event);
    if (++n % per_commit == 0) store->CommitSoon();
    // A pass of the worker: its end commits what was asked for.
    loop.DoWork();
  }
  store.reset();
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_EventsPerCommit)->Arg(1)->Arg(10)->Arg(1000);

}  // namespace
}  // namespace history
