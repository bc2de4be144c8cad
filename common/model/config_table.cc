/*
 * Keeps each row as a raw fixed-size record in a map by id, and reads and writes its fields
 * through the type's descriptors. A change is checked first, then made in the record, the text
 * indexes and the revision mark, and only then reported as changed or deleted; loading takes the
 * same path without the report. A text index is built by the first search of its field, and
 * FileRow keeps it in step afterwards. The schema makes one table for each kind and finds it by
 * slot.
 */
#include "common/model/config_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "common/base/code_page.h"
#include "common/base/status.h"
#include "common/model/packed_row.h"

namespace model {

namespace {

// Revisions come from one counter for every table, so that a table made
// anew never repeats the revision of one that went before.
uint64_t NextRevision() {
  // Starts at 1, so that 0, the initial value of revision_, is never handed out. Relaxed order is
  // enough: only the numbers must differ, and no other data is published through the counter.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Only the address of the type is kept, so the type must outlive the table.
ConfigTable::ConfigTable(const RecordType& type) : type_(&type) {}

uint64_t ConfigTable::revision() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The first call after a change draws a number and later calls repeat it: three rows loaded
  // between two calls use up one number, not three.
  if (!revised_) {
    revision_ = NextRevision();
    revised_ = true;
  }
  return revision_;
}

ConfigTable::~ConfigTable() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The map frees its own nodes but knows nothing of the pool records its rows point to, so they
  // are given back first.
  for (auto& [id, row] : rows_) FreeRecord(row.record);
  rows_.clear();
}

// Covers the steps between allocation and the row's place in the map, such as unpacking or making
// the map node: if one throws, the record returns to the pool.
class ConfigTable::NewRecord {
 public:
  // Uninitialised.
  explicit NewRecord(ConfigTable* table) : table_(table), record_(table->AllocateRecord()) {}
  NewRecord(ConfigTable* table, const void* record) : NewRecord(table) {
    // Copies record_size() bytes whatever the source is, so the caller must pass a full record of
    // this table's type.
    std::memcpy(record_, record, table->record_size());
  }
  ~NewRecord() {
    if (record_) table_->FreeRecord(record_);
  }
  NewRecord(const NewRecord&) = delete;
  NewRecord& operator=(const NewRecord&) = delete;

  uint8_t* get() const { return record_; }
  // Leaves null behind, which is how the destructor knows that the record has a new owner.
  uint8_t* Release() { return std::exchange(record_, nullptr); }

 private:
  ConfigTable* table_;
  uint8_t* record_;
};

// Records hold doubles and 64-bit numbers at most: aligned for them.
constexpr size_t kRecordAlignment = alignof(int64_t);
static_assert(alignof(TitRecord) <= kRecordAlignment && alignof(TsRecord) <= kRecordAlignment);

uint8_t* ConfigTable::AllocateRecord() {
  return static_cast<uint8_t*>(record_pool_.allocate(record_size(), kRecordAlignment));
}

void ConfigTable::FreeRecord(uint8_t* record) {
  // A memory resource needs the same size and alignment here as at allocation; both hold because a
  // table has one record size for its whole life.
  record_pool_.deallocate(record, record_size(), kRecordAlignment);
}

uint8_t ConfigTable::FieldIdAt(uint8_t field_index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An index past the fields gives 0 instead of an error.
  return field_index < fields().size() ? fields()[field_index].field_id() : 0;
}

void ConfigTable::CheckLayout(const StoredLayout& layout) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The field counts are compared here, before the loop, so that one index is valid in both lists.
  bool same = layout.version == layout_version() &&
              layout.record_size == static_cast<int32_t>(record_size()) &&
              layout.fields.size() == fields().size();
  for (size_t i = 0; same && i < fields().size(); ++i) {
    const FieldDescriptor& mine = fields()[i];
    const FieldDescriptor& stored = layout.fields[i];
    // Offsets and names are left out on purpose of the comparison: layouts that differ only there
    // still match.
    same = stored.field_id() == mine.field_id() && stored.kind == mine.kind &&
           stored.size == mine.size;
  }
  if (!same) throw base::STATUS_BAD_VERSION;
}

void ConfigTable::LoadRow(const void* record) {
  NewRecord copy(this, record);
  KeepLoaded(&copy);
}

int32_t ConfigTable::LoadPackedRow(const uint8_t* data, size_t size) {
  NewRecord record(this);
  // Pool memory comes uninitialised, so the defaults have to be in place before the row is
  // unpacked over them.
  InitRecord(record.get());
  // A damaged row throws, and the new record goes with it.
  UnpackRowIntoNewRecord(fields(), record.get(), data, size);
  return KeepLoaded(&record);
}

int32_t ConfigTable::KeepLoaded(NewRecord* record) {
  // The first field of a record is its ID, an int32; the map key is taken from there, so the two
  // agree.
  const int32_t id = GetInt32Field(fields()[0], record->get());
  if (id < 1) throw base::kResultFail;
  // Rows mostly come in the order of their ids: each goes at the end,
  // found without a search.
  auto at = rows_.empty() || std::prev(rows_.end())->first < id ? rows_.end()
                                                                : rows_.lower_bound(id);
  // Only the searched path can meet a duplicate. With rows 1 and 4, id 7 goes to the end, id 3 is
  // hinted before 4, and id 4 finds itself and is refused.
  if (at != rows_.end() && at->first == id) throw base::kResultFail;
  // The map takes the pointer before Release gives up ownership: were the order reversed, a throw
  // here would leak the record.
  rows_.emplace_hint(at, id, Row{record->get()});
  FileRow(id, record->Release());
  Revise();
  return id;
}

const void* ConfigTable::InsertRow(const void* record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t id = GetInt32Field(fields()[0], record);
  if (id < 1 || rows_.count(id)) throw base::kResultInvalidArg;
  NewRecord copy(this, record);
  const void* stored = rows_.emplace(id, Row{copy.get()}).first->second.record;
  FileRow(id, copy.Release());
  Revise();
  // An insertion carries no value list, hence the 0 and the null; the whole record is new.
  const base::RowChange change{this, /*inserted=*/true, id, stored, 0, nullptr};
  NotifyObservers([&](base::Observer* observer) { observer->OnRowChanged(change); });
  return stored;
}

void ConfigTable::CheckValues(std::span<const base::FieldValue> values, bool check_id) const {
  for (const base::FieldValue& value : values) {
    // An update never writes the ID, so a value for it is not checked either.
    if (value.field_index == 0 && !check_id) continue;
    // The index is tested first, because fields() may only be indexed once it is known to be in
    // range.
    if (value.field_index >= fields().size() ||
        !FitsField(fields()[value.field_index], value))
      throw base::kResultFail;
  }
}

// Does no checks of its own: CheckValues must have passed the same values. Of two values for one
// field the later wins.
void ConfigTable::ApplyValues(void* record, std::span<const base::FieldValue> values,
                              bool with_id) const {
  for (const base::FieldValue& value : values)
    if (with_id || value.field_index != 0)
      WriteField(fields()[value.field_index], record, value.data, value.length);
}

const void* ConfigTable::InsertFromValues(int32_t id, std::span<const base::FieldValue> values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CheckValues(values, /*check_id=*/true);
  // Built in a scratch buffer, since InsertRow makes its own copy in the pool once it has accepted
  // the id.
  std::vector<uint8_t> record(record_size());
  InitRecord(record.data());
  ApplyValues(record.data(), values, /*with_id=*/true);
  // Written after the values, so an ID of 99 among them still gives row 6 when `id` is 6.
  std::memcpy(record.data() + fields()[0].offset, &id, sizeof id);
  return InsertRow(record.data());
}

void ConfigTable::UpdateRow(int32_t id, std::span<const base::FieldValue> values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = rows_.find(id);
  if (it == rows_.end()) throw base::kResultFail;
  CheckValues(values, /*check_id=*/false);

  bool applied = false;
  // Stays false for an empty list or one with ID values alone; then the record, the indexes and
  // the revision are left as they are.
  for (const base::FieldValue& value : values) applied |= value.field_index != 0;
  Row& row = it->second;
  if (applied) {
    // The old entry must go before the bytes change: FileRow works out the key from the record,
    // and afterwards the old key could no longer be found.
    FileRow(id, row.record, values, /*file=*/false);
    ApplyValues(row.record, values, /*with_id=*/false);
    FileRow(id, row.record, values);
    Revise();
  }
  const base::RowChange change{this, /*inserted=*/false, id, row.record,
                               static_cast<uint32_t>(values.size()), values.data()};
  NotifyObservers([&](base::Observer* observer) { observer->OnRowChanged(change); });
}

void ConfigTable::DeleteRow(int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = rows_.find(id);
  if (it == rows_.end()) return;
  // An observer that deletes the row again from inside this deletion asks
  // for what is already under way: the observers after it still get the
  // row's record.
  if (!deleting_.insert(id).second) return;
  struct Finished {
    // Runs on every way out, a throw included, so the id cannot stay marked. It runs after
    // OnRowDeleted has been sent.
    ~Finished() { deleting->erase(id); }
    std::set<int32_t>* deleting;
    int32_t id;
  } finished{&deleting_, id};
  const void* record = it->second.record;
  NotifyObservers([&](base::Observer* observer) { observer->OnRowDeleting(*this, id, record); });
  // Looked up again: an observer may have deleted it already.
  if (auto again = rows_.find(id); again != rows_.end()) {
    // The key is read from the record, so the indexes are cleared before the record is freed.
    FileRow(id, again->second.record, {}, /*file=*/false);
    FreeRecord(again->second.record);
    rows_.erase(again);
    Revise();
  }
  NotifyObservers([&](base::Observer* observer) { observer->OnRowDeleted(*this, id); });
}

const void* ConfigTable::FindRow(int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second.record;
}

const void* ConfigTable::FindRowByTextKey(uint8_t field_id, std::string_view key,
                                          int32_t above) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int field_index = type_->FieldIndex(field_id);
  if (field_index < 0) return nullptr;
  auto index = std::find_if(text_indexes_.begin(), text_indexes_.end(),
                            [&](const TextIndex& i) { return i.field_index == field_index; });
  if (index == text_indexes_.end()) {
    // Inserting may move the vector's elements, so the iterator is taken anew from the result.
    index = text_indexes_.insert(index, TextIndex{static_cast<uint8_t>(field_index), {}});
    const FieldDescriptor& field = fields()[field_index];
    for (const auto& [id, row] : rows_)
      index->rows.emplace(base::CaseKeyCp1251(GetFieldBytes(field, row.record)), id);
  }
  // Finds the first entry past (key, above). With ids 3 and 8 under one key, above 0 gives 3,
  // above 3 gives 8, and above 8 lands on another key or the end, which the next line turns into
  // null.
  const auto found = index->rows.upper_bound(std::pair<std::string_view, int32_t>(key, above));
  if (found == index->rows.end() || found->first != key) return nullptr;
  return FindRow(found->second);
}

void ConfigTable::FileRow(int32_t id, const void* record, std::span<const base::FieldValue> values,
                          bool file) const {
  for (TextIndex& index : text_indexes_) {
    // An empty list means every index, not none; loads, inserts and deletions rely on that.
    if (!values.empty() &&
        std::none_of(values.begin(), values.end(),
                     [&](const base::FieldValue& v) { return v.field_index == index.field_index; }))
      continue;
    std::pair<std::string, int32_t> entry{
        base::CaseKeyCp1251(GetFieldBytes(fields()[index.field_index], record)), id};
    if (file)
      index.rows.insert(std::move(entry));
    else
      index.rows.erase(entry);
  }
}

int32_t ConfigTable::NextFreeId() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Held unsigned so that the counter can stand one past the last id, at 2147483648, without
  // signed overflow; from there each call throws.
  constexpr uint32_t kLast = std::numeric_limits<int32_t>::max();
  while (next_id_ <= kLast && rows_.count(static_cast<int32_t>(next_id_))) ++next_id_;
  if (next_id_ > kLast) throw base::kResultFail;
  return static_cast<int32_t>(next_id_++);
}

void ConfigTable::SkipIdsThrough(int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A negative id is ignored, as the cast would make it a huge number. The counter never goes
  // back: at 10, an id of 5 leaves it at 10.
  if (id >= 0) next_id_ = std::max(next_id_, static_cast<uint32_t>(id) + 1);
}

int32_t ConfigTable::last_given() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return static_cast<int32_t>(next_id_ - 1);
}

int32_t ConfigTable::highest_id() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return rows_.empty() ? 0 : std::prev(rows_.end())->first;
}

uint32_t ConfigTable::GetUInt32(const void* row, uint8_t field_index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (field_index >= fields().size()) throw std::runtime_error("bad field");
  const FieldDescriptor& field = fields()[field_index];
  const auto* bytes = static_cast<const uint8_t*>(row) + field.offset;
  switch (field.kind) {
    case FieldKind::kByte:
    case FieldKind::kBool:
      // Applies to bool fields too, so the result is never plain 255 for either kind.
      return bytes[0] == 255 ? 0xFFFFFFFFu : bytes[0];
    case FieldKind::kInt16: {
      // Read as unsigned, so 0xFFFF gives 65535 and is not sign-extended. memcpy needs no
      // alignment of the field.
      uint16_t value;
      std::memcpy(&value, bytes, sizeof value);
      return value;
    }
    case FieldKind::kInt32: {
      uint32_t value;
      std::memcpy(&value, bytes, sizeof value);
      return value;
    }
    default:
      throw std::runtime_error("GetUInt32 - can't convert field type");
  }
}

ConfigSchema::ConfigSchema() {
  // Kinds start at 1, so slot 0 stays null, as do the slots above kTableKindCount.
  for (int kind = 1; kind <= kTableKindCount; ++kind)
    tables_[kind] = std::make_unique<ConfigTable>(*FindRecordType(static_cast<uint8_t>(kind)));
}

ConfigTable* ConfigSchema::FindTable(uint8_t kind) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A kind can be as high as 255 while there are 32 slots, so the range is tested before the array
  // is read.
  return kind < kSlotCount ? tables_[kind].get() : nullptr;
}

ConfigTable& ConfigSchema::GetTable(uint8_t kind) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ConfigTable* table = FindTable(kind);
  if (!table) ThrowNoTable();
  return *table;
}

const ConfigTable* AsTable(const base::ObserverSubject& subject) {
  return dynamic_cast<const ConfigTable*>(&subject);
}

void ThrowNoTable() { throw std::runtime_error("Table doesn't exist"); }

}  // namespace model
