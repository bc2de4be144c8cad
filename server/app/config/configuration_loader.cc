#include "server/app/config/configuration_loader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/status.h"
#include "common/base/stop_request.h"
#include "common/model/packed_row.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"
#include "platform/thread_name.h"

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

}  // namespace

// The hook of one table: its rows as packed blobs in the store's table of
// the record type's name.
class ConfigurationLoader::StoredTable : public model::TablePersistence {
 public:
  StoredTable(ConfigurationLoader* loader, model::ConfigTable* table)
      : loader_(loader),
        store_(&loader->store_),
        table_(table),
        id_(store_->DefineTable({table->type().name(), {{"raw", platform::FieldType::kBlob}}})) {}

  void Load() override { LoadFrom(store_, id_); }

  // The rows as another connection to the same file reads them.
  void LoadFrom(platform::ObjectStore* store) {
    LoadFrom(store, store->DefineTable(store_->spec(id_)));
  }

  model::ConfigTable& table() const { return *table_; }

  // The table's object in LAST_IDS (0 while the file has none) and the id
  // it holds.
  int64_t last_ids_object_ = 0;
  int32_t last_given_ = 0;

  uint64_t Insert(const void* record) override {
    if (loader_->restoring_) return loader_->restored_stamp_;
    const int32_t id = RowId(record);
    const int32_t last_given = last_given_;
    // The id is kept as given before the row goes in: the file's count is
    // never behind a stored row, whatever part of this is taken back.
    if (id > last_given_) {
      if (!store_->Update(loader_->last_ids_, last_ids_object_, {{kLastIdField, int64_t{id}}}))
        throw std::runtime_error("No record of the highest id given");
      last_given_ = id;
    }
    const std::vector<uint8_t> raw = model::PackRow(table_->fields(), record);
    const auto stamp =
        static_cast<uint64_t>(store_->Insert(id_, {std::span<const uint8_t>(raw)}));
    loader_->Note(this, Undo::Kind::kInserted, id, stamp, nullptr, last_given);
    return stamp;
  }

  void Update(uint64_t stamp, const void* record) override {
    if (loader_->restoring_) return;
    const std::vector<uint8_t> raw = model::PackRow(table_->fields(), record);
    if (!store_->Update(id_, static_cast<int64_t>(stamp),
                        {{kRawField, std::span<const uint8_t>(raw)}}))
      throw std::runtime_error("No current record");
    // The table puts the change in place only after this: it still holds
    // the row as it was.
    const int32_t id = RowId(record);
    loader_->Note(this, Undo::Kind::kUpdated, id, stamp, table_->FindRow(id));
  }

  // A stored row that is gone already is what was asked for.
  void Delete(uint64_t stamp, const void* record) override {
    if (loader_->restoring_) return;
    store_->Remove(id_, static_cast<int64_t>(stamp));
    loader_->Note(this, Undo::Kind::kDeleted, RowId(record), stamp, record);
  }

 private:
  void LoadFrom(platform::ObjectStore* store, platform::TableId id) {
    platform::StoreCursor cursor = store->Select(id);
    while (cursor.Next()) {
      const std::span<const uint8_t> raw = cursor.GetBlobView(kRawField);
      table_->LoadPackedRow(raw.data(), raw.size(), static_cast<uint64_t>(cursor.object_id()));
    }
  }

  int32_t RowId(const void* record) const {
    return model::GetInt32Field(table_->fields()[0], record);
  }

  ConfigurationLoader* loader_;
  platform::ObjectStore* store_;
  model::ConfigTable* table_;
  platform::TableId id_;
};

ConfigurationLoader::ConfigurationLoader(model::ConfigSchema* schema) : schema_(schema) {}

ConfigurationLoader::~ConfigurationLoader() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (int kind = 1; kind <= model::kTableKindCount; ++kind)
    if (model::ConfigTable* table = schema_->FindTable(static_cast<uint8_t>(kind)))
      table->SetPersistence(nullptr);
}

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
  try {
    store_.Open(new_file_ ? temporary : path_);
    if (!new_file_) {
      // Every table first: defining a missing one would write to the file.
      std::vector<std::string> missing;
      int stored_kinds = 0;
      for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
        model::ConfigTable* table = schema_->FindTable(static_cast<uint8_t>(kind));
        if (!table || kind == model::TABLE_FILE) continue;
        ++stored_kinds;
        if (!store_.HasTable(table->type().name())) missing.push_back(table->type().name());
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
  } catch (const platform::ObjectStoreError& e) {
    log->Write((std::string("Cannot open the configuration: ") + e.what()).c_str());
    throw base::kResultFail;
  }
}

void ConfigurationLoader::OpenStore(const std::string& path) {
  if (!store_.is_open() || store_.path() != path) store_.Open(path);
  hooks_.clear();
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    model::ConfigTable* table = schema_->FindTable(static_cast<uint8_t>(kind));
    if (!table || kind == model::TABLE_FILE) continue;
    auto hook = std::make_unique<StoredTable>(this, table);
    hooks_.push_back(hook.get());
    table->SetPersistence(std::move(hook));
  }
  // Read only: a file that lacks the record gets it once its rows are
  // loaded (KeepLastIds).
  last_ids_ = -1;
  if (!store_.HasTable(kLastIdsSpec.name)) return;
  last_ids_ = store_.DefineTable(kLastIdsSpec);
  std::map<std::string, StoredTable*> by_type;
  for (StoredTable* hook : hooks_) by_type[hook->table().type().name()] = hook;
  platform::StoreCursor cursor = store_.Select(last_ids_);
  while (cursor.Next()) {
    auto it = by_type.find(cursor.GetText(0));
    if (it == by_type.end()) continue;
    it->second->last_ids_object_ = cursor.object_id();
    it->second->last_given_ =
        static_cast<int32_t>(std::clamp<int64_t>(cursor.GetInteger(kLastIdField), 0, INT32_MAX));
  }
}

void ConfigurationLoader::KeepLastIds() {
  store_.Begin();
  try {
    if (last_ids_ < 0) last_ids_ = store_.DefineTable(kLastIdsSpec);
    for (StoredTable* hook : hooks_) {
      model::ConfigTable& table = hook->table();
      // A file kept before the record was: the highest id in use is the
      // highest known to have been given.
      const int32_t last = std::max(hook->last_given_, table.highest_id());
      table.SkipIdsThrough(last);
      if (hook->last_ids_object_ == 0) {
        hook->last_ids_object_ = store_.Insert(
            last_ids_, {std::string_view(table.type().name()), int64_t{last}});
      } else if (last != hook->last_given_) {
        store_.Update(last_ids_, hook->last_ids_object_, {{kLastIdField, int64_t{last}}});
      }
      hook->last_given_ = last;
    }
    store_.Commit();
  } catch (...) {
    try {
      if (store_.in_batch()) store_.Rollback();
    } catch (const std::exception&) {
      // The library rolls an unfinished transaction back when it can.
    }
    throw;
  }
}

void ConfigurationLoader::LoadTables(const std::function<void(const model::ConfigTable&)>& failed) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Every row is read once: a small page cache serves that as well as the
  // default one, whose room would be memory first touched here.
  constexpr int kLoadCacheKb = 256;
  constexpr int kDefaultCacheKb = 2000;
  const size_t count = hooks_.size();
  std::vector<std::exception_ptr> errors(count);
  std::atomic<size_t> next{0};
  // Takes the tables one by one, in kind order, until none is left.
  auto load = [&](auto&& load_one) {
    // A stop requested meanwhile ends the load after the table at hand.
    for (size_t i; !base::IsStopRequested() && (i = next.fetch_add(1)) < count;) {
      try {
        load_one(hooks_[i]);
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
  if (!new_file_) {
    helper = std::thread([&] {
      platform::SetThreadName("Config load");
      platform::ObjectStore reader;
      try {
        reader.Open(path_);
        reader.SetCacheKb(kLoadCacheKb);
      } catch (...) {
        return;  // this thread reads them all
      }
      load([&](StoredTable* hook) { hook->LoadFrom(&reader); });
    });
  }
  load([](StoredTable* hook) { hook->Load(); });
  if (helper.joinable()) helper.join();
  store_.SetCacheKb(kDefaultCacheKb);
  base::ThrowIfStopRequested();
  for (size_t i = 0; i < count; ++i) {
    if (!errors[i]) continue;
    failed(hooks_[i]->table());
    std::rethrow_exception(errors[i]);
  }
  try {
    KeepLastIds();
  } catch (const platform::ObjectStoreError& e) {
    throw std::runtime_error("Cannot keep the highest ids given in " + path_ + ": " + e.what());
  }
}

void ConfigurationLoader::PublishNewFile() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string temporary = path_ + kNewFileSuffix;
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

void ConfigurationLoader::BeginBatch() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  store_.Begin();
  batch_open_ = true;
  undo_.clear();
}

void ConfigurationLoader::CommitBatch() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!batch_open_) return;
  store_.Commit();
  batch_open_ = false;
  undo_.clear();
}

void ConfigurationLoader::AbandonBatch() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!batch_open_) return;
  batch_open_ = false;
  const std::vector<Undo> undo = std::move(undo_);
  undo_.clear();
  try {
    if (store_.in_batch()) store_.Rollback();
  } catch (const std::exception&) {
    // The library rolls an unfinished transaction back when it can.
  }
  restoring_ = true;
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    try {
      TakeBack(*it);
    } catch (...) {
      // An observer's failure is its own: the other rows still go back.
    }
  }
  restoring_ = false;
}

void ConfigurationLoader::Note(StoredTable* hook, Undo::Kind kind, int32_t id, uint64_t stamp,
                               const void* record, int32_t last_given) {
  if (!batch_open_) return;
  Undo undo{hook, kind, id, stamp, {}, last_given};
  if (record) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    undo.record.assign(bytes, bytes + hook->table().record_size());
  }
  undo_.push_back(std::move(undo));
}

void ConfigurationLoader::TakeBack(const Undo& undo) {
  model::ConfigTable& table = undo.hook->table();
  switch (undo.kind) {
    case Undo::Kind::kInserted:
      // The file's record went back with the rollback.
      undo.hook->last_given_ = undo.last_given;
      table.DeleteRow(undo.id);
      return;
    case Undo::Kind::kDeleted:
      restored_stamp_ = undo.stamp;
      table.InsertRow(undo.record.data());
      return;
    case Undo::Kind::kUpdated: {
      const void* row = table.FindRow(undo.id);
      if (!row) return;
      // The fields that differ, with the bytes they had: the observers hear
      // of just those, as of an update.
      const std::span<const model::FieldDescriptor> fields = table.fields();
      std::vector<base::FieldValue> values;
      for (size_t index = 1; index < fields.size(); ++index) {
        const model::FieldDescriptor& field = fields[index];
        const uint8_t* before = undo.record.data() + field.offset;
        if (std::memcmp(before, static_cast<const uint8_t*>(row) + field.offset, field.size) == 0)
          continue;
        const size_t length =
            field.kind == model::FieldKind::kString
                ? strnlen(reinterpret_cast<const char*>(before), size_t(field.size) - 1)
                : size_t(field.size);
        values.push_back({static_cast<uint8_t>(index), static_cast<uint32_t>(length), before});
      }
      if (!values.empty()) table.UpdateRow(undo.id, values);
      return;
    }
  }
}

void ConfigurationLoader::DiscardNewFile() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!new_file_) return;
  store_.Close();
  RemoveStoreFile(path_ + kNewFileSuffix);
}

}  // namespace server
