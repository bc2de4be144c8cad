#include "server/app/config/configuration_loader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/status.h"
#include "common/model/packed_row.h"
#include "platform/replace_file.h"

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

// The hook of one table: its rows as packed blobs in the store's table of
// the record type's name.
class StoredTable : public model::TablePersistence {
 public:
  StoredTable(platform::ObjectStore* store, model::ConfigTable* table)
      : store_(store),
        table_(table),
        id_(store->DefineTable({table->type().name(), {{"raw", platform::FieldType::kBlob}}})) {}

  void Load() override {
    platform::StoreCursor cursor = store_->Select(id_);
    while (cursor.Next()) {
      const std::span<const uint8_t> raw = cursor.GetBlobView(kRawField);
      table_->LoadPackedRow(raw.data(), raw.size(), static_cast<uint64_t>(cursor.object_id()));
    }
  }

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
  platform::ObjectStore* store_;
  model::ConfigTable* table_;
  platform::TableId id_;
};

}  // namespace

ConfigurationLoader::ConfigurationLoader(model::ConfigSchema* schema) : schema_(schema) {}

ConfigurationLoader::~ConfigurationLoader() {
  for (int kind = 1; kind <= model::kTableKindCount; ++kind)
    if (model::ConfigTable* table = schema_->FindTable(static_cast<uint8_t>(kind)))
      table->SetPersistence(nullptr);
}

void ConfigurationLoader::OpenFile(const std::string& directory, base::LogTarget* log) {
  path_ = base::JoinPath(directory, kConfigurationFileName);
  const std::string temporary = path_ + kNewFileSuffix;
  // What a start that was killed while it built a new file left behind.
  RemoveStoreFile(temporary);
  struct stat info;
  new_file_ = stat(path_.c_str(), &info) != 0 && errno == ENOENT;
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
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    model::ConfigTable* table = schema_->FindTable(static_cast<uint8_t>(kind));
    if (!table || kind == model::TABLE_FILE) continue;
    table->SetPersistence(std::make_unique<StoredTable>(&store_, table));
  }
}

void ConfigurationLoader::PublishNewFile() {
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
  if (!new_file_) return;
  store_.Close();
  RemoveStoreFile(path_ + kNewFileSuffix);
}

}  // namespace server
