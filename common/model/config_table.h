// The rows of one record type in memory, and the schema that owns the
// seventeen tables.
//
// A ConfigTable is the one place through which rows are inserted, changed and
// deleted, and its observers hear of every change. A change is whole or
// nothing: a value that does not fit leaves the rows and the observers as
// they were, and the failure passes to the caller. Storage is not the
// table's: the server stores a change before it reaches its tables.
//
// Failures are thrown: result codes (base::StatusCode) for refused changes,
// std::runtime_error for a missing table or a field that cannot be read so.
//
// Thread contract: a table and its schema belong to the thread that owns the
// configuration; no locks. Observers are called synchronously on it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/observer.h"
#include "common/base/pool_resource.h"
#include "common/base/sequence_checker.h"
#include "common/model/record_types.h"

namespace model {

// A layout as some store recorded it, for CheckLayout.
struct StoredLayout {
  int32_t version = 0;
  int32_t record_size = 0;
  std::vector<FieldDescriptor> fields;
};

class ConfigTable : public base::ObserverSubject {
 public:
  explicit ConfigTable(const RecordType& type);
  ~ConfigTable() override;

  const RecordType& type() const { return *type_; }
  TableKind kind() const { return type_->kind; }
  uint32_t record_size() const { return type_->record_size; }
  std::span<const FieldDescriptor> fields() const { return type_->fields; }
  int32_t layout_version() const { return type_->layout_version; }
  uint8_t FieldIdAt(uint8_t field_index) const override;

  // Writes the type's default record (record_size bytes).
  void InitRecord(void* record) const { type_->init_record(record); }
  // Throws STATUS_BAD_VERSION unless version, record size, field count and
  // every field's id, kind and size match this table's.
  void CheckLayout(const StoredLayout& layout) const;

  // Adds a row read from storage, or copied from another table; tells no
  // observer. Throws kResultFail for a row id below 1 or one present.
  void LoadRow(const void* record);
  // LoadRow of a row in its packed form, unpacked (UnpackRow) onto the
  // type's default record in the row's own storage: no copy of the record.
  // Throws as UnpackRow and LoadRow; no row is then added. Returns the row's
  // id.
  int32_t LoadPackedRow(const uint8_t* data, size_t size);

  // Keeps a copy of a full record under the id in its first field, then
  // tells the observers. Throws kResultInvalidArg for an id below 1 or one
  // present; no row is then added. Returns the stored record.
  const void* InsertRow(const void* record);
  // The default record, the values applied in order, the ID set to `id`
  // (an ID among the values is overridden), then InsertRow. A value that
  // names no field or does not fit it throws kResultFail; nothing is
  // inserted.
  const void* InsertFromValues(int32_t id, std::span<const base::FieldValue> values);
  // Applies the values to the row (values for the ID field are passed over),
  // then tells the observers, with the values as given (also when there are
  // none). Every value is checked before any is applied: a missing row, or
  // a value that names no field or does not fit, throws and changes nothing.
  void UpdateRow(int32_t id, std::span<const base::FieldValue> values);
  // Removes the row: OnRowDeleting, the removal, OnRowDeleted. An absent id
  // does nothing,
  // and so does the id of a row whose deletion is under way (an observer
  // deleting it again from OnRowDeleting): the deletion under way removes
  // it, once.
  void DeleteRow(int32_t id);

  // Names the rows' contents: it changes with every row loaded, inserted,
  // updated or deleted, and no two contents of any table in the process
  // share one, so what was derived from the rows at one revision holds while
  // revision() stays the same. A change only marks the table; the number is
  // drawn when asked for, so loading many rows costs no shared counter per
  // row. On the table's thread.
  uint64_t revision() const;

  // The row's record, or null.
  const void* FindRow(int32_t id) const;
  template <class Record>
  const Record* Find(int32_t id) const {
    return Record::kKind == kind() ? AsRecord<Record>(FindRow(id)) : nullptr;
  }
  size_t row_count() const { return rows_.size(); }
  // fn(id, record) for every row in ascending id order.
  template <class Fn>
  void ForEachRow(Fn&& fn) const {
    for (const auto& [id, row] : rows_) fn(id, static_cast<const void*>(row.record));
  }
  // The record of the lowest id above `above` whose text field `field_id`
  // has the key (base::CaseKeyCp1251 of its bytes), or null; null too when
  // the type has no such field. The first search of a field files every row
  // under its key; from then on each change keeps that index in step,
  // before any observer hears of it.
  const void* FindRowByTextKey(uint8_t field_id, std::string_view key, int32_t above = 0) const;
  // The record of the lowest id whose row satisfies pred(id, record), or null.
  template <class Pred>
  const void* FindRowIf(Pred&& pred) const {
    for (const auto& [id, row] : rows_)
      if (pred(id, static_cast<const void*>(row.record))) return row.record;
    return nullptr;
  }

  // The lowest id at or above the counter that no row uses; the counter moves
  // past it, so ids freed by deletions are not handed out again. Throws
  // kResultFail when the ids are used up.
  int32_t NextFreeId();
  // Moves the counter past `id` unless it is past it already: a store that
  // keeps the highest id ever given has ids freed before a restart skipped
  // too.
  void SkipIdsThrough(int32_t id);
  // The highest id the counter has moved past: NextFreeId gives none at or
  // below it.
  int32_t last_given() const;
  // The highest id of a row; 0 without rows.
  int32_t highest_id() const;

  // A byte, bool, int16 or int32 field as an unsigned number; the byte value
  // 255 gives 0xFFFFFFFF. Other kinds throw std::runtime_error.
  uint32_t GetUInt32(const void* row, uint8_t field_index) const;

 private:
  struct Row {
    uint8_t* record = nullptr;  // record_size bytes from record_pool_
  };
  // The rows by the key of one text field, ids ascending within a key;
  // searched with a key that is not copied.
  struct KeyOrder {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const std::string_view ka = a.first, kb = b.first;
      return ka < kb || (ka == kb && a.second < b.second);
    }
  };
  struct TextIndex {
    uint8_t field_index;
    std::set<std::pair<std::string, int32_t>, KeyOrder> rows;
  };
  // A record taken from the pool and given back unless kept (Release).
  class NewRecord;

  uint8_t* AllocateRecord();
  // LoadRow's keeping of the record, which it takes over; its id.
  int32_t KeepLoaded(NewRecord* record);
  void FreeRecord(uint8_t* record);
  // Throws kResultFail unless every value names a field and fits it. Values
  // for the ID field are checked only when `check_id` is set.
  void CheckValues(std::span<const base::FieldValue> values, bool check_id) const;
  // Writes the values; those for the ID field only when `with_id` is set.
  void ApplyValues(void* record, std::span<const base::FieldValue> values, bool with_id) const;
  // Files the row in every text index, or with `file` false takes it out of
  // them; with `values`, only in those of the fields the values write.
  void FileRow(int32_t id, const void* record, std::span<const base::FieldValue> values = {},
               bool file = true) const;
  // Marks the rows changed, right after they changed (before any observer
  // hears of it): the next revision() is a new one.
  void Revise() { revised_ = false; }

  const RecordType* type_;
  // The rows' map nodes and records come from the table's own pools: a
  // table of many rows costs no allocation from the heap per row. The nodes
  // have a pool apart from the records, so that a walk in id order reads
  // nodes that lie side by side instead of one per record's stride.
  base::PoolResource record_pool_;
  base::PoolResource node_pool_;
  std::pmr::map<int32_t, Row> rows_{&node_pool_};
  std::set<int32_t> deleting_;  // ids whose DeleteRow is under way
  mutable std::vector<TextIndex> text_indexes_;  // made by FindRowByTextKey
  uint32_t next_id_ = 1;
  mutable uint64_t revision_ = 0;
  mutable bool revised_ = false;  // revision_ names the rows as they are

  SEQUENCE_CHECKER(sequence_checker_);
};

// The seventeen tables, in slots indexed by kind.
class ConfigSchema {
 public:
  static constexpr int kSlotCount = 32;

  ConfigSchema();
  ConfigSchema(const ConfigSchema&) = delete;
  ConfigSchema& operator=(const ConfigSchema&) = delete;

  // The table of a kind, or null.
  ConfigTable* FindTable(uint8_t kind) const;
  // The table of a kind; throws std::runtime_error("Table doesn't exist").
  ConfigTable& GetTable(uint8_t kind) const;

 private:
  std::array<std::unique_ptr<ConfigTable>, kSlotCount> tables_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// The table behind a notifying subject, or null when it is no table.
const ConfigTable* AsTable(const base::ObserverSubject& subject);

[[noreturn]] void ThrowNoTable();

}  // namespace model
