/*
 * Compares two row keys by the first criterion that tells them apart.
 */
#include "client/views/config_table/row_order.h"

#include "client/app/natural_compare.h"

namespace views {

bool RowOrderLess(const RowOrderKey& a, const RowOrderKey& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.has_record != b.has_record) return !a.has_record;
  if (a.has_record) {
    const int order = app::CompareNatural(a.c1_item, b.c1_item);
    if (order != 0) return order < 0;
  }
  // Id -1 counts as 4294967295 and so follows 1.
  return static_cast<uint32_t>(a.id) < static_cast<uint32_t>(b.id);
}

}  // namespace views
