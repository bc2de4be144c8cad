// The order of the configuration table views' rows: by record type, rows
// without a record first, TS and TIT rows by the natural order of their
// C1_ITEM, then by id (unsigned). A strict weak order (total, in fact):
// every key compares by the same fields in the same sequence.
//
// Thread contract: a pure function.
#pragma once

#include <cstdint>
#include <string_view>

namespace views {

struct RowOrderKey {
  uint8_t kind = 0;
  bool has_record = false;
  std::string_view c1_item;  // TS and TIT rows with a record only
  int32_t id = 0;
};

bool RowOrderLess(const RowOrderKey& a, const RowOrderKey& b);

}  // namespace views
