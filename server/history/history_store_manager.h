// The worker side of history storage. It owns the stores: one common store
// in the history directory (the events, and the saved manual last values of
// every item) and one SQLite store per history database in
// "historical-db/<id>" below it (the values of the items assigned to that
// database, and their saved last values). It keeps the
// last value of every TS and TIT item in memory, decides which values are
// archived, answers reads, removes old history on a 5000 ms timer and
// follows the databases and item assignments of the configuration.
//
// Manual values are an operator's, which a row's lock holds against the
// devices: they must stand after any restart as the lock does. A manual
// value comes here before it is applied (StoreManualValue) and becomes its
// item's last value. Whenever the manual last values change, their list is
// saved in the common store at the end of the worker's pass, and
// committed; the manual values of the pass are answered with that commit,
// and those it did not take are taken back, as is one stored whose lock
// was then refused (TakeBackManualValue). A list the file did not take is
// saved again at the next cleanup tick. At the open that list is read
// after the databases' lists (saved only at a stop), so a manual value
// given since the last stop wins. The archive takes a manual value as any
// other once its tag has applied it, at the archive's own commits. Other
// values never wait for any of it: all they cost is a look at their
// quality.
//
// No failure of a store leaves the manager: every operation and timer tick
// catches, logs and goes on; a read whose store fails is answered empty; a
// store that cannot be opened is dropped (logged) and its history is then
// neither written nor read until the database is opened afresh.
//
// Retention: events are kept 30 days, except those still awaiting
// acknowledgement; the values of a database DEPTH days, or for ever when
// DEPTH is 0 or less.
//
// Thread contract: reference counted; the last release destroys it (saving
// last values and closing the stores). Everything runs on the history
// worker, except AddOrUpdateDatabase and SetItemDatabase made before Open,
// while no worker runs yet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/pool_resource.h"
#include "common/base/ref_counted.h"
#include "common/base/sequence_checker.h"
#include "common/base/ticks.h"
#include "common/model/event_feed.h"
#include "common/model/record_types.h"
#include "common/model/tvq.h"
#include "server/history/history_replies.h"
#include "server/history/history_storage.h"

namespace history {

// Kinds of store.
inline constexpr int32_t kGigabaseStore = 0;
inline constexpr int32_t kSqliteStore = 1;

inline constexpr uint32_t kCleanupPeriodMs = 5000;
// How long events are kept, in days.
inline constexpr int32_t kEventRetentionDays = 30;
inline constexpr base::FileTime kFileTimePerDay = 864000000000;

// Makes a closed store of a kind (0 GigaBASE, 1 SQLite; others GigaBASE);
// `log` receives its failures.
using StorageFactory =
    std::function<std::unique_ptr<HistoryStorage>(int32_t type, base::LogTarget* log)>;
std::unique_ptr<HistoryStorage> CreateHistoryStorage(int32_t type, base::LogTarget* log);

// The folder of a history database's store below the history directory.
std::string DatabaseDirectory(const std::string& history_directory, uint32_t database_id);

// The cut of a retention of `days` at `now`: history older than it goes.
// 0, meaning that nothing goes, for 0 or fewer days and for a span that
// reaches back past the start of file time.
base::FileTime RetentionCut(base::FileTime now, int64_t days);

// A running figure written to the log at most once per 5000 ms: the last
// sample, and the average, low, high, sum and count since the last report.
class Metric {
 public:
  // `log` is not owned and outlives the metric.
  Metric(base::LogTarget* log, std::string name);
  // A sample taken at `now` (the caller's reading of the clock), `count`
  // times over.
  void Add(uint32_t sample, base::Ticks now, uint32_t count = 1);

 private:
  base::LogTarget* log_;
  std::string name_;
  uint32_t low_ = 0, high_ = 0, sum_ = 0, last_ = 0, count_ = 0;
  base::Ticks stamp_;  // the last report; 0 at first, so the first sample reports
};

class HistoryStoreManager : public base::RefCounted, private base::PassEndHandler {
 public:
  explicit HistoryStoreManager(StorageFactory factory = CreateHistoryStorage);

  // On the worker: keeps the directory, opens the common store (of the
  // type) and every database store, loads the saved last values and starts
  // the cleanup timer. `log` (not owned) receives every line from here on.
  void Open(const std::string& directory, int32_t store_type, base::LogTarget* log);
  // A history database row added or changed: kept, and once open, its
  // store opened afresh.
  void AddOrUpdateDatabase(const model::HistoricalDbRecord& row);
  // Closes the database's store and deletes its folder.
  void DeleteDatabase(uint32_t id);
  // An item's database; a change removes the item's archived values from
  // the old database.
  void SetItemDatabase(uint8_t kind, uint32_t id, uint32_t database_id);
  void RemoveItem(uint8_t kind, uint32_t id);

  void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value);
  // One value of a batch.
  struct ValueWrite {
    uint8_t kind;
    uint32_t id;
    model::TVQ value;
  };
  // WriteValue of each value in order, with the clock read once per run of
  // kTimedRun values: the end of one run's writes is the start of the
  // next one's (see AddWriteMetrics).
  static constexpr size_t kTimedRun = 64;
  void WriteValues(std::span<const ValueWrite> values);
  // Events and acknowledgements are committed at the end of the worker's
  // pass they arrived in (CommitSoon), together.
  void WriteEvent(const model::EventRecord& event);
  // The reply is delivered true once the acknowledgement is in the file,
  // false when it cannot be stored; it is written also when the reply was
  // cancelled.
  void AcknowledgeEvent(CommitReply* reply, int32_t ack_id, base::FileTime time, int32_t user_id);
  // A manual value before it is applied: it becomes the item's last value
  // and the reply is delivered at the end of the pass, true once the manual
  // last values are in the file; false when the common store is not open
  // or did not take them, and the item then has back the last value it
  // had. It is told also when the reply was cancelled; an unknown item is
  // answered false at once.
  void StoreManualValue(CommitReply* reply, uint8_t kind, uint32_t id, const model::TVQ& value);
  // A manual value stored that is not to be applied after all: the item
  // gets back what the value replaced, when the value is still its last,
  // and the list is saved and committed at the end of the pass (again at
  // each cleanup tick until a commit takes it); the reply tells whether
  // that commit took it (true at once when nothing is to be written).
  void TakeBackManualValue(CommitReply* reply, uint8_t kind, uint32_t id,
                           const model::TVQ& value);
  void ReadLastValues(LastValuesReply* reply);
  void ReadValues(ValuesReply* reply, uint8_t kind, uint32_t id, base::FileTime from,
                  base::FileTime to);
  void ReadEvents(EventsReply* reply, base::FileTime from, base::FileTime to, int32_t filter);
  // The cleanup timer's work.
  void Cleanup();

 private:
  struct HistoryItem {
    uint32_t database_id = 0;  // 0: none
    model::TVQ last;
    base::FileTime change_time = 0;
  };
  struct DatabaseEntry {
    model::HistoricalDbRecord row;
    std::unique_ptr<HistoryStorage> store;  // null while closed
  };

  // Saves the last values and closes the stores.
  ~HistoryStoreManager() override;

  // Runs fn; a failure is logged as "<what> failed: <reason>" and false
  // returned.
  template <class Fn>
  bool Guarded(const char* what, Fn&& fn);
  void OpenDatabase(DatabaseEntry* entry);
  void LoadLastValues();
  void SaveLastValues();
  // Writes the list of manual last values in the common store; false when
  // that failed or there is no common store.
  bool SaveManualValues();
  // The list is saved, and the common store committed, at the end of the
  // pass.
  void ManualValuesChanged();
  void RequestPassEnd();
  // The pass's end: the manual values saved and committed, and answered.
  void OnPassEnd() override;
  // CommitNow of a store; false when it failed (logged).
  bool CommitNow(HistoryStorage* store);
  void ClearItemHistory(uint8_t kind, uint32_t id, uint32_t database_id);
  // The open store of a database, or null.
  HistoryStorage* DatabaseStore(uint32_t database_id) const;
  // WriteValue's work between the clock readings.
  void ArchiveValue(uint8_t kind, uint32_t id, const model::TVQ& value);
  // ShouldArchive, and the manual values changed when the item's manual
  // last value came or went.
  bool TakeValue(HistoryItem* item, const model::TVQ& value);
  // The same time, quality and value.
  static bool SameRecord(const model::TVQ& a, const model::TVQ& b);
  // The metrics of `values` values written from `start` to `end`.
  void AddWriteMetrics(base::Ticks start, base::Ticks end, uint32_t values = 1);
  // Updates the item with the value; true when the value is to be archived.
  static bool ShouldArchive(HistoryItem* item, const model::TVQ& value);

  StorageFactory factory_;
  base::PrefixedLogger logger_;
  std::string directory_;
  bool opened_ = false;
  std::unique_ptr<HistoryStorage> common_;
  Metric write_time_;
  Metric pending_tasks_;
  // By ItemKey: kind, then id. The entries come from a pool of their own:
  // no allocation from the heap per item of a large configuration.
  base::PoolResource items_pool_;
  std::pmr::map<uint64_t, HistoryItem> items_{&items_pool_};
  base::MethodTimer<HistoryStoreManager> cleanup_timer_;
  std::map<uint32_t, std::unique_ptr<DatabaseEntry>> databases_;
  // For the end of the pass: whether the list of manual values changed,
  // and the manual values waiting for its commit with what each replaced.
  struct ManualStore {
    base::RefPtr<CommitReply> reply;
    uint64_t key;
    model::TVQ last;
    base::FileTime change_time;
    model::TVQ value;
  };
  bool manual_changed_ = false;
  std::vector<ManualStore> manual_stores_;
  std::vector<base::RefPtr<CommitReply>> take_backs_;
  // Of each item whose last value is a manual value stored, the manual
  // values stored in a row, each with what it replaced: what a take-back
  // gives back. The newest kTakeBackWindow of them.
  static constexpr size_t kTakeBackWindow = 16;
  std::map<uint64_t, std::vector<ManualStore>> stored_manual_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace history
