// Packed rows, as storage and the network deliver them: the first byte picks
// the record type, the rest is the row. Unpacking either refuses the row and
// leaves the record as it was, or writes only inside the type's fields; a
// row it accepted packs and unpacks again to the same packed bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/model/packed_row.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const model::RecordType& type = *model::FindRecordType(data[0] % model::kTableKindCount + 1);
  std::vector<uint8_t> fresh(type.record_size);
  type.init_record(fresh.data());

  std::vector<uint8_t> record = fresh;
  try {
    model::UnpackRow(type.fields, record.data(), data + 1, size - 1);
  } catch (const std::runtime_error&) {
    if (record != fresh) __builtin_trap();
    return 0;
  }

  std::vector<bool> covered(type.record_size, false);
  for (const model::FieldDescriptor& field : type.fields)
    for (int32_t i = 0; i < field.size; ++i) covered[field.offset + i] = true;
  for (size_t i = 0; i < record.size(); ++i)
    if (!covered[i] && record[i] != fresh[i]) __builtin_trap();

  const std::vector<uint8_t> packed = model::PackRow(type.fields, record.data());
  std::vector<uint8_t> again = fresh;
  model::UnpackRow(type.fields, again.data(), packed.data(), packed.size());
  if (model::PackRow(type.fields, again.data()) != packed) __builtin_trap();
  return 0;
}
