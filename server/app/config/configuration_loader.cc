#include "server/app/config/configuration_loader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/status.h"
#include "common/base/stop_request.h"
#include "common/base/string_util.h"
#include "common/model/packed_row.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"
#include "platform/thread_name.h"
#include "platform/write_ahead_log.h"

namespace server {
namespace {

constexpr int kRawField = 0;
constexpr char kNewFileSuffix[] = ".tmp";
// The highest id each table ever gave, one object per table named by its
// record type: ids freed by deletions stay given across restarts.
const platform::TableSpec kLastIdsSpec = {
    "LAST_IDS", {{"type", platform::FieldType::kText}, {"last_id", platform::FieldType::kInteger}}};
constexpr int kLastIdField = 1;

// Removes a store file with the journals SQLite may have left beside it.
void RemoveStoreFile(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    base::DeletePath(path + suffix, /*tree=*/false);
}

// Flushes a closed file to the disk; the errno when it cannot.
int SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

constexpr char kLogSuffix[] = "-wal";
constexpr char kSharedMemorySuffix[] = "-shm";
// A record beside the file that the versions before kept of it; nothing
// reads it any more.
constexpr char kOldLogRecordSuffix[] = "-logbase";
// A log no longer than its header holds no changes.
constexpr off_t kLogHeaderBytes = 32;

using platform::ApplicationIdOf;
using platform::StoreHeader;
using platform::UserVersionOf;

// Whether two first pages are the same but for the numbers a commit of
// the start's own changes (the count, the history) and the library's
// bookkeeping (the change counter and the version that wrote it).
bool SameButNumbers(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  constexpr std::pair<size_t, size_t> kNumbers[] = {{24, 28}, {60, 64}, {68, 72}, {92, 100}};
  if (a.size() != b.size() || a.size() < platform::kStoreHeaderBytes) return false;
  size_t from = 0;
  for (const auto& [begin, end] : kNumbers) {
    if (!std::equal(a.begin() + from, a.begin() + begin, b.begin() + from)) return false;
    from = end;
  }
  return std::equal(a.begin() + from, a.end(), b.begin() + from);
}

// Whether the library may lay the log over the file (`file`: its first
// page; empty when there is none). Every commit of the server writes the
// file's first page: it counts up the header's user version, in the
// history (application id) that the start gave the file in the file
// itself before any commit of its run was logged (see the header); other
// programs' commits keep both numbers. A checkpoint, whole or partial,
// copies the first page of some commit into the file as it is. So the log
// was written to the file when the file holds the first page of one of its
// commits, or when the first commit that wrote that page (P) was made on
// the file as it is, keeping a log: P counts on from the file in its
// history, or is the start's commit that gives the file a new history and
// changes nothing else of the page, or keeps the file's count and history
// (another program's, or of a version that kept neither). A log none of
// whose commits wrote the first page was not written by this server: it is
// taken as the library takes it.
bool LogFitsFile(const std::vector<uint8_t>& file, const platform::LogContents& log) {
  if (log.committed_frames == 0 || log.first_pages.empty()) return true;
  if (file.empty()) return false;
  const StoreHeader header = platform::HeaderOf(file);
  if (std::find(log.first_pages.begin(), log.first_pages.end(), header) != log.first_pages.end())
    return true;
  if (!platform::KeepsLog(header)) return false;
  const StoreHeader& first = log.first_pages.front();
  const uint32_t count = UserVersionOf(header);
  const uint32_t history = ApplicationIdOf(header);
  if (UserVersionOf(first) == count) return ApplicationIdOf(first) == history;
  if (UserVersionOf(first) != count + 1) return false;
  return ApplicationIdOf(first) == history ||
         (log.first_page_alone && SameButNumbers(log.first_page, file));
}

// The refusal of a log that LogFitsFile does not lay over the file: what
// was found, and what each way on keeps.
std::string LogRefusal(const std::string& path, bool file_exists, const std::vector<uint8_t>& file,
                       const platform::LogContents& log) {
  const std::string log_file = path + kLogSuffix;
  const std::string aside = "move " + log_file + " and " + path + kSharedMemorySuffix +
                            " aside (keep them); to keep the changes, put back beside them the "
                            "file they were made to";
  if (!file_exists) {
    return log_file + " holds changes, and there is no " + path +
           " they were made to: to start afresh with the default configuration, " + aside;
  }
  if (file.empty()) {
    return log_file + " holds changes, and " + path + " has no first page to read: to start "
           "with " + path + " as it is, " + aside;
  }
  const StoreHeader header = platform::HeaderOf(file);
  const StoreHeader& first = log.first_pages.front();
  auto state = [](const StoreHeader& page) {
    return base::StringPrintf("commit %u of history %08x", UserVersionOf(page),
                              ApplicationIdOf(page));
  };
  return log_file + " holds changes that do not follow " + path + " as it is: its first change "
         "of the file's header makes it " + state(first) + ", and " + path + " is at " + state(header) +
         (platform::KeepsLog(header) ? "" : " with a rollback journal") + "; to start with " +
         path + " as it is, " + aside;
}

// A history for a file: any number but 0 (none) and `other`.
uint32_t NewHistory(uint32_t other) {
  std::random_device random;
  for (;;)
    if (const uint32_t history = random(); history != 0 && history != other) return history;
}

bool IsStoredKind(int kind) { return kind != model::TABLE_FILE && model::FindRecordType(kind); }

platform::TableSpec RowsSpec(uint8_t kind) {
  return {model::KindName(kind), {{"raw", platform::FieldType::kBlob}}};
}

// Rolls an open transaction back; the library has done so already when it
// ended it itself.
void RollBack(platform::ObjectStore* store) {
  try {
    if (store->in_batch()) store->Rollback();
  } catch (const std::exception&) {
    // The library rolls an unfinished transaction back when it can.
  }
}

}  // namespace

ConfigurationLoader::ConfigurationLoader(model::ConfigSchema* schema) : schema_(schema) {}

ConfigurationLoader::~ConfigurationLoader() { Close(); }

void ConfigurationLoader::OpenFile(const std::string& directory, base::LogTarget* log) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  path_ = base::JoinPath(directory, kConfigurationFileName);
  const std::string temporary = path_ + kNewFileSuffix;
  // What a start that was killed while it built a new file left behind.
  RemoveStoreFile(temporary);
  struct stat info;
  new_file_ = stat(path_.c_str(), &info) != 0 && errno == ENOENT;
  // A link to what is not there (a mount not there yet) is no missing
  // file: a default configuration in its place would run the server empty.
  if (new_file_) {
    if (const std::string dangling = platform::DanglingLinkText(path_); !dangling.empty())
      throw std::runtime_error(path_ + " " + dangling);
  }
  base::DeletePath(path_ + kOldLogRecordSuffix, /*tree=*/false);
  // The library lays a log over whatever file it finds beside it.
  const bool log_found = lstat((path_ + kLogSuffix).c_str(), &info) == 0;
  platform::LogContents log_contents;
  if (log_bytes() > kLogHeaderBytes && platform::ReadLog(path_ + kLogSuffix, &log_contents) == 0) {
    std::vector<uint8_t> first_page;
    if (!new_file_ && platform::ReadFirstPage(path_, &first_page) != 0) first_page.clear();
    if (!LogFitsFile(first_page, log_contents))
      throw std::runtime_error(LogRefusal(path_, !new_file_, first_page, log_contents));
  }
  store_.set_manual_checkpoints(true);
  // Until BeginWriting, a close leaves a log found beside the file as it is.
  store_.set_keep_log_on_close(log_found && !new_file_);
  try {
    if (new_file_) {
      store_.Open(temporary);
    } else if (!(log_found && OpenKeepingLog())) {
      OpenAsUsual([log](const std::string& line) { log->Write(line.c_str()); });
    }
    if (!new_file_) {
      // Every table first: defining a missing one would write to the file.
      std::vector<std::string> missing;
      int stored_kinds = 0;
      for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
        if (!IsStoredKind(kind)) continue;
        ++stored_kinds;
        if (!store_.HasTable(model::KindName(kind))) missing.push_back(model::KindName(kind));
      }
      if (!missing.empty()) {
        std::string what = " holds no configuration tables";
        if (static_cast<int>(missing.size()) < stored_kinds) {
          what = missing.size() == 1 ? " lacks the table " : " lacks the tables ";
          for (size_t i = 0; i < missing.size(); ++i) what += (i ? ", " : "") + missing[i];
        }
        store_.Close();
        throw std::runtime_error(path_ + what + kStartAfreshHint);
      }
    }
    OpenStore(store_.path());
    ReadLastIds();
  } catch (const platform::ObjectStoreError& e) {
    log->Write((std::string("Cannot open the configuration: ") + e.what()).c_str());
    throw base::kResultFail;
  }
}

bool ConfigurationLoader::OpenKeepingLog() {
  // Read alone through the index where it lies; without an index beside
  // the log, held alone with the index in memory.
  for (const bool alone : {false, true}) {
    store_.set_access(alone ? platform::ObjectStore::Access::kReadWrite
                            : platform::ObjectStore::Access::kReadKeepingLog);
    store_.set_exclusive(alone);
    try {
      store_.Open(path_);
      reading_for_start_ = true;
      return true;
    } catch (const platform::ObjectStoreError&) {
      // Another program holds the file: opened as usual.
    }
  }
  store_.set_access(platform::ObjectStore::Access::kReadWrite);
  store_.set_exclusive(false);
  return false;
}

void ConfigurationLoader::OpenAsUsual(const std::function<void(const std::string&)>& say) {
  store_.set_exclusive(false);
  store_.set_access(platform::ObjectStore::Access::kReadWrite);
  try {
    store_.Open(path_);
  } catch (const platform::ObjectStoreError& e) {
    const int code = e.code() & 0xff;
    if (code != SQLITE_IOERR && code != SQLITE_FULL && code != SQLITE_CANTOPEN) throw;
    // A full disk leaves no room for the memory that the log is shared
    // through; the server alone needs none. A disk without a free inode
    // leaves no room for the log itself: a file without one beside it
    // holds all there is and is read as it is.
    store_.set_exclusive(true);
    try {
      store_.Open(path_);
    } catch (const platform::ObjectStoreError&) {
      store_.set_exclusive(false);
      struct stat log_file;
      if (stat((path_ + kLogSuffix).c_str(), &log_file) == 0 || errno != ENOENT) throw e;
      store_.set_access(platform::ObjectStore::Access::kReadUnchanged);
      try {
        store_.Open(path_);
      } catch (const platform::ObjectStoreError&) {
        store_.set_access(platform::ObjectStore::Access::kReadWrite);
        throw e;
      }
      read_only_ = true;
    }
    held_alone_ = true;
    say(read_only_ ? "The configuration is only read by the server (" + std::string(e.what()) +
                         ": no room beside it for its log): changes are refused until the "
                         "server can open it as usual, which it tries every few seconds"
                   : "The configuration is held by the server alone (" + std::string(e.what()) +
                         "): other programs cannot read it until the server can share it, "
                         "which it tries every few seconds");
  }
}

void ConfigurationLoader::OpenStore(const std::string& path) {
  if (!store_.is_open() || store_.path() != path) store_.Open(path);
  for (int kind = 1; kind <= model::kTableKindCount; ++kind)
    if (IsStoredKind(kind)) stored_[kind].table = store_.DefineTable(RowsSpec(kind));
  // Read only: a file that lacks the record gets it with the first Store.
  last_ids_ = store_.HasTable(kLastIdsSpec.name) ? store_.DefineTable(kLastIdsSpec) : -1;
}

void ConfigurationLoader::ReadLastIds() {
  if (last_ids_ < 0) return;
  std::map<std::string, int> by_type;
  for (int kind = 1; kind <= model::kTableKindCount; ++kind)
    if (IsStoredKind(kind)) by_type[model::KindName(kind)] = kind;
  platform::StoreCursor cursor = store_.Select(last_ids_);
  while (cursor.Next()) {
    auto it = by_type.find(cursor.GetText(0));
    if (it == by_type.end()) continue;
    Stored& stored = stored_[it->second];
    stored.last_ids_object = cursor.object_id();
    stored.last_given =
        static_cast<int32_t>(std::clamp<int64_t>(cursor.GetInteger(kLastIdField), 0, INT32_MAX));
  }
}

void ConfigurationLoader::LoadTable(platform::ObjectStore* store, model::ConfigTable* table) {
  const uint8_t kind = table->kind();
  Stored& stored = stored_[kind];
  platform::StoreCursor cursor =
      store->Select(store == &store_ ? stored.table : store->DefineTable(RowsSpec(kind)));
  while (cursor.Next()) {
    const std::span<const uint8_t> raw = cursor.GetBlobView(kRawField);
    stored.objects[table->LoadPackedRow(raw.data(), raw.size())] = cursor.object_id();
  }
}

void ConfigurationLoader::LoadTables(const std::function<void(const model::ConfigTable&)>& failed) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<model::ConfigTable*> tables;
  for (int kind = 1; kind <= model::kTableKindCount; ++kind)
    if (IsStoredKind(kind)) tables.push_back(&schema_->GetTable(static_cast<uint8_t>(kind)));
  // Every row is read once: a small page cache serves that as well as the
  // default one, whose room would be memory first touched here.
  constexpr int kLoadCacheKb = 256;
  constexpr int kDefaultCacheKb = 2000;
  const size_t count = tables.size();
  std::vector<std::exception_ptr> errors(count);
  std::atomic<size_t> next{0};
  // Takes the tables one by one, in kind order, until none is left.
  auto load = [&](platform::ObjectStore* store) {
    // A stop requested meanwhile ends the load after the table at hand.
    for (size_t i; !base::IsStopRequested() && (i = next.fetch_add(1)) < count;) {
      try {
        LoadTable(store, tables[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  store_.SetCacheKb(kLoadCacheKb);
  // A file that existed is read by two threads at once, each table by one
  // of them: this one through the store, a helper through a connection of
  // its own, so that the rows of the largest tables (the tags) are read and
  // their memory first touched side by side. A new file has no rows yet.
  std::thread helper;
  if (!new_file_ && !held_alone_ && !store_.exclusive()) {
    // Read as the store reads it: a log beside the file kept as it is.
    const platform::ObjectStore::Access access = store_.access();
    helper = std::thread([&, access] {
      platform::SetThreadName("Config load");
      platform::ObjectStore reader;
      reader.set_access(access);
      try {
        reader.Open(path_);
        reader.SetCacheKb(kLoadCacheKb);
      } catch (...) {
        return;  // this thread reads them all
      }
      load(&reader);
    });
  }
  load(&store_);
  if (helper.joinable()) helper.join();
  store_.SetCacheKb(kDefaultCacheKb);
  base::ThrowIfStopRequested();
  for (size_t i = 0; i < count; ++i) {
    if (!errors[i]) continue;
    failed(*tables[i]);
    std::rethrow_exception(errors[i]);
  }
  for (model::ConfigTable* table : tables) {
    Stored& stored = stored_[table->kind()];
    // A file kept before the record was: the highest id in use is the
    // highest known to have been given.
    const int32_t last = std::max(stored.last_given, table->highest_id());
    table->SkipIdsThrough(last);
    stored.last_given_owed = stored.last_ids_object == 0 || last != stored.last_given;
    stored.last_given = last;
  }
}

void ConfigurationLoader::WriteNewFile() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string temporary = path_ + kNewFileSuffix;
  try {
    store_.Begin();
    for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
      if (!IsStoredKind(kind)) continue;
      model::ConfigTable& table = schema_->GetTable(static_cast<uint8_t>(kind));
      Stored& stored = stored_[kind];
      table.ForEachRow([&](int32_t id, const void* row) {
        const std::vector<uint8_t> raw = model::PackRow(table.fields(), row);
        stored.objects[id] = store_.Insert(stored.table, {std::span<const uint8_t>(raw)});
      });
      stored.last_given = std::max(table.last_given(), table.highest_id());
      table.SkipIdsThrough(stored.last_given);
      stored.last_given_owed = true;
    }
    WriteLastIds();
    CountCommit(/*new_history=*/true);
    store_.Commit();
  } catch (const std::exception& e) {
    RollBack(&store_);
    throw std::runtime_error("Cannot write " + temporary + ": " + e.what());
  }
  // Written and flushed without a log: the file's history is there before
  // any log of it.
  stamped_ = true;
  // Born with the log, so that the switch takes no lock while other
  // programs may read it; on a full disk BeginWriting tries again.
  try {
    store_.SetJournalMode("WAL");
  } catch (const std::exception&) {
    // It keeps its rollback journal until then.
  }
  store_.Close();
  int error = SyncFile(temporary);
  if (error == 0) error = platform::RenameDurably(temporary, path_);
  if (error != 0)
    throw std::runtime_error("Cannot make " + path_ + " from " + temporary + ": " +
                             std::strerror(error));
  try {
    OpenStore(path_);
  } catch (const platform::ObjectStoreError& e) {
    throw std::runtime_error(std::string("Cannot open the configuration: ") + e.what());
  }
}

void ConfigurationLoader::DiscardNewFile() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!new_file_) return;
  store_.Close();
  RemoveStoreFile(path_ + kNewFileSuffix);
}

void ConfigurationLoader::BeginWriting(const std::function<void(const std::string&)>& say) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A close is the writer's from now on: the library may copy the log in.
  store_.set_keep_log_on_close(false);
  if (reading_for_start_) {
    reading_for_start_ = false;
    store_.Close();
    try {
      OpenAsUsual(say);
      OpenStore(path_);
    } catch (const std::exception& e) {
      // Tried again with the others (ShareWithReaders); its changes are
      // refused meanwhile.
      store_.Close();
      store_.set_access(platform::ObjectStore::Access::kReadWrite);
      held_alone_ = true;
      say("The configuration cannot be opened for changes (" + std::string(e.what()) +
          "): they are refused until the server can open it, which it tries every few seconds");
      return;
    }
  }
  std::string why;
  if (read_only_) {
    platform::StoreHeader header;
    if (platform::ReadStoreHeader(path_, &header) != 0 || !platform::KeepsLog(header))
      why = "the file is only read until there is room beside it";
  } else {
    try {
      if (const std::string mode = store_.SetJournalMode("WAL"); mode != "wal")
        why = "the journal stays \"" + mode + "\"";
    } catch (const std::exception& e) {
      why = e.what();
    }
  }
  if (!why.empty())
    say("The configuration keeps its rollback journal (" + why +
        "): a program that reads it holds up its commits");
}

bool ConfigurationLoader::ShareWithReaders() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!held_alone_) return true;
  read_only_ = false;
  store_.set_access(platform::ObjectStore::Access::kReadWrite);
  for (const bool alone : {false, true}) {
    Close();
    store_.set_exclusive(alone);
    try {
      OpenStore(path_);
      held_alone_ = alone;
      return !alone;
    } catch (const std::exception&) {
      // Held alone again, or tried again later.
    }
  }
  return false;
}

bool ConfigurationLoader::Checkpoint() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  bool all_copied = false;
  const bool whole = store_.Checkpoint(&all_copied);
  if (stamp_committed_ && all_copied) stamped_ = true;
  return whole;
}

int64_t ConfigurationLoader::log_bytes() const {
  struct stat info;
  return stat((path_ + kLogSuffix).c_str(), &info) == 0 ? info.st_size : 0;
}

void ConfigurationLoader::Close() {
  if (!store_.is_open()) return;
  // Once writing, the last connection's close copies the log into the file.
  store_.Close();
}

void ConfigurationLoader::CountCommit(bool new_history) {
  using Number = platform::ObjectStore::HeaderNumber;
  store_.SetHeaderNumber(Number::kUserVersion, store_.GetHeaderNumber(Number::kUserVersion) + 1);
  if (new_history) {
    store_.SetHeaderNumber(Number::kApplicationId,
                           NewHistory(store_.GetHeaderNumber(Number::kApplicationId)));
  }
}

void ConfigurationLoader::Stamp() {
  if (!stamp_committed_) {
    try {
      store_.Begin();
      CountCommit(/*new_history=*/true);
      store_.Commit();
    } catch (...) {
      RollBack(&store_);
      throw;
    }
    stamp_committed_ = true;
  }
  Checkpoint();
  if (!stamped_) {
    throw std::runtime_error(
        "a program that has read " + path_ + " since before the start holds its log back, and "
        "no change goes into the log until the start's own commit is copied into the file");
  }
}

void ConfigurationLoader::Owe(Change change) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  owed_.push_back(std::move(change));
}

bool ConfigurationLoader::owes() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!owed_.empty()) return true;
  return std::any_of(stored_.begin(), stored_.end(),
                     [](const Stored& stored) { return stored.last_given_owed; });
}

void ConfigurationLoader::Store(std::span<const Change> changes) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<Undo> undo;
  std::array<std::pair<int32_t, bool>, model::ConfigSchema::kSlotCount> last_before;
  for (size_t kind = 0; kind < stored_.size(); ++kind)
    last_before[kind] = {stored_[kind].last_given, stored_[kind].last_given_owed};
  const platform::TableId last_ids_before = last_ids_;
  std::array<int64_t, model::ConfigSchema::kSlotCount> last_objects_before;
  for (size_t kind = 0; kind < stored_.size(); ++kind)
    last_objects_before[kind] = stored_[kind].last_ids_object;
  // The file's new history is in the file before any change of this run
  // reaches the log.
  if (!stamped_) Stamp();
  if (changes.empty() && !owes()) return;
  try {
    store_.Begin();
    for (const Change& change : owed_) Write(change, &undo);
    for (const Change& change : changes) Write(change, &undo);
    WriteLastIds();
    CountCommit(/*new_history=*/false);
    store_.Commit();
  } catch (...) {
    RollBack(&store_);
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
      std::unordered_map<int32_t, int64_t>& objects = stored_[it->kind].objects;
      if (it->object == 0)
        objects.erase(it->id);
      else
        objects[it->id] = it->object;
    }
    for (size_t kind = 0; kind < stored_.size(); ++kind) {
      std::tie(stored_[kind].last_given, stored_[kind].last_given_owed) = last_before[kind];
      stored_[kind].last_ids_object = last_objects_before[kind];
    }
    last_ids_ = last_ids_before;
    throw;
  }
  owed_.clear();
}

void ConfigurationLoader::Write(const Change& change, std::vector<Undo>* undo) {
  if (!IsStoredKind(change.kind)) return;
  Stored& stored = stored_[change.kind];
  const model::RecordType& type = *model::FindRecordType(change.kind);
  auto it = stored.objects.find(change.id);
  switch (change.action) {
    case Change::Action::kInsert: {
      const std::vector<uint8_t> raw = model::PackRow(type.fields, change.record.data());
      const int64_t object = store_.Insert(stored.table, {std::span<const uint8_t>(raw)});
      undo->push_back({change.kind, change.id, it == stored.objects.end() ? 0 : it->second});
      stored.objects[change.id] = object;
      if (change.id > stored.last_given) {
        stored.last_given = change.id;
        stored.last_given_owed = true;
      }
      return;
    }
    case Change::Action::kUpdate: {
      const std::vector<uint8_t> raw = model::PackRow(type.fields, change.record.data());
      if (it == stored.objects.end() ||
          !store_.Update(stored.table, it->second, {{kRawField, std::span<const uint8_t>(raw)}}))
        throw std::runtime_error("No current record of " + std::string(type.name()) + " " +
                                 std::to_string(change.id));
      return;
    }
    case Change::Action::kDelete:
      // A stored row that is gone already is what was asked for.
      if (it == stored.objects.end()) return;
      store_.Remove(stored.table, it->second);
      undo->push_back({change.kind, change.id, it->second});
      stored.objects.erase(it);
      return;
  }
}

void ConfigurationLoader::WriteLastIds() {
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    Stored& stored = stored_[kind];
    if (!stored.last_given_owed) continue;
    if (last_ids_ < 0) last_ids_ = store_.DefineTable(kLastIdsSpec);
    if (stored.last_ids_object == 0) {
      stored.last_ids_object = store_.Insert(
          last_ids_, {std::string_view(model::KindName(kind)), int64_t{stored.last_given}});
    } else if (!store_.Update(last_ids_, stored.last_ids_object,
                              {{kLastIdField, int64_t{stored.last_given}}})) {
      throw std::runtime_error("No record of the highest id given");
    }
    stored.last_given_owed = false;
  }
}

std::vector<ConfigurationLoader::Change> InsertionsOf(const model::ConfigSchema& schema) {
  std::vector<ConfigurationLoader::Change> changes;
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    const model::ConfigTable* table = schema.FindTable(static_cast<uint8_t>(kind));
    if (!table) continue;
    table->ForEachRow([&](int32_t id, const void* row) {
      const auto* bytes = static_cast<const uint8_t*>(row);
      changes.push_back({ConfigurationLoader::Change::Action::kInsert, table->kind(), id,
                         std::vector<uint8_t>(bytes, bytes + table->record_size())});
    });
  }
  return changes;
}

}  // namespace server
