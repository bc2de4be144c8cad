// GridElement, the table control: a model's rows and columns with a column
// header, a row header and a corner, cell selection (cells, whole rows,
// whole columns, everything), keyboard and mouse navigation, in-place
// editing and a fill handle. Views do not subclass it: they give it a
// GridModel (rows, cell texts and colours, row titles, tooltips) and a
// GridDelegate (column titles, editing, selection veto and notification,
// cell painting, menus, keys), set its columns and flags and read its
// selection. ListGridElement is the grid set up for lists: whole-row
// selection, no grid lines, taller rows.
//
// Rows scroll by whole rows: the first visible row is the vertical
// position / row height; columns scroll by pixels.
//
// The selection and the cursor hold their rows by the ids the model gives
// (GridSelection): they stay on the same objects when rows come, go or move,
// as long as the model tells of every such change (NotifyChanged, or
// SetRowCount with another count). Views read the chosen rows in one place,
// GetSelectedRows.
//
// Ownership: the grid owns its parts, axes and selection painter, and the
// open cell editor; the model and the delegate belong to the view and
// outlive the grid (or are taken away first).
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/grid_selection.h"
#include "client/controls/scroll_view.h"
#include "client/ui/cell_range.h"
#include "client/ui/element.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"

namespace ui {

class GridBodyElement;
class GridElement;
class GridHeaderElement;
class GridCornerElement;
class GridModel;

struct GridColumn {
  enum Alignment : int32_t { kLeft = 0, kRight = 1, kCenter = 2 };
  int32_t model_index = 0;
  std::string title;
  int32_t width = 0;
  int32_t alignment = kLeft;
};

// What the model tells of one cell.
struct GridCellInfo {
  int32_t row = 0;
  int32_t column = 0;  // the model column index
  std::string text;
  Color text_color = kBlack;
  Color background = kWhite;
};

class GridModelObserver {
 public:
  virtual ~GridModelObserver() = default;
  virtual void OnModelChanged(GridModel* model) = 0;
  virtual void OnCellsChanged(GridModel* model, const CellRange& range) = 0;
};

class GridModel {
 public:
  GridModel() = default;
  virtual ~GridModel() = default;
  GridModel(const GridModel&) = delete;
  GridModel& operator=(const GridModel&) = delete;

  // Default: the row number counted from 1.
  virtual std::string GetRowTitle(int32_t row);
  // Rows that stand for objects: each has an id of its own (GetRowId),
  // which the grid's selection and cursor follow when the rows change.
  // Default: none, the rows are places and the selection keeps their
  // positions.
  virtual bool HasRowIds() const;
  // The object the row stands for, one id per object among the rows.
  // Default: the row's position.
  virtual uint64_t GetRowId(int32_t row);
  // Fills text and colours of the cell named by info.row and info.column.
  virtual void GetCell(GridCellInfo& info);
  virtual std::u16string GetTooltip(int32_t row, int32_t column);

  int32_t row_count() const { return row_count_; }
  // Tells the observers when the count changed.
  void SetRowCount(int32_t count);
  // After rows changed, moved or were sorted: the grid lays out, and finds
  // its selection again.
  void NotifyChanged();
  void NotifyCellsChanged(const CellRange& range);
  std::string GetCellText(int32_t row, int32_t column);

  void AddObserver(GridModelObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.AddObserver(observer);
  }
  void RemoveObserver(GridModelObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.RemoveObserver(observer);
  }

 private:
  int32_t row_count_ = 0;
  base::ObserverList<GridModelObserver> observers_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class GridDelegate {
 public:
  virtual ~GridDelegate() = default;
  virtual bool CanEdit(GridElement* grid, int32_t row, int32_t column);
  // False vetoes the new selection.
  virtual bool CanSelect(GridElement* grid, const CellRange& range);
  virtual void OnSelectionChanged(GridElement* grid);
  virtual void OnFill(GridElement* grid, const CellRange& source, const CellRange& target);
  // False refuses the text; the editor stays open.
  virtual bool CommitEdit(GridElement* grid, int32_t row, int32_t column, const std::string& text);
  // After an accepted commit, the editor gone: the delegate may move the
  // cursor.
  virtual void OnEditCommitted(GridElement* grid, int32_t row, int32_t column);
  // The editor, owned by the grid from then on; null cancels. Default: the
  // grid's CreateCellEditor.
  virtual Element* CreateEditor(GridElement* grid, int32_t row, int32_t column);
  // True when it painted the cell itself.
  virtual bool PaintCell(GridElement* grid, Canvas& canvas, int32_t row, int32_t column,
                         const Rect& rect);
  virtual std::string GetColumnTitle(GridElement* grid, int32_t column);
  virtual bool OnDoubleClick();
  virtual void OnContextMenu(int32_t screen_x, int32_t screen_y);
  virtual bool OnKeyDown(GridElement* grid, uint32_t key);
  virtual void OnColumnClick(GridElement* grid, int32_t column);
};

class GridAxis;
class GridAxisObserver {
 public:
  virtual ~GridAxisObserver() = default;
  virtual void OnSizeChanged(GridAxis* axis, int32_t index, int32_t size) = 0;
};

// One axis of the grid as the headers and the body read it.
class GridAxis {
 public:
  enum Orientation : uint8_t { kColumns = 0, kRows = 1 };
  explicit GridAxis(uint8_t orientation) : orientation_(orientation) {}
  virtual ~GridAxis() = default;
  virtual int32_t Count() = 0;
  virtual int32_t Size(int32_t index) = 0;
  virtual std::string Title(int32_t index) = 0;
  virtual void SetSize(int32_t index, int32_t size) = 0;
  uint8_t orientation() const { return orientation_; }
  void AddObserver(GridAxisObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.AddObserver(observer);
  }
  void RemoveObserver(GridAxisObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.RemoveObserver(observer);
  }

 protected:
  base::ObserverList<GridAxisObserver> observers_;

 private:
  uint8_t orientation_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class GridSelectionPainter {
 public:
  virtual ~GridSelectionPainter() = default;
  virtual void PaintSelectedRows(GridElement* grid, Canvas& canvas, const CellRange& selection,
                                 const Rect& rect) = 0;
  virtual void PaintSelectionFrame(GridElement* grid, Canvas& canvas,
                                   const CellRange& selection, const Rect& rect) = 0;
};

// The editor listener: what an in-place editor calls to close itself.
class CellEditorListener {
 public:
  virtual ~CellEditorListener() = default;
  // Closes the editor, asking the delegate first when commit is set. The
  // editor may be deleted before this returns.
  virtual void EndEdit(bool commit) = 0;
};

// What the grid needs of an in-place editor element beyond Element.
class CellEditor {
 public:
  virtual ~CellEditor() = default;
  virtual std::string GetEditText() = 0;
  virtual void SetEditFont(const FontRef& font) = 0;
  virtual void SetEditorListener(CellEditorListener* listener) = 0;
  virtual void SelectAllText() = 0;
  // Types a character as if the user had pressed its key.
  virtual void TypeCharacter(uint32_t character) = 0;
  // The list modes: 0 free text, 1 free text with a list of suggestions,
  // 2 a choice from the list. An editor without a list ignores both.
  virtual void SetEditMode(int32_t) {}
  virtual void AddSuggestion(const std::string&) {}
};

// Makes the default editor (an element that is also a CellEditor) with a
// text. The toolkit layer installs it; without one the grid edits nothing.
using CellEditorFactory = Element* (*)(const std::string& text);
CellEditorFactory SetCellEditorFactory(CellEditorFactory factory);

class GridElement : public ScrollViewElement,
                    public GridModelObserver,
                    public GridAxisObserver {
 public:
  enum Flags : uint32_t {
    kColumnHeader = 0x001,
    kRowHeader = 0x002,
    kGridLines = 0x004,
    kFillHandle = 0x020,
    kRowSelect = 0x100,
  };
  static constexpr uint32_t kDefaultFlags = 0x45;

  GridElement();
  ~GridElement() override;

  void SetModel(GridModel* model);
  GridModel* model() const { return model_; }
  void SetDelegate(GridDelegate* delegate);
  GridDelegate* delegate() const { return delegate_; }
  void SetFont(const FontRef& font);
  FontRef GetFont() const;

  void SetColumnCount(int32_t count, int32_t width);
  void SetColumns(int32_t count, const GridColumn* columns);
  // An index outside the columns does nothing.
  void SetColumnWidth(int32_t index, int32_t width);
  const std::vector<GridColumn>& columns() const { return columns_; }
  void SetColumnHeaderVisible(bool visible);
  void SetRowHeaderVisible(bool visible);
  void SetRowHeaderWidth(int32_t width);
  void SetRowSelect(bool row_select);
  void SetFlag(uint32_t bits, bool on);
  uint32_t flags() const { return flags_; }
  bool row_select() const { return (flags_ & kRowSelect) != 0; }
  void SetSelectionPainter(GridSelectionPainter* painter);

  void BeginUpdate();
  void EndUpdate();

  // The default editor: the factory's, with the model's text of the cell.
  Element* CreateCellEditor(int32_t row, int32_t column);
  // The default editor of a column with a text of the caller's (an editor
  // that shows what a cell stands for rather than what it shows).
  Element* CreateCellEditorWithText(int32_t column, const std::string& text);

  bool SetSelection(const CellRange& range, bool scroll);
  bool SelectCell(int32_t row, int32_t column, bool scroll);
  void ClearSelection();
  // The selection's kind and extents, its rows as the span from the first
  // chosen row to the last (rows that came in between are not chosen:
  // GetSelectedRows tells); whole rows and everything with all columns.
  CellRange GetSelection() const;
  // The rows chosen now, ascending: what every command that acts on the
  // selected rows reads. None when nothing is selected.
  std::vector<int32_t> GetSelectedRows() const;
  bool IsSelected(int32_t row, int32_t column) const;
  bool IsRowSelected(int32_t row) const;
  int32_t GetCurrentRow() const;
  int32_t GetCurrentColumn() const;
  bool BeginEdit(int32_t row, int32_t column);
  bool EndEdit(bool commit);
  bool IsEditing() const;
  Element* editor() const;
  void InvalidateCell(int32_t row, int32_t column);
  void InvalidateRange(const CellRange& range);
  void EnsureCellVisible(int32_t row, int32_t column);

  int32_t row_height() const { return row_height_; }
  int32_t header_height() const { return header_height_; }
  int32_t row_header_width() const { return row_header_width_; }
  int32_t first_visible_row() const;

  // The parts, for the views' menus and the tests.
  GridBodyElement* body() const { return body_.get(); }
  GridHeaderElement* column_header() const { return column_header_.get(); }
  GridHeaderElement* row_header() const { return row_header_.get(); }
  GridCornerElement* corner() const { return corner_.get(); }
  GridAxis* column_axis() const { return column_axis_.get(); }
  GridAxis* row_axis() const { return row_axis_.get(); }
  GridSelectionPainter* selection_painter() const { return selection_painter_.get(); }

  // The default look of a cell.
  void PaintCell(int32_t column_index, const Rect& rect, Canvas& canvas, int32_t row,
                 bool selected);

  // The headers' reports.
  void OnHeaderSelect(GridHeaderElement* header, int32_t first, int32_t count);
  void OnHeaderClick(GridHeaderElement* header, int32_t index);

  // Element
  void GetScrollMetrics(Size* content, Size* page, Size* page_step, Size* line_step) override;
  void SetFocus() override;
  bool CanFocus() override { return true; }
  // ScrollListener
  void OnScroll(ScrollBarElement* bar, int32_t position) override;
  // GridModelObserver (also after column changes)
  void OnModelChanged(GridModel* model) override;
  void OnCellsChanged(GridModel*, const CellRange&) override {}
  // GridAxisObserver: a column resized by its header.
  void OnSizeChanged(GridAxis* axis, int32_t index, int32_t size) override;

 protected:
  void set_row_height(int32_t height) { row_height_ = height; }

 private:
  friend class GridBodyElement;
  class ColumnAxis;
  class RowAxis;
  class Content;

  // Tells the delegate and moves the header highlights.
  void SelectionChanged();
  // Moves the header highlights to the selection.
  void UpdateHighlights();
  // Columns added, removed or resized: relayout as on a model change.
  void ColumnsChanged();

  GridModel* model_ = nullptr;
  GridDelegate* delegate_ = nullptr;
  uint32_t flags_ = kDefaultFlags;
  std::vector<GridColumn> columns_;
  int32_t header_height_ = 17;
  int32_t row_height_ = 17;
  int32_t row_header_width_ = 30;
  int32_t update_depth_ = 0;
  bool layout_pending_ = false;
  std::unique_ptr<Content> content_;
  std::unique_ptr<GridAxis> column_axis_;
  std::unique_ptr<GridAxis> row_axis_;
  std::unique_ptr<GridCornerElement> corner_;
  std::unique_ptr<GridHeaderElement> column_header_;
  std::unique_ptr<GridHeaderElement> row_header_;
  std::unique_ptr<GridBodyElement> body_;
  std::unique_ptr<GridSelectionPainter> selection_painter_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class ListGridElement : public GridElement {
 public:
  ListGridElement();
};

// The cells.
class GridBodyElement : public Element, public GridModelObserver, public CellEditorListener {
 public:
  enum MouseMode : int32_t { kIdle = 0, kSelecting = 1, kFilling = 2 };

  explicit GridBodyElement(GridElement* grid);
  ~GridBodyElement() override;

  void SetModel(GridModel* model);
  void SetFont(const FontRef& font);
  const FontRef& font() const { return font_; }
  // The selection's kind and columns as set, a block's and whole rows'
  // rows as the span of the chosen rows.
  const CellRange& selection() const { return selection_.shape(); }
  const GridSelection& grid_selection() const { return selection_; }
  CellRange ResolvedSelection() const;
  int32_t current_row() const { return selection_.current_row(); }
  int32_t current_column() const { return selection_.current_column(); }
  Element* editor() const { return editor_; }
  int32_t mouse_mode() const { return mouse_mode_; }
  const CellRange& fill_target() const { return fill_target_; }
  bool HasFocus();

  bool SetSelection(const CellRange& range, bool scroll);
  bool BeginEdit(int32_t row, int32_t column);
  // Tab (forward) and Shift+Tab: the next or previous cell of the row
  // becomes the one selected (an open editor commits first); at either end
  // of the row nothing moves.
  void MoveAcross(bool forward);
  // CellEditorListener (and the grid's EndEdit): false when refused.
  void EndEdit(bool commit) override;
  bool Close(bool commit);
  // Offers an open editor's text to the delegate; accepted, the editor goes.
  bool CommitOpenEditor();

  int32_t RowAt(int32_t y) const;
  int32_t ColumnAt(int32_t x) const;
  bool CellAt(int32_t x, int32_t y, int32_t* row, int32_t* column) const;
  bool GetRangeRect(const CellRange& range, Rect* rect) const;
  void EnsureCellVisible(int32_t row, int32_t column);
  void InvalidateRange(const CellRange& range);
  void InvalidateCell(int32_t row, int32_t column);

  // Element
  Point GetScrollPosition() override;
  Cursor GetCursor(int32_t x, int32_t y) override;
  bool CanFocus() override { return true; }
  std::u16string GetTooltip(Point point) override;
  void PaintContent(Canvas& canvas) override;
  bool OnMouseDown(const MouseEvent& event) override;
  bool OnMouseDrag(const MouseEvent& event) override;
  void OnMouseUp(const MouseEvent& event) override;
  bool OnKeyDown(uint32_t key) override;
  bool OnChar(uint32_t character) override;
  void OnFocus() override;
  void OnBlur() override;
  // GridModelObserver
  void OnModelChanged(GridModel* model) override;
  void OnCellsChanged(GridModel* model, const CellRange& range) override;

 private:
  void InvalidateSelection();
  // After the model's rows changed: the selection and the cursor found
  // again by their rows' ids, an editor closed when its row went and
  // moved with it otherwise.
  void FollowRows();
  // The editor over the current cell.
  void PlaceEditor();
  // The kind-0 range from the anchor (current cell) to a cell.
  CellRange ExtendTo(int32_t row, int32_t column) const;
  bool OnFillHandle(int32_t x, int32_t y);
  void DeleteEditor();
  void PaintFillFrame(Canvas& canvas);

  GridElement* grid_;
  GridModel* model_ = nullptr;
  FontRef font_;
  GridSelection selection_;
  int32_t mouse_mode_ = kIdle;
  CellRange fill_target_;
  Element* editor_ = nullptr;  // owned
  bool closing_from_editor_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
};

class GridHeaderElement : public Element {
 public:
  enum MouseMode : int32_t { kIdle = 0, kSelecting = 1, kResizing = 2 };

  GridHeaderElement(GridElement* grid, GridAxis* axis, uint8_t orientation);

  bool vertical() const { return orientation_ == GridAxis::kRows; }
  void set_selects(bool selects) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    selects_ = selects;
  }
  bool selects() const { return selects_; }
  void SetFont(const FontRef& font) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    font_ = font;
  }
  void set_scroll_offset(Point offset) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    scroll_ = offset;
  }
  void SetBodyFocused(bool focused);
  // Moves the highlight; repaints what changed.
  void SetHighlight(int32_t first, int32_t count);
  int32_t highlight_first() const { return highlight_first_; }
  int32_t highlight_count() const { return highlight_count_; }
  int32_t hover_index() const { return hover_; }
  virtual Size GetPreferredExtent();
  // The item under a point, -1 when none.
  int32_t ItemAt(int32_t x, int32_t y) const;
  Rect ItemRect(int32_t index) const;

  // Element
  Point GetScrollPosition() override { return scroll_; }
  Cursor GetCursor(int32_t x, int32_t y) override;
  void SetFocus() override;
  bool CanFocus() override { return false; }
  void PaintContent(Canvas& canvas) override;
  bool OnMouseDown(const MouseEvent& event) override;
  bool OnMouseDrag(const MouseEvent& event) override;
  void OnMouseUp(const MouseEvent& event) override;
  void OnMouseMove(const MouseEvent& event) override;
  void OnMouseLeave() override;

 private:
  int32_t BorderAt(int32_t x) const;
  int32_t ColumnLeft(int32_t index) const;

  GridElement* grid_;
  GridAxis* axis_;
  uint8_t orientation_;
  bool selects_ = true;
  FontRef font_;
  bool body_focused_ = true;
  Point scroll_;
  int32_t highlight_first_ = -1;
  int32_t highlight_count_ = 0;
  int32_t mouse_mode_ = kIdle;
  int32_t press_index_ = -1;
  int32_t resize_index_ = -1;
  int32_t hover_ = -1;
  SEQUENCE_CHECKER(sequence_checker_);
};

class GridCornerElement : public Element {
 public:
  explicit GridCornerElement(GridElement* grid) : grid_(grid) {}
  Cursor GetCursor(int32_t, int32_t) override { return Cursor::kCellSelect; }
  void PaintContent(Canvas& canvas) override;
  bool OnMouseDown(const MouseEvent& event) override;

 private:
  GridElement* grid_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
