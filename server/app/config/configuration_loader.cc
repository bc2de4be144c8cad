#include "server/app/config/configuration_loader.h"

#include <errno.h>
#include <sys/stat.h>

#include <stdexcept>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/status.h"
#include "common/model/packed_row.h"

namespace server {
namespace {

constexpr int kRawField = 0;

// The hook of one table: its rows as packed blobs in the store's table of
// the record type's name.
class StoredTable : public model::TablePersistence {
 public:
  StoredTable(platform::ObjectStore* store, model::ConfigTable* table)
      : store_(store),
        table_(table),
        id_(store->DefineTable({table->type().name(), {{"raw", platform::FieldType::kBlob}}})) {}

  void Load() override {
    std::vector<uint8_t> record(table_->record_size());
    platform::StoreCursor cursor = store_->Select(id_);
    while (cursor.Next()) {
      const std::vector<uint8_t> raw = cursor.GetBlob(kRawField);
      table_->InitRecord(record.data());
      model::UnpackRow(table_->fields(), record.data(), raw.data(), raw.size());
      table_->LoadRow(record.data(), static_cast<uint64_t>(cursor.object_id()));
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
  const std::string path = base::JoinPath(directory, kConfigurationFileName);
  struct stat info;
  new_file_ = stat(path.c_str(), &info) != 0 && errno == ENOENT;
  try {
    store_.Open(path);
    for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
      model::ConfigTable* table = schema_->FindTable(static_cast<uint8_t>(kind));
      if (!table || kind == model::TABLE_FILE) continue;
      table->SetPersistence(std::make_unique<StoredTable>(&store_, table));
    }
  } catch (const platform::ObjectStoreError& e) {
    log->Write((std::string("Cannot open the configuration: ") + e.what()).c_str());
    throw base::kResultFail;
  }
}

}  // namespace server
