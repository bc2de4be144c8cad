#include "server/app/config/configuration_loader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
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
  StoredTable(platform::ObjectStore* store, model::ConfigTable* table)
      : store_(store),
        table_(table),
        id_(store->DefineTable({table->type().name(), {{"raw", platform::FieldType::kBlob}}})) {}

  void Load() override { LoadFrom(store_, id_); }

  // The rows as another connection to the same file reads them.
  void LoadFrom(platform::ObjectStore* store) {
    LoadFrom(store, store->DefineTable(store_->spec(id_)));
  }

  model::ConfigTable& table() const { return *table_; }

  uint64_t Insert(const void* record) override {
    const std::vector<uint8_t> raw = model::PackRow(table_->fields(), record);
    return static_cast<uint64_t>(store_->Insert(id_, {std::span<const uint8_t>(raw)}));
  }

  void Update(uint64_t stamp, const void* record) override {
    const std::vector<uint8_t> raw = model::PackRow(table_->fields(), record);
    if (!store_->Update(id_, static_cast<int64_t>(stamp),
                        {{kRawField, std::span<const uint8_t>(raw)}}))
      throw std::runtime_error("No current record");
  }

  // A stored row that is gone already is what was asked for.
  void Delete(uint64_t stamp) override { store_->Remove(id_, static_cast<int64_t>(stamp)); }

 private:
  void LoadFrom(platform::ObjectStore* store, platform::TableId id) {
    platform::StoreCursor cursor = store->Select(id);
    while (cursor.Next()) {
      const std::span<const uint8_t> raw = cursor.GetBlobView(kRawField);
      table_->LoadPackedRow(raw.data(), raw.size(), static_cast<uint64_t>(cursor.object_id()));
    }
  }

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
    auto hook = std::make_unique<StoredTable>(&store_, table);
    hooks_.push_back(hook.get());
    table->SetPersistence(std::move(hook));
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

void ConfigurationLoader::DiscardNewFile() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!new_file_) return;
  store_.Close();
  RemoveStoreFile(path_ + kNewFileSuffix);
}

}  // namespace server
