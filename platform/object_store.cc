#include "platform/object_store.h"

#include <sqlite3.h>

#include <set>
#include <utility>

namespace platform {
namespace {

constexpr int kBusyTimeoutMs = 5000;

bool IsIdentifier(const char* name) {
  if (name == nullptr || *name == 0) return false;
  if (*name >= '0' && *name <= '9') return false;
  for (const char* p = name; *p; ++p) {
    const char c = *p;
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsReserved(std::string_view name) {
  for (std::string_view reserved : {"oid", "rowid", "_rowid_"}) {
    if (name.size() != reserved.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size(); ++i) same &= (name[i] | 0x20) == reserved[i];
    if (same) return true;
  }
  return false;
}

// Identifiers are checked above; quoting keeps SQL keywords usable as names.
std::string Quote(const char* name) { return std::string("\"") + name + "\""; }

const char* TypeName(FieldType type) {
  switch (type) {
    case FieldType::kInteger:
      return "INTEGER";
    case FieldType::kReal:
      return "REAL";
    case FieldType::kText:
      return "TEXT";
    case FieldType::kBlob:
      return "BLOB";
  }
  return "BLOB";
}

const char* Operator(Compare op) {
  switch (op) {
    case Compare::kEqual:
      return "=";
    case Compare::kLess:
      return "<";
    case Compare::kLessOrEqual:
      return "<=";
    case Compare::kGreater:
      return ">";
    case Compare::kGreaterOrEqual:
      return ">=";
  }
  return "=";
}

}  // namespace

ObjectStore::ObjectStore() = default;

ObjectStore::~ObjectStore() { Close(); }

void ObjectStore::Open(const std::string& path) {
  Close();
  path_ = path;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ObjectStoreError(path + ": " + reason);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    // Reading the schema is what finds out a file that is no database.
    Execute("SELECT count(*) FROM sqlite_master");
    Execute("PRAGMA synchronous=FULL");
  } catch (...) {
    Close();
    throw;
  }
}

void ObjectStore::Close() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
  tables_.clear();
  if (db_) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void ObjectStore::Fail(const char* what) const {
  std::string text = path_ + ": " + what;
  if (db_) text += std::string(": ") + sqlite3_errmsg(db_);
  throw ObjectStoreError(text);
}

void ObjectStore::Execute(const char* sql) {
  sqlite3_stmt* statement = Prepare(sql, false);
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) Fail("cannot execute a statement");
}

sqlite3_stmt* ObjectStore::Prepare(const std::string& sql, bool persistent) {
  if (!db_) throw ObjectStoreError(path_ + ": the store is not open");
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1,
                         persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement,
                         nullptr) != SQLITE_OK) {
    Fail("cannot prepare a statement");
  }
  return statement;
}

sqlite3_stmt* ObjectStore::Cached(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) it = statements_.emplace(sql, Prepare(sql, true)).first;
  sqlite3_reset(it->second);
  sqlite3_clear_bindings(it->second);
  return it->second;
}

int64_t ObjectStore::Run(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  // Reset at once, so that a kept statement holds no lock between uses.
  sqlite3_reset(statement);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail("cannot change the store");
  return sqlite3_changes64(db_);
}

void ObjectStore::Bind(sqlite3_stmt* statement, int index, const StoreValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(statement, index);
  } else if (const int64_t* integer = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(statement, index, *integer);
  } else if (const double* real = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(statement, index, *real);
  } else if (const std::string_view* text = std::get_if<std::string_view>(&value)) {
    rc = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
  } else {
    const auto& blob = std::get<std::span<const uint8_t>>(value);
    // A zero-length blob is still a blob, not null.
    static const uint8_t kNothing = 0;
    rc = sqlite3_bind_blob64(statement, index, blob.empty() ? &kNothing : blob.data(), blob.size(),
                             SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) Fail("cannot bind a value");
}

const ObjectStore::Table& ObjectStore::GetTable(TableId table) const {
  if (table < 0 || static_cast<size_t>(table) >= tables_.size())
    throw std::invalid_argument("no such table");
  return tables_[table];
}

const TableSpec& ObjectStore::spec(TableId table) const { return GetTable(table).spec; }

std::string ObjectStore::Column(const Table& table, int field) const {
  if (field == kObjectId) return "oid";
  if (field < 0 || static_cast<size_t>(field) >= table.spec.fields.size())
    throw std::invalid_argument("no such field");
  return Quote(table.spec.fields[field].name);
}

TableId ObjectStore::DefineTable(const TableSpec& spec) {
  if (!IsIdentifier(spec.name)) throw std::invalid_argument("bad table name");
  std::set<std::string> names;
  for (const FieldSpec& field : spec.fields) {
    if (!IsIdentifier(field.name) || IsReserved(field.name) || !names.insert(field.name).second)
      throw std::invalid_argument("bad field name");
  }
  if (!db_) throw ObjectStoreError(path_ + ": the store is not open");

  // The stored columns of a table of that name, when there is one.
  std::map<std::string, std::string> stored;
  {
    sqlite3_stmt* columns = Prepare("SELECT name, type FROM pragma_table_info(?1)", false);
    sqlite3_bind_text(columns, 1, spec.name, -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(columns)) == SQLITE_ROW) {
      stored[reinterpret_cast<const char*>(sqlite3_column_text(columns, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(columns, 1));
    }
    sqlite3_finalize(columns);
    if (rc != SQLITE_DONE) Fail("cannot read the layout of a table");
  }

  const std::string name = Quote(spec.name);
  if (stored.empty()) {
    // AUTOINCREMENT: the object id of a removed object is never handed out
    // again.
    std::string sql = "CREATE TABLE " + name + " (oid INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const FieldSpec& field : spec.fields)
      sql += std::string(", ") + Quote(field.name) + " " + TypeName(field.type);
    sql += ")";
    Execute(sql.c_str());
  } else {
    for (const FieldSpec& field : spec.fields) {
      auto it = stored.find(field.name);
      if (it == stored.end() || it->second != TypeName(field.type))
        throw ObjectStoreError(path_ + ": table " + spec.name + " has another layout");
    }
  }
  for (const FieldSpec& field : spec.fields) {
    if (!field.indexed) continue;
    std::string sql = "CREATE INDEX IF NOT EXISTS " +
                      Quote((std::string(spec.name) + "_" + field.name).c_str()) + " ON " + name +
                      " (" + Quote(field.name) + ")";
    Execute(sql.c_str());
  }
  tables_.push_back({spec, name});
  return static_cast<TableId>(tables_.size() - 1);
}

int64_t ObjectStore::Insert(TableId table, std::span<const StoreValue> values) {
  const Table& t = GetTable(table);
  if (values.size() != t.spec.fields.size()) throw std::invalid_argument("a value per field");
  std::string sql = "INSERT INTO " + t.quoted_name;
  if (t.spec.fields.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string places;
    for (size_t i = 0; i < t.spec.fields.size(); ++i) {
      sql += (i ? ", " : " (") + Quote(t.spec.fields[i].name);
      places += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + places + ")";
  }
  sqlite3_stmt* statement = Cached(sql);
  for (size_t i = 0; i < values.size(); ++i) Bind(statement, static_cast<int>(i) + 1, values[i]);
  Run(statement);
  return sqlite3_last_insert_rowid(db_);
}

bool ObjectStore::Update(TableId table, int64_t object_id, std::span<const Assignment> values) {
  const Table& t = GetTable(table);
  if (values.empty()) throw std::invalid_argument("nothing to update");
  std::string sql = "UPDATE " + t.quoted_name + " SET ";
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].field == kObjectId) throw std::invalid_argument("the object id stays");
    sql += (i ? ", " : "") + Column(t, values[i].field) + " = ?";
  }
  sql += " WHERE oid = ?";
  sqlite3_stmt* statement = Cached(sql);
  for (size_t i = 0; i < values.size(); ++i)
    Bind(statement, static_cast<int>(i) + 1, values[i].value);
  Bind(statement, static_cast<int>(values.size()) + 1, object_id);
  return Run(statement) > 0;
}

bool ObjectStore::Remove(TableId table, int64_t object_id) {
  const Table& t = GetTable(table);
  sqlite3_stmt* statement = Cached("DELETE FROM " + t.quoted_name + " WHERE oid = ?");
  Bind(statement, 1, object_id);
  return Run(statement) > 0;
}

int64_t ObjectStore::RemoveAll(TableId table) {
  const Table& t = GetTable(table);
  return Run(Cached("DELETE FROM " + t.quoted_name));
}

StoreCursor ObjectStore::Select(TableId table, const Query& query) {
  const Table& t = GetTable(table);
  std::string sql = "SELECT oid";
  for (const FieldSpec& field : t.spec.fields) sql += ", " + Quote(field.name);
  sql += " FROM " + t.quoted_name;
  for (size_t i = 0; i < query.where.size(); ++i) {
    const Condition& c = query.where[i];
    sql += (i ? " AND " : " WHERE ") + Column(t, c.field) + " " + Operator(c.op) + " ?";
  }
  const char* direction = query.descending ? " DESC" : "";
  sql += " ORDER BY " + Column(t, query.order_by) + direction;
  if (query.order_by != kObjectId) sql += std::string(", oid") + direction;
  sqlite3_stmt* statement = Prepare(sql, false);
  StoreCursor cursor(this, table, statement);
  for (size_t i = 0; i < query.where.size(); ++i)
    Bind(statement, static_cast<int>(i) + 1, query.where[i].value);
  return cursor;
}

void ObjectStore::Begin() {
  if (in_batch()) throw ObjectStoreError(path_ + ": a batch is open already");
  Execute("BEGIN IMMEDIATE");
}

void ObjectStore::Commit() { Execute("COMMIT"); }

void ObjectStore::Rollback() { Execute("ROLLBACK"); }

bool ObjectStore::in_batch() const { return db_ && !sqlite3_get_autocommit(db_); }

StoreCursor::StoreCursor(ObjectStore* store, TableId table, sqlite3_stmt* statement)
    : store_(store), table_(table), statement_(statement) {}

StoreCursor::StoreCursor(StoreCursor&& other) noexcept
    : store_(other.store_),
      table_(other.table_),
      statement_(std::exchange(other.statement_, nullptr)),
      on_row_(std::exchange(other.on_row_, false)) {}

StoreCursor& StoreCursor::operator=(StoreCursor&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    store_ = other.store_;
    table_ = other.table_;
    statement_ = std::exchange(other.statement_, nullptr);
    on_row_ = std::exchange(other.on_row_, false);
  }
  return *this;
}

StoreCursor::~StoreCursor() { sqlite3_finalize(statement_); }

bool StoreCursor::Next() {
  if (!statement_) return false;
  const int rc = sqlite3_step(statement_);
  on_row_ = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW) return true;
  // Finished: the statement goes at once, so it holds no read lock.
  sqlite3_finalize(statement_);
  statement_ = nullptr;
  if (rc != SQLITE_DONE) store_->Fail("cannot read the store");
  return false;
}

int StoreCursor::Column(int field) const {
  if (!on_row_) throw std::logic_error("no current object");
  if (field == kObjectId) return 0;
  if (field < 0 || static_cast<size_t>(field) >= store_->spec(table_).fields.size())
    throw std::invalid_argument("no such field");
  return field + 1;
}

int64_t StoreCursor::object_id() const {
  return sqlite3_column_int64(statement_, Column(kObjectId));
}

bool StoreCursor::IsNull(int field) const {
  return sqlite3_column_type(statement_, Column(field)) == SQLITE_NULL;
}

int64_t StoreCursor::GetInteger(int field) const {
  return sqlite3_column_int64(statement_, Column(field));
}

double StoreCursor::GetReal(int field) const {
  return sqlite3_column_double(statement_, Column(field));
}

std::string StoreCursor::GetText(int field) const {
  const int column = Column(field);
  const unsigned char* text = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

std::vector<uint8_t> StoreCursor::GetBlob(int field) const {
  const int column = Column(field);
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

bool StoreCursor::Update(std::span<const Assignment> values) {
  return store_->Update(table_, object_id(), values);
}

bool StoreCursor::Remove() { return store_->Remove(table_, object_id()); }

}  // namespace platform
