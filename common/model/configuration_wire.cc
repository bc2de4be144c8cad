/*
 * Encodes and decodes lists of field values and configuration snapshots, refusing what does not
 * fit. A snapshot is written straight into its message: Begin reserves places for the length and
 * the count, AddRow appends one length-prefixed row per call, and Finish patches the reserved
 * places, so they must run in that order. Reading takes ReadCount once and then ReadRow per row,
 * both moving one shared cursor.
 */
#include "common/model/configuration_wire.h"

#include "common/base/byte_order.h"
#include "common/base/string_util.h"
#include "common/model/packed_row.h"

namespace base {

bool ParamTraits<model::WireFieldValues>::Write(Pickle* pickle,
                                                const model::WireFieldValues& value) {
  // The checks run before the first append, because the count and each length are later narrowed
  // to one byte: 256 would become 0.
  if (value.values.size() > model::kMaxWireFieldValues) return false;
  for (const FieldValue& v : value.values)
    if (v.length > model::kMaxWireFieldValueLength || (v.length != 0 && v.data == nullptr))
      return false;
  const uint32_t start = pickle->size();
  bool ok = ParamTraits<uint8_t>::Write(pickle, static_cast<uint8_t>(value.values.size()));
  for (const FieldValue& v : value.values) {
    if (!ok) break;
    const uint8_t head[2] = {v.field_index, static_cast<uint8_t>(v.length)};
    ok = pickle->Append(head, sizeof head) && (v.length == 0 || pickle->Append(v.data, v.length));
  }
  if (!ok) pickle->Truncate(start);
  return ok;
}

bool ParamTraits<model::WireFieldValues>::Read(PickleReader* reader,
                                               model::WireFieldValues* value) {
  PickleReader saved = *reader;
  uint8_t count;
  if (!ParamTraits<uint8_t>::Read(reader, &count)) return false;
  std::vector<FieldValue> values;
  values.reserve(count);
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* head = reader->ReadBytes(2);
    const uint8_t* data = head ? reader->ReadBytes(head[1]) : nullptr;
    if (!head || (head[1] != 0 && !data)) {
      *reader = saved;
      return false;
    }
    values.push_back({head[0], head[1], head[1] != 0 ? data : nullptr});
  }
  // The caller's list is replaced only here, so a list that breaks off midway leaves it as it was.
  value->values = std::move(values);
  return true;
}

void ParamTraits<model::WireFieldValues>::Log(const model::WireFieldValues& value,
                                              std::string* out) {
  out->append(StringPrintf("vector<FieldValue>(%u)", static_cast<uint32_t>(value.values.size())));
}

}  // namespace base

namespace model {

bool ConfigSnapshotWriter::Begin(int32_t routing_id, uint8_t kind) {
  // The blob's length and row count are filled in by Finish.
  if (!message_->WriteHeader(routing_id, kConfigSnapshot) ||
      !base::WriteParams(message_, kind, uint32_t{0}, int32_t{0}))
    return false;
  // After the five header bytes and the kind, the length lies at 6 and the row count at 10, which
  // is 14 - 4.
  blob_start_ = message_->size() - sizeof(int32_t);
  row_count_ = 0;
  return true;
}

bool ConfigSnapshotWriter::AddRow(const void* record) {
  // The row is packed into room for the largest one, which is then cut to
  // the row's size; the message grows by doubling past the room it has.
  const uint32_t start = message_->size();
  uint8_t* at = message_->Extend(sizeof(int32_t) + kMaxPackedRowSize);
  if (at == nullptr) return false;
  const size_t size = PackRowInto(fields_, record, at + sizeof(int32_t));
  base::StoreLE32(at, static_cast<uint32_t>(size));
  message_->Truncate(start + sizeof(int32_t) + static_cast<uint32_t>(size));
  ++row_count_;
  return true;
}

bool ConfigSnapshotWriter::Finish() {
  uint8_t head[2 * sizeof(uint32_t)];
  // The length includes the row count itself: with no rows it is 14 - 10 = 4. The two numbers are
  // adjacent, so one overwrite sets both.
  base::StoreLE32(head, message_->size() - blob_start_);
  base::StoreLE32(head + sizeof(uint32_t), static_cast<uint32_t>(row_count_));
  return message_->Overwrite(blob_start_ - sizeof(uint32_t), head, sizeof head);
}

bool ConfigSnapshotReader::PeekInt(int32_t* out) const {
  if (left_ < sizeof(int32_t)) return false;
  *out = static_cast<int32_t>(base::LoadLE32(cursor_));
  return true;
}

// Callers must have checked that n bytes are left; a larger n would wrap left_ around.
void ConfigSnapshotReader::Skip(size_t n) {
  cursor_ += n;
  left_ -= n;
}

bool ConfigSnapshotReader::ReadCount(int32_t* count) {
  int32_t read = 0;
  if (!PeekInt(&read) || read < 0) return false;
  Skip(sizeof(int32_t));
  *count = read;
  return true;
}

bool ConfigSnapshotReader::ReadRow(std::span<const uint8_t>* row) {
  int32_t length = 0;
  // PeekInt has shown that four bytes are there, so the subtraction cannot wrap, and the sign is
  // tested before the cast that would make a negative length huge. With 7 bytes left, a length of
  // 4 is refused because only 3 follow it.
  if (!PeekInt(&length) || length < 0 ||
      static_cast<size_t>(length) > left_ - sizeof(int32_t))
    return false;
  *row = std::span<const uint8_t>(cursor_ + sizeof(int32_t), static_cast<size_t>(length));
  Skip(sizeof(int32_t) + static_cast<size_t>(length));
  return true;
}

}  // namespace model
