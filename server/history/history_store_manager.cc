#include "server/history/history_store_manager.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "common/base/file_path.h"
#include "common/base/string_util.h"
#include "server/history/failure_text.h"
#include "server/history/gigabase_history_storage.h"
#include "server/history/sqlite_history_storage.h"

namespace history {
namespace {

constexpr int64_t kMetricPeriodMs = 5000;

uint32_t ElapsedMs(base::Ticks start) {
  return static_cast<uint32_t>(std::max<int64_t>(0, base::Ticks::Now().DeltaMilliseconds(start)));
}

}  // namespace

std::unique_ptr<HistoryStorage> CreateHistoryStorage(int32_t type, base::LogTarget* log) {
  if (type == kSqliteStore) return std::make_unique<SqliteHistoryStorage>(log);
  return std::make_unique<GigabaseHistoryStorage>(log);
}

std::string DatabaseDirectory(const std::string& history_directory, uint32_t database_id) {
  return base::JoinPath(history_directory, base::StringPrintf("historical-db/%u", database_id));
}

base::FileTime RetentionCut(base::FileTime now, int64_t days) {
  if (days <= 0 || static_cast<uint64_t>(days) > now / kFileTimePerDay) return 0;
  return now - static_cast<uint64_t>(days) * kFileTimePerDay;
}

Metric::Metric(base::LogTarget* log, std::string name) : log_(log), name_(std::move(name)) {}

void Metric::Add(uint32_t sample, base::Ticks now, uint32_t count) {
  if (count == 0) return;
  if (count_ == 0) {
    low_ = high_ = sample;
    sum_ = sample * count;
  } else {
    low_ = std::min(low_, sample);
    high_ = std::max(high_, sample);
    sum_ += sample * count;
  }
  last_ = sample;
  count_ += count;
  if (now.DeltaMilliseconds(stamp_) < kMetricPeriodMs) return;
  stamp_ = now;
  log_->Printf("\"%s\" metric: last %u, avg %u, low %u, high %u, sum %u, count %u", name_.c_str(),
               last_, sum_ / count_, low_, high_, sum_, count_);
  count_ = 0;
}

HistoryStoreManager::HistoryStoreManager(StorageFactory factory)
    : factory_(std::move(factory)),
      write_time_(&logger_, "Value write time (ms)"),
      pending_tasks_(&logger_, "Pending task count"),
      cleanup_timer_(this, &HistoryStoreManager::Cleanup) {}

template <class Fn>
bool HistoryStoreManager::Guarded(const char* what, Fn&& fn) {
  try {
    fn();
    return true;
  } catch (...) {
    try {
      logger_.Printf("%s failed: %s", what, CurrentFailureText().c_str());
    } catch (...) {
      // Nothing is left to tell it to.
    }
    return false;
  }
}

HistoryStoreManager::~HistoryStoreManager() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The manual values of the last pass are answered.
  if (IsPassEndPending()) OnPassEnd();
  Guarded("Closing", [this] {
    logger_.Write("Writing last values");
    SaveLastValues();
    logger_.Write("Closing database");
  });
  cleanup_timer_.Stop();
  common_.reset();
  databases_.clear();
}

void HistoryStoreManager::Open(const std::string& directory, int32_t store_type,
                               base::LogTarget* log) {
  // Filled on the thread that made it; from here on it belongs to the worker.
  DETACH_FROM_SEQUENCE(sequence_checker_);
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger_.SetTarget(log);
  logger_.Printf("%u items configured", static_cast<unsigned>(items_.size()));
  directory_ = directory;
  logger_.Printf("Opening database from %s", directory_.c_str());
  common_.reset();
  Guarded("Opening the common database", [&] {
    std::unique_ptr<HistoryStorage> store = factory_(store_type, &logger_);
    store->Open(directory_);
    common_ = std::move(store);
  });
  for (auto& [id, entry] : databases_) OpenDatabase(entry.get());
  LoadLastValues();
  cleanup_timer_.Start(kCleanupPeriodMs);
  opened_ = true;
}

void HistoryStoreManager::OpenDatabase(DatabaseEntry* entry) {
  entry->store.reset();
  const uint32_t id = static_cast<uint32_t>(entry->row.id);
  const std::string directory = DatabaseDirectory(directory_, id);
  Guarded("Open database", [&] {
    logger_.Printf("Open database %s from %s", entry->row.name.Get().c_str(), directory.c_str());
    if (!base::CreateDirectoryRecursive(directory)) logger_.Write("Can't create directory");
    // Per-database stores are always SQLite stores.
    std::unique_ptr<HistoryStorage> store = factory_(kSqliteStore, &logger_);
    store->Open(directory);
    entry->store = std::move(store);
  });
}

void HistoryStoreManager::LoadLastValues() {
  logger_.Write("Reading last item values");
  std::vector<LastValueRecord> records;
  for (auto& pair : databases_) {
    HistoryStorage* store = pair.second->store.get();
    if (store) Guarded("Reading last values", [&] { store->ReadLastValues(&records); });
  }
  // Last: the databases' lists are saved only at a stop, the manual values
  // as they are given.
  if (common_) Guarded("Reading last values", [&] { common_->ReadLastValues(&records); });
  logger_.Printf("Reading last item values - %u last values read",
                 static_cast<unsigned>(records.size()));
  bool manual = false;
  for (const LastValueRecord& record : records) {
    auto it = items_.find(ItemKey(record.kind, record.id));
    if (it == items_.end()) continue;
    it->second.last = record.value;
    it->second.change_time = record.change_time;
    manual |= (record.value.qualifier & model::QUALITY_MANUAL) != 0;
  }
  // A store that gives its saved values only once holds the manual ones
  // again, for a crash before the next stop.
  if (manual) ManualValuesChanged();
}

void HistoryStoreManager::SaveLastValues() {
  logger_.Printf("Saving %u last item values", static_cast<unsigned>(items_.size()));
  std::map<uint32_t, std::vector<LastValueRecord>> groups;
  for (const auto& [key, item] : items_) {
    if (item.database_id == 0) continue;
    groups[item.database_id].push_back(
        {ItemKeyKind(key), ItemKeyId(key), item.last, item.change_time});
  }
  SaveManualValues();
  for (const auto& pair : groups) {
    const std::vector<LastValueRecord>& group = pair.second;
    if (HistoryStorage* store = DatabaseStore(pair.first))
      Guarded("Saving last values", [&] { store->SaveLastValues(group); });
  }
}

bool HistoryStoreManager::SaveManualValues() {
  if (!common_) {
    logger_.Write("Manual values not stored: the common database is not open");
    return false;
  }
  // The list replaces the one saved before, also when empty. Manual values
  // are an operator's acts, few: the list is saved whole.
  std::vector<LastValueRecord> manual;
  for (const auto& [key, item] : items_) {
    if (item.last.qualifier & model::QUALITY_MANUAL)
      manual.push_back({ItemKeyKind(key), ItemKeyId(key), item.last, item.change_time});
  }
  return Guarded("Saving manual values", [&] { common_->SaveLastValues(manual); });
}

void HistoryStoreManager::ManualValuesChanged() {
  manual_changed_ = true;
  RequestPassEnd();
}

void HistoryStoreManager::RequestPassEnd() {
  if (base::IoMessageLoop* loop = base::IoMessageLoop::Current())
    loop->RunAtPassEnd(this);
  else
    OnPassEnd();
}

void HistoryStoreManager::StoreManualValue(CommitReply* reply, uint8_t kind, uint32_t id,
                                           const model::TVQ& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = items_.find(ItemKey(kind, id));
  if (it == items_.end()) {
    logger_.Printf("Manual value of %d.%u not stored: the item is unknown", kind, id);
    reply->result() = false;
    reply->Deliver();
    return;
  }
  manual_stores_.push_back(
      {base::RefPtr<CommitReply>(reply), it->first, it->second.last, it->second.change_time, value});
  // Its archive takes it once it is applied, as what its tag makes of it.
  TakeValue(&it->second, value);
  RequestPassEnd();
}

void HistoryStoreManager::TakeBackManualValue(CommitReply* reply, uint8_t kind, uint32_t id,
                                              const model::TVQ& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint64_t key = ItemKey(kind, id);
  auto item = items_.find(key);
  auto chain = stored_manual_.find(key);
  const bool known = item != items_.end() && chain != stored_manual_.end();
  auto taken = known ? std::find_if(chain->second.begin(), chain->second.end(),
                                    [&](const ManualStore& store) {
                                      return SameRecord(store.value, value);
                                    })
                     : std::vector<ManualStore>::iterator{};
  if (!known || taken == chain->second.end()) {
    // The file holds no such value as the item's.
    reply->result() = true;
    reply->Deliver();
    return;
  }
  logger_.Printf("Manual value of %d.%u taken back", kind, id);
  if (SameRecord(item->second.last, value)) {
    item->second.last = taken->last;
    item->second.change_time = taken->change_time;
    take_backs_.emplace_back(reply);
    ManualValuesChanged();
  } else {
    // Replaced by a later one: that one, if taken back too, gives back
    // what this one replaced.
    for (ManualStore& later : chain->second) {
      if (!SameRecord(later.last, value)) continue;
      later.last = taken->last;
      later.change_time = taken->change_time;
    }
    reply->result() = true;
    reply->Deliver();
  }
  chain->second.erase(taken);
  if (chain->second.empty()) stored_manual_.erase(chain);
}

bool HistoryStoreManager::CommitNow(HistoryStorage* store) {
  bool committed = false;
  return Guarded("Commit", [&] { committed = store->CommitNow(); }) && committed;
}

void HistoryStoreManager::OnPassEnd() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // One save of the list and one commit for every manual value of the
  // pass.
  bool stored = common_ != nullptr;
  const bool changed = std::exchange(manual_changed_, false);
  if (changed) stored = SaveManualValues();
  if (common_) stored = CommitNow(common_.get()) && stored;
  // A list the file did not take goes again, at the next cleanup tick at
  // the latest: the file may hold a value taken back.
  if (changed && !stored && common_) manual_changed_ = true;
  std::vector<ManualStore> stores;
  stores.swap(manual_stores_);
  if (!stored && !stores.empty()) {
    // Values not stored are not applied: each item gets back what such a
    // value replaced (the newest last), unless a later value took its
    // place. Saved again, the list that a commit will take at last is the
    // one without them.
    for (auto it = stores.rbegin(); it != stores.rend(); ++it) {
      auto item = items_.find(it->key);
      if (item == items_.end() || !SameRecord(item->second.last, it->value)) continue;
      item->second.last = it->last;
      item->second.change_time = it->change_time;
    }
    if (common_) SaveManualValues();
  }
  for (const base::RefPtr<CommitReply>& reply : std::exchange(take_backs_, {})) {
    reply->result() = stored;
    reply->Deliver();
  }
  for (ManualStore& store : stores) {
    store.reply->result() = stored;
    store.reply->Deliver();
    if (stored) {
      store.reply.reset();
      std::vector<ManualStore>& chain = stored_manual_[store.key];
      // A take-back follows its store within a lock's round trip: the
      // oldest can go.
      if (chain.size() == kTakeBackWindow) chain.erase(chain.begin());
      chain.push_back(std::move(store));
    }
  }
}

HistoryStorage* HistoryStoreManager::DatabaseStore(uint32_t database_id) const {
  if (database_id == 0) return nullptr;
  auto it = databases_.find(database_id);
  return it == databases_.end() ? nullptr : it->second->store.get();
}

void HistoryStoreManager::AddOrUpdateDatabase(const model::HistoricalDbRecord& row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<DatabaseEntry>& entry = databases_[static_cast<uint32_t>(row.id)];
  const bool existed = entry != nullptr;
  if (!existed) entry = std::make_unique<DatabaseEntry>();
  entry->row = row;
  Guarded("Database change", [&] {
    logger_.Printf(existed ? "Update database %s" : "Add database %s", row.name.Get().c_str());
  });
  // Opened afresh: a changed DEPTH or a database added again starts clean.
  if (opened_) OpenDatabase(entry.get());
}

void HistoryStoreManager::DeleteDatabase(uint32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = databases_.find(id);
  if (it == databases_.end()) return;
  Guarded("Delete database",
          [&] { logger_.Printf("Delete database %s", it->second->row.name.Get().c_str()); });
  databases_.erase(it);  // closes its store first
  // Only the database's own folder, and only once the history directory is
  // known.
  if (directory_.empty()) return;
  const std::string directory = DatabaseDirectory(directory_, id);
  if (!base::DeletePath(directory, /*tree=*/true))
    logger_.Printf("Can't delete path %s", directory.c_str());
}

void HistoryStoreManager::SetItemDatabase(uint8_t kind, uint32_t id, uint32_t database_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint64_t key = ItemKey(kind, id);
  // The configuration lists its items mostly in ascending order, or the
  // tree of objects in descending: each goes at the end or at the start,
  // found without a search.
  auto at = items_.empty() || std::prev(items_.end())->first < key ? items_.end()
            : key < items_.begin()->first                          ? items_.begin()
                                                                   : items_.lower_bound(key);
  if (at == items_.end() || at->first != key) at = items_.try_emplace(at, key);
  HistoryItem& item = at->second;
  if (item.database_id == database_id) return;
  ClearItemHistory(kind, id, item.database_id);
  item.database_id = database_id;
}

void HistoryStoreManager::RemoveItem(uint8_t kind, uint32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = items_.find(ItemKey(kind, id));
  if (it == items_.end()) return;
  ClearItemHistory(kind, id, it->second.database_id);
  stored_manual_.erase(it->first);
  items_.erase(it);
}

void HistoryStoreManager::ClearItemHistory(uint8_t kind, uint32_t id, uint32_t database_id) {
  HistoryStorage* store = DatabaseStore(database_id);
  if (!store) return;
  logger_.Printf("Clean %d.%d history from database %u", kind, static_cast<int>(id), database_id);
  const base::Ticks start = base::Ticks::Now();
  int32_t removed = 0;
  Guarded("Clean history", [&] { removed = store->DeleteItem(kind, id); });
  logger_.Printf("Clean done at %u msec. %u records removed.", ElapsedMs(start),
                 static_cast<uint32_t>(removed));
}

bool HistoryStoreManager::ShouldArchive(HistoryItem* item, const model::TVQ& value) {
  const ArchiveTest test = TestForArchive(item->last, value);
  // A late value is archived when it differs, but does not become the last.
  if (!test.late) {
    if (test.changed) item->change_time = value.time;
    item->last = value;
  }
  return test.archived;
}

void HistoryStoreManager::WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const base::Ticks start = base::Ticks::Now();
  ArchiveValue(kind, id, value);
  AddWriteMetrics(start, base::Ticks::Now());
}

void HistoryStoreManager::WriteValues(std::span<const ValueWrite> values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  base::Ticks start = base::Ticks::Now();
  for (size_t done = 0; done < values.size();) {
    const size_t run = std::min(kTimedRun, values.size() - done);
    for (const ValueWrite& write : values.subspan(done, run))
      ArchiveValue(write.kind, write.id, write.value);
    done += run;
    const base::Ticks end = base::Ticks::Now();
    AddWriteMetrics(start, end, static_cast<uint32_t>(run));
    start = end;
  }
}

void HistoryStoreManager::ArchiveValue(uint8_t kind, uint32_t id, const model::TVQ& value) {
  auto it = items_.find(ItemKey(kind, id));
  if (it == items_.end()) return;
  HistoryItem& item = it->second;
  HistoryStorage* store = DatabaseStore(item.database_id);
  std::optional<model::TVQ> manual;
  if (item.last.qualifier & model::QUALITY_MANUAL) manual = item.last;
  if (TakeValue(&item, value) && store)
    Guarded("Write value", [&] { store->WriteValue(kind, id, value); });
  // What its tag made of a value took the place of the manual values
  // stored: none of them is taken back any more.
  if (manual && !SameRecord(*manual, item.last)) stored_manual_.erase(it->first);
}

bool HistoryStoreManager::TakeValue(HistoryItem* item, const model::TVQ& value) {
  const model::TVQ before = item->last;
  const bool archived = ShouldArchive(item, value);
  // A manual last value, given or replaced, changes the list of manual
  // values, which is saved at the end of the pass.
  const bool manual = ((before.qualifier | item->last.qualifier) & model::QUALITY_MANUAL) != 0;
  if (manual && !SameRecord(before, item->last)) ManualValuesChanged();
  return archived;
}

bool HistoryStoreManager::SameRecord(const model::TVQ& a, const model::TVQ& b) {
  return a.time == b.time && a.qualifier == b.qualifier && model::SameValue(a.value, b.value);
}

void HistoryStoreManager::AddWriteMetrics(base::Ticks start, base::Ticks end, uint32_t values) {
  // One reading of the clock serves the elapsed time and both metrics. The
  // whole time counts for the last value, 0 ms for the others: a run of
  // values under a millisecond gives each of them 0 ms, as timing each
  // would, and a slow write still shows in the sum and the highest time.
  write_time_.Add(0, end, values - 1);
  write_time_.Add(static_cast<uint32_t>(std::max<int64_t>(0, end.DeltaMilliseconds(start))), end);
  const base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  pending_tasks_.Add(loop ? loop->pending_task_count() : 0, end, values);
}

void HistoryStoreManager::WriteEvent(const model::EventRecord& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!common_) {
    logger_.Write("Event not stored: the common database is not open");
    return;
  }
  Guarded("Write event", [&] {
    common_->WriteEvent(event);
    common_->CommitSoon();
  });
}

void HistoryStoreManager::AcknowledgeEvent(CommitReply* reply, int32_t ack_id, base::FileTime time,
                                           int32_t user_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  base::RefPtr<CommitReply> answer(reply);
  // Told on the worker, once; a failure that throws is answered below.
  auto tell = [answer](bool committed) {
    if (answer->delivered()) return;
    answer->result() = committed;
    answer->Deliver();
  };
  if (!common_) {
    logger_.Write("Acknowledgement not stored: the common database is not open");
    tell(false);
    return;
  }
  if (!Guarded("Acknowledge event",
               [&] { common_->AcknowledgeEventCommitted(ack_id, time, user_id, tell); }))
    tell(false);
}

void HistoryStoreManager::ReadLastValues(LastValuesReply* reply) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (reply->cancelled()) return;
  std::vector<LastValueRecord>& out = reply->result();
  out.reserve(out.size() + items_.size());
  for (const auto& [key, item] : items_) {
    if (reply->cancelled()) return;
    out.push_back({ItemKeyKind(key), ItemKeyId(key), item.last, item.change_time});
  }
  reply->Deliver();
}

void HistoryStoreManager::ReadValues(ValuesReply* reply, uint8_t kind, uint32_t id,
                                     base::FileTime from, base::FileTime to) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (reply->cancelled()) return;
  const base::Ticks start = base::Ticks::Now();
  Guarded("Reading values", [&] {
    logger_.Printf("Reading values from {%s} to {%s}", base::FormatFileTime(from).c_str(),
                   base::FormatFileTime(to).c_str());
    auto it = items_.find(ItemKey(kind, id));
    HistoryStorage* store = it == items_.end() ? nullptr : DatabaseStore(it->second.database_id);
    if (store && !Guarded("Read values",
                          [&] { store->ReadValues(kind, id, from, to, &reply->result()); }))
      reply->result().clear();  // answered empty, never half
    logger_.Printf("Result count={%u} elapsed={%u}ms",
                   static_cast<unsigned>(reply->result().size()), ElapsedMs(start));
  });
  reply->Deliver(from, to);
}

void HistoryStoreManager::ReadEvents(EventsReply* reply, base::FileTime from, base::FileTime to,
                                     int32_t filter) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (reply->cancelled()) return;
  const base::Ticks start = base::Ticks::Now();
  Guarded("Reading events", [&] {
    logger_.Printf("Reading events from={%s} to={%s}", base::FormatFileTime(from).c_str(),
                   base::FormatFileTime(to).c_str());
    if (common_ && !Guarded("Read events", [&] {
          common_->ReadEvents(from, to, filter, &reply->result());
        }))
      reply->result().clear();
    logger_.Printf("Result count={%u} elapsed={%u}ms",
                   static_cast<unsigned>(reply->result().size()), ElapsedMs(start));
  });
  reply->Deliver();
}

void HistoryStoreManager::Cleanup() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (manual_changed_) RequestPassEnd();
  if (common_) {
    logger_.Write("Cleanup common database");
    const base::Ticks start = base::Ticks::Now();
    int32_t removed = 0;
    const base::FileTime cut = RetentionCut(base::FileTimeNow(), kEventRetentionDays);
    if (cut != 0) Guarded("Cleanup", [&] { removed = common_->CleanupEvents(cut); });
    logger_.Printf("Cleanup done. Spent %u ms, deleted %u records", ElapsedMs(start),
                   static_cast<uint32_t>(removed));
  }
  for (auto& pair : databases_) {
    DatabaseEntry* entry = pair.second.get();
    // A DEPTH of 0 or less keeps the values for ever.
    if (!entry->store || entry->row.depth <= 0) continue;
    const base::FileTime cut = RetentionCut(base::FileTimeNow(), entry->row.depth);
    if (cut == 0) continue;
    Guarded("Cleanup", [&] {
      logger_.Printf("Cleanup %s", entry->row.name.Get().c_str());
      const base::Ticks start = base::Ticks::Now();
      const int32_t removed = entry->store->Cleanup(cut);
      logger_.Printf("Cleanup done. Spent %u ms, deleted %u records", ElapsedMs(start),
                     static_cast<uint32_t>(removed));
    });
  }
}

}  // namespace history
