// For tests of the grid: a model whose rows are objects with ids of their
// own, shown in the order a test gives, so that rows can come and go around
// the chosen ones.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "client/controls/grid.h"

namespace ui {

class ObjectRowsModel : public GridModel {
 public:
  bool HasRowIds() const override { return true; }
  uint64_t GetRowId(int32_t row) override { return ids[static_cast<size_t>(row)]; }
  // Shows the objects `rows`, in this order, and tells the grid.
  void Show(std::vector<uint64_t> rows) {
    ids = std::move(rows);
    SetRowCount(static_cast<int32_t>(ids.size()));
    NotifyChanged();
  }
  std::vector<uint64_t> ids;
};

}  // namespace ui
