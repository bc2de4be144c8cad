// Rows as they leave memory: the packed row, a run of (field id, uint16
// little-endian length, bytes) entries, one per field in field-table order.
// Strings travel without their zero byte; every other field as it lies in
// the record. A reader skips entries it does not know or whose size does not
// fit, and keeps what the record held for fields that are absent, so layouts
// may gain fields. Changes to single fields travel as FieldValue lists.
//
// Thread contract: pure functions; a FieldValueList belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/base/observer.h"
#include "common/model/record_types.h"

namespace model {

inline constexpr size_t kMaxPackedRowSize = 2048;

// Index of a FieldValue that names no field of its record type.
inline constexpr uint8_t kNoFieldIndex = 255;

// Packs every field of the record. Throws std::runtime_error("Write error")
// when the row would need more than kMaxPackedRowSize bytes.
std::vector<uint8_t> PackRow(std::span<const FieldDescriptor> fields, const void* record);
// The same into a buffer the caller keeps for many rows (emptied first).
void PackRow(std::span<const FieldDescriptor> fields, const void* record,
             std::vector<uint8_t>* out);
// The same straight into `out`, which has room for kMaxPackedRowSize bytes
// (nothing is written past the row); the packed row's size. Throws as
// PackRow, having written only inside the room.
size_t PackRowInto(std::span<const FieldDescriptor> fields, const void* record, uint8_t* out);
// The size of the packed row, without packing it; throws as PackRow.
size_t PackedRowSize(std::span<const FieldDescriptor> fields, const void* record);

// Reads a packed row into a record the caller prepared (as a rule the
// default record or the current row). A string longer than its field is cut
// to size - 1 bytes. Throws std::runtime_error("read error") when an entry
// runs past the data; the record is then left as it was. The field table
// decides where bytes go, so no entry can write outside its field.
void UnpackRow(std::span<const FieldDescriptor> fields, void* record, const uint8_t* data,
               size_t size);

// The same in one pass, for a record that the caller throws away when this
// throws (a damaged row may leave it half filled).
void UnpackRowIntoNewRecord(std::span<const FieldDescriptor> fields, void* record,
                            const uint8_t* data, size_t size);

// Whether a field value fits its field: a string of at most size - 1 bytes,
// any other kind of exactly its size.
bool FitsField(const FieldDescriptor& field, const base::FieldValue& value);

// Writes bytes into a field: a string is cut to size - 1 bytes and the rest
// of the field zeroed; other kinds take `size` bytes, which the caller has
// checked are there.
void WriteField(const FieldDescriptor& field, void* record, const uint8_t* data, size_t length);

// Field values that own copies of their bytes; the values' pointers stay
// valid while the list lives (also when it is moved).
class FieldValueList {
 public:
  explicit FieldValueList(const RecordType& type) : type_(&type) {}

  // Appends a value for the field at this index.
  void Add(uint8_t field_index, const void* data, size_t length);
  // Appends a value for the field with this id; kNoFieldIndex when the type
  // has none, which the tables then refuse.
  void Set(uint8_t field_id, const void* data, size_t length);
  // A number or other plain value, as its bytes.
  template <class T>
  void SetValue(uint8_t field_id, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    Set(field_id, &value, sizeof value);
  }
  // A UTF-8 text, stored as Windows-1251. Throws std::invalid_argument when
  // a character has no Windows-1251 form.
  void SetText(uint8_t field_id, std::string_view utf8);

  const RecordType& type() const { return *type_; }
  std::span<const base::FieldValue> values() const { return values_; }

 private:
  const RecordType* type_;
  std::vector<base::FieldValue> values_;
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
};

// Every field of the record as values, in field-table order: a text
// without its zero byte, any other kind as its bytes.
FieldValueList RowFieldValues(const RecordType& type, const void* record);
// The values of the fields whose contents differ between two records of the
// type (texts compared up to their zero byte), as the new record holds
// them; empty when the records are equal.
FieldValueList DiffRows(const RecordType& type, const void* old_record, const void* new_record);

}  // namespace model
