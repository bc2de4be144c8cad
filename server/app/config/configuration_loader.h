// The configuration tables' storage: the file "configuration.gb", an object
// store (SQLite) with one table per record type, named by the type ("TS",
// "TIT", ... "STATISTICS_DEVICES"), whose objects have one field "raw": the
// row packed field by field. Record types may so gain fields without a
// change of the file's layout; a row read back gets its type's defaults for
// what it lacks. A row's object id is its stamp.
//
// Each table gets a persistence hook that loads its rows at start and stores
// every insert, update and delete at once, each committed on its own (or in
// the batch the caller opened on store()). FILE rows live only in memory:
// that table gets no hook.
//
// Thread contract: "Main" only, like the tables. The loader outlives the
// hooks it attached (its destructor detaches them).
#pragma once

#include <memory>
#include <string>

#include "common/base/logging.h"
#include "common/model/config_table.h"
#include "platform/object_store.h"

namespace server {

inline constexpr char kConfigurationFileName[] = "configuration.gb";

class ConfigurationLoader {
 public:
  // `schema`: the tables served; not owned, outlives the loader.
  explicit ConfigurationLoader(model::ConfigSchema* schema);
  // Detaches the hooks, then closes the file.
  ~ConfigurationLoader();
  ConfigurationLoader(const ConfigurationLoader&) = delete;
  ConfigurationLoader& operator=(const ConfigurationLoader&) = delete;

  // Opens "configuration.gb" in the folder, creating it when missing, and
  // attaches the hooks. When it cannot be opened, logs the reason and throws
  // base::kResultFail.
  void OpenFile(const std::string& directory, base::LogTarget* log);

  // True when the file did not exist before OpenFile.
  bool new_file() const { return new_file_; }
  const std::string& path() const { return store_.path(); }
  // For batches (Begin/Commit) around several changes.
  platform::ObjectStore& store() { return store_; }

 private:
  model::ConfigSchema* schema_;
  platform::ObjectStore store_;
  bool new_file_ = false;
};

}  // namespace server
