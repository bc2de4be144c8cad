/*
 * Tests, compares and grows a range of grid cells, where the kind decides which of the row and
 * column spans are looked at.
 */
#include "client/ui/cell_range.h"

namespace ui {

namespace {

bool InSpan(int32_t value, int32_t first, int32_t count) {
  return value >= first && value - first < count;
}

// The count must change before first, since it needs the old start. First 3 with count 2 becomes
// first 1, count 4 for value 1, and first 3, count 5 for value 7.
void GrowSpan(int32_t value, int32_t* first, int32_t* count) {
  if (value < *first) {
    *count += *first - value;
    *first = value;
  } else if (value >= *first + *count) {
    *count = value - *first + 1;
  }
}

}  // namespace

bool CellRange::Contains(int32_t r, int32_t c) const {
  switch (kind) {
    case kCells:
      return InSpan(r, row, row_count) && InSpan(c, column, column_count);
    case kAll:
      return true;
    case kRows:
      return InSpan(r, row, row_count);
    case kColumns:
      return InSpan(c, column, column_count);
  }
  return false;
}

bool CellRange::Equals(const CellRange& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case kCells:
      return row == other.row && column == other.column && row_count == other.row_count &&
             column_count == other.column_count;
    case kRows:
      return row == other.row && row_count == other.row_count;
    case kColumns:
      return column == other.column && column_count == other.column_count;
    default:
      return true;
  }
}

void CellRange::Include(int32_t r, int32_t c) {
  // Growing an empty block would keep its meaningless start: from row 0, count 0, taking in row 5
  // would cover rows 0 to 5.
  if (kind == kCells && (row_count == 0 || column_count == 0)) {
    SetCells(r, c, 1, 1);
    return;
  }
  if (kind == kCells || kind == kRows) GrowSpan(r, &row, &row_count);
  if (kind == kCells || kind == kColumns) GrowSpan(c, &column, &column_count);
}

}  // namespace ui
