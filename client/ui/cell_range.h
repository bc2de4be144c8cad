// A range of grid cells: a block, the whole grid, whole rows or whole
// columns. Fields a kind does not use are 0.
#pragma once

#include <cstdint>

namespace ui {

struct CellRange {
  enum Kind : int32_t { kCells = 0, kAll = 1, kRows = 2, kColumns = 3 };

  int32_t kind = kCells;
  int32_t row = 0;
  int32_t column = 0;
  int32_t row_count = 0;
  int32_t column_count = 0;

  void SetAll() { *this = CellRange{kAll}; }
  void SetCells(int32_t first_row, int32_t first_column, int32_t rows, int32_t columns) {
    *this = CellRange{kCells, first_row, first_column, rows, columns};
  }
  void SetRows(int32_t first_row, int32_t rows) { *this = CellRange{kRows, first_row, 0, rows, 0}; }

  bool Contains(int32_t r, int32_t c) const;
  bool Equals(const CellRange& other) const;
  // Grows the range to take the cell in; an empty block becomes that cell.
  void Include(int32_t r, int32_t c);
};

}  // namespace ui
