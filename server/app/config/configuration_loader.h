// The configuration tables' storage: the file "configuration.gb", an object
// store (SQLite) with one table per record type, named by the type ("TS",
// "TIT", ... "STATISTICS_DEVICES"), whose objects have one field "raw": the
// row packed field by field. Record types may so gain fields without a
// change of the file's layout; a row read back gets its type's defaults for
// what it lacks. A row's object id is its stamp.
//
// Each table gets a persistence hook that loads its rows at start and stores
// every insert, update and delete at once, each committed on its own, or in
// a batch: the one the caller opened on store(), or one of BeginBatch, which
// also notes what each change did to the rows in memory, so that a batch
// the file did not take can be taken back there too. FILE rows live only in
// memory: that table gets no hook.
//
// Ids are never given twice over the file's life: the store table
// "LAST_IDS" keeps, per table, the highest id ever given, written with the
// row that takes it, in the same transaction (and before it when each
// change commits on its own). At load every table's ids go on past it, or
// past the highest id in use for a file kept before the record was, which
// it then gets.
//
// A new file is built as "configuration.gb.tmp" beside it and takes its name
// only once it is whole (PublishNewFile), so a start that is killed leaves
// either no "configuration.gb" or a whole one; the temporary file a killed
// start left behind is removed at the next. A file that exists is only read
// until its tables are known to be all there: one that lacks a table is
// refused without a byte written to it.
//
// Thread contract: "Main" only, like the tables; LoadTables alone has a
// helper thread of its own read some of the tables while it runs. The
// loader outlives the hooks it attached (its destructor detaches them).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "common/model/config_table.h"
#include "platform/object_store.h"

namespace server {

inline constexpr char kConfigurationFileName[] = "configuration.gb";
// What to do with a configuration file that cannot be used, as the lines
// that refuse it end.
inline constexpr char kStartAfreshHint[] =
    "; move the file away to start afresh with the default configuration";

class ConfigurationLoader {
 public:
  // `schema`: the tables served; not owned, outlives the loader.
  explicit ConfigurationLoader(model::ConfigSchema* schema);
  // Detaches the hooks, then closes the file.
  ~ConfigurationLoader();
  ConfigurationLoader(const ConfigurationLoader&) = delete;
  ConfigurationLoader& operator=(const ConfigurationLoader&) = delete;

  // Opens "configuration.gb" in the folder, or, when there is none, a new
  // temporary file in its place, and attaches the hooks. When it cannot be
  // opened, logs the reason and throws base::kResultFail; when a file that
  // exists lacks tables, throws std::runtime_error naming the file and the
  // tables, and nothing is written to it.
  void OpenFile(const std::string& directory, base::LogTarget* log);
  // Reads the rows of every stored table into it, two tables at a time (a
  // helper thread reads through a connection of its own). When tables
  // cannot be read, calls `failed` with the first of them in kind order
  // and throws what reading it threw. Then KeepLastIds: a file where the
  // highest ids given cannot be written throws std::runtime_error.
  void LoadTables(const std::function<void(const model::ConfigTable&)>& failed);
  // A new file, once its rows are committed: closes it, renames it to
  // "configuration.gb" (the folder flushed) and opens it there again.
  // Throws std::runtime_error when it cannot.
  void PublishNewFile();
  // A new file that is not to be: closes and removes it.
  void DiscardNewFile();

  // A batch of changes: from BeginBatch on, every change of the tables goes
  // into one transaction of the file, and what it did to the rows in memory
  // is noted. CommitBatch makes them durable together; when it throws (the
  // store's error), the batch is still open, to be abandoned. AbandonBatch
  // rolls the file back and puts the rows in memory back as they were
  // before the batch, newest change first, each told to the tables'
  // observers as a change of its own; it never throws.
  void BeginBatch();
  void CommitBatch();
  void AbandonBatch();
  bool batch_open() const { return batch_open_; }
  // The library ended the batch's transaction by itself (a full disk, an
  // I/O error): what the batch stored is gone from the file.
  bool batch_lost() const { return batch_open_ && !store_.in_batch(); }

  // True when "configuration.gb" did not exist before OpenFile.
  bool new_file() const { return new_file_; }
  // The path of "configuration.gb" (also while a new file is built).
  const std::string& path() const { return path_; }
  // For batches (Begin/Commit) around several changes.
  platform::ObjectStore& store() { return store_; }

 private:
  // Opens the store at `path` and attaches a hook to every stored table.
  void OpenStore(const std::string& path);

  class StoredTable;
  // A change of a batch, as it can be taken back.
  struct Undo {
    enum class Kind { kInserted, kUpdated, kDeleted };
    StoredTable* hook;
    Kind kind;
    int32_t id;
    uint64_t stamp;
    std::vector<uint8_t> record;  // the row before an update or a deletion
    int32_t last_given = 0;       // the table's highest id given before an insert
  };
  // A change a hook stored, while a batch is open.
  void Note(StoredTable* hook, Undo::Kind kind, int32_t id, uint64_t stamp,
            const void* record = nullptr, int32_t last_given = 0);
  // Once the rows are loaded: every stored table's highest id given is in
  // the file, at least its highest id in use, and its ids go on past it.
  // Throws the store's error when it cannot be written.
  void KeepLastIds();
  // Takes one change back in memory (the hooks store nothing meanwhile).
  void TakeBack(const Undo& undo);

  model::ConfigSchema* schema_;
  platform::ObjectStore store_;
  // LAST_IDS, once defined; -1 while the file has none.
  platform::TableId last_ids_ = -1;
  // The hooks attached, in kind order; the tables own them.
  std::vector<StoredTable*> hooks_;
  std::string path_;
  bool new_file_ = false;
  bool batch_open_ = false;
  std::vector<Undo> undo_;  // the open batch's changes, oldest first
  // While AbandonBatch puts rows back: the hooks store nothing, and a row
  // put back keeps the stamp it had.
  bool restoring_ = false;
  uint64_t restored_stamp_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
