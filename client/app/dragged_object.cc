/*
 * Packs an object reference into a drag's bytes and validates them on the way back.
 */
#include "client/app/dragged_object.h"

#include <cstdint>
#include <vector>

#include "common/base/byte_order.h"
#include "common/model/record_types.h"

namespace app {

model::RowRef GetDraggedObject(const ui::DataObject* data) {
  std::vector<uint8_t> bytes;
  // The size test must precede the reads below, which reach byte 4.
  if (data == nullptr || !data->GetData(ui::kObjectDragFormat, &bytes) || bytes.size() != 5)
    return {};
  if (model::FindRecordType(bytes[0]) == nullptr) return {};
  return {static_cast<model::TableKind>(bytes[0]),
          static_cast<int32_t>(base::LoadLE32(bytes.data() + 1))};
}

void SetDraggedObject(ui::DataObject* data, model::RowRef object) {
  std::vector<uint8_t> bytes(5);
  bytes[0] = object.kind;
  // The unsigned cast keeps the bits: id -2 travels as FE FF FF FF and reads back as -2.
  base::StoreLE32(bytes.data() + 1, static_cast<uint32_t>(object.id));
  data->SetData(ui::kObjectDragFormat, std::move(bytes));
}

}  // namespace app
