/*
 * Shows a model's rows as a scrolling table with column and row headers, a selection and in-place
 * cell editing. GridElement keeps the columns and flags, places the headers, corner and body
 * inside Content, and forwards selection and editing to the body. Mouse, keyboard, header and
 * caller selections meet in GridBodyElement::SetSelection, which checks the range, asks the
 * delegate, commits an open editor, stores the range and reports back so that the headers are lit.
 * Model changes arrive through the observer calls, where the body first moves its selection with
 * the rows. Vertical scrolling shows whole rows: body and headers both draw from the first visible
 * row at y 0. Delegate calls may destroy the grid, hence the WeakRef checks after several of them.
 */
#include "client/controls/grid.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "client/controls/key_state.h"
#include "client/ui/focus_tracker.h"
#include "client/ui/key_codes.h"
#include "client/ui/theme_painter.h"
#include "client/ui/ui_resources.h"
#include "common/base/message_loop.h"

namespace ui {

namespace {

// Shared by all grids. While it is null, CreateCellEditorWithText returns null, and BeginEdit
// fails unless the delegate makes its own editor.
CellEditorFactory g_editor_factory = nullptr;

constexpr uint32_t kCellLeft = kTextEndEllipsis | kTextSingleLine | kTextVCenter;
constexpr uint32_t kTitleCentered = kTextEndEllipsis | kTextSingleLine | kTextVCenter | kTextCenter;
constexpr Color kDarkGray = 0xFF404040;

// Grows a rectangle by d on each side; a negative d shrinks it. The size stops at 0: a rectangle 1
// wide shrunk with d = -1 gets width 0, not -1.
Rect Inflate(const Rect& r, int32_t d) {
  return Rect{r.x - d, r.y - d, std::max(r.width + 2 * d, 0), std::max(r.height + 2 * d, 0)};
}

// Ranges of whole rows, whole columns or everything do not count as empty here even with counts of
// 0, because in those kinds a count of 0 can just mean that the direction is not given.
bool IsEmptyRange(const CellRange& range) {
  return range.kind == CellRange::kCells && (range.row_count <= 0 || range.column_count <= 0);
}

// A 64-bit product cut to what a rectangle can hold.
int32_t Clamp32(int64_t value) {
  // The limit of one billion leaves room for adding: an x and a width both at the limit give a
  // right edge of 2,000,000,000, which still fits 32 bits.
  return static_cast<int32_t>(std::clamp<int64_t>(value, -1'000'000'000, 1'000'000'000));
}

// Printable in the sense of typing: no control characters.
bool IsPrintable(uint32_t c) {
  // Leaves out the codes below 0x20, 0x7F and the range 0x80 to 0x9F, so that Enter, Escape or
  // Backspace arriving as characters do not open an editor in OnChar.
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c <= 0x10FFFF;
}

// The classic system colours the cells are painted with, read once.
struct CellColors {
  Color window = SystemColor(kColorWindow);
  Color window_text = SystemColor(kColorWindowText);
  Color highlight_text = SystemColor(kColorHighlightText);
  Color btn_face = SystemColor(kColorBtnFace);
  Color btn_text = SystemColor(kColorBtnText);
};
// The colours are read at the first call and kept for the life of the process, so a later change
// of the system colours does not reach the cells.
const CellColors& Colors() {
  static const CellColors colors;
  return colors;
}

// Has one half for each selection mode. With row select the rows are marked before the cells are
// drawn over them; otherwise the shading and frame are drawn after the cells. Each method returns
// at once in the other's mode.
class DefaultSelectionPainter : public GridSelectionPainter {
 public:
  void PaintSelectedRows(GridElement* grid, Canvas& canvas, const CellRange& selection,
                         const Rect& rect) override {
    // Works together with GridElement::PaintCell, which does not fill the background of selected
    // cells in this mode. If it did, the marks drawn here would be covered.
    if (!grid->row_select()) return;
    // Only the rows that show are painted, however many are selected.
    const int32_t rh = grid->row_height();
    const int32_t first = grid->first_visible_row();
    const Rect clip = canvas.ClipBox();
    // Starts at the first row in view. With rows 50 to 1000 selected and row 100 at the top, the
    // loop begins at row 100 with y 0 and stops at the lower edge of the clip.
    const int32_t from = std::max(selection.row, first);
    const int32_t last = selection.row + selection.row_count - 1;
    for (int32_t row = from; row <= last; ++row) {
      const int32_t y = (row - first) * rh;
      if (y >= clip.bottom()) break;
      ThemePainter::Get()->DrawPart(canvas, ThemePainter::kSelectionMark, ThemePainter::kPressed,
                                    Rect{rect.x, y, rect.width, rh}, 0);
    }
  }

  void PaintSelectionFrame(GridElement* grid, Canvas& canvas, const CellRange& run,
                           const Rect& rect) override {
    if (grid->row_select()) return;
    // Each run of a selection with gaps is framed alone, all as one
    // selection of several cells.
    const CellRange whole = grid->GetSelection();
    // A single cell is framed but not shaded. The whole selection decides, not the run: a run of
    // one cell that belongs to a larger selection is shaded too.
    const bool several = whole.kind != CellRange::kCells || whole.row_count > 1 ||
                         whole.column_count > 1;
    if (several && canvas.IsVisible(rect)) {
      // Shading is done by XOR, so doing it a second time with the same colour restores the
      // pixels. That is how the current cell gets its plain look back below.
      canvas.XorRect(rect, kDarkGray);
      // The current cell shows unshaded within its own run alone.
      const int32_t row = grid->GetCurrentRow(), column = grid->GetCurrentColumn();
      CellRange current;
      current.SetCells(row, column, 1, 1);
      Rect cell;
      if (run.Contains(row, column) && grid->body()->GetRangeRect(current, &cell))
        canvas.XorRect(cell, kDarkGray);
    }
    // Three one-pixel frames, one outside the edge, one on it and one inside. The fill handle
    // drawn after them spans right() - 3 to right() + 1, so it reaches two pixels beyond the
    // selection; the invalidation margins must cover that.
    for (int32_t i = 0; i < 3; ++i) canvas.FrameRect(Inflate(rect, 1 - i), kBlack);
    if ((grid->flags() & GridElement::kFillHandle) && grid->body()->grid_selection().IsBlock())
      canvas.FillRectColor(Rect{rect.right() - 3, rect.bottom() - 3, 5, 5}, kBlack);
  }
};

}  // namespace

// Returns the previous factory so that a caller can put it back. Editors that already exist are
// not touched.
CellEditorFactory SetCellEditorFactory(CellEditorFactory factory) {
  CellEditorFactory old = g_editor_factory;
  g_editor_factory = factory;
  return old;
}

// --- GridModel ------------------------------------------------------------

std::string GridModel::GetRowTitle(int32_t row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::to_string(row + 1);
}
// By default a row has no identity of its own, and GetRowId just gives its position. A model with
// lasting ids has to override both methods together.
bool GridModel::HasRowIds() const { return false; }
uint64_t GridModel::GetRowId(int32_t row) { return static_cast<uint64_t>(row); }
void GridModel::GetCell(GridCellInfo&) {}
std::u16string GridModel::GetTooltip(int32_t, int32_t) { return {}; }

// An unchanged count notifies nobody. A model that replaces its contents but keeps the number of
// rows must call NotifyChanged itself.
void GridModel::SetRowCount(int32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (count == row_count_) return;
  row_count_ = count;
  NotifyChanged();
}

// For changes in the number, order or identity of rows. The grid lays itself out again and the
// body moves its selection along.
void GridModel::NotifyChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  observers_.ForEach([this](GridModelObserver* o) { o->OnModelChanged(this); });
}

// For changed contents of cells that stay where they are: the body repaints the range, and neither
// the selection nor the layout is looked at.
void GridModel::NotifyCellsChanged(const CellRange& range) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  observers_.ForEach([&](GridModelObserver* o) { o->OnCellsChanged(this, range); });
}

// Gets the text through the same GetCell that painting uses, so an editor starts with what the
// cell shows. The column is the model's index, not the position in the grid.
std::string GridModel::GetCellText(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GridCellInfo info;
  info.row = row;
  info.column = column;
  GetCell(info);
  return info.text;
}

// --- GridDelegate -----------------------------------------------------------

bool GridDelegate::CanEdit(GridElement*, int32_t, int32_t) { return false; }
bool GridDelegate::CanSelect(GridElement*, const CellRange&) { return true; }
void GridDelegate::OnSelectionChanged(GridElement*) {}
void GridDelegate::OnFill(GridElement*, const CellRange&, const CellRange&) {}
// The default accepts the text without storing it: the editor closes and the model stays as it
// was. A delegate that allows editing has to write the text here. Returning false keeps the editor
// open.
bool GridDelegate::CommitEdit(GridElement*, int32_t, int32_t, const std::string&) { return true; }
void GridDelegate::OnEditCommitted(GridElement*, int32_t, int32_t) {}
Element* GridDelegate::CreateEditor(GridElement* grid, int32_t row, int32_t column) {
  return grid->CreateCellEditor(row, column);
}
// Returning true means that the delegate has painted the cell completely, and the grid's own
// background and text are left out.
bool GridDelegate::PaintCell(GridElement*, Canvas&, int32_t, int32_t, const Rect&) {
  return false;
}
std::string GridDelegate::GetColumnTitle(GridElement* grid, int32_t column) {
  const auto& columns = grid->columns();
  return column >= 0 && column < static_cast<int32_t>(columns.size()) ? columns[column].title
                                                                      : std::string();
}
bool GridDelegate::OnDoubleClick() { return false; }
void GridDelegate::OnContextMenu(int32_t, int32_t) {}
bool GridDelegate::OnKeyDown(GridElement*, uint32_t) { return false; }
void GridDelegate::OnColumnClick(GridElement*, int32_t) {}

// --- Axes and content -------------------------------------------------------

class GridElement::ColumnAxis : public GridAxis {
 public:
  explicit ColumnAxis(GridElement* grid) : GridAxis(kColumns), grid_(grid) {}
  int32_t Count() override { return static_cast<int32_t>(grid_->columns_.size()); }
  int32_t Size(int32_t index) override {
    return index >= 0 && index < Count() ? grid_->columns_[index].width : 0;
  }
  std::string Title(int32_t index) override {
    if (grid_->delegate_) return grid_->delegate_->GetColumnTitle(grid_, index);
    return index >= 0 && index < Count() ? grid_->columns_[index].title : std::string();
  }
  // Does not store the width. It tells the observers, and the grid, which registers itself in its
  // constructor, stores it in OnSizeChanged after dealing with an open editor.
  void SetSize(int32_t index, int32_t size) override {
    if (index < 0 || index >= Count() || grid_->columns_[index].width == size) return;
    observers_.ForEach([&](GridAxisObserver* o) { o->OnSizeChanged(this, index, size); });
  }

 private:
  GridElement* grid_;
};

// All rows share the grid's row height, so the index does not matter for the size and a request to
// resize one row is ignored.
class GridElement::RowAxis : public GridAxis {
 public:
  explicit RowAxis(GridElement* grid) : GridAxis(kRows), grid_(grid) {}
  int32_t Count() override { return grid_->model_ ? grid_->model_->row_count() : 0; }
  int32_t Size(int32_t) override { return grid_->row_height_; }
  std::string Title(int32_t index) override {
    return grid_->model_ ? grid_->model_->GetRowTitle(index) : std::string();
  }
  void SetSize(int32_t, int32_t) override {}

 private:
  GridElement* grid_;
};

class GridElement::Content : public Element {
 public:
  explicit Content(GridElement* grid) : grid_(grid) {}
  // Cuts the area into corner, headers and body. With 400 x 300, a row header 40 wide and a column
  // header 17 high, the corner is 40 x 17, the column header starts at x 40 with width 360, the
  // row header at y 17 with height 283, and the body at (40, 17) is 360 x 283. With one header
  // alone there is no corner and that header takes the full edge.
  void Layout() override {
    GridElement* g = grid_;
    const int32_t w = width();
    const int32_t h = height();
    Rect body{0, 0, w, h};
    const bool corner = g->corner_->visible();
    if (g->corner_->visible())
      g->corner_->SetBounds(Rect{0, 0, g->row_header_width_, g->header_height_});
    if (g->column_header_->visible()) {
      Rect r{0, 0, w, g->header_height_};
      if (corner) r = Rect{g->row_header_width_, 0, std::max(w - g->row_header_width_, 0),
                           g->header_height_};
      g->column_header_->SetBounds(r);
      body.y += g->header_height_;
      // Sizes stop at 0, so a grid smaller than its headers gives the body an empty rectangle
      // rather than a negative one.
      body.height = std::max(body.height - g->header_height_, 0);
    }
    if (g->row_header_->visible()) {
      Rect r{0, 0, g->row_header_width_, h};
      if (corner) r = Rect{0, g->header_height_, g->row_header_width_,
                           std::max(h - g->header_height_, 0)};
      g->row_header_->SetBounds(r);
      body.x += g->row_header_width_;
      body.width = std::max(body.width - g->row_header_width_, 0);
    }
    g->body_->SetBounds(body);
    Invalidate();
  }

 private:
  GridElement* grid_;
};

// --- GridElement ------------------------------------------------------------

GridElement::GridElement()
    : content_(std::make_unique<Content>(this)),
      column_axis_(std::make_unique<ColumnAxis>(this)),
      row_axis_(std::make_unique<RowAxis>(this)),
      corner_(std::make_unique<GridCornerElement>(this)),
      column_header_(std::make_unique<GridHeaderElement>(this, column_axis_.get(), 0)),
      row_header_(std::make_unique<GridHeaderElement>(this, row_axis_.get(), 1)),
      body_(std::make_unique<GridBodyElement>(this)),
      selection_painter_(std::make_unique<DefaultSelectionPainter>()) {
  const int32_t themed =
      ThemePainter::Get()->GetPartSize(ThemePainter::kHeaderItem, ThemePainter::kNormal, 0).height;
  // Without a themed header size the height falls back to 17 pixels; a height of 0 would leave no
  // column header to see or click.
  header_height_ = themed > 0 ? themed : 17;
  column_axis_->AddObserver(this);
  for (Element* part : {static_cast<Element*>(content_.get()), static_cast<Element*>(corner_.get()),
                        static_cast<Element*>(column_header_.get()),
                        static_cast<Element*>(row_header_.get()),
                        static_cast<Element*>(body_.get())}) {
    // The grid's unique_ptrs own these parts. The element tree must not delete them as well, so
    // ownership by the parent is switched off.
    part->set_owned_by_parent(false);
  }
  AddChild(content_.get());
  for (Element* part :
       {static_cast<Element*>(corner_.get()), static_cast<Element*>(column_header_.get()),
        static_cast<Element*>(row_header_.get()), static_cast<Element*>(body_.get())}) {
    content_->AddChild(part);
  }
  set_content(content_.get());
  column_header_->SetVisible((flags_ & kColumnHeader) != 0);
  row_header_->SetVisible((flags_ & kRowHeader) != 0);
  corner_->SetVisible(column_header_->visible() && row_header_->visible());
  // The column header selects columns only while cells can be selected; with row select its clicks
  // go to the delegate as column clicks. SetRowSelect keeps this in step.
  column_header_->set_selects(!row_select());
  row_header_->set_selects(true);
  Layout();
  SetFont(UiResources::Get().GetFont(0));
  SetBackground(std::make_unique<ThemedBackground>(0));
}

// The order matters. The observers go first so that the model no longer calls into a dying grid.
// The body and headers go before the axes, since the headers hold plain pointers to them. The
// content element is taken out of the tree last, while it still exists; its unique_ptr then
// deletes it.
GridElement::~GridElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (model_) {
    model_->RemoveObserver(this);
    model_->RemoveObserver(body_.get());
  }
  column_axis_->RemoveObserver(this);
  selection_painter_.reset();
  body_.reset();
  row_header_.reset();
  column_header_.reset();
  corner_.reset();
  row_axis_.reset();
  column_axis_.reset();
  RemoveChild(content_.get());
}

// The model is not owned and must stay alive until it is replaced or the grid is gone. Grid and
// body observe it separately: the grid for layout, the body for selection and repainting. Null
// detaches the old model.
void GridElement::SetModel(GridModel* model) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (model == model_) return;
  if (model_) {
    model_->RemoveObserver(this);
    model_->RemoveObserver(body_.get());
  }
  model_ = model;
  if (model_) {
    model_->AddObserver(this);
    model_->AddObserver(body_.get());
  }
  body_->SetModel(model_);
  Layout();
}

// The delegate is not owned. The column header is repainted at once because its titles come from
// the delegate.
void GridElement::SetDelegate(GridDelegate* delegate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  delegate_ = delegate;
  column_header_->Invalidate();
}

void GridElement::SetFont(const FontRef& font) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  body_->SetFont(font);
  column_header_->SetFont(font);
  row_header_->SetFont(font);
}

FontRef GridElement::GetFont() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->font();
}

// Columns that stay keep their settings. Going from 2 to 5 adds columns 2, 3 and 4, each showing
// the model column of the same number, left-aligned and without a title. A negative count is taken
// as 0.
void GridElement::SetColumnCount(int32_t count, int32_t width) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  count = std::max(count, 0);
  if (count == static_cast<int32_t>(columns_.size())) return;
  const auto old = static_cast<int32_t>(columns_.size());
  columns_.resize(count);
  for (int32_t i = old; i < count; ++i) columns_[i] = GridColumn{i, {}, width, GridColumn::kLeft};
  ColumnsChanged();
}

// Copies the descriptions, so the caller's array may go afterwards. A count of 0 or less leaves
// the grid without columns.
void GridElement::SetColumns(int32_t count, const GridColumn* columns) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  columns_.assign(columns, columns + std::max(count, 0));
  ColumnsChanged();
}

void GridElement::SetColumnWidth(int32_t index, int32_t width) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (index < 0 || index >= static_cast<int32_t>(columns_.size())) return;
  columns_[index].width = width;
  ColumnsChanged();
}

// The body goes first: it drops a selection that reaches past the new last column before the grid
// lays itself out. Inside BeginUpdate the grid's layout waits, but the body's step does not.
void GridElement::ColumnsChanged() {
  body_->OnModelChanged(model_);
  OnModelChanged(model_);
}

void GridElement::SetColumnHeaderVisible(bool visible) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  flags_ = visible ? flags_ | kColumnHeader : flags_ & ~kColumnHeader;
  // Invalidated before and after the switch, so that one of the two calls happens while the header
  // is visible, whether it is being shown or hidden.
  column_header_->Invalidate();
  column_header_->SetVisible(visible);
  column_header_->Invalidate();
  corner_->SetVisible(column_header_->visible() && row_header_->visible());
  content_->Layout();
}

void GridElement::SetRowHeaderWidth(int32_t width) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  row_header_width_ = std::max(width, 0);
  content_->Layout();
  Invalidate();
}

void GridElement::SetRowHeaderVisible(bool visible) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  flags_ = visible ? flags_ | kRowHeader : flags_ & ~kRowHeader;
  row_header_->Invalidate();
  row_header_->SetVisible(visible);
  row_header_->Invalidate();
  corner_->SetVisible(column_header_->visible() && row_header_->visible());
  content_->Layout();
}

// Clears the selection while the old mode still holds, because SetSelection shapes ranges by this
// flag and a block of cells has no meaning once whole rows are selected.
void GridElement::SetRowSelect(bool on) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (on == row_select()) return;
  ClearSelection();
  flags_ = on ? flags_ | kRowSelect : flags_ & ~kRowSelect;
  column_header_->set_selects(!on);
}

// Changes the bits and nothing else: no layout, no repaint. Header visibility and row select have
// side effects and must go through their own setters.
void GridElement::SetFlag(uint32_t bits, bool on) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  flags_ = on ? flags_ | bits : flags_ & ~bits;
}

// Takes ownership and deletes the previous painter. The painter must not be null, because the body
// calls it without a check when it paints a selection.
void GridElement::SetSelectionPainter(GridSelectionPainter* painter) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  selection_painter_.reset(painter);
  Invalidate();
}

// Calls may be nested, and the outermost EndUpdate does the layout. Three model changes between
// the two calls cost one layout instead of three; without any change there is none.
void GridElement::BeginUpdate() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (update_depth_ == 0) layout_pending_ = false;
  ++update_depth_;
}

void GridElement::EndUpdate() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An EndUpdate without its BeginUpdate is ignored, which keeps the depth from going below 0.
  if (update_depth_ == 0) return;
  if (--update_depth_ == 0 && layout_pending_) {
    layout_pending_ = false;
    Layout();
  }
}

void GridElement::OnModelChanged(GridModel*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (update_depth_ > 0) {
    layout_pending_ = true;
    return;
  }
  Layout();
}

// Translates the grid's column into the model's before asking for the text. The caller takes over
// the new editor; null means that the column does not exist or no factory is set.
Element* GridElement::CreateCellEditor(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (column < 0 || column >= static_cast<int32_t>(columns_.size())) return nullptr;
  return CreateCellEditorWithText(
      column, model_ ? model_->GetCellText(row, columns_[column].model_index) : "");
}

Element* GridElement::CreateCellEditorWithText(int32_t column, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!g_editor_factory || column < 0 || column >= static_cast<int32_t>(columns_.size()))
    return nullptr;
  return g_editor_factory(text);
}

bool GridElement::SetSelection(const CellRange& range, bool scroll) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->SetSelection(range, scroll);
}

bool GridElement::SelectCell(int32_t row, int32_t column, bool scroll) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CellRange range;
  range.SetCells(row, column, 1, 1);
  return SetSelection(range, scroll);
}

// An empty range goes through the same checks as any other, so the delegate or an editor that
// cannot be committed may keep the old selection in place.
void GridElement::ClearSelection() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetSelection(CellRange{}, false);
}
// Answers one range around the whole selection. When rows have come in between the chosen ones, it
// includes rows that are not selected; IsSelected, IsRowSelected and GetSelectedRows leave those
// out.
CellRange GridElement::GetSelection() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->ResolvedSelection();
}
std::vector<int32_t> GridElement::GetSelectedRows() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->grid_selection().Rows();
}
bool GridElement::IsSelected(int32_t row, int32_t column) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->grid_selection().Contains(row, column);
}
bool GridElement::IsRowSelected(int32_t row) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->grid_selection().ContainsRow(row);
}
int32_t GridElement::GetCurrentRow() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->current_row();
}
int32_t GridElement::GetCurrentColumn() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->current_column();
}
bool GridElement::BeginEdit(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->BeginEdit(row, column);
}
// With commit false the typed text is dropped. Answers true when no editor is open, and false when
// the commit was refused and the editor stays.
bool GridElement::EndEdit(bool commit) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->Close(commit);
}
bool GridElement::IsEditing() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->editor() != nullptr;
}
Element* GridElement::editor() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return body_->editor();
}
void GridElement::InvalidateCell(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  body_->InvalidateCell(row, column);
}
void GridElement::InvalidateRange(const CellRange& range) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  body_->InvalidateRange(range);
}
void GridElement::EnsureCellVisible(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  body_->EnsureCellVisible(row, column);
}

// Rounds the bar's position down to a whole row: position 50 with rows 19 high gives row 2. Body
// and headers place that row at y 0, so the top row is never cut.
int32_t GridElement::first_visible_row() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return row_height_ > 0 ? const_cast<GridElement*>(this)->vertical_bar()->position() / row_height_
                         : 0;
}

void GridElement::GetScrollMetrics(Size* content, Size* page, Size* page_step, Size* line_step) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int64_t width = 0;
  for (const GridColumn& c : columns_) width += c.width;
  // One row more than the model has is reported, because the position is rounded down to whole
  // rows. With 10 rows of 20 in a page of 90, a bar that ends at 110 would show rows 5 to 9, which
  // need 100 pixels; ending at 130 it shows rows 6 to 9, and the last one is whole.
  const int64_t rows = model_ ? model_->row_count() : 0;
  *content = Size{Clamp32(width), Clamp32((rows + 1) * row_height_)};
  *page = Size{body_->width(), body_->height()};
  *line_step = Size{0, row_height_};
  *page_step = Size{0, 0};
}

void GridElement::SetFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  body_->SetFocus();
}

// The headers keep their own copy of the scroll position, while the body reads the bars when it
// paints. Without this update the titles would stay behind the cells.
void GridElement::OnScroll(ScrollBarElement*, int32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const Point position = GetScrollPosition();
  for (GridHeaderElement* header : {column_header_.get(), row_header_.get()}) {
    header->set_scroll_offset(position);
    header->Invalidate();
  }
  content_->Invalidate();
}

void GridElement::OnSizeChanged(GridAxis*, int32_t index, int32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  body_->CommitOpenEditor();  // refused: the editor stays and the width still changes
  // Checked after the commit, because the delegate's code runs in it and may have changed the
  // columns.
  if (index < 0 || index >= static_cast<int32_t>(columns_.size())) return;
  columns_[index].width = size;
  Layout();
  Invalidate();
}

// The delegate is told first and the headers are lit afterwards from the body's present selection,
// so a selection changed again by the delegate is the one shown.
void GridElement::SelectionChanged() {
  if (delegate_) delegate_->OnSelectionChanged(this);
  UpdateHighlights();
}

void GridElement::UpdateHighlights() {
  // The row header lights the span of the chosen rows; its painting skips
  // the gaps.
  const CellRange s = body_->ResolvedSelection();
  const bool empty = body_->grid_selection().empty();
  // A first index of -1 with a count of 0 lights nothing. Whole rows leave the column header dark
  // and whole columns the row header; a selection of everything lights both, unless row select is
  // on.
  int32_t cf = -1, cc = 0, rf = -1, rc = 0;
  if (!empty && !row_select() && s.kind != CellRange::kRows) cf = s.column, cc = s.column_count;
  if (!empty && s.kind != CellRange::kColumns) rf = s.row, rc = s.row_count;
  column_header_->SetHighlight(cf, cc);
  row_header_->SetHighlight(rf, rc);
}

// Paints one cell from the model's answer, which starts with the system's window colours so that a
// model need fill in only what differs. The row is the model's; the column index is the grid's and
// is translated here.
void GridElement::PaintCell(int32_t column_index, const Rect& rect, Canvas& canvas, int32_t row,
                            bool selected) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const GridColumn& column = columns_[column_index];
  GridCellInfo info;
  info.row = row;
  info.column = column.model_index;
  info.text_color = Colors().window_text;
  info.background = Colors().window;
  if (model_) model_->GetCell(info);
  uint32_t format = kCellLeft;
  if (column.alignment == GridColumn::kRight) format |= kTextRight;
  else if (column.alignment == GridColumn::kCenter) format |= kTextCenter;
  Color text_color = info.text_color;
  // A selected cell in row select mode keeps the mark already painted beneath it and takes the
  // highlight text colour, whatever colour the model chose.
  if (selected && row_select()) text_color = Colors().highlight_text;
  else canvas.FillRectColor(rect, info.background);
  if (!info.text.empty()) {
    // The text keeps 3 pixels free at each side and 1 above and below: a cell 100 wide has 94 for
    // its text. Without the prefix handling a '&' is drawn as it is.
    canvas.DrawText(info.text, body_->font(), text_color,
                    Rect{rect.x + 3, rect.y + 1, std::max(rect.width - 6, 0),
                         std::max(rect.height - 2, 0)},
                    format | kTextNoPrefix);
  }
}

void GridElement::OnHeaderSelect(GridHeaderElement* header, int32_t first, int32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CellRange range;
  if (header == column_header_.get()) {
    if (row_select()) return;
    // The row count of 0 belongs to the whole-column kind; SetSelection skips the row check for
    // it.
    range = CellRange{CellRange::kColumns, 0, first, 0, count};
  } else {
    range.SetRows(first, count);
  }
  SetSelection(range, false);
}

// The column header calls this when it does not select, which is the case with row select, for
// example to let the delegate sort by the column. Clicks on the row header are not passed on.
void GridElement::OnHeaderClick(GridHeaderElement* header, int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (header == column_header_.get() && delegate_) delegate_->OnColumnClick(this, index);
}

// A grid preset as a list: whole rows are selected, no lines are drawn, and rows are 19 pixels
// high.
ListGridElement::ListGridElement() {
  if (!row_select()) SetRowSelect(true);
  SetFlag(kGridLines, false);
  set_row_height(19);
}

// --- GridBodyElement --------------------------------------------------------

GridBodyElement::GridBodyElement(GridElement* grid) : grid_(grid), font_(CreateMessageFont(false)) {}

GridBodyElement::~GridBodyElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DeleteEditor();
}

// True only when the body itself has the focus. While a cell editor has it the answer is false,
// and the selection is not painted.
bool GridBodyElement::HasFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  HostWindow* host = GetHost();
  return host && host->GetFocusTracker()->focused() == this;
}

void GridBodyElement::SetModel(GridModel* model) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model_ = model;
  Invalidate();
}

void GridBodyElement::SetFont(const FontRef& font) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (font.block() == font_.block()) return;
  font_ = font;
  Invalidate();
}

CellRange GridBodyElement::ResolvedSelection() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return selection_.Bounds(static_cast<int32_t>(grid_->columns_.size()));
}

Point GridBodyElement::GetScrollPosition() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return grid_->GetScrollPosition();
}

// Answers -1 above the body and below the last row. With rows 19 high and row 2 at the top, y 40
// is row 2 + 40 / 19 = 4. The row height must not be 0.
int32_t GridBodyElement::RowAt(int32_t y) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!model_ || y < 0) return -1;
  const int64_t row = static_cast<int64_t>(grid_->first_visible_row()) + y / grid_->row_height_;
  return row < model_->row_count() ? static_cast<int32_t>(row) : -1;
}

// Works in content coordinates, so an x left of the body can still meet a column that is scrolled
// out: x -10 at position 100 looks at 90. A drag can thus reach columns at the left that are out
// of view. A column of width 0 is never found.
int32_t GridBodyElement::ColumnAt(int32_t x) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int64_t at = static_cast<int64_t>(x) + const_cast<GridElement*>(grid_)->horizontal_bar()->position();
  int64_t left = 0;
  for (size_t i = 0; i < grid_->columns_.size(); ++i) {
    const int32_t w = grid_->columns_[i].width;
    if (at >= left && at < left + w) return static_cast<int32_t>(i);
    left += w;
  }
  return -1;
}

// Both results are written even when the answer is false; the one that missed is then -1.
bool GridBodyElement::CellAt(int32_t x, int32_t y, int32_t* row, int32_t* column) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  *row = RowAt(y);
  *column = ColumnAt(x);
  return *row >= 0 && *column >= 0;
}

// Gives the rectangle in the body's coordinates, not clipped: with rows 20 high and row 5 at the
// top, rows 3 and 4 lie at y -40 with height 40. Whole-row and whole-column ranges are filled out
// to the present size first. When the range does not fit the grid the answer is false and the
// rectangle is left as it was.
bool GridBodyElement::GetRangeRect(const CellRange& range, Rect* rect) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto columns = static_cast<int32_t>(grid_->columns_.size());
  const int32_t rows = model_ ? model_->row_count() : 0;
  if (columns == 0 || rows == 0) return false;
  CellRange r = range;
  if (r.kind == CellRange::kAll || r.kind == CellRange::kRows) r.column = 0, r.column_count = columns;
  if (r.kind == CellRange::kAll || r.kind == CellRange::kColumns) r.row = 0, r.row_count = rows;
  if (r.row_count <= 0 || r.column_count <= 0 || r.row < 0 || r.column < 0) return false;
  // Compared in 64 bits, so that a start and a count near the 32-bit limit cannot wrap round and
  // pass.
  if (static_cast<int64_t>(r.column) + r.column_count - 1 >= columns ||
      static_cast<int64_t>(r.row) + r.row_count - 1 >= rows)
    return false;
  int64_t left = -static_cast<int64_t>(const_cast<GridElement*>(grid_)->horizontal_bar()->position());
  for (int32_t i = 0; i < r.column; ++i) left += grid_->columns_[i].width;
  int64_t width = 0;
  for (int32_t i = r.column; i < r.column + r.column_count; ++i) width += grid_->columns_[i].width;
  const int64_t rh = grid_->row_height_;
  const int64_t top = rh * (static_cast<int64_t>(r.row) - grid_->first_visible_row());
  *rect = Rect{Clamp32(left), Clamp32(top), Clamp32(width), Clamp32(rh * r.row_count)};
  return true;
}

void GridBodyElement::EnsureCellVisible(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CellRange cell;
  cell.SetCells(row, column, 1, 1);
  Rect rect;
  if (!GetRangeRect(cell, &rect)) return;
  // The margin brings the selection's frame and fill handle into view together with the cell.
  rect = Inflate(rect, 3);
  rect.x += grid_->horizontal_bar()->position();
  // Undoes what GetRangeRect subtracted, since scrolling needs content coordinates. Vertically
  // that is the first visible row times the row height, not the bar's position, which may lie in
  // the middle of a row.
  rect.y = Clamp32(static_cast<int64_t>(rect.y) +
                   static_cast<int64_t>(grid_->first_visible_row()) * grid_->row_height_);
  grid_->ScrollIntoView(rect);
}

void GridBodyElement::InvalidateRange(const CellRange& range) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Rect rect;
  // Three pixels more on each side cover the frame, one pixel outside the range, and the fill
  // handle, two pixels outside.
  if (GetRangeRect(range, &rect)) InvalidateRect(Inflate(rect, 3));
}

void GridBodyElement::InvalidateCell(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CellRange cell;
  cell.SetCells(row, column, 1, 1);
  Rect rect;
  if (GetRangeRect(cell, &rect))
    InvalidateRect(selection_.Contains(row, column) ? Inflate(rect, 3) : rect);
}

// Called before and after the selection changes, so that both the old marks and the new ones are
// repainted. The margin of 2 is just enough for the fill handle.
void GridBodyElement::InvalidateSelection() {
  Rect rect;
  if (GetRangeRect(ResolvedSelection(), &rect)) InvalidateRect(Inflate(rect, 2));
}

// The current cell is the fixed corner and the given cell the opposite one, in any direction: from
// current cell (5, 2) to (3, 4) the range is rows 3 to 5 and columns 2 to 4.
CellRange GridBodyElement::ExtendTo(int32_t row, int32_t column) const {
  const int32_t from_row = current_row(), from_column = current_column();
  CellRange range;
  range.SetCells(std::min(row, from_row), std::min(column, from_column),
                 std::abs(row - from_row) + 1, std::abs(column - from_column) + 1);
  return range;
}

// False means that the selection stays as it was: the range lies outside the grid, the delegate
// said no, or an open editor could not be committed. All refusals come before the first change to
// the selection.
bool GridBodyElement::SetSelection(const CellRange& requested, bool scroll) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CellRange range = requested;
  const int32_t rows = model_ ? model_->row_count() : 0;
  const auto columns = static_cast<int32_t>(grid_->columns_.size());
  // With row select a request is widened to whole rows before it is checked, so the delegate and
  // the stored selection see rows only.
  if (grid_->row_select() && !IsEmptyRange(range)) {
    if (range.kind == CellRange::kAll) range.SetRows(0, rows);
    else range.SetRows(range.row, range.row_count);
  }
  if (!IsEmptyRange(range)) {
    // A count of 0 marks a direction that the range does not give, such as the rows of a
    // whole-column selection, so it is not checked.
    if (range.row_count != 0 &&
        (range.row < 0 || range.row_count < 0 ||
         static_cast<int64_t>(range.row) + range.row_count - 1 >= rows))
      return false;
    if (range.column_count != 0 &&
        (range.column < 0 || range.column_count < 0 ||
         static_cast<int64_t>(range.column) + range.column_count - 1 >= columns))
      return false;
  }
  GridDelegate* delegate = grid_->delegate_;
  if (delegate && !delegate->CanSelect(grid_, range)) return false;
  // Must come before the selection moves: the editor's text is committed to the current cell,
  // which would otherwise already be another one.
  if (editor_ && !CommitOpenEditor()) return false;

  InvalidateSelection();
  int32_t row = current_row(), column = current_column();
  // A current cell inside the new range stays. Extending from (5, 2) to (3, 4) keeps (5, 2) as the
  // fixed corner; taking the range's first cell (3, 2) instead would make the next drag step start
  // from there.
  const bool keep_current =
      row >= 0 && column >= 0 && range.Contains(row, column) && !IsEmptyRange(range);
  if (!keep_current) {
    if (IsEmptyRange(range)) row = column = -1;
    else row = range.row, column = range.column;
  }
  selection_.Set(model_, range, row, column);
  InvalidateSelection();
  // The delegate hears of the change inside this call and may close the view that holds the grid,
  // so no member is used afterwards unless the body still exists.
  WeakRef alive(this);
  grid_->SelectionChanged();
  if (!alive) return true;
  if (scroll && range.kind == CellRange::kCells && !IsEmptyRange(range))
    EnsureCellVisible(range.row + range.row_count - 1, range.column + range.column_count - 1);
  return true;
}

// True when nothing is left open, including when no editor was open. Without a delegate, or when
// it refuses the text, the editor stays with what was typed.
bool GridBodyElement::CommitOpenEditor() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!editor_) return true;
  GridDelegate* delegate = grid_->delegate_;
  auto* editor = dynamic_cast<CellEditor*>(editor_);
  const std::string text = editor ? editor->GetEditText() : std::string();
  // Read before the delegate is called, so that CommitEdit and OnEditCommitted name the same cell
  // even if the commit reorders the rows.
  const int32_t row = current_row(), column = current_column();
  if (!delegate || !delegate->CommitEdit(grid_, row, column, text)) return false;
  // The editor is gone and the focus back in the body before OnEditCommitted, so the delegate may
  // open another editor from there.
  DeleteEditor();
  SetFocus();
  delegate->OnEditCommitted(grid_, row, column);
  return true;
}

void GridBodyElement::DeleteEditor() {
  Element* editor = editor_;
  if (!editor) return;
  // Cleared and unhooked from its listener before the element is removed, so that events caused by
  // the removal find no open editor and cannot close it a second time.
  editor_ = nullptr;
  if (auto* e = dynamic_cast<CellEditor*>(editor)) e->SetEditorListener(nullptr);
  RemoveChild(editor);
  if (base::IoMessageLoop* loop = base::IoMessageLoop::Current(); loop && closing_from_editor_) {
    // The editor asked to be closed from its own handler: it goes once
    // that handler has returned (or with the loop's queue).
    std::shared_ptr<Element> later(editor);
    loop->PostTask([later] {});
  } else {
    delete editor;
  }
}

// Without commit the text is discarded and the body takes the focus back. With commit the outcome
// is the delegate's, and a refusal leaves the editor open.
bool GridBodyElement::Close(bool commit) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!editor_) return true;
  if (commit) return CommitOpenEditor();
  DeleteEditor();
  SetFocus();
  return true;
}

// The call an editor makes to its listener, from inside its own event handler. The flag tells
// DeleteEditor to put off the deletion, since the editor's code is still running. A refused commit
// leaves the editor open.
void GridBodyElement::EndEdit(bool commit) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  closing_from_editor_ = true;
  WeakRef alive(this);
  Close(commit);
  // The commit may have destroyed the body, in which case there is no flag left to reset.
  if (alive) closing_from_editor_ = false;
}

// Opens an editor over a cell if the delegate allows it. Moving to another cell goes through
// SelectCell, so an editor open elsewhere is committed first, and a refused commit stops the new
// edit.
bool GridBodyElement::BeginEdit(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GridDelegate* delegate = grid_->delegate_;
  if (!delegate || !delegate->CanEdit(grid_, row, column)) return false;
  if (row != current_row() || column != current_column()) {
    if (!grid_->SelectCell(row, column, true)) return false;
  }
  InvalidateCell(row, column);
  Element* editor = delegate->CreateEditor(grid_, row, column);
  if (!editor) return false;
  DeleteEditor();
  editor_ = editor;
  auto* cell_editor = dynamic_cast<CellEditor*>(editor);
  if (cell_editor) {
    cell_editor->SetEditorListener(this);
    cell_editor->SetEditFont(font_);
  }
  AddChild(editor);
  // Needs the cell to be current already, because PlaceEditor takes the position from the current
  // cell.
  PlaceEditor();
  editor->SetFocus();
  // Taking the focus can run handlers that close the editor again, so it is touched only if it is
  // still the open one.
  if (cell_editor && editor_ == editor) cell_editor->SelectAllText();
  return true;
}

// Asks in the same order as OnMouseDown, with the fill handle before the cell, so that the cursor
// shows what a press would do. A cell the delegate will not let be selected gets the arrow.
Cursor GridBodyElement::GetCursor(int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (OnFillHandle(x, y)) return Cursor::kFillHandle;
  if (grid_->row_select()) return Cursor::kArrow;
  int32_t row, column;
  if (CellAt(x, y, &row, &column)) {
    CellRange cell;
    cell.SetCells(row, column, 1, 1);
    GridDelegate* delegate = grid_->delegate_;
    if (!delegate || delegate->CanSelect(grid_, cell)) return Cursor::kCellSelect;
  }
  return Cursor::kArrow;
}

std::u16string GridBodyElement::GetTooltip(Point point) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t row, column;
  if (!model_ || !CellAt(point.x, point.y, &row, &column)) return {};
  return model_->GetTooltip(row, grid_->columns_[column].model_index);
}

bool GridBodyElement::OnFillHandle(int32_t x, int32_t y) {
  // Only a selection without gaps has the handle: a fill takes it whole.
  if ((grid_->flags() & GridElement::kFillHandle) == 0 || !selection_.IsBlock()) return false;
  Rect rect;
  if (!GetRangeRect(ResolvedSelection(), &rect)) return false;
  // A square of 4 x 4 around the lower right corner: for a selection ending at x 100 and y 40 it
  // starts at (98, 38).
  return Rect{rect.right() - 2, rect.bottom() - 2, 4, 4}.Contains(x, y);
}

void GridBodyElement::PaintFillFrame(Canvas& canvas) {
  Rect rect;
  if (!GetRangeRect(fill_target_, &rect)) return;
  // A 3-pixel frame centred on the target's edges.
  for (int32_t i = -1; i <= 1; ++i) canvas.FrameRect(Inflate(rect, i), kBlack);
}

// Paints in layers: row marks, cells, grid lines, selection frames, and the frame of a running
// fill on top. The frames must follow the cells, whose backgrounds would cover them, and the
// shading works on the finished pixels.
void GridBodyElement::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!model_) return;
  const bool focused = HasFocus();
  // The selection is painted run by run: rows that came in between are not
  // in it.
  std::vector<std::pair<CellRange, Rect>> runs;
  // Without the focus no runs are collected, and both selection layers below stay empty.
  if (focused) {
    for (const CellRange& run : selection_.Runs(static_cast<int32_t>(grid_->columns_.size()))) {
      Rect rect;
      if (GetRangeRect(run, &rect) && canvas.IsVisible(rect)) runs.emplace_back(run, rect);
    }
  }
  for (const auto& [run, rect] : runs)
    grid_->selection_painter_->PaintSelectedRows(grid_, canvas, run, rect);

  const Rect clip = canvas.ClipBox();
  const int32_t rh = grid_->row_height_;
  const int32_t rows = model_->row_count();
  const auto& columns = grid_->columns_;
  const int32_t hpos = grid_->horizontal_bar()->position();
  int32_t row = grid_->first_visible_row();
  int32_t y = 0;
  int32_t right_edge = -hpos;
  GridDelegate* delegate = grid_->delegate_;
  for (; y < clip.bottom() && row < rows; ++row, y += rh) {
    int32_t x = -hpos;
    for (size_t c = 0; c < columns.size() && x < clip.right(); ++c) {
      const Rect cell{x, y, columns[c].width, rh};
      // Moved on before the visibility test, because a skipped cell still takes up its width.
      x += columns[c].width;
      if (!canvas.IsVisible(cell)) continue;
      const bool selected = focused && selection_.Contains(row, static_cast<int32_t>(c));
      if (delegate && delegate->PaintCell(grid_, canvas, row, static_cast<int32_t>(c), cell))
        continue;
      grid_->PaintCell(static_cast<int32_t>(c), cell, canvas, row, selected);
    }
    right_edge = std::max(right_edge, x);
  }
  // The lines end with the last row and column painted. Three rows of 20 give a bottom of 60 and
  // lines at 19, 39 and 59, the last pixel row of each grid row.
  const int32_t bottom = y;
  if (grid_->flags() & GridElement::kGridLines) {
    int32_t x = -hpos;
    for (size_t c = 0; c < columns.size() && x < clip.right(); ++c) {
      x += columns[c].width;
      canvas.DrawLine(kSilver, x - 1, 0, x - 1, std::min(bottom, clip.bottom()));
    }
    for (int32_t ly = rh; ly <= bottom && ly - 1 < clip.bottom(); ly += rh)
      canvas.DrawLine(kSilver, -hpos, ly - 1, std::min(right_edge, clip.right()), ly - 1);
  }
  for (const auto& [run, rect] : runs)
    grid_->selection_painter_->PaintSelectionFrame(grid_, canvas, run, rect);
  if (mouse_mode_ == kFilling) PaintFillFrame(canvas);
}

// Starts selecting or filling; OnMouseDrag and OnMouseUp go on according to the mode set here.
// Taking the focus already runs foreign code, so the body is checked before it goes on.
bool GridBodyElement::OnMouseDown(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  WeakRef alive(this);
  SetFocus();
  if (!alive) return false;
  GridDelegate* delegate = grid_->delegate_;
  int32_t row, column;
  const bool on_cell = CellAt(event.x, event.y, &row, &column);
  if (event.flags & kRightButton) {
    if (!on_cell) return false;
    // A right click inside the selection keeps it, so that a menu command applies to all that is
    // chosen. Elsewhere it first selects the cell under the pointer, and if that is refused no
    // menu is asked for.
    if (!selection_.Contains(row, column) && !grid_->SelectCell(row, column, true)) return false;
    if (delegate && alive) {
      const Point screen = ClientToScreen(Point{event.x, event.y});
      delegate->OnContextMenu(screen.x, screen.y);
    }
    return false;
  }
  if ((event.flags & kLeftButton) == 0) return false;
  if (event.flags & kDoubleClick) {
    // The delegate may take the double click for itself; otherwise it opens the cell's editor.
    if (delegate && delegate->OnDoubleClick()) return false;
    if (alive && on_cell) BeginEdit(row, column);
    return false;
  }
  // Tested before the cell, since the handle lies over the corner of one and a press there would
  // otherwise start a new selection.
  if (OnFillHandle(event.x, event.y)) {
    mouse_mode_ = kFilling;
    fill_target_ = ResolvedSelection();
    InvalidateRange(fill_target_);
    return true;
  }
  if (on_cell) {
    const CellRange range =
        IsKeyHeld(kMiddleButtonKey) && current_row() >= 0 ? ExtendTo(row, column)
                                                          : CellRange{CellRange::kCells, row, column, 1, 1};
    // A refused selection starts no drag, so moving the mouse afterwards changes nothing.
    if (SetSelection(range, true) && alive) mouse_mode_ = kSelecting;
  }
  return alive.get() != nullptr;
}

bool GridBodyElement::OnMouseDrag(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t row, column;
  if (!CellAt(event.x, event.y, &row, &column)) return true;
  if (mouse_mode_ == kSelecting) {
    SetSelection(ExtendTo(row, column), true);
  } else if (mouse_mode_ == kFilling) {
    EnsureCellVisible(row, column);
    // Built anew from the selection at each step, so the target shrinks again when the pointer
    // comes back. With rows 2 and 3 selected, going to row 6 gives rows 2 to 6, and returning to
    // row 4 gives rows 2 to 4.
    CellRange target = ResolvedSelection();
    target.Include(row, column);
    if (!target.Equals(fill_target_)) {
      InvalidateRange(fill_target_);
      fill_target_ = target;
      InvalidateRange(fill_target_);
    }
  }
  return true;
}

void GridBodyElement::OnMouseUp(const MouseEvent&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t mode = mouse_mode_;
  // Reset before the delegate is called, so that painting from then on no longer draws the fill
  // frame. The target is invalidated below to wipe it off.
  mouse_mode_ = kIdle;
  GridDelegate* delegate = grid_->delegate_;
  if (mode == kSelecting) {
    if (delegate) delegate->OnSelectionChanged(grid_);
  } else if (mode == kFilling) {
    InvalidateRange(fill_target_);
    const CellRange source = ResolvedSelection();
    // Releasing the handle without having reached another cell fills nothing. The grid changes no
    // cells itself; the delegate gets the source and the target that includes it.
    if (delegate && !fill_target_.Equals(source)) delegate->OnFill(grid_, source, fill_target_);
  }
}

bool GridBodyElement::OnKeyDown(uint32_t key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const bool control = IsKeyHeld(kKeyControl);
  // Ctrl+Tab belongs to the pane around the grid (its tabs).
  if (key == kKeyTab && control) return false;
  // With an editor open, just Up, Down and Tab are taken here. They move the current cell, and
  // SetSelection commits the text on the way; other keys are left to the editor.
  if (editor_ && key != kKeyUp && key != kKeyDown && key != kKeyTab) return false;
  GridDelegate* delegate = grid_->delegate_;
  // The delegate sees the key before the grid's own handling and can replace it by answering true.
  if (delegate && delegate->OnKeyDown(grid_, key)) return true;
  // Tab moves to the next cell and Shift+Tab back, as in a sheet; neither
  // extends the selection.
  const bool shift = IsKeyHeld(kKeyShift) && key != kKeyTab;
  int64_t row = current_row();
  int64_t column = current_column();
  if (shift) {
    // The far corner: the last chosen row, the selection's last column.
    const CellRange s = ResolvedSelection();
    // With the current cell in row 2 and rows 2 to 4 selected, Shift+Down takes row 4, moves on to
    // 5 and selects rows 2 to 5.
    row = static_cast<int64_t>(s.row) + s.row_count - 1;
    column = static_cast<int64_t>(s.column) + s.column_count - 1;
  }
  const int32_t rows = model_ ? model_->row_count() : 0;
  const auto columns = static_cast<int32_t>(grid_->columns_.size());
  // Counts whole rows: a body 100 high with rows of 19 moves by 5.
  const int32_t page = grid_->row_height_ > 0 ? height() / grid_->row_height_ : 0;
  switch (key) {
    case kKeyPrior:
      row -= page;
      break;
    case kKeyNext:
      row += page;
      break;
    case kKeyEnd:
      row = rows - 1;
      break;
    case kKeyHome:
      row = 0;
      break;
    case kKeyLeft:
      column = control ? 0 : column - 1;
      break;
    case kKeyRight:
      column = control ? columns - 1 : column + 1;
      break;
    case kKeyTab:
      // Asks for Shift again, because the variable above is always false for Tab. The key counts
      // as handled even at the edge of the row.
      MoveAcross(!IsKeyHeld(kKeyShift));
      return true;
    case kKeyUp:
      row = control ? 0 : row - 1;
      break;
    case kKeyDown:
      row = control ? rows - 1 : row + 1;
      break;
    case kKeyF1 + 1:  // F2
      BeginEdit(current_row(), current_column());
      return true;
    default:
      return false;
  }
  // Keeps the target inside the grid. After the selection was cleared the current cell is (-1,
  // -1), and Down leads to (0, 0). In an empty grid the result is also (0, 0), which SetSelection
  // then refuses as out of range.
  row = std::max<int64_t>(std::min<int64_t>(row, rows - 1), 0);
  column = std::max<int64_t>(std::min<int64_t>(column, columns - 1), 0);
  const auto r = static_cast<int32_t>(row);
  const auto c = static_cast<int32_t>(column);
  if (shift && current_row() >= 0) SetSelection(ExtendTo(r, c), true);
  else SetSelection(CellRange{CellRange::kCells, r, c, 1, 1}, true);
  return true;
}

// Stays in the row and stops at its ends instead of going on to the next one. Does nothing without
// a current cell.
void GridBodyElement::MoveAcross(bool forward) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto columns = static_cast<int32_t>(grid_->columns_.size());
  if (current_row() < 0 || columns == 0) return;
  const int32_t column =
      std::max(std::min(current_column() + (forward ? 1 : -1), columns - 1), 0);
  SetSelection(CellRange{CellRange::kCells, current_row(), column, 1, 1}, true);
}

// Typing on a selected cell opens its editor. BeginEdit has selected the old text when the
// character is passed on, so typing replaces it. With an editor already open the character is not
// taken here.
bool GridBodyElement::OnChar(uint32_t character) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (selection_.empty() || editor_ || !IsPrintable(character)) return false;
  if (!BeginEdit(current_row(), current_column())) return false;
  if (auto* editor = dynamic_cast<CellEditor*>(editor_)) editor->TypeCharacter(character);
  return true;
}

// The selection and the lit headers are shown only while the body has the focus, so gaining or
// losing it repaints both.
void GridBodyElement::OnFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  grid_->column_header()->SetBodyFocused(true);
  grid_->row_header()->SetBodyFocused(true);
  InvalidateSelection();
}

void GridBodyElement::OnBlur() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  grid_->column_header()->SetBodyFocused(false);
  grid_->row_header()->SetBodyFocused(false);
  InvalidateSelection();
}

// Runs at once even between BeginUpdate and EndUpdate, so that the selection does not point at old
// rows while the layout waits.
void GridBodyElement::OnModelChanged(GridModel*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (model_) FollowRows();
  Invalidate();
}

// Brings selection, editor and headers in line with changed rows or columns. A selection of
// columns 2 to 4 does not survive a cut to 4 columns, since 2 + 3 > 4, and is cleared as a whole
// rather than trimmed. Otherwise the selection follows the model's rows.
void GridBodyElement::FollowRows() {
  const auto columns = static_cast<int32_t>(grid_->columns_.size());
  const CellRange& s = selection_.shape();
  const int32_t was_row = current_row();
  GridSelection::Change change;
  if (!selection_.empty() && s.column_count > 0 &&
      static_cast<int64_t>(s.column) + s.column_count > columns) {
    // Columns gone from under the selection take it with them.
    selection_.Clear();
    change.moved = change.chosen = change.cursor_lost = true;
  } else {
    change = selection_.Follow(model_);
  }
  if (editor_ && change.cursor_lost) {
    // Its row went: what was typed there has no object to go to.
    DeleteEditor();
    SetFocus();
  } else if (editor_ && current_row() != was_row) {
    // The edited row is still there but stands elsewhere, so the editor moves with it and keeps
    // its text.
    PlaceEditor();
  }
  // Not through SetSelection: the delegate's veto does not keep rows that
  // are gone. The row header paints the gaps anew.
  if (change.moved || change.chosen) grid_->row_header()->Invalidate();
  // The delegate hears only of a change in what is chosen. Rows that merely moved just get their
  // header lights put in the new place.
  if (change.chosen) grid_->SelectionChanged();
  else if (change.moved) grid_->UpdateHighlights();
}

void GridBodyElement::PlaceEditor() {
  if (editor_ == nullptr) return;
  CellRange cell;
  cell.SetCells(current_row(), current_column(), 1, 1);
  Rect rect;
  GetRangeRect(cell, &rect);
  // Leaves the grid lines free: in a cell of 100 x 19 the editor covers x 1 to 97, and the line at
  // x 99 stays visible.
  editor_->SetBounds(Rect{rect.x + 1, rect.y + 1, std::max(rect.width - 3, 0),
                          std::max(rect.height - 3, 0)});
}

void GridBodyElement::OnCellsChanged(GridModel*, const CellRange& range) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InvalidateRange(range);
}

// --- GridHeaderElement ------------------------------------------------------

GridHeaderElement::GridHeaderElement(GridElement* grid, GridAxis* axis, uint8_t orientation)
    : grid_(grid), axis_(axis), orientation_(orientation), font_(CreateMessageFont(false)) {}

// The highlight is painted only while the body has the focus, so a repaint is needed just when
// there is something highlighted.
void GridHeaderElement::SetBodyFocused(bool focused) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (body_focused_ == focused) return;
  body_focused_ = focused;
  if (highlight_count_ > 0) Invalidate();
}

Size GridHeaderElement::GetPreferredExtent() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (vertical()) return Size{};
  return ThemePainter::Get()->GetPartSize(ThemePainter::kHeaderItem, ThemePainter::kNormal, 0);
}

// In the header's own coordinates, so the result is negative for a column scrolled out at the
// left.
int32_t GridHeaderElement::ColumnLeft(int32_t index) const {
  int32_t left = -scroll_.x;
  for (int32_t i = 0; i < index; ++i) left += axis_->Size(i);
  return left;
}

// An index outside the axis gives an empty rectangle. The hover code relies on this when no item
// is hovered and the index is -1.
Rect GridHeaderElement::ItemRect(int32_t index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (index < 0 || index >= axis_->Count()) return Rect{};
  if (!vertical()) return Rect{ColumnLeft(index), 0, axis_->Size(index), height()};
  const int32_t rh = grid_->row_height();
  // Rounds to a whole row just as the grid's first_visible_row does, which keeps the row titles
  // level with the cells.
  const int32_t first = rh > 0 ? scroll_.y / rh : 0;
  return Rect{0, Clamp32(static_cast<int64_t>(index - first) * rh), width(), rh};
}

int32_t GridHeaderElement::ItemAt(int32_t x, int32_t y) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (vertical()) {
    const int32_t rh = grid_->row_height();
    if (y < 0 || rh <= 0) return -1;
    // The two divisions are separate on purpose, as the first visible row is drawn from y 0. With
    // rows of 20, scroll 50 and y 15 this gives row 2, the one drawn there, while (50 + 15) / 20
    // would give 3.
    const int64_t row = static_cast<int64_t>(scroll_.y / rh) + y / rh;
    return row < axis_->Count() ? static_cast<int32_t>(row) : -1;
  }
  int64_t left = -scroll_.x;
  for (int32_t i = 0; i < axis_->Count(); ++i) {
    const int32_t w = axis_->Size(i);
    if (x >= left && x < left + w) return i;
    left += w;
  }
  return -1;
}

// Finds the column whose right border lies within 2 pixels of x. With widths 100 and 60 and no
// scrolling, x 98 to 102 is column 0 and 158 to 162 column 1. Rows have no such borders and cannot
// be resized.
int32_t GridHeaderElement::BorderAt(int32_t x) const {
  if (vertical()) return -1;
  int32_t border = 0;
  const int32_t at = x + scroll_.x;
  for (int32_t i = 0; i < axis_->Count(); ++i) {
    border += axis_->Size(i);
    if (std::abs(at - border) < 3) return i;
    // Borders only move to the right from here on, so none of the rest can be near enough.
    if (border > at + 3) break;
  }
  return -1;
}

void GridHeaderElement::SetHighlight(int32_t first, int32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (first == highlight_first_ && count == highlight_count_) return;
  const auto span = [this](int32_t f, int32_t c) -> Rect {
    if (c <= 0 || f < 0) return Rect{};
    const Rect a = ItemRect(f);
    // The last item is held to the axis, since a highlight set earlier may reach past rows that
    // have gone since.
    const Rect b = ItemRect(std::min(f + c - 1, axis_->Count() - 1));
    const int32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return Rect{x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
  };
  const Rect old_span = span(highlight_first_, highlight_count_);
  highlight_first_ = first;
  highlight_count_ = count;
  const Rect new_span = span(first, count);
  if (!old_span.IsEmpty()) InvalidateRect(Inflate(old_span, 2));
  if (!new_span.IsEmpty()) InvalidateRect(Inflate(new_span, 2));
}

Cursor GridHeaderElement::GetCursor(int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // While a resize runs the cursor stays the same even if the pointer leaves the border; a running
  // selection likewise keeps its own below.
  if (mouse_mode_ == kResizing || BorderAt(x) >= 0) return Cursor::kSizeWestEast;
  if (!selects_ || (mouse_mode_ != kSelecting && ItemAt(x, y) < 0)) return Cursor::kArrow;
  return vertical() ? Cursor::kRowSelect : Cursor::kColumnSelect;
}

// Headers pass the focus on to the body, so the keys work on the cells after a click on a header.
void GridHeaderElement::SetFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  grid_->body()->SetFocus();
}

void GridHeaderElement::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const Rect clip = canvas.ClipBox();
  const auto highlighted = [this](int32_t i) {
    return body_focused_ && highlight_count_ > 0 && i >= highlight_first_ &&
           i - highlight_first_ < highlight_count_;
  };
  ThemePainter* theme = ThemePainter::Get();
  if (!vertical()) {
    int32_t x = -scroll_.x;
    const int32_t count = axis_->Count();
    for (int32_t i = 0; i < count && x < clip.right(); ++i) {
      const int32_t w = axis_->Size(i);
      const Rect item{x, 0, w, height()};
      x += w;
      if (!canvas.IsVisible(item)) continue;
      const bool hl = highlighted(i);
      // The item under the mouse looks hot even when it is highlighted, but its title still takes
      // the highlight's colour.
      const int32_t state = hover_ == i ? ThemePainter::kHot : hl ? ThemePainter::kPressed
                                                                   : ThemePainter::kNormal;
      theme->DrawHeaderItem(canvas, state, item, {});
      const std::string title = axis_->Title(i);
      if (!title.empty()) {
        canvas.DrawText(title, font_, hl ? SystemColor(kColorWindow) : Colors().btn_text,
                        Rect{item.x + 2, item.y + 1, std::max(w - 4, 0),
                             std::max(item.height - 2, 0)},
                        kTitleCentered | kTextNoPrefix);
      }
    }
    // Fills the strip right of the last column, so that the header reaches the edge of the grid.
    if (x < width())
      theme->DrawHeaderItem(canvas, ThemePainter::kNormal, Rect{x, 0, width() - x, height()},
                            ThemePainter::HeaderFlags{false, true});
    return;
  }
  const int32_t rh = grid_->row_height();
  if (rh <= 0) return;
  const int32_t count = axis_->Count();
  int32_t row = scroll_.y / rh;
  for (int32_t y = 0; y < clip.bottom() && row < count; ++row, y += rh) {
    // The highlight spans the chosen rows; rows that came in between are
    // not chosen.
    const bool hl = highlighted(row) && grid_->IsRowSelected(row);
    // Each cell starts one pixel early, so that neighbours share a line. With rows of 20 the first
    // covers y -1 to 19 and the second 19 to 39; the shared line at 19 is level with the body's
    // grid line.
    const Rect cell{-1, y - 1, width() + 1, rh + 1};
    canvas.FillRectColor(cell, hl ? kBlack : Colors().btn_face);
    canvas.FrameRect(cell, kSilver);
    // The whole row's height but its lines: a title's descenders ('_', 'у')
    // stay inside.
    canvas.DrawText(axis_->Title(row), font_, hl ? kWhite : Colors().btn_text,
                    Rect{2, y + 1, std::max(width() - 4, 0), std::max(rh - 2, 0)},
                    kTextCenter | kTextVCenter | kTextSingleLine | kTextNoPrefix);
  }
}

// A press starts a resize, starts a selection or counts as a click, in that order. Near a border
// the resize wins over the item. The second press of a double click is ignored.
bool GridHeaderElement::OnMouseDown(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if ((event.flags & kLeftButton) == 0 || (event.flags & kDoubleClick)) return false;
  WeakRef alive(this);
  grid_->body()->SetFocus();
  if (!alive) return false;
  const int32_t border = BorderAt(event.x);
  if (border >= 0) {
    mouse_mode_ = kResizing;
    resize_index_ = border;
    return true;
  }
  const int32_t index = ItemAt(event.x, event.y);
  if (index >= 0) {
    if (selects_) {
      // Stored before the call below, because the delegate may destroy the grid and this header
      // during it; only the weak reference is used after that.
      press_index_ = index;
      mouse_mode_ = kSelecting;
      grid_->OnHeaderSelect(this, index, 1);
    } else {
      grid_->OnHeaderClick(this, index);
    }
  }
  return alive.get() != nullptr;
}

bool GridHeaderElement::OnMouseDrag(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (mouse_mode_ == kSelecting) {
    const int32_t index = ItemAt(event.x, event.y);
    if (index >= 0)
      grid_->OnHeaderSelect(this, std::min(index, press_index_), std::abs(index - press_index_) + 1);
  } else if (mouse_mode_ == kResizing) {
    // The new width is the distance from the column's left edge to the pointer, and the scroll
    // offsets cancel out: left edge 100 and pointer 180 give 80. Dragging past the left edge stops
    // at 0. The width takes effect during the drag, so the release has nothing left to apply.
    axis_->SetSize(resize_index_,
                   std::max(event.x + scroll_.x - (ColumnLeft(resize_index_) + scroll_.x), 0));
  }
  return true;
}

void GridHeaderElement::OnMouseUp(const MouseEvent&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  mouse_mode_ = kIdle;
  press_index_ = -1;
  resize_index_ = -1;
}

// Repaints only the item left and the item entered, and nothing while the pointer stays within one
// item.
void GridHeaderElement::OnMouseMove(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t index = ItemAt(event.x, event.y);
  if (index == hover_) return;
  InvalidateRect(ItemRect(hover_));
  hover_ = index;
  InvalidateRect(ItemRect(hover_));
}

void GridHeaderElement::OnMouseLeave() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InvalidateRect(ItemRect(hover_));
  hover_ = -1;
}

// --- GridCornerElement ------------------------------------------------------

void GridCornerElement::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ThemePainter::Get()->DrawHeaderItem(canvas, ThemePainter::kNormal, Rect{0, 0, width(), height()},
                                      {});
}

// A left press selects everything; with row select SetSelection turns this into all rows. The
// delegate may destroy the grid on the way, hence the check before answering.
bool GridCornerElement::OnMouseDown(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if ((event.flags & kLeftButton) == 0) return false;
  WeakRef alive(this);
  grid_->SetSelection(CellRange{CellRange::kAll}, false);
  return alive.get() != nullptr;
}

}  // namespace ui
