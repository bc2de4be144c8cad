/*
 * Packs configuration records into one clipboard block and unpacks such a block again. Both
 * directions take record sizes from the record type of each kind, so a block is read back only
 * where the sizes agree. Reading checks each length before touching the bytes it covers and gives
 * up all records on the first fault.
 */
#include "client/views/config_table/record_clip.h"

#include <cstring>
#include <stdexcept>

#include "common/base/code_page.h"
#include "common/base/net/byte_cursor.h"
#include "common/model/config_table.h"
#include "common/model/record_types.h"

namespace views {
namespace {

// The kinds a block may name: those with a record type, below 32.
const model::RecordType* ClipRecordType(uint8_t kind) {
  return kind < model::ConfigSchema::kSlotCount ? model::FindRecordType(kind) : nullptr;
}

// A text field holds a zero within its size and Windows-1251 bytes before
// it that convert.
bool TextsReadable(const model::RecordType& type, const uint8_t* record) {
  for (const model::FieldDescriptor& field : type.fields) {
    if (field.kind != model::FieldKind::kString) continue;
    const char* bytes = reinterpret_cast<const char*>(record + field.offset);
    // The search stays within the field, so a missing terminator cannot lead into the next one.
    // Bytes after the zero are not examined.
    const void* zero = std::memchr(bytes, 0, static_cast<size_t>(field.size));
    if (zero == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
    if (!base::Cp1251ToUtf8Strict(std::string_view(bytes, length))) return false;
  }
  return true;
}

}  // namespace

// The buffer starts at the full limit, which bounds the writer, and is cut to the written size at
// the end.
std::vector<uint8_t> BuildRecordClip(const std::map<uint8_t, std::vector<const void*>>& tables) {
  std::vector<uint8_t> buffer(kMaxRecordClipBytes);
  base::ByteWriter writer =
      base::ByteCursor::ForWriting(buffer.data(), static_cast<uint32_t>(buffer.size()));
  writer.WriteUInt8(kRecordClipVersion);
  writer.WriteUInt8(static_cast<uint8_t>(tables.size()));
  for (const auto& [kind, records] : tables) {
    const model::RecordType* type = ClipRecordType(kind);
    if (type == nullptr) model::ThrowNoTable();
    writer.WriteUInt8(kind);
    writer.WriteUInt16(static_cast<uint16_t>(type->record_size));
    const auto count = static_cast<uint32_t>(records.size());
    // The count goes out low byte first: 300 becomes 2C 01 00 00.
    const uint8_t count_bytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                    static_cast<uint8_t>(count >> 16),
                                    static_cast<uint8_t>(count >> 24)};
    writer.Write(count_bytes, 4);
    for (const void* record : records) writer.Write(record, type->record_size);
  }
  buffer.resize(writer.size());
  return buffer;
}

// A block of just the version and a table count of 0 is accepted and yields no records. On success
// *error is left as it was.
bool ParseRecordClip(std::span<const uint8_t> block, std::vector<ClipRecord>* records,
                     std::string* error) {
  records->clear();
  auto fail = [&](const char* text) {
    records->clear();
    *error = text;
    return false;
  };
  // Checked before the size is narrowed to 32 bits for the reader.
  if (block.size() > kMaxRecordClipBytes) return fail("block too long");
  base::ByteReader reader =
      base::ByteCursor::ForReading(block.data(), static_cast<uint32_t>(block.size()));
  try {
    if (reader.ReadUInt8() != kRecordClipVersion) return fail("bad version");
    const uint8_t table_count = reader.ReadUInt8();
    for (uint8_t t = 0; t < table_count; ++t) {
      const uint8_t kind = reader.ReadUInt8();
      const model::RecordType* type = ClipRecordType(kind);
      if (type == nullptr) return fail("Table doesn't exist");
      if (reader.ReadUInt16() != type->record_size) return fail("bad record size");
      const uint32_t count = reader.ReadUInt32();
      // The product needs 64 bits: 268435456 records of 16 bytes make 2^32, which 32 bits would
      // turn into 0 and let past the next check.
      const uint64_t bytes = uint64_t{count} * type->record_size;
      if (bytes > reader.size() - reader.position()) return fail("records past the block");
      for (uint32_t i = 0; i < count; ++i) {
        // The raw pointer is valid because the check above found room for all count records from
        // this position.
        const uint8_t* record = block.data() + reader.position();
        if (!TextsReadable(*type, record)) return fail("bad text");
        records->push_back({kind, std::vector<uint8_t>(record, record + type->record_size)});
        // The bytes are already copied; this only moves the cursor to the next record.
        reader.Read(nullptr, type->record_size);
      }
    }
  } catch (const std::runtime_error&) {
    return fail("block ends early");
  }
  if (reader.position() != reader.size()) return fail("bytes after the tables");
  return true;
}

}  // namespace views
