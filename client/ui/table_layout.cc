/*
 * Walks the rows from the top margin down, and the cells of a row from left to right, to give the
 * elements their position and width. AddRow and SetCell just record; nothing moves until Layout
 * runs. Widths are read from the column sets at that time, so a changed width counts from the next
 * run.
 */
#include "client/ui/table_layout.h"

#include <algorithm>

namespace ui {

void TableLayout::AddRow(int32_t height, const ColumnSet* columns) {
  rows_.push_back(Row{height, columns, std::vector<Cell>(columns->widths.size())});
}

void TableLayout::SetCell(Element* element, size_t column, int32_t span) {
  if (rows_.empty() || column >= rows_.back().cells.size()) return;
  rows_.back().cells[column] = Cell{element, span};
}

void TableLayout::Layout(Element*) {
  int32_t y = top_margin_;
  for (const Row& row : rows_) {
    const std::vector<int32_t>& widths = row.columns->widths;
    const int32_t spacing = row.columns->spacing;
    // The set may have lost columns since the row was added.
    const size_t columns = std::min(widths.size(), row.cells.size());
    int32_t x = left_margin_;
    for (size_t c = 0; c < columns;) {
      const Cell& cell = row.cells[c];
      // A span of at least 1 keeps c moving, so the loop ends. Cells covered by a wider one are
      // skipped, and their elements keep their bounds.
      const size_t span =
          std::min(static_cast<size_t>(std::max(cell.span, 1)), columns - c);
      int32_t width = 0;
      for (size_t i = c; i < c + span; ++i) width += widths[i];
      width += static_cast<int32_t>(span - 1) * spacing;
      if (Element* e = cell.element) {
        e->SetBounds(Rect{x, y + (row.height - e->height()) / 2, width, e->height()});
      }
      x += width + spacing;
      c += span;
    }
    y += row.height;
  }
}

}  // namespace ui
