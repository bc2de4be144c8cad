// Field texts as an operator types them: the first byte picks a record type
// and a field, the rest is the text. Parsing either refuses it and leaves
// the record as it was, or stores a value whose text parses back to the
// very same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/link/field_text.h"
#include "common/base/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const model::RecordType& type = *model::FindRecordType(data[0] % model::kTableKindCount + 1);
  const model::FieldDescriptor& field = type.fields[(data[0] / model::kTableKindCount) %
                                                    type.fields.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<uint8_t> record(type.record_size);
  type.init_record(record.data());
  const std::vector<uint8_t> fresh = record;
  try {
    client::ParseFieldValue(record.data(), field, text);
  } catch (base::StatusCode) {
    if (record != fresh) __builtin_trap();
    return 0;
  }
  const std::string shown = client::FieldValueToText(record.data(), field);
  std::vector<uint8_t> again = fresh;
  try {
    // The "none" values show as the empty text, which only a text field
    // takes back.
    if (shown.empty() && field.kind != model::FieldKind::kString) {
      client::ClearFieldValue(again.data(), field);
    } else {
      client::ParseFieldValue(again.data(), field, shown);
    }
  } catch (base::StatusCode) {
    __builtin_trap();
  }
  if (again != record) __builtin_trap();
  return 0;
}
