#include "common/model/packed_row.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdexcept>

#include "common/model/text.h"

namespace model {
namespace {

constexpr size_t kEntryHeader = 3;  // id, uint16 length

// The field with this id. Entries come in field-table order as a rule, so
// the search starts at `*next`, the field after the one found last, and
// wraps round; `*next` then moves past the field found.
const FieldDescriptor* FindById(std::span<const FieldDescriptor> fields, uint8_t id,
                                size_t* next) {
  const size_t count = fields.size();
  for (size_t step = 0, at = *next; step < count; ++step, at = at + 1 == count ? 0 : at + 1) {
    if (fields[at].field_id() != id) continue;
    *next = at + 1 == count ? 0 : at + 1;
    return &fields[at];
  }
  return nullptr;
}

// Walks the entries of a packed row; calls fn(field or null, body, length)
// for each, or only checks them when `fn` is null. Throws "read error" when
// an entry runs past the data.
template <class Fn>
void ForEachEntry(std::span<const FieldDescriptor> fields, const uint8_t* data, size_t size,
                  Fn* fn) {
  size_t position = 0;
  size_t next_field = 0;
  while (position < size) {
    if (size - position < kEntryHeader) throw std::runtime_error("read error");
    const uint8_t id = data[position];
    const size_t length = data[position + 1] | (size_t{data[position + 2]} << 8);
    if (size - position - kEntryHeader < length) throw std::runtime_error("read error");
    if (fn) {
      const FieldDescriptor* field = FindById(fields, id, &next_field);
      if (field && field->kind != FieldKind::kString && length != size_t(field->size))
        field = nullptr;  // a size this layout does not know: skipped
      (*fn)(field, data + position + kEntryHeader, length);
    }
    position += kEntryHeader + length;
  }
}

}  // namespace

namespace {

// The length of a text in its field of `size` bytes: up to its first zero
// byte, or the whole field. Texts are short and many, so the scan is inline,
// 16 bytes a step, and never reads outside the field.
size_t TextLength(const uint8_t* text, size_t size) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  size_t at = 0;
  for (; at + 16 <= size; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zero)));
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
  }
  for (; at < size; ++at)
    if (text[at] == 0) return at;
  return size;
#else
  return strnlen(reinterpret_cast<const char*>(text), size);
#endif
}

size_t EntryLength(const FieldDescriptor& field, const uint8_t* body) {
  return field.kind == FieldKind::kString ? TextLength(body, size_t(field.size))
                                          : size_t(field.size);
}

}  // namespace

size_t PackRowInto(std::span<const FieldDescriptor> fields, const void* record, uint8_t* out) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  size_t size = 0;
  for (const FieldDescriptor& field : fields) {
    const uint8_t* body = bytes + field.offset;
    const size_t length = EntryLength(field, body);
    if (size + kEntryHeader + length > kMaxPackedRowSize) throw std::runtime_error("Write error");
    uint8_t* at = out + size;
    at[0] = field.field_id();
    at[1] = static_cast<uint8_t>(length);
    at[2] = static_cast<uint8_t>(length >> 8);
    at += kEntryHeader;
    // Numbers are copied as the fixed sizes they have, without a call.
    switch (length) {
      case 1: *at = *body; break;
      case 4: std::memcpy(at, body, 4); break;
      case 8: std::memcpy(at, body, 8); break;
      default: std::memcpy(at, body, length); break;
    }
    size += kEntryHeader + length;
  }
  return size;
}

void PackRow(std::span<const FieldDescriptor> fields, const void* record,
             std::vector<uint8_t>* out) {
  out->resize(kMaxPackedRowSize);
  out->resize(PackRowInto(fields, record, out->data()));
}

std::vector<uint8_t> PackRow(std::span<const FieldDescriptor> fields, const void* record) {
  std::vector<uint8_t> out;
  PackRow(fields, record, &out);
  return out;
}

size_t PackedRowSize(std::span<const FieldDescriptor> fields, const void* record) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  size_t size = 0;
  for (const FieldDescriptor& field : fields) {
    size += kEntryHeader + EntryLength(field, bytes + field.offset);
    if (size > kMaxPackedRowSize) throw std::runtime_error("Write error");
  }
  return size;
}

void UnpackRow(std::span<const FieldDescriptor> fields, void* record, const uint8_t* data,
               size_t size) {
  // The whole row is checked before a byte is written, so a damaged row
  // never leaves a half-filled record behind.
  using Check = void(const FieldDescriptor*, const uint8_t*, size_t);
  ForEachEntry(fields, data, size, static_cast<Check*>(nullptr));
  UnpackRowIntoNewRecord(fields, record, data, size);
}

void UnpackRowIntoNewRecord(std::span<const FieldDescriptor> fields, void* record,
                            const uint8_t* data, size_t size) {
  auto write = [record](const FieldDescriptor* field, const uint8_t* body, size_t length) {
    if (field) WriteField(*field, record, body, length);
  };
  ForEachEntry(fields, data, size, &write);
}

bool FitsField(const FieldDescriptor& field, const base::FieldValue& value) {
  if (value.length != 0 && value.data == nullptr) return false;
  if (field.kind == FieldKind::kString) return value.length + size_t{1} <= size_t(field.size);
  return value.length == uint32_t(field.size);
}

void WriteField(const FieldDescriptor& field, void* record, const uint8_t* data, size_t length) {
  auto* target = static_cast<uint8_t*>(record) + field.offset;
  if (field.kind != FieldKind::kString) {
    std::memcpy(target, data, field.size);
    return;
  }
  const size_t kept = length < size_t(field.size) ? length : size_t(field.size) - 1;
  if (kept) std::memcpy(target, data, kept);
  std::memset(target + kept, 0, field.size - kept);
}

void FieldValueList::Add(uint8_t field_index, const void* data, size_t length) {
  std::unique_ptr<uint8_t[]> copy;
  if (length) {
    copy = std::make_unique<uint8_t[]>(length);
    std::memcpy(copy.get(), data, length);
  }
  const uint8_t* bytes = copy.get();
  buffers_.push_back(std::move(copy));
  values_.push_back({field_index, static_cast<uint32_t>(length), bytes});
}

void FieldValueList::Set(uint8_t field_id, const void* data, size_t length) {
  const int index = type_->FieldIndex(field_id);
  Add(index < 0 ? kNoFieldIndex : static_cast<uint8_t>(index), data, length);
}

void FieldValueList::SetText(uint8_t field_id, std::string_view utf8) {
  std::optional<std::string> bytes = Utf8ToCp1251(utf8);
  if (!bytes) throw std::invalid_argument("text has a character with no Windows-1251 form");
  Set(field_id, bytes->data(), bytes->size());
}

namespace {

// The bytes of a field as a value carries them.
std::span<const uint8_t> FieldBytes(const FieldDescriptor& field, const void* record) {
  const auto* bytes = static_cast<const uint8_t*>(record) + field.offset;
  size_t length = static_cast<size_t>(field.size);
  if (field.kind == FieldKind::kString) length = strnlen(reinterpret_cast<const char*>(bytes), length - 1);
  return {bytes, length};
}

}  // namespace

FieldValueList RowFieldValues(const RecordType& type, const void* record) {
  FieldValueList values(type);
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const auto bytes = FieldBytes(type.fields[i], record);
    values.Add(static_cast<uint8_t>(i), bytes.data(), bytes.size());
  }
  return values;
}

FieldValueList DiffRows(const RecordType& type, const void* old_record, const void* new_record) {
  FieldValueList values(type);
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const auto before = FieldBytes(type.fields[i], old_record);
    const auto after = FieldBytes(type.fields[i], new_record);
    if (before.size() == after.size() && std::equal(before.begin(), before.end(), after.begin()))
      continue;
    values.Add(static_cast<uint8_t>(i), after.data(), after.size());
  }
  return values;
}

}  // namespace model
