// A layout of forms: rows of cells over column sets. Each row has a height
// and a column set (widths and a spacing, owned by the caller, which may
// share one set between rows); a cell holds an element (or none) and a span
// of columns. The element keeps its height and is centred vertically in its
// row; it gets the width of the columns it spans and the spacings between
// them. Rows follow each other without spacing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/ui/element.h"

namespace ui {

class TableLayout : public LayoutDelegate {
 public:
  struct ColumnSet {
    std::vector<int32_t> widths;
    int32_t spacing = 0;
  };

  TableLayout(int32_t top_margin, int32_t left_margin)
      : top_margin_(top_margin), left_margin_(left_margin) {}

  // Appends a row with an empty cell for each column of the set, which
  // must outlive the layout.
  void AddRow(int32_t height, const ColumnSet* columns);
  // Fills a cell of the last row. A span below 1 counts as 1; a span past
  // the last column stops there. A column past the set, or no row yet,
  // changes nothing.
  void SetCell(Element* element, size_t column, int32_t span = 1);

  void Layout(Element* element) override;

 private:
  struct Cell {
    Element* element = nullptr;
    int32_t span = 1;
  };
  struct Row {
    int32_t height;
    const ColumnSet* columns;
    std::vector<Cell> cells;
  };

  int32_t top_margin_;
  int32_t left_margin_;
  std::vector<Row> rows_;
};

}  // namespace ui
