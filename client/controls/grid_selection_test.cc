#include "client/controls/grid_selection.h"

#include <string>
#include <vector>

#include "client/controls/grid.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

// Rows named by letters: a row's id is its letter.
class LetterModel : public GridModel {
 public:
  bool HasRowIds() const override { return true; }
  uint64_t GetRowId(int32_t row) override { return static_cast<uint64_t>(rows_[row]); }
  void Show(const std::string& rows) {
    rows_ = rows;
    SetRowCount(static_cast<int32_t>(rows_.size()));
  }
  std::string Letters(const std::vector<int32_t>& positions) const {
    std::string letters;
    for (const int32_t row : positions) letters += rows_[row];
    return letters;
  }
  char At(int32_t row) const { return row >= 0 ? rows_[row] : '-'; }

 private:
  std::string rows_;
};

struct FollowCase {
  const char* what;
  const char* before;
  CellRange range;
  int32_t current_row;
  const char* after;
  // The chosen rows in the order they stand now, and the cursor's row ('-'
  // for none).
  const char* want_rows;
  char want_current;
  bool want_chosen_changed;
};

CellRange Cells(int32_t row, int32_t rows) { return CellRange{CellRange::kCells, row, 1, rows, 2}; }

const FollowCase kFollowCases[] = {
    {"a row removed above", "abcdef", Cells(2, 2), 2, "acdef", "cd", 'c', false},
    {"a row removed inside", "abcdef", Cells(1, 3), 1, "abdef", "bd", 'b', true},
    {"a row added above", "abcdef", Cells(2, 2), 2, "xabcdef", "cd", 'c', false},
    {"a row added inside", "abcdef", Cells(2, 2), 2, "abcxdef", "cd", 'c', false},
    {"a row added below", "abcdef", Cells(2, 2), 2, "abcdexf", "cd", 'c', false},
    {"sorted the other way", "abcdef", Cells(1, 2), 1, "fedcba", "cb", 'b', false},
    {"rebuilt as it was", "abcdef", Cells(1, 2), 2, "abcdef", "bc", 'c', false},
    {"rebuilt and sorted", "abcdef", Cells(1, 3), 3, "dafceb", "dcb", 'd', false},
    {"the cursor's row went: to the next chosen", "abcdef", Cells(1, 3), 2, "abdef", "bd", 'd',
     true},
    {"the cursor's row went last: to the last chosen", "abcdef", Cells(1, 2), 2, "abdef", "b", 'b',
     true},
    // The row that now stands where the chosen ones stood was chosen by
    // nobody: it does not become the selection.
    {"all chosen went, rows after them", "abcdef", Cells(2, 2), 2, "abef", "", '-', true},
    {"all chosen went, none after", "abcdef", Cells(4, 2), 4, "abcd", "", '-', true},
    {"every row went", "abcdef", Cells(0, 6), 0, "", "", '-', true},
    {"whole columns: a row added", "abcdef", CellRange{CellRange::kColumns, 0, 1, 0, 1}, 0,
     "axbcdef", "abcdef", 'a', false},
    {"everything: a row removed", "abcdef", CellRange{CellRange::kAll}, 0, "abdef", "abdef", 'a',
     true},
    {"whole rows: a row added inside", "abcdef", CellRange{CellRange::kRows, 1, 0, 3, 0}, 1,
     "abcxdyef", "bcd", 'b', false},
};

TEST(GridSelectionTest, FollowsItsRowsByTheirIds) {
  for (const FollowCase& c : kFollowCases) {
    SCOPED_TRACE(c.what);
    LetterModel model;
    model.Show(c.before);
    GridSelection selection;
    selection.Set(&model, c.range, c.current_row, 1);
    model.Show(c.after);
    const GridSelection::Change change = selection.Follow(&model);
    EXPECT_EQ(model.Letters(selection.Rows()), c.want_rows);
    EXPECT_EQ(model.At(selection.current_row()), c.want_current);
    EXPECT_EQ(change.chosen, c.want_chosen_changed);
    // The cursor stays inside the selection, on its column.
    if (c.want_current != '-') {
      EXPECT_TRUE(selection.Contains(selection.current_row(), 1));
      EXPECT_EQ(selection.current_column(), 1);
    } else {
      EXPECT_TRUE(selection.empty());
      EXPECT_EQ(selection.current_column(), -1);
    }
    // Rows not chosen are not in it, whatever the span.
    for (int32_t row = 0; row < model.row_count(); ++row)
      EXPECT_EQ(selection.ContainsRow(row),
                std::string(c.want_rows).find(model.At(row)) != std::string::npos)
          << "row " << row;
  }
}

// The span, the runs and the shape of a selection with a gap, and a
// selection that only moved.
TEST(GridSelectionTest, AGapSplitsTheRunsAndTheHandleGoes) {
  LetterModel model;
  model.Show("abcdef");
  GridSelection selection;
  selection.Set(&model, Cells(2, 2), 2, 1);
  EXPECT_TRUE(selection.IsBlock());
  model.Show("abcxdef");
  const GridSelection::Change change = selection.Follow(&model);
  EXPECT_TRUE(change.moved);
  EXPECT_FALSE(change.cursor_lost);
  EXPECT_FALSE(selection.IsBlock());
  const CellRange bounds = selection.Bounds(4);
  EXPECT_TRUE(bounds.Equals(Cells(2, 3))) << bounds.row << "+" << bounds.row_count;
  EXPECT_FALSE(selection.Contains(3, 1));
  EXPECT_FALSE(selection.Contains(2, 0));
  const std::vector<CellRange> runs = selection.Runs(4);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].Equals(Cells(2, 1)));
  EXPECT_TRUE(runs[1].Equals(Cells(4, 1)));
  // Nothing changed since: nothing to tell.
  const GridSelection::Change again = selection.Follow(&model);
  EXPECT_FALSE(again.moved || again.chosen || again.cursor_lost);
}

}  // namespace
}  // namespace ui
