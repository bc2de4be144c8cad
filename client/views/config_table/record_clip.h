// The clipboard block of copied configuration records (format
// ui::kRecordClipFormat), little-endian, at most kMaxRecordClipBytes:
//
//   version (1 byte, always 1), number of table blocks (1 byte), then per
//   block: record type (1 byte, below 32), record size (2 bytes, that of
//   the type), record count (4 bytes), count × size bytes of records, each
//   exactly as the configuration store holds the row (ID first).
//
// The block may come from another process: ParseRecordClip checks all of
// it before it gives a single record back, so a bad block yields nothing.
//
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace views {

inline constexpr size_t kMaxRecordClipBytes = 61440;
inline constexpr uint8_t kRecordClipVersion = 1;

// The records of one record type.
struct RecordClipTable {
  uint8_t kind = 0;
  std::vector<const void*> records;  // each the type's record size; not owned
};

// Writes the block: the tables in ascending kind, their records in the
// order given. Throws std::runtime_error "Table doesn't exist" for a kind
// without a record type and "Write error" when the block would pass
// kMaxRecordClipBytes.
std::vector<uint8_t> BuildRecordClip(const std::map<uint8_t, std::vector<const void*>>& tables);

// One record read from a block: its type and a copy of its bytes.
struct ClipRecord {
  uint8_t kind = 0;
  std::vector<uint8_t> bytes;
};

// Reads a whole block: the version, each table's kind (a record type),
// size (that type's) and count (inside the data), every text field
// terminated and convertible, nothing left over, at most
// kMaxRecordClipBytes. Fills *records and answers true; on the first fault
// answers false with *records empty and *error saying what was wrong.
bool ParseRecordClip(std::span<const uint8_t> block, std::vector<ClipRecord>* records,
                     std::string* error);

}  // namespace views
