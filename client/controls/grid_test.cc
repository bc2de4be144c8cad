#include "client/controls/grid.h"

#include <string>
#include <vector>

#include "client/controls/key_state.h"
#include "client/controls/object_rows_model.h"
#include "client/ui/key_codes.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

class TextModel : public GridModel {
 public:
  void GetCell(GridCellInfo& info) override {
    info.text = "r" + std::to_string(info.row) + "c" + std::to_string(info.column);
  }
};

// A windowless editor: keeps its text, records what the grid asks of it.
class FakeEditor : public Element, public CellEditor {
 public:
  explicit FakeEditor(std::string text) : text_(std::move(text)) {}
  std::string GetEditText() override { return text_; }
  void SetEditFont(const FontRef&) override {}
  void SetEditorListener(CellEditorListener* listener) override { listener_ = listener; }
  void SelectAllText() override { all_selected_ = true; }
  void TypeCharacter(uint32_t c) override {
    if (all_selected_) text_.clear();
    all_selected_ = false;
    text_ += static_cast<char>(c);
  }
  CellEditorListener* listener() const { return listener_; }
  void set_text(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
  CellEditorListener* listener_ = nullptr;
  bool all_selected_ = false;
};

class RecordingDelegate : public GridDelegate {
 public:
  bool CanEdit(GridElement*, int32_t, int32_t) override { return editable; }
  bool CanSelect(GridElement*, const CellRange& range) override {
    return !(veto_row >= 0 && range.Contains(veto_row, range.column));
  }
  void OnSelectionChanged(GridElement*) override { ++selection_changes; }
  void OnFill(GridElement*, const CellRange& source, const CellRange& target) override {
    fills.push_back({source, target});
  }
  bool CommitEdit(GridElement*, int32_t row, int32_t column, const std::string& text) override {
    commits.push_back(std::to_string(row) + "," + std::to_string(column) + "=" + text);
    return accept;
  }
  Element* CreateEditor(GridElement* grid, int32_t row, int32_t column) override {
    return new FakeEditor(grid->model()->GetCellText(row, column));
  }

  bool editable = true;
  bool accept = true;
  int32_t veto_row = -1;
  int selection_changes = 0;
  std::vector<std::pair<CellRange, CellRange>> fills;
  std::vector<std::string> commits;
};

// Which modifier keys the test holds.
struct GridHeldKeys {
  static inline bool shift = false;
  static inline bool control = false;
  static bool Source(uint32_t key) {
    return (key == kKeyShift && shift) || (key == kKeyControl && control);
  }
};

// A grid of 100 rows and 4 columns of 50 pixels whose body is 285 x 170
// (10 rows of 17 pixels), under the column header.
class GridTest : public testing::Test {
 protected:
  void SetUp() override {
    old_source_ = SetKeyStateSource(&GridHeldKeys::Source);
    GridHeldKeys::shift = GridHeldKeys::control = false;
    model_.SetRowCount(100);
    grid_.SetModel(&model_);
    grid_.SetDelegate(&delegate_);
    grid_.SetColumnCount(4, 50);
    grid_.SetBounds(Rect{0, 0, 300, 17 + 170});
  }
  void TearDown() override { SetKeyStateSource(old_source_); }

  GridBodyElement* body() { return grid_.body(); }
  // The middle of a cell in body coordinates.
  Point CellPoint(int32_t row, int32_t column) {
    return Point{column * 50 + 25, (row - grid_.first_visible_row()) * 17 + 8};
  }
  void Click(int32_t row, int32_t column, uint32_t flags = kLeftButton) {
    const Point p = CellPoint(row, column);
    if (body()->OnMouseDown(MouseEvent{MouseEvent::kDown, p.x, p.y, flags}))
      body()->OnMouseUp(MouseEvent{MouseEvent::kUp, p.x, p.y, flags});
  }
  static CellRange Cells(int32_t row, int32_t column, int32_t rows, int32_t columns) {
    return CellRange{CellRange::kCells, row, column, rows, columns};
  }

  KeyStateSource old_source_ = nullptr;
  TextModel model_;
  RecordingDelegate delegate_;
  GridElement grid_;
};

void ExpectRange(const CellRange& got, const CellRange& want, const std::string& what) {
  EXPECT_TRUE(got.Equals(want)) << what << ": got kind " << got.kind << " " << got.row << ","
                                << got.column << " " << got.row_count << "x" << got.column_count;
}

TEST_F(GridTest, TheScrollRangeIsOneRowTallerThanTheRows) {
  model_.SetRowCount(10);
  Size content, page, page_step, line_step;
  grid_.GetScrollMetrics(&content, &page, &page_step, &line_step);
  EXPECT_EQ(content, (Size{200, 187}));
  EXPECT_EQ(page, (Size{body()->width(), 170}));
  EXPECT_EQ(line_step, (Size{0, 17}));
  // 100 rows: the vertical bar pages by whole rows.
  model_.SetRowCount(100);
  EXPECT_TRUE(grid_.vertical_bar()->visible());
  EXPECT_FALSE(grid_.horizontal_bar()->visible());
  EXPECT_EQ(grid_.vertical_bar()->page_step(), 170);
  EXPECT_EQ(body()->height(), 170);
}

TEST_F(GridTest, KeysMoveTheSelection) {
  struct Case {
    const char* what;
    CellRange start;
    bool shift, control, row_select;
    uint32_t key;
    CellRange want;
    int32_t want_row, want_column;
  };
  const CellRange one = Cells(5, 1, 1, 1);
  const Case cases[] = {
      {"down", one, false, false, false, kKeyDown, Cells(6, 1, 1, 1), 6, 1},
      {"page down", one, false, false, false, kKeyNext, Cells(15, 1, 1, 1), 15, 1},
      {"page up stops at 0", one, false, false, false, kKeyPrior, Cells(0, 1, 1, 1), 0, 1},
      {"ctrl down", one, false, true, false, kKeyDown, Cells(99, 1, 1, 1), 99, 1},
      {"ctrl up", one, false, true, false, kKeyUp, Cells(0, 1, 1, 1), 0, 1},
      {"ctrl left", one, false, true, false, kKeyLeft, Cells(5, 0, 1, 1), 5, 0},
      {"ctrl right", one, false, true, false, kKeyRight, Cells(5, 3, 1, 1), 5, 3},
      {"right at the edge", Cells(5, 3, 1, 1), false, false, false, kKeyRight, Cells(5, 3, 1, 1), 5, 3},
      {"end", one, false, false, false, kKeyEnd, Cells(99, 1, 1, 1), 99, 1},
      {"home", one, false, false, false, kKeyHome, Cells(0, 1, 1, 1), 0, 1},
      // Shift moves the far corner, the anchor stays.
      {"shift down from a block", Cells(5, 1, 2, 2), true, false, false, kKeyDown,
       Cells(5, 1, 3, 2), 5, 1},
      {"shift up from one cell", one, true, false, false, kKeyUp, Cells(4, 1, 2, 1), 5, 1},
      {"shift ctrl end", one, true, false, false, kKeyEnd, Cells(5, 1, 95, 1), 5, 1},
      // Whole rows.
      {"row mode down", CellRange{CellRange::kRows, 5, 0, 1, 0}, false, false, true, kKeyDown,
       CellRange{CellRange::kRows, 6, 0, 1, 0}, 6, 0},
      {"row mode page down", CellRange{CellRange::kRows, 5, 0, 1, 0}, false, false, true, kKeyNext,
       CellRange{CellRange::kRows, 15, 0, 1, 0}, 15, 0},
  };
  for (const Case& c : cases) {
    grid_.SetRowSelect(c.row_select);
    ASSERT_TRUE(grid_.SetSelection(c.start, false)) << c.what;
    GridHeldKeys::shift = c.shift;
    GridHeldKeys::control = c.control;
    EXPECT_TRUE(body()->OnKeyDown(c.key)) << c.what;
    ExpectRange(body()->selection(), c.want, c.what);
    EXPECT_EQ(grid_.GetCurrentRow(), c.want_row) << c.what;
    EXPECT_EQ(grid_.GetCurrentColumn(), c.want_column) << c.what;
  }
  GridHeldKeys::shift = GridHeldKeys::control = false;
  EXPECT_FALSE(body()->OnKeyDown(kKeyA));
}

TEST_F(GridTest, MovesScrollTheCurrentCellIntoView) {
  grid_.SelectCell(5, 0, false);
  body()->OnKeyDown(kKeyNext);
  body()->OnKeyDown(kKeyNext);  // row 25
  EXPECT_LE(grid_.first_visible_row(), 25);
  EXPECT_GE(grid_.first_visible_row() + 10, 25);
  GridHeldKeys::control = true;
  body()->OnKeyDown(kKeyDown);
  // Row 99 (at 1683) and 3 pixels below it end the page: (1703 - 170) / 17.
  EXPECT_EQ(grid_.vertical_bar()->position(), 1533);
  EXPECT_EQ(grid_.first_visible_row(), 90);
  EXPECT_EQ(grid_.vertical_bar()->max_position(), 1717 - 170);
}

TEST_F(GridTest, RefusedSelectionsChangeNothing) {
  ASSERT_TRUE(grid_.SelectCell(3, 2, false));
  delegate_.veto_row = 7;
  const int changes = delegate_.selection_changes;
  struct Case {
    const char* what;
    CellRange range;
  };
  const Case cases[] = {
      {"past the rows", Cells(99, 0, 2, 1)},
      {"past the columns", Cells(0, 3, 1, 2)},
      {"negative row", Cells(-1, 0, 1, 1)},
      {"rows past the end", CellRange{CellRange::kRows, 100, 0, 1, 0}},
      {"columns past the end", CellRange{CellRange::kColumns, 0, 4, 0, 1}},
      {"vetoed", Cells(7, 0, 1, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(grid_.SetSelection(c.range, true)) << c.what;
    ExpectRange(body()->selection(), Cells(3, 2, 1, 1), c.what);
    EXPECT_EQ(grid_.GetCurrentRow(), 3) << c.what;
  }
  EXPECT_EQ(delegate_.selection_changes, changes);
  EXPECT_EQ(grid_.vertical_bar()->position(), 0);
}

TEST_F(GridTest, AnEmptyRangeClearsTheCurrentCellAndTheHighlights) {
  ASSERT_TRUE(grid_.SetSelection(Cells(2, 1, 3, 2), false));
  EXPECT_EQ(grid_.column_header()->highlight_first(), 1);
  EXPECT_EQ(grid_.column_header()->highlight_count(), 2);
  EXPECT_EQ(grid_.row_header()->highlight_first(), 2);
  EXPECT_EQ(grid_.row_header()->highlight_count(), 3);
  ASSERT_TRUE(grid_.SetSelection(Cells(4, 1, 0, 5), false));
  EXPECT_EQ(grid_.GetCurrentRow(), -1);
  EXPECT_EQ(grid_.GetCurrentColumn(), -1);
  EXPECT_EQ(grid_.column_header()->highlight_count(), 0);
  EXPECT_EQ(grid_.row_header()->highlight_count(), 0);
  EXPECT_FALSE(grid_.IsSelected(4, 1));
  // Typing on an empty selection does nothing.
  EXPECT_FALSE(body()->OnChar('x'));
  EXPECT_FALSE(grid_.IsEditing());
}

TEST_F(GridTest, WholeRowModeSelectsRowsOnly) {
  grid_.SetRowSelect(true);
  EXPECT_FALSE(grid_.column_header()->selects());
  ASSERT_TRUE(grid_.SetSelection(Cells(3, 2, 2, 1), true));
  ExpectRange(body()->selection(), CellRange{CellRange::kRows, 3, 0, 2, 0}, "cells");
  EXPECT_EQ(grid_.column_header()->highlight_count(), 0);
  // The column header selects nothing; the corner takes all rows.
  grid_.OnHeaderSelect(grid_.column_header(), 1, 1);
  ExpectRange(body()->selection(), CellRange{CellRange::kRows, 3, 0, 2, 0}, "column header");
  grid_.corner()->OnMouseDown(MouseEvent{MouseEvent::kDown, 1, 1, kLeftButton});
  ExpectRange(body()->selection(), CellRange{CellRange::kRows, 0, 0, 100, 0}, "corner");
  // Selections never scroll in this mode.
  ASSERT_TRUE(grid_.SetSelection(Cells(80, 0, 1, 1), true));
  EXPECT_EQ(grid_.vertical_bar()->position(), 0);
}

TEST_F(GridTest, MouseSelectsAndDragsFromTheAnchor) {
  Point p = CellPoint(2, 1);
  ASSERT_TRUE(body()->OnMouseDown(MouseEvent{MouseEvent::kDown, p.x, p.y, kLeftButton}));
  EXPECT_EQ(body()->mouse_mode(), GridBodyElement::kSelecting);
  const Point to = CellPoint(4, 3);
  body()->OnMouseDrag(MouseEvent{MouseEvent::kDrag, to.x, to.y, kLeftButton, p.x, p.y});
  ExpectRange(body()->selection(), Cells(2, 1, 3, 3), "drag");
  const int changes = delegate_.selection_changes;
  body()->OnMouseUp(MouseEvent{MouseEvent::kUp, to.x, to.y, kLeftButton});
  EXPECT_EQ(delegate_.selection_changes, changes + 1);  // told once more at the release
  EXPECT_EQ(body()->mouse_mode(), GridBodyElement::kIdle);
  // A press below the last row selects nothing and takes nothing.
  model_.SetRowCount(3);
  EXPECT_TRUE(body()->OnMouseDown(MouseEvent{MouseEvent::kDown, 10, 160, kLeftButton}));
  EXPECT_EQ(body()->mouse_mode(), GridBodyElement::kIdle);
}

TEST_F(GridTest, TheFillHandleDragReportsSourceAndTarget) {
  grid_.SetFlag(GridElement::kFillHandle, true);
  ASSERT_TRUE(grid_.SetSelection(Cells(2, 1, 2, 1), false));
  Rect rect;
  ASSERT_TRUE(body()->GetRangeRect(body()->selection(), &rect));
  // The hit square starts 2 pixels left of and above the corner.
  const Point handle{rect.right() - 2, rect.bottom() - 2};
  EXPECT_EQ(body()->GetCursor(handle.x, handle.y), Cursor::kFillHandle);
  EXPECT_NE(body()->GetCursor(rect.right() - 3, rect.bottom() - 3), Cursor::kFillHandle);
  ASSERT_TRUE(body()->OnMouseDown(MouseEvent{MouseEvent::kDown, handle.x, handle.y, kLeftButton}));
  EXPECT_EQ(body()->mouse_mode(), GridBodyElement::kFilling);
  const Point to = CellPoint(6, 1);
  body()->OnMouseDrag(MouseEvent{MouseEvent::kDrag, to.x, to.y, kLeftButton, handle.x, handle.y});
  ExpectRange(body()->fill_target(), Cells(2, 1, 5, 1), "target");
  body()->OnMouseUp(MouseEvent{MouseEvent::kUp, to.x, to.y, kLeftButton});
  ASSERT_EQ(delegate_.fills.size(), 1u);
  ExpectRange(delegate_.fills[0].first, Cells(2, 1, 2, 1), "source");
  ExpectRange(delegate_.fills[0].second, Cells(2, 1, 5, 1), "target");
  // Released over the selection itself: no fill.
  ASSERT_TRUE(body()->OnMouseDown(MouseEvent{MouseEvent::kDown, handle.x, handle.y, kLeftButton}));
  body()->OnMouseUp(MouseEvent{MouseEvent::kUp, handle.x, handle.y, kLeftButton});
  EXPECT_EQ(delegate_.fills.size(), 1u);
}

TEST_F(GridTest, EditingCommitsThroughTheDelegate) {
  ASSERT_TRUE(grid_.SelectCell(3, 2, false));
  // A typed letter opens the editor with that letter as its whole text.
  ASSERT_TRUE(body()->OnChar('q'));
  ASSERT_TRUE(grid_.IsEditing());
  auto* editor = dynamic_cast<FakeEditor*>(grid_.editor());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetEditText(), "q");
  EXPECT_EQ(editor->listener(), body());
  EXPECT_EQ(editor->bounds(), (Rect{101, 52, 47, 14}));
  // While editing only Up and Down move; other keys are the editor's.
  EXPECT_FALSE(body()->OnKeyDown(kKeyRight));
  // A refused commit keeps the editor and its text.
  delegate_.accept = false;
  EXPECT_FALSE(grid_.EndEdit(true));
  EXPECT_TRUE(grid_.IsEditing());
  body()->OnKeyDown(kKeyDown);
  EXPECT_EQ(grid_.GetCurrentRow(), 3);
  // Accepted: Down commits and moves.
  delegate_.accept = true;
  EXPECT_TRUE(body()->OnKeyDown(kKeyDown));
  EXPECT_FALSE(grid_.IsEditing());
  EXPECT_EQ(grid_.GetCurrentRow(), 4);
  EXPECT_EQ(delegate_.commits,
            (std::vector<std::string>{"3,2=q", "3,2=q", "3,2=q"}));
  // Escape's path: closing without commit asks nobody.
  ASSERT_TRUE(grid_.BeginEdit(4, 0));
  EXPECT_EQ(grid_.GetCurrentColumn(), 0);
  EXPECT_TRUE(grid_.EndEdit(false));
  EXPECT_EQ(delegate_.commits.size(), 3u);
  // Not editable: nothing opens.
  delegate_.editable = false;
  EXPECT_FALSE(grid_.BeginEdit(4, 0));
  EXPECT_FALSE(body()->OnChar('z'));
}

TEST_F(GridTest, ResizingAColumnCommitsTheEditorFirst) {
  ASSERT_TRUE(grid_.BeginEdit(1, 1));
  delegate_.accept = false;
  grid_.column_axis()->SetSize(0, 80);
  EXPECT_TRUE(grid_.IsEditing());  // refused: stays open ...
  EXPECT_EQ(grid_.columns()[0].width, 80);  // ... and the width still changes
  delegate_.accept = true;
  grid_.column_axis()->SetSize(0, 90);
  EXPECT_FALSE(grid_.IsEditing());
  EXPECT_EQ(delegate_.commits.size(), 2u);
}

// Rows here are places (the model's default ids): rows gone from the end
// take what was chosen there, and only that.
TEST_F(GridTest, RowsGoneFromTheEndLeaveTheSelection) {
  // The cursor's row gone, with none in its place: the editor closes
  // without a commit and nothing is selected.
  ASSERT_TRUE(grid_.BeginEdit(50, 1));
  model_.SetRowCount(40);
  EXPECT_FALSE(grid_.IsEditing());
  EXPECT_TRUE(delegate_.commits.empty());
  EXPECT_EQ(grid_.GetCurrentRow(), -1);
  EXPECT_TRUE(grid_.GetSelectedRows().empty());
  // Part of a block gone: the cursor and the rows left stay.
  ASSERT_TRUE(grid_.SetSelection(Cells(10, 0, 20, 1), false));
  model_.SetRowCount(20);
  EXPECT_EQ(grid_.GetCurrentRow(), 10);
  ExpectRange(grid_.GetSelection(), Cells(10, 0, 10, 1), "what is left");
  EXPECT_EQ(grid_.row_header()->highlight_count(), 10);
  // Columns going away take the selection.
  ASSERT_TRUE(grid_.SetSelection(Cells(1, 2, 1, 2), false));
  grid_.SetColumnCount(3, 50);
  EXPECT_EQ(grid_.GetCurrentColumn(), -1);
  // A change that keeps it inside keeps it.
  ASSERT_TRUE(grid_.SelectCell(2, 1, false));
  model_.SetRowCount(10);
  EXPECT_EQ(grid_.GetCurrentRow(), 2);
}

// Rows that are objects (ids of their own): the selection, the cursor and an
// open editor stay on them as rows come and go around them; the delegate
// hears only of a change of what is chosen.
TEST_F(GridTest, TheSelectionAndTheEditorStayOnTheirObjects) {
  ObjectRowsModel objects;
  objects.Show({10, 20, 30, 40, 50});
  grid_.SetModel(&objects);
  grid_.SetFlag(GridElement::kFillHandle, true);
  ASSERT_TRUE(grid_.SetSelection(Cells(1, 1, 2, 1), false));
  const int told = delegate_.selection_changes;
  // One added above: all of it moves down with its rows, unheard of.
  objects.Show({5, 10, 20, 30, 40, 50});
  EXPECT_EQ(grid_.GetSelectedRows(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(grid_.GetCurrentRow(), 2);
  EXPECT_EQ(grid_.row_header()->highlight_first(), 2);
  EXPECT_EQ(delegate_.selection_changes, told);
  // One added inside is not chosen, and a selection with a gap has no fill
  // handle.
  objects.Show({5, 10, 20, 25, 30, 40, 50});
  EXPECT_EQ(grid_.GetSelectedRows(), (std::vector<int32_t>{2, 4}));
  EXPECT_FALSE(grid_.IsSelected(3, 1));
  EXPECT_TRUE(grid_.IsSelected(4, 1));
  Rect rect;
  ASSERT_TRUE(body()->GetRangeRect(grid_.GetSelection(), &rect));
  EXPECT_NE(body()->GetCursor(rect.right() - 2, rect.bottom() - 2), Cursor::kFillHandle);
  EXPECT_EQ(delegate_.selection_changes, told);
  // An editor moves with its row, and closes without a commit when the row
  // goes; nothing is chosen then, not the object that took its place.
  ASSERT_TRUE(grid_.SelectCell(2, 1, false));
  ASSERT_TRUE(grid_.BeginEdit(2, 1));
  const Rect at = grid_.editor()->bounds();
  objects.Show({1, 5, 10, 20, 25, 30, 40, 50});
  ASSERT_TRUE(grid_.IsEditing());
  EXPECT_EQ(grid_.editor()->bounds(), (Rect{at.x, at.y + 17, at.width, at.height}));
  const int before_gone = delegate_.selection_changes;
  objects.Show({1, 5, 10, 25, 30, 40, 50});
  EXPECT_FALSE(grid_.IsEditing());
  EXPECT_TRUE(delegate_.commits.empty());
  EXPECT_EQ(grid_.GetCurrentRow(), -1);
  EXPECT_TRUE(grid_.GetSelectedRows().empty());
  EXPECT_EQ(delegate_.selection_changes, before_gone + 1);
  grid_.SetModel(&model_);
}

TEST_F(GridTest, ColumnOperationsOutsideTheColumnsDoNothing) {
  grid_.SetColumnWidth(-1, 10);
  grid_.SetColumnWidth(4, 10);
  for (const GridColumn& c : grid_.columns()) EXPECT_EQ(c.width, 50);
  grid_.SetColumnWidth(2, 70);
  EXPECT_EQ(grid_.columns()[2].width, 70);
  EXPECT_EQ(body()->ColumnAt(100 + 69), 2);
  EXPECT_EQ(body()->ColumnAt(100 + 70), 3);
  EXPECT_EQ(body()->ColumnAt(10000), -1);
}

TEST_F(GridTest, HeaderDragsSelectColumnsAndRows) {
  GridHeaderElement* header = grid_.column_header();
  ASSERT_TRUE(header->OnMouseDown(MouseEvent{MouseEvent::kDown, 60, 5, kLeftButton}));
  header->OnMouseDrag(MouseEvent{MouseEvent::kDrag, 10, 5, kLeftButton, 60, 5});
  header->OnMouseUp(MouseEvent{MouseEvent::kUp, 10, 5, kLeftButton});
  ExpectRange(body()->selection(), CellRange{CellRange::kColumns, 0, 0, 0, 2}, "columns");
  ExpectRange(grid_.GetSelection(), CellRange{CellRange::kColumns, 0, 0, 100, 2}, "resolved");
  // A press on a border resizes that column.
  ASSERT_TRUE(header->OnMouseDown(MouseEvent{MouseEvent::kDown, 101, 5, kLeftButton}));
  header->OnMouseDrag(MouseEvent{MouseEvent::kDrag, 131, 5, kLeftButton, 101, 5});
  header->OnMouseUp(MouseEvent{MouseEvent::kUp, 131, 5, kLeftButton});
  EXPECT_EQ(grid_.columns()[1].width, 81);
}

TEST(ListGridTest, SelectsWholeRowsWithoutLinesInTallerRows) {
  TextModel model;
  model.SetRowCount(20);
  ListGridElement list;
  list.SetModel(&model);
  list.SetColumnCount(2, 100);
  list.SetBounds(Rect{0, 0, 300, 200});
  EXPECT_TRUE(list.row_select());
  EXPECT_EQ(list.flags() & GridElement::kGridLines, 0u);
  EXPECT_EQ(list.row_height(), 19);
  EXPECT_FALSE(list.column_header()->selects());
  // A click on a cell selects its row; keys move whole rows.
  const int32_t y = 3 * 19 + 5;
  ASSERT_TRUE(list.body()->OnMouseDown(MouseEvent{MouseEvent::kDown, 150, y, kLeftButton}));
  list.body()->OnMouseUp(MouseEvent{MouseEvent::kUp, 150, y, kLeftButton});
  ExpectRange(list.body()->selection(), CellRange{CellRange::kRows, 3, 0, 1, 0}, "click");
  EXPECT_EQ(list.body()->GetCursor(150, y), Cursor::kArrow);
  list.SetModel(nullptr);
}

}  // namespace
}  // namespace ui
