// The series a fill handle writes: the new cells of a target range outside
// its source, each with the source cell it counts from and how far.
//
// A fill is horizontal when the target reaches left or right of the
// source, else vertical (upward when it begins above the source). Each new
// cell counts from the source cell nearest the far end it comes from: the
// first row (column) of the source for a downward (rightward) fill, the
// last for an upward (leftward) one; its step is (n - 1) + k away from
// that cell, k = 1 for the cell next to the source, n the source's rows
// (columns); negative upward and leftward. Cells come nearest first.
//
// Thread contract: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/ui/cell_range.h"

namespace views {

struct FillCell {
  int32_t row = 0;
  int32_t column = 0;
  int32_t base_row = 0;
  int32_t base_column = 0;
  int64_t step = 0;
};

std::vector<FillCell> PlanFill(const ui::CellRange& source, const ui::CellRange& target);

// A text ending in decimal digits gets its number moved by `step`, written
// without leading zeros (it may become negative): "ТС09" + 1 is "ТС10". A
// text without trailing digits, or whose number or result does not fit in
// 64 bits, comes back unchanged.
std::string FillText(std::string_view base, int64_t step);

}  // namespace views
