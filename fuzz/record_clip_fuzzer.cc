// The copied-records block as the clipboard hands it over, from any
// process: the reader takes it whole or refuses it with nothing read, and
// what it takes writes back to a block that reads the same records.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/views/config_table/record_clip.h"
#include "common/model/record_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<views::ClipRecord> records;
  std::string error;
  if (!views::ParseRecordClip({data, size}, &records, &error)) {
    if (!records.empty()) __builtin_trap();
    return 0;
  }
  std::map<uint8_t, std::vector<const void*>> tables;
  for (const views::ClipRecord& record : records) {
    if (record.bytes.size() != model::FindRecordType(record.kind)->record_size) __builtin_trap();
    tables[record.kind].push_back(record.bytes.data());
  }
  std::vector<views::ClipRecord> again;
  if (!views::ParseRecordClip(views::BuildRecordClip(tables), &again, &error)) __builtin_trap();
  if (again.size() != records.size()) __builtin_trap();
  return 0;
}
