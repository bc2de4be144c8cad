// The blocks that the services' wire headers read from their messages: the
// first byte picks the reader (and for a snapshot the record type), the rest
// is the block, in a buffer of exactly its size so that a read past it is
// caught.
//   - The current value of "TimedData": read whenever the block holds a
//     record, which lays out again to the block's first bytes.
//   - The configuration snapshot: every row read lies inside the blob, right
//     behind the one before, and a refused read leaves the reader where it
//     was. The rows that unpack write as a snapshot of their own, whose
//     rows read back pack to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/model/configuration_wire.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq_wire.h"

namespace {

void CurrentValue(const base::Pickle& block) {
  constexpr uint32_t kRecordSize = base::ParamTraits<model::TVQ>::kMinSize;
  model::TVQ value;
  if (!model::ReadTimedDataCurrent(block, &value)) {
    if (block.size() >= kRecordSize) __builtin_trap();
    return;
  }
  if (block.size() < kRecordSize) __builtin_trap();
  uint8_t message[model::kTimedDataCurrentSize];
  model::StoreTimedDataCurrent(message, 0, value);
  if (std::memcmp(message + model::kTimedDataCurrentSize - kRecordSize, block.data(),
                  kRecordSize) != 0)
    __builtin_trap();
}

// The records of the rows of a blob, read while they unpack.
std::vector<std::vector<uint8_t>> ReadRows(const model::RecordType& type,
                                           const base::Pickle& blob) {
  std::vector<std::vector<uint8_t>> records;
  model::ConfigSnapshotReader reader(blob);
  int32_t count = 0;
  if (!reader.ReadCount(&count)) {
    if (reader.remaining() != blob.size()) __builtin_trap();
    return records;
  }
  const uint8_t* next = blob.data() + sizeof(int32_t);
  const uint8_t* end = blob.data() + blob.size();
  for (int32_t i = 0; i < count; ++i) {
    const size_t left = reader.remaining();
    std::span<const uint8_t> row;
    if (!reader.ReadRow(&row)) {
      if (reader.remaining() != left) __builtin_trap();
      break;
    }
    if (row.data() != next + sizeof(int32_t) || row.data() + row.size() > end) __builtin_trap();
    next = row.data() + row.size();
    std::vector<uint8_t> record(type.record_size);
    type.init_record(record.data());
    try {
      model::UnpackRow(type.fields, record.data(), row.data(), row.size());
    } catch (const std::runtime_error&) {
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

void Snapshot(const model::RecordType& type, const base::Pickle& blob) {
  const std::vector<std::vector<uint8_t>> records = ReadRows(type, blob);
  base::Pickle message;
  model::ConfigSnapshotWriter writer(&message, type.fields);
  if (!writer.Begin(1, static_cast<uint8_t>(type.kind))) __builtin_trap();
  for (const std::vector<uint8_t>& record : records)
    if (!writer.AddRow(record.data())) __builtin_trap();
  if (!writer.Finish()) __builtin_trap();
  std::vector<std::vector<uint8_t>> again;
  if (!base::HandleMessage<model::ConfigSnapshotParams>(
          message, [&](uint8_t, base::Pickle&& written) { again = ReadRows(type, written); }))
    __builtin_trap();
  if (again.size() != records.size()) __builtin_trap();
  for (size_t i = 0; i < records.size(); ++i)
    if (model::PackRow(type.fields, again[i].data()) !=
        model::PackRow(type.fields, records[i].data()))
      __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFF) return 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const base::Pickle block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (data[0] % 2 == 0) {
    CurrentValue(block);
  } else {
    const uint8_t kind = static_cast<uint8_t>(data[0] / 2 % model::kTableKindCount + 1);
    Snapshot(*model::FindRecordType(kind), block);
  }
  return 0;
}
