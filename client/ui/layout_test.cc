/*
 * Checks two pieces of grid arithmetic: how TableLayout turns rows, spans and margins into element
 * bounds, and how CellRange tests and grows a range of cells. The layout tests hand the layout to
 * a plain Element and let its Layout call place the children. The range test works on plain
 * values.
 */
#include "client/ui/cell_range.h"
#include "client/ui/table_layout.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

TEST(TableLayoutTest, PlacesCellsBySpanAndCentresThem) {
  // With the left margin of 8 the columns start at x 8, 8 + 100 + 5 = 113 and 113 + 50 + 5 = 168;
  // a span of the first two is 100 + 5 + 50 = 155 wide.
  const TableLayout::ColumnSet columns{{100, 50, 30}, 5};
  struct Case {
    const char* name;
    size_t column;
    int32_t span;
    int32_t element_height;
    Rect expected;
  };
  const Case cases[] = {
      {"one column", 0, 1, 10, Rect{8, 4 + 5, 100, 10}},
      {"second column", 1, 1, 20, Rect{8 + 105, 4, 50, 20}},
      {"two columns", 0, 2, 20, Rect{8, 4, 155, 20}},
      {"span 0 counts as 1", 0, 0, 20, Rect{8, 4, 100, 20}},
      {"negative span counts as 1", 2, -3, 20, Rect{8 + 160, 4, 30, 20}},
      {"span past the end stops at the last column", 1, 5, 20, Rect{8 + 105, 4, 85, 20}},
      {"taller than the row: centred upwards, toward zero", 0, 1, 25, Rect{8, 4 - 2, 100, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Element form;
    auto* element = new Element;
    // The height alone matters here: the layout keeps it and replaces the rest, so the width of 1
    // must not survive.
    element->SetBounds(Rect{0, 0, 1, c.element_height});
    form.AddChild(element);
    auto layout = std::make_unique<TableLayout>(4, 8);
    layout->AddRow(20, &columns);
    layout->SetCell(element, c.column, c.span);
    form.SetLayout(std::move(layout));
    form.Layout();
    EXPECT_EQ(element->bounds(), c.expected);
  }
}

TEST(TableLayoutTest, RowsFollowEachOtherAndStrayCellsAreIgnored) {
  const TableLayout::ColumnSet columns{{40}, 0};
  Element form;
  auto* first = new Element;
  auto* second = new Element;
  form.AddChild(first);
  form.AddChild(second);
  first->SetBounds(Rect{0, 0, 1, 10});
  second->SetBounds(Rect{0, 0, 1, 10});
  auto layout = std::make_unique<TableLayout>(0, 0);
  layout->SetCell(first, 0);  // no row yet: nothing
  layout->AddRow(10, &columns);
  layout->SetCell(first, 0);
  layout->SetCell(second, 3);  // no such column: nothing
  layout->AddRow(30, &columns);
  layout->SetCell(second, 0);
  form.SetLayout(std::move(layout));
  form.Layout();
  EXPECT_EQ(first->bounds(), (Rect{0, 0, 40, 10}));
  // The second row starts at y 10, and (30 - 10) / 2 = 10 more centres the element in it.
  EXPECT_EQ(second->bounds(), (Rect{0, 10 + 10, 40, 10}));
}

TEST(CellRangeTest, ContainsEqualsAndIncludes) {
  CellRange block;
  block.SetCells(2, 3, 2, 2);
  CellRange rows;
  rows.SetRows(5, 1);
  CellRange all;
  all.SetAll();
  // The fields are kind, row, column, row count and column count, so this covers columns 4 to 6.
  CellRange columns{CellRange::kColumns, 0, 4, 0, 3};

  EXPECT_TRUE(block.Contains(3, 4));
  EXPECT_FALSE(block.Contains(4, 4));
  EXPECT_TRUE(rows.Contains(5, 1000));
  EXPECT_TRUE(all.Contains(-1, -1));
  EXPECT_TRUE(columns.Contains(99, 6));
  EXPECT_FALSE(columns.Contains(0, 7));

  CellRange other_rows{CellRange::kRows, 5, 9, 1, 9};  // unused fields differ
  EXPECT_TRUE(rows.Equals(other_rows));
  EXPECT_FALSE(block.Equals(rows));

  struct Case {
    const char* name;
    CellRange start;
    int32_t row, column;
    CellRange expected;
  };
  // Growing keeps the far edge: the block of rows 2 to 3 and columns 3 to 4, taken to (0, 1),
  // becomes rows 0 to 3 and columns 1 to 4, four of each.
  const Case cases[] = {
      {"empty block becomes the cell", CellRange{CellRange::kCells, 7, 7, 0, 3}, 1, 2,
       CellRange{CellRange::kCells, 1, 2, 1, 1}},
      {"block grows up and left", block, 0, 1, CellRange{CellRange::kCells, 0, 1, 4, 4}},
      {"block grows down and right", block, 6, 9, CellRange{CellRange::kCells, 2, 3, 5, 7}},
      {"rows ignore the column", rows, 7, 50, CellRange{CellRange::kRows, 5, 0, 3, 0}},
      {"columns ignore the row", columns, 50, 2, CellRange{CellRange::kColumns, 0, 2, 0, 5}},
      {"all stays all", all, 3, 3, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellRange range = c.start;
    range.Include(c.row, c.column);
    // Compared field by field, because Equals passes over fields the kind does not use and would
    // miss a stray change to them.
    EXPECT_EQ(range.kind, c.expected.kind);
    EXPECT_EQ(range.row, c.expected.row);
    EXPECT_EQ(range.column, c.expected.column);
    EXPECT_EQ(range.row_count, c.expected.row_count);
    EXPECT_EQ(range.column_count, c.expected.column_count);
  }
}

}  // namespace
}  // namespace ui
