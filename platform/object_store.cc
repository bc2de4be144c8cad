/*
 * Turns table specs, values and queries into SQL text and runs it on one SQLite connection.
 * DefineTable appends a spec to tables_ and hands out its index; the other table operations look
 * the spec up by that index, build a statement with a ? for each value and bind the values by
 * position. Changes use the database's cached statements and go through Run, while Select prepares
 * a statement of its own that the returned StoreCursor keeps. Open has to come first, and the
 * tables must be defined anew after each Open, because Close empties tables_.
 */
#include "platform/object_store.h"

#include <cctype>
#include <map>
#include <set>
#include <utility>

namespace platform {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Null and empty names fail. A leading digit is refused before the loop, because the loop accepts
// digits in any place: "1t" fails, "t1" passes. QuoteName relies on this check, since it does not
// double a quote found inside a name.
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
    // Setting bit 0x20 turns a capital letter into the small one: 'O' (0x4F) becomes 'o' (0x6F),
    // so "OID" matches "oid". The lengths are equal here, so the index stays inside both strings.
    for (size_t i = 0; i < name.size(); ++i) same &= (name[i] | 0x20) == reserved[i];
    if (same) return true;
  }
  return false;
}

// Identifiers are checked above; quoting keeps SQL keywords usable as names.
std::string QuoteName(const char* name) { return std::string("\"") + name + "\""; }

// These words go into the file with CREATE TABLE and are compared as text when DefineTable meets
// the table again, so changing one makes existing tables fail the layout check.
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

// In SQL a comparison with null is never true, so a condition whose value is null selects nothing,
// and an object whose field is null fails every condition on that field.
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

const char* HeaderNumberName(ObjectStore::HeaderNumber which) {
  return which == ObjectStore::HeaderNumber::kUserVersion ? "user_version" : "application_id";
}

}  // namespace

ObjectStore::ObjectStore() { db_.set_path_in_messages(true); }

ObjectStore::~ObjectStore() { Close(); }

void ObjectStore::Open(const std::string& path) {
  Close();
  db_.set_busy_timeout_ms(kBusyTimeoutMs);
  db_.Open(path);
  try {
    // Reading the schema is what finds out a file that is no database.
    db_.Execute("SELECT count(*) FROM sqlite_master");
    db_.Execute("PRAGMA synchronous=FULL");
  } catch (...) {
    Close();
    throw;
  }
}

void ObjectStore::SetCacheKb(int kb) {
  // A negative cache_size counts KiB, a positive one pages: 500 becomes cache_size=-500. The
  // setting ends with the connection, so it is needed again after each Open.
  db_.Execute(("PRAGMA cache_size=-" + std::to_string(kb)).c_str());
}

uint32_t ObjectStore::GetHeaderNumber(HeaderNumber which) {
  SqlStatement* statement = db_.Cached(std::string("PRAGMA ") + HeaderNumberName(which));
  StatementUse use(statement);
  if (!statement->Step()) db_.Fail("no header number");
  // The cast undoes the one in SetHeaderNumber: 0xFFFFFFFF is stored as -1 and read back as
  // 0xFFFFFFFF.
  return static_cast<uint32_t>(statement->ColumnInt(0));
}

void ObjectStore::SetHeaderNumber(HeaderNumber which, uint32_t value) {
  // The library takes the number as a signed 32-bit one.
  db_.Execute((std::string("PRAGMA ") + HeaderNumberName(which) + "=" +
               std::to_string(static_cast<int32_t>(value)))
                  .c_str());
}

std::string ObjectStore::SetJournalMode(const char* mode) {
  for (const char* c = mode; *c; ++c)
    if (!std::isalpha(static_cast<unsigned char>(*c)))
      throw std::invalid_argument(std::string("Not a journal mode: ") + mode);
  SqlStatement statement;
  statement.Prepare((std::string("PRAGMA journal_mode=") + mode).c_str(), &db_);
  std::string result = statement.Step() ? statement.ColumnUtf8(0) : std::string();
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

void ObjectStore::Close() {
  // Table ids are indexes into this list, so the old ones are void after a Close and numbering
  // starts again at 0.
  tables_.clear();
  db_.Close();  // an open batch is rolled back
}

int64_t ObjectStore::Run(SqlStatement* statement) {
  {
    StatementUse use(statement);
    statement->Step();
  }
  return db_.Changes();
}

void ObjectStore::Bind(SqlStatement* statement, int index, const StoreValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) {
    statement->BindNull(index);
  } else if (const int64_t* integer = std::get_if<int64_t>(&value)) {
    statement->BindInt64(index, *integer);
  } else if (const double* real = std::get_if<double>(&value)) {
    statement->BindDouble(index, *real);
  } else if (const std::string_view* text = std::get_if<std::string_view>(&value)) {
    statement->BindText(index, *text);
  } else {
    statement->BindBlob(index, std::get<std::span<const uint8_t>>(value));
  }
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
  return QuoteName(table.spec.fields[field].name);
}

TableId ObjectStore::DefineTable(const TableSpec& spec) {
  if (!IsIdentifier(spec.name)) throw std::invalid_argument("bad table name");
  std::set<std::string> names;
  for (const FieldSpec& field : spec.fields) {
    // The order counts: IsIdentifier refuses a null name before the other two tests make a string
    // of it. insert().second is false for a name already seen. The names are checked before any
    // SQL runs, so a refused spec changes nothing in the file.
    if (!IsIdentifier(field.name) || IsReserved(field.name) || !names.insert(field.name).second)
      throw std::invalid_argument("bad field name");
  }

  // The stored columns of a table of that name, when there is one.
  std::map<std::string, std::string> stored;
  {
    SqlStatement columns;
    columns.Prepare("SELECT name, type FROM pragma_table_info(?1)", &db_);
    columns.BindText(0, std::string_view(spec.name));
    while (columns.Step()) stored[columns.ColumnUtf8(0)] = columns.ColumnUtf8(1);
  }

  const std::string name = QuoteName(spec.name);
  if (stored.empty()) {
    // AUTOINCREMENT: the object id of a removed object is never handed out
    // again.
    std::string sql = "CREATE TABLE " + name + " (oid INTEGER PRIMARY KEY AUTOINCREMENT";
    // A table things with an integer field number gives CREATE TABLE "things" (oid INTEGER PRIMARY
    // KEY AUTOINCREMENT, "number" INTEGER). No field is declared NOT NULL, so each of them can
    // hold null.
    for (const FieldSpec& field : spec.fields)
      sql += std::string(", ") + QuoteName(field.name) + " " + TypeName(field.type);
    sql += ")";
    db_.Execute(sql.c_str());
  } else {
    // Looks only for the fields of the spec, so further stored columns are accepted.
    for (const FieldSpec& field : spec.fields) {
      auto it = stored.find(field.name);
      if (it == stored.end() || it->second != TypeName(field.type))
        db_.Fail(std::string("table ") + spec.name + " has another layout");
    }
  }
  // Runs for new and stored tables alike, so a field marked as indexed later gets its index at the
  // next DefineTable. Taking the mark away drops no index.
  for (const FieldSpec& field : spec.fields) {
    if (!field.indexed) continue;
    std::string sql = "CREATE INDEX IF NOT EXISTS " +
                      QuoteName((std::string(spec.name) + "_" + field.name).c_str()) + " ON " + name +
                      " (" + QuoteName(field.name) + ")";
    db_.Execute(sql.c_str());
  }
  // The copied spec still points to the caller's name strings, so these must live as long as the
  // table is in use; string literals do.
  tables_.push_back({spec, name});
  return static_cast<TableId>(tables_.size() - 1);
}

bool ObjectStore::HasTable(std::string_view name) { return db_.TableExists(name); }

int64_t ObjectStore::Insert(TableId table, std::span<const StoreValue> values) {
  const Table& t = GetTable(table);
  if (values.size() != t.spec.fields.size()) throw std::invalid_argument("a value per field");
  std::string sql = "INSERT INTO " + t.quoted_name;
  if (t.spec.fields.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string places;
    for (size_t i = 0; i < t.spec.fields.size(); ++i) {
      sql += (i ? ", " : " (") + QuoteName(t.spec.fields[i].name);
      places += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + places + ")";
  }
  SqlStatement* statement = db_.Cached(sql);
  for (size_t i = 0; i < values.size(); ++i) Bind(statement, static_cast<int>(i), values[i]);
  Run(statement);
  return db_.LastInsertId();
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
  SqlStatement* statement = db_.Cached(sql);
  for (size_t i = 0; i < values.size(); ++i) Bind(statement, static_cast<int>(i), values[i].value);
  // Parameters count from 0 in the order of the ? signs: two assignments take 0 and 1, and the
  // object id takes 2.
  statement->BindInt64(static_cast<int>(values.size()), object_id);
  return Run(statement) > 0;
}

bool ObjectStore::Remove(TableId table, int64_t object_id) {
  const Table& t = GetTable(table);
  SqlStatement* statement = db_.Cached("DELETE FROM " + t.quoted_name + " WHERE oid = ?");
  statement->BindInt64(0, object_id);
  return Run(statement) > 0;
}

int64_t ObjectStore::RemoveAll(TableId table) {
  const Table& t = GetTable(table);
  return Run(db_.Cached("DELETE FROM " + t.quoted_name));
}

StoreCursor ObjectStore::Select(TableId table, const Query& query) {
  const Table& t = GetTable(table);
  std::string sql = "SELECT oid";
  // The object id is column 0 and field i is column i + 1; StoreCursor::Column depends on this
  // order.
  for (const FieldSpec& field : t.spec.fields) sql += ", " + QuoteName(field.name);
  sql += " FROM " + t.quoted_name;
  for (size_t i = 0; i < query.where.size(); ++i) {
    const Condition& c = query.where[i];
    sql += (i ? " AND " : " WHERE ") + Column(t, c.field) + " " + Operator(c.op) + " ?";
  }
  const char* direction = query.descending ? " DESC" : "";
  sql += " ORDER BY " + Column(t, query.order_by) + direction;
  if (query.order_by != kObjectId) sql += std::string(", oid") + direction;
  // Not a cached statement: each cursor owns its own, so two walks of the same query can be under
  // way at once.
  SqlStatement statement;
  statement.Prepare(sql.c_str(), &db_);
  for (size_t i = 0; i < query.where.size(); ++i)
    Bind(&statement, static_cast<int>(i), query.where[i].value);
  return StoreCursor(this, table, std::move(statement));
}

void ObjectStore::Begin() {
  if (in_batch()) db_.Fail("a batch is open already");
  // SQLite's immediate transaction takes the write lock at its start, so waiting for another
  // writer happens here and not in the middle of the batch.
  db_.BeginImmediate();
}

void ObjectStore::Commit() { db_.Commit(); }

void ObjectStore::Rollback() { db_.Rollback(); }

bool ObjectStore::in_batch() const { return db_.InTransaction(); }

StoreCursor::StoreCursor(ObjectStore* store, TableId table, SqlStatement statement)
    : store_(store), table_(table), statement_(std::move(statement)) {}

// The source gives up its current object, so its readers throw std::logic_error instead of reading
// from a statement that has moved away.
StoreCursor::StoreCursor(StoreCursor&& other) noexcept
    : store_(other.store_),
      table_(other.table_),
      statement_(std::move(other.statement_)),
      on_row_(std::exchange(other.on_row_, false)) {}

StoreCursor& StoreCursor::operator=(StoreCursor&& other) noexcept {
  if (this != &other) {
    store_ = other.store_;
    table_ = other.table_;
    statement_ = std::move(other.statement_);
    on_row_ = std::exchange(other.on_row_, false);
  }
  return *this;
}

StoreCursor::~StoreCursor() = default;

bool StoreCursor::Next() {
  on_row_ = false;
  // SQLite starts a finished statement over when it is stepped again. Finalizing it at the end or
  // on an error, and testing for that here, makes later calls return false instead.
  if (!statement_.is_prepared()) return false;
  try {
    on_row_ = statement_.Step();
  } catch (...) {
    statement_.Finalize();
    throw;
  }
  // Finished: the statement goes at once, so it holds no read lock.
  if (!on_row_) statement_.Finalize();
  return on_row_;
}

int StoreCursor::Column(int field) const {
  if (!on_row_) throw std::logic_error("no current object");
  if (field == kObjectId) return 0;
  if (field < 0 || static_cast<size_t>(field) >= store_->spec(table_).fields.size())
    throw std::invalid_argument("no such field");
  return field + 1;
}

int64_t StoreCursor::object_id() const { return statement_.ColumnInt64(Column(kObjectId)); }

bool StoreCursor::IsNull(int field) const { return statement_.ColumnIsNull(Column(field)); }

int64_t StoreCursor::GetInteger(int field) const { return statement_.ColumnInt64(Column(field)); }

double StoreCursor::GetReal(int field) const { return statement_.ColumnDouble(Column(field)); }

std::string StoreCursor::GetText(int field) const { return statement_.ColumnUtf8(Column(field)); }

std::vector<uint8_t> StoreCursor::GetBlob(int field) const {
  return statement_.ColumnBlob(Column(field));
}

std::span<const uint8_t> StoreCursor::GetBlobView(int field) const {
  return statement_.ColumnBlobView(Column(field));
}

bool StoreCursor::Update(std::span<const Assignment> values) {
  // Goes by object id through a separate statement, so the cursor's own stays on its row. Without
  // a current object, object_id throws std::logic_error.
  return store_->Update(table_, object_id(), values);
}

bool StoreCursor::Remove() { return store_->Remove(table_, object_id()); }

}  // namespace platform
