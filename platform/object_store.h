// An object store in one SQLite file: the embedded database of the
// configuration and of the history store. Each table holds objects of one
// kind, named by an object id that the store hands out on insert and never
// hands out again; an object's fields are typed columns (integer, real,
// UTF-8 text or blob), some of them indexed.
//
// Statements are built only from the names of a TableSpec, which come from
// the program's fixed schema (never from outside input) and are checked to be
// plain identifiers; every value goes in as a bound parameter, so a text that
// looks like SQL stays data.
//
// Commits: outside Begin/Commit every change is its own committed
// transaction; between Begin and Commit the changes form one batch.
//
// The store runs on the program's SQLite layer (SqlDatabase). Failures throw
// ObjectStoreError, which is that layer's sql::Exception: the file name, then
// SQLite's reason (never a stored value), and SQLite's result code.
//
// Thread contract: a store, its tables and cursors belong to one thread. A
// cursor must not outlive its store. Other connections (another store on the
// same file, the sqlite3 tool) see committed changes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/sql_database.h"

namespace platform {

using ObjectStoreError = sql::Exception;

enum class FieldType { kInteger, kReal, kText, kBlob };

struct FieldSpec {
  const char* name;
  FieldType type;
  bool indexed = false;
};

// A table: its name and fields. Names are letters, digits and '_', not
// starting with a digit, and no field is called "oid" or "rowid".
struct TableSpec {
  const char* name;
  std::vector<FieldSpec> fields;
};

// A value to store or compare with: null, integer, real, text or blob. Text
// and blob bytes are not owned; the store copies them when it binds them.
using StoreValue =
    std::variant<std::nullptr_t, int64_t, double, std::string_view, std::span<const uint8_t>>;

// The field index that stands for the object id in conditions and orders.
inline constexpr int kObjectId = -1;

// A new value for the field at this index of the table's spec.
struct Assignment {
  int field;
  StoreValue value;
};

enum class Compare { kEqual, kLess, kLessOrEqual, kGreater, kGreaterOrEqual };

struct Condition {
  int field;  // an index into the table's fields, or kObjectId
  Compare op;
  StoreValue value;
};

// Objects for which every condition holds, ordered by one field (then by
// object id, in the same direction).
struct Query {
  std::vector<Condition> where;
  int order_by = kObjectId;
  bool descending = false;
};

// Names a table defined in one store.
using TableId = int;

class ObjectStore;

// The objects a query selected, one at a time. Removing the current object,
// or changing fields the query neither orders nor selects by, does not
// disturb the walk.
class StoreCursor {
 public:
  StoreCursor(StoreCursor&& other) noexcept;
  StoreCursor& operator=(StoreCursor&& other) noexcept;
  StoreCursor(const StoreCursor&) = delete;
  StoreCursor& operator=(const StoreCursor&) = delete;
  ~StoreCursor();

  // Moves to the next object; false after the last one.
  bool Next();

  // Readers of the current object (after Next returned true). Field indexes
  // are those of the table's spec.
  int64_t object_id() const;
  bool IsNull(int field) const;
  int64_t GetInteger(int field) const;
  // NaN for null: a NaN is kept as null.
  double GetReal(int field) const;
  std::string GetText(int field) const;
  std::vector<uint8_t> GetBlob(int field) const;
  // The same without a copy, valid until the cursor moves on.
  std::span<const uint8_t> GetBlobView(int field) const;

  // Changes or removes the current object; false when it is no longer there.
  bool Update(std::span<const Assignment> values);
  bool Update(std::initializer_list<Assignment> values) {
    return Update(std::span<const Assignment>(values.begin(), values.size()));
  }
  bool Remove();

 private:
  friend class ObjectStore;
  StoreCursor(ObjectStore* store, TableId table, SqlStatement statement);
  int Column(int field) const;  // checks the index and that there is a row

  ObjectStore* store_;
  TableId table_;
  SqlStatement statement_;  // finalized once the walk is done
  bool on_row_ = false;
};

class ObjectStore {
 public:
  ObjectStore();
  ~ObjectStore();  // Close; an open batch is rolled back
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  // Settings for the next Open (SqlDatabase's): the file held by this
  // connection alone, which then needs no shared memory beside the file;
  // how it is opened (for reading alone: as one nothing changes meanwhile,
  // or keeping the log and its index as they are); the write-ahead log
  // checkpointed only by Checkpoint; the log kept on close (at once, too).
  using Access = SqlDatabase::Access;
  void set_exclusive(bool exclusive) { db_.set_exclusive(exclusive); }
  bool exclusive() const { return db_.exclusive(); }
  void set_access(Access access) { db_.set_access(access); }
  Access access() const { return db_.access(); }
  void set_manual_checkpoints(bool manual) { db_.set_manual_checkpoints(manual); }
  void set_keep_log_on_close(bool keep) { db_.set_keep_log_on_close(keep); }

  // Opens the file, creating an empty store when there is none. Throws when
  // the file cannot be opened or is not a store.
  void Open(const std::string& path);
  void Close();
  bool is_open() const { return db_.is_open(); }
  const std::string& path() const { return db_.path(); }

  // Creates the table (and an index per indexed field) when the file has
  // none yet, and checks the layout of one it has: every field of the TableSpec
  // with its type. Throws std::invalid_argument for a name that is not a
  // plain identifier, ObjectStoreError for a stored table of another layout.
  TableId DefineTable(const TableSpec& spec);
  // True when the file holds a table of that name (defined or not); reads
  // only.
  bool HasTable(std::string_view name);
  const TableSpec& spec(TableId table) const;

  // Adds an object with a value for every field, in spec order; returns its
  // object id.
  int64_t Insert(TableId table, std::span<const StoreValue> values);
  int64_t Insert(TableId table, std::initializer_list<StoreValue> values) {
    return Insert(table, std::span<const StoreValue>(values.begin(), values.size()));
  }
  // Changes fields of one object; false when there is no such object.
  bool Update(TableId table, int64_t object_id, std::span<const Assignment> values);
  bool Update(TableId table, int64_t object_id, std::initializer_list<Assignment> values) {
    return Update(table, object_id, std::span<const Assignment>(values.begin(), values.size()));
  }
  // Removes one object; false when there is no such object.
  bool Remove(TableId table, int64_t object_id);
  // Removes every object of the table; returns how many there were.
  int64_t RemoveAll(TableId table);

  StoreCursor Select(TableId table, const Query& query = {});

  // The most memory the file's page cache may take, in KB (SQLite's own
  // default is 2000): a walk that reads every object once gains nothing
  // from a large one, whose every page is memory touched anew.
  void SetCacheKb(int kb);

  // Sets the file's journal mode ("WAL", "DELETE", ...; a fixed text of the
  // program's, never outside input) and returns the mode the file has
  // afterwards, in lower case: the old one when the file cannot take the
  // new one. A journal mode is kept in the file.
  std::string SetJournalMode(const char* mode);

  // The two numbers the file's header keeps for its owner (SQLite's
  // "user_version" and "application_id"), read and set in the transaction
  // at hand (write_ahead_log.h reads them from the header without the
  // library).
  enum class HeaderNumber { kUserVersion, kApplicationId };
  uint32_t GetHeaderNumber(HeaderNumber which);
  void SetHeaderNumber(HeaderNumber which, uint32_t value);

  // With manual checkpoints, SqlDatabase::log_frames and Checkpoint.
  int64_t log_frames() const { return db_.log_frames(); }
  bool Checkpoint(bool* all_copied = nullptr) { return db_.Checkpoint(all_copied); }

  // A batch: the changes up to Commit are committed together; Rollback
  // drops them. Begin inside a batch throws.
  void Begin();
  void Commit();
  void Rollback();
  bool in_batch() const;

 private:
  friend class StoreCursor;

  struct Table {
    TableSpec spec;
    std::string quoted_name;
  };

  // Steps a statement that returns no rows, then resets it at once, so that
  // a cached statement holds no lock between uses; the number of objects
  // changed.
  int64_t Run(SqlStatement* statement);
  // `index` is zero-based.
  static void Bind(SqlStatement* statement, int index, const StoreValue& value);
  const Table& GetTable(TableId table) const;
  // The quoted column name of a field index (kObjectId included).
  std::string Column(const Table& table, int field) const;

  SqlDatabase db_;
  std::vector<Table> tables_;
};

}  // namespace platform
